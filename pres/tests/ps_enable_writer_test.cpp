// Enabling a local writer: the per-encapsulation buffer settings read from the writer's
// fast-pool properties.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/tests/log_capture.h"
#include "pres/service/ps_enable_writer.h"
#include "pres/tests/ps_service_fixture.h"
#include "writer_history/registry/plugin_list.h"

namespace prestest {
namespace {

// A writer record holding only a property list of (name, value) pairs.
class WriterProperties {
public:
    explicit WriterProperties(std::vector<std::pair<std::string, std::string>> properties)
        : texts_(std::move(properties)), writer_(std::make_unique<PRESPsServiceWriterRW>()) {
        for (auto &[name, value] : texts_) {
            entries_.push_back({name.data(), value.data(), 0});
        }
        writer_->propertyList.maximum = static_cast<int32_t>(entries_.size());
        writer_->propertyList.length = static_cast<int32_t>(entries_.size());
        writer_->propertyList.entries = entries_.data();
    }
    PRESPsServiceWriterRW *writer() { return writer_.get(); }

private:
    std::vector<std::pair<std::string, std::string>> texts_;
    std::vector<PRESProperty> entries_;
    std::unique_ptr<PRESPsServiceWriterRW> writer_;
};

struct EncapsulationCase {
    const char *what;
    std::vector<std::pair<std::string, std::string>> properties;
    bool ok;
    // get mode, return mode and zero copy of ids 1, 0 and 2, in that order
    std::vector<int32_t> modes;
    const char *logLine;  // expected among the service's messages, or NULL
};

TEST(PsEnableWriterEncapsulationTest, FastPoolPropertiesSetTheEntriesOrRefuseTheWriter) {
    const std::string get = PRES_PS_WRITER_BUFFER_GET_MODE_PROPERTY;
    const std::string ret = PRES_PS_WRITER_BUFFER_RETURN_MODE_PROPERTY;
    const std::string zero = PRES_PS_WRITER_ZERO_COPY_PROPERTY;
    const std::string method = "PRESPsService_getEncapsulationInfoFromProperties:";
    const std::string longList = "(2,LAZY)" + std::string(600, ' ') + "(1,LAZY)";
    const std::vector<EncapsulationCase> cases = {
        {"no properties", {}, true, {0, 0, 0, 0, 0, 0, 0, 0, 0}, nullptr},
        {"one mode for all, any case",
         {{get, "lazy"}, {ret, "Immediate"}, {zero, "1"}},
         true,
         {1, 1, 1, 1, 1, 1, 1, 1, 1},
         nullptr},
        {"pairs",
         {{get, "(1,LAZY) (2,immediate)"}, {ret, "(0,IMMEDIATE)"}, {zero, "(2,1),(1,0)"}},
         true,
         {1, 0, 0, 0, 1, 0, 0, 0, 1},
         nullptr},
        {"an invalid get mode skips its pair",
         {{get, "(1,SOON),(2,LAZY)"}},
         true,
         {0, 0, 0, 0, 0, 0, 1, 0, 0},
         "!invalid get_mode property\n"},
        {"an invalid return mode skips its pair",
         {{ret, "(1,NEVER),(0,IMMEDIATE)"}},
         true,
         {0, 0, 0, 0, 1, 0, 0, 0, 0},
         "!invalid return_mode property\n"},
        {"an id the writer lacks in buffer_get_mode",
         {{get, "(5,LAZY)"}},
         false,
         {},
         "unsupported encapsulation ID specified by buffer_get_mode property\n"},
        {"an id the writer lacks in buffer_return_mode", {{ret, "(5,LAZY)"}}, false, {}, nullptr},
        {"an id the writer lacks in zero_copy", {{zero, "(5,1)"}}, false, {}, nullptr},
        {"an id that does not parse", {{get, "(one,LAZY)"}}, false, {}, nullptr},
        {"an id that does not parse in zero_copy", {{zero, "(x1,1)"}}, false, {}, nullptr},
        {"a value longer than the local buffer",
         {{get, longList}},
         true,
         {1, 0, 0, 0, 0, 0, 1, 0, 0},
         nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        WriterProperties properties(c.properties);
        PRESPsServiceEncapsulationInfo entries[3] = {{1, 0, 0, 0}, {0, 0, 0, 0}, {2, 0, 0, 0}};
        LogCapture capture(&QAVLog_g_maskPres);
        EXPECT_EQ(PRESPsService_getEncapsulationInfoFromProperties(nullptr, entries, 3, properties.writer()),
                  c.ok);
        if (c.ok) {
            const std::vector<int32_t> modes = {
                entries[0].getMode, entries[0].returnMode, entries[0].zeroCopy,
                entries[1].getMode, entries[1].returnMode, entries[1].zeroCopy,
                entries[2].getMode, entries[2].returnMode, entries[2].zeroCopy,
            };
            EXPECT_EQ(modes, c.modes);
        }
        if (c.logLine != nullptr) {
            EXPECT_TRUE(capture.contains(method + c.logLine)) << capture.text();
        }
    }
}

struct HistoryPluginCase {
    const char *what;
    const char *pluginName;  // the writer's property, or NULL
    bool batching;
    bool channels;
    bool lazyEntry;
    const char *logLine;  // NULL: the in-memory plug-in is chosen
};

TEST(PsEnableWriterHistoryPluginTest, TheNamedPluginIsFoundOrTheWritersSettingsRefuseIt) {
    PsServiceFixture fixture;
    ASSERT_NE(fixture.create(), nullptr);
    const char *odbc = PRES_PS_WRITER_HISTORY_ODBC_PLUGIN_NAME;
    const std::vector<HistoryPluginCase> cases = {
        {"the default", nullptr, false, false, false, nullptr},
        {"the in-memory plug-in by name with batching", PRES_PS_WRITER_HISTORY_MEMORY_PLUGIN_NAME, true,
         false, false, nullptr},
        {"an unknown name", "my.history", false, false, false,
         "Requested writer history plugin does not exist\n"},
        {"durable with batching", odbc, true, false, true,
         "unsupported durable writer history and batching\n"},
        {"durable with channels", odbc, false, true, false,
         "unsupported durable writer history and multi-channel\n"},
        {"lazy buffers with batching", nullptr, true, false, true,
         "!Invalid allocation mode when batches are enabled\n"},
        {"lazy buffers with the durable plug-in", odbc, false, false, true,
         "!Invalid allocation mode when ODBC plugin is used\n"},
        {"durable, not linked in", odbc, false, false, false, "!create builtin odbc writer history plugin\n"},
    };
    const std::string method = "Test:";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::pair<std::string, std::string>> list;
        if (c.pluginName != nullptr) {
            list.emplace_back(PRES_PS_WRITER_HISTORY_PLUGIN_NAME_PROPERTY, c.pluginName);
        }
        WriterProperties properties(list);
        properties.writer()->batch.enable = c.batching ? 1 : 0;
        properties.writer()->locatorFilterPolicy.length = c.channels ? 2 : 0;
        PRESPsServiceEncapsulationInfo entries[2] = {{1, 0, 0, 0}, {0, c.lazyEntry ? 1 : 0, 0, 0}};
        const char *name = nullptr;
        LogCapture capture(&QAVLog_g_maskPres);
        WriterHistoryPlugin *plugin = PRESPsService_getWriterHistoryPlugin(
            fixture.service, &name, properties.writer(), entries, 2, "Test");
        if (c.logLine == nullptr) {
            EXPECT_EQ(plugin,
                      PRESPsWriterHistoryPluginList_findPlugin(&fixture.service->writerHistoryPluginList,
                                                               PRES_PS_WRITER_HISTORY_MEMORY_PLUGIN_NAME));
            EXPECT_NE(plugin, nullptr);
            EXPECT_STREQ(name, PRES_PS_WRITER_HISTORY_MEMORY_PLUGIN_NAME);
        } else {
            EXPECT_EQ(plugin, nullptr);
            EXPECT_TRUE(capture.contains(method + c.logLine)) << capture.text();
        }
    }
}

}  // namespace
}  // namespace prestest

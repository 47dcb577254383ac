// Enabling a local writer: the per-encapsulation buffer settings read from the writer's
// fast-pool properties.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/tests/log_capture.h"
#include "pres/service/ps_enable_writer.h"

namespace prestest {
namespace {

// A writer record holding only a property list of (name, value) pairs.
class WriterProperties {
public:
    WriterProperties(std::vector<std::pair<std::string, std::string>> properties)
        : texts_(std::move(properties)), writer_(std::make_unique<PRESPsServiceWriterRW>()) {
        for (auto &[name, value] : texts_) {
            entries_.push_back({name.data(), value.data(), 0});
        }
        writer_->propertyList.maximum = static_cast<int32_t>(entries_.size());
        writer_->propertyList.length = static_cast<int32_t>(entries_.size());
        writer_->propertyList.entries = entries_.data();
    }
    const PRESPsServiceWriterRW *writer() const { return writer_.get(); }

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

}  // namespace
}  // namespace prestest

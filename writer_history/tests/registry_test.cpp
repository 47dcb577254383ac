// The writer-history plug-in registry: plug-ins by exact name, refusals of a second name or a
// second registration of one table, the attributes a plug-in is initialized with, the built-in
// plug-ins, and deletion through every plug-in.

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "platform/tests/log_capture.h"
#include "writer_history/memory/memory_plugin.h"
#include "writer_history/pres_common/pres_common.h"
#include "writer_history/registry/plugin_list.h"

namespace {

// A plug-in table whose initialize and destroy record what they were given.
struct FakePlugin {
    // The plug-in functions below receive a pointer to this table and cast it back to the whole
    // FakePlugin, which works only while the table sits at the struct's own address.
    WriterHistoryPlugin table{};  // first
    int32_t initializeResult = 0;
    int32_t destroyResult = 0;
    int destroyCalls = 0;
    std::vector<std::pair<std::string, std::string>> attributes;
};

// Names and values are copied into strings, so a test can compare them after the sequence is gone.
// The result is 0 unless the test has set initializeResult beforehand.
int32_t FakePlugin_initialize(WriterHistoryPlugin *plugin, const WriterHistoryAttributeSeq *attributes) {
    FakePlugin *fake = reinterpret_cast<FakePlugin *>(plugin);
    for (int32_t i = 0; i < attributes->length; ++i) {
        fake->attributes.emplace_back(attributes->elements[i].name, attributes->elements[i].value);
    }
    return fake->initializeResult;
}

int32_t FakePlugin_destroy(WriterHistoryPlugin *plugin) {
    FakePlugin *fake = reinterpret_cast<FakePlugin *>(plugin);
    ++fake->destroyCalls;
    return fake->destroyResult;
}

// Has to run before the table is registered, since registration calls initialize through it. Table
// fields not set here keep the zero of their initializer.
void FakePlugin_init(FakePlugin *fake) {
    fake->table.version = WRITERHISTORY_PLUGIN_VERSION;
    fake->table.initialize = FakePlugin_initialize;
    fake->table.destroy = FakePlugin_destroy;
}

// Here list points at entries, and entries point at the characters held in texts, so the object
// must outlive the call that reads the list. A copy would still point into its source, so each one
// is built where it is used.
struct Properties {
    std::vector<PRESProperty> entries;
    std::vector<std::string> texts;
    PRESSequenceProperty list{};
    Properties(std::initializer_list<std::pair<const char *, const char *>> pairs) {
        texts.reserve(pairs.size() * 2);
        for (const auto &p : pairs) {
            texts.emplace_back(p.first);
            texts.emplace_back(p.second);
        }
        // Pointers are taken only now that texts has stopped growing, because a growing vector
        // moves its strings, and short ones may carry their characters with them. Names sit at
        // even places with their values behind them: two pairs give four texts, read at i = 0 and
        // i = 2.
        for (size_t i = 0; i < texts.size(); i += 2) {
            entries.push_back({texts[i].data(), texts[i + 1].data(), 0});
        }
        list.maximum = list.length = (int32_t)entries.size();
        list.entries = entries.data();
    }
};

// The destructor's body runs before the members are destroyed, so the fakes are still alive when
// deleting the list calls their destroy functions.
class RegistryTest : public ::testing::Test {
protected:
    // A constructor cannot use ASSERT, which returns from the function on failure, so a failed
    // initialization is only recorded here.
    RegistryTest() { EXPECT_EQ(1, PRESPsWriterHistoryPluginList_initialize(&list)); }
    ~RegistryTest() override {
        if (!deleted) {
            PRESPsWriterHistoryPluginList_delete(&list);
        }
    }
    // A plug-in registered for the test; it lives as long as the fixture, so that the list's
    // deletion in the destructor finds it even after a test returned early.
    FakePlugin &newFake() {
        // A deque leaves references to its elements valid when it grows at the end, so neither a
        // table already registered nor a reference held by a test moves when another fake is
        // added.
        FakePlugin_init(&fakes.emplace_back());
        return fakes.back();
    }

    std::deque<FakePlugin> fakes;
    PRESPsWriterHistoryPluginList list{};
    // A test that deletes the list itself sets this before the call, so that the destructor does
    // not delete the list a second time.
    bool deleted = false;
};

TEST_F(RegistryTest, PlugInsAreFoundByTheirExactNameAndInitializedWithTheirAttributes) {
    FakePlugin &fake = newFake();
    // With the plug-in named vendor.history.fake, the first property loses that name and arrives
    // as depth. The second lies under the parent vendor.history and arrives as other. The third
    // lies under neither and is left out.
    Properties properties{
        {"vendor.history.fake.depth", "4"}, {"vendor.history.other", "x"}, {"elsewhere", "y"}};
    int32_t retcode = 0;
    ASSERT_EQ(1, PRESPsWriterHistoryPluginList_registerPlugin(&list, &retcode, "vendor.history.fake",
                                                              &fake.table, &properties.list));
    EXPECT_EQ(PRES_RETCODE_OK, retcode);
    EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{{"depth", "4"}, {"other", "x"}}),
              fake.attributes)
        << "names under the plug-in's name or its parent, without them";
    EXPECT_EQ(&fake.table, PRESPsWriterHistoryPluginList_findPlugin(&list, "vendor.history.fake"));
    // The lookup respects case, and the next one shows that a leading part of a registered name
    // does not match either.
    EXPECT_EQ(nullptr, PRESPsWriterHistoryPluginList_findPlugin(&list, "Vendor.History.Fake"));
    EXPECT_EQ(nullptr, PRESPsWriterHistoryPluginList_findPlugin(&list, "vendor.history"));
    deleted = true;
    EXPECT_EQ(1, PRESPsWriterHistoryPluginList_delete(&list));
    EXPECT_EQ(1, fake.destroyCalls);
}

TEST_F(RegistryTest, ASecondNameOrASecondRegistrationOfOneTableIsRefused) {
    int32_t retcode = 0;
    // A null property list asks for nothing beyond the in-memory plug-in, so the call succeeds and
    // the ODBC name stays unknown.
    ASSERT_EQ(1, PRESPsWriterHistoryPluginList_registerBuiltinPlugins(&list, &retcode, nullptr));
    EXPECT_EQ(PRES_RETCODE_OK, retcode);
    WriterHistoryPlugin *memory =
        PRESPsWriterHistoryPluginList_findPlugin(&list, WRITERHISTORY_MEMORY_PLUGIN_NAME);
    ASSERT_NE(memory, nullptr);
    EXPECT_EQ(nullptr, PRESPsWriterHistoryPluginList_findPlugin(&list, WRITERHISTORY_ODBC_PLUGIN_NAME));

    FakePlugin &fake = newFake();
    LogCapture capture(&QAVLog_g_maskPres);
    EXPECT_EQ(0, PRESPsWriterHistoryPluginList_registerPlugin(
                     &list, &retcode, WRITERHISTORY_MEMORY_PLUGIN_NAME, &fake.table, nullptr));
    EXPECT_EQ(PRES_RETCODE_ALREADY_EXISTS, retcode);
    EXPECT_TRUE(
        capture.contains("PRESPsWriterHistoryPluginList_registerPlugin:A writer history plugin with the same "
                         "name has already been registered\n"));
    // Cleared so that the next check cannot pass on the code left by the first refusal.
    retcode = 0;
    EXPECT_EQ(0,
              PRESPsWriterHistoryPluginList_registerPlugin(&list, &retcode, "another.name", memory, nullptr));
    EXPECT_EQ(PRES_RETCODE_ALREADY_EXISTS, retcode);
    EXPECT_TRUE(
        capture.contains("PRESPsWriterHistoryPluginList_registerPlugin:The writer history plugin object has "
                         "already been registered\n"));
    // The one entry is the in-memory plug-in: neither refusal added anything.
    EXPECT_EQ(1, REDAInlineList_getSize(&list.list));
    EXPECT_EQ(nullptr, PRESPsWriterHistoryPluginList_findPlugin(&list, "another.name"));
    EXPECT_EQ(0, fake.destroyCalls) << "a refused plug-in stays the caller's";
}

TEST_F(RegistryTest, AFailedInitializationLeavesTheListAsItWas) {
    FakePlugin &fake = newFake();
    fake.initializeResult = WRITERHISTORY_RETCODE_ERROR;
    int32_t retcode = 0;
    LogCapture capture(&QAVLog_g_maskPres);
    EXPECT_EQ(0, PRESPsWriterHistoryPluginList_registerPlugin(&list, &retcode, "fake", &fake.table, nullptr));
    EXPECT_EQ(PRES_RETCODE_ERROR, retcode);
    EXPECT_TRUE(
        capture.contains("PRESPsWriterHistoryPluginList_registerPlugin:!init writer history plugin\n"));
    EXPECT_EQ(0, REDAInlineList_getSize(&list.list));
    fake.initializeResult = 0;
    // The same name and the same table are accepted now, which they would not be if the failed
    // attempt had left either of them in the list.
    EXPECT_EQ(1, PRESPsWriterHistoryPluginList_registerPlugin(&list, &retcode, "fake", &fake.table, nullptr))
        << "the name is free again";
    deleted = true;  // while the fake still lives
    EXPECT_EQ(1, PRESPsWriterHistoryPluginList_delete(&list));
}

TEST_F(RegistryTest, TheDurableHistoryIsAskedForByNameOrByADataSource) {
    struct Case {
        const char *name;
        Properties properties;
        // True when the properties ask for the durable history, in which case registration is
        // expected to fail in this program.
        bool durable;
    };
    // A dsn counts under the plug-in's full name and also under that name without its last part,
    // builtin. The last case has a dsn under data_reader, which is not the writer's prefix and so
    // asks for nothing.
    Case cases[] = {
        {"none",
         Properties{{"dds.data_writer.history.plugin_name", "dds.data_writer.history.memory_plugin.builtin"}},
         false},
        {"by name",
         Properties{{"dds.data_writer.history.plugin_name", "dds.data_writer.history.odbc_plugin.builtin"}},
         true},
        {"by the plug-in's dsn", Properties{{"dds.data_writer.history.odbc_plugin.builtin.dsn", "store"}},
         true},
        {"by its parent's dsn", Properties{{"dds.data_writer.history.odbc_plugin.dsn", "store"}}, true},
        {"another dsn", Properties{{"dds.data_reader.history.odbc_plugin.dsn", "store"}}, false},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a list of its own, because registering the in-memory plug-in twice in one
        // list would be refused. The fixture's list stays empty throughout.
        PRESPsWriterHistoryPluginList registry{};
        ASSERT_EQ(1, PRESPsWriterHistoryPluginList_initialize(&registry));
        LogCapture capture(&QAVLog_g_maskPres);
        int32_t retcode = 0;
        const int result =
            PRESPsWriterHistoryPluginList_registerBuiltinPlugins(&registry, &retcode, &c.properties.list);
        // This program does not link the durable history: asking for it fails after the
        // in-memory plug-in, which stays registered.
        EXPECT_EQ(c.durable ? 0 : 1, result);
        EXPECT_EQ(c.durable ? PRES_RETCODE_ERROR : PRES_RETCODE_OK, retcode);
        // Compared with the flag rather than just expected, so the message must also be absent
        // when nobody asked for the durable history.
        EXPECT_EQ(c.durable,
                  capture.contains("PRESPsWriterHistoryPluginList_registerBuiltinPlugins:durable writer "
                                   "history unavailable: the ODBC durable state is not linked into this "
                                   "program (link Vorn::odbc_history, or pkg-config vorn-odbc-history; the "
                                   "libraries hold it when built where unixODBC's headers are found)\n"));
        EXPECT_NE(nullptr,
                  PRESPsWriterHistoryPluginList_findPlugin(&registry, WRITERHISTORY_MEMORY_PLUGIN_NAME));
        EXPECT_EQ(1, PRESPsWriterHistoryPluginList_delete(&registry));
    }
}

TEST_F(RegistryTest, DeletionGoesThroughEveryPlugInAndReportsAFailedDestroy) {
    FakePlugin &first = newFake();
    FakePlugin &second = newFake();
    // The failure is placed on one of two plug-ins so that the counts below can show the other is
    // destroyed as well, while the deletion as a whole returns 0.
    first.destroyResult = WRITERHISTORY_RETCODE_ERROR;
    // The return code pointer may be null when the caller needs only the result.
    ASSERT_EQ(1,
              PRESPsWriterHistoryPluginList_registerPlugin(&list, nullptr, "first", &first.table, nullptr));
    ASSERT_EQ(1,
              PRESPsWriterHistoryPluginList_registerPlugin(&list, nullptr, "second", &second.table, nullptr));
    LogCapture capture(&QAVLog_g_maskPres);
    deleted = true;
    EXPECT_EQ(0, PRESPsWriterHistoryPluginList_delete(&list));
    EXPECT_EQ(1, first.destroyCalls);
    EXPECT_EQ(1, second.destroyCalls);
    EXPECT_TRUE(capture.contains("PRESPsWriterHistoryPluginList_delete:deleted plugin\n"));
}

}  // namespace

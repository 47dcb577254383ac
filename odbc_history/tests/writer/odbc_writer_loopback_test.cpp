// A reliable writer of the presentation layer whose history is the ODBC plug-in (chosen by the
// writer's "dds.data_writer.history.plugin_name"), and a reliable reader of another participant
// that receives what it writes over loopback.
//
// Opens sockets: runs only inside scripts/netns. Needs the databases scripts/test starts.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "odbc_history/plugin/odbc_plugin.h"
#include "odbc_history/tests/odbc_database_fixture.h"
#include "pres/participant/ps_endpoint.h"
#include "pres/service/ps_enable_writer.h"
#include "pres/tests/ps_end_to_end_fixture.h"
#include "pres/tests/ps_pair_type.h"
#include "writer_history/registry/plugin_list.h"

namespace {

using namespace prestest;

// Two participants in one process, one writing through the ODBC history and one reading, exchange
// ten samples over loopback for each data source. They are started and announced to each other,
// then their endpoints are created and announced, and writing begins only when both sides report a
// match. What the reader takes is checked by sequence number, and each sample's content is derived
// from that number, so a loss, a repeat or a mix-up shows.
constexpr uint32_t ODBC_WRITER_LOOPBACK_PORT = 24910;  // and the next, per data source two more

// The parameter is the name of a variable that leads to a data source, not the data source name
// itself; SetUp looks that up and keeps it in dsn_.
class OdbcWriterLoopbackTest : public ::testing::TestWithParam<const char *> {
protected:
    void SetUp() override {
        if (!PsEndToEnd_inPrivateNetns()) {
            GTEST_SKIP() << "opens sockets: run inside scripts/netns (scripts/test does so)";
        }
        ODBC_TEST_REQUIRE_DSN(GetParam(), dsn);
        dsn_ = dsn;
        // Linking odbc_history installed the durable plug-in's create function before main.
        ASSERT_EQ(&VORN_WriterHistory_OdbcPlugin_create,
                  PRESPsWriterHistoryPluginList_getDurableCreateFunction());
        ASSERT_TRUE(logger.ok());
    }
    // Both participants are dropped here, the reading one first, while the spies given to their
    // endpoints still exist. Left to member destruction, the spies would go first, since they are
    // declared last.
    void TearDown() override {
        reading.reset();
        writing.reset();
    }

    PsEndToEndLogger logger;
    std::string dsn_;
    std::unique_ptr<PsEndToEndParticipant> writing;
    std::unique_ptr<PsEndToEndParticipant> reading;
    PsEndToEndWriterSpy writerSpy;
    PsEndToEndReaderSpy readerSpy;
};

// Ten samples of two instances written through the ODBC history reach the reader, each once
// and in order within its instance.
TEST_P(OdbcWriterLoopbackTest, SamplesWrittenThroughTheOdbcHistoryReachTheReader) {
    // The first data source uses ports 24910 and 24911, any other 24912 and 24913. The comparison
    // goes through std::string so that it looks at the text and not at the pointers.
    const uint32_t port =
        ODBC_WRITER_LOOPBACK_PORT + (std::string(GetParam()) == ODBC_TEST_DSN_VARIABLES[0] ? 0 : 2);
    PRESProperty entries[] = {
        {const_cast<char *>(PRES_PS_WRITER_HISTORY_PLUGIN_NAME_PROPERTY),
         const_cast<char *>("dds.data_writer.history.odbc_plugin.builtin"), 0},
        {const_cast<char *>("dds.data_writer.history.odbc_plugin.builtin.dsn"), dsn_.data(), 0},
        {const_cast<char *>("dds.data_writer.history.odbc_plugin.builtin.cleanup_on_destroy"),
         const_cast<char *>("1"), 0},
    };
    PRESPsWriterProperty property = PRES_PS_WRITER_PROPERTY_DEFAULT;
    property.reliability.kind = PRES_RELIABILITY_RELIABLE;
    property.reliability.maxBlockingTime = {1, 0};
    property.history = {PRES_HISTORY_KEEP_ALL, 1, 1};
    property.resourceLimits = {16, 16, -1, 8, 8, -1, -1, 1};
    property.protocol.heartbeatPeriod = {0, 0x0CCCCCCC};
    property.protocol.maxHeartbeatRetries = -1;
    // The list points at the local entries array, and its two leading threes match the number of
    // entries, so they have to change with it.
    property.propertyList = {3, 3, entries, 0, 0, nullptr};
    PRESPsReaderProperty readerProperty = PRES_PS_READER_PROPERTY_DEFAULT;
    readerProperty.reliability.kind = PRES_RELIABILITY_RELIABLE;
    readerProperty.history = {PRES_HISTORY_KEEP_ALL, 1, 16};
    readerProperty.resourceLimits = {64, 64, -1, 8, 8, -1, 16, 1};

    writing = std::make_unique<PsEndToEndParticipant>(0x31, port);
    reading = std::make_unique<PsEndToEndParticipant>(0x32, port + 1);
    ASSERT_TRUE(writing->start(Pair_plugin()));
    ASSERT_TRUE(reading->start(PsEndToEnd_readerPlugin()));
    // Each participant has to learn of the other, so the announcement is made in both directions;
    // the same holds for the endpoints below.
    ASSERT_TRUE(writing->announceParticipantTo(*reading));
    ASSERT_TRUE(reading->announceParticipantTo(*writing));
    PRESLocalEndpoint *writer = writing->writer(property, &writerSpy);
    ASSERT_NE(writer, nullptr) << "the writer with the ODBC history was refused";
    PRESLocalEndpoint *reader = reading->reader(readerProperty, &readerSpy);
    ASSERT_NE(reader, nullptr);
    ASSERT_TRUE(writing->announceTo(*reading, writer));
    ASSERT_TRUE(reading->announceTo(*writing, reader));
    // Both matches are awaited before the first write, so that no sample is written while either
    // side does not yet know the other.
    ASSERT_TRUE(writerSpy.matches.waitFor(1)) << "the writer never matched the remote reader";
    ASSERT_TRUE(readerSpy.matches.waitFor(1)) << "the reader never matched the remote writer";

    constexpr int32_t TOTAL = 10;
    std::vector<std::unique_ptr<Pair>> pairs;
    for (int32_t i = 1; i <= TOTAL; ++i) {
        // The content follows from i: 1 gives id 2 and value 101, 2 gives id 1 and value 102, and
        // so on up to id 1 and value 110. The checks at the end reverse this.
        pairs.push_back(std::make_unique<Pair>(Pair{1 + i % 2, 100 + i}));
        PRESInstanceHandle instance = PRES_INSTANCE_HANDLE_NIL;
        const PRESPsWriterWriteParams params = {nullptr, nullptr, &instance};
        int32_t failReason = 0;
        ASSERT_TRUE(PRESPsWriter_write(reinterpret_cast<PRESPsWriter *>(writer), &failReason, -1, nullptr,
                                       nullptr, pairs.back().get(), &params, writing->worker()))
            << i << ": " << std::hex << failReason;
    }
    std::vector<PsEndToEndTaken> taken;
    // The condition is "at least ten" so that a surplus sample taken along with the others ends
    // the wait and then fails the comparison of numbers.
    const bool arrived = PsEndToEnd_takeUntil(
        *reading, reader, &taken, [](const auto &so) { return so.size() >= static_cast<size_t>(TOTAL); });
    ASSERT_TRUE(arrived) << "the reader took " << taken.size() << " samples";
    // Once sorted, the numbers must be exactly 1 to 10, so a gap or a repeat fails whatever order
    // the samples were taken in.
    std::vector<int64_t> numbers = PsEndToEnd_numbers(taken);
    std::sort(numbers.begin(), numbers.end());
    std::vector<int64_t> expected(TOTAL);
    std::iota(expected.begin(), expected.end(), 1);
    EXPECT_EQ(numbers, expected);
    for (const PsEndToEndTaken &t : taken) {
        // This relies on the writer numbering its samples from 1 in the order of the writes:
        // sample 3 must carry value 103 and id 2.
        EXPECT_EQ(t.pair.value - 100, t.sn) << "sample " << t.sn << " carries another's data";
        EXPECT_EQ(t.pair.id, 1 + t.sn % 2) << "sample " << t.sn;
    }
}

// Runs the test once for each variable in the list. A further data source would need ports of its
// own, as the choice above tells only the first from the rest.
INSTANTIATE_TEST_SUITE_P(Sources, OdbcWriterLoopbackTest, ::testing::ValuesIn(ODBC_TEST_DSN_VARIABLES));

}  // namespace

// A writer of the shapes type (a string key, whose key hash is a digest of the key) over the ODBC
// history: what its unregisters and its deletion store. The writer has a virtual GUID, so that a
// writer made again with it restores the tables the first one left.
//
// Opens sockets: runs only inside scripts/netns. Needs the databases scripts/test starts.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "odbc_history/plugin/odbc_history_internal.h"
#include "odbc_history/tests/odbc_database_fixture.h"
#include "pres/participant/ps_endpoint.h"
#include "pres/service/ps_enable_writer.h"
#include "pres/tests/ps_end_to_end_fixture.h"
#include "pres/tests/ps_shape_type.h"
#include "pres/writer/ps_writer_instance.h"
#include "writer_history/driver/driver.h"

namespace {

using namespace prestest;

constexpr uint32_t ODBC_WRITER_SHAPE_PORT = 24930;  // and the next, per data source two more

class OdbcWriterShapeTest : public ::testing::TestWithParam<const char *> {
protected:
    void SetUp() override {
        if (!PsEndToEnd_inPrivateNetns()) {
            GTEST_SKIP() << "opens sockets: run inside scripts/netns (scripts/test does so)";
        }
        ODBC_TEST_REQUIRE_DSN(GetParam(), dsn);
        dsn_ = dsn;
        ASSERT_TRUE(logger.ok());
        const uint32_t port =
            ODBC_WRITER_SHAPE_PORT + (std::string(GetParam()) == ODBC_TEST_DSN_VARIABLES[0] ? 0 : 2);
        writing = std::make_unique<PsEndToEndParticipant>(0x41, port);
        ASSERT_TRUE(writing->start(Shape_plugin(), "Square"));
    }
    void TearDown() override { writing.reset(); }

    // A durable writer of the virtual GUID; restore and cleanup_on_destroy as given.
    PRESLocalEndpoint *writer(const char *restore, const char *cleanup) {
        entries_[0] = {const_cast<char *>(PRES_PS_WRITER_HISTORY_PLUGIN_NAME_PROPERTY),
                       const_cast<char *>("dds.data_writer.history.odbc_plugin.builtin"), 0};
        entries_[1] = {const_cast<char *>("dds.data_writer.history.odbc_plugin.builtin.dsn"), dsn_.data(), 0};
        entries_[2] = {const_cast<char *>("dds.data_writer.history.odbc_plugin.builtin.restore"),
                       const_cast<char *>(restore), 0};
        entries_[3] = {const_cast<char *>("dds.data_writer.history.odbc_plugin.builtin.cleanup_on_destroy"),
                       const_cast<char *>(cleanup), 0};
        PRESPsWriterProperty property = PRES_PS_WRITER_PROPERTY_DEFAULT;
        property.reliability.kind = PRES_RELIABILITY_RELIABLE;
        property.reliability.maxBlockingTime = {1, 0};
        property.history = {PRES_HISTORY_KEEP_ALL, 1, 1};
        property.resourceLimits = {16, 16, -1, 8, 8, -1, -1, 1};
        property.virtualGuid.prefix.hostId = 0x5157;
        property.virtualGuid.prefix.appId = static_cast<uint32_t>(port());
        property.virtualGuid.objectId = 0x102;
        property.propertyList = {4, 4, entries_, 0, 0, nullptr};
        return writing->writer(property, &spy_);
    }
    uint32_t port() const { return std::string(GetParam()) == ODBC_TEST_DSN_VARIABLES[0] ? 1 : 2; }
    bool write(PRESLocalEndpoint *w, const ShapeType &shape) {
        PRESInstanceHandle instance = PRES_INSTANCE_HANDLE_NIL;
        const PRESPsWriterWriteParams params = {nullptr, nullptr, &instance};
        int32_t failReason = 0;
        return PRESPsWriter_write(reinterpret_cast<PRESPsWriter *>(w), &failReason, -1, nullptr, nullptr,
                                  &shape, &params, writing->worker());
    }
    // The octets of the data of the first row the condition holds for, through the writer's own
    // history.
    std::string storedData(PRESLocalEndpoint *w, const std::string &where) {
        PsEndToEndParticipant::WriterClaim claim(*writing, w);
        if (claim.record == nullptr) {
            ADD_FAILURE() << "no writer record";
            return "";
        }
        auto *h = static_cast<WriterHistoryOdbcHistory *>(claim.record->historyDriver->_whHnd);
        const DLDRIVEROdbc &odbc = h->connection->driver;
        const std::string sql = "SELECT user_data_1 FROM WS" + std::string(h->id) + where;
        char data[256] = {};
        SQLLEN length = 0;
        EXPECT_TRUE(SQL_SUCCEEDED(odbc.SQLExecDirect(h->hStmt, (SQLCHAR *)sql.c_str(), SQL_NTS))) << sql;
        odbc.SQLBindCol(h->hStmt, 1, SQL_C_BINARY, data, sizeof(data), &length);
        EXPECT_TRUE(SQL_SUCCEEDED(odbc.SQLFetch(h->hStmt))) << sql;
        odbc.SQLFreeStmt(h->hStmt, SQL_UNBIND);
        odbc.SQLFreeStmt(h->hStmt, SQL_CLOSE);
        return length > 0 ? std::string(data, static_cast<size_t>(std::min<SQLLEN>(length, sizeof(data))))
                          : "";
    }
    // The first column of the first row of a query through the writer's own history.
    long long queryNumber(PRESLocalEndpoint *w, const std::string &where) {
        PsEndToEndParticipant::WriterClaim claim(*writing, w);
        if (claim.record == nullptr) {
            ADD_FAILURE() << "no writer record";
            return -1;
        }
        auto *h = static_cast<WriterHistoryOdbcHistory *>(claim.record->historyDriver->_whHnd);
        const DLDRIVEROdbc &odbc = h->connection->driver;
        const std::string sql = "SELECT COUNT(*) FROM WS" + std::string(h->id) + where;
        long long value = -1;
        SQLLEN indicator = 0;
        EXPECT_TRUE(SQL_SUCCEEDED(odbc.SQLExecDirect(h->hStmt, (SQLCHAR *)sql.c_str(), SQL_NTS))) << sql;
        odbc.SQLBindCol(h->hStmt, 1, SQL_C_SBIGINT, &value, 0, &indicator);
        EXPECT_TRUE(SQL_SUCCEEDED(odbc.SQLFetch(h->hStmt))) << sql;
        odbc.SQLFreeStmt(h->hStmt, SQL_UNBIND);
        odbc.SQLFreeStmt(h->hStmt, SQL_CLOSE);
        return value;
    }

    PsEndToEndLogger logger;
    std::string dsn_;
    std::unique_ptr<PsEndToEndParticipant> writing;
    PsEndToEndWriterSpy spy_;
    PRESProperty entries_[4] = {};
};

// An unregister of an instance of a string key is stored as the in-memory history stores it, and
// the deletion of a writer whose instances were disposed unregisters every one of them: a writer
// made again finds those unregisters stored.
TEST_P(OdbcWriterShapeTest, UnregistersOfAStringKeyAreStoredAndTheDeletionStoresEachOne) {
    PRESLocalEndpoint *first = writer("0", "0");
    ASSERT_NE(first, nullptr) << "the writer with the ODBC history was refused";
    const ShapeType red = Shape_make("RED", 1, 2, 30);
    const ShapeType blue = Shape_make("BLUE", 3, 4, 30);
    const ShapeType green = Shape_make("GREEN", 5, 6, 30);
    for (const ShapeType *shape : {&red, &blue, &green}) {
        ASSERT_TRUE(write(first, *shape)) << shape->color;
    }
    int32_t failReason = 0;
    PRESInstanceHandle handle = PRES_INSTANCE_HANDLE_NIL;
    ASSERT_TRUE(PRESPsWriter_unregisterInstance(reinterpret_cast<PRESPsWriter *>(first), &failReason, nullptr,
                                                &red, &handle, nullptr, writing->worker()))
        << std::hex << failReason;
    const PRESPsWriterWriteParams params = {nullptr, nullptr, nullptr};
    for (const ShapeType *shape : {&blue, &green}) {
        ASSERT_TRUE(PRESPsWriter_disposeInternal(reinterpret_cast<PRESPsWriter *>(first), &failReason,
                                                 nullptr, nullptr, shape, &params, writing->worker()))
            << shape->color << std::hex << failReason;
    }
    const std::string unregisters = " WHERE kind=" + std::to_string(WRITERHISTORY_SAMPLE_KIND_UNREGISTER);
    EXPECT_EQ(1, queryNumber(first, unregisters));
    // What a late reader is given for the unregister is its key, not the payload of a sample
    // written before it: after the encapsulation header, the CDR string "RED".
    EXPECT_EQ(std::string("\x00\x01\x00\x00\x04\x00\x00\x00RED\x00", 12), storedData(first, unregisters));
    ASSERT_TRUE(writing->table()->destroyLocalEndpoint(writing->table(), &failReason, nullptr, first,
                                                       writing->worker()))
        << std::hex << failReason;

    // The deletion unregistered both disposed instances: a writer made again finds every row.
    PRESLocalEndpoint *restored = writer("1", "1");  // its deletion drops the tables
    ASSERT_NE(restored, nullptr);
    EXPECT_EQ(3, queryNumber(restored, unregisters)) << "the deletion stored an unregister of each instance";
    // Three writes, red's dispose (the writer disposes what it unregisters) and unregister, two
    // disposes and the deletion's two unregisters.
    EXPECT_EQ(9, queryNumber(restored, ""));
    ASSERT_TRUE(writing->table()->destroyLocalEndpoint(writing->table(), &failReason, nullptr, restored,
                                                       writing->worker()))
        << std::hex << failReason;
}

INSTANTIATE_TEST_SUITE_P(Sources, OdbcWriterShapeTest, ::testing::ValuesIn(ODBC_TEST_DSN_VARIABLES));

}  // namespace

// The durable reader state's connection groups on the real drivers.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "odbc_history/connection/pres_connection.h"
#include "odbc_history/tests/odbc_database_fixture.h"
#include "platform/tests/log_capture.h"

namespace {

// Exercises the sharing and refusal of ODBC connections by a connection group, and the state a
// failed open leaves behind. The parameterized tests get the name of an environment variable, look
// up the data source name it holds, and work on a group made before each test and deleted after
// it. The remaining tests need no configured source: they build their own group, hand the open a
// table of stub functions, or call the product name classifier directly. Captured log text tells
// apart refusals that return the same value.
class PRESOdbcDatabaseConnectionGroupTest : public ::testing::TestWithParam<const char *> {
protected:
    void SetUp() override { group_ = PRESOdbcDatabaseConnectionGroup_new(); }
    void TearDown() override { PRESOdbcDatabaseConnectionGroup_delete(group_); }
    PRESOdbcDatabaseConnectionGroup *group_ = nullptr;
};

TEST_P(PRESOdbcDatabaseConnectionGroupTest, OneConnectionPerDsnComparedWithCase) {
    // Declares dsn and returns from the test body when the variable is unset or empty, so it has
    // to stand here rather than in a helper. TearDown still runs after the skip.
    ODBC_TEST_REQUIRE_DSN(GetParam(), dsn);
    ASSERT_NE(nullptr, group_);
    PRESOdbcDatabaseConnection *first = PRESOdbcDatabaseConnectionGroup_assertDatabaseConnection(
        group_, dsn, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(1, first->connected);
    // The kind is expected from the variable's name, not from the source's:
    // VORN_TEST_ODBC_MARIADB_DSN gives MYSQL, the SQLite variable gives OTHER.
    const int32_t expectedKind = std::string(GetParam()).find("MARIADB") != std::string::npos
                                     ? PRESOdbcDatabaseConnection_KIND_MYSQL
                                     : PRESOdbcDatabaseConnection_KIND_OTHER;
    EXPECT_EQ(expectedKind, first->databaseKind);
    // The second caller's credentials are not looked at: the record is the first one.
    EXPECT_EQ(first, PRESOdbcDatabaseConnectionGroup_assertDatabaseConnection(
                         group_, dsn, "someone", "secret", nullptr, "no-such-driver"));
    // The configured name needs at least one lower-case letter; otherwise the upper-case copy
    // equals it and the first record comes back.
    std::string otherCase(dsn);
    for (char &c : otherCase) {
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    }
    LogCapture log(&QAVLog_g_maskPres);
    PRESOdbcDatabaseConnection *upper = PRESOdbcDatabaseConnectionGroup_assertDatabaseConnection(
        group_, otherCase.c_str(), nullptr, "secret-password", nullptr, nullptr);
    // Holds whether the driver refuses the upper-case name (null) or opens it as a second record.
    EXPECT_NE(first, upper) << "a name in other letter case is another source";
    EXPECT_EQ(std::string::npos, log.text().find("secret-password")) << log.text();
}

INSTANTIATE_TEST_SUITE_P(Sources, PRESOdbcDatabaseConnectionGroupTest,
                         ::testing::ValuesIn(ODBC_TEST_DSN_VARIABLES));

TEST(PRESOdbcDatabaseConnectionGroup, NamesAndCredentialsWithinTheirLimits) {
    PRESOdbcDatabaseConnectionGroup *group = PRESOdbcDatabaseConnectionGroup_new();
    ASSERT_NE(nullptr, group);
    LogCapture log(&QAVLog_g_maskPres);
    // One character past the longest name the group accepts.
    const std::string dsn513(513, 'd');
    EXPECT_EQ(nullptr, PRESOdbcDatabaseConnectionGroup_assertDatabaseConnection(
                           group, dsn513.c_str(), nullptr, nullptr, nullptr, nullptr));
    EXPECT_TRUE(log.contains("PRESOdbcDatabaseConnectionGroup_assertDatabaseConnection:DSN too long\n"))
        << log.text();

    // 512 characters are taken as a name; no such source exists, so the driver refuses it.
    log.clear();
    const std::string dsn512(512, 'd');
    EXPECT_EQ(nullptr, PRESOdbcDatabaseConnectionGroup_assertDatabaseConnection(
                           group, dsn512.c_str(), nullptr, nullptr, nullptr, nullptr));
    // Both lengths return null, so only the messages show that 512 characters passed the length
    // check and failed later, at the opening.
    EXPECT_FALSE(log.contains("PRESOdbcDatabaseConnectionGroup_assertDatabaseConnection:DSN too long\n"));
    EXPECT_TRUE(log.contains(
        "PRESOdbcDatabaseConnectionGroup_assertDatabaseConnection:error opening database connection\n"));

    log.clear();
    // This limit is reported by the open, not by the group: the short name "any" gets past the
    // group's own check, then 101 characters of user name are refused.
    const std::string user101(101, 'u');
    EXPECT_EQ(nullptr, PRESOdbcDatabaseConnectionGroup_assertDatabaseConnection(
                           group, "any", user101.c_str(), "pw-not-shown", nullptr, nullptr));
    EXPECT_TRUE(log.contains("PRESOdbcDatabaseConnection_open:username too long\n")) << log.text();
    EXPECT_EQ(std::string::npos, log.text().find("pw-not-shown"));
    // The refused record went back to the pool: the group is still empty.
    EXPECT_EQ(0, group->connectionList.nodeCount);
    PRESOdbcDatabaseConnectionGroup_delete(group);
}

// A driver manager that cannot make an environment: the stand-in counts what is asked of it.
struct NoEnvironmentCalls {
    int allocConnect = 0;
    int freeEnv = 0;
};
// Global because the driver table holds plain function pointers, which give the stubs no context
// argument to count in.
NoEnvironmentCalls g_noEnvironment;

SQLRETURN NoEnvironment_allocEnv(SQLHENV *environment) {
    *environment = SQL_NULL_HENV;
    return SQL_ERROR;
}
SQLRETURN NoEnvironment_allocConnect(SQLHENV, SQLHDBC *connection) {
    ++g_noEnvironment.allocConnect;
    *connection = SQL_NULL_HDBC;
    return SQL_INVALID_HANDLE;
}
SQLRETURN NoEnvironment_freeEnv(SQLHENV) {
    ++g_noEnvironment.freeEnv;
    return SQL_INVALID_HANDLE;
}
// Leaves its output arguments unwritten, so there is no diagnostic text for the caller to read.
SQLRETURN NoEnvironment_error(SQLHENV, SQLHDBC, SQLHSTMT, SQLCHAR *, SQLINTEGER *, SQLCHAR *, SQLSMALLINT,
                              SQLSMALLINT *) {
    return SQL_INVALID_HANDLE;
}

// An environment that cannot be made ends the open there: nothing is asked of a null
// environment, and the record is left closed, as fresh.
TEST(PRESOdbcDatabaseConnection, AnEnvironmentThatCannotBeMadeRefusesTheOpen) {
    // The counts outlive a test run, so a repeated run in the same process would otherwise start
    // from old values.
    g_noEnvironment = {};
    // Entry points not set below stay null, so an open that went on to call one would crash
    // instead of passing unnoticed.
    DLDRIVEROdbc driver = {};
    driver.SQLAllocEnv = NoEnvironment_allocEnv;
    driver.SQLAllocConnect = NoEnvironment_allocConnect;
    driver.SQLFreeEnv = NoEnvironment_freeEnv;
    driver.SQLError = NoEnvironment_error;
    PRESOdbcDatabaseConnection connection = {};
    LogCapture log(&QAVLog_g_maskPres);
    EXPECT_EQ(0, PRESOdbcDatabaseConnection_open(nullptr, "any", &connection, nullptr, nullptr, &driver));
    EXPECT_EQ(0, g_noEnvironment.allocConnect) << "a connection was asked for on a null environment";
    EXPECT_EQ(0, g_noEnvironment.freeEnv);
    // Compares the whole list of lines, so an extra message fails as surely as a missing one.
    EXPECT_EQ(std::vector<std::string>{"PRESOdbcDatabaseConnection_open:error creating ODBC env\n"},
              log.lines());
    EXPECT_EQ(nullptr, connection.environment);
    EXPECT_EQ(nullptr, connection.connection);
    EXPECT_EQ(0, connection.connected);
    EXPECT_EQ(0, connection.driverLoaded);
}

TEST(PRESOdbcDatabaseConnection, ProductNamesClassifyIgnoringCase) {
    EXPECT_EQ(PRESOdbcDatabaseConnection_KIND_MYSQL, PRESOdbcDatabaseConnection_kindOfProduct("mysql"));
    EXPECT_EQ(PRESOdbcDatabaseConnection_KIND_MYSQL, PRESOdbcDatabaseConnection_kindOfProduct("MariaDB"));
    EXPECT_EQ(PRESOdbcDatabaseConnection_KIND_TIMESTEN, PRESOdbcDatabaseConnection_kindOfProduct("TIMESTEN"));
    // The whole name has to match: "TIMESTEN" is recognised, but the same name followed by " 11"
    // is not.
    EXPECT_EQ(PRESOdbcDatabaseConnection_KIND_OTHER, PRESOdbcDatabaseConnection_kindOfProduct("TimesTen 11"));
    EXPECT_EQ(PRESOdbcDatabaseConnection_KIND_OTHER, PRESOdbcDatabaseConnection_kindOfProduct("SQLite"));
}

}  // namespace

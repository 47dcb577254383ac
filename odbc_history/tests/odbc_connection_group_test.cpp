// The durable reader state's connection groups on the real drivers.

#include <gtest/gtest.h>

#include <string>

#include "odbc_history/connection/pres_connection.h"
#include "odbc_history/tests/odbc_database_fixture.h"
#include "platform/tests/log_capture.h"

namespace {

class PRESOdbcDatabaseConnectionGroupTest : public ::testing::TestWithParam<const char *> {
protected:
    void SetUp() override { group_ = PRESOdbcDatabaseConnectionGroup_new(); }
    void TearDown() override { PRESOdbcDatabaseConnectionGroup_delete(group_); }
    PRESOdbcDatabaseConnectionGroup *group_ = nullptr;
};

TEST_P(PRESOdbcDatabaseConnectionGroupTest, OneConnectionPerDsnComparedWithCase) {
    ODBC_TEST_REQUIRE_DSN(GetParam(), dsn);
    ASSERT_NE(nullptr, group_);
    PRESOdbcDatabaseConnection *first = PRESOdbcDatabaseConnectionGroup_assertDatabaseConnection(
        group_, dsn, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(1, first->connected);
    const int32_t expectedKind = std::string(GetParam()).find("MARIADB") != std::string::npos
                                     ? PRESOdbcDatabaseConnection_KIND_MYSQL
                                     : PRESOdbcDatabaseConnection_KIND_OTHER;
    EXPECT_EQ(expectedKind, first->databaseKind);
    // The second caller's credentials are not looked at: the record is the first one.
    EXPECT_EQ(first, PRESOdbcDatabaseConnectionGroup_assertDatabaseConnection(
                         group_, dsn, "someone", "secret", nullptr, "no-such-driver"));
    std::string otherCase(dsn);
    for (char &c : otherCase) {
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    }
    LogCapture log(&QAVLog_g_maskPres);
    PRESOdbcDatabaseConnection *upper = PRESOdbcDatabaseConnectionGroup_assertDatabaseConnection(
        group_, otherCase.c_str(), nullptr, "secret-password", nullptr, nullptr);
    EXPECT_NE(first, upper) << "a name in other letter case is another source";
    EXPECT_EQ(std::string::npos, log.text().find("secret-password")) << log.text();
}

INSTANTIATE_TEST_SUITE_P(Sources, PRESOdbcDatabaseConnectionGroupTest,
                         ::testing::ValuesIn(ODBC_TEST_DSN_VARIABLES));

TEST(PRESOdbcDatabaseConnectionGroup, NamesAndCredentialsWithinTheirLimits) {
    PRESOdbcDatabaseConnectionGroup *group = PRESOdbcDatabaseConnectionGroup_new();
    ASSERT_NE(nullptr, group);
    LogCapture log(&QAVLog_g_maskPres);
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
    EXPECT_FALSE(log.contains("PRESOdbcDatabaseConnectionGroup_assertDatabaseConnection:DSN too long\n"));
    EXPECT_TRUE(log.contains(
        "PRESOdbcDatabaseConnectionGroup_assertDatabaseConnection:error opening database connection\n"));

    log.clear();
    const std::string user101(101, 'u');
    EXPECT_EQ(nullptr, PRESOdbcDatabaseConnectionGroup_assertDatabaseConnection(
                           group, "any", user101.c_str(), "pw-not-shown", nullptr, nullptr));
    EXPECT_TRUE(log.contains("PRESOdbcDatabaseConnection_open:username too long\n")) << log.text();
    EXPECT_EQ(std::string::npos, log.text().find("pw-not-shown"));
    // The refused record went back to the pool: the group is still empty.
    EXPECT_EQ(0, group->connectionList.nodeCount);
    PRESOdbcDatabaseConnectionGroup_delete(group);
}

TEST(PRESOdbcDatabaseConnection, ProductNamesClassifyIgnoringCase) {
    EXPECT_EQ(PRESOdbcDatabaseConnection_KIND_MYSQL, PRESOdbcDatabaseConnection_kindOfProduct("mysql"));
    EXPECT_EQ(PRESOdbcDatabaseConnection_KIND_MYSQL, PRESOdbcDatabaseConnection_kindOfProduct("MariaDB"));
    EXPECT_EQ(PRESOdbcDatabaseConnection_KIND_TIMESTEN, PRESOdbcDatabaseConnection_kindOfProduct("TIMESTEN"));
    EXPECT_EQ(PRESOdbcDatabaseConnection_KIND_OTHER, PRESOdbcDatabaseConnection_kindOfProduct("TimesTen 11"));
    EXPECT_EQ(PRESOdbcDatabaseConnection_KIND_OTHER, PRESOdbcDatabaseConnection_kindOfProduct("SQLite"));
}

}  // namespace

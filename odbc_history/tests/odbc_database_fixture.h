#pragma once
// The data sources the database tests run against. scripts/test starts a private MariaDB server
// and writes an odbc.ini of its own; it names the sources in VORN_TEST_ODBC_SQLITE_DSN and
// VORN_TEST_ODBC_MARIADB_DSN. A test whose source is not named skips and says which variable.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

inline const char *odbcTestDsn(const std::string &variable) {
    const char *dsn = getenv(variable.c_str());
    return (dsn != nullptr && dsn[0] != '\0') ? dsn : nullptr;
}

#define ODBC_TEST_REQUIRE_DSN(dsnVariable, dsn)                                                     \
    const char *dsn = odbcTestDsn(dsnVariable);                                                     \
    if (dsn == nullptr) {                                                                           \
        GTEST_SKIP() << (dsnVariable) << " is not set: run through scripts/test, which starts the " \
                     << "database and names its data source";                                       \
    }

// The two sources every database test runs on.
inline const char *const ODBC_TEST_DSN_VARIABLES[] = {"VORN_TEST_ODBC_SQLITE_DSN",
                                                      "VORN_TEST_ODBC_MARIADB_DSN"};

// The Driver line of a data source's section in an odbc.ini; empty when there is none.
inline std::string odbcTestDriverOf(const char *ini, const std::string &dsn) {
    std::ifstream in(ini);
    std::string line;
    bool inSection = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] == '[') {
            inSection = line == "[" + dsn + "]";
        } else if (inSection && line.rfind("Driver=", 0) == 0) {
            return line.substr(7);
        }
    }
    return "";
}

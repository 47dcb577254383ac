// The driver binding against the system's driver manager, and against a library that lacks an
// entry point (the C library: it has none of them).

#include <gtest/gtest.h>

#include <cstring>

#include "odbc_history/driver/odbc_driver.h"
#include "platform/tests/log_capture.h"

namespace {

// Loads and unloads the table of ODBC entry points against real shared libraries. A failed load
// and an unload must both leave the record all zero bytes, which is judged here by comparing raw
// memory with a zeroed record. The last test needs no library and checks how version texts are
// split.
bool isEmpty(const DLDRIVEROdbc &driver) {
    const DLDRIVEROdbc zero = {};
    return memcmp(&driver, &zero, sizeof(driver)) == 0;
}

TEST(DLDRIVEROdbc, LoadsEveryEntryPointAndUnloadsToEmpty) {
    DLDRIVEROdbc driver;
    // Garbage in every byte shows that the load fills the entry points itself and needs no cleared
    // record.
    memset(&driver, 0xab, sizeof(driver));
    ASSERT_EQ(1, DLDRIVEROdbc_load(&driver, DLDRIVEROdbc_DEFAULT_LIBRARY));
    // Reads the record as an array of pointers, so its first 20 words must stay pointers.
    void *const *words = reinterpret_cast<void *const *>(&driver);
    for (int i = 0; i < 20; ++i) {
        EXPECT_NE(nullptr, words[i]) << "word " << i;
    }
    DLDRIVEROdbc copy = driver;  // a copy is an equal binding
    EXPECT_EQ(driver.SQLTransact, copy.SQLTransact);
    EXPECT_EQ(1, DLDRIVEROdbc_unload(&driver));
    EXPECT_TRUE(isEmpty(driver));
    LogCapture log(&QAVLog_g_maskDatabaseBinding);
    EXPECT_EQ(1, DLDRIVEROdbc_unload(&driver)) << "an empty record unloads";
    EXPECT_TRUE(log.lines().empty());
}

TEST(DLDRIVEROdbc, ShortAndFileNamesOpenTheSameLibrary) {
    DLDRIVEROdbc shortName;
    DLDRIVEROdbc fileName;
    ASSERT_EQ(1, DLDRIVEROdbc_load(&shortName, "odbc"));
    ASSERT_EQ(1, DLDRIVEROdbc_load(&fileName, "libodbc.so"));
    // Compared while both bindings are loaded, since equal addresses then mean one shared library.
    EXPECT_EQ(shortName.SQLConnect, fileName.SQLConnect);
    EXPECT_EQ(1, DLDRIVEROdbc_unload(&shortName));
    EXPECT_EQ(1, DLDRIVEROdbc_unload(&fileName));
}

TEST(DLDRIVEROdbc, AMissingEntryPointLeavesTheRecordEmpty) {
    LogCapture log(&QAVLog_g_maskDatabaseBinding);
    DLDRIVEROdbc driver;
    // This library opens, so the failure comes from the symbol lookup, unlike the missing path
    // below, which fails at opening.
    EXPECT_EQ(0, DLDRIVEROdbc_load(&driver, "libc.so.6"));
    EXPECT_TRUE(isEmpty(driver));
    EXPECT_TRUE(log.contains("DLDRIVEROdbc_load:Error loading symbol SQLAllocConnect\n")) << log.text();

    log.clear();
    EXPECT_EQ(0, DLDRIVEROdbc_load(&driver, "/nonexistent/libodbc.so"));
    EXPECT_TRUE(isEmpty(driver));
    EXPECT_TRUE(log.contains("DLDRIVEROdbc_load:Error loading ODBC driver\n")) << log.text();
}

TEST(DLDRIVEROdbcHelper, VersionTextsSplitIntoMajorAndMinor) {
    // Parts after the second are ignored and a leading zero is dropped ("02" gives 2). A missing
    // or non-numeric part counts as 0, yet "x.3" still yields minor 3.
    const struct {
        const char *text;
        int32_t major;
        int32_t minor;
    } cases[] = {{"11.02.0001", 11, 2}, {"5.1.49-x", 5, 1},      {"7", 7, 0}, {"", 0, 0},
                 {"x.3", 0, 3},         {"10.11.000019", 10, 11}};
    for (const auto &c : cases) {
        const DLDRIVEROdbcDatabaseVersion version = DLDRIVEROdbcHelper_parseVersion(c.text);
        EXPECT_EQ(c.major, version.major) << c.text;
        EXPECT_EQ(c.minor, version.minor) << c.text;
    }
}

}  // namespace

#pragma once
// A SQLite data source on a disk of its own that fills up: a tmpfs of a given size mounted on a
// fresh folder (in the test's private mount namespace, which scripts/netns makes), and an
// odbc.ini beside the test's own that names the data source "vorn_small_disk" with the driver of
// the test's SQLite source. ODBCINI points at it while the disk exists (children started then
// inherit both); everything is put back and unmounted when it goes.

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "odbc_history/tests/odbc_database_fixture.h"

class OdbcSmallDisk {
public:
    static constexpr const char *DSN = "vorn_small_disk";

    ~OdbcSmallDisk() { release(); }

    // An empty string, or why the disk could not be made (the test skips on it).
    std::string make(const char *sqliteDsnVariable, unsigned kilobytes) {
        const char *sqliteDsn = odbcTestDsn(sqliteDsnVariable);
        const char *ini = getenv("ODBCINI");
        if (sqliteDsn == nullptr || ini == nullptr) {
            return std::string(sqliteDsnVariable) + " and ODBCINI are needed (scripts/test sets them)";
        }
        const std::string driver = odbcTestDriverOf(ini, sqliteDsn);
        if (driver.empty()) {
            return std::string("no Driver line for ") + sqliteDsn + " in " + ini;
        }
        // One folder name for each process: the driver manager keeps what it read of an odbc.ini,
        // so a later disk of the same process is found where the first one was.
        folder_ = "/tmp/vorn-small-disk-" + std::to_string(getpid());
        if (mkdir(folder_.c_str(), 0700) != 0) {
            folder_.clear();
            return "mkdir /tmp/vorn-small-disk-<pid>";
        }
        disk_ = folder_ + "/disk";
        if (mkdir(disk_.c_str(), 0700) != 0 || !mountWith(kilobytes, 0)) {
            return "cannot mount a tmpfs (run inside scripts/netns, as root in a private mount namespace)";
        }
        mounted_ = true;
        std::ofstream out(folder_ + "/odbc.ini");
        out << "[" << DSN << "]\nDriver=" << driver << "\nDatabase=" << disk_ << "/small.sqlite\n";
        out.close();
        if (!out) {
            return "write odbc.ini";
        }
        oldIni_ = ini;
        setenv("ODBCINI", (folder_ + "/odbc.ini").c_str(), 1);
        return "";
    }
    // More room (or less) without losing what is on it.
    bool resize(unsigned kilobytes) { return mountWith(kilobytes, MS_REMOUNT); }
    // A file beside the database takes every octet left; false when nothing could be written.
    bool fill() {
        std::ofstream out(disk_ + "/filler", std::ios::binary);
        const std::string block(4096, 'f');
        size_t written = 0;
        while (out.write(block.data(), static_cast<std::streamsize>(block.size())) && out.flush()) {
            written += block.size();
        }
        return written > 0;
    }
    void unfill() { unlink((disk_ + "/filler").c_str()); }

private:
    bool mountWith(unsigned kilobytes, unsigned long flags) {
        const std::string options = "size=" + std::to_string(kilobytes) + "k,mode=0700";
        return mount("vorn-small-disk", disk_.c_str(), "tmpfs", flags, options.c_str()) == 0;
    }
    void release() {
        if (!oldIni_.empty()) {
            setenv("ODBCINI", oldIni_.c_str(), 1);
        }
        if (mounted_) {
            unfill();
            umount2(disk_.c_str(), MNT_DETACH);
        }
        if (!folder_.empty()) {
            unlink((folder_ + "/odbc.ini").c_str());
            rmdir(disk_.c_str());
            rmdir(folder_.c_str());
        }
    }

    std::string folder_;
    std::string disk_;
    std::string oldIni_;
    bool mounted_ = false;
};

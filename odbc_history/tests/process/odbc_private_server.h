#pragma once
// A MariaDB server of the test's own in a fresh folder, which the test may kill, pause and start
// again on the same data: started as in scripts/test (no networking, its own socket), with an
// odbc.ini beside the test's own that names it "vorn_private_mariadb" with the driver of the
// test's MariaDB source. ODBCINI points at it while the server object lives; the server is killed
// and its folder removed when it goes.

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "odbc_history/tests/odbc_database_fixture.h"

class OdbcPrivateMariaDb {
public:
    ~OdbcPrivateMariaDb() {
        if (pid_ > 0) {
            kill(pid_, SIGCONT);
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (!oldIni_.empty()) {
            setenv("ODBCINI", oldIni_.c_str(), 1);
        }
        if (!folder_.empty()) {
            const std::string command = "rm -rf '" + folder_ + "'";
            [[maybe_unused]] const int removed = system(command.c_str());
        }
    }

    // An empty string, or why there is no server (the test skips on it).
    std::string make(const char *mariadbDsnVariable) {
        const char *dsn = odbcTestDsn(mariadbDsnVariable);
        const char *ini = getenv("ODBCINI");
        if (dsn == nullptr || ini == nullptr) {
            return std::string(mariadbDsnVariable) + " and ODBCINI are needed (scripts/test sets them)";
        }
        const std::string driver = odbcTestDriverOf(ini, dsn);
        if (driver.empty() || access("/usr/sbin/mariadbd", X_OK) != 0) {
            return "no MariaDB server or driver";
        }
        char folder[] = "/tmp/vorn-private-mariadb-XXXXXX";
        if (mkdtemp(folder) == nullptr) {
            return "mkdtemp";
        }
        folder_ = folder;
        dsn_ = std::string("vorn_private_mariadb_") + (folder_.c_str() + folder_.rfind('-') + 1);
        if (!start() || !admin("mariadb --no-defaults --socket=" + socket() + " -e 'CREATE DATABASE vorn'")) {
            return "the private server did not start";
        }
        std::ofstream out(folder_ + "/odbc.ini");
        out << "[" << dsn_ << "]\nDriver=" << driver << "\nSOCKET=" << socket() << "\nDATABASE=vorn\n";
        out.close();
        oldIni_ = ini;
        setenv("ODBCINI", (folder_ + "/odbc.ini").c_str(), 1);
        return "";
    }
    // Starts the server on its data and waits until it answers (bounded); true when it does.
    bool start() {
        const std::string data = folder_ + "/data";
        mkdir(data.c_str(), 0700);
        fflush(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            const std::string datadir = "--datadir=" + data;
            const std::string sock = "--socket=" + socket();
            const std::string pidFile = "--pid-file=" + folder_ + "/mariadb.pid";
            const std::string log = "--log-error=" + folder_ + "/mariadb.log";
            execl("/usr/sbin/mariadbd", "mariadbd", "--no-defaults", datadir.c_str(), sock.c_str(),
                  pidFile.c_str(), log.c_str(), "--skip-networking", "--skip-grant-tables", "--user=root",
                  "--innodb-buffer-pool-size=16M", "--innodb-log-file-size=4M",
                  "--innodb-data-file-path=ibdata1:4M:autoextend", static_cast<char *>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 300; ++i) {
            if (admin("mariadb-admin --no-defaults --socket=" + socket() + " ping")) {
                return true;
            }
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }
    // Kills the server as a crash would (its socket file stays) and reaps it.
    void crash() {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    void pause() { kill(pid_, SIGSTOP); }
    const char *dsn() const { return dsn_.c_str(); }
    void resume() { kill(pid_, SIGCONT); }

private:
    std::string socket() const { return folder_ + "/mariadb.sock"; }
    static bool admin(const std::string &command) {
        return system((command + " >/dev/null 2>&1").c_str()) == 0;
    }

    std::string folder_;
    std::string dsn_;
    std::string oldIni_;
    pid_t pid_ = -1;
};

#include "platform/osapi/host.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/osapi/environment.h"
#include "platform/osapi/format.h"
#include "platform/osapi/library.h"
#include "platform/osapi/version.h"
#include "platform/tests/log_capture.h"

namespace {

namespace fs = std::filesystem;

bool inPrivateNamespace() {
    const char *flag = getenv("VORN_IN_PRIVATE_NETNS");
    return flag != nullptr && strcmp(flag, "1") == 0;
}

// A fresh directory under the system's temporary directory, removed at the end.
class TemporaryDirectory {
public:
    TemporaryDirectory() {
        std::string pattern = (fs::temp_directory_path() / "qav-host-test-XXXXXX").string();
        path_ = mkdtemp(pattern.data());
    }
    ~TemporaryDirectory() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    TemporaryDirectory(const TemporaryDirectory &) = delete;
    TemporaryDirectory &operator=(const TemporaryDirectory &) = delete;
    const fs::path &path() const { return path_; }
    std::string write(const std::string &name, const std::string &content) const {
        const fs::path file = path_ / name;
        std::ofstream(file, std::ios::binary) << content;
        return file.string();
    }

private:
    fs::path path_;
};

// Sets or unsets a variable for one test and puts the old value back.
class EnvironmentVariable {
public:
    explicit EnvironmentVariable(const char *name) : name_(name) {
        const char *old = getenv(name);
        hadValue_ = old != nullptr;
        if (hadValue_) {
            oldValue_ = old;
        }
    }
    ~EnvironmentVariable() {
        if (hadValue_) {
            setenv(name_, oldValue_.c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }
    EnvironmentVariable(const EnvironmentVariable &) = delete;
    EnvironmentVariable &operator=(const EnvironmentVariable &) = delete;
    void set(const std::string &value) const { setenv(name_, value.c_str(), 1); }
    void unset() const { unsetenv(name_); }

private:
    const char *name_;
    bool hadValue_ = false;
    std::string oldValue_;
};

// ---------------------------------------------------------------- host and process

TEST(HostTest, HostIdOnALoopbackOnlyHostIsTheLoopbackAndSeedsTheGenerator) {
    if (!inPrivateNamespace()) {
        GTEST_SKIP() << "needs the private namespace of scripts/netns";
    }
    EXPECT_EQ(QAVOsapiHost_getId(), 0x7f000001u);
    QAVOsapiHostRandomGenerator generator{};
    QAVOsapiHost_getRandomGenerator(&generator);
    EXPECT_EQ(generator.increment.sec, 0);
    EXPECT_EQ(generator.increment.frac, static_cast<uint32_t>(0x7f000001ull * 0x01010101ull));

    // The loopback has no hardware address, so none is found.
    uint8_t hardware[8];
    memset(hardware, 0xff, sizeof(hardware));
    QAVOsapiHost_getHWAddress(hardware);
    EXPECT_EQ(std::vector<uint8_t>(hardware, hardware + 8), std::vector<uint8_t>(8, 0));
}

TEST(HostTest, ProcessAliveForSelfAndNotForAReapedChild) {
    EXPECT_EQ(QAVOsapiHost_isProcessAlive(QAVOsapiProcess_getId()), 1);
    EXPECT_EQ(QAVOsapiProcess_getId(), static_cast<int32_t>(getpid()));
    EXPECT_EQ(QAVOsapiHost_isProcessAlive(0), 0);
    EXPECT_EQ(QAVOsapiHost_isProcessAlive(-1), 0);
    // Process 1 exists in every namespace, whoever owns it.
    EXPECT_EQ(QAVOsapiHost_isProcessAlive(1), 1);

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(QAVOsapiHost_isProcessAlive(child), 0);
}

// The file the kernel started for this process, whatever it is named or however it was reached
// (a copy, a renamed build, a link): the path it was executed by, resolved. Room for the path and
// its terminator is enough; one octet less is not.
TEST(HostTest, ExecutablePath) {
    char path[PATH_MAX];
    ASSERT_EQ(QAVOsapiProcess_getExecutablePath(path, sizeof(path)), 1);
    EXPECT_EQ(path[0], '/');
    const char *executed = reinterpret_cast<const char *>(getauxval(AT_EXECFN));
    ASSERT_NE(executed, nullptr);
    char resolved[PATH_MAX];
    ASSERT_NE(realpath(executed, resolved), nullptr) << executed;
    EXPECT_STREQ(path, resolved);

    const size_t needed = strlen(path) + 1;
    std::vector<char> exact(needed, 'x');
    ASSERT_EQ(QAVOsapiProcess_getExecutablePath(exact.data(), (int32_t)needed), 1);
    EXPECT_STREQ(exact.data(), path);
    std::vector<char> oneShort(needed - 1, 'x');
    EXPECT_EQ(QAVOsapiProcess_getExecutablePath(oneShort.data(), (int32_t)oneShort.size()), 0);
    char tooSmall[4];
    EXPECT_EQ(QAVOsapiProcess_getExecutablePath(tooSmall, sizeof(tooSmall)), 0);
}

TEST(HostTest, ByteOrderAndVersion) {
    EXPECT_EQ(QAVOsapiHost_ntohl(htonl(0x01020304u)), 0x01020304u);
    const QAVCoreLibraryVersion *version = QAVCoreLibrary_getVersion();
    EXPECT_EQ(version->major, 1);
    EXPECT_EQ(version->minor, 5);
    EXPECT_EQ(version->release, 'd');
    EXPECT_EQ(version->build, 0);
    EXPECT_STREQ(QAVCoreLibrary_getBuildString(), "vorncore1.5d.rev00");
}

// ---------------------------------------------------------------- random time

struct RandomStep {
    QAVClockTime maximum;
    QAVClockTime expected;
    QAVClockTime accumulatorAfter;
    int32_t shiftAfter;
};

TEST(HostTest, RandomGeneratorStepsAsSpecified) {
    // Increment one quarter second: worked by hand.
    QAVOsapiHostRandomGenerator generator{{0, 0x40000000}, {0, 0}, 0};
    const RandomStep steps[] = {
        // 0.25 fits under 1 s: returned, the accumulator keeps it.
        {{1, 0}, {0, 0x40000000}, {0, 0x40000000}, 0},
        // 0.5 is above 0.125: 0.5 - 0.125 = 0.375 is still above, halved to 0.1875, then 0.09375.
        {{0, 0x20000000}, {0, 0x18000000}, {0, 0x80000000u << 1}, 1},
        // From 0: 0.25 - 0.2 = 0.05 fits without halving; the accumulator is 0.25 << 2 = 1.0 (0 mod 2^32).
        {{0, 0x33333333}, {0, 0x0ccccccd}, {0, 0x40000000u << 2}, 2},
        // The maximum {0, 0} always gives {0, 0}.
        {{0, 0}, {0, 0}, {0, 0x40000000u << 3}, 3},
    };
    for (const RandomStep &step : steps) {
        QAVClockTime out{-1, 1};
        QAVOsapiHostRandomGenerator_next(&generator, &out, &step.maximum);
        EXPECT_EQ(out.sec, step.expected.sec);
        EXPECT_EQ(out.frac, step.expected.frac) << std::hex << step.maximum.frac;
        EXPECT_EQ(generator.accumulator.sec, step.accumulatorAfter.sec);
        EXPECT_EQ(generator.accumulator.frac, step.accumulatorAfter.frac);
        EXPECT_EQ(generator.shift, step.shiftAfter);
    }
    // Seconds carry and borrow: 0.75 + 0.75 = 1.5 is above 1.25; 1.5 - 1.25 = 0.25 fits.
    QAVOsapiHostRandomGenerator carrying{{0, 0xc0000000}, {0, 0xc0000000}, 15};
    QAVClockTime out{};
    const QAVClockTime maximum{1, 0x40000000};
    QAVOsapiHostRandomGenerator_next(&carrying, &out, &maximum);
    EXPECT_EQ(out.sec, 0);
    EXPECT_EQ(out.frac, 0x40000000u);
    EXPECT_EQ(carrying.shift, 0);
    EXPECT_EQ(carrying.accumulator.frac, 0x80000000u);
}

TEST(HostTest, RandomTimeStaysWithinItsMaximum) {
    QAVOsapiHost_getId();
    const QAVClockTime maxima[] = {{0, 0}, {0, 1},          {0, 0x418900},        {0, 0xffffffff},
                                   {1, 0}, {5, 0x80000000}, QAVClockTime_INFINITE};
    for (const QAVClockTime &maximum : maxima) {
        for (int i = 0; i < 1000; ++i) {
            QAVClockTime out{-1, 0};
            ASSERT_EQ(QAVOsapiHost_getRandomTime(&out, &maximum), 1);
            ASSERT_GE(out.sec, 0);
            ASSERT_TRUE(out.sec < maximum.sec || (out.sec == maximum.sec && out.frac <= maximum.frac))
                << out.sec << "." << out.frac << " above " << maximum.sec << "." << maximum.frac;
        }
    }
    LogCapture capture(&QAVLog_g_maskOsapi);
    const QAVClockTime negative{-1, 0};
    QAVClockTime out{3, 3};
    EXPECT_EQ(QAVOsapiHost_getRandomTime(&out, &negative), 0);
    EXPECT_EQ(out.sec, 0);
    EXPECT_EQ(out.frac, 0u);
    EXPECT_TRUE(capture.contains("QAVOsapiHost_getRandomTime:!precondition\n"));
}

// ---------------------------------------------------------------- snprintf

TEST(HostFormatTest, SnprintfTerminatesAndReportsTruncation) {
    char buffer[8];
    EXPECT_EQ(QAVOsapi_snprintf(buffer, 4, "%s", "abcdef"), -1);
    EXPECT_STREQ(buffer, "abc");
    EXPECT_EQ(QAVOsapi_snprintf(buffer, 4, "%d", 123), 3);
    EXPECT_STREQ(buffer, "123");
    EXPECT_EQ(QAVOsapi_snprintf(buffer, 4, "%d", 1234), -1);
    EXPECT_STREQ(buffer, "123");
    EXPECT_EQ(QAVOsapi_snprintf(buffer, 1, "x"), -1);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(QAVOsapi_snprintf(buffer, 0, "x"), -1);
    EXPECT_EQ(QAVOsapi_snprintf(nullptr, 8, "x"), -1);
}

// ---------------------------------------------------------------- libraries

// The Debian package libexpat1-dev (installed by scripts/setup) provides libexpat.so.
constexpr const char *SYSTEM_LIBRARY = "expat";
constexpr const char *SYSTEM_SYMBOL = "XML_ParserCreate";

TEST(HostLibraryTest, ABareNameLoadsThroughTheLoaderPaths) {
    LogCapture capture(&QAVLog_g_maskOsapi);
    QAVOsapiLibrary *library = QAVOsapiLibrary_open(SYSTEM_LIBRARY, QAVOsapiLibrary_MODE_NOW);
    ASSERT_NE(library, nullptr) << capture.text();
    EXPECT_NE(QAVOsapiLibrary_getSymbolAddress(library, SYSTEM_SYMBOL), nullptr);
    EXPECT_TRUE(capture.lines().empty()) << capture.text();

    EXPECT_EQ(QAVOsapiLibrary_getSymbolAddress(library, "QAVNoSuchSymbol"), nullptr);
    EXPECT_TRUE(capture.contains("QAVOsapiLibrary_getSymbolAddress:error getting symbol QAVNoSuchSymbol\n"))
        << capture.text();
    EXPECT_EQ(QAVOsapiLibrary_close(library), 0);

    // A name with the extension is taken as it stands, after the warning.
    capture.clear();
    library = QAVOsapiLibrary_open("libc.so.6", 0);
    ASSERT_NE(library, nullptr) << capture.text();
    EXPECT_NE(QAVOsapiLibrary_getSymbolAddress(library, "strlen"), nullptr);
    EXPECT_EQ(QAVOsapiLibrary_close(library), 0);
    EXPECT_EQ(capture.lines(),
              std::vector<std::string>{
                  "QAVOsapiLibrary_open:Library extension specified by user. Consider removing "
                  "extension to prevent library mismatches (release vs. debug)\n"});
}

TEST(HostLibraryTest, FailuresAreReported) {
    LogCapture capture(&QAVLog_g_maskOsapi);
    EXPECT_EQ(QAVOsapiLibrary_open(SYSTEM_LIBRARY, QAVOsapiLibrary_MODE_LAZY), nullptr);
    EXPECT_TRUE(
        capture.contains("QAVOsapiLibrary_open:the mode LAZY is not supported for this architecture\n"))
        << capture.text();

    capture.clear();
    EXPECT_EQ(QAVOsapiLibrary_open("qav_no_such_library", QAVOsapiLibrary_MODE_NOW), nullptr);
    const std::vector<std::string> lines = capture.lines();
    ASSERT_EQ(lines.size(), 2u) << capture.text();
    EXPECT_EQ(lines[0], "QAVOsapiLibrary_open:error opening library libqav_no_such_library.so\n");
    // The loader's reason follows.
    EXPECT_NE(lines[1].find("libqav_no_such_library.so"), std::string::npos) << lines[1];

    capture.clear();
    EXPECT_NE(QAVOsapiLibrary_close(nullptr), 0);
    EXPECT_TRUE(capture.contains("QAVOsapiLibrary_close:error closing library\n"));
    EXPECT_EQ(QAVOsapiLibrary_open(nullptr, QAVOsapiLibrary_MODE_NOW), nullptr);
}

// Runs the body with the working directory changed, and changes it back.
class WorkingDirectory {
public:
    explicit WorkingDirectory(const fs::path &path) : old_(fs::current_path()) { fs::current_path(path); }
    ~WorkingDirectory() { fs::current_path(old_); }
    WorkingDirectory(const WorkingDirectory &) = delete;
    WorkingDirectory &operator=(const WorkingDirectory &) = delete;

private:
    fs::path old_;
};

TEST(HostLibraryTest, TheWorkingDirectoryIsNeverSearched) {
    // A real library file, copied into a fresh working directory under a name found nowhere else.
    void *expat = dlopen("libexpat.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(expat, nullptr) << dlerror();
    Dl_info info{};
    ASSERT_NE(dladdr(dlsym(expat, SYSTEM_SYMBOL), &info), 0);
    TemporaryDirectory directory;
    fs::create_directory(directory.path() / "sub");
    const fs::path planted = directory.path() / "libqavplanted.so";
    fs::copy_file(fs::canonical(info.dli_fname), planted);
    fs::copy_file(planted, directory.path() / "sub" / "libqavplanted.so");
    dlclose(expat);

    LogCapture capture(&QAVLog_g_maskOsapi);
    {
        WorkingDirectory inside(directory.path());
        for (const char *name : {"qavplanted", "libqavplanted.so", "./libqavplanted.so", "sub/qavplanted",
                                 "./sub/libqavplanted.so"}) {
            EXPECT_EQ(QAVOsapiLibrary_open(name, QAVOsapiLibrary_MODE_NOW), nullptr) << name;
        }
        EXPECT_TRUE(capture.contains("QAVOsapiLibrary_open:error opening library sub/libqavplanted.so\n"))
            << capture.text();
        // The same file by its absolute path loads.
        for (const fs::path &absolute : {planted, directory.path() / "sub" / "qavplanted"}) {
            QAVOsapiLibrary *library = QAVOsapiLibrary_open(absolute.c_str(), QAVOsapiLibrary_MODE_NOW);
            ASSERT_NE(library, nullptr) << absolute << "\n" << capture.text();
            EXPECT_NE(QAVOsapiLibrary_getSymbolAddress(library, SYSTEM_SYMBOL), nullptr);
            EXPECT_EQ(QAVOsapiLibrary_close(library), 0);
        }
    }
}

// ---------------------------------------------------------------- environment and files

constexpr const char *VARIABLE = "QAV_HOST_TEST_VALUE";

class HostEnvironmentTest : public ::testing::Test {
protected:
    HostEnvironmentTest() : buffer_(QAVOsapi_CONFIG_TEXT_SIZE, '\x7f') {}
    char *get(const char *variable, const char *file, char separator = ',', char comment = '#') {
        return QAVOsapi_envVarOrFileGet(buffer_.data(), static_cast<int32_t>(buffer_.size()), variable, file,
                                        separator, comment);
    }
    std::vector<char> buffer_;
    EnvironmentVariable variable_{VARIABLE};
    TemporaryDirectory directory_;
};

TEST_F(HostEnvironmentTest, FileValuesAreFiltered) {
    struct Case {
        const char *content;
        const char *expected;
    };
    const Case cases[] = {
        {"a  b\n# comment, with separators\n\tc\n", "a,b,c"},
        {"", ""},
        {"\n\n", ""},
        {"x", "x"},
        {"one,,two ;three", "one,two,;three"},
        {"a\r\nb\r\n", "a,b"},
        {"a#all of it", "a"},
        // Leading runs and comments separate nothing.
        {"  lead", "lead"},
        {"# header comment\nfirst, second\n", "first,second"},
        {"\n\t,# only comments\n#\n  x y", "x,y"},
    };
    for (const Case &c : cases) {
        const std::string file = directory_.write("value.txt", c.content);
        ASSERT_EQ(get(VARIABLE, file.c_str()), buffer_.data()) << c.content;
        EXPECT_STREQ(buffer_.data(), c.expected) << c.content;
    }
}

TEST_F(HostEnvironmentTest, CommentsAndRunsStraddleReads) {
    // Reads are 255 octets: put a comment and a blank run across the boundaries.
    std::string content(250, 'x');
    content += "#comment crossing the first boundary\n";
    content += std::string(200, 'y');
    content += std::string(100, ' ');
    content += "z";
    const std::string file = directory_.write("long.txt", content);
    ASSERT_NE(get(VARIABLE, file.c_str()), nullptr);
    EXPECT_EQ(std::string(buffer_.data()), std::string(250, 'x') + "," + std::string(200, 'y') + ",z");
}

// Past 4095 characters the item that is cut goes with the rest: a stub of it ("udp" of
// "udpv4://...") would be read as an item of its own.
TEST_F(HostEnvironmentTest, LongFilesAreCut) {
    LogCapture capture(&QAVLog_g_maskOsapi);
    const std::string whole = std::string(4000, 'w') + ",";
    struct Case {
        std::string content;
        std::string kept;
    } cases[] = {
        {std::string(5000, 'v'), ""},
        {whole + "udpv4://" + std::string(200, '1'), std::string(4000, 'w')},
        {whole + std::string(94, 'x') + ",next", std::string(4000, 'w') + "," + std::string(94, 'x')},
    };
    for (const Case &c : cases) {
        capture.clear();
        const std::string file = directory_.write("long.txt", c.content);
        ASSERT_NE(get(VARIABLE, file.c_str()), nullptr);
        EXPECT_EQ(std::string(buffer_.data()), c.kept);
        EXPECT_EQ(capture.text(), "QAVOsapi_envVarOrFileGet:using file " + file +
                                      "\nQAVOsapi_envVarOrFileGet:file " + file +
                                      " longer than 4096 item characters: the item cut there and those after "
                                      "it are ignored\n");
    }

    // Exactly 4095 characters and a final line end fit: the final separator is dropped.
    capture.clear();
    const std::string fits = directory_.write("fits.txt", std::string(4095, 'w') + "\n");
    ASSERT_NE(get(VARIABLE, fits.c_str()), nullptr);
    EXPECT_EQ(strlen(buffer_.data()), 4095u);
    EXPECT_FALSE(capture.text().find("longer") != std::string::npos) << capture.text();
}

// A file that is no regular file, or holds more than 64 MiB, is not read (a FIFO's open would wait
// for a writer for ever): one line says why, and the variable is used as for a missing file.
TEST_F(HostEnvironmentTest, AFileThatCannotBeReadWholeIsRefusedAtOnce) {
    const std::string fifo = (directory_.path() / "fifo").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string folder = (directory_.path() / "folder").string();
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::string huge = directory_.write("huge", "x");
    ASSERT_EQ(truncate(huge.c_str(), QAVOsapi_FILE_MAX_SIZE + 1), 0);
    // Should the open ever wait on the FIFO, this ends the wait, so the test cannot hang.
    std::atomic<bool> done{false};
    std::thread rescuer([&] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        const int fd = done ? -1 : open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) {
            close(fd);
        }
    });
    variable_.set("from the environment");
    const struct {
        std::string path;
        const char *why;
    } cases[] = {{fifo, "is not a regular file (a FIFO, a device or a socket)"},
                 {folder, "is a folder, not a file"},
                 {huge, "holds more than 67108864 octets (64 MiB)"}};
    for (const auto &c : cases) {
        LogCapture capture(&QAVLog_g_maskOsapi, QAVLog_LEVEL_ERROR);
        EXPECT_EQ(get(VARIABLE, c.path.c_str()), buffer_.data()) << c.path;
        EXPECT_STREQ(buffer_.data(), "from the environment");
        EXPECT_EQ(capture.text(), "QAVOsapi_envVarOrFileGet:file " + c.path + " is not read because it " +
                                      c.why + "; the environment variable " + VARIABLE +
                                      " is used instead\n");
    }
    done = true;
    rescuer.join();
}

TEST_F(HostEnvironmentTest, MissingFileFallsBackToTheVariable) {
    LogCapture capture(&QAVLog_g_maskOsapi);
    variable_.set("from  the\tenvironment");
    const std::string missing = (directory_.path() / "missing.txt").string();
    ASSERT_EQ(get(VARIABLE, missing.c_str()), buffer_.data());
    // Environment values are not filtered.
    EXPECT_STREQ(buffer_.data(), "from  the\tenvironment");
    EXPECT_TRUE(capture.contains("QAVOsapi_envVarOrFileGet:file " + missing + " not found\n"));
    EXPECT_TRUE(capture.contains(std::string("QAVOsapi_envVarOrFileGet:using environment variable ") +
                                 VARIABLE + "\n"));

    variable_.unset();
    capture.clear();
    EXPECT_EQ(get(VARIABLE, missing.c_str()), nullptr);
    EXPECT_TRUE(capture.contains(std::string("QAVOsapi_envVarOrFileGet:environment variable ") + VARIABLE +
                                 " not found\n"));
    // A readable file wins over the variable.
    variable_.set("ignored");
    const std::string file = directory_.write("present.txt", "from file");
    ASSERT_NE(get(VARIABLE, file.c_str()), nullptr);
    EXPECT_STREQ(buffer_.data(), "from,file");
}

TEST_F(HostEnvironmentTest, LongVariablesAreCut) {
    LogCapture capture(&QAVLog_g_maskOsapi);
    variable_.set(std::string(5000, 'e'));
    ASSERT_EQ(get(VARIABLE, nullptr), buffer_.data());
    EXPECT_EQ(std::string(buffer_.data()), std::string(4095, 'e'));
    EXPECT_TRUE(capture.contains(std::string("QAVOsapi_envVarOrFileGet:environment variable ") + VARIABLE +
                                 " longer than 4095 characters\n"))
        << capture.text();

    variable_.set(std::string(4095, 'f'));
    capture.clear();
    ASSERT_NE(get(VARIABLE, nullptr), nullptr);
    EXPECT_EQ(strlen(buffer_.data()), 4095u);
    EXPECT_EQ(capture.text().find("longer"), std::string::npos);
}

TEST_F(HostEnvironmentTest, Preconditions) {
    LogCapture capture(&QAVLog_g_maskOsapi);
    const std::string file = directory_.write("value.txt", "v");
    const std::string precondition = "QAVOsapi_envVarOrFileGet:!precondition\n";

    EXPECT_EQ(get(nullptr, nullptr), nullptr);
    EXPECT_TRUE(capture.lines().empty());
    EXPECT_EQ(get(nullptr, file.c_str()), nullptr);
    EXPECT_EQ(capture.lines(), std::vector<std::string>{precondition});

    capture.clear();
    EXPECT_EQ(QAVOsapi_envVarOrFileGet(buffer_.data(), 4095, VARIABLE, file.c_str(), ',', '#'), nullptr);
    EXPECT_EQ(QAVOsapi_envVarOrFileGet(nullptr, 4096, VARIABLE, file.c_str(), ',', '#'), nullptr);
    EXPECT_EQ(capture.lines(), std::vector<std::string>(2, precondition));
}

TEST_F(HostEnvironmentTest, FileOpen) {
    const std::string file = directory_.write("open.txt", "content");
    FILE *stream = QAVOsapi_fileOpen(file.c_str(), "rb");
    ASSERT_NE(stream, nullptr);
    char text[8] = {};
    EXPECT_EQ(fread(text, 1, 7, stream), 7u);
    EXPECT_STREQ(text, "content");
    fclose(stream);
    EXPECT_EQ(QAVOsapi_fileOpen((directory_.path() / "absent").c_str(), "rb"), nullptr);
}

}  // namespace

/*
 * Exercises the shared memory segments, semaphores and mutexes of the osapi layer across real
 * processes, and looks into /dev/shm to see which objects are left. Tests fork a ChildProcess
 * whose body makes the calls under test and returns 0, or a small number that tells which step
 * failed. Parent and child exchange single characters to put creates, attaches, gives and deaths
 * into a known order. An object lives as long as it has a user, so that order often decides the
 * outcome. Tests take their key before forking, because the fixture derives it from the process id
 * and a child would compute another.
 */
#include "platform/osapi/shared_memory.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "platform/port/shared_memory.h"
#include "platform/tests/log_capture.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Upper bound for a pipe read, a child's exit and the wait for a futex sleep, so a hang turns into
// a failed expectation. Passing 0 to receive overrides it to look without waiting.
constexpr int kWaitMilliseconds = 10000;

constexpr QAVOsapiSharedMemorySemMutexKind kSemaphore = QAVOsapiSharedMemorySemMutex_KIND_SEMAPHORE;
constexpr QAVOsapiSharedMemorySemMutexKind kBinary = QAVOsapiSharedMemorySemMutex_KIND_BINARY_SEMAPHORE;
constexpr QAVOsapiSharedMemorySemMutexKind kMutex = QAVOsapiSharedMemorySemMutex_KIND_MUTEX;

// The key is printed as unsigned hex without padding, so key 0x123400 ends the name in "-123400".
// The prefix has 37 characters and the key at most 8, which fits the buffer.
std::string segmentPath(int32_t key) {
    char path[96];
    snprintf(path, sizeof(path), "/dev/shm/QAVOsapiSharedMemorySegment-%x", static_cast<unsigned int>(key));
    return path;
}

// The kind is part of the name, so one key can stand for a semaphore and a mutex at the same time
// without the two sharing a file.
std::string semMutexPath(int32_t key, QAVOsapiSharedMemorySemMutexKind kind) {
    char path[96];
    snprintf(path, sizeof(path), "/dev/shm/QAVOsapiSharedMemorySemMutex%d-%x", static_cast<int>(kind),
             static_cast<unsigned int>(key));
    return path;
}

// Any failure of stat reads as absent, not just a missing file.
bool pathExists(const std::string &path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0;
}

// Builds the key as the log messages spell it: the # flag with X gives an upper-case prefix and
// digits, so 0x123403 becomes "0X123403". This differs from the lower-case, prefixless form in the
// file names.
std::string hexKey(int32_t key) {
    char text[32];
    snprintf(text, sizeof(text), "%#X", static_cast<unsigned int>(key));
    return text;
}

// A forked process running body, which returns the child's exit status. Parent and
// child talk through two pipes of single characters; every wait on either side is
// bounded. A child still running at destruction is killed and reaped.
class ChildProcess {
public:
    explicit ChildProcess(const std::function<int(ChildProcess &)> &body) {
        // The pipes must exist before the fork, since the child reaches them through inherited
        // descriptors.
        if (pipe(toChild_) != 0 || pipe(toParent_) != 0) {
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            // The child drops the parent's ends. If it kept the write end of its own input, hear
            // would never see end of file when the parent goes away.
            close(toChild_[1]);
            close(toParent_[0]);
            // _exit skips destructors and exit handlers, so the child never runs the rest of the
            // test, the fixture's TearDown or the destructors of objects copied by the fork.
            // Handles the body leaves open are therefore abandoned as in a real process death,
            // which several tests rely on.
            _exit(body(*this));
        }
        // With its copy of the write end closed, the parent gets end of file as soon as the last
        // process holding that end is gone, and receive returns at once instead of using up its
        // timeout.
        close(toChild_[0]);
        close(toParent_[1]);
    }
    ~ChildProcess() {
        // A reaped pid may already belong to another process, so it must not be signalled again.
        // The test for a positive pid leaves out a fork that never happened.
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        // Closing the write end also releases a descendant that still sits in hear, which then
        // reads end of file.
        close(toChild_[1]);
        close(toParent_[0]);
    }
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    pid_t pid() const { return pid_; }

    // Parent side.
    bool send(char value) { return write(toChild_[1], &value, 1) == 1; }
    // The next character from the child; '\0' when none came within timeout.
    char receive(int timeoutMilliseconds = kWaitMilliseconds) {
        // With a timeout of 0 this reports just what is already in the pipe, which lets a test
        // check that a child has not got any further yet.
        return readWithin(toParent_[0], timeoutMilliseconds);
    }
    // The child's exit status; -1 when it did not exit in time (it is killed then).
    int waitExit() {
        const auto deadline = steady_clock::now() + milliseconds(kWaitMilliseconds);
        for (;;) {
            int status = 0;
            // waitpid has no timeout of its own, so the exit is polled for every millisecond until
            // the deadline.
            const pid_t done = waitpid(pid_, &status, WNOHANG);
            if (done == pid_) {
                reaped_ = true;
                // Death by signal is folded into the same number as the shell does it: SIGKILL is
                // 9, so a killed child yields 137, apart from the small codes the bodies return.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            // On this path reaped_ stays false, which leaves the kill and the reaping to the
            // destructor.
            if (done < 0 || steady_clock::now() > deadline) {
                return -1;
            }
            std::this_thread::sleep_for(milliseconds(1));
        }
    }
    // Kills the child with SIGKILL and reaps it.
    bool killNow() {
        if (kill(pid_, SIGKILL) != 0) {
            return false;
        }
        // A child that had already exited by itself still accepts the signal while it is a zombie,
        // but its status is then its own exit code and the result is false. True therefore means
        // that the kill is what ended it, and that it is fully gone on return.
        return waitExit() == 128 + SIGKILL;
    }
    // Waits until the child sleeps in a futex wait (a take that waits): the
    // system call it is in is read from /proc. False after the bound.
    bool waitUntilBlockedInFutex() {
        const std::string path = "/proc/" + std::to_string(pid_) + "/syscall";
        const auto deadline = steady_clock::now() + milliseconds(kWaitMilliseconds);
        while (steady_clock::now() < deadline) {
            // Opened anew on each round to get a fresh state. While the process is running the
            // file holds a word instead of a number, the extraction fails and the loop goes on. A
            // child sleeping in hear shows the number of its poll call, so it is not mistaken for
            // a taker.
            std::ifstream file(path);
            long number = -1;
            if (file >> number && number == SYS_futex) {
                return true;
            }
            std::this_thread::sleep_for(milliseconds(1));
        }
        return false;
    }

    // Child side.
    bool tell(char value) { return write(toParent_[1], &value, 1) == 1; }
    char hear() { return readWithin(toChild_[0], kWaitMilliseconds); }

private:
    static char readWithin(int fd, int timeoutMilliseconds) {
        pollfd entry = {fd, POLLIN, 0};
        char value = '\0';
        // poll also returns 1 on a hang-up, and read then gives 0 bytes. Timeout, end of file and
        // error thus all come back as '\0', so '\0' cannot serve as a message.
        if (poll(&entry, 1, timeoutMilliseconds) == 1 && read(fd, &value, 1) == 1) {
            return value;
        }
        return '\0';
    }

    // Positive in the parent, 0 in the child, and -1 if there was no fork.
    pid_t pid_ = -1;
    bool reaped_ = false;
    // In both pairs, index 0 is the read end and index 1 the write end. After the fork each
    // process keeps one end of each pair.
    int toChild_[2] = {-1, -1};
    int toParent_[2] = {-1, -1};
};

// Keys of this test process only, so that parallel runs never meet; every object
// a test may have left is removed at its end.
class OsapiSharedMemory : public ::testing::Test {
protected:
    // Puts the low 22 bits of the pid above an 8-bit index: pid 0x1234 with index 3 gives
    // 0x123403. The result stays below 0x40000000 and so is never negative. An index above 255
    // would run into the pid bits.
    int32_t key(int index) const { return static_cast<int32_t>(((getpid() & 0x3fffff) << 8) | index); }

    // Runs after a failed ASSERT too, which is when objects are left over. Names that do not exist
    // make unlink fail, and that is ignored. An index of 16 or more would not be covered here.
    void TearDown() override {
        for (int index = 0; index < 16; ++index) {
            unlink(segmentPath(key(index)).c_str());
            for (QAVOsapiSharedMemorySemMutexKind kind : {kSemaphore, kBinary, kMutex}) {
                unlink(semMutexPath(key(index), kind).c_str());
            }
        }
    }
};

// The header words as another process would read them.
QAVOsapiSharedMemorySegmentHeader headerOf(const QAVOsapiSharedMemorySegment &segment) {
    // Takes a snapshot by value, so the segment must still be mapped when this is called but the
    // result outlives the mapping.
    QAVOsapiSharedMemorySegmentHeader header{};
    memcpy(&header, segment.header, sizeof(header));
    return header;
}

TEST_F(OsapiSharedMemory, CreationWritesTheHeaderAndDeleteClearsTheCreatorWord) {
    LogCapture capture(&QAVLog_g_maskOsapi);
    QAVOsapiSharedMemorySegment creator{};
    QAVOsapiSharedMemoryStatus status = 0;
    ASSERT_EQ(1, QAVOsapiSharedMemorySegment_createOrAttach(&creator, &status, key(0), 100, 0x1234));
    EXPECT_EQ(QAVOsapiSharedMemory_STATUS_CREATED, status);

    const QAVOsapiSharedMemorySegmentHeader header = headerOf(creator);
    EXPECT_EQ(100u, header.userSize);
    EXPECT_EQ(static_cast<uint32_t>(getpid()), header.creatorHandle);
    EXPECT_EQ(static_cast<uint32_t>(key(0)), header.key);
    // The header is four 32-bit words, 16 bytes, and 100 bytes of user data follow it directly: 16
    // + 100 = 116. The file size checked below has to be the same, so there is no rounding up to a
    // page.
    EXPECT_EQ(116u, header.totalSize);
    EXPECT_EQ(reinterpret_cast<unsigned char *>(creator.header) + 16, creator.userData);
    EXPECT_EQ(creator.userData, QAVOsapiSharedMemorySegment_getUserData(&creator));
    EXPECT_EQ(100u, QAVOsapiSharedMemorySegment_getUserSize(&creator));
    const unsigned char *data = static_cast<const unsigned char *>(creator.userData);
    // Counts the bytes that are not zero: a new segment hands out a cleared user area.
    EXPECT_EQ(0, std::count_if(data, data + 100, [](unsigned char octet) { return octet != 0; }));

    struct stat fileStatus {};
    ASSERT_EQ(0, stat(segmentPath(key(0)).c_str(), &fileStatus));
    EXPECT_EQ(0600u, fileStatus.st_mode & 0777u);  // the owner's only
    EXPECT_EQ(116, fileStatus.st_size);

    // A second user keeps the segment after its creator deleted it and sees that
    // the creator is gone; the last one out removes it.
    QAVOsapiSharedMemorySegment user{};
    ASSERT_EQ(1, QAVOsapiSharedMemorySegment_attach(&user, &status, key(0)));
    EXPECT_EQ(QAVOsapiSharedMemory_STATUS_ATTACHED, status);
    // Deleting gives up the creator's use and resets its handle, so the second delete below has
    // nothing to act on and returns 0.
    EXPECT_EQ(1, QAVOsapiSharedMemorySegment_delete(&creator));
    EXPECT_EQ(nullptr, creator.mappingHandle);
    EXPECT_EQ(0, QAVOsapiSharedMemorySegment_delete(&creator));
    // Read through the other handle's mapping, which shows that the word was cleared in the shared
    // memory itself and not just in the creator's record.
    EXPECT_EQ(0u, headerOf(user).creatorHandle);
    EXPECT_TRUE(pathExists(segmentPath(key(0))));
    EXPECT_EQ(1, QAVOsapiSharedMemorySegment_detach(&user));
    EXPECT_EQ(0, QAVOsapiSharedMemorySegment_detach(&user));
    EXPECT_FALSE(pathExists(segmentPath(key(0))));

    const std::string keyText = hexKey(key(0));
    EXPECT_TRUE(capture.contains("QAVOsapiSharedMemorySegment_createOrAttach:created key " + keyText + "\n"));
    EXPECT_TRUE(capture.contains("QAVOsapiSharedMemorySegment_attach:attached key " + keyText + "\n"));
    EXPECT_TRUE(capture.contains("QAVOsapiSharedMemorySegment_delete:deleted key " + keyText + "\n"));
    EXPECT_TRUE(capture.contains("QAVOsapiSharedMemorySegment_detach:detached key " + keyText + "\n"));
}

TEST_F(OsapiSharedMemory, AttachToAMissingSegmentSaysItDoesNotExist) {
    LogCapture capture(&QAVLog_g_maskOsapi);
    QAVOsapiSharedMemorySegment segment{};
    QAVOsapiSharedMemoryStatus status = 0;
    // Attaching never creates: without an object under the key, the call fails and leaves the
    // handle unset.
    EXPECT_EQ(0, QAVOsapiSharedMemorySegment_attach(&segment, &status, key(0)));
    EXPECT_EQ(QAVOsapiSharedMemory_STATUS_DOES_NOT_EXIST, status);
    EXPECT_EQ(nullptr, segment.mappingHandle);
    EXPECT_TRUE(
        capture.contains("QAVOsapiSharedMemorySegment_attach:key " + hexKey(key(0)) + " does not exist\n"));
}

TEST_F(OsapiSharedMemory, ALiveCreatorKeepsItsSegmentWhileOthersAttach) {
    LogCapture capture(&QAVLog_g_maskOsapi);
    QAVOsapiSharedMemorySegment creator{};
    QAVOsapiSharedMemoryStatus status = 0;
    ASSERT_EQ(1, QAVOsapiSharedMemorySegment_createOrAttach(&creator, &status, key(0), 64, 1));
    static_cast<unsigned char *>(creator.userData)[0] = 0x5a;

    const int32_t segmentKey = key(0);
    ChildProcess child([segmentKey](ChildProcess &self) {
        QAVOsapiSharedMemorySegment segment{};
        QAVOsapiSharedMemoryStatus childStatus = 0;
        // While the creator lives, createOrAttach refuses instead of falling back to an attach.
        // The caller has to ask for the attach itself, as the next step does.
        if (QAVOsapiSharedMemorySegment_createOrAttach(&segment, &childStatus, segmentKey, 64, 2) != 0 ||
            childStatus != QAVOsapiSharedMemory_STATUS_ALREADY_EXISTS || segment.mappingHandle != nullptr) {
            return 1;
        }
        if (QAVOsapiSharedMemorySegment_attach(&segment, &childStatus, segmentKey) != 1 ||
            childStatus != QAVOsapiSharedMemory_STATUS_ATTACHED) {
            return 2;
        }
        unsigned char *data = static_cast<unsigned char *>(segment.userData);
        if (data[0] != 0x5a) {
            return 3;
        }
        data[1] = 0xa5;
        // The detach comes first in the condition, so 'd' tells the parent that the child has
        // already let go of the segment.
        return QAVOsapiSharedMemorySegment_detach(&segment) == 1 && self.tell('d') ? 0 : 4;
    });
    EXPECT_EQ('d', child.receive());
    EXPECT_EQ(0, child.waitExit());
    // The byte written by the child shows up here, so both mappings share the same pages and
    // neither is a private copy.
    EXPECT_EQ(0xa5, static_cast<unsigned char *>(creator.userData)[1]);

    // A second handle in the creator's own process is not the creator either.
    QAVOsapiSharedMemorySegment again{};
    EXPECT_EQ(0, QAVOsapiSharedMemorySegment_createOrAttach(&again, &status, key(0), 64, 1));
    EXPECT_EQ(QAVOsapiSharedMemory_STATUS_ALREADY_EXISTS, status);
    EXPECT_TRUE(capture.contains("QAVOsapiSharedMemorySegment_createOrAttach:key " + hexKey(key(0)) +
                                 " in use; you need to manually remove the shmem segment\n"));
    EXPECT_EQ(1, QAVOsapiSharedMemorySegment_delete(&creator));
}

// Passes the creator's role from a dead process to a new one. The parent's keeper handle stays
// attached throughout, because without a remaining user the segment would count as gone and be
// created afresh.
TEST_F(OsapiSharedMemory, ASegmentLeftByADeadCreatorIsTakenOverWithItsContents) {
    const int32_t segmentKey = key(0);
    ChildProcess creator([segmentKey](ChildProcess &self) {
        QAVOsapiSharedMemorySegment segment{};
        QAVOsapiSharedMemoryStatus status = 0;
        if (QAVOsapiSharedMemorySegment_createOrAttach(&segment, &status, segmentKey, 32, 7) != 1) {
            return 1;
        }
        // Eleven characters and the terminating zero make the 12 bytes that the successor compares
        // later.
        memcpy(segment.userData, "left behind", 12);
        self.tell('c');
        self.hear();  // until the parent has attached
        return 0;     // without deleting
    });
    ASSERT_EQ('c', creator.receive());
    QAVOsapiSharedMemorySegment keeper{};
    QAVOsapiSharedMemoryStatus status = 0;
    ASSERT_EQ(1, QAVOsapiSharedMemorySegment_attach(&keeper, &status, segmentKey));
    // Sent after the keeper has attached. If the creator exited earlier, there would be a moment
    // with no user at all.
    creator.send('a');
    ASSERT_EQ(0, creator.waitExit());
    EXPECT_NE(0u, headerOf(keeper).creatorHandle);  // the dead creator could not clear it

    ChildProcess successor([segmentKey](ChildProcess &self) {
        QAVOsapiSharedMemorySegment segment{};
        QAVOsapiSharedMemoryStatus childStatus = 0;
        if (QAVOsapiSharedMemorySegment_createOrAttach(&segment, &childStatus, segmentKey, 32, 9) != 1) {
            return 1;
        }
        // ATTACHED together with a return of 1 means that an existing segment was taken over, as
        // opposed to CREATED for a new one. The old contents must then still be there.
        if (childStatus != QAVOsapiSharedMemory_STATUS_ATTACHED) {
            return 2;
        }
        const QAVOsapiSharedMemorySegmentHeader header = headerOf(segment);
        // The total is 32 + 16 = 48 as before, but the creator word now holds the successor's pid,
        // so the takeover rewrites that word and leaves the sizes and key alone.
        if (header.userSize != 32 || header.key != static_cast<uint32_t>(segmentKey) ||
            header.totalSize != 48 || header.creatorHandle != static_cast<uint32_t>(getpid())) {
            return 3;
        }
        if (memcmp(segment.userData, "left behind", 12) != 0) {
            return 4;
        }
        self.tell('t');
        self.hear();  // the successor lives until the parent has tried to take over too
        return QAVOsapiSharedMemorySegment_delete(&segment) == 1 ? 0 : 5;
    });
    ASSERT_EQ('t', successor.receive());
    QAVOsapiSharedMemorySegment late{};
    // The dead first creator no longer matters here: the living successor holds the role, so a
    // further attempt is refused.
    EXPECT_EQ(0, QAVOsapiSharedMemorySegment_createOrAttach(&late, &status, segmentKey, 32, 1));
    EXPECT_EQ(QAVOsapiSharedMemory_STATUS_ALREADY_EXISTS, status);
    successor.send('x');
    EXPECT_EQ(0, successor.waitExit());
    // Unlike the first creator, the successor deleted its handle properly and so cleared the word.
    // The keeper is then the last user, and its detach removes the file.
    EXPECT_EQ(0u, headerOf(keeper).creatorHandle);
    EXPECT_EQ(1, QAVOsapiSharedMemorySegment_detach(&keeper));
    EXPECT_FALSE(pathExists(segmentPath(segmentKey)));
}

// The counterpart of the takeover test: here nobody stays attached when the creator dies, so the
// next createOrAttach must start over with new contents.
TEST_F(OsapiSharedMemory, ASegmentWhoseUsersAllDiedIsGoneAsAtItsLastClose) {
    const int32_t segmentKey = key(0);
    ChildProcess creator([segmentKey](ChildProcess &self) {
        QAVOsapiSharedMemorySegment segment{};
        QAVOsapiSharedMemoryStatus status = 0;
        if (QAVOsapiSharedMemorySegment_createOrAttach(&segment, &status, segmentKey, 32, 7) != 1) {
            return 1;
        }
        memset(segment.userData, 0xee, 32);
        // A grandchild made by fork outlives its parent: it must not inherit the
        // use or the creator lock. It answers once fork has returned in it, that is once
        // the inherited descriptors are closed; until then it still shares their locks.
        const pid_t grandchild = fork();
        if (grandchild == 0) {
            self.tell('1');
            self.hear();
            _exit(0);
        }
        if (grandchild < 0) {
            // Reports a failed fork at once, so the parent's check for '1' fails without waiting
            // for the timeout.
            self.tell('0');
        }
        return 0;  // without deleting
    });
    ASSERT_EQ('1', creator.receive());
    ASSERT_EQ(0, creator.waitExit());
    EXPECT_TRUE(pathExists(segmentPath(segmentKey)));  // nobody was left to remove it

    QAVOsapiSharedMemorySegment segment{};
    QAVOsapiSharedMemoryStatus status = 0;
    ASSERT_EQ(1, QAVOsapiSharedMemorySegment_createOrAttach(&segment, &status, segmentKey, 16, 1))
        << std::hex << status;
    // The file was still there, yet the result is CREATED. The new size of 16 instead of 32 and
    // the cleared bytes in place of 0xee confirm that nothing of the old segment was reused.
    EXPECT_EQ(QAVOsapiSharedMemory_STATUS_CREATED, status);
    EXPECT_EQ(16u, headerOf(segment).userSize);
    const unsigned char *data = static_cast<const unsigned char *>(segment.userData);
    EXPECT_EQ(0, std::count_if(data, data + 16, [](unsigned char octet) { return octet != 0; }));
    EXPECT_EQ(1, QAVOsapiSharedMemorySegment_delete(&segment));
    EXPECT_FALSE(pathExists(segmentPath(segmentKey)));
    creator.send('q');  // lets the grandchild go
}

TEST_F(OsapiSharedMemory, ASegmentWhoseHeaderDoesNotMatchItsSizeIsRefused) {
    struct Case {
        const char *what;
        size_t word;  // index of the 32-bit header word to overwrite
        uint32_t value;
    };
    // Every case starts from a good segment of 64 user bytes and 80 in total. A user size of 8
    // would make the total 24, and 0x10000 is 65536, far past the 80 mapped bytes. Word 1, the
    // creator, is not among the cases.
    const Case cases[] = {
        {"user size beyond the mapping", 0, 0x7fffffff},
        {"user size short of the mapping", 0, 8},
        {"another key", 2, 0x12345678},
        {"total size beyond the mapping", 3, 0x10000},
    };
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.what);
        QAVOsapiSharedMemorySegment creator{};
        QAVOsapiSharedMemoryStatus status = 0;
        ASSERT_EQ(1, QAVOsapiSharedMemorySegment_createOrAttach(&creator, &status, key(1), 64, 1));
        // The creator handle stays open while its header is spoilt, so the segment counts as in
        // use and its header has to be judged. With no user left it would simply be replaced.
        reinterpret_cast<uint32_t *>(creator.header)[testCase.word] = testCase.value;

        // Starts after the creation and anew for each case, so the message found below comes from
        // this case's attach.
        LogCapture capture(&QAVLog_g_maskOsapi);
        QAVOsapiSharedMemorySegment other{};
        EXPECT_EQ(0, QAVOsapiSharedMemorySegment_attach(&other, &status, key(1)));
        EXPECT_EQ(QAVOsapiSharedMemory_STATUS_SYSTEM_ERROR, status);
        EXPECT_EQ(nullptr, other.mappingHandle);
        EXPECT_TRUE(
            capture.contains("QAVOsapiSharedMemorySegment_attach:invalid shared memory segment header\n"));
        // The creator is alive, but the header check comes before that answer: the status is
        // SYSTEM_ERROR and not ALREADY_EXISTS.
        EXPECT_EQ(0, QAVOsapiSharedMemorySegment_createOrAttach(&other, &status, key(1), 64, 1));
        EXPECT_EQ(QAVOsapiSharedMemory_STATUS_SYSTEM_ERROR, status);
        // Deleting works despite the spoilt header and removes the file, which frees the key for
        // the next case.
        EXPECT_EQ(1, QAVOsapiSharedMemorySegment_delete(&creator));
        EXPECT_FALSE(pathExists(segmentPath(key(1))));
    }

    // An object too short to hold a header at all, put under the name by hand.
    const std::string name = segmentPath(key(2)).substr(strlen("/dev/shm"));
    const int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    // Eight bytes are half of the 16 that a header needs.
    ASSERT_EQ(0, ftruncate(fd, 8));
    // The zero initialisation matters: the open file description locks used below require l_pid to
    // be 0.
    struct flock useLock {};  // so that it counts as in use
    useLock.l_type = F_RDLCK;
    useLock.l_whence = SEEK_SET;
    useLock.l_start = 0;
    useLock.l_len = 1;
    // This lock belongs to the open file description, not to the process, so the library's own
    // descriptor in this same process sees it as a foreign user. A classic record lock would not
    // conflict within one process.
    ASSERT_EQ(0, fcntl(fd, F_OFD_SETLK, &useLock));
    LogCapture capture(&QAVLog_g_maskOsapi);
    QAVOsapiSharedMemorySegment segment{};
    QAVOsapiSharedMemoryStatus status = 0;
    EXPECT_EQ(0, QAVOsapiSharedMemorySegment_attach(&segment, &status, key(2)));
    EXPECT_TRUE(
        capture.contains("QAVOsapiSharedMemorySegment_attach:invalid shared memory segment header\n"));
    EXPECT_EQ(QAVOsapiSharedMemory_STATUS_SYSTEM_ERROR, status);
    // Closing the last descriptor drops the lock. The file itself stays until TearDown unlinks it.
    close(fd);
}

// Unlike segments, these objects let createOrAttach join an object whose creator is still alive.
// Plain create refuses in the same situation.
TEST_F(OsapiSharedMemory, CreateOrAttachOfAnExistingSemaphoreOrMutexAttaches) {
    LogCapture capture(&QAVLog_g_maskOsapi);
    struct Case {
        QAVOsapiSharedMemorySemMutexKind kind;
        const char *prefix;
    };
    // The shared SemMutex functions log under the name of the specific kind, so each case carries
    // the prefix expected in its messages.
    const Case cases[] = {{kSemaphore, "QAVOsapiSharedMemorySemaphore_"},
                          {kBinary, "QAVOsapiSharedMemoryBinarySemaphore_"},
                          {kMutex, "QAVOsapiSharedMemoryMutex_"}};
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.prefix);
        const int32_t objectKey = key(3);
        const std::string keyText = hexKey(objectKey);
        QAVOsapiSharedMemorySemMutex first{};
        QAVOsapiSharedMemoryStatus status = 0;
        ASSERT_EQ(1, QAVOsapiSharedMemorySemMutex_createOrAttach(&first, &status, objectKey, testCase.kind));
        EXPECT_EQ(QAVOsapiSharedMemory_STATUS_CREATED, status);
        EXPECT_EQ(objectKey, first.key);
        EXPECT_EQ(testCase.kind, first.kind);
        // If stat fails, the mode stays 0 and the comparison fails as well.
        EXPECT_EQ(0600u, [&] {
            struct stat fileStatus {};
            stat(semMutexPath(objectKey, testCase.kind).c_str(), &fileStatus);
            return fileStatus.st_mode & 0777u;
        }());

        const QAVOsapiSharedMemorySemMutexKind kind = testCase.kind;
        ChildProcess child([objectKey, kind](ChildProcess &) {
            QAVOsapiSharedMemorySemMutex record{};
            QAVOsapiSharedMemoryStatus childStatus = 0;
            if (QAVOsapiSharedMemorySemMutex_create(&record, &childStatus, objectKey, kind) != 0 ||
                childStatus != QAVOsapiSharedMemory_STATUS_ALREADY_EXISTS) {
                return 1;
            }
            if (QAVOsapiSharedMemorySemMutex_createOrAttach(&record, &childStatus, objectKey, kind) != 1 ||
                childStatus != QAVOsapiSharedMemory_STATUS_ATTACHED) {
                return 2;
            }
            // Given or locked here, taken or unlocked by the parent's record.
            if (QAVOsapiSharedMemorySemMutex_give(&record, &childStatus, kind) != 1 && kind != kMutex) {
                return 3;
            }
            return QAVOsapiSharedMemorySemMutex_detach(&record, kind) == 1 ? 0 : 4;
        });
        // Waiting for the exit here means that the give has been made before the parent's take,
        // which then finds it and does not wait.
        EXPECT_EQ(0, child.waitExit());
        if (testCase.kind != kMutex) {
            EXPECT_EQ(1,
                      QAVOsapiSharedMemorySemMutex_take(&first, &status, testCase.kind));  // the child's give
            EXPECT_EQ(QAVOsapiSharedMemory_STATUS_DONE, status);
        }
        // Another kind under the same key is another object.
        const QAVOsapiSharedMemorySemMutexKind otherKind = testCase.kind == kMutex ? kBinary : kMutex;
        QAVOsapiSharedMemorySemMutex other{};
        EXPECT_EQ(0, QAVOsapiSharedMemorySemMutex_attach(&other, &status, objectKey, otherKind));
        EXPECT_EQ(QAVOsapiSharedMemory_STATUS_DOES_NOT_EXIST, status);

        EXPECT_EQ(1, QAVOsapiSharedMemorySemMutex_delete(&first, testCase.kind));
        EXPECT_EQ(nullptr, first.handle);
        EXPECT_FALSE(pathExists(semMutexPath(objectKey, testCase.kind)));
        const std::string prefix = testCase.prefix;
        EXPECT_TRUE(capture.contains(prefix + "create:created key " + keyText + "\n"));
        EXPECT_TRUE(capture.contains(prefix + "delete:deleted key " + keyText + "\n"));
    }
}

// How many takes of the semaphore another process completes before one waits.
int takesBeforeWaiting(int32_t semaphoreKey, QAVOsapiSharedMemorySemMutexKind kind) {
    ChildProcess taker([semaphoreKey, kind](ChildProcess &self) {
        QAVOsapiSharedMemorySemMutex record{};
        QAVOsapiSharedMemoryStatus status = 0;
        if (QAVOsapiSharedMemorySemMutex_attach(&record, &status, semaphoreKey, kind) != 1) {
            return 1;
        }
        for (;;) {
            if (QAVOsapiSharedMemorySemMutex_take(&record, &status, kind) != 1 ||
                status != QAVOsapiSharedMemory_STATUS_DONE || !self.tell('t')) {
                return 2;
            }
        }
    });
    if (!taker.waitUntilBlockedInFutex()) {
        return -1;
    }
    // Each 't' was written before the next take began, so all are in the pipe now.
    int takes = 0;
    // A timeout of 0 ends the loop at the first empty read.
    while (taker.receive(0) == 't') {
        ++takes;
    }
    // The taker would never leave its last take by itself, so it is killed, and its death also
    // ends its use of the semaphore.
    return taker.killNow() ? takes : -1;
}

TEST_F(OsapiSharedMemory, GivesBeyondTheMaximumLeaveItFullAndAFurtherTakeWaits) {
    struct Case {
        QAVOsapiSharedMemorySemMutexKind kind;
        int gives;
        int takes;
    };
    // A binary semaphore holds at most 1, so two gives allow one take, while the counting kind
    // keeps all three. The case without gives shows that a new semaphore starts empty.
    const Case cases[] = {{kBinary, 2, 1}, {kBinary, 0, 0}, {kSemaphore, 3, 3}};
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << testCase.kind << ", " << testCase.gives << " gives");
        QAVOsapiSharedMemorySemMutex semaphore{};
        QAVOsapiSharedMemoryStatus status = 0;
        ASSERT_EQ(1, QAVOsapiSharedMemorySemMutex_create(&semaphore, &status, key(4), testCase.kind));
        for (int give = 0; give < testCase.gives; ++give) {
            // Reset so that DONE from an earlier give cannot pass for the result of this one. A
            // give to a full semaphore counts as success too.
            status = 0;
            EXPECT_EQ(1, QAVOsapiSharedMemorySemMutex_give(&semaphore, &status, testCase.kind));
            EXPECT_EQ(QAVOsapiSharedMemory_STATUS_DONE, status);
        }
        EXPECT_EQ(testCase.takes, takesBeforeWaiting(key(4), testCase.kind));
        // Every round uses the same key, and create refuses an existing object, so the deletion is
        // needed before the next round.
        EXPECT_EQ(1, QAVOsapiSharedMemorySemMutex_delete(&semaphore, testCase.kind));
    }
}

TEST_F(OsapiSharedMemory, AGiveWakesATakerWaitingInAnotherProcess) {
    QAVOsapiSharedMemorySemMutex semaphore{};
    QAVOsapiSharedMemoryStatus status = 0;
    ASSERT_EQ(1, QAVOsapiSharedMemoryBinarySemaphore_create(&semaphore, &status, key(5)));
    const int32_t semaphoreKey = key(5);
    ChildProcess taker([semaphoreKey](ChildProcess &self) {
        QAVOsapiSharedMemorySemMutex record{};
        QAVOsapiSharedMemoryStatus childStatus = 0;
        if (QAVOsapiSharedMemoryBinarySemaphore_attach(&record, &childStatus, semaphoreKey) != 1) {
            return 1;
        }
        if (QAVOsapiSharedMemoryBinarySemaphore_take(&record, &childStatus) != 1) {
            return 2;
        }
        self.tell('t');
        return QAVOsapiSharedMemoryBinarySemaphore_detach(&record) == 1 ? 0 : 3;
    });
    // The taker must be asleep before the give. Otherwise the take might just find the semaphore
    // full, and the test would say nothing about waking.
    ASSERT_TRUE(taker.waitUntilBlockedInFutex());
    EXPECT_EQ('\0', taker.receive(0));
    EXPECT_EQ(1, QAVOsapiSharedMemoryBinarySemaphore_give(&semaphore, &status));
    EXPECT_EQ('t', taker.receive());
    EXPECT_EQ(0, taker.waitExit());
    EXPECT_EQ(1, QAVOsapiSharedMemoryBinarySemaphore_delete(&semaphore));
}

TEST_F(OsapiSharedMemory, AMutexExcludesOtherProcessesAndOnlyItsOwnerUnlocksIt) {
    QAVOsapiSharedMemorySemMutex mutex{};
    QAVOsapiSharedMemoryStatus status = 0;
    ASSERT_EQ(1, QAVOsapiSharedMemoryMutex_create(&mutex, &status, key(6)));
    // Locked twice before the fork, so the parent owns it at depth 2 when the child starts.
    ASSERT_EQ(1, QAVOsapiSharedMemoryMutex_lock(&mutex, &status));
    EXPECT_EQ(QAVOsapiSharedMemory_STATUS_DONE, status);
    ASSERT_EQ(1, QAVOsapiSharedMemoryMutex_lock(&mutex, &status));  // re-entrant for its owner

    const int32_t mutexKey = key(6);
    ChildProcess locker([mutexKey](ChildProcess &self) {
        QAVOsapiSharedMemorySemMutex record{};
        QAVOsapiSharedMemoryStatus childStatus = 0;
        if (QAVOsapiSharedMemoryMutex_attach(&record, &childStatus, mutexKey) != 1) {
            return 1;
        }
        // Not the owner: the unlock fails and says nothing was done.
        childStatus = 0;
        // The status is set to 0 first, so what is checked comes from this call and not from the
        // attach.
        if (QAVOsapiSharedMemoryMutex_unlock(&record, &childStatus) != 0 ||
            childStatus != QAVOsapiSharedMemory_STATUS_NONE) {
            return 2;
        }
        self.tell('u');
        if (QAVOsapiSharedMemoryMutex_lock(&record, &childStatus) != 1) {
            return 3;
        }
        self.tell('l');
        return QAVOsapiSharedMemoryMutex_unlock(&record, &childStatus) == 1 &&
                       QAVOsapiSharedMemoryMutex_detach(&record) == 1
                   ? 0
                   : 4;
    });
    ASSERT_EQ('u', locker.receive());
    // 'u' has shown that the refused unlock is over, so the futex sleep seen now is that of the
    // lock call.
    ASSERT_TRUE(locker.waitUntilBlockedInFutex());
    EXPECT_EQ(1, QAVOsapiSharedMemoryMutex_unlock(&mutex, &status));
    EXPECT_EQ('\0', locker.receive(0));  // still held once
    // The depth falls from 2 to 1 to 0 with the two unlocks, and only this second one lets the
    // child in.
    EXPECT_EQ(1, QAVOsapiSharedMemoryMutex_unlock(&mutex, &status));
    EXPECT_EQ('l', locker.receive());
    EXPECT_EQ(0, locker.waitExit());
    EXPECT_EQ(1, QAVOsapiSharedMemoryMutex_delete(&mutex));
}

TEST_F(OsapiSharedMemory, AMutexHeldByAKilledProcessIsTakenOverAsAbandoned) {
    QAVOsapiSharedMemorySemMutex mutex{};
    QAVOsapiSharedMemoryStatus status = 0;
    ASSERT_EQ(1, QAVOsapiSharedMemoryMutex_create(&mutex, &status, key(7)));
    const int32_t mutexKey = key(7);
    // Shared by both halves below, each of which forks a fresh owner. It keeps the mutex locked
    // and never unlocks it, and hear merely holds the process there until it is killed.
    auto lockAndWait = [mutexKey](ChildProcess &self) {
        QAVOsapiSharedMemorySemMutex record{};
        QAVOsapiSharedMemoryStatus childStatus = 0;
        if (QAVOsapiSharedMemoryMutex_attach(&record, &childStatus, mutexKey) != 1 ||
            QAVOsapiSharedMemoryMutex_lock(&record, &childStatus) != 1) {
            return 1;
        }
        self.tell('l');
        self.hear();
        return 0;
    };

    // The stand-in reports the abandonment...
    {
        ChildProcess owner(lockAndWait);
        ASSERT_EQ('l', owner.receive());
        // 'l' came first, so the mutex is certainly held at the kill, and killNow returns after
        // the owner has been reaped. The take that follows cannot meet a living owner.
        ASSERT_TRUE(owner.killNow());
        // Calls the port layer directly on the record's handle, because that is where an abandoned
        // mutex is told apart from an ordinary take. The taker owns the mutex in both cases and
        // has to give it back.
        EXPECT_EQ(QAVPort_SHARED_WAIT_ABANDONED, QAVPortSharedSync_take(mutex.handle));
        EXPECT_EQ(0, QAVPortSharedSync_give(mutex.handle));
        EXPECT_EQ(QAVPort_SHARED_WAIT_TAKEN, QAVPortSharedSync_take(mutex.handle));  // consistent again
        EXPECT_EQ(0, QAVPortSharedSync_give(mutex.handle));
    }
    // ...and the lock counts it a success, as any other take.
    {
        ChildProcess owner(lockAndWait);
        ASSERT_EQ('l', owner.receive());
        ASSERT_TRUE(owner.killNow());
        status = 0;
        // The osapi lock does not pass the abandonment on: the caller sees 1 and DONE, and cannot
        // tell from them that the previous owner died inside its critical section.
        EXPECT_EQ(1, QAVOsapiSharedMemoryMutex_lock(&mutex, &status));
        EXPECT_EQ(QAVOsapiSharedMemory_STATUS_DONE, status);
        EXPECT_EQ(1, QAVOsapiSharedMemoryMutex_unlock(&mutex, &status));
    }
    EXPECT_EQ(1, QAVOsapiSharedMemoryMutex_delete(&mutex));
}

TEST_F(OsapiSharedMemory, ASemaphoreWhoseUsersAllDiedIsGone) {
    const int32_t semaphoreKey = key(8);
    ChildProcess creator([semaphoreKey](ChildProcess &) {
        QAVOsapiSharedMemorySemMutex record{};
        QAVOsapiSharedMemoryStatus status = 0;
        if (QAVOsapiSharedMemoryBinarySemaphore_create(&record, &status, semaphoreKey) != 1) {
            return 1;
        }
        return QAVOsapiSharedMemoryBinarySemaphore_give(&record, &status) == 1 ? 0 : 2;  // dies holding it
    });
    // The creator has to be dead before the attach, as its open record would otherwise keep the
    // semaphore alive.
    ASSERT_EQ(0, creator.waitExit());
    QAVOsapiSharedMemorySemMutex semaphore{};
    QAVOsapiSharedMemoryStatus status = 0;
    // The failed attach must also leave no file behind, so a dead object does not linger under its
    // name.
    EXPECT_EQ(0, QAVOsapiSharedMemoryBinarySemaphore_attach(&semaphore, &status, semaphoreKey));
    EXPECT_EQ(QAVOsapiSharedMemory_STATUS_DOES_NOT_EXIST, status);
    EXPECT_FALSE(pathExists(semMutexPath(semaphoreKey, kBinary)));
    // A new one starts empty.
    ASSERT_EQ(1, QAVOsapiSharedMemoryBinarySemaphore_createOrAttach(&semaphore, &status, semaphoreKey));
    EXPECT_EQ(QAVOsapiSharedMemory_STATUS_CREATED, status);
    // The dead creator gave once, so a reused semaphore would allow one take. Zero shows that the
    // count did not carry over.
    EXPECT_EQ(0, takesBeforeWaiting(semaphoreKey, kBinary));
    EXPECT_EQ(1, QAVOsapiSharedMemoryBinarySemaphore_delete(&semaphore));
}

TEST_F(OsapiSharedMemory, MisuseIsRefusedAsAPrecondition) {
    LogCapture capture(&QAVLog_g_maskOsapi);
    QAVOsapiSharedMemorySemMutex record{};
    QAVOsapiSharedMemoryStatus status = 0;
    // The kind is passed as a bare number here, and create must refuse it before making anything.
    EXPECT_EQ(0, QAVOsapiSharedMemorySemMutex_create(&record, &status, key(9), 3));
    EXPECT_EQ(QAVOsapiSharedMemory_STATUS_NONE, status);
    EXPECT_EQ(0, QAVOsapiSharedMemoryMutex_lock(&record, &status));  // never opened
    EXPECT_TRUE(capture.contains("QAVOsapiSharedMemoryMutex_lock:!precondition\n"));
    ASSERT_EQ(1, QAVOsapiSharedMemoryBinarySemaphore_create(&record, &status, key(9)));
    // The record was opened as a binary semaphore that nobody has given. If the mismatch of kinds
    // were not refused first, this take would wait.
    EXPECT_EQ(0, QAVOsapiSharedMemorySemaphore_take(&record, &status));  // another kind
    QAVOsapiSharedMemorySegment segment{};
    // A negative size has to be turned away before it is converted or added to the header's size.
    EXPECT_EQ(0, QAVOsapiSharedMemorySegment_createOrAttach(&segment, &status, key(9), -1, 1));
    // The refused calls left the record intact, so it can still be deleted normally.
    EXPECT_EQ(1, QAVOsapiSharedMemoryBinarySemaphore_delete(&record));
}

}  // namespace

#include "disc/tests/support/shape_peer_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace disctest {

namespace {

// Loopback is the only interface in the namespace; Cyclone needs it named, with multicast.
const char *const SHAPE_PEER_URI =
    "<General><Interfaces><NetworkInterface name=\"lo\" multicast=\"true\"/></Interfaces></General>";

}  // namespace

std::string ShapePeer_path() {
#ifdef VORN_SHAPE_PEER
    return VORN_SHAPE_PEER;
#else
    return std::string();
#endif
}

std::string FastddsPeer_path() {
#ifdef VORN_FASTDDS_PEER
    return VORN_FASTDDS_PEER;
#else
    return std::string();
#endif
}

MIGGuidPrefix ShapePeer_prefixOf(const std::string &readyLine) {
    MIGGuidPrefix prefix = {0, 0, 0};
    const size_t space = readyLine.rfind(' ');
    if (space == std::string::npos || readyLine.size() - space - 1 != 24) {
        return prefix;
    }
    uint32_t *words[3] = {&prefix.hostId, &prefix.appId, &prefix.instanceId};
    for (int32_t i = 0; i < 3; ++i) {
        *words[i] = (uint32_t)std::stoul(readyLine.substr(space + 1 + 8 * i, 8), nullptr, 16);
    }
    return prefix;
}

bool ShapePeer_syncWith(ShapePeerProcess &peer, const std::function<bool(const std::string &)> &took,
                        const std::function<bool()> &writeOne, const std::function<bool()> &acknowledged,
                        std::chrono::milliseconds bound) {
    // A writer that keeps only its last sample replaces the one in flight with the next: on a
    // loaded machine a 1 MB sample took longer than a fixed 20 ms to arrive, and every copy was
    // replaced before it had (754 writes in 25 s, none taken). So each write is given twice the
    // time of the one before.
    std::chrono::milliseconds pause(20);
    const auto end = std::chrono::steady_clock::now() + bound;
    do {
        bool taken = !peer.waitForLine(took, std::chrono::milliseconds(0)).empty();
        if (!taken) {
            if (!writeOne()) {
                return false;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            // Rather than a plain sleep: the acknowledgement is asked for as soon as the peer took one.
            taken = !peer.waitForLine(took, std::clamp(left, std::chrono::milliseconds(0), pause)).empty();
            pause = std::min(2 * pause, std::chrono::duration_cast<std::chrono::milliseconds>(bound));
        }
        if (taken && (!acknowledged || acknowledged())) {
            return true;
        }
    } while (std::chrono::steady_clock::now() < end);
    return false;
}

ShapePeerProcess::~ShapePeerProcess() {
    stop();
}

bool ShapePeerProcess::start(const std::vector<std::string> &arguments) {
    return startProgram(ShapePeer_path(), arguments);
}

bool ShapePeerProcess::startProgram(const std::string &program, const std::vector<std::string> &arguments) {
    int pipeFds[2];
    if (program.empty() || pid_ != -1 || pipe2(pipeFds, O_CLOEXEC) != 0) {
        return false;
    }
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char *> argvPointers;
    for (std::string &argument : argv) {
        argvPointers.push_back(argument.data());
    }
    argvPointers.push_back(nullptr);
    // The environment is made before the fork: the child may only make async-signal-safe calls.
    std::string uri = std::string("CYCLONEDDS_URI=") + SHAPE_PEER_URI + configuration_;
    std::vector<char *> envPointers;
    for (char **entry = environ; *entry != nullptr; ++entry) {
        if (strncmp(*entry, "CYCLONEDDS_URI=", 15) != 0) {
            envPointers.push_back(*entry);
        }
    }
    envPointers.push_back(uri.data());
    envPointers.push_back(nullptr);
    pid_ = fork();
    if (pid_ < 0) {
        close(pipeFds[0]);
        close(pipeFds[1]);
        pid_ = -1;
        return false;
    }
    if (pid_ == 0) {
        dup2(pipeFds[1], STDOUT_FILENO);
        execve(argvPointers[0], argvPointers.data(), envPointers.data());
        _exit(127);
    }
    close(pipeFds[1]);
    reader_ = std::thread([this, fd = pipeFds[0]] { readLines(fd); });
    return true;
}

void ShapePeerProcess::readLines(int fd) {
    FILE *stream = fdopen(fd, "r");
    if (stream == nullptr) {
        close(fd);
        return;
    }
    char buffer[512];
    while (fgets(buffer, sizeof(buffer), stream) != nullptr) {
        std::string line(buffer);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
            line.pop_back();
        }
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(line);
        changed_.notify_all();
    }
    fclose(stream);
    std::lock_guard<std::mutex> lock(mutex_);
    endOfOutput_ = true;
    changed_.notify_all();
}

std::string ShapePeerProcess::waitForLine(const std::function<bool(const std::string &)> &accept,
                                          std::chrono::milliseconds bound) {
    std::unique_lock<std::mutex> lock(mutex_);
    std::string found;
    changed_.wait_for(lock, bound, [&] {
        for (const std::string &line : lines_) {
            if (accept(line)) {
                found = line;
                return true;
            }
        }
        return false;
    });
    return found;
}

std::vector<std::string> ShapePeerProcess::linesStartingWith(const std::string &prefix) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> matching;
    for (const std::string &line : lines_) {
        if (line.rfind(prefix, 0) == 0) {
            matching.push_back(line);
        }
    }
    return matching;
}

std::vector<std::string> ShapePeerProcess::linesFrom(size_t *next) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> newer;
    for (; *next < lines_.size(); ++*next) {
        newer.push_back(lines_[*next]);
    }
    return newer;
}

int ShapePeerProcess::waitForExit(std::chrono::milliseconds bound) {
    if (pid_ == -1) {
        return exited_ && WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
    }
    const auto end = std::chrono::steady_clock::now() + bound;
    while (true) {
        const pid_t reaped = waitpid(pid_, &status_, WNOHANG);
        if (reaped == pid_) {
            pid_ = -1;
            exited_ = true;
            // What it printed last may still be in the pipe: its lines are whole once the reader
            // has met the pipe's end, which came with the process's (within the bound, should a
            // process it started hold the pipe).
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait_until(lock, end, [&] { return endOfOutput_; });
            return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
        }
        if (reaped < 0 || std::chrono::steady_clock::now() >= end) {
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::string ShapePeerProcess::transcript() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string text;
    for (const std::string &line : lines_) {
        text += line + "\n";
    }
    return text;
}

std::string ShapePeerProcess::endedHow() {
    if (pid_ != -1 && waitpid(pid_, &status_, WNOHANG) == pid_) {
        pid_ = -1;
        exited_ = true;
    }
    if (!exited_) {
        return std::string();
    }
    if (WIFSIGNALED(status_)) {
        const int number = WTERMSIG(status_);
        return "died of signal " + std::to_string(number) + " (" + strsignal(number) + ")";
    }
    return "exited with status " + std::to_string(WEXITSTATUS(status_));
}

bool ShapePeerProcess::killAtOnce() {
    if (pid_ == -1 || kill(pid_, SIGKILL) != 0) {
        return false;
    }
    waitpid(pid_, &status_, 0);
    pid_ = -1;
    exited_ = true;
    return true;
}

bool ShapePeerProcess::signal(int number) {
    if (pid_ == -1 || kill(pid_, number) != 0) {
        return false;
    }
    return number != SIGSTOP || waitUntilStopped();
}

// kill() returns before the peer has stopped: on a loaded machine its threads could still take
// and answer what the caller sends next. The stop is whole once the kernel reports it to us, the
// parent; WNOWAIT leaves that report in place, and SIGCONT clears it.
bool ShapePeerProcess::waitUntilStopped() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (true) {
        siginfo_t info = {};
        if (waitid(P_PID, pid_, &info, WSTOPPED | WNOHANG | WNOWAIT) != 0) {
            return false;
        }
        if (info.si_pid == pid_ && info.si_code == CLD_STOPPED) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void ShapePeerProcess::stop() {
    if (pid_ != -1) {
        // A frozen peer would not see the SIGTERM.
        kill(pid_, SIGCONT);
        kill(pid_, SIGTERM);
        if (waitForExit(std::chrono::seconds(5)) == -1 && pid_ != -1) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status_, 0);
            pid_ = -1;
        }
    }
    // The pipe closes with the child; the reader ends then.
    if (reader_.joinable()) {
        reader_.join();
    }
}

}  // namespace disctest

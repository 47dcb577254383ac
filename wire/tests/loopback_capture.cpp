#include "wire/tests/loopback_capture.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <system_error>
#include <thread>

LoopbackCapture::LoopbackCapture(const std::filesystem::path &file) : file_(file) {
    // The arguments are made before the fork: the child may only make async-signal-safe calls.
    const std::string path = file.string();
    pid_ = fork();
    if (pid_ == 0) {
        const int devNull = open("/dev/null", O_WRONLY);
        dup2(devNull, STDOUT_FILENO);
        dup2(devNull, STDERR_FILENO);
        execl("/usr/bin/dumpcap", "dumpcap", "-q", "-i", "lo", "-w", path.c_str(),
              static_cast<char *>(nullptr));
        _exit(127);
    }
}

LoopbackCapture::~LoopbackCapture() {
    stop();
}

bool LoopbackCapture::waitUntilCapturing(std::chrono::milliseconds bound) {
    const auto end = std::chrono::steady_clock::now() + bound;
    std::error_code ignored;
    while (std::chrono::steady_clock::now() < end) {
        if (pid_ > 0 && std::filesystem::file_size(file_, ignored) > 0) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

void LoopbackCapture::stop() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }
}

#include "wire/tests/loopback_capture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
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
        execl("/usr/bin/dumpcap", "dumpcap", "-q", "-B", "64", "-i", "lo", "-w", path.c_str(),
              static_cast<char *>(nullptr));
        _exit(127);
    }
}

LoopbackCapture::~LoopbackCapture() {
    stop();
}

// The header alone does not show that packets reach the file: under load a capture whose
// header was there has missed every packet of a test. A probe datagram to the discard port, sent
// until the file grows past the header, shows that one did.
bool LoopbackCapture::waitUntilCapturing(std::chrono::milliseconds bound) {
    const auto end = std::chrono::steady_clock::now() + bound;
    std::error_code ignored;
    uintmax_t header = 0;
    const int probe = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in discard{};
    discard.sin_family = AF_INET;
    discard.sin_port = htons(9);
    discard.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool capturing = false;
    while (!capturing && pid_ > 0 && probe >= 0 && std::chrono::steady_clock::now() < end) {
        const uintmax_t size = std::filesystem::file_size(file_, ignored);
        if (header == 0 && size != static_cast<uintmax_t>(-1) && size > 0) {
            header = size;
        }
        capturing = header > 0 && size != static_cast<uintmax_t>(-1) && size > header;
        if (!capturing) {
            if (header > 0) {
                (void)sendto(probe, "probe", 5, 0, reinterpret_cast<const sockaddr *>(&discard),
                             sizeof(discard));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    if (probe >= 0) {
        close(probe);
    }
    return capturing;
}

void LoopbackCapture::stop() {
    if (pid_ > 0) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            ending_ = "dumpcap ended before it was stopped, status " + std::to_string(status);
        } else {
            kill(pid_, SIGTERM);
            waitpid(pid_, &status, 0);
            ending_ = "dumpcap ran until stopped";
        }
        pid_ = -1;
    }
}

/*
 * Runs external commands as child processes and uses them to build a temporary veth pair for IPv6
 * tests. The pair's constructor derives names and an address from the process id, then issues a
 * chain of ip commands, each going through NetnsTest_run to NetnsTest_spawn and waited for before
 * the next. It finishes by waiting for the kernel to report the interface as running. The
 * destructor deletes the pair if it was created, even when a later step failed.
 */
#include "wire/tests/netns_veth.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

extern char **environ;

const char *const NETNS_TEST_VETH_PATTERN = "vorn6*";

namespace {

// The carrier of a fresh veth comes up asynchronously; the kernel reports it as running.
bool NetnsTest_waitUntilRunning(const std::string &name) {
    // The socket only serves as a handle for the ioctl; nothing is sent through it.
    const int s = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    bool running = false;
    while (!running && std::chrono::steady_clock::now() < deadline) {
        struct ifreq request {};
        // The request is zeroed on each round and at most IFNAMSIZ - 1 characters are copied, so
        // the name stays terminated.
        strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
        // A failing ioctl counts as not running yet and is retried until the deadline.
        running = ioctl(s, SIOCGIFFLAGS, &request) == 0 && (request.ifr_flags & IFF_RUNNING) != 0;
        if (!running) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    close(s);
    return running;
}

}  // namespace

bool NetnsTest_isInPrivateNamespace() {
    const char *flag = getenv("VORN_IN_PRIVATE_NETNS");
    return flag != nullptr && strcmp(flag, "1") == 0;
}

bool NetnsTest_isUnderCi() {
    // Presence alone counts, so even an empty CI value gives true.
    return getenv("CI") != nullptr;
}

// The pointer arrays borrow the characters of the caller's strings, which must stay unchanged
// until the spawn call returns. arguments needs at least the program name. The caller has to wait
// for the returned process, or it remains a zombie.
int NetnsTest_spawn(const std::vector<std::string> &arguments,
                    const std::vector<std::string> &extraEnvironment) {
    std::vector<char *> argv;
    for (const std::string &argument : arguments) {
        argv.push_back(const_cast<char *>(argument.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<char *> envp;
    for (char **entry = environ; *entry != nullptr; ++entry) {
        const char *equals = strchr(*entry, '=');
        // The length includes the equals sign, so whole names are compared: an extra "CI=1"
        // replaces "CI=0" but leaves "CID=5" alone.
        const size_t nameLength = equals != nullptr ? (size_t)(equals - *entry) + 1 : strlen(*entry);
        bool replaced = false;
        for (const std::string &extra : extraEnvironment) {
            replaced = replaced || extra.compare(0, nameLength, *entry, nameLength) == 0;
        }
        if (!replaced) {
            envp.push_back(*entry);
        }
    }
    for (const std::string &extra : extraEnvironment) {
        envp.push_back(const_cast<char *>(extra.c_str()));
    }
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns an error number instead of setting errno; zero means the child exists.
    return spawned == 0 ? (int)pid : -1;
}

int NetnsTest_run(const std::vector<std::string> &arguments) {
    const pid_t pid = (pid_t)NetnsTest_spawn(arguments);
    int status = 0;
    // A child ended by a signal has no exit status and gives -1 too, so callers comparing with 0
    // treat it as a failure.
    if (pid <= 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

// Address generation is turned off before either end goes up, because the kernel would assign the
// link-local address as the link comes up.
NetnsTestVethPair::NetnsTestVethPair() {
    if (!NetnsTest_isInPrivateNamespace()) {
        return;
    }
    const unsigned pid = (unsigned)getpid();
    char name[IFNAMSIZ];
    // Five letters, six hex digits and the end's letter make 12 characters, within the 15 that
    // IFNAMSIZ allows. Process id 4660 (0x1234) gives "vorn6001234a". The prefix must keep
    // matching NETNS_TEST_VETH_PATTERN.
    snprintf(name, sizeof(name), "vorn6%06xa", pid & 0xffffff);
    name_ = name;
    snprintf(name, sizeof(name), "vorn6%06xb", pid & 0xffffff);
    peerName_ = name;
    // fd00:PPPP:PPPP::1, the process id in the second and third groups.
    address_.octets[0] = 0xfd;
    // Process id 4660 fills these four octets with 00 00 12 34, giving fd00:0:1234::1.
    address_.octets[2] = (uint8_t)(pid >> 24);
    address_.octets[3] = (uint8_t)(pid >> 16);
    address_.octets[4] = (uint8_t)(pid >> 8);
    address_.octets[5] = (uint8_t)pid;
    address_.octets[15] = 1;

    if (NetnsTest_run({"ip", "link", "add", name_, "type", "veth", "peer", "name", peerName_}) != 0) {
        return;
    }
    // Set before configuration, apart from ok_, so that a half-configured pair is still deleted.
    created_ = true;
    // Without a link-local address the interface's only IPv6 address is ours; without
    // duplicate address detection it is usable at once.
    const bool configured =
        NetnsTest_run({"ip", "link", "set", name_, "addrgenmode", "none"}) == 0 &&
        NetnsTest_run({"ip", "link", "set", peerName_, "addrgenmode", "none"}) == 0 &&
        NetnsTest_run({"ip", "link", "set", peerName_, "up"}) == 0 &&
        NetnsTest_run({"ip", "link", "set", name_, "up"}) == 0 &&
        NetnsTest_run({"ip", "-6", "addr", "add", addressText() + "/64", "dev", name_, "nodad"}) == 0;
    index_ = if_nametoindex(name_.c_str());
    // The wait comes last because it can take five seconds; a failed command or a zero index skips
    // it.
    ok_ = configured && index_ != 0 && NetnsTest_waitUntilRunning(name_);
}

NetnsTestVethPair::~NetnsTestVethPair() {
    if (created_) {
        // Deleting one end of a veth pair removes the other with it.
        NetnsTest_run({"ip", "link", "del", name_});
    }
}

std::string NetnsTestVethPair::addressText() const {
    char text[INET6_ADDRSTRLEN];
    inet_ntop(AF_INET6, address_.octets, text, sizeof(text));
    return text;
}

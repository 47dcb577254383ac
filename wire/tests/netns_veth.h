#pragma once
// Test support: a veth pair made inside the private network namespace of scripts/netns, for
// tests that need an interface carrying IPv6 multicast (the loopback interface does not).
// The "a" end is up with one IPv6 address, fd00:PPPP:PPPP::1/64 from the process id, and no
// link-local address; the "b" end is up without addresses, so that "a" has a carrier.
// Interface names start with "vorn6", so that a transport created by another test can leave
// them out ("vorn6*" in its deny list) while tests run in parallel in one namespace.
//
// Test-only code: it runs the iproute2 command and asks the system directly, which the
// middleware itself leaves to platform/port/.

#include <cstdint>
#include <string>
#include <vector>

#include "wire/netio/address.h"

// The deny pattern that keeps every test veth out of a transport.
extern const char *const NETNS_TEST_VETH_PATTERN;  // "vorn6*"

// True inside scripts/netns (which exports VORN_IN_PRIVATE_NETNS=1).
bool NetnsTest_isInPrivateNamespace();
// True when CI is set: a test that cannot run there fails instead of skipping.
bool NetnsTest_isUnderCi();

// Starts a program (looked up in PATH) with no input and its output discarded, with this
// process's environment where the "NAME=value" entries of extraEnvironment replace or join
// those names: its process id, or -1.
int NetnsTest_spawn(const std::vector<std::string> &arguments,
                    const std::vector<std::string> &extraEnvironment = {});
// Runs a program as NetnsTest_spawn does and waits for it: its exit status, or -1.
int NetnsTest_run(const std::vector<std::string> &arguments);

class NetnsTestVethPair {
public:
    // Made at once; ok() tells whether it worked (inside the namespace, as root).
    NetnsTestVethPair();
    ~NetnsTestVethPair();
    NetnsTestVethPair(const NetnsTestVethPair &) = delete;
    NetnsTestVethPair &operator=(const NetnsTestVethPair &) = delete;

    bool ok() const { return ok_; }
    const std::string &name() const { return name_; }  // the end with the address
    const QAVNetioAddress &address() const { return address_; }
    std::string addressText() const;  // "fd00:...::1"
    uint32_t index() const { return index_; }

private:
    std::string name_;
    std::string peerName_;
    QAVNetioAddress address_{};
    uint32_t index_ = 0;
    bool created_ = false;
    bool ok_ = false;
};

// Inside a test body: skips outside the namespace unless CI is set, when it fails.
#define NETNS_TEST_REQUIRE_PRIVATE_NAMESPACE()                                                   \
    do {                                                                                         \
        if (!NetnsTest_isInPrivateNamespace()) {                                                 \
            if (NetnsTest_isUnderCi()) {                                                         \
                FAIL() << "opens sockets: must run inside scripts/netns (scripts/test does so)"; \
            }                                                                                    \
            GTEST_SKIP() << "opens sockets: run inside scripts/netns (scripts/test does so)";    \
        }                                                                                        \
    } while (0)

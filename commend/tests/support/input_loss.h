#pragma once
// Loss inside the test's private network namespace (this kernel has no netem): an nftables rule
// that drops UDP datagrams the namespace receives, either a share of all of them chosen at random
// for each one, or every one that matches (a port, a length). It holds for every socket of the
// namespace, ours and the peers' alike, so it is taken away again by the destructor, also when the
// test fails, and a test that sets it must not share its namespace with tests running beside it.

#include <string>
#include <vector>

namespace commendtest {

class InputLoss {
public:
    InputLoss() = default;
    ~InputLoss();
    InputLoss(const InputLoss &) = delete;
    InputLoss &operator=(const InputLoss &) = delete;

    // Drops percent (1 to 99) of the UDP datagrams received from now on; false, with the reason in
    // error(), when nft is missing or refuses (outside a namespace of one's own, for one).
    bool start(int percent);
    // Drops every datagram received from now on that the nft match selects (its words, e.g.
    // {"udp", "dport", "7400"}); false, with the reason in error(), as for start().
    bool startMatching(const std::vector<std::string> &match);
    // The same with several matches: a datagram that any of them selects is dropped.
    bool startMatchingAny(const std::vector<std::vector<std::string>> &matches);
    // Receives everything again; true when no rule of ours is left.
    bool stop();
    const std::string &error() const { return error_; }

private:
    bool add(const std::vector<std::string> &match);
    bool addRules(const std::vector<std::vector<std::string>> &matches);

    bool active_ = false;
    std::string error_;
};

}  // namespace commendtest

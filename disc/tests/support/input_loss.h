#pragma once
// Loss inside the test's private network namespace: an nftables rule that drops a share of the UDP
// datagrams the namespace receives, chosen at random for each one (this kernel has no netem). It
// holds for every socket of the namespace, ours and the peers' alike, so it is taken away again by
// the destructor, and a test that sets it must not share its namespace with tests running beside it.

#include <string>

namespace disctest {

class InputLoss {
public:
    InputLoss() = default;
    ~InputLoss();
    InputLoss(const InputLoss &) = delete;
    InputLoss &operator=(const InputLoss &) = delete;

    // Drops percent (1 to 99) of the UDP datagrams received from now on; false, with the reason in
    // error(), when nft is missing or refuses (outside a namespace of one's own, for one).
    bool start(int percent);
    // Receives everything again; true when no rule of ours is left.
    bool stop();
    const std::string &error() const { return error_; }

private:
    bool active_ = false;
    std::string error_;
};

}  // namespace disctest

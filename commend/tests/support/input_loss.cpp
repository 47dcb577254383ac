/*
 * Puts packet-drop rules into the kernel and takes them out again by running the nft command as a
 * child process, one process per command. The start functions check their arguments and end in
 * addRules, which creates a table, a chain on the input hook and one drop rule per match. Deleting
 * the table in stop removes the chain and rules with it. The active_ flag links the two halves: it
 * says a table may exist, so stop has work to do.
 */
#include "commend/tests/support/input_loss.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

namespace commendtest {

namespace {

// The table is ours alone: deleting it takes away every rule we added and nothing else.
const char *const LOSS_TABLE = "vornloss";

// Runs nft with the arguments, its output dropped (its errors show); true when it succeeded.
bool InputLoss_nft(const std::vector<std::string> &arguments) {
    // execvp takes pointers to writable characters, so the words are copied into strings that stay
    // alive and unresized until the child has used them.
    std::vector<char *> argv;
    std::string program = "nft";
    argv.push_back(program.data());
    std::vector<std::string> copies = arguments;
    for (std::string &argument : copies) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        return false;
    }
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, STDOUT_FILENO);
        }
        execvp("nft", argv.data());
        // _exit skips the exit handlers and stdio buffers inherited through fork; 127 reaches the
        // parent as a failure when nft cannot be run.
        _exit(127);
    }
    int status = 0;
    // A signal can interrupt the wait, so it is repeated; status means nothing until waitpid has
    // returned the child.
    while (waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

InputLoss::~InputLoss() {
    stop();
}

bool InputLoss::start(int percent) {
    error_.clear();
    if (percent < 1 || percent > 99) {
        error_ = "loss must be 1 to 99 percent";
        return false;
    }
    // The generator yields 0 to 99, so percent 30 drops on 0 to 29, which is 30 values of 100.
    return add({"meta", "l4proto", "udp", "numgen", "random", "mod", "100", "lt", std::to_string(percent)});
}

bool InputLoss::startMatching(const std::vector<std::string> &match) {
    return startMatchingAny({match});
}

bool InputLoss::startMatchingAny(const std::vector<std::vector<std::string>> &matches) {
    error_.clear();
    for (const std::vector<std::string> &match : matches) {
        if (match.empty()) {
            error_ = "a rule that matches everything would cut the namespace off";
            return false;
        }
    }
    return addRules(matches);
}

bool InputLoss::add(const std::vector<std::string> &match) {
    return addRules({match});
}

// One set of rules at a time: the table of an earlier one goes first.
bool InputLoss::addRules(const std::vector<std::vector<std::string>> &matches) {
    stop();
    const std::string table = LOSS_TABLE;
    // Set before the first command, so that a failure halfway, such as a refused chain after the
    // table was made, still lets stop delete the table.
    active_ = true;
    bool added =
        InputLoss_nft({"add", "table", "inet", table}) &&
        InputLoss_nft({"add", "chain", "inet", table, "input", "{ type filter hook input priority 0; }"});
    for (size_t i = 0; added && i < matches.size(); ++i) {
        std::vector<std::string> rule = {"add", "rule", "inet", table, "input"};
        rule.insert(rule.end(), matches[i].begin(), matches[i].end());
        rule.push_back("drop");
        added = InputLoss_nft(rule);
    }
    if (!added) {
        error_ =
            "nft refused the input-drop rule (is nftables installed, and is this a namespace of our own?)";
        stop();
        return false;
    }
    return true;
}

bool InputLoss::stop() {
    if (!active_) {
        return true;
    }
    // On failure active_ stays true, so a later stop or the destructor tries again.
    if (!InputLoss_nft({"delete", "table", "inet", LOSS_TABLE})) {
        return false;
    }
    active_ = false;
    return true;
}

}  // namespace commendtest

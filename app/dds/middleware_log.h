#pragma once
// The middleware's log lines pass through the program: printed on standard output as the
// middleware itself prints them, or, on a thread that listens, kept for that thread. That is how
// the program learns why the middleware refused an entity (the reason is only ever logged) and
// tells the user in its own window.
//
// The device is installed before the middleware's logger starts (when the first participant is
// made) and stays for the life of the process: the logger keeps it across its stops and starts.

#include <string>
#include <vector>

namespace qav::tessel {

// Installs the device; FALSE while the logger runs (it then keeps what it was started with).
bool MiddlewareLog_install();

// While it lives, the lines the middleware logs on the thread that made it are kept in `lines`
// and not printed. Not nested.
class MiddlewareLogListener {
public:
    MiddlewareLogListener();
    ~MiddlewareLogListener();
    MiddlewareLogListener(const MiddlewareLogListener &) = delete;
    MiddlewareLogListener &operator=(const MiddlewareLogListener &) = delete;

    std::vector<std::string> lines;
};

// The message of a logged line without what the logger put before it (the activity context in
// brackets, the function's name and its colon) nor its line end: "inconsistent QoS policy:
// history" of "[CREATE Writer] DDS_DataWriterQos_is_consistentI:inconsistent QoS policy: history\n".
std::string MiddlewareLog_message(const std::string &line);

}  // namespace qav::tessel

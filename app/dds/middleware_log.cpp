#include "app/dds/middleware_log.h"

#include <cctype>

#include "dds_c/dds_config.h"
#include "platform/log/log.h"

namespace qav::tessel {

namespace {

thread_local std::vector<std::string> *listening = nullptr;

void MiddlewareLog_write(VORN_Config_LoggerDevice *, const VORN_Config_LogMessage *message) {
    if (message == nullptr || message->text == nullptr) {
        return;
    }
    if (listening != nullptr) {
        listening->emplace_back(message->text);
        return;
    }
    QAVLog_printToConsole(message->text);
}

// The logger holds on to the record for as long as it is installed: the life of the process.
VORN_Config_LoggerDevice device = {nullptr, MiddlewareLog_write, nullptr};

}  // namespace

bool MiddlewareLog_install() {
    return VORN_Config_Logger_set_output_device(VORN_Config_Logger_get_instance(), &device) !=
           DDS_BOOLEAN_FALSE;
}

MiddlewareLogListener::MiddlewareLogListener() {
    listening = &lines;
}

MiddlewareLogListener::~MiddlewareLogListener() {
    listening = nullptr;
}

std::string MiddlewareLog_message(const std::string &line) {
    size_t begin = 0;
    if (line.compare(0, 1, "[") == 0) {
        const size_t closing = line.find("] ");
        begin = closing == std::string::npos ? 0 : closing + 2;
    }
    // A function's name: words of letters, digits and underscores joined by "::", then a colon.
    const auto word = [&line](size_t at) {
        return at < line.size() && (std::isalnum(static_cast<unsigned char>(line[at])) || line[at] == '_');
    };
    size_t end = begin;
    while (word(end) || (end > begin && line.compare(end, 2, "::") == 0 && word(end + 2))) {
        end += word(end) ? 1 : 2;
    }
    if (end > begin && end < line.size() && line[end] == ':') {
        begin = end + 1;
    }
    size_t last = line.size();
    while (last > begin && (line[last - 1] == '\n' || line[last - 1] == '\r')) {
        --last;
    }
    return line.substr(begin, last - begin);
}

}  // namespace qav::tessel

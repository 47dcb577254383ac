#include "platform/tests/log_capture.h"

#include <algorithm>
#include <mutex>

namespace {

std::mutex g_linesMutex;
std::vector<std::string> g_lines;

void captureLine(const char *line) {
    std::lock_guard<std::mutex> lock(g_linesMutex);
    g_lines.emplace_back(line);
}

}  // namespace

LogCapture::LogCapture() {
    clear();
    QAVLog_setOutputFunction(captureLine);
    QAVLog_setPrintOutputFunction(captureLine);
}

LogCapture::LogCapture(QAVLogModuleMask *mask, uint32_t levelMask) : LogCapture() {
    mask_ = mask;
    savedMask_ = *mask;
    *mask = {0xffffffff, levelMask};
}

LogCapture::~LogCapture() {
    if (mask_ != nullptr) {
        *mask_ = savedMask_;
    }
    QAVLog_setPrintOutputFunction(nullptr);
    QAVLog_setOutputFunction(nullptr);
}

std::vector<std::string> LogCapture::lines() const {
    std::lock_guard<std::mutex> lock(g_linesMutex);
    return g_lines;
}

std::string LogCapture::text() const {
    std::string all;
    for (const std::string &line : lines()) {
        all += line;
    }
    return all;
}

bool LogCapture::contains(const std::string &line) const {
    const std::vector<std::string> all = lines();
    return std::find(all.begin(), all.end(), line) != all.end();
}

void LogCapture::clear() {
    std::lock_guard<std::mutex> lock(g_linesMutex);
    g_lines.clear();
}

#include "platform/tests/log_capture.h"

#include <algorithm>
#include <mutex>

#include "platform/log/rate_limit.h"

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
    // A line held back by a limit that an earlier test used would be missing from this capture.
    QAVLogRateLimit_reopenAll();
    QAVLog_setOutputFunction(captureLine);
    QAVLog_setPrintOutputFunction(captureLine);
}

LogCapture::LogCapture(QAVLogModuleMask *mask, uint32_t levelMask) : LogCapture() {
    preserveMask(mask);
    // The participants' threads read the mask as they log: a change goes through the setter.
    QAVLog_setMask(mask, 0xffffffff, levelMask);
}

LogCapture::~LogCapture() {
    // Newest first, so a mask preserved twice ends at its oldest value.
    for (auto saved = savedMasks_.rbegin(); saved != savedMasks_.rend(); ++saved) {
        QAVLog_setMask(saved->first, saved->second.submoduleMask, saved->second.levelMask);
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

void LogCapture::preserveMask(QAVLogModuleMask *mask) {
    savedMasks_.emplace_back(
        mask, QAVLogModuleMask{QAVLog_maskWord(mask->submoduleMask), QAVLog_maskWord(mask->levelMask)});
}

void LogCapture::clear() {
    std::lock_guard<std::mutex> lock(g_linesMutex);
    g_lines.clear();
}

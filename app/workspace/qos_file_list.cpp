/*
 * Finds the QoS profile files the factory accepts by offering it a growing list, and starts over
 * without a file once that file is refused. The load flags carry the outcome from round to round
 * and back to the caller.
 */
#include "app/workspace/qos_file_list.h"

namespace qav::tessel {

namespace {

struct FlaggedFile {
    // Needed because skipped files make positions in the flagged list differ from those in the
    // full one.
    size_t entry;  // index in the list
    std::string fullName;
};

std::vector<FlaggedFile> CollectFlagged(const std::vector<QosFileEntry> &files,
                                        const std::string &workspaceFolder) {
    std::vector<FlaggedFile> flagged;
    for (size_t i = 0; i < files.size(); ++i) {
        if (!files[i].load) {
            continue;
        }
        const std::string &path = files[i].path;
        flagged.push_back({i, !path.empty() && path[0] == '/' ? path : workspaceFolder + path});
    }
    return flagged;
}

}  // namespace

bool QosFiles_load(std::vector<QosFileEntry> &files, const std::string &workspaceFolder,
                   const std::function<bool(const std::vector<std::string> &urls)> &setProfileUrls,
                   const std::function<void(const std::string &fullName)> &reportRefused) {
    bool result = true;
    // Each refusal clears one flag, so this ends after at most one round per flagged file.
    for (;;) {
        std::vector<FlaggedFile> flagged = CollectFlagged(files, workspaceFolder);
        if (flagged.empty()) {
            // The empty list also drops what the factory took earlier.
            setProfileUrls({});
            return result;
        }
        std::vector<std::string> urls;
        bool refused = false;
        for (const FlaggedFile &file : flagged) {
            urls.push_back(file.fullName);
            // With A, B, C and B refused, the offers are A; A, B; then A; A, C. The restart leaves
            // the factory with an accepted list.
            if (!setProfileUrls(urls)) {
                reportRefused(file.fullName);
                files[file.entry].load = false;
                result = false;
                refused = true;
                break;
            }
        }
        if (!refused) {
            return result;
        }
    }
}

}  // namespace qav::tessel

// What the shapes program reads at start-up from outside: its command line, the workspace file
// (read, then rewritten in place as the program does when the domain or the QoS file list
// changes) and the QoS file list the workspace file names, handed to a participant factory that
// refuses some of it.
//
// Input layout: [selector] [text...]. Selector bit 0 picks the command line (the text split at
// NUL octets into arguments; the workspace file the processing reads is the text after the first
// "\n\n" when there is one; a -workspaceFile option names a file that is not read, since a
// missing one would be created); otherwise the text is the workspace file. Bits 1-7 choose which
// files of the list the factory refuses (file i is refused when bit 1 + i % 7 is set).
//
// What must hold, or the target aborts: the command line gives either a usage request whose
// index names an argument (or none) or settings with a verbosity of -1 (not given) or 0 to 5; a
// rewritten workspace file reads back with the domain written; the list's loading
// reports exactly the files it unflags, keeps every other flag, and answers TRUE only when it
// reported none.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "app/startup/command_line.h"
#include "app/workspace/qos_file_list.h"
#include "app/workspace/workspace_file.h"

using namespace qav::tessel;

namespace {

[[noreturn]] void fail(const char *what, const std::string &detail) {
    fprintf(stderr, "fuzz_shapes_startup: %s: %s\n", what, detail.c_str());
    abort();
}

// One file of the process's own, written anew for each input and removed at exit.
const std::string &workspacePath() {
    static const std::string path = [] {
        char pattern[] = "/tmp/vorn_fuzz_shapes_XXXXXX";
        const int descriptor = mkstemp(pattern);
        if (descriptor < 0) {
            fail("no workspace file", pattern);
        }
        close(descriptor);
        static const std::string made = pattern;
        atexit([] { unlink(made.c_str()); });
        return made;
    }();
    return path;
}

void writeWorkspace(const std::string &content) {
    std::ofstream(workspacePath(), std::ios::binary | std::ios::trunc) << content;
}

void processCommandLine(const std::string &text) {
    const size_t split = text.find("\n\n");
    const std::string arguments = text.substr(0, split);
    writeWorkspace(split == std::string::npos ? std::string() : text.substr(split + 2));
    std::vector<std::string> words = {"qav_tessel"};
    size_t start = 0;
    for (size_t end; (end = arguments.find('\0', start)) != std::string::npos; start = end + 1) {
        words.push_back(arguments.substr(start, end - start));
    }
    words.push_back(arguments.substr(start));
    std::vector<const char *> argv;
    for (const std::string &word : words) {
        argv.push_back(word.c_str());
    }
    const int argc = static_cast<int>(argv.size());
    ShapesSettings settings;
    std::vector<QosFileEntry> files;
    const CommandLineServices services{[] { return workspacePath(); },
                                       [&files](ShapesSettings &read) {
                                           // A missing file is created: only the target's own.
                                           if (read.workspaceFile == workspacePath()) {
                                               Workspace_load(read.workspaceFile, read, files);
                                           }
                                       }};
    const std::optional<UsageRequest> usage = CommandLine_process(argc, argv.data(), settings, services);
    if (usage) {
        if (usage->index >= argc) {
            fail("usage names no argument", std::to_string(usage->index));
        }
        const std::string text = CommandLine_usageText(*usage, argc, argv.data(), "Shapes");
        if (text.find("Usage qav_tessel") == std::string::npos) {
            fail("usage text", text);
        }
        return;
    }
    if (settings.verbosity < -1 || settings.verbosity > 5) {
        fail("verbosity taken", std::to_string(settings.verbosity));
    }
    (void)CommandLine_verbosityMask(settings.verbosity);
}

void loadList(std::vector<QosFileEntry> files, uint8_t refusals) {
    std::vector<bool> flaggedBefore;
    for (const QosFileEntry &file : files) {
        flaggedBefore.push_back(file.load);
    }
    std::vector<std::string> reported;
    std::vector<std::string> lastTaken;
    const std::string folder = "/ws/";
    auto fullName = [&](const QosFileEntry &file) {
        return !file.path.empty() && file.path[0] == '/' ? file.path : folder + file.path;
    };
    auto refused = [&](const std::string &url) {
        for (size_t i = 0; i < files.size(); ++i) {
            if (flaggedBefore[i] && fullName(files[i]) == url) {
                return ((refusals >> (1 + i % 7)) & 1) != 0;
            }
        }
        return false;
    };
    const bool result = QosFiles_load(
        files, folder,
        [&](const std::vector<std::string> &urls) {
            for (const std::string &url : urls) {
                if (refused(url)) {
                    return false;
                }
            }
            lastTaken = urls;
            return true;
        },
        [&](const std::string &name) { reported.push_back(name); });
    size_t cleared = 0;
    std::vector<std::string> kept;
    for (size_t i = 0; i < files.size(); ++i) {
        if (files[i].load && !flaggedBefore[i]) {
            fail("a flag was set", files[i].path);
        }
        cleared += flaggedBefore[i] && !files[i].load;
        if (files[i].load) {
            kept.push_back(fullName(files[i]));
        }
    }
    if (cleared != reported.size() || result != reported.empty()) {
        fail("refusals",
             std::to_string(cleared) + " cleared, " + std::to_string(reported.size()) + " reported");
    }
    if (lastTaken != kept) {
        fail("the factory's last list is not the files still flagged", std::to_string(kept.size()));
    }
}

size_t occurrences(const std::string &text, const char *what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++count;
    }
    return count;
}

// Rewrites the file read, as the program does, and reads it again: with one domain element and
// no comment or character data section to hide a marker in, the domain written comes back.
void rewriteAndReadBack(const std::string &text, const std::vector<QosFileEntry> &files) {
    const bool domainWritten = Workspace_rewriteDomainId(workspacePath(), 17);
    Workspace_rewriteQosFiles(workspacePath(), files);
    ShapesSettings settings;
    std::vector<QosFileEntry> readBack;
    if (Workspace_load(workspacePath(), settings, readBack) != WorkspaceLoadResult::read) {
        return;
    }
    const bool plain = occurrences(text, "<domainId>") == 1 && occurrences(text, "</domainId>") == 1 &&
                       occurrences(text, "<!") == 0;
    if (domainWritten && plain && settings.domainId != 17) {
        fail("domain rewritten", std::to_string(settings.domainId));
    }
}

void processWorkspace(const std::string &text, uint8_t refusals) {
    writeWorkspace(text);
    ShapesSettings settings;
    std::vector<QosFileEntry> files;
    if (Workspace_load(workspacePath(), settings, files) != WorkspaceLoadResult::read) {
        return;
    }
    loadList(files, refusals);
    rewriteAndReadBack(text, files);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) {
        return 0;
    }
    const std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
    if ((data[0] & 1) != 0) {
        processCommandLine(text);
    } else {
        processWorkspace(text, data[0]);
    }
    return 0;
}

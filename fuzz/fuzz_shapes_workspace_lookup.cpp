// Where the shapes program looks for its workspace file when the command line names none, from
// what the environment says: $XDG_DOCUMENTS_DIR and $HOME give the documents folder, a file in
// the working folder or two folders above the executable's comes first, and the file found (or
// the one to create, with its folders) is read through the command line's processing as the
// program does; a created file is then rewritten with a new domain and read back.
//
// Everything happens in a folder of the process's own (its working folder "work", an
// executable folder "install/bin/x/"), emptied before each input: a value of HOME or
// XDG_DOCUMENTS_DIR is used relative to the working folder, or under the private folder when
// flag 0x8 asks for an absolute one; ".." in a value becomes "__", so that no file is ever made
// outside the private folder. The process works in "work" only while it runs an input: libFuzzer
// reads and writes its corpus between inputs, from the folder it was started in, and a crash's
// reproducer goes there too (the target gives libFuzzer that folder as -artifact_prefix unless
// the command line names one).
//
// Input layout: [flags] [HOME] NUL [XDG_DOCUMENTS_DIR] NUL [workspace file text].
//   0x1 HOME is set (else unset), 0x2 XDG_DOCUMENTS_DIR is set (else unset); 0x4 the text is
//   written to ./QAV_TESSEL.xml, 0x10 to the one above the executable's folder; 0x8 the values
//   are absolute; 0x20 the executable's folder is the target's own one (whose file is never
//   written) instead of the private one.
//
// What must hold, or the target aborts: the documents folder is $XDG_DOCUMENTS_DIR when it is
// not empty, else $HOME/Documents, else ./Documents; the file found is the working folder's
// when it exists, else the one above the executable's, else the documents folder's; the
// processing loads exactly that file; a file that was missing is created with the default
// content, or reported as not creatable when it cannot be; a created file takes a new domain
// and reads back with it (when its name is short enough for the XML parser to open).

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/startup/command_line.h"
#include "app/workspace/workspace_file.h"
#include "xml/reader/parser.h"

using namespace qav::tessel;
namespace fs = std::filesystem;

namespace {

// The folder the process was started in, and a descriptor of it to come back to.
std::string g_startFolder;
int g_startDescriptor = -1;

void returnToStart() {
    if (g_startDescriptor >= 0 && fchdir(g_startDescriptor) != 0) {
        perror("fuzz_shapes_workspace_lookup: back to the start folder");
        _exit(1);
    }
}

[[noreturn]] void fail(const char *what, const std::string &detail) {
    returnToStart();
    fprintf(stderr, "fuzz_shapes_workspace_lookup: %s: %s\n", what, detail.c_str());
    abort();
}

// The private folder, made once, the working folder inside it; removed at exit.
const std::string &sandbox() {
    static const std::string path = [] {
        // In memory where there is such a file system: every input makes and removes folders.
        std::error_code error;
        std::string pattern = std::string(fs::is_directory("/dev/shm", error) ? "/dev/shm" : "/tmp") +
                              "/vorn_fuzz_lookup_XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            fail("no private folder", pattern);
        }
        static const std::string made = pattern;
        atexit([] {
            std::error_code ignored;
            fs::remove_all(made, ignored);
        });
        return made;
    }();
    return path;
}

std::string workFolder() {
    return sandbox() + "/work";
}
std::string installFolder() {
    return sandbox() + "/install/";
}
std::string executableFolder() {
    return installFolder() + "bin/x/";
}

// The private folder as each input finds it: an empty working folder (the current one) and
// the executable's folder.
void resetSandbox() {
    std::error_code error;
    for (const fs::directory_entry &entry : fs::directory_iterator(sandbox(), error)) {
        fs::remove_all(entry.path(), error);
    }
    fs::create_directories(workFolder(), error);
    fs::create_directories(executableFolder(), error);
    if (chdir(workFolder().c_str()) != 0) {
        fail("no working folder", workFolder());
    }
}

std::string confined(std::string value, bool absolute) {
    for (size_t at = value.find(".."); at != std::string::npos; at = value.find("..", at)) {
        value.replace(at, 2, "__");
    }
    if (!absolute) {
        while (!value.empty() && value[0] == '/') {
            value.erase(0, 1);
        }
        return value;
    }
    return sandbox() + "/" + value;
}

void setOrUnset(const char *name, bool set, const std::string &value) {
    if (set) {
        setenv(name, value.c_str(), 1);
    } else {
        unsetenv(name);
    }
}

std::string fileContent(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

bool exists(const std::string &path) {
    std::error_code error;
    return fs::exists(path, error);
}

struct Input {
    uint8_t flags = 0;
    std::string home, documents, text;
};

Input split(const uint8_t *data, size_t size) {
    Input input;
    input.flags = data[0];
    const std::string rest(reinterpret_cast<const char *>(data) + 1, size - 1);
    const size_t first = rest.find('\0');
    input.home = rest.substr(0, first);
    if (first != std::string::npos) {
        const size_t second = rest.find('\0', first + 1);
        input.documents = rest.substr(first + 1, second == std::string::npos ? second : second - first - 1);
        if (second != std::string::npos) {
            input.text = rest.substr(second + 1);
        }
    }
    return input;
}

std::string expectedDocuments(const Input &input, const std::string &home, const std::string &documents) {
    if ((input.flags & 0x2) != 0 && !documents.empty()) {
        return documents;
    }
    return ((input.flags & 0x1) != 0 && !home.empty() ? home : std::string(".")) + "/Documents";
}

// A missing file is created with the default content, or cannot be; the created one takes a
// new domain where the program's rewrite finds it, and reads back with it.
void checkCreated(const std::string &path, WorkspaceLoadResult result, const ShapesSettings &settings) {
    if (result == WorkspaceLoadResult::notCreatable) {
        return;
    }
    if (result != WorkspaceLoadResult::created) {
        fail("a missing file was not created", path);
    }
    if (fileContent(path) != WORKSPACE_DEFAULT_CONTENT) {
        fail("the created file's content", path);
    }
    // The XML parser opens names of at most QAVXMLParser_FILE_NAME_MAX_LENGTH characters (the
    // program behind "./" when the name starts with a blank): a file made deeper is not read back.
    if (path.size() + 2 > static_cast<size_t>(QAVXMLParser_FILE_NAME_MAX_LENGTH)) {
        return;
    }
    const std::string rewritten = Workspace_rewritePath(settings);
    if (!Workspace_rewriteDomainId(rewritten, 17)) {
        fail("the created file cannot take a domain", rewritten);
    }
    ShapesSettings readBack;
    std::vector<QosFileEntry> files;
    if (Workspace_load(path, readBack, files) != WorkspaceLoadResult::read || readBack.domainId != 17 ||
        !files.empty()) {
        fail("the created file does not read back", path);
    }
}

// One input, run in the working folder.
void lookUp(const Input &input) {
    const bool absolute = (input.flags & 0x8) != 0;
    const std::string home = confined(input.home, absolute);
    const std::string documents = confined(input.documents, absolute);
    setOrUnset("HOME", (input.flags & 0x1) != 0, home);
    setOrUnset("XDG_DOCUMENTS_DIR", (input.flags & 0x2) != 0, documents);
    if ((input.flags & 0x4) != 0) {
        std::ofstream(std::string("./") + WORKSPACE_FILE_NAME, std::ios::binary) << input.text;
    }
    if ((input.flags & 0x10) != 0) {
        std::ofstream(installFolder() + WORKSPACE_FILE_NAME, std::ios::binary) << input.text;
    }
    const std::string exeFolder =
        (input.flags & 0x20) != 0 ? Workspace_executableFolder() : executableFolder();

    const std::string documentsFolder = Workspace_documentsFolder();
    if (documentsFolder != expectedDocuments(input, home, documents)) {
        fail("documents folder", documentsFolder);
    }
    std::string expected = std::string("./") + WORKSPACE_FILE_NAME;
    if (!exists(expected)) {
        expected = exeFolder + "../../" + WORKSPACE_FILE_NAME;
        if (exeFolder.empty() || !exists(expected)) {
            expected = documentsFolder + "/QAV/QAV Tessel " + PRODUCT_VERSION + PRODUCT_VERSION_MINOR + "/" +
                       WORKSPACE_FILE_NAME;
        }
    }
    const bool existed = exists(expected);

    // The program's own services: the lookup, then the file read or made.
    const char *argv[] = {"qav_tessel"};
    ShapesSettings settings;
    std::vector<QosFileEntry> files;
    std::vector<std::string> loaded;
    WorkspaceLoadResult result = WorkspaceLoadResult::readerFailed;
    const CommandLineServices services{
        [&exeFolder] { return Workspace_find(exeFolder, Workspace_documentsFolder()); },
        [&](ShapesSettings &target) {
            loaded.push_back(target.workspaceFile);
            result = Workspace_load(target.workspaceFile, target, files);
        }};
    if (CommandLine_process(1, argv, settings, services)) {
        fail("usage asked for", "no argument");
    }
    if (loaded.size() != 1 || loaded[0] != expected || settings.workspaceFile != expected) {
        fail("the file loaded is not the one found", expected);
    }
    if (result == WorkspaceLoadResult::readerFailed) {
        fail("no reader", expected);
    }
    if (!existed) {
        checkCreated(expected, result, settings);
    } else if (result == WorkspaceLoadResult::created || result == WorkspaceLoadResult::notCreatable) {
        fail("an existing file was made anew", expected);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    char folder[4096];
    if (getcwd(folder, sizeof(folder)) == nullptr) {
        perror("fuzz_shapes_workspace_lookup: start folder");
        _exit(1);
    }
    g_startFolder = folder;
    g_startDescriptor = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (g_startDescriptor < 0) {
        perror("fuzz_shapes_workspace_lookup: start folder");
        _exit(1);
    }
    static std::vector<char *> arguments(*argv, *argv + *argc);
    for (char *argument : arguments) {
        if (std::string(argument).rfind("-artifact_prefix=", 0) == 0) {
            return 0;
        }
    }
    static std::string prefix = "-artifact_prefix=" + g_startFolder + "/";
    arguments.push_back(prefix.data());
    arguments.push_back(nullptr);
    *argc = static_cast<int>(arguments.size()) - 1;
    *argv = arguments.data();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) {
        return 0;
    }
    const Input input = split(data, size);
    resetSandbox();
    lookUp(input);
    returnToStart();
    return 0;
}

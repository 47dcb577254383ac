// Type documents read from files whose <include>s name other files the input writes, and files
// that are not regular ones: the DDS XML parser (or the types-only parser) reads "main.xml" of a
// folder of the process's own, and each <include> is looked up in that folder and parsed into
// the including element, with its cycle and depth checks, as a participant's type files are.
// Beside the input's files the folder holds "dir.xml" (a folder), "null.xml" (a link to
// /dev/null), "loop.xml" (a link to itself), "link.xml" (a link to "a.xml"), "gone.xml" (a link
// to nothing) and "fifo.xml", a FIFO. Every type code made is compared with itself and freed
// with the tree.
//
// A reader that opens a FIFO waits for a writer that never comes: the FIFO is made only when a
// probe at start-up (an include of a FIFO, given a moment, its wait ended by the probe itself
// when it did not end alone) shows that the include refuses it; otherwise "fifo.xml" is missing.
// Inputs that name a way out of the folder (towards device or process files, which may never
// end) are not run.
//
// Input: [mode] then up to four texts separated by zero octets: "main.xml", "a.xml", "b.xml"
// and "sub/c.xml". Mode bit 0: the types-only parser reads "main.xml"; bit 1: the DDS parser
// reads it from a string instead of the file (its includes then name files of the working
// folder, which holds none of these: they fail cleanly).
//
// What must hold, or the target aborts: every type code of the tree equals itself, the tree is
// no deeper than the includes allow, and the parse ends (the fuzzer's time-out).

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "dds_xml/parser/xml_parser.h"
#include "dds_xml/types/typecode_parser.h"
#include "dds_xml/types/xml_types.h"
#include "platform/log/log.h"

namespace {

[[noreturn]] void fail(const char *what, long value) {
    fprintf(stderr, "fuzz_type_include: %s (%ld)\n", what, value);
    abort();
}

void discardLine(const char *) {}

const char *const INPUT_FILES[] = {"main.xml", "a.xml", "b.xml", "sub/c.xml"};
const char *const FIXED_NAMES[] = {"dir.xml", "null.xml", "loop.xml", "link.xml", "gone.xml", "fifo.xml"};

struct Folder {
    std::string path;
    const char *includePaths[2] = {nullptr, nullptr};
    bool fifoRefused = false;
};

Folder g_folder;

std::string inFolder(const char *name) {
    return g_folder.path + "/" + name;
}

void removeFolder() {
    for (const char *name : INPUT_FILES) {
        unlink(inFolder(name).c_str());
    }
    for (const char *name : FIXED_NAMES) {
        if (strcmp(name, "dir.xml") == 0) {
            rmdir(inFolder(name).c_str());
        } else {
            unlink(inFolder(name).c_str());
        }
    }
    unlink(inFolder("probe.xml").c_str());
    rmdir(inFolder("sub").c_str());
    rmdir(g_folder.path.c_str());
}

void writeFile(const std::string &path, const char *data, size_t size) {
    FILE *file = fopen(path.c_str(), "wb");
    if (file == nullptr || fwrite(data, 1, size, file) != size || fclose(file) != 0) {
        fail("cannot write a file", errno);
    }
}

void walk(QAVXMLObject *object, int depth) {
    if (depth > 400) {
        fail("a tree deeper than its includes allow", depth);
    }
    DDS_TypeCode *tc = DDS_XMLTypeCode_get_dds_typecode(object);
    if (tc != nullptr && !DDS_TypeCode_equal(tc, tc, nullptr)) {
        fail("a type code unequal to itself", depth);
    }
    for (QAVXMLObject *child = QAVXMLObject_getFirstChild(object); child != nullptr;
         child = QAVXMLObject_getNextSibling(child)) {
        walk(child, depth + 1);
    }
}

void parseWithTypesParser(const char *file) {
    DDS_XMLTypeCodeParser *parser = DDS_XMLTypeCodeParser_new(255, 100, g_folder.includePaths, nullptr);
    if (parser == nullptr) {
        fail("no types parser", 0);
    }
    QAVXMLObject *root = DDS_XMLTypeCodeParser_parse_from_file(parser, nullptr, 0, file, nullptr);
    if (root != nullptr) {
        walk(root, 0);
        root->extensionClass->deleteObject(root);
    }
    DDS_XMLTypeCodeParser_delete(parser);
}

// Whether an include of a FIFO ends by itself: the include runs on a thread of its own for a
// moment; when it has not ended, the FIFO is opened for writing (and closed) until it does.
bool includeRefusesFifo() {
    const std::string fifo = inFolder("fifo.xml");
    if (mkfifo(fifo.c_str(), 0600) != 0) {
        fail("cannot make a FIFO", errno);
    }
    const char probe[] = "<types><include file=\"fifo.xml\"/></types>";
    writeFile(inFolder("probe.xml"), probe, sizeof(probe) - 1);
    std::atomic<bool> done{false};
    std::thread reader([&done] {
        parseWithTypesParser("probe.xml");
        done = true;
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (!done && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const bool refused = done;
    while (!done) {
        const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            close(fd);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    reader.join();
    unlink(inFolder("probe.xml").c_str());
    if (!refused) {
        unlink(fifo.c_str());
    }
    return refused;
}

void setUp() {
    if (getenv("FUZZ_LOG") == nullptr) {
        QAVLog_setOutputFunction(discardLine);
        QAVLog_setPrintOutputFunction(discardLine);
    }
    char pattern[] = "/tmp/fuzz_type_include.XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        fail("no folder", errno);
    }
    g_folder.path = pattern;
    g_folder.includePaths[0] = g_folder.path.c_str();
    atexit(removeFolder);
    if (mkdir(inFolder("sub").c_str(), 0700) != 0 || mkdir(inFolder("dir.xml").c_str(), 0700) != 0 ||
        symlink("/dev/null", inFolder("null.xml").c_str()) != 0 ||
        symlink("loop.xml", inFolder("loop.xml").c_str()) != 0 ||
        symlink("a.xml", inFolder("link.xml").c_str()) != 0 ||
        symlink("nothing.xml", inFolder("gone.xml").c_str()) != 0) {
        fail("cannot fill the folder", errno);
    }
    g_folder.fifoRefused = includeRefusesFifo();
    if (getenv("FUZZ_LOG") != nullptr) {
        fprintf(stderr, "fuzz_type_include: FIFO %s\n",
                g_folder.fifoRefused ? "refused: included" : "waited on: left out");
    }
}

bool leavesTheFolder(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    for (const char *way : {"..", "/dev", "/proc", "/sys", "/run", "/var", "/tmp", "/usr", "/etc", "/home",
                            "/work", "/root", "/lib", "/opt", "/srv", "/mnt", "/media", "/boot", "$("}) {
        if (text.find(way) != std::string::npos) {
            return true;
        }
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static DDS_XMLParser *parser = [] {
        setUp();
        return DDS_XMLParser_new();
    }();
    if (size < 1 || leavesTheFolder(data, size)) {
        return 0;
    }
    const uint8_t mode = data[0];
    const uint8_t *at = data + 1;
    const uint8_t *end = data + size;
    std::string mainText;
    for (size_t i = 0; i < sizeof(INPUT_FILES) / sizeof(INPUT_FILES[0]); ++i) {
        const uint8_t *nul = static_cast<const uint8_t *>(memchr(at, 0, (size_t)(end - at)));
        const uint8_t *stop = nul != nullptr ? nul : end;
        if (i == 0) {
            mainText.assign(reinterpret_cast<const char *>(at), (size_t)(stop - at));
        }
        const std::string path = inFolder(INPUT_FILES[i]);
        if (at < end || i == 0) {
            writeFile(path, reinterpret_cast<const char *>(at), (size_t)(stop - at));
        } else {
            unlink(path.c_str());
        }
        at = nul != nullptr ? nul + 1 : end;
    }
    if ((mode & 1) != 0) {
        parseWithTypesParser("main.xml");
        return 0;
    }
    QAVXMLObject *root = nullptr;
    if ((mode & 2) != 0) {
        const char *pieces[] = {mainText.c_str()};
        root = DDS_XMLParser_parse_from_string(parser, nullptr, 0, pieces, 1, nullptr);
    } else {
        root = DDS_XMLParser_parse_from_file(parser, nullptr, 0, inFolder("main.xml").c_str(), nullptr);
    }
    if (root != nullptr) {
        walk(root, 0);
        DDS_XMLParser_freeDOM(parser, root);
    }
    return 0;
}

// Reading: the XML reader makes one object per `dds` and `qav_tessel` element; the elements
// inside them are kept as child records of their object, and each value is applied as its
// element ends, so the tree is not needed once the parse is over (it is freed then). The DTD
// given to the reader names the elements and the `load` attribute; the reader does not hold the
// document to the DTD's order or counts, so a file without the periods, or with many `file`
// elements, reads.
//
// Rewriting never writes a file it could not fully understand: the markers must be there in
// order, and the new text goes to a file beside it that replaces it only once written whole.

#include "app/workspace/workspace_file.h"

#include <strings.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/osapi/environment.h"
#include "platform/osapi/host.h"
#include "xml/reader/extension_class.h"
#include "xml/reader/helper.h"
#include "xml/reader/object.h"
#include "xml/reader/parser.h"

namespace qav::tessel {

namespace {

const char *const WORKSPACE_DTD[] = {
    "<!ELEMENT dds (qav_tessel)>\n",      "<!ELEMENT qav_tessel (domainId,pubInterval,subInterval,qos)>\n",
    "<!ELEMENT domainId (#PCDATA)>\n",    "<!ELEMENT pubInterval (#PCDATA)>\n",
    "<!ELEMENT subInterval (#PCDATA)>\n", "<!ELEMENT qos (file)>\n",
    "<!ELEMENT file (#PCDATA)>\n",        "<!ATTLIST file load CDATA #IMPLIED> \n",
};
constexpr int WORKSPACE_DTD_LINES = sizeof(WORKSPACE_DTD) / sizeof(WORKSPACE_DTD[0]);

// An object keeps at most this many child records; a longer element list fails the parse.
constexpr size_t MAX_CHILD_RECORDS = 1000;

// Where the values of the file being read land; the extension classes carry it as user data.
struct WorkspaceReadTarget {
    ShapesSettings *settings;
    std::vector<QosFileEntry> *qosFiles;
};

struct WorkspaceChildRecord {
    std::vector<std::pair<std::string, std::string>> attributes;
    std::string text;
    std::string tagName;
};

// The object of a `dds` or `qav_tessel` element; `parent` first, so the reader's pointer to the
// QAVXMLObject converts back.
struct QAVXMLShapesExtensionObject {
    QAVXMLObject parent;
    std::vector<std::pair<std::string, std::string>> attributes;
    std::vector<WorkspaceChildRecord> children;
};

QAVXMLShapesExtensionObject *AsShapesObject(QAVXMLObject *object) {
    return reinterpret_cast<QAVXMLShapesExtensionObject *>(object);
}

std::vector<std::pair<std::string, std::string>> CopyAttributes(const char **attributes) {
    std::vector<std::pair<std::string, std::string>> copy;
    for (int i = 0; attributes != nullptr && attributes[i] != nullptr && attributes[i + 1] != nullptr;
         i += 2) {
        copy.emplace_back(attributes[i], attributes[i + 1]);
    }
    return copy;
}

// Decimal text as strtol with base 10 reads it ("abc" is 0), held to 32 bits.
int32_t ToInteger(const char *text) {
    long value = std::strtol(text, nullptr, 10);
    return value > INT32_MAX ? INT32_MAX : (value < INT32_MIN ? INT32_MIN : static_cast<int32_t>(value));
}

QAVXMLObject *NewObject(QAVXMLExtensionClass *extensionClass, QAVXMLObject *parent, const char **attributes,
                        QAVXMLContext *context) {
    auto *self = new QAVXMLShapesExtensionObject{};
    self->attributes = CopyAttributes(attributes);
    if (!QAVXMLObject_initialize(&self->parent, extensionClass, parent,
                                 QAVXMLHelper_getAttributeValue(attributes, "name"), nullptr)) {
        std::printf("%s error: QAVXMLShapesExtensionObject\n", "QAVXMLShapesExtensionObject_initialize");
        delete self;
        context->errorFlag = 1;
        return nullptr;
    }
    return &self->parent;
}

void DeleteObject(QAVXMLObject *object) {
    QAVXMLShapesExtensionObject *self = AsShapesObject(object);
    QAVXMLObject_finalize(&self->parent);
    delete self;
}

void OnStartTag(QAVXMLObject *object, const char *tagName, const char **attributes, QAVXMLContext *context) {
    QAVXMLShapesExtensionObject *self = AsShapesObject(object);
    if (self->children.size() >= MAX_CHILD_RECORDS) {
        std::printf("%s error processing object tag: number of non tags overpasse\n", "_onStartTag");
        context->errorFlag = 1;
        return;
    }
    self->children.push_back(WorkspaceChildRecord{CopyAttributes(attributes), "", tagName});
}

void ApplyValue(const WorkspaceChildRecord &record, WorkspaceReadTarget &target) {
    const char *text = record.text.c_str();
    if (record.tagName == "domainId") {
        target.settings->domainId = ToInteger(text);
    } else if (record.tagName == "pubInterval") {
        target.settings->pubInterval = ToInteger(text);
    } else if (record.tagName == "subInterval") {
        target.settings->subInterval = ToInteger(text);
    } else if (record.tagName == "file") {
        for (const auto &[name, value] : record.attributes) {
            if (name == "load" && (value == "true" || value == "false")) {
                target.qosFiles->push_back(QosFileEntry{record.text, value == "true"});
            }
        }
    }
}

void OnEndTag(QAVXMLObject *object, const char *tagName, const char *text, QAVXMLContext *context) {
    if (strcasecmp(tagName, QAVXMLObject_getTagName(object)) == 0 || text == nullptr || text[0] == '\0') {
        return;
    }
    QAVXMLShapesExtensionObject *self = AsShapesObject(object);
    if (self->children.empty()) {
        std::printf("%s error element NULL\n", "_onEndTag");
        context->errorFlag = 1;
        return;
    }
    WorkspaceChildRecord &record = self->children.back();
    record.text = text;
    ApplyValue(record, *static_cast<WorkspaceReadTarget *>(object->extensionClass->userData));
}

// The reader with the two classes of the file registered; freed together.
struct WorkspaceReader {
    QAVXMLParser *parser = nullptr;
    QAVXMLExtensionClass *classes[2] = {nullptr, nullptr};

    ~WorkspaceReader() {
        for (QAVXMLExtensionClass *extensionClass : classes) {
            if (parser != nullptr && extensionClass != nullptr) {
                QAVXMLParser_unregisterExtensionClass(parser, extensionClass->tagName);
            }
            QAVXMLExtensionClass_delete(extensionClass);
        }
        QAVXMLParser_delete(parser);
    }

    bool Open(WorkspaceReadTarget *target) {
        parser = QAVXMLParser_new();
        if (parser == nullptr) {
            std::printf("Error creating xml parser!\n");
            return false;
        }
        const char *tags[2] = {"dds", "qav_tessel"};
        for (int i = 0; i < 2; ++i) {
            classes[i] = QAVXMLExtensionClass_new(tags[i], target, 0, i == 0 ? 1 : 0, OnStartTag, OnEndTag,
                                                  NewObject, DeleteObject);
            if (classes[i] == nullptr) {
                std::printf(
                    "QAVXMLExtensionClass_new Error: could not install custom extension qav_tessel\n");
                return false;
            }
            if (!QAVXMLParser_registerExtensionClass(parser, classes[i])) {
                std::printf("Error registering the extension %s\n", tags[i]);
            }
        }
        return true;
    }
};

bool CreateDefaultFile(const std::string &path) {
    std::error_code error;
    std::filesystem::path folder = std::filesystem::path(path).parent_path();
    if (!folder.empty()) {
        std::filesystem::create_directories(folder, error);
    }
    FILE *file = QAVOsapi_fileOpen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    size_t length = std::strlen(WORKSPACE_DEFAULT_CONTENT);
    bool written = std::fwrite(WORKSPACE_DEFAULT_CONTENT, 1, length, file) == length;
    written = std::fflush(file) == 0 && written;
    return std::fclose(file) == 0 && written;
}

// The file's lines, each followed by "\n" (a last line without one gets one too). Only a regular
// file within the size every file read from outside is held to: the file may have been replaced
// since it was read, and a FIFO's open or read would hold the program for ever.
bool ReadLines(const std::string &path, std::string &content) {
    FILE *file = QAVOsapi_boundedFileOpenForReading(path.c_str(), QAVOsapi_FILE_MAX_SIZE, nullptr);
    if (file == nullptr) {
        return false;
    }
    char buffer[8192];
    size_t read = 0;
    while ((read = std::fread(buffer, 1, sizeof(buffer), file)) > 0) {
        content.append(buffer, read);
    }
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (!content.empty() && content.back() != '\n') {
        content += '\n';
    }
    return !failed;
}

// Replaces what lies between the first `open` and the first `close` after it.
bool ReplaceBetween(std::string &content, const char *open, const char *close, const std::string &text) {
    size_t begin = content.find(open);
    if (begin == std::string::npos) {
        return false;
    }
    begin += std::strlen(open);
    size_t end = content.find(close, begin);
    if (end == std::string::npos) {
        return false;
    }
    content.replace(begin, end - begin, text);
    return true;
}

// Writes content and one more line end beside the file, then puts it in the file's place.
bool WriteOver(const std::string &path, const std::string &content) {
    std::string temporary = path + ".new";
    FILE *file = QAVOsapi_fileOpen(temporary.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    bool written = std::fwrite(content.data(), 1, content.size(), file) == content.size() &&
                   std::fputc('\n', file) != EOF && std::fflush(file) == 0;
    written = std::fclose(file) == 0 && written;
    if (!written || std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

// A path holding '&' or '<' written as it stands would make the file unreadable at the next
// start; the reader turns the references back into the characters.
std::string EscapeText(const std::string &text) {
    std::string escaped;
    for (char c : text) {
        escaped += c == '&' ? "&amp;" : (c == '<' ? "&lt;" : (c == '>' ? "&gt;" : std::string(1, c)));
    }
    return escaped;
}

bool Rewrite(const std::string &path, const char *open, const char *close, const std::string &text) {
    std::string content;
    return ReadLines(path, content) && ReplaceBetween(content, open, close, text) && WriteOver(path, content);
}

}  // namespace

std::string Workspace_documentsFolder() {
    const char *documents = std::getenv("XDG_DOCUMENTS_DIR");
    if (documents != nullptr && documents[0] != '\0') {
        return documents;
    }
    const char *home = std::getenv("HOME");
    return std::string(home != nullptr && home[0] != '\0' ? home : ".") + "/Documents";
}

std::string Workspace_executableFolder() {
    char path[4096];
    if (!QAVOsapiProcess_getExecutablePath(path, sizeof(path))) {
        return "";
    }
    const char *slash = std::strrchr(path, '/');
    return slash == nullptr ? std::string() : std::string(path, static_cast<size_t>(slash + 1 - path));
}

std::string Workspace_find(const std::string &executableFolder, const std::string &documentsFolder) {
    std::error_code error;
    std::string local = std::string("./") + WORKSPACE_FILE_NAME;
    if (std::filesystem::exists(local, error)) {
        return local;
    }
    if (!executableFolder.empty()) {
        std::string beside = executableFolder + "../../" + WORKSPACE_FILE_NAME;
        if (std::filesystem::exists(beside, error)) {
            return beside;
        }
    }
    return documentsFolder + "/QAV/QAV Tessel " + PRODUCT_VERSION + PRODUCT_VERSION_MINOR + "/" +
           WORKSPACE_FILE_NAME;
}

WorkspaceLoadResult Workspace_load(const std::string &path, ShapesSettings &settings,
                                   std::vector<QosFileEntry> &qosFiles) {
    WorkspaceReadTarget target{&settings, &qosFiles};
    WorkspaceReader reader;
    if (!reader.Open(&target)) {
        return WorkspaceLoadResult::readerFailed;
    }
    // Only a file that is not there is made anew (or tried: a path the system refuses, too long or
    // under a folder that cannot be searched, cannot be made either). Whether it is there is asked
    // without opening it: a FIFO's open would wait for a writer for ever, and a file that is there
    // but cannot be read must not be written over. Anything there that is not a readable regular
    // file the reader refuses below.
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::symlink_status(path, error);
    if (error || status.type() == std::filesystem::file_type::not_found) {
        return CreateDefaultFile(path) ? WorkspaceLoadResult::created : WorkspaceLoadResult::notCreatable;
    }
    // A failed parse may already have applied some values: apply them only when all of it reads.
    ShapesSettings parsedSettings = settings;
    std::vector<QosFileEntry> parsedFiles = qosFiles;
    target = WorkspaceReadTarget{&parsedSettings, &parsedFiles};
    // The parser trims blanks and tabs around a file name: a relative name that starts with one
    // (under an odd $HOME or $XDG_DOCUMENTS_DIR) goes to it behind "./", the same file.
    const std::string parsedPath = !path.empty() && (path[0] == ' ' || path[0] == '\t') ? "./" + path : path;
    QAVXMLObject *root = QAVXMLParser_parseFromFile(reader.parser, const_cast<const char **>(WORKSPACE_DTD),
                                                    WORKSPACE_DTD_LINES, parsedPath.c_str(), nullptr);
    if (root == nullptr) {
        return WorkspaceLoadResult::corrupted;
    }
    QAVXMLParser_freeDOM(reader.parser, root);
    settings = parsedSettings;
    qosFiles = parsedFiles;
    return WorkspaceLoadResult::read;
}

std::string Workspace_rewritePath(const ShapesSettings &settings) {
    if (!settings.workspaceFolder.empty() && settings.workspaceFolder[0] == '/') {
        return settings.workspaceFile;
    }
    return settings.workspaceFolder + std::filesystem::path(settings.workspaceFile).filename().string();
}

bool Workspace_rewriteDomainId(const std::string &path, int32_t domainId) {
    return Rewrite(path, "<domainId>", "</domainId>", std::to_string(domainId));
}

bool Workspace_rewriteQosFiles(const std::string &path, const std::vector<QosFileEntry> &qosFiles) {
    std::string text = "\n";
    for (const QosFileEntry &entry : qosFiles) {
        text += entry.load ? "<file load=\"true\">" : "<file load=\"false\">";
        text += EscapeText(entry.path) + "</file>\n";
    }
    return Rewrite(path, "<qos>", "</qos>", text);
}

}  // namespace qav::tessel

// Loading the factory's QoS profile documents into one tree.
//
// The whole sequence runs under the factory mutex, so no query, participant creation or second
// load sees a half-built tree. A failing source frees what this load read and leaves the tree
// loaded before it (none on a first load, which the next operation that needs profiles retries). The
// environment and the working folder are read at each load. Only a fault is remembered between
// loads, so that the calls that want profiles on the way to something else do not tell it in full
// at each call (they say in a short line that it stands); the explicit load, reload and unload
// operations forget it and read every source again.
//
// Only files and in-line text are read. A path is opened as it is written (no expansion of any
// kind), only a regular file counts as present (a FIFO or device could block the load for ever),
// and a URL of any scheme other than file:// and str:// is just a file name that does not exist.

#include "dds_c/participant/participant_factory_profiles.h"

#include <cstdio>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include "dds_c/dds_registry.h"
#include "dds_c/dds_string.h"
#include "dds_c/participant/participant_factory.h"
#include "dds_c/participant/xml_configuration_services.h"
#include "dds_c/types/dds_log.h"
#include "platform/osapi/environment.h"
#include "platform/reda/string.h"

const QAVLogMessageTemplate DDS_PROFILES_LOG_LOADING = {0x020F8C00, "ERROR: loading profiles\n"};
const QAVLogMessageTemplate DDS_PROFILES_LOG_LOADING_FILE_s = {0x020F8C01,
                                                               "ERROR: loading profiles file '%s'\n"};
const QAVLogMessageTemplate DDS_PROFILES_LOG_OPENING_GROUP_s = {0x020F8C03,
                                                                "ERROR: opening profiles group files '%s'\n"};
const QAVLogMessageTemplate DDS_PROFILES_LOG_MALFORMED_URL_s = {0x020F8C04, "ERROR: malformed URL '%s'\n"};
const QAVLogMessageTemplate DDS_PROFILES_LOG_TEXT_s = {0x020F8C05, "%s\n"};
const QAVLogMessageTemplate DDS_PROFILES_LOG_ENV_ENTRY_dds = {
    0x020F8C07,
    "ERROR: VORN_QOS_PROFILES entry %d %s: no participant can be created until VORN_QOS_PROFILES is "
    "corrected: '%s'\n"};
const QAVLogMessageTemplate DDS_PROFILES_LOG_TOLD_BEFORE_ss = {0x020F8C08, "ERROR: %s: %s, see above\n"};
const QAVLogMessageTemplate DDS_PROFILES_LOG_OPENING_FILE_ss = {
    0x020F8C02, "ERROR: opening profiles file '%s': not read because it %s\n"};
const QAVLogMessageTemplate DDS_PROFILES_LOG_WORKING_FOLDER_FILE_ss = {
    0x020F8C06,
    "ERROR: the QoS profile file %s/%s of the working folder is not a valid profile document: no participant "
    "can be created until it is fixed or removed\n"};

namespace {

constexpr int32_t DDS_PROFILES_PATH_SIZE = 4096;
constexpr char DDS_PROFILES_FILE_NAME[] = "VORN_QOS_PROFILES.xml";
constexpr char DDS_PROFILES_USER_FILE_NAME[] = "USER_QOS_PROFILES.xml";

#define DDSProfiles_error(method, ...) \
    DDSLog_logIf(DDS_SUBMODULE_MASK_DOMAIN, QAVLog_LEVEL_ERROR, method, __VA_ARGS__)

// The lines of a failing load: none when its fault was told, now or before.
#define DDSProfiles_loadError(factory, method, ...)                         \
    do {                                                                    \
        if (!DDS_DomainParticipantFactory_profile_failure_toldI(factory)) { \
            DDSProfiles_error(method, __VA_ARGS__);                         \
        }                                                                   \
    } while (0)

DDS_ProfileFileRefusal DDSProfiles_refusalOf(const struct stat &info) {
    return DDS_ProfileFileRefusal{(uint64_t)info.st_dev, (uint64_t)info.st_ino, (int64_t)info.st_size,
                                  (int64_t)info.st_mtim.tv_sec, (int64_t)info.st_mtim.tv_nsec};
}

bool DDSProfiles_isRefused(const DDS_DomainParticipantFactory *factory, const DDS_ProfileFileRefusal &file) {
    for (const DDS_ProfileFileRefusal &refused : factory->refused_profile_files) {
        if (refused.inode != 0 && refused.device == file.device && refused.inode == file.inode &&
            refused.size == file.size && refused.modifiedSec == file.modifiedSec &&
            refused.modifiedNsec == file.modifiedNsec) {
            return true;
        }
    }
    return false;
}

// The profile_dtd strings of the factory QoS; count 0 selects the parser's built-in DTD.
void DDSProfiles_dtd(DDS_DomainParticipantFactory *factory, const char ***strings, int *count) {
    DDS_StringSeq *dtd = &factory->qos.profile.profile_dtd;
    *count = DDS_StringSeq_get_length(dtd);
    *strings = *count > 0 ? const_cast<const char **>(DDS_StringSeq_get_contiguous_bufferI(dtd)) : nullptr;
}

// The parsed tree becomes the factory's when it had none. FALSE when the document did not parse.
bool DDSProfiles_adopt(DDS_DomainParticipantFactory *factory, QAVXMLObject *tree) {
    if (tree == nullptr) {
        return false;
    }
    if (factory->profile_tree == nullptr) {
        factory->profile_tree = tree;
    }
    return true;
}

void DDSProfiles_setTold(DDS_DomainParticipantFactory *factory, int32_t how) {
    __atomic_store_n(&factory->profile_failure_told, how, __ATOMIC_RELAXED);
}

// A failure the XML layer told in full on one line (file, line and why) gets no line of the
// loaders' or of their callers'.
void DDSProfiles_noteToldFailure(DDS_DomainParticipantFactory *factory, bool parsed) {
    const DDS_XMLConfigurationServices *xml = DDS_XMLConfigurationServices_get();
    if (!parsed && xml->parse_failure_told != nullptr && xml->parse_failure_told(factory->xml_parser)) {
        DDSProfiles_setTold(factory, DDS_PROFILE_FAILURE_TOLD_NOW);
    }
}

// A file that did not parse is not parsed again, nor its fault printed again, until it changes or
// an explicit load forgets it: every call that wants profiles loads them while it is broken. A file
// whose parse read the environment is parsed again each time: the variable may have been set.
bool DDSProfiles_parseFile(DDS_DomainParticipantFactory *factory, const char *path) {
    const DDS_XMLConfigurationServices *xml = DDS_XMLConfigurationServices_get();
    if (xml == nullptr || factory->xml_parser == nullptr) {
        return false;
    }
    struct stat info;
    const bool identified = stat(path, &info) == 0;
    const DDS_ProfileFileRefusal file = identified ? DDSProfiles_refusalOf(info) : DDS_ProfileFileRefusal{};
    if (identified && DDSProfiles_isRefused(factory, file)) {
        DDSProfiles_setTold(factory, DDS_PROFILE_FAILURE_TOLD_BEFORE);
        snprintf(factory->profile_fault, sizeof(factory->profile_fault),
                 "the profile file '%.120s' is not valid", path);
        return false;
    }
    const char **dtd = nullptr;
    int dtdCount = 0;
    DDSProfiles_dtd(factory, &dtd, &dtdCount);
    const bool parsed = DDSProfiles_adopt(
        factory, xml->parse_from_file(factory->xml_parser, dtd, dtdCount, path, factory->profile_tree));
    const bool readEnvironment =
        xml->parse_read_environment != nullptr && xml->parse_read_environment(factory->xml_parser);
    if (!parsed && identified && !readEnvironment) {
        factory->refused_profile_files[factory->refused_profile_file_next] = file;
        factory->refused_profile_file_next =
            (factory->refused_profile_file_next + 1) % DDS_PROFILE_FILE_REFUSAL_COUNT;
    }
    DDSProfiles_noteToldFailure(factory, parsed);
    return parsed;
}

bool DDSProfiles_parseStrings(DDS_DomainParticipantFactory *factory, const char **strings, int count) {
    const DDS_XMLConfigurationServices *xml = DDS_XMLConfigurationServices_get();
    if (xml == nullptr || factory->xml_parser == nullptr || count <= 0) {
        return false;
    }
    const char **dtd = nullptr;
    int dtdCount = 0;
    DDSProfiles_dtd(factory, &dtd, &dtdCount);
    const bool parsed = DDSProfiles_adopt(
        factory,
        xml->parse_from_string(factory->xml_parser, dtd, dtdCount, strings, count, factory->profile_tree));
    DDSProfiles_noteToldFailure(factory, parsed);
    return parsed;
}

// Whether path names a regular file that opens for reading; the test handle is closed at once.
// *why says why not (see QAVOsapi_boundedFileOpenForReading). A file over the size bound counts as
// present: the parser refuses it with its size.
bool DDSProfiles_fileExists(const char *path, const char **why = nullptr) {
    return QAVOsapi_isReadableBoundedFile(path, INT64_MAX, why);
}

void DDSProfiles_freeTree(DDS_DomainParticipantFactory *factory) {
    const DDS_XMLConfigurationServices *xml = DDS_XMLConfigurationServices_get();
    if (factory->profile_tree != nullptr && xml != nullptr) {
        xml->parser_free_dom(factory->xml_parser, factory->profile_tree);
    }
    factory->profile_tree = nullptr;
}

// The resource file under home in folder (which begins with '/'), when it exists: the path is
// written to path and TRUE returned. *tooLong when the path would not fit.
bool DDSProfiles_resourcePath(char (&path)[DDS_PROFILES_PATH_SIZE], const char *home, const char *folder,
                              bool *tooLong) {
    const int written = snprintf(path, sizeof(path), "%s/%s/%s", home, folder, DDS_PROFILES_FILE_NAME);
    if (written < 0 || (size_t)written >= sizeof(path)) {
        *tooLong = true;
        return false;
    }
    return DDSProfiles_fileExists(path);
}

// One file of a URL (file:// or a plain path).
DDS_ReturnCode_t DDSProfiles_loadFileUrl(DDS_DomainParticipantFactory *factory, int *found, const char *path,
                                         DDS_Boolean reportMissing) {
    const char *const METHOD_NAME = "DDS_DomainParticipantFactory_load_profiles_from_url_groupI";
    const char *why = "";
    if (!DDSProfiles_fileExists(path, &why)) {
        if (!reportMissing) {
            return DDS_RETCODE_OK;
        }
        DDSProfiles_error(METHOD_NAME, &DDS_PROFILES_LOG_OPENING_FILE_ss, path, why);
        DDSProfiles_setTold(factory, DDS_PROFILE_FAILURE_TOLD_NOW);
        return DDS_RETCODE_ERROR;
    }
    *found = 1;
    if (!DDSProfiles_parseFile(factory, path)) {
        DDSProfiles_loadError(factory, METHOD_NAME, &DDS_PROFILES_LOG_LOADING_FILE_s, path);
        return DDS_RETCODE_ERROR;
    }
    return DDS_RETCODE_OK;
}

// A group: the elements between the '[' at open and the last ']', split at '|'.
DDS_ReturnCode_t DDSProfiles_loadGroup(DDS_DomainParticipantFactory *factory, int *found, const char *url,
                                       const char *open, DDS_Boolean reportMissing) {
    const char *const METHOD_NAME = "DDS_DomainParticipantFactory_load_profiles_from_url_groupI";
    const char *close = strrchr(url, ']');
    if (close == nullptr || close < open) {
        DDSProfiles_error(METHOD_NAME, &DDS_PROFILES_LOG_MALFORMED_URL_s, url);
        return DDS_RETCODE_ERROR;
    }
    char *list = DDS_String_alloc(strlen(url));
    if (list == nullptr) {
        DDSProfiles_error(METHOD_NAME, &DDS_LOG_OUT_OF_RESOURCES_s, "url list");
        return DDS_RETCODE_OUT_OF_RESOURCES;
    }
    memcpy(list, open + 1, (size_t)(close - open - 1));
    list[close - open - 1] = '\0';
    DDS_ReturnCode_t result = DDS_RETCODE_OK;
    char *rest = list;
    while (rest != nullptr && *found == 0) {
        int32_t length = 0;
        char *next = REDAString_splitFirstToken(&length, rest, '|');
        char saved = rest[length];
        rest[length] = '\0';
        result = DDS_DomainParticipantFactory_load_profiles_from_url_groupI(factory, found, rest,
                                                                            DDS_BOOLEAN_FALSE);
        rest[length] = saved;
        if (result != DDS_RETCODE_OK) {
            DDSProfiles_loadError(factory, METHOD_NAME, &DDS_PROFILES_LOG_LOADING);
            DDS_String_free(list);
            return result;
        }
        rest = next;
    }
    DDS_String_free(list);
    if (*found == 0 && reportMissing) {
        DDSProfiles_error(METHOD_NAME, &DDS_PROFILES_LOG_OPENING_GROUP_s, url);
        return DDS_RETCODE_ERROR;
    }
    return DDS_RETCODE_OK;
}

// In-line text: everything after str://" up to the last double quote.
DDS_ReturnCode_t DDSProfiles_loadString(DDS_DomainParticipantFactory *factory, const char *url,
                                        const char *text) {
    const char *const METHOD_NAME = "DDS_DomainParticipantFactory_load_profiles_from_url_groupI";
    char *copy = DDS_String_alloc(strlen(url));
    if (copy == nullptr) {
        DDSProfiles_error(METHOD_NAME, &DDS_LOG_OUT_OF_RESOURCES_s, "url string");
        return DDS_RETCODE_OUT_OF_RESOURCES;
    }
    strcpy(copy, text);
    char *lastQuote = strrchr(copy, '"');
    if (lastQuote == nullptr) {
        DDSProfiles_error(METHOD_NAME, &DDS_PROFILES_LOG_MALFORMED_URL_s, copy);
        DDS_String_free(copy);
        return DDS_RETCODE_ERROR;
    }
    *lastQuote = '\0';
    const char *pieces[] = {copy};
    bool parsed = DDSProfiles_parseStrings(factory, pieces, 1);
    DDS_String_free(copy);
    if (!parsed) {
        DDSProfiles_loadError(factory, METHOD_NAME, &DDS_PROFILES_LOG_LOADING);
        return DDS_RETCODE_ERROR;
    }
    return DDS_RETCODE_OK;
}

// Step 6 of the loading sequence: the element marked is_default_qos gives the factory's default
// participant QoS, unless what it gives is the built-in default.
DDS_ReturnCode_t DDSProfiles_applyDefaultQos(DDS_DomainParticipantFactory *factory) {
    const DDS_XMLConfigurationServices *xml = DDS_XMLConfigurationServices_get();
    if (factory->profile_tree == nullptr || xml == nullptr) {
        return DDS_RETCODE_OK;
    }
    QAVXMLObject *element = xml->get_default_qos_object(factory->profile_tree);
    const char *tag = element != nullptr ? xml->get_tag_name(element) : nullptr;
    if (tag == nullptr) {
        return DDS_RETCODE_OK;
    }
    const DDS_DomainParticipantQos *qos = nullptr;
    DDS_Boolean usedDefault = DDS_BOOLEAN_FALSE;
    if (strcmp(tag, "qos_profile") == 0) {
        qos = xml->profile_get_participant_qos(element, &usedDefault, nullptr);
    } else if (strcmp(tag, "participant_qos") == 0) {
        qos = xml->participant_qos_get_dds_qos(element);
    }
    if (qos == nullptr || usedDefault) {
        return DDS_RETCODE_OK;
    }
    return DDS_DomainParticipantFactory_set_default_participant_qos(factory, qos);
}

// Why the file a VORN_QOS_PROFILES entry names cannot be read, or NULL when it can (or the entry
// is a group or in-line text, which their loader checks).
const char *DDSProfiles_envEntryFault(const char *entry) {
    const char *start = entry + strspn(entry, " \t");
    if (*start == '\0') {
        return "is empty (two ';' side by side)";
    }
    if (*start == '[' || strstr(entry, "str://\"") != nullptr) {
        return nullptr;
    }
    const char *file = strstr(entry, "file://");
    const char *path = file != nullptr ? file + strlen("file://") : entry;
    struct stat info;
    if (stat(path, &info) != 0) {
        const size_t length = strlen(path);
        const bool blanks = path[0] == ' ' || path[0] == '\t' ||
                            (length > 0 && (path[length - 1] == ' ' || path[length - 1] == '\t'));
        return blanks ? "names no file: blanks around a path are part of the file name"
                      : "names a file that does not exist";
    }
    if (S_ISDIR(info.st_mode)) {
        return "names a folder, not a file";
    }
    if (!S_ISREG(info.st_mode)) {
        return "names something that is not a regular file";
    }
    if (access(path, R_OK) != 0) {
        return "names a file that cannot be read (permissions)";
    }
    return nullptr;
}

// A fingerprint of one fault: the variable's value, the entry's place and the reason.
uint64_t DDSProfiles_faultFingerprint(const char *list, int32_t entry, const char *reason) {
    uint64_t hash = 0xcbf29ce484222325ULL;  // FNV-1a
    const auto mix = [&hash](const char *text) {
        for (const char *c = text; *c != '\0'; ++c) {
            hash = (hash ^ (uint8_t)*c) * 0x100000001b3ULL;
        }
        hash = (hash ^ 0xffU) * 0x100000001b3ULL;
    };
    mix(list);
    mix(reason);
    return hash ^ (uint64_t)entry;
}

// Checks each entry of VORN_QOS_PROFILES before any is read: the first that names no readable file
// fails the load with one line that says which entry and why. The same fault met again at the next
// load (the same value, entry and reason) is not told again: every call that wants profiles loads
// them while it lasts.
bool DDSProfiles_envEntriesReadable(DDS_DomainParticipantFactory *factory, const char *list) {
    const char *const METHOD_NAME = "DDS_DomainParticipantFactory_load_profiles_from_env_varI";
    DDS_StringSeq entries = DDS_SEQUENCE_INITIALIZER;
    if (DDS_StringSeq_from_delimited_string(&entries, list, ';') != DDS_RETCODE_OK) {
        DDS_StringSeq_finalize(&entries);
        return true;  // the list loader reports it
    }
    bool readable = true;
    for (DDS_Long i = 0; i < DDS_StringSeq_get_length(&entries) && readable; ++i) {
        const char *entry = DDS_StringSeq_get(&entries, i);
        const char *reason = entry != nullptr ? DDSProfiles_envEntryFault(entry) : nullptr;
        if (reason == nullptr) {
            continue;
        }
        readable = false;
        const uint64_t fingerprint = DDSProfiles_faultFingerprint(list, i, reason);
        snprintf(factory->profile_fault, sizeof(factory->profile_fault), "VORN_QOS_PROFILES entry %d",
                 (int)(i + 1));
        if (fingerprint == factory->told_env_fault) {
            DDSProfiles_setTold(factory, DDS_PROFILE_FAILURE_TOLD_BEFORE);
        } else {
            factory->told_env_fault = fingerprint;
            DDSProfiles_error(METHOD_NAME, &DDS_PROFILES_LOG_ENV_ENTRY_dds, (int)(i + 1), reason, entry);
            DDSProfiles_setTold(factory, DDS_PROFILE_FAILURE_TOLD_NOW);
        }
    }
    if (readable) {
        factory->told_env_fault = 0;
    }
    DDS_StringSeq_finalize(&entries);
    return readable;
}

// Steps 4 to 6: the sources in order, then the default QoS.
DDS_ReturnCode_t DDSProfiles_loadSources(DDS_DomainParticipantFactory *factory) {
    const DDS_ProfileQosPolicy &policy = factory->qos.profile;
    DDS_ReturnCode_t result = DDS_RETCODE_OK;
    if (!policy.skip_resource_dir) {
        result = DDS_DomainParticipantFactory_load_profiles_from_resource_dirI(factory);
    }
    if (result == DDS_RETCODE_OK && !policy.skip_env_var) {
        result = DDS_DomainParticipantFactory_load_profiles_from_env_varI(factory);
        if (result != DDS_RETCODE_OK) {
            result = DDS_RETCODE_ERROR;
        }
    }
    if (result == DDS_RETCODE_OK && !policy.skip_current_dir) {
        result = DDS_DomainParticipantFactory_load_profiles_from_current_dirI(factory);
    }
    if (result == DDS_RETCODE_OK) {
        result = DDS_DomainParticipantFactory_load_profiles_from_policyI(factory);
    }
    if (result == DDS_RETCODE_OK) {
        result = DDSProfiles_applyDefaultQos(factory);
    }
    return result;
}

}  // namespace

DDS_ReturnCode_t DDS_DomainParticipantFactory_load_profilesI(DDS_DomainParticipantFactory *factory,
                                                             DDS_Boolean reload) {
    const char *const METHOD_NAME = "DDS_DomainParticipantFactory_load_profilesI";
    if (factory == nullptr) {
        DDSProfiles_error(METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s, "self");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    if (DDS_DomainParticipantFactory_lockI(factory) != 0) {
        return DDS_RETCODE_ERROR;
    }
    DDS_ReturnCode_t result = DDS_RETCODE_OK;
    if (reload || factory->profile_tree == nullptr) {
        DDSProfiles_setTold(factory, DDS_PROFILE_FAILURE_NOT_TOLD);
        // The new tree is built beside the one loaded before, which a failed reload keeps: a
        // typing error in a profile file must not take the running process's profiles away.
        QAVXMLObject *previous = factory->profile_tree;
        factory->profile_tree = nullptr;
        result = DDSProfiles_loadSources(factory);
        if (result != DDS_RETCODE_OK) {
            DDSProfiles_loadError(factory, METHOD_NAME, &DDS_PROFILES_LOG_LOADING);
            DDSProfiles_freeTree(factory);
            factory->profile_tree = previous;
        } else if (previous != nullptr) {
            QAVXMLObject *loaded = factory->profile_tree;
            factory->profile_tree = previous;
            DDSProfiles_freeTree(factory);
            factory->profile_tree = loaded;
        }
    }
    DDS_DomainParticipantFactory_unlockI(factory);
    return result;
}

DDS_ReturnCode_t DDS_DomainParticipantFactory_load_profiles_from_resource_dirI(
    DDS_DomainParticipantFactory *factory) {
    const char *const METHOD_NAME = "DDS_DomainParticipantFactory_load_profiles_from_resource_dirI";
    char home[QAVOsapi_CONFIG_TEXT_SIZE] = {};
    if (QAVOsapi_envVarOrFileGet(home, sizeof(home), "VORNHOME", nullptr, 0, 0) == nullptr) {
        return DDS_RETCODE_OK;
    }
    DDS_ProductVersion_t version = {};
    DDS_ProductVersion_get_current(&version);
    char versioned[64];
    snprintf(versioned, sizeof(versioned), "/resource/qos_profiles_%d.%d%c/xml", version.major, version.minor,
             version.release);
    char path[DDS_PROFILES_PATH_SIZE];
    bool tooLong = false;
    bool exists = DDSProfiles_resourcePath(path, home, versioned, &tooLong);
    if (!exists && !tooLong) {
        exists = DDSProfiles_resourcePath(path, home, "/resource/qos_profiles/xml", &tooLong);
    }
    if (tooLong) {
        DDSProfiles_error(METHOD_NAME, &DDS_PROFILES_LOG_TEXT_s, "builtin profile path too long");
        return DDS_RETCODE_ERROR;
    }
    if (!exists) {
        return DDS_RETCODE_OK;
    }
    if (!DDSProfiles_parseFile(factory, path)) {
        DDSProfiles_loadError(factory, METHOD_NAME, &DDS_PROFILES_LOG_LOADING_FILE_s, path);
        return DDS_RETCODE_ERROR;
    }
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_DomainParticipantFactory_load_profiles_from_env_varI(
    DDS_DomainParticipantFactory *factory) {
    const char *const METHOD_NAME = "DDS_DomainParticipantFactory_load_profiles_from_env_varI";
    char list[QAVOsapi_CONFIG_TEXT_SIZE] = {};
    if (QAVOsapi_envVarOrFileGet(list, sizeof(list), "VORN_QOS_PROFILES", nullptr, 0, 0) == nullptr) {
        return DDS_RETCODE_OK;
    }
    // One ';' at either end separates nothing: the list splitter drops one at the end, and one at
    // the start goes here, so that appending ("$VORN_QOS_PROFILES;b.xml") works from an empty value.
    const char *entries = list[0] == ';' ? list + 1 : list;
    DDS_ReturnCode_t result =
        DDSProfiles_envEntriesReadable(factory, entries)
            ? DDS_DomainParticipantFactory_load_profiles_from_url_listI(factory, entries)
            : DDS_RETCODE_ERROR;
    if (result != DDS_RETCODE_OK) {
        DDSProfiles_loadError(factory, METHOD_NAME, &DDS_PROFILES_LOG_LOADING);
    }
    return result;
}

DDS_ReturnCode_t DDS_DomainParticipantFactory_load_profiles_from_url_listI(
    DDS_DomainParticipantFactory *factory, const char *text) {
    const char *const METHOD_NAME = "DDS_DomainParticipantFactory_load_profiles_from_url_listI";
    DDS_StringSeq urls = DDS_SEQUENCE_INITIALIZER;
    DDS_ReturnCode_t result = DDS_StringSeq_from_delimited_string(&urls, text, ';');
    if (result == DDS_RETCODE_OK) {
        result = DDS_DomainParticipantFactory_load_profiles_from_url_sequenceI(factory, &urls);
    }
    if (result != DDS_RETCODE_OK) {
        DDSProfiles_loadError(factory, METHOD_NAME, &DDS_PROFILES_LOG_LOADING);
    }
    DDS_StringSeq_finalize(&urls);
    return result;
}

DDS_ReturnCode_t DDS_DomainParticipantFactory_load_profiles_from_url_sequenceI(
    DDS_DomainParticipantFactory *factory, const DDS_StringSeq *urls) {
    const char *const METHOD_NAME = "DDS_DomainParticipantFactory_load_profiles_from_url_sequenceI";
    DDS_StringSeq *sequence = const_cast<DDS_StringSeq *>(urls);
    for (DDS_Long i = 0; i < DDS_StringSeq_get_length(sequence); ++i) {
        const char *url = DDS_StringSeq_get(sequence, i);
        int found = 0;
        DDS_ReturnCode_t result = url != nullptr ? DDS_DomainParticipantFactory_load_profiles_from_url_groupI(
                                                       factory, &found, url, DDS_BOOLEAN_TRUE)
                                                 : DDS_RETCODE_BAD_PARAMETER;
        if (result != DDS_RETCODE_OK) {
            DDSProfiles_loadError(factory, METHOD_NAME, &DDS_PROFILES_LOG_LOADING);
            return result;
        }
    }
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_DomainParticipantFactory_load_profiles_from_string_sequenceI(
    DDS_DomainParticipantFactory *factory, const DDS_StringSeq *strings) {
    const char *const METHOD_NAME = "DDS_DomainParticipantFactory_load_profiles_from_string_sequenceI";
    DDS_StringSeq *sequence = const_cast<DDS_StringSeq *>(strings);
    const char **pieces = const_cast<const char **>(DDS_StringSeq_get_contiguous_bufferI(sequence));
    DDS_Long count = DDS_StringSeq_get_length(sequence);
    if (pieces == nullptr || DDS_StringSeq_has_null_elementI(sequence) ||
        !DDSProfiles_parseStrings(factory, pieces, count)) {
        DDSProfiles_loadError(factory, METHOD_NAME, &DDS_PROFILES_LOG_LOADING);
        return DDS_RETCODE_ERROR;
    }
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_DomainParticipantFactory_load_profiles_from_current_dirI(
    DDS_DomainParticipantFactory *factory) {
    const char *const METHOD_NAME = "DDS_DomainParticipantFactory_load_profiles_from_current_dirI";
    // Both files are tested before either is parsed.
    const struct {
        const char *name;
        bool exists;
    } files[] = {{DDS_PROFILES_FILE_NAME, DDSProfiles_fileExists(DDS_PROFILES_FILE_NAME)},
                 {DDS_PROFILES_USER_FILE_NAME, DDSProfiles_fileExists(DDS_PROFILES_USER_FILE_NAME)}};
    for (const auto &file : files) {
        if (!file.exists || DDSProfiles_parseFile(factory, file.name)) {
            continue;
        }
        DDSProfiles_loadError(factory, METHOD_NAME, &DDS_PROFILES_LOG_LOADING_FILE_s, file.name);
        // A file nobody named is read by every creation, whatever profile it asks for: the user
        // is told which file stops it, and what makes creation work again.
        char folder[DDS_PROFILES_PATH_SIZE];
        DDSProfiles_loadError(factory, METHOD_NAME, &DDS_PROFILES_LOG_WORKING_FOLDER_FILE_ss,
                              getcwd(folder, sizeof(folder)) != nullptr ? folder : ".", file.name);
        return DDS_RETCODE_ERROR;
    }
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_DomainParticipantFactory_load_profiles_from_policyI(
    DDS_DomainParticipantFactory *factory) {
    const char *const METHOD_NAME = "DDS_DomainParticipantFactory_load_profiles_from_policyI";
    DDS_ProfileQosPolicy &policy = factory->qos.profile;
    DDS_ReturnCode_t result = DDS_RETCODE_OK;
    if (DDS_StringSeq_get_length(&policy.url_profile) > 0) {
        result = DDS_DomainParticipantFactory_load_profiles_from_url_sequenceI(factory, &policy.url_profile);
    }
    if (result == DDS_RETCODE_OK && DDS_StringSeq_get_length(&policy.string_profile) > 0) {
        result =
            DDS_DomainParticipantFactory_load_profiles_from_string_sequenceI(factory, &policy.string_profile);
    }
    if (result != DDS_RETCODE_OK) {
        DDSProfiles_loadError(factory, METHOD_NAME, &DDS_PROFILES_LOG_LOADING);
    }
    return result;
}

DDS_ReturnCode_t DDS_DomainParticipantFactory_load_profiles_from_url_groupI(
    DDS_DomainParticipantFactory *factory, int *found, const char *url, DDS_Boolean report_missing) {
    *found = 0;
    const char *start = url + strspn(url, " \t");
    if (*start == '[') {
        return DDSProfiles_loadGroup(factory, found, url, start, report_missing);
    }
    const char *file = strstr(url, "file://");
    if (file != nullptr) {
        return DDSProfiles_loadFileUrl(factory, found, file + strlen("file://"), report_missing);
    }
    const char *text = strstr(url, "str://\"");
    if (text != nullptr) {
        return DDSProfiles_loadString(factory, url, text + strlen("str://\""));
    }
    return DDSProfiles_loadFileUrl(factory, found, url, report_missing);
}

DDS_ReturnCode_t DDS_DomainParticipantFactory_load_profiles(DDS_DomainParticipantFactory *self) {
    const char *const METHOD_NAME = "DDS_DomainParticipantFactory_load_profiles";
    if (self == nullptr) {
        DDSProfiles_error(METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s, "self");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    // An explicit load reads every source again, a file refused before included.
    if (DDS_DomainParticipantFactory_lockI(self) != 0) {
        return DDS_RETCODE_ERROR;
    }
    DDS_DomainParticipantFactory_forget_profile_faultsI(self);
    const DDS_ReturnCode_t result = DDS_DomainParticipantFactory_load_profilesI(self, DDS_BOOLEAN_FALSE);
    DDS_DomainParticipantFactory_unlockI(self);
    if (result != DDS_RETCODE_OK) {
        DDSProfiles_loadError(self, METHOD_NAME, &DDS_PROFILES_LOG_LOADING);
        return DDS_RETCODE_ERROR;
    }
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_DomainParticipantFactory_reload_profiles(DDS_DomainParticipantFactory *self) {
    const char *const METHOD_NAME = "DDS_DomainParticipantFactory_reload_profiles";
    if (self == nullptr) {
        DDSProfiles_error(METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s, "self");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    if (DDS_DomainParticipantFactory_lockI(self) != 0) {
        return DDS_RETCODE_ERROR;
    }
    DDS_DomainParticipantFactory_forget_profile_faultsI(self);
    const DDS_ReturnCode_t result = DDS_DomainParticipantFactory_load_profilesI(self, DDS_BOOLEAN_TRUE);
    DDS_DomainParticipantFactory_unlockI(self);
    if (result != DDS_RETCODE_OK) {
        DDSProfiles_loadError(self, METHOD_NAME, &DDS_PROFILES_LOG_LOADING);
        return DDS_RETCODE_ERROR;
    }
    return DDS_RETCODE_OK;
}

void DDS_DomainParticipantFactory_forget_profile_faultsI(DDS_DomainParticipantFactory *factory) {
    for (DDS_ProfileFileRefusal &refused : factory->refused_profile_files) {
        refused = DDS_ProfileFileRefusal{};
    }
    factory->refused_profile_file_next = 0;
    factory->told_env_fault = 0;
}

void DDS_DomainParticipantFactory_log_profile_failureI(DDS_DomainParticipantFactory *factory,
                                                       uint32_t submoduleBit, const char *methodName,
                                                       const char *what, const QAVLogMessageTemplate *line) {
    char fault[sizeof(factory->profile_fault)] = "";
    switch (__atomic_load_n(&factory->profile_failure_told, __ATOMIC_RELAXED)) {
        case DDS_PROFILE_FAILURE_TOLD_NOW:
            return;
        case DDS_PROFILE_FAILURE_TOLD_BEFORE:
            // Another thread's load may be naming a fault meanwhile: the name is read under the mutex.
            if (DDS_DomainParticipantFactory_lockI(factory) == 0) {
                memcpy(fault, factory->profile_fault, sizeof(fault));
                DDS_DomainParticipantFactory_unlockI(factory);
            }
            DDSLog_logIf(submoduleBit, QAVLog_LEVEL_ERROR, methodName, &DDS_PROFILES_LOG_TOLD_BEFORE_ss, what,
                         fault);
            return;
        default:
            DDSLog_logIf(submoduleBit, QAVLog_LEVEL_ERROR, methodName, line);
            return;
    }
}

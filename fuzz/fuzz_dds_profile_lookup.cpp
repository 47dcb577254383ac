// The factory's lookups over the profiles it loaded, with the document read from the profile
// folder that VORNHOME names: the input gives VORNHOME's form, the document's text and then
// the lookups, with library, profile, topic and type names of the input. The factory reloads
// from its resource folder alone (the variable list and the working folder's files skipped),
// which reads VORNHOME, builds the versioned folder's path (falling back to the unversioned
// one) and parses the file found there; then each lookup runs: the QoS of every entity kind
// from a profile (with and without a topic), the default participant QoS and its setting from a
// profile, the default library and profile set and read back, the lists of libraries, profiles
// and type libraries into owned sequences or into loaned ones whose strings the input sizes,
// and a type code from a type library. Every input starts from no default library, profile or
// participant QoS of an earlier one.
//
// Input layout: [home] [document up to its first zero octet] then lookups, each [kind] and
// the names it needs, each up to its first zero octet (the end of the input ends a name).
// home % 6: VORNHOME unset, the folder with the document in its versioned or its unversioned
// sub-folder, the folder with a trailing '/', a folder that does not exist, or a path of
// 3990 + home / 6 more octets, around the longest a profile file's path may be. A lookup's kind: bits 0-4
// choose the lookup, bit 5 gives no library name (NULL), bit 6 no profile name (NULL) and, for the lists, bit
// 7 a loaned sequence.
//
// What must hold, or the target aborts: every answer is one the factory documents; a default
// library or profile set is read back as given; a list that succeeds fits its names into the
// strings a loaned sequence lent; a reload of the same folder answers the same. The folder is
// one of the target's own, made once and removed at exit; nothing else is read.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dds_c/dds_domain_participant_factory.h"
#include "dds_c/dds_participant_qos.h"
#include "dds_c/dds_qos_profiles.h"
#include "dds_c/dds_reader_qos.h"
#include "dds_c/dds_registry.h"
#include "dds_c/dds_topic_qos.h"
#include "dds_c/dds_writer_qos.h"

namespace {

constexpr int MAX_LOOKUPS = 16;
constexpr size_t MAX_LOANED = 8;

[[noreturn]] void fail(const char *what, long code) {
    fprintf(stderr, "fuzz_dds_profile_lookup: %s (%ld)\n", what, code);
    abort();
}

struct Input {
    const uint8_t *data;
    size_t size;
    uint8_t u8() {
        if (size == 0) {
            return 0;
        }
        --size;
        return *data++;
    }
    std::string text() {
        std::string s;
        while (size > 0 && *data != 0) {
            s.push_back((char)*data++);
            --size;
        }
        if (size > 0) {
            ++data;
            --size;
        }
        return s;
    }
};

struct Folders {
    std::string home;
    std::string versioned;  // the versioned sub-folder's name
    std::string versionedFile;
    std::string unversionedFile;
};

void makeFolder(const std::string &path) {
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        fail("cannot make a folder", errno);
    }
}

const Folders &folders();

// The folder goes with the process (libFuzzer ends a run by exit()).
void removeFolders() {
    const Folders &f = folders();
    unlink(f.versionedFile.c_str());
    unlink(f.unversionedFile.c_str());
    for (const std::string &sub : {f.versioned, std::string("qos_profiles")}) {
        rmdir((f.home + "/resource/" + sub + "/xml").c_str());
        rmdir((f.home + "/resource/" + sub).c_str());
    }
    rmdir((f.home + "/resource").c_str());
    rmdir(f.home.c_str());
}

// VORNHOME's folder with both resource sub-folders, made once.
const Folders &folders() {
    static const Folders made = [] {
        char home[] = "/tmp/fuzz_dds_profile_lookup.XXXXXX";
        if (mkdtemp(home) == nullptr) {
            fail("no folder", errno);
        }
        DDS_ProductVersion_t version = {};
        DDS_ProductVersion_get_current(&version);
        char versioned[64];
        snprintf(versioned, sizeof(versioned), "qos_profiles_%d.%d%c", version.major, version.minor,
                 version.release);
        Folders f;
        f.home = home;
        f.versioned = versioned;
        makeFolder(f.home + "/resource");
        for (const std::string &sub : {std::string(versioned), std::string("qos_profiles")}) {
            makeFolder(f.home + "/resource/" + sub);
            makeFolder(f.home + "/resource/" + sub + "/xml");
        }
        f.versionedFile = f.home + "/resource/" + versioned + "/xml/VORN_QOS_PROFILES.xml";
        f.unversionedFile = f.home + "/resource/qos_profiles/xml/VORN_QOS_PROFILES.xml";
        return f;
    }();
    return made;
}

// The factory's own default participant QoS, read before any profile could change it.
DDS_DomainParticipantQos initialParticipantQos = DDS_DomainParticipantQos_INITIALIZER;

DDS_DomainParticipantFactory *factory() {
    static DDS_DomainParticipantFactory *made = [] {
        (void)folders();
        atexit(removeFolders);
        unsetenv("VORNHOME");
        DDS_DomainParticipantFactory *f = DDS_DomainParticipantFactory_get_instance();
        DDS_DomainParticipantFactoryQos qos = DDS_DomainParticipantFactoryQos_INITIALIZER;
        if (f == nullptr || DDS_DomainParticipantFactory_get_qos(f, &qos) != DDS_RETCODE_OK) {
            fail("no factory", 0);
        }
        qos.profile.skip_resource_dir = DDS_BOOLEAN_FALSE;
        qos.profile.skip_current_dir = DDS_BOOLEAN_TRUE;
        qos.profile.skip_env_var = DDS_BOOLEAN_TRUE;
        if (DDS_DomainParticipantFactory_set_qos(f, &qos) != DDS_RETCODE_OK) {
            fail("factory QoS refused", 0);
        }
        DDS_DomainParticipantFactoryQos_finalize(&qos);
        if (DDS_DomainParticipantFactory_get_default_participant_qos(f, &initialParticipantQos) !=
            DDS_RETCODE_OK) {
            fail("no default participant QoS", 0);
        }
        return f;
    }();
    return made;
}

void writeFile(const std::string &path, const std::string &text) {
    FILE *file = fopen(path.c_str(), "w");
    if (file == nullptr || fwrite(text.data(), 1, text.size(), file) != text.size() || fclose(file) != 0) {
        fail("cannot write the document", errno);
    }
}

// VORNHOME and the document as the input's first octet says.
void placeDocument(uint8_t home, const std::string &document) {
    const Folders &f = folders();
    unlink(f.versionedFile.c_str());
    unlink(f.unversionedFile.c_str());
    std::string value;
    switch (home % 6) {
        case 0:
            unsetenv("VORNHOME");
            return;
        case 1:
        case 3:
            writeFile(f.versionedFile, document);
            value = home % 6 == 3 ? f.home + "/" : f.home;
            break;
        case 2:
            writeFile(f.unversionedFile, document);
            value = f.home;
            break;
        case 4:
            value = f.home + "/absent";
            break;
        default:
            // Around the longest path a profile file may have: the folder's name less the
            // resource sub-folder's, the file's and the separators'.
            value = f.home + "/" + std::string(3990 + home / 6, 'a');
            break;
    }
    if (setenv("VORNHOME", value.c_str(), 1) != 0) {
        fail("setenv", errno);
    }
}

void expect(DDS_ReturnCode_t code, const char *what) {
    if (code != DDS_RETCODE_OK && code != DDS_RETCODE_ERROR && code != DDS_RETCODE_BAD_PARAMETER &&
        code != DDS_RETCODE_OUT_OF_RESOURCES && code != DDS_RETCODE_INCONSISTENT_POLICY) {
        fail(what, code);
    }
}

const char *nameOrNull(const std::string &name, bool none) {
    return none ? nullptr : name.c_str();
}

// Lists into an owned sequence or into loaned strings of lengths the input gives.
void list(DDS_DomainParticipantFactory *f, int which, bool loaned, const char *library, Input &in) {
    DDS_StringSeq names = DDS_SEQUENCE_INITIALIZER;
    std::vector<std::vector<char>> storage;
    std::vector<char *> strings;
    if (loaned) {
        const size_t count = in.u8() % (MAX_LOANED + 1);
        for (size_t i = 0; i < count; ++i) {
            storage.emplace_back(in.u8() % 24 + 1, 'x');
            storage.back().back() = '\0';
        }
        for (std::vector<char> &s : storage) {
            strings.push_back(s.data());
        }
        if (!DDS_StringSeq_loan_contiguous(&names, strings.data(), 0, (DDS_Long)strings.size())) {
            fail("cannot loan", 0);
        }
    }
    DDS_ReturnCode_t code = DDS_RETCODE_OK;
    switch (which) {
        case 0:
            code = DDS_DomainParticipantFactory_get_qos_profile_libraries(f, &names);
            break;
        case 1:
            code = DDS_DomainParticipantFactory_get_qos_profiles(f, &names, library);
            break;
        default:
            code = DDS_DomainParticipantFactory_get_type_libraries(f, &names);
            break;
    }
    expect(code, "a list answered");
    if (code == DDS_RETCODE_OK) {
        for (DDS_Long i = 0; i < DDS_StringSeq_get_length(&names); ++i) {
            const char *name = DDS_StringSeq_get(&names, i);
            if (name == nullptr || (loaned && strlen(name) + 1 > storage[(size_t)i].size())) {
                fail("a listed name that is not there", i);
            }
        }
    }
    if (loaned) {
        DDS_StringSeq_unloan(&names);
    }
    DDS_StringSeq_finalize(&names);
}

template <typename Qos, typename Get>
void getQos(Qos initial, DDS_ReturnCode_t (*finalize)(Qos *), Get get) {
    Qos qos = initial;
    expect(get(&qos), "a QoS lookup answered");
    finalize(&qos);
}

void sameName(const char *got, const char *set) {
    if ((got == nullptr) != (set == nullptr) || (got != nullptr && strcmp(got, set) != 0)) {
        fail("a default name read back otherwise", 0);
    }
}

void lookUp(DDS_DomainParticipantFactory *f, Input &in) {
    const uint8_t kind = in.u8();
    const std::string libraryText = in.text();
    const std::string profileText = (kind & 0x1F) <= 12 ? in.text() : std::string();
    const char *library = nameOrNull(libraryText, (kind & 0x20) != 0);
    const char *profile = nameOrNull(profileText, (kind & 0x40) != 0);
    // A topic name only where a lookup takes one: the names after it are the next lookup's.
    const auto topic = [&in]() { return in.text(); };
    switch (kind & 0x1F) {
        case 0:
            return getQos(DDS_DomainParticipantQos DDS_DomainParticipantQos_INITIALIZER,
                          DDS_DomainParticipantQos_finalize, [&](DDS_DomainParticipantQos *q) {
                              return DDS_DomainParticipantFactory_get_participant_qos_from_profile(
                                  f, q, library, profile);
                          });
        case 1:
            return getQos(DDS_PublisherQos DDS_PublisherQos_INITIALIZER, DDS_PublisherQos_finalize,
                          [&](DDS_PublisherQos *q) {
                              return DDS_DomainParticipantFactory_get_publisher_qos_from_profile(
                                  f, q, library, profile);
                          });
        case 2:
            return getQos(DDS_SubscriberQos DDS_SubscriberQos_INITIALIZER, DDS_SubscriberQos_finalize,
                          [&](DDS_SubscriberQos *q) {
                              return DDS_DomainParticipantFactory_get_subscriber_qos_from_profile(
                                  f, q, library, profile);
                          });
        case 3: {
            const std::string t = topic();
            return getQos(DDS_DataWriterQos DDS_DataWriterQos_INITIALIZER, DDS_DataWriterQos_finalize,
                          [&](DDS_DataWriterQos *q) {
                              return DDS_DomainParticipantFactory_get_datawriter_qos_from_profile(
                                  f, q, library, profile, t.c_str());
                          });
        }
        case 4: {
            const std::string t = topic();
            return getQos(DDS_DataReaderQos DDS_DataReaderQos_INITIALIZER, DDS_DataReaderQos_finalize,
                          [&](DDS_DataReaderQos *q) {
                              return DDS_DomainParticipantFactory_get_datareader_qos_from_profile(
                                  f, q, library, profile, t.c_str());
                          });
        }
        case 5: {
            const std::string t = topic();
            return getQos(DDS_TopicQos DDS_TopicQos_INITIALIZER, DDS_TopicQos_finalize, [&](DDS_TopicQos *q) {
                return DDS_DomainParticipantFactory_get_topic_qos_from_profile(f, q, library, profile,
                                                                               t.c_str());
            });
        }
        case 6:
            return getQos(DDS_DataWriterQos DDS_DataWriterQos_INITIALIZER, DDS_DataWriterQos_finalize,
                          [&](DDS_DataWriterQos *q) {
                              return DDS_DomainParticipantFactory_get_datawriter_qos_from_profile_no_topic(
                                  f, q, library, profile);
                          });
        case 7:
            return getQos(DDS_DataReaderQos DDS_DataReaderQos_INITIALIZER, DDS_DataReaderQos_finalize,
                          [&](DDS_DataReaderQos *q) {
                              return DDS_DomainParticipantFactory_get_datareader_qos_from_profile_no_topic(
                                  f, q, library, profile);
                          });
        case 8:
            return getQos(DDS_TopicQos DDS_TopicQos_INITIALIZER, DDS_TopicQos_finalize, [&](DDS_TopicQos *q) {
                return DDS_DomainParticipantFactory_get_topic_qos_from_profile_no_topic(f, q, library,
                                                                                        profile);
            });
        case 9:
            return getQos(DDS_DomainParticipantQos DDS_DomainParticipantQos_INITIALIZER,
                          DDS_DomainParticipantQos_finalize, [&](DDS_DomainParticipantQos *q) {
                              return DDS_DomainParticipantFactory_get_default_participant_qos(f, q);
                          });
        case 10:
            return expect(
                DDS_DomainParticipantFactory_set_default_participant_qos_with_profile(f, library, profile),
                "setting the default participant QoS answered");
        case 11: {
            const DDS_ReturnCode_t code = DDS_DomainParticipantFactory_set_default_library(f, library);
            expect(code, "setting the default library answered");
            if (code == DDS_RETCODE_OK) {
                sameName(DDS_DomainParticipantFactory_get_default_library(f), library);
            }
            return;
        }
        case 12: {
            const DDS_ReturnCode_t code =
                DDS_DomainParticipantFactory_set_default_profile(f, library, profile);
            expect(code, "setting the default profile answered");
            if (code == DDS_RETCODE_OK) {
                sameName(DDS_DomainParticipantFactory_get_default_profile(f), profile);
            }
            return;
        }
        case 13:
        case 14:
        case 15:
            return list(f, (kind & 0x1F) - 13, (kind & 0x80) != 0, library, in);
        case 16:
            (void)DDS_DomainParticipantFactory_get_typecode_from_type_library(f, library, topic().c_str());
            return;
        case 17:
            (void)DDS_DomainParticipantFactory_get_default_profile_library(f);
            return;
        case 18:
            return expect(DDS_DomainParticipantFactory_unload_profiles(f), "unloading answered");
        default:
            return expect(DDS_DomainParticipantFactory_load_profiles(f), "loading answered");
    }
}

// No profile or default of an earlier input stays: the profiles of no source at all, then no
// default names or participant QoS.
void forgetDefaults(DDS_DomainParticipantFactory *f) {
    unsetenv("VORNHOME");
    if (DDS_DomainParticipantFactory_reload_profiles(f) != DDS_RETCODE_OK) {
        fail("no source at all does not load", 0);
    }
    if (DDS_DomainParticipantFactory_set_default_library(f, nullptr) != DDS_RETCODE_OK ||
        DDS_DomainParticipantFactory_set_default_profile(f, nullptr, nullptr) != DDS_RETCODE_OK ||
        DDS_DomainParticipantFactory_set_default_participant_qos(f, &initialParticipantQos) !=
            DDS_RETCODE_OK) {
        fail("the defaults cannot be cleared", 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    DDS_DomainParticipantFactory *f = factory();
    Input in = {data, size};
    forgetDefaults(f);
    const uint8_t home = in.u8();
    placeDocument(home, in.text());
    const DDS_ReturnCode_t loaded = DDS_DomainParticipantFactory_reload_profiles(f);
    expect(loaded, "a reload answered");
    static unsigned count = 0;
    if (++count % 16 == 0 && DDS_DomainParticipantFactory_reload_profiles(f) != loaded) {
        fail("a second reload of the same folder answered otherwise", 0);
    }
    for (int i = 0; i < MAX_LOOKUPS && in.size > 0; ++i) {
        lookUp(f, in);
    }
    return 0;
}

// The QoS profile list the factory reads from VORN_QOS_PROFILES: URLs separated by ';', each a
// group "[a|b|...]" (the first element naming an existing file wins, in-line text read on the
// way), "file://path", "str://\"<document>\"" or a plain path. The input is the variable's value
// (up to its first zero octet); the factory reloads its profiles, which reads the variable into
// its fixed buffer, splits it, walks groups and reads the files and in-line documents named.
//
// The target reads in a folder of its own that holds a few documents the seeds name ("qos.xml"
// a profile library, "default.xml" one marked as the default participant QoS, "broken.xml" not
// XML at all, "empty.xml" nothing). Inputs that name a way out of it towards device or process
// files ("..", "/dev", "/proc", "/sys", "/run", "/var", "/tmp") are not run: a file such as
// /dev/zero would be read for ever. The factory reads nothing else: the resource folder and the
// working folder's standard files are skipped.
//
// What must hold, or the target aborts: the reload answers OK or ERROR, and (every 16th input)
// a second reload of the same list answers the same.

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dds_c/dds_domain_participant_factory.h"
#include "dds_c/dds_participant_qos.h"
#include "dds_c/dds_qos_profiles.h"

namespace {

[[noreturn]] void fail(const char *what, int code) {
    fprintf(stderr, "fuzz_dds_profile_list: %s (%d)\n", what, code);
    abort();
}

void writeFile(const char *name, const char *text) {
    FILE *file = fopen(name, "w");
    if (file == nullptr || fputs(text, file) < 0 || fclose(file) != 0) {
        fail("cannot write a document", 0);
    }
}

const char QOS_DOCUMENT[] =
    "<dds><qos_library name=\"Lib\"><qos_profile name=\"Base\"><participant_qos>"
    "<user_data><value>104,105</value></user_data></participant_qos>"
    "<datawriter_qos><history><depth>2</depth></history></datawriter_qos></qos_profile>"
    "<qos_profile name=\"Derived\" base_name=\"Lib::Base\"><datareader_qos><history><depth>3</depth>"
    "</history></datareader_qos></qos_profile></qos_library></dds>";
const char DEFAULT_DOCUMENT[] =
    "<dds><qos_library name=\"Defaults\"><qos_profile name=\"Participant\" is_default_qos=\"true\">"
    "<participant_qos><wire_protocol><rtps_host_id>12345</rtps_host_id></wire_protocol>"
    "</participant_qos></qos_profile></qos_library></dds>";

// The folder's descriptor and the one the process was started in.
struct Folders {
    int documents;
    int started;
};

const char *const DOCUMENTS[] = {"qos.xml", "default.xml", "broken.xml", "empty.xml"};
char g_folder[] = "/tmp/fuzz_dds_profile_list.XXXXXX";

// The folder and its documents go when the process ends (libFuzzer leaves through exit).
void removeFolder() {
    for (const char *name : DOCUMENTS) {
        unlink((std::string(g_folder) + "/" + name).c_str());
    }
    rmdir(g_folder);
}

// The target's folder is the working folder only during a reload: libFuzzer reads and writes its
// corpus folders relative to the one it was started in.
Folders folders() {
    static const Folders made = [] {
        Folders f = {-1, open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
        if (f.started < 0 || mkdtemp(g_folder) == nullptr) {
            fail("no working folder", 0);
        }
        atexit(removeFolder);
        if (chdir(g_folder) != 0) {
            fail("no working folder", 0);
        }
        writeFile("qos.xml", QOS_DOCUMENT);
        writeFile("default.xml", DEFAULT_DOCUMENT);
        writeFile("broken.xml", "<dds><qos_library name=\"Lib\"><qos_profile");
        writeFile("empty.xml", "");
        f.documents = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (f.documents < 0 || fchdir(f.started) != 0) {
            fail("no working folder", 0);
        }
        return f;
    }();
    return made;
}

DDS_ReturnCode_t reload(DDS_DomainParticipantFactory *f) {
    if (fchdir(folders().documents) != 0) {
        fail("cannot enter the documents' folder", 0);
    }
    const DDS_ReturnCode_t result = DDS_DomainParticipantFactory_reload_profiles(f);
    if (fchdir(folders().started) != 0) {
        fail("cannot leave the documents' folder", 0);
    }
    return result;
}

DDS_DomainParticipantFactory *factory() {
    static DDS_DomainParticipantFactory *made = [] {
        (void)folders();
        DDS_DomainParticipantFactory *f = DDS_DomainParticipantFactory_get_instance();
        DDS_DomainParticipantFactoryQos qos = DDS_DomainParticipantFactoryQos_INITIALIZER;
        if (f == nullptr || DDS_DomainParticipantFactory_get_qos(f, &qos) != DDS_RETCODE_OK) {
            fail("no factory", 0);
        }
        qos.profile.skip_resource_dir = DDS_BOOLEAN_TRUE;
        qos.profile.skip_current_dir = DDS_BOOLEAN_TRUE;
        qos.profile.skip_env_var = DDS_BOOLEAN_FALSE;
        if (DDS_DomainParticipantFactory_set_qos(f, &qos) != DDS_RETCODE_OK) {
            fail("factory QoS refused", 0);
        }
        DDS_DomainParticipantFactoryQos_finalize(&qos);
        return f;
    }();
    return made;
}

bool leavesTheFolder(const std::string &list) {
    for (const char *way : {"..", "/dev", "/proc", "/sys", "/run", "/var", "/tmp"}) {
        if (list.find(way) != std::string::npos) {
            return true;
        }
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    DDS_DomainParticipantFactory *f = factory();
    const std::string list(reinterpret_cast<const char *>(data),
                           strnlen(reinterpret_cast<const char *>(data), size));
    if (leavesTheFolder(list)) {
        return 0;
    }
    if (setenv("VORN_QOS_PROFILES", list.c_str(), 1) != 0) {
        fail("setenv", 0);
    }
    const DDS_ReturnCode_t first = reload(f);
    if (first != DDS_RETCODE_OK && first != DDS_RETCODE_ERROR) {
        fail("reload answered", first);
    }
    // Every 16th input: the same list again reads the same.
    static unsigned count = 0;
    if (++count % 16 == 0) {
        const DDS_ReturnCode_t again = reload(f);
        if (again != first) {
            fail("a second reload of the same list answered otherwise", again);
        }
    }
    return 0;
}

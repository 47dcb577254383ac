// The version records and the version text. Each is filled once per process: a function-local
// static is made by the first caller, and a concurrent first caller waits for it instead of
// writing the same values over it.

#include <cstring>

#include "dds_c/participant/version_internal.h"
#include "dds_c/types/dds_log.h"
#include "platform/osapi/version.h"

namespace {

// Logs under VORN_Config_Version_to_string although the calls come from
// VORN_Config_Version_compose_textI, so the messages carry the name of the public call.
void VORN_Config_Version_logFailure(const char *what) {
    DDSLog_logIf(DDS_SUBMODULE_MASK_CONFIG, QAVLog_LEVEL_ERROR, "VORN_Config_Version_to_string",
                 &DDS_LOG_FAILURE_s, what);
}

// Appends text to out (holding *length characters) within VORN_Config_Version_TEXT_SIZE - 1
// characters; false when it had to be cut.
bool VORN_Config_Version_append(char *out, size_t *length, const char *text) {
    // One character is kept for the terminator. With 15 characters held, room is 64 - 1 - 15 = 48.
    // Because *length never passes 63, the unsigned subtraction cannot wrap.
    const size_t room = VORN_Config_Version_TEXT_SIZE - 1 - *length;
    // Looking one character past the room is enough to tell a fit from a cut without scanning a
    // long text to its end: with room 48, a result of 48 fits and 49 means cut.
    const size_t textLength = strnlen(text, room + 1);
    const size_t copied = textLength > room ? room : textLength;
    memcpy(out + *length, text, copied);
    *length += copied;
    out[*length] = '\0';
    return textLength <= room;
}

}  // namespace

DDS_ProductVersion_t *DDS_ProductVersion_get_current(DDS_ProductVersion_t *version) {
    version->major = DDS_PRODUCTVERSION_MAJOR;
    version->minor = DDS_PRODUCTVERSION_MINOR;
    version->release = DDS_PRODUCTVERSION_RELEASE;
    version->revision = DDS_PRODUCTVERSION_REVISION;
    return version;
}

DDS_ProductVersion_t *DDS_ProductVersion_copy(DDS_ProductVersion_t *out, const DDS_ProductVersion_t *in) {
    out->major = in->major;
    out->minor = in->minor;
    out->release = in->release;
    out->revision = in->revision;
    return out;
}

PRESProductVersion *DDS_ProductVersion_to_presentation(const DDS_ProductVersion_t *in,
                                                       PRESProductVersion *out) {
    out->major = (int8_t)in->major;
    out->minor = (int8_t)in->minor;
    out->release = (int8_t)in->release;
    out->revision = (int8_t)in->revision;
    return out;
}

DDS_ProductVersion_t *DDS_ProductVersion_from_presentation(DDS_ProductVersion_t *out,
                                                           const PRESProductVersion *in) {
    out->major = (DDS_Char)in->major;
    out->minor = (DDS_Char)in->minor;
    out->release = (DDS_Char)in->release;
    out->revision = (DDS_Char)in->revision;
    return out;
}

const DDS_ProductVersion_t *VORN_Config_Version_get_product_version(void) {
    // The lambda lets a const static be filled by a function that writes through a pointer.
    static const DDS_ProductVersion_t version = [] {
        DDS_ProductVersion_t current;
        return *DDS_ProductVersion_get_current(&current);
    }();
    return &version;
}

const VORN_Config_LibraryVersion_t *VORN_Config_Version_get_c_api_version(void) {
    // VORN_Config_Version_C_API_BUILD_STRING spells the same version as 1.5d.rev00. Nothing ties
    // the two together, so change both.
    static const VORN_Config_LibraryVersion_t version = {1, 5, 'd', 0};
    return &version;
}

const VORN_Config_LibraryVersion_t *VORN_Config_Version_get_core_version(void) {
    static const VORN_Config_LibraryVersion_t version = [] {
        const QAVCoreLibraryVersion *core = QAVCoreLibrary_getVersion();
        return VORN_Config_LibraryVersion_t{core->major, core->minor, core->release, core->build};
    }();
    return &version;
}

void VORN_Config_Version_compose_textI(char *text, const char *core, const char *api) {
    size_t length = 0;
    text[0] = '\0';
    // A cut core does not stop the composition. A core of 70 characters fills all 63, then "-"
    // finds no room, so both messages are logged.
    if (!VORN_Config_Version_append(text, &length, core)) {
        VORN_Config_Version_logFailure("core version string is too long");
    }
    // The 15 characters of the C API build string and the "-" leave room for a core of up to 47:
    // 47 + 1 + 15 = 63. If "-" does not fit, api is not tried.
    if (!VORN_Config_Version_append(text, &length, "-") || !VORN_Config_Version_append(text, &length, api)) {
        VORN_Config_Version_logFailure("API version string is too long");
    }
}

const char *VORN_Config_Version_to_string(void) {
    // An array cannot be returned by value, but a struct holding one can, which lets the lambda
    // fill the static.
    struct Text {
        char characters[VORN_Config_Version_TEXT_SIZE];
    };
    static const Text text = [] {
        Text composed;
        VORN_Config_Version_compose_textI(composed.characters, QAVCoreLibrary_getBuildString(),
                                          VORN_Config_Version_C_API_BUILD_STRING);
        return composed;
    }();
    return text.characters;
}

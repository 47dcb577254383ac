// The logger and version singletons and the static transport-support access. The singletons are
// made without a lock: two threads racing on the first call may each make one.

#include <cstdio>
#include <cstring>
#include <new>

#include "dds_cpp/entity/cpp_log.h"
#include "dds_cpp/participant/participant_impl.h"

namespace {

// Hands out two objects made on first use, one around the C logger and one holding a version text,
// and passes transport property calls to the C layer after a null check. The version object builds
// its text once, in its constructor, by appending pieces to a fixed buffer while counting down the
// room left. The library and product versions are instead fetched from the C layer at each call.
VORNConfigLogger *g_logger = nullptr;
VORNConfigVersion *g_version = nullptr;

const QAVLogMessageTemplate DDS_CPP_LOG_CONFIG_FAILURE_s = {0x020F9020, "!%s\n"};

// Appends text to the buffer whose free room is *available; on overflow keeps what fits, reports
// the shortfall and leaves no room.
bool VORNConfigVersion_concat(char *buffer, int &available, const char *text) {
    // The buffer must be terminated and have available + 1 bytes free, since strncat adds a NUL
    // after the characters it copies; available must not be negative. With 3 free and "abcde",
    // "abc" is appended, needed is 5, available drops to 0 and the result is false. A text of
    // exactly 3 fits and also leaves 0.
    const int needed = static_cast<int>(std::strlen(text));
    std::strncat(buffer, text, static_cast<size_t>(available));
    if (needed > available) {
        DDSLog_logIf(DDS_CPP_SUBMODULE_MASK_CONFIG, QAVLog_LEVEL_ERROR, "VORNConfigVersion_concat",
                     &DDS_CPP_LOG_CONFIG_FAILURE_s, "string is too long");
        std::printf("    Current string: %s\n", buffer);
        std::printf("    Required: %d; available: %d\n", needed, available);
        available = 0;
        return false;
    }
    available -= needed;
    return true;
}

}  // namespace

// ---- logger ----

VORNConfigLogger *VORNConfigLogger::get_instance() {
    if (g_logger == nullptr) {
        // The nothrow form yields null when memory runs out; the pointer then stays null, so the
        // caller gets null and the next call tries again.
        g_logger = new (std::nothrow) VORNConfigLogger(VORN_Config_Logger_get_instance());
    }
    return g_logger;
}

void VORNConfigLogger::set_verbosity(VORN_Config_LogVerbosity verbosity) {
    VORN_Config_Logger_set_verbosity(c_logger_, verbosity);
}

// ---- version ----

VORNConfigVersion::VORNConfigVersion() : cpp_api_version_{1, 5, 'd', 0}, version_string_{} {
    build_version_string();
}

VORNConfigVersion::~VORNConfigVersion() {
    // Destroying the published instance lets the next get_instance make a new one; destroying any
    // other instance leaves the published one in place.
    if (g_version == this) {
        g_version = nullptr;
    }
}

VORNConfigVersion *VORNConfigVersion::get_instance() {
    if (g_version == nullptr) {
        g_version = new (std::nothrow) VORNConfigVersion();
    }
    return g_version;
}

void VORNConfigVersion::build_version_string() {
    const char *const METHOD_NAME = "VORNConfigVersion::build_version_string";
    // One byte is held back for the terminating NUL.
    int available = static_cast<int>(sizeof version_string_) - 1;
    version_string_[0] = '\0';
    if (!VORNConfigVersion_concat(version_string_, available, VORN_Config_Version_to_string())) {
        DDSLog_logIf(DDS_CPP_SUBMODULE_MASK_CONFIG, QAVLog_LEVEL_ERROR, METHOD_NAME,
                     &DDS_CPP_LOG_CONFIG_FAILURE_s, "core/C string is too long");
        // The text keeps the part of the core string that fitted, and nothing is appended after
        // it.
        return;
    }
    // A core string that fills the buffer exactly leaves 0, and the separator is skipped. With
    // room left its single character must fit, so the result goes unchecked.
    if (available > 0) {
        VORNConfigVersion_concat(version_string_, available, "-");
    }
    // The literal has 17 characters, so with the separator the core string must leave at least 18.
    // It repeats the numbers given to cpp_api_version_ in the constructor; change both together.
    if (!VORNConfigVersion_concat(version_string_, available, "vorncpp1.5d.rev00")) {
        DDSLog_logIf(DDS_CPP_SUBMODULE_MASK_CONFIG, QAVLog_LEVEL_ERROR, METHOD_NAME,
                     &DDS_CPP_LOG_CONFIG_FAILURE_s, "C++ string is too long");
    }
}

// The three getters return a reference to the C layer's own object, without copying it here.
const VORN_Config_LibraryVersion_t &VORNConfigVersion::get_c_api_version() const {
    return *VORN_Config_Version_get_c_api_version();
}

const VORN_Config_LibraryVersion_t &VORNConfigVersion::get_core_version() const {
    return *VORN_Config_Version_get_core_version();
}

const DDS_ProductVersion_t &VORNConfigVersion::get_product_version() const {
    return *VORN_Config_Version_get_product_version();
}

// ---- transport support ----

DDS_ReturnCode_t VORNTransportSupport::get_builtin_transport_property(
    DDSDomainParticipant *participant_in, DDS_TransportBuiltinKind builtin_transport_kind_in,
    VORN_Transport_Property &builtin_transport_property_inout) {
    // Must come first, because get_c_participantI is called on this pointer.
    if (participant_in == nullptr) {
        DDSLog_logIf(DDS_CPP_SUBMODULE_MASK_TRANSPORT, QAVLog_LEVEL_ERROR,
                     "VORNTransportSupport::get_builtin_transport_property", &DDS_LOG_BAD_PARAMETER_s,
                     "participant_in must be  non-NULL");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    return VORN_Transport_Support_get_builtin_transport_property(
        participant_in->get_c_participantI(), builtin_transport_kind_in, &builtin_transport_property_inout);
}

DDS_ReturnCode_t VORNTransportSupport::set_builtin_transport_property(
    DDSDomainParticipant *participant_in, DDS_TransportBuiltinKind builtin_transport_kind_in,
    const VORN_Transport_Property &builtin_transport_property_in) {
    if (participant_in == nullptr) {
        DDSLog_logIf(DDS_CPP_SUBMODULE_MASK_TRANSPORT, QAVLog_LEVEL_ERROR,
                     "VORNTransportSupport::set_builtin_transport_property", &DDS_LOG_BAD_PARAMETER_s,
                     "participant_in must be  non-NULL");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    // The C layer's return code reaches the caller unchanged.
    return VORN_Transport_Support_set_builtin_transport_property(
        participant_in->get_c_participantI(), builtin_transport_kind_in, &builtin_transport_property_in);
}

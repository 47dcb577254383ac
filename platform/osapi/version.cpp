#include "platform/osapi/version.h"

namespace {

constexpr QAVCoreLibraryVersion QAVCoreLibrary_VERSION = {1, 5, 'd', 0};
constexpr const char *QAVCoreLibrary_BUILD_STRING = "vorncore1.5d.rev00";

}  // namespace

const QAVCoreLibraryVersion *QAVCoreLibrary_getVersion(void) {
    // A constant record needs no filling on first use, and is safe from any thread.
    return &QAVCoreLibrary_VERSION;
}

const char *QAVCoreLibrary_getBuildString(void) {
    return QAVCoreLibrary_BUILD_STRING;
}

#pragma once
// The version of the core library.

#include <cstdint>

struct QAVCoreLibraryVersion {
    int32_t major;
    int32_t minor;
    char release;  // release letter
    int32_t build;
};

// The process-wide record {1, 5, 'd', 0}.
const QAVCoreLibraryVersion *QAVCoreLibrary_getVersion(void);
// "vorncore1.5d.rev00".
const char *QAVCoreLibrary_getBuildString(void);

#pragma once
// The start-up settings of the shapes program: what the command line and the workspace file
// decide before any window exists. Filled on the GUI thread during start-up, read afterwards.

#include <cstdint>
#include <string>

namespace qav::tessel {

// The product's title and version, as the title bar, the usage text and the per-user folder
// of the workspace file spell them (the GUI passes them through the message catalogue).
inline constexpr const char *PRODUCT_TITLE = "QAV Data Distribution Service - Tessel";
inline constexpr const char *PRODUCT_VERSION = "2.0";
inline constexpr const char *PRODUCT_VERSION_MINOR = ".7";

struct ShapesSettings {
    // -1 until the command line is processed, which sets 0 before the workspace file and the
    // options may change it.
    int32_t domainId = -1;
    bool configure = false;
    int32_t compact = 0;       // 0 or 1
    int32_t pubInterval = 50;  // ms
    int32_t subInterval = 50;  // ms
    std::string workspaceFile;
    // The folder of workspaceFile followed by one '/'; relative QoS file names are taken from it.
    std::string workspaceFolder;
    bool workspaceFromCommandLine = false;
    int32_t noStatus = 0;  // 0 or 1
    int32_t posX = -1;     // -1: the toolkit's default position
    int32_t posY = -1;
    // -verbosity 0 to 5; without it 0, as the usage says: the middleware prints nothing.
    int32_t verbosity = 0;
};

}  // namespace qav::tessel

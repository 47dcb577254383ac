#pragma once
// The shapes program's own command-line processing. The toolkit's parser is given an empty
// command line; options are matched here by unambiguous-enough prefixes in a fixed order, so
// that -c means -configure and -p means -pubInterval.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/startup/shapes_settings.h"

namespace qav::tessel {

// Why the usage text is shown: the argument it names (an index into argv; below 1 names none)
// and the message that precedes it.
struct UsageRequest {
    int32_t index = -1;
    std::string message;
};

// What the processing needs from its surroundings, so that it runs without a window system:
// where the workspace file is looked for, and reading (or creating) it into the settings once
// its path and folder are known.
struct CommandLineServices {
    std::function<std::string()> findWorkspaceFile;
    std::function<void(ShapesSettings &settings)> loadWorkspaceFile;
};

// An argument matches when it equals, without regard to case, the option or a leading part of
// it of at least one character ("-" matches every option); an empty argument matches nothing.
bool CommandLine_optionMatches(const char *argument, const char *option);

// Processes argv[1..argc) into settings: defaults, the workspace file, then the options, which
// win; the options' verbosity is in the settings already when the file is read. Returns the usage request
// that ends the process, or nothing when start-up goes on.
std::optional<UsageRequest> CommandLine_process(int argc, const char *const *argv, ShapesSettings &settings,
                                                const CommandLineServices &services);

// The usage text for a request; argv is the process's (argv[0] names the program).
std::string CommandLine_usageText(const UsageRequest &request, int argc, const char *const *argv,
                                  const char *productTitle);

// The middleware's log mask for a verbosity level 0 to 5: 0, 1, 3, 7, 15 or 31.
uint32_t CommandLine_verbosityMask(int32_t level);

// Gives the XML reader's own log (the parse errors of the workspace file and of the QoS files)
// the level's mask. The middleware's verbosity leaves that reader at its default, errors: at
// level 0 a malformed file would still print.
void CommandLine_applyParserVerbosity(int32_t level);

}  // namespace qav::tessel

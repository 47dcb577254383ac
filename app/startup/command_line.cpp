/*
 * Fills the settings from defaults, the workspace file and the command line, the later winning
 * over the earlier. Help is looked for first, then the workspace path, since the file must be
 * loaded before the other options are applied over it. Options are parsed twice, once on a copy to
 * learn the verbosity and once for real. A returned UsageRequest means stop and show the usage
 * text, its index naming the argument at fault or -1 for help; no value means success.
 */
#include "app/startup/command_line.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/log/log.h"

namespace qav::tessel {

namespace {

// A flag stands alone; an integer or a path takes the following argument as its value.
enum class OptionKind { flag, integer, path };

struct Option {
    const char *name;
    OptionKind kind;
};

// The order decides what a short prefix means: -c is -configure, -p is -pubInterval.
constexpr Option OPTIONS[] = {
    {"-domainId", OptionKind::integer},    {"-configure", OptionKind::flag},
    {"-pubInterval", OptionKind::integer}, {"-subInterval", OptionKind::integer},
    {"-noStatus", OptionKind::flag},       {"-workspaceFile", OptionKind::path},
    {"-compact", OptionKind::flag},        {"-posX", OptionKind::integer},
    {"-posY", OptionKind::integer},        {"-verbosity", OptionKind::integer},
};

constexpr const char *WORKSPACE_FILE_HELP = " -workspaceFile        <file>  Workspace file. \n";
constexpr const char *DOMAIN_ID_HELP = " -domainId             <int>   Domain ID. Default: 0\n";
constexpr const char *SUB_INTERVAL_HELP =
    " -subInterval          <int>   Specifies the reader's subscription period (ms). \n"
    "                               Default: 50\n";
constexpr const char *PUB_INTERVAL_HELP =
    " -pubInterval          <int>   Specifies the writer's publication period (ms). \n"
    "                               Default: 50\n";
constexpr const char *VERBOSITY_HELP =
    " -verbosity            <int>   Sets the verbosity level.\n"
    "                               Default: 0.  Range: 0-5\n";
constexpr const char *COMPACT_HELP =
    " -compact                      Starts QAV Tessel using a compact view\n";
constexpr const char *CONFIGURE_HELP =
    " -configure                    Pops up the configuration dialog when starting QAV Tessel\n";
constexpr const char *POS_X_HELP =
    " -posX                         Specifies the X position of the QAV Tessel window on the screen\n";
constexpr const char *POS_Y_HELP =
    " -posY                         Specifies the Y position of the QAV Tessel window on the screen\n";
constexpr const char *HELP_HELP = " -help                         Shows this help message\n";

// Decimal text as strtol with base 10 reads it ("abc" is 0), held to 32 bits as the program's
// integers are: a value beyond them saturates rather than wrapping to another domain.
int32_t ToInteger(const char *text) {
    errno = 0;
    // With a 64-bit long, 4294967297 would become 1 if simply cast; here it gives INT32_MAX.
    long value = std::strtol(text, nullptr, 10);
    if (value > INT32_MAX) {
        return INT32_MAX;
    }
    if (value < INT32_MIN) {
        return INT32_MIN;
    }
    return static_cast<int32_t>(value);
}

void ApplyFlag(const char *name, ShapesSettings &settings) {
    // The name comes from OPTIONS, not from what the user typed, so an exact comparison works for
    // abbreviations too.
    if (std::strcmp(name, "-configure") == 0) {
        settings.configure = true;
    } else if (std::strcmp(name, "-noStatus") == 0) {
        settings.noStatus = 1;
    } else if (std::strcmp(name, "-compact") == 0) {
        settings.compact = 1;
    }
}

// FALSE (with the request filled) for a verbosity outside 0 to 5.
bool ApplyInteger(const char *name, int32_t value, int32_t valueIndex, ShapesSettings &settings,
                  UsageRequest &request) {
    if (std::strcmp(name, "-domainId") == 0) {
        settings.domainId = value;
    } else if (std::strcmp(name, "-pubInterval") == 0) {
        settings.pubInterval = value;
    } else if (std::strcmp(name, "-subInterval") == 0) {
        settings.subInterval = value;
    } else if (std::strcmp(name, "-posX") == 0) {
        settings.posX = value;
    } else if (std::strcmp(name, "-posY") == 0) {
        settings.posY = value;
    } else if (value < 0 || value > 5) {
        // Verbosity is reached by elimination, so a new integer option needs its own branch above
        // or its value lands here. The index is that of the value, not the option, because the
        // message ends by quoting the value.
        request = {valueIndex, "Verbosity must be between 0 and 5. Passed in value:"};
        return false;
    } else {
        settings.verbosity = value;
    }
    return true;
}

const Option *FindOption(const char *argument) {
    // The first match wins: -pos means -posX, and -posY has to be written in full.
    for (const Option &option : OPTIONS) {
        if (CommandLine_optionMatches(argument, option.name)) {
            return &option;
        }
    }
    return nullptr;
}

std::optional<UsageRequest> FindHelp(int argc, const char *const *argv) {
    // Every argument is tested, values of other options included, and abbreviations count, so -h
    // or a lone - asks for help. A request for help therefore hides any error elsewhere on the
    // line.
    for (int i = 1; i < argc; ++i) {
        if (CommandLine_optionMatches(argv[i], "-help")) {
            return UsageRequest{-1, ""};
        }
    }
    return std::nullopt;
}

std::optional<UsageRequest> ApplyWorkspaceOption(int argc, const char *const *argv,
                                                 ShapesSettings &settings) {
    for (int i = 1; i < argc; ++i) {
        if (!CommandLine_optionMatches(argv[i], "-workspaceFile")) {
            continue;
        }
        if (i + 1 >= argc) {
            return UsageRequest{i, "File URL required by "};
        }
        // Stepping over the value keeps it from being tested as an option. When the option is
        // repeated, the last file wins.
        settings.workspaceFile = argv[++i];
        settings.workspaceFromCommandLine = true;
    }
    return std::nullopt;
}

std::string FolderOf(const std::string &file) {
    // The slash is kept so that a file name can be appended directly: cfg/w.xml gives cfg/ and
    // w.xml gives ./
    size_t slash = file.rfind('/');
    return slash == std::string::npos ? std::string("./") : file.substr(0, slash + 1);
}

std::optional<UsageRequest> ApplyOptions(int argc, const char *const *argv, ShapesSettings &settings) {
    for (int i = 1; i < argc; ++i) {
        const Option *option = FindOption(argv[i]);
        if (option == nullptr) {
            return UsageRequest{i, "Option not recognized"};
        }
        if (option->kind == OptionKind::flag) {
            ApplyFlag(option->name, settings);
            continue;
        }
        if (option->kind == OptionKind::path) {
            ++i;  // its value was taken before the workspace file was read
            continue;
        }
        if (i + 1 >= argc) {
            return UsageRequest{i, "Integer required by "};
        }
        UsageRequest request;
        // Options before a failing one have already been written to the settings by now, which is
        // why the trial pass works on a copy.
        if (!ApplyInteger(option->name, ToInteger(argv[i + 1]), i + 1, settings, request)) {
            return request;
        }
        ++i;
    }
    return std::nullopt;
}

}  // namespace

bool CommandLine_optionMatches(const char *argument, const char *option) {
    size_t length = std::strlen(argument);
    // An empty argument would otherwise be a prefix of every option. One longer than the option
    // cannot be a prefix, and rejecting it keeps the loop within both strings: -DOM matches
    // -domainId, -domainIds does not.
    if (length == 0 || length > std::strlen(option)) {
        return false;
    }
    for (size_t i = 0; i < length; ++i) {
        // The casts matter because tolower is undefined for negative values, which a plain char
        // can hold for non-ASCII text.
        if (std::tolower(static_cast<unsigned char>(argument[i])) !=
            std::tolower(static_cast<unsigned char>(option[i]))) {
            return false;
        }
    }
    return true;
}

std::optional<UsageRequest> CommandLine_process(int argc, const char *const *argv, ShapesSettings &settings,
                                                const CommandLineServices &services) {
    // Returns before the settings are touched.
    if (std::optional<UsageRequest> help = FindHelp(argc, argv)) {
        return help;
    }
    settings.domainId = 0;
    settings.pubInterval = 50;
    settings.subInterval = 50;
    // The file found by the service is only a default, so it is set before the -workspaceFile
    // option can replace it.
    settings.workspaceFile = services.findWorkspaceFile();
    if (std::optional<UsageRequest> missing = ApplyWorkspaceOption(argc, argv, settings)) {
        return missing;
    }
    settings.workspaceFolder = FolderOf(settings.workspaceFile);
    // The file is read before the options win over it, but how much its reading may print is
    // the options' to say: their verbosity, when they hold no error, is known to the loader.
    ShapesSettings early = settings;
    // No value returned means no error. Only the verbosity is copied, leaving the other options to
    // the final pass. If the trial fails, the file is still loaded with the verbosity the caller
    // passed in, and the final pass reports the error.
    if (!ApplyOptions(argc, argv, early)) {
        settings.verbosity = early.verbosity;
    }
    services.loadWorkspaceFile(settings);
    return ApplyOptions(argc, argv, settings);
}

std::string CommandLine_usageText(const UsageRequest &request, int argc, const char *const *argv,
                                  const char *productTitle) {
    std::string text = "\n";
    // Help carries index -1 and so prints no error line.
    if (request.index >= 1 && request.index < argc) {
        text += request.message + " " + argv[request.index] + "\n\n";
    }
    text += std::string(productTitle) + " " + PRODUCT_VERSION + "\n";
    text += std::string("Usage ") + (argc > 0 ? argv[0] : "") + " [options]...\n\nOptions:\n";
    for (const char *line :
         {WORKSPACE_FILE_HELP, DOMAIN_ID_HELP, SUB_INTERVAL_HELP, PUB_INTERVAL_HELP, VERBOSITY_HELP, "\n",
          "Command line only options:\n", COMPACT_HELP, CONFIGURE_HELP, POS_X_HELP, POS_Y_HELP, HELP_HELP}) {
        text += line;
    }
    return text;
}

uint32_t CommandLine_verbosityMask(int32_t level) {
    // Sets one low bit per level, so each level includes those below it: level 3 gives 8 - 1 = 7.
    // Levels outside 0 to 5 are clamped, which also keeps the shift count valid.
    return level <= 0 ? 0u : (level >= 5 ? 31u : (1u << level) - 1u);
}

void CommandLine_applyParserVerbosity(int32_t level) {
    // The submodule word is taken from the log's present mask, so the level is the only thing
    // chosen here.
    QAVLog_setMask(&QAVLog_g_maskXml, QAVLog_maskWord(QAVLog_g_maskXml.submoduleMask),
                   CommandLine_verbosityMask(level));
}

}  // namespace qav::tessel

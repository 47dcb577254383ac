#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "dds_c/dds_config.h"
#include "dds_c/participant/logger_config.h"
#include "platform/log/advlog.h"
#include "platform/reda/worker.h"
#include "platform/tests/log_capture.h"

namespace {

// Every module mask, with the category the logger configuration sets it in (-1: none) and the
// submodule mask it gets then.
struct Module {
    const char *name;
    // Points at the live global, so reading through the table gives the current mask and writing
    // through it changes what the core log lets through.
    QAVLogModuleMask *mask;
    int category;
    uint32_t submodules;
};

// The order matters to the fixture, which saves the masks by position and restores them by the
// same index. A category of -1 marks a mask that the setters must leave alone, so its submodule
// value is not compared.
const std::vector<Module> MODULES = {
    {"osapi", &QAVLog_g_maskOsapi, 0, 0xffff},
    {"clock", &QAVLog_g_maskClock, 0, 0xffff},
    {"advlog", &QAVLog_g_maskAdvlog, 0, 0xffff},
    {"cdr", &QAVLog_g_maskCdr, 1, 0xffff},
    {"mig", &QAVLog_g_maskMig, 1, 0xffff},
    {"transport", &QAVLog_g_maskTransport, 1, 0xffff},
    {"netio", &QAVLog_g_maskNetio, 1, 0xffff},
    {"commend", &QAVLog_g_maskCommend, 1, 0xffff},
    {"event", &QAVLog_g_maskEvent, 2, 0xffff},
    {"reda", &QAVLog_g_maskReda, 2, 0xffff},
    {"writer history", &QAVLog_g_maskWriterHistory, 3, 0xffff},
    {"pres", &QAVLog_g_maskPres, 3, 0xffff},
    {"disc", &QAVLog_g_maskDisc, 3, 0xffff},
    {"api reserved", &QAVLog_g_maskApiReserved, 4, 0xffff},
    {"dds", &QAVLog_g_maskDds, 4, 0xffffff},
    {"database binding", &QAVLog_g_maskDatabaseBinding, -1, 0},
    {"xml", &QAVLog_g_maskXml, -1, 0},
};

// Lets the error messages of the configuration through (submodule 0x200, level 0x1) and is
// recognisable in every other bit.
constexpr QAVLogModuleMask SENTINEL = {0x0f0f0f, 0x41};

// An application device that records its lines and closes.
struct Recorder {
    // The callbacks get a pointer to this member and find the Recorder through user_data, which
    // therefore has to hold the address of the enclosing object. The Recorder must stay in place
    // for as long as the device is in use.
    VORN_Config_LoggerDevice device;
    std::mutex mutex;
    std::vector<std::string> lines;
    std::vector<void *> contexts;
    int closes = 0;
};

// Copies the text into a string of its own, so the comparison after the stop does not depend on
// how long the message lives. The context is kept as a bare pointer and is compared by identity.
void recorderWrite(VORN_Config_LoggerDevice *device, const VORN_Config_LogMessage *message) {
    Recorder *recorder = static_cast<Recorder *>(device->user_data);
    std::lock_guard<std::mutex> lock(recorder->mutex);
    recorder->lines.emplace_back(message->text);
    recorder->contexts.push_back(message->context);
}

// Counts the calls instead of setting a flag, so a device closed twice shows up as 2.
void recorderClose(VORN_Config_LoggerDevice *device) {
    ++static_cast<Recorder *>(device->user_data)->closes;
}

// Global because the accessor is a plain function pointer and cannot capture the fixture. It is
// valid between SetUp and TearDown.
REDAWorker *g_worker = nullptr;

// Ignores its argument and hands out the fixture's worker. That pointer is what a recording device
// later sees as the message context.
REDAWorker *getTestWorker(ADVLOGLoggerWorkerAccessor *) {
    return g_worker;
}

const ADVLOGLoggerWorkerAccessor TEST_ACCESSOR = {getTestWorker, nullptr, nullptr};
// Entered with the number 7, the format gives D0007, which a line prefix then shows as [D0007].
const QAVLogMessageTemplate PARTICIPANT_CONTEXT_d = {0x020f9fff, "D%04d"};

// The line that a refused set_verbosity logs, as the core log makes it with print format 0x2.
const std::string SELF_REFUSED = "VORN_Config_Logger_set_verbosity:ERROR: Bad parameter: self\n";

// A file that cannot be opened also reads as an empty string, so an empty result alone does not
// prove that the file exists.
std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// Saves every mask, the core print format and the logger record, and a worker factory with one
// worker for the advanced logger; tear-down stops the logger and puts everything back.
class LoggerConfigTest : public ::testing::Test {
protected:
    // The saving comes before the first change, or tear-down would restore the test's own values.
    // A failed ASSERT here skips the test body, but TearDown still runs.
    void SetUp() override {
        logger_ = VORN_Config_Logger_get_instance();
        savedRecord_ = *logger_;
        for (const Module &module : MODULES) {
            savedMasks_.push_back(*module.mask);
        }
        savedPrintFormat_ = QAVLogPrintFormat;
        // Opens the error level for the configuration's own messages, so that logOneLine gets
        // through in tests that never touch the masks.
        QAVLog_g_maskDds = {0xffffff, QAVLog_LEVEL_ERROR};
        recorder_.device = {&recorder_, recorderWrite, recorderClose};
        // The process id keeps test processes that run side by side from sharing one file.
        path_ = "/tmp/registry-logger-config-" + std::to_string(getpid()) + ".log";
        factory_ = REDAWorkerFactory_new(4);
        ASSERT_NE(factory_, nullptr);
        g_worker = REDAWorkerFactory_createWorker(factory_, "tester");
        ASSERT_NE(g_worker, nullptr);
    }

    // The order matters: the logger is stopped first, then its output is released, then the saved
    // state is written back, and the worker factory goes last because a running logger asks for
    // its worker.
    void TearDown() override {
        VORN_Config_Logger_finalizeI();
        ADVLOGLogger_finalize();  // also after a start that failed half-way
        // Has to follow the stop, as the setter is refused while the logger is started, and to
        // precede the restored record, which would overwrite the pointer to the open file.
        VORN_Config_Logger_set_output_file(logger_, nullptr);
        *logger_ = savedRecord_;
        ADVLOGLogger_setPrintMask(ADVLOG_PRINT_MASK_DEFAULT, nullptr, ADVLOG_SCOPE_GLOBAL);
        // The second bound keeps the loop within what SetUp managed to save.
        for (size_t i = 0; i < MODULES.size() && i < savedMasks_.size(); ++i) {
            *MODULES[i].mask = savedMasks_[i];
        }
        QAVLogPrintFormat = savedPrintFormat_;
        QAVLog_setOutputFunction(nullptr);
        QAVLog_setPrintOutputFunction(nullptr);
        // Cleared before the factory is deleted, so the accessor cannot hand out a worker of a
        // factory that is gone.
        g_worker = nullptr;
        REDAWorkerFactory_delete(factory_);
        // The result is ignored because many tests never create the file.
        unlink(path_.c_str());
    }

    // A failed ASSERT leaves this helper, not the calling test, which carries on. The start is
    // expected to return 1 for a disabled logger too, so success here does not prove that the
    // logger runs.
    void start() {
        ASSERT_EQ(VORN_Config_Logger_initializeI(factory_, &TEST_ACCESSOR, nullptr, nullptr, "test"), 1);
    }

    // One error line of the configuration, through whatever output the core log has.
    static void logOneLine() { VORN_Config_Logger_set_verbosity(nullptr, VORN_CONFIG_LOG_VERBOSITY_ERROR); }

    // Covers the modules without a category as well, so a test can tell whether a setter touched
    // them.
    static void setAllMasks(QAVLogModuleMask value) {
        for (const Module &module : MODULES) {
            *module.mask = value;
        }
    }

    VORN_Config_Logger *logger_ = nullptr;
    // A plain copy of the whole record, with its flags and pointers. Tests may therefore overwrite
    // logger_->flags freely.
    VORN_Config_Logger savedRecord_ = {};
    std::vector<QAVLogModuleMask> savedMasks_;
    uint32_t savedPrintFormat_ = 0;
    Recorder recorder_;
    std::string path_;
    REDAWorkerFactory *factory_ = nullptr;
};

TEST_F(LoggerConfigTest, EachCategorySetsExactlyItsModules) {
    // 0x15 shares bit 0x1 with the sentinel's 0x41 but differs as a whole, so a module that was
    // set and one that was left alone cannot be confused.
    const uint32_t verbosity = 0x15;  // any mask is copied unchanged
    for (int category = 0; category <= 4; ++category) {
        SCOPED_TRACE(category);
        // Reset on each pass, or modules set for an earlier category would look wrongly changed.
        // With category 1, for instance, cdr must read 0xffff and 0x15 while osapi still reads
        // 0x0f0f0f and 0x41.
        setAllMasks(SENTINEL);
        VORN_Config_Logger_set_verbosity_by_category(logger_, category, verbosity);
        for (const Module &module : MODULES) {
            const bool set = module.category == category;
            EXPECT_EQ(module.mask->submoduleMask, set ? module.submodules : SENTINEL.submoduleMask)
                << module.name;
            EXPECT_EQ(module.mask->levelMask, set ? verbosity : SENTINEL.levelMask) << module.name;
        }
    }
}

TEST_F(LoggerConfigTest, VerbosityZeroSilencesEveryModule) {
    setAllMasks(SENTINEL);
    VORN_Config_Logger_set_verbosity(logger_, VORN_CONFIG_LOG_VERBOSITY_SILENT);
    for (const Module &module : MODULES) {
        if (module.category < 0) {
            // Modules without a category keep the sentinel's level even when the verbosity is set
            // for all categories at once.
            EXPECT_EQ(module.mask->levelMask, SENTINEL.levelMask) << module.name;
            continue;
        }
        EXPECT_EQ(module.mask->submoduleMask, module.submodules) << module.name;
        EXPECT_EQ(module.mask->levelMask, 0u) << module.name;
    }
    // The same capture stays open for the rest of the test, so the single line expected at the end
    // also confirms that the silenced call left nothing behind.
    LogCapture capture;
    logOneLine();
    EXPECT_TRUE(capture.lines().empty());

    VORN_Config_Logger_set_verbosity(logger_, VORN_CONFIG_LOG_VERBOSITY_WARNING);
    for (const Module &module : MODULES) {
        if (module.category >= 0) {
            EXPECT_EQ(module.mask->levelMask, VORN_CONFIG_LOG_VERBOSITY_WARNING) << module.name;
        }
    }
    // The warning verbosity lets errors through as well, so the line that was silenced above now
    // appears.
    logOneLine();
    EXPECT_EQ(capture.lines(), std::vector<std::string>{SELF_REFUSED});
}

TEST_F(LoggerConfigTest, BadArgumentsChangeNothing) {
    // The sentinel lets the refusals be logged and at the same time shows up any mask that a
    // refused call changed.
    setAllMasks(SENTINEL);
    const uint32_t printFormat = QAVLogPrintFormat;
    LogCapture capture;
    // Valid categories run from 0 to 4, so 5 is the first value past the end and -1 the first
    // below it.
    for (VORN_Config_LogCategory category : {5, -1, 100}) {
        VORN_Config_Logger_set_verbosity_by_category(logger_, category, 3);
    }
    // Category 0 is valid, so the refusal can only be about the null logger and is expected to
    // name self.
    VORN_Config_Logger_set_verbosity_by_category(nullptr, 0, 3);
    VORN_Config_Logger_set_verbosity(nullptr, 3);
    EXPECT_EQ(VORN_Config_Logger_set_print_format(nullptr, 0x1), DDS_BOOLEAN_FALSE);
    EXPECT_EQ(VORN_Config_Logger_set_output_file(nullptr, path_.c_str()), DDS_BOOLEAN_FALSE);
    EXPECT_EQ(VORN_Config_Logger_set_output_device(nullptr, &recorder_.device), DDS_BOOLEAN_FALSE);
    EXPECT_EQ(VORN_Config_Logger_set_output_by_application(nullptr, DDS_BOOLEAN_TRUE), DDS_BOOLEAN_FALSE);
    EXPECT_EQ(VORN_Config_Logger_set_disabled(nullptr, DDS_BOOLEAN_TRUE), DDS_BOOLEAN_FALSE);
    const std::string category =
        "VORN_Config_Logger_set_verbosity_by_category:ERROR: Bad parameter: category\n";
    // The lines have to come in the order of the calls: three refused categories, then one line
    // for each null logger.
    EXPECT_EQ(capture.lines(),
              (std::vector<std::string>{
                  category, category, category,
                  "VORN_Config_Logger_set_verbosity_by_category:ERROR: Bad parameter: self\n", SELF_REFUSED,
                  "VORN_Config_Logger_set_print_format:ERROR: Bad parameter: self\n",
                  "VORN_Config_Logger_set_output_file:ERROR: Bad parameter: self\n",
                  "VORN_Config_Logger_set_output_device:ERROR: Bad parameter: self\n",
                  "VORN_Config_Logger_set_output_by_application:ERROR: Bad parameter: self\n",
                  "VORN_Config_Logger_set_disabled:ERROR: Bad parameter: self\n"}));
    for (const Module &module : MODULES) {
        EXPECT_EQ(module.mask->submoduleMask, SENTINEL.submoduleMask) << module.name;
        EXPECT_EQ(module.mask->levelMask, SENTINEL.levelMask) << module.name;
    }
    EXPECT_EQ(QAVLogPrintFormat, printFormat);
    EXPECT_EQ(access(path_.c_str(), F_OK), -1);  // no file was made
    EXPECT_EQ(logger_->flags, savedRecord_.flags);
}

// The high byte goes to the advanced logger's line prefix, the low byte to the core log's message
// parts; a format set before the start is kept by it.
TEST_F(LoggerConfigTest, PrintFormatSplitsBetweenPrefixAndMessage) {
    struct Case {
        VORN_Config_LogPrintFormat format;
        std::string line;
    };
    const std::string method = "VORN_Config_Logger_set_verbosity:";
    const std::string code = "QAV0x20f0001:";
    const std::string text = "ERROR: Bad parameter: self\n";
    // In the low byte, 0x1 adds the code and 0x2 the text; 0x10 adds nothing to this line. In the
    // high byte, 0x02 adds the worker name, 0x04 the context and 0x08 a line break with an indent.
    // So 0x0e03 shows all of them, since 0x0e is 0x02, 0x04 and 0x08 together.
    const std::vector<Case> cases = {
        {0x0002, method + text},
        {0x0001, method + code},
        {0x0003, method + code + text},
        {0x0412, "[D0007]" + method + text},
        {0x0202, "tester " + method + text},
        {0x0802, "\n  " + method + text},
        {0x0e03, "tester [D0007]\n  " + method + code + text},
    };
    // Set once for the whole loop: the choice of device outlasts a stop, and each new start picks
    // it up again.
    ASSERT_EQ(VORN_Config_Logger_set_output_device(logger_, &recorder_.device), DDS_BOOLEAN_TRUE);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.format);
        // Lines are compared run by run, whereas closes is left to add up over the loop.
        recorder_.lines.clear();
        EXPECT_EQ(VORN_Config_Logger_set_print_format(logger_, c.format), DDS_BOOLEAN_TRUE);
        // The core log gets the low byte before any start; 0x0412, for example, leaves 0x12.
        EXPECT_EQ(QAVLogPrintFormat, (uint32_t)(c.format & 0xff));
        start();
        // Entered anew after each start. The expected prefix holds a single [D0007], so no context
        // of an earlier run may carry over.
        ASSERT_NE(ADVLOGLogger_enterContext(nullptr, &PARTICIPANT_CONTEXT_d, 7, nullptr), nullptr);
        logOneLine();
        VORN_Config_Logger_finalizeI();
        EXPECT_EQ(recorder_.lines, std::vector<std::string>{c.line});
        EXPECT_EQ(QAVLogPrintFormat, (uint32_t)(c.format & 0xff));
    }
    // One close per stop, which makes 7 for the seven cases.
    EXPECT_EQ(recorder_.closes, (int)cases.size());
}

TEST_F(LoggerConfigTest, AFormatSetBeforeTheStartSurvivesStopAndStart) {
    // Clears any mark of a format set earlier, so that the start has to fall back on its default.
    logger_->flags = 0;
    start();
    EXPECT_EQ(QAVLogPrintFormat, 0x12u);  // the default 0x412 when none was set
    EXPECT_EQ(logger_->flags, VORN_CONFIG_LOGGER_FLAG_STARTED | VORN_CONFIG_LOGGER_FLAG_PRINT_FORMAT_SET);
    VORN_Config_Logger_finalizeI();

    EXPECT_EQ(VORN_Config_Logger_set_print_format(logger_, 0x2), DDS_BOOLEAN_TRUE);
    // The second run shows that a stop clears the started flag but keeps the format flag; without
    // that flag the next start would go back to 0x412.
    for (int run = 0; run < 2; ++run) {
        start();
        EXPECT_EQ(QAVLogPrintFormat, 0x2u);
        EXPECT_EQ(logger_->flags, VORN_CONFIG_LOGGER_FLAG_STARTED | VORN_CONFIG_LOGGER_FLAG_PRINT_FORMAT_SET);
        VORN_Config_Logger_finalizeI();
        EXPECT_EQ(logger_->flags, VORN_CONFIG_LOGGER_FLAG_PRINT_FORMAT_SET);
        EXPECT_EQ(QAVLogPrintFormat, 0x2u);
    }
}

TEST_F(LoggerConfigTest, ADeviceGetsEveryLineUntilTheStopClosesIt) {
    VORN_Config_Logger_set_print_format(logger_, 0x2);
    // Both outputs are set on purpose, to see which one the start prefers.
    ASSERT_EQ(VORN_Config_Logger_set_output_file(logger_, path_.c_str()), DDS_BOOLEAN_TRUE);
    ASSERT_EQ(VORN_Config_Logger_set_output_device(logger_, &recorder_.device), DDS_BOOLEAN_TRUE);
    start();
    ASSERT_NE(logger_->deviceAdapter, nullptr);
    EXPECT_EQ(logger_->deviceAdapter->kind, VORN_CONFIG_LOGGER_DEVICE_KIND_ADAPTER);
    logOneLine();
    logOneLine();
    EXPECT_EQ(recorder_.closes, 0);
    VORN_Config_Logger_finalizeI();
    EXPECT_EQ(recorder_.lines, (std::vector<std::string>{SELF_REFUSED, SELF_REFUSED}));
    // The context of each message is the worker that the accessor returned for the logging thread.
    EXPECT_EQ(recorder_.contexts, (std::vector<void *>{g_worker, g_worker}));
    EXPECT_EQ(recorder_.closes, 1);
    EXPECT_EQ(logger_->deviceAdapter, nullptr);
    EXPECT_EQ(readFile(path_), "");  // the device takes precedence over the file

    // Stopped, the core log has its own output again.
    LogCapture capture;
    logOneLine();
    EXPECT_EQ(recorder_.lines.size(), 2u);
    EXPECT_EQ(capture.lines(), std::vector<std::string>{SELF_REFUSED});
}

// Returns null so that a second start which wrongly replaced the accessor would show up as a null
// context in the recorder.
REDAWorker *getNoWorker(ADVLOGLoggerWorkerAccessor *) {
    return nullptr;
}

// The logger is one per process and every participant globals starts it: a start while it runs
// only counts, the first start's accessor and output stay, and only the last stop stops it.
TEST_F(LoggerConfigTest, AStartWhileStartedOnlyCountsAndTheLastStopStops) {
    VORN_Config_Logger_set_print_format(logger_, 0x2);
    ASSERT_EQ(VORN_Config_Logger_set_output_device(logger_, &recorder_.device), DDS_BOOLEAN_TRUE);
    start();
    const ADVLOGLoggerWorkerAccessor second = {getNoWorker, nullptr, nullptr};
    EXPECT_EQ(VORN_Config_Logger_initializeI(factory_, &second, nullptr, nullptr, "second"), 1);
    // Two starts are outstanding, so this stop brings the count down to one and the device must
    // stay open for the line that follows.
    VORN_Config_Logger_finalizeI();
    EXPECT_NE(logger_->flags & VORN_CONFIG_LOGGER_FLAG_STARTED, 0);
    logOneLine();
    EXPECT_EQ(recorder_.closes, 0);
    VORN_Config_Logger_finalizeI();
    EXPECT_EQ(logger_->flags & VORN_CONFIG_LOGGER_FLAG_STARTED, 0);
    EXPECT_EQ(recorder_.lines, std::vector<std::string>{SELF_REFUSED});
    EXPECT_EQ(recorder_.contexts, std::vector<void *>{g_worker});  // through the first accessor
    EXPECT_EQ(recorder_.closes, 1);
}

TEST_F(LoggerConfigTest, LinesGoToTheOutputFile) {
    VORN_Config_Logger_set_print_format(logger_, 0x2);
    {
        // The inner scope closes the stream, so the old text is really in the file before the
        // logger opens it.
        std::ofstream old(path_);
        old << "an older run\n";
    }
    ASSERT_EQ(VORN_Config_Logger_set_output_file(logger_, path_.c_str()), DDS_BOOLEAN_TRUE);
    start();
    logOneLine();
    VORN_Config_Logger_finalizeI();
    EXPECT_EQ(readFile(path_), SELF_REFUSED);  // emptied at opening
}

TEST_F(LoggerConfigTest, WithoutDeviceOrFileLinesGoToStandardOutput) {
    VORN_Config_Logger_set_print_format(logger_, 0x2);
    ::testing::internal::CaptureStdout();
    // The capture spans start and stop, so anything these printed themselves would appear as extra
    // text and fail the comparison.
    start();
    logOneLine();
    VORN_Config_Logger_finalizeI();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), SELF_REFUSED);
}

TEST_F(LoggerConfigTest, AnOutputChosenByTheApplicationIsLeftAlone) {
    VORN_Config_Logger_set_print_format(logger_, 0x2);
    // This device is set but must be passed over, because the application's choice outranks it;
    // its empty record at the end proves that.
    ASSERT_EQ(VORN_Config_Logger_set_output_device(logger_, &recorder_.device), DDS_BOOLEAN_TRUE);
    ASSERT_EQ(VORN_Config_Logger_set_output_by_application(logger_, DDS_BOOLEAN_TRUE), DDS_BOOLEAN_TRUE);
    start();
    EXPECT_EQ(logger_->deviceAdapter, nullptr);
    // The application's own device, installed in the advanced logger directly.
    Recorder own;
    own.device = {&own, recorderWrite, recorderClose};
    // The test made this adapter and closes it itself. Both the adapter and the Recorder behind it
    // have to outlive the stop, since lines go through them until then.
    ADVLOGLoggerDevice *adapter = VORN_Config_Logger_create_device_adapterI(&own.device);
    ASSERT_NE(adapter, nullptr);
    ASSERT_EQ(ADVLOGLogger_setDevice(0, adapter, nullptr, ADVLOG_SCOPE_GLOBAL), 1);
    logOneLine();
    VORN_Config_Logger_finalizeI();
    VORN_Config_Logger_device_adapter_closeI(adapter);
    EXPECT_TRUE(recorder_.lines.empty());
    EXPECT_EQ(own.lines, std::vector<std::string>{SELF_REFUSED});
    // The count covers both the stop and the explicit close, so the stop must not have closed a
    // device it did not install.
    EXPECT_EQ(own.closes, 1);
    EXPECT_EQ(logger_->flags, VORN_CONFIG_LOGGER_FLAG_PRINT_FORMAT_SET);  // the choice lasts one start
}

TEST_F(LoggerConfigTest, ADisabledLoggerIsNotStarted) {
    logger_->flags = 0;
    ASSERT_EQ(VORN_Config_Logger_set_disabled(logger_, DDS_BOOLEAN_TRUE), DDS_BOOLEAN_TRUE);
    LogCapture capture;
    start();
    // Neither the started flag nor the format flag is set, so a disabled start does not even apply
    // the default format.
    EXPECT_EQ(logger_->flags, VORN_CONFIG_LOGGER_FLAG_DISABLED);
    logOneLine();  // still through the core log's own output
    EXPECT_EQ(capture.lines(), std::vector<std::string>{SELF_REFUSED});
    // The stop still pairs with the start that did nothing, and it clears the disabled flag, so
    // disabling holds for one start.
    VORN_Config_Logger_finalizeI();
    EXPECT_EQ(logger_->flags, 0);
}

TEST_F(LoggerConfigTest, AFailedStartLeavesTheFlagsAndTheOutput) {
    logger_->flags = 0;
    LogCapture capture;
    // The null factory makes the advanced logger fail to initialise. The last argument is the
    // caller's name, which becomes the method name in the error line.
    EXPECT_EQ(VORN_Config_Logger_initializeI(nullptr, &TEST_ACCESSOR, nullptr, nullptr, "DDS_Caller"), 0);
    EXPECT_EQ(logger_->flags, 0);
    logOneLine();
    EXPECT_EQ(capture.lines(), (std::vector<std::string>{"DDS_Caller:!init ADVLOGLogger\n", SELF_REFUSED}));
}

TEST_F(LoggerConfigTest, TheOutputCannotChangeWhileStarted) {
    VORN_Config_Logger_set_print_format(logger_, 0x2);
    ASSERT_EQ(VORN_Config_Logger_set_output_device(logger_, &recorder_.device), DDS_BOOLEAN_TRUE);
    start();
    // Refused before the file is opened, which is why no file may exist at the end.
    EXPECT_EQ(VORN_Config_Logger_set_output_file(logger_, path_.c_str()), DDS_BOOLEAN_FALSE);
    EXPECT_EQ(VORN_Config_Logger_set_output_device(logger_, nullptr), DDS_BOOLEAN_FALSE);
    EXPECT_EQ(VORN_Config_Logger_set_output_by_application(logger_, DDS_BOOLEAN_TRUE), DDS_BOOLEAN_FALSE);
    EXPECT_EQ(VORN_Config_Logger_set_disabled(logger_, DDS_BOOLEAN_TRUE), DDS_BOOLEAN_FALSE);
    // Verbosity and format still act at once.
    VORN_Config_Logger_set_verbosity_by_category(logger_, VORN_CONFIG_LOG_CATEGORY_API,
                                                 VORN_CONFIG_LOG_VERBOSITY_WARNING);
    // The dds module belongs to the API category, so its level shows that the setter worked while
    // the logger was running.
    EXPECT_EQ(QAVLog_g_maskDds.levelMask, VORN_CONFIG_LOG_VERBOSITY_WARNING);
    VORN_Config_Logger_finalizeI();
    const std::string suffix = ":ERROR: the output cannot change while the logger is started\n";
    // Each refusal is itself an error line, and it goes to the device that was to be replaced,
    // which shows that this output stayed in force.
    EXPECT_EQ(recorder_.lines,
              (std::vector<std::string>{"VORN_Config_Logger_set_output_file" + suffix,
                                        "VORN_Config_Logger_set_output_device" + suffix,
                                        "VORN_Config_Logger_set_output_by_application" + suffix,
                                        "VORN_Config_Logger_set_disabled" + suffix}));
    EXPECT_EQ(access(path_.c_str(), F_OK), -1);
    // The device is still registered after the stop, so a later start would use it again.
    EXPECT_EQ(logger_->userDevice, &recorder_.device);
}

TEST_F(LoggerConfigTest, AFileThatCannotBeOpenedKeepsThePreviousOutput) {
    ASSERT_EQ(VORN_Config_Logger_set_output_file(logger_, path_.c_str()), DDS_BOOLEAN_TRUE);
    // Kept to compare by identity: the failed call must leave the same open file in place, neither
    // cleared nor reopened.
    QAVPortFile *kept = logger_->outputFile;
    LogCapture capture;
    EXPECT_EQ(VORN_Config_Logger_set_output_file(logger_, "/nonexistent-registry-dir/x.log"),
              DDS_BOOLEAN_FALSE);
    EXPECT_EQ(logger_->outputFile, kept);
    EXPECT_EQ(capture.lines(), std::vector<std::string>{
                                   "VORN_Config_Logger_set_output_file:ERROR: Failed to set output file\n"});
    // A null path drops the file and counts as success, which tear-down relies on to release the
    // output.
    EXPECT_EQ(VORN_Config_Logger_set_output_file(logger_, nullptr), DDS_BOOLEAN_TRUE);
    EXPECT_EQ(logger_->outputFile, nullptr);
}

}  // namespace

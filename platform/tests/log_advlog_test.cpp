#include "platform/log/advlog.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/log/common_messages.h"
#include "platform/osapi/clock.h"
#include "platform/port/file.h"
#include "platform/reda/worker.h"
#include "platform/tests/log_capture.h"

namespace {

// ---------------------------------------------------------------------------------------------
// Fixture parts: a worker accessor over a thread-local variable, a clock the test sets, and a
// device that records its lines.

thread_local REDAWorker *t_currentWorker = nullptr;

REDAWorker *testGetWorker(ADVLOGLoggerWorkerAccessor *accessor) {
    (void)accessor;
    return t_currentWorker;
}

void testSetWorker(ADVLOGLoggerWorkerAccessor *accessor, REDAWorker *worker) {
    (void)accessor;
    t_currentWorker = worker;
}

const ADVLOGLoggerWorkerAccessor TEST_ACCESSOR = {testGetWorker, testSetWorker, nullptr};

struct TestClock {
    QAVClock parent;  // first: handed out as the QAVClock
    std::atomic<int32_t> sec{0};
    std::atomic<uint32_t> frac{0};
};

int testClockGetTime(QAVClock *clock, QAVClockTime *outTime) {
    TestClock *testClock = reinterpret_cast<TestClock *>(clock);
    outTime->sec = testClock->sec.load();
    outTime->frac = testClock->frac.load();
    return 1;
}

struct RecordingDevice {
    ADVLOGLoggerDevice device;  // first: the logger hands this back to the write function
    std::mutex mutex;
    std::vector<std::string> lines;
    std::vector<REDAWorker *> workers;
    std::vector<std::string> *order = nullptr;  // shared by several devices: who wrote in which order
    std::string tag;
};

void recordingWrite(ADVLOGLoggerDevice *device, REDAWorker *worker, const char *line) {
    RecordingDevice *recording = reinterpret_cast<RecordingDevice *>(device);
    std::lock_guard<std::mutex> lock(recording->mutex);
    recording->lines.emplace_back(line);
    recording->workers.push_back(worker);
    if (recording->order != nullptr) {
        recording->order->push_back(recording->tag);
    }
}

void initRecordingDevice(RecordingDevice *recording, const std::string &tag = "") {
    recording->device.kind = 100;
    recording->device.write = recordingWrite;
    recording->device.close = nullptr;
    recording->device.parameter = nullptr;
    recording->tag = tag;
}

std::vector<std::string> linesOf(RecordingDevice &recording) {
    std::lock_guard<std::mutex> lock(recording.mutex);
    return recording.lines;
}

// The device's latest line; empty when it has none, so that a test expecting one fails cleanly.
std::string lastLineOf(RecordingDevice &recording) {
    std::lock_guard<std::mutex> lock(recording.mutex);
    return recording.lines.empty() ? std::string() : recording.lines.back();
}

const QAVLogMessageTemplate TEST_MESSAGE_s = {0x02052f00, "%s\n"};
const QAVLogMessageTemplate CONTEXT_CREATE_s = {0x020f1000, "CREATE %s"};
const QAVLogMessageTemplate CONTEXT_DOMAIN_d = {0x020f1001, "D%04d"};
const QAVLogMessageTemplate CONTEXT_KIND_sX = {0x020f0002, "%s(%X)"};
const QAVLogMessageTemplate CONTEXT_TEXT_s = {0x020f1002, "%s"};

std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// The logger initialised with a worker factory, the thread-local accessor and the test clock;
// attach() routes the core log through it. Everything is undone on destruction, the global
// print mask included (it survives finalize by design).
class AdvlogTest : public ::testing::Test {
protected:
    void SetUp() override {
        clock_.parent = {};
        clock_.parent.getTime = testClockGetTime;
        factory_ = REDAWorkerFactory_new(4);
        ASSERT_NE(factory_, nullptr);
        ASSERT_EQ(ADVLOGLogger_init(factory_, &TEST_ACCESSOR, &clock_.parent, nullptr), 1);
        initRecordingDevice(&global_, "global");
    }

    void TearDown() override {
        t_currentWorker = nullptr;
        ADVLOGLogger_finalize();
        ADVLOGLogger_setPrintMask(ADVLOG_PRINT_MASK_DEFAULT, nullptr, ADVLOG_SCOPE_GLOBAL);
        REDAWorkerFactory_delete(factory_);
    }

    // The recording device as the global device in slot 0, and the core log through the logger.
    void attach() {
        ASSERT_EQ(ADVLOGLogger_setDevice(0, &global_.device, nullptr, ADVLOG_SCOPE_GLOBAL), 1);
        ADVLOGLogger_attachToLog();
    }

    REDAWorker *worker(const char *name) { return REDAWorkerFactory_createWorker(factory_, name); }

    // A recording device that lives until after TearDown, so it may stay installed.
    RecordingDevice &device(const std::string &tag = "") {
        initRecordingDevice(&devices_.emplace_back(), tag);
        return devices_.back();
    }

    static void log(const char *text) { QAVLog_printMessage("Method", &TEST_MESSAGE_s, text); }

    TestClock clock_;
    REDAWorkerFactory *factory_ = nullptr;
    RecordingDevice global_;
    std::deque<RecordingDevice> devices_;
};

// ---------------------------------------------------------------------------------------------
// Line prefix

struct PrefixCase {
    const char *name;
    uint32_t mask;
    int32_t sec;
    uint32_t frac;
    const char *workerName;  // nullptr: the thread has no worker
    bool withContext;        // "D%04d" 1 under "CREATE %s" "Topic"
    const char *expected;
};

TEST_F(AdvlogTest, PrefixCarriesTimestampThreadAndContextAsTheMaskSays) {
    attach();
    const PrefixCase cases[] = {
        {"time and thread", 0x300, 12, 0x587e5a78, "W", false, "[0000000012.345678] W Method:hello\n"},
        {"fraction carries into seconds", 0x100, 5, 0xffffffff, "W", false,
         "[0000000006.000000] Method:hello\n"},
        {"infinite seconds do not carry", 0x100, 0x7fffffff, 0xffffffff, "W", false,
         "[2147483647.1000000] Method:hello\n"},
        {"no worker", 0x200, 0, 0, nullptr, false, "<THREAD?> Method:hello\n"},
        {"context", 0x400, 0, 0, "W", true, "[D0001|CREATE Topic]Method:hello\n"},
        {"empty context prints nothing", 0x400, 0, 0, "W", false, "Method:hello\n"},
        {"newline", 0x800, 0, 0, "W", false, "\n  Method:hello\n"},
        {"everything", 0xf00, 1, 0, "W", true,
         "[0000000001.000000] W [D0001|CREATE Topic]\n  Method:hello\n"},
        {"nothing", 0, 7, 0, "W", true, "Method:hello\n"},
    };
    for (const PrefixCase &c : cases) {
        SCOPED_TRACE(c.name);
        REDAWorker *w = c.workerName != nullptr ? worker(c.workerName) : nullptr;
        ASSERT_EQ(ADVLOGLogger_setCurrentWorker(w), 1);
        if (c.withContext) {
            ASSERT_EQ(ADVLOGLogger_enterContext(nullptr, &CONTEXT_DOMAIN_d, 1, nullptr), w);
            ASSERT_EQ(ADVLOGLogger_enterContext(nullptr, &CONTEXT_CREATE_s, 0, "Topic"), w);
        }
        clock_.sec = c.sec;
        clock_.frac = c.frac;
        ADVLOGLogger_setPrintMask(c.mask, nullptr, ADVLOG_SCOPE_GLOBAL);
        global_.lines.clear();
        log("hello");
        ASSERT_EQ(linesOf(global_), std::vector<std::string>{c.expected});
        ADVLOGLogger_setCurrentWorker(nullptr);
        if (w != nullptr) {
            REDAWorkerFactory_destroyWorker(factory_, w);
        }
    }
}

TEST_F(AdvlogTest, WithoutClockTheTimestampSaysSo) {
    ASSERT_EQ(ADVLOGLogger_init(factory_, &TEST_ACCESSOR, nullptr, nullptr), 1);  // warns, takes no clock
    attach();
    ADVLOGLogger_setPrintMask(ADVLOG_PRINT_MASK_TIMESTAMP, nullptr, ADVLOG_SCOPE_GLOBAL);
    log("x");
    EXPECT_EQ(linesOf(global_), std::vector<std::string>{"<CLOCK NOT AVAIL> Method:x\n"});
}

TEST_F(AdvlogTest, ContextArgumentsFollowTheFirstConversion) {
    attach();
    REDAWorker *w = worker("W");
    ADVLOGLogger_setCurrentWorker(w);
    // "%s(%X)" takes the text first, "D%04d" the number first; a format without conversion
    // prints as it stands.
    const QAVLogMessageTemplate plain = {0x020f1003, "SET_QOS"};
    ASSERT_NE(ADVLOGLogger_enterContext(w, &CONTEXT_KIND_sX, 0x1c1, "Writer"), nullptr);
    ASSERT_NE(ADVLOGLogger_enterContext(w, &CONTEXT_DOMAIN_d, 42, "ignored"), nullptr);
    ASSERT_NE(ADVLOGLogger_enterContext(w, &plain, 0, nullptr), nullptr);
    log("m");
    EXPECT_EQ(lastLineOf(global_), "[Writer(1C1)|D0042|SET_QOS]Method:m\n");
    ADVLOGLogger_setCurrentWorker(nullptr);
    REDAWorkerFactory_destroyWorker(factory_, w);
}

TEST_F(AdvlogTest, LongContextShowsItsTailAndTheLineStaysWithinBounds) {
    attach();
    std::string longName(200, 'n');
    REDAWorker *w = worker(longName.c_str());
    ADVLOGLogger_setCurrentWorker(w);
    // Ten entries of 40 characters: 409 characters joined, of which the cache keeps 255.
    std::vector<std::string> texts;
    std::string joined;
    for (int i = 0; i < 10; ++i) {
        texts.push_back(std::string(39, (char)('a' + i)) + std::to_string(i));
    }
    for (int i = 0; i < 10; ++i) {
        ASSERT_NE(ADVLOGLogger_enterContext(w, &CONTEXT_TEXT_s, 0, texts[i].c_str()), nullptr);
        joined += (i > 0 ? "|" : "") + texts[i];
    }
    const std::string cached = joined.substr(0, 255);

    // Context alone: "[" leaves 254, of which 253 characters for the text (one for "]").
    ADVLOGLogger_setPrintMask(ADVLOG_PRINT_MASK_CONTEXT, nullptr, ADVLOG_SCOPE_GLOBAL);
    log("m");
    EXPECT_EQ(lastLineOf(global_), "[.." + cached.substr(cached.size() - 251) + "]Method:m\n");

    // Behind a 200-character name: 255 - 202 leaves 52 characters.
    ADVLOGLogger_setPrintMask(ADVLOG_PRINT_MASK_THREAD | ADVLOG_PRINT_MASK_CONTEXT, nullptr,
                              ADVLOG_SCOPE_GLOBAL);
    log("m");
    EXPECT_EQ(lastLineOf(global_), longName + " [.." + cached.substr(cached.size() - 50) + "]Method:m\n");

    // A message too long for what the prefix leaves is cut so that the line holds 1023 characters.
    const std::string longMessage(1000, 'x');
    log(longMessage.c_str());
    const std::string line = lastLineOf(global_);
    EXPECT_EQ(line.size(), 1023u);
    EXPECT_EQ(line.substr(0, 201), longName + " ");
    EXPECT_EQ(line.substr(line.size() - 10), std::string(10, 'x'));

    // Popping back to three entries re-renders from the cache.
    for (int i = 0; i < 7; ++i) {
        ASSERT_EQ(ADVLOGLogger_leaveContext(w, &CONTEXT_TEXT_s), 1);
    }
    ADVLOGLogger_setPrintMask(ADVLOG_PRINT_MASK_CONTEXT, nullptr, ADVLOG_SCOPE_GLOBAL);
    log("m");
    EXPECT_EQ(lastLineOf(global_), "[" + texts[0] + "|" + texts[1] + "|" + texts[2] + "]Method:m\n");
    ADVLOGLogger_setCurrentWorker(nullptr);
    REDAWorkerFactory_destroyWorker(factory_, w);
}

// ---------------------------------------------------------------------------------------------
// Context stack

TEST_F(AdvlogTest, ContextStackPushesAndPopsOnlyMatchingEntries) {
    attach();
    REDAWorker *w = worker("W");

    // Without a worker for the thread nothing is pushed or popped.
    EXPECT_EQ(ADVLOGLogger_enterContext(nullptr, &CONTEXT_CREATE_s, 0, "Topic"), nullptr);
    EXPECT_EQ(ADVLOGLogger_leaveContext(nullptr, nullptr), 0);
    // A worker with no manager yet has nothing to pop.
    EXPECT_EQ(ADVLOGLogger_leaveContext(w, nullptr), 0);

    ADVLOGLogger_setCurrentWorker(w);
    ASSERT_EQ(ADVLOGLogger_enterContext(nullptr, &CONTEXT_DOMAIN_d, 7, nullptr), w);
    ASSERT_EQ(ADVLOGLogger_enterContext(nullptr, &CONTEXT_CREATE_s, 0, "Topic"), w);
    log("a");

    // Another template's code leaves the stack as it was.
    EXPECT_EQ(ADVLOGLogger_leaveContext(nullptr, &CONTEXT_DOMAIN_d), 0);
    log("b");
    EXPECT_EQ(ADVLOGLogger_leaveContext(nullptr, &CONTEXT_CREATE_s), 1);
    log("c");
    // A new entry where the popped one was is rendered afresh.
    ASSERT_EQ(ADVLOGLogger_enterContext(nullptr, &CONTEXT_CREATE_s, 0, "Reader"), w);
    log("d");
    EXPECT_EQ(ADVLOGLogger_leaveContext(nullptr, nullptr), 1);  // NULL pops whatever is on top
    EXPECT_EQ(ADVLOGLogger_leaveContext(nullptr, &CONTEXT_DOMAIN_d), 1);
    EXPECT_EQ(ADVLOGLogger_leaveContext(nullptr, nullptr), 0);
    log("e");
    EXPECT_EQ(linesOf(global_), (std::vector<std::string>{
                                    "[D0007|CREATE Topic]Method:a\n",
                                    "[D0007|CREATE Topic]Method:b\n",
                                    "[D0007]Method:c\n",
                                    "[D0007|CREATE Reader]Method:d\n",
                                    "Method:e\n",
                                }));

    // 32 entries fit, the 33rd does not.
    for (int i = 0; i < ADVLOG_CONTEXT_STACK_CAPACITY_DEFAULT; ++i) {
        ASSERT_EQ(ADVLOGLogger_enterContext(w, &CONTEXT_DOMAIN_d, i, nullptr), w) << i;
    }
    EXPECT_EQ(ADVLOGLogger_enterContext(w, &CONTEXT_DOMAIN_d, 32, nullptr), nullptr);
    ADVLOGLogger_setCurrentWorker(nullptr);
    REDAWorkerFactory_destroyWorker(factory_, w);
}

TEST_F(AdvlogTest, ContextsAreKeptPerWorker) {
    attach();
    REDAWorker *a = worker("A");
    REDAWorker *b = worker("B");
    ASSERT_EQ(ADVLOGLogger_enterContext(a, &CONTEXT_CREATE_s, 0, "Topic"), a);
    ADVLOGLogger_setCurrentWorker(b);
    log("from b");
    ADVLOGLogger_setCurrentWorker(a);
    log("from a");
    EXPECT_EQ(linesOf(global_),
              (std::vector<std::string>{"Method:from b\n", "[CREATE Topic]Method:from a\n"}));
    ADVLOGLogger_setCurrentWorker(nullptr);
    REDAWorkerFactory_destroyWorker(factory_, a);
    REDAWorkerFactory_destroyWorker(factory_, b);
}

TEST_F(AdvlogTest, WorkerOfAnotherFactoryHasNoManager) {
    attach();
    REDAWorkerFactory *other = REDAWorkerFactory_new(4);
    ASSERT_NE(other, nullptr);
    REDAWorker *stranger = REDAWorkerFactory_createWorker(other, "S");
    EXPECT_EQ(ADVLOGLogger_enterContext(stranger, &CONTEXT_CREATE_s, 0, "Topic"), nullptr);
    EXPECT_EQ(ADVLOGLogger_setPrintMask(0x200, stranger, ADVLOG_SCOPE_WORKER), 0);
    // Its lines still go out, through the global manager, with its name.
    ADVLOGLogger_setPrintMask(ADVLOG_PRINT_MASK_THREAD, nullptr, ADVLOG_SCOPE_GLOBAL);
    ADVLOGLogger_setCurrentWorker(stranger);
    log("x");
    ADVLOGLogger_setCurrentWorker(nullptr);
    EXPECT_EQ(lastLineOf(global_), "S Method:x\n");
    REDAWorkerFactory_delete(other);
}

// A participant's own factory, once added, serves its workers like the logger's own: context
// stack, worker devices and print mask; removing it sends them back to the global manager,
// and adding again (a later participant) starts them afresh.
TEST_F(AdvlogTest, WorkersOfAnAddedFactoryGetTheirOwnManagersUntilItIsRemoved) {
    attach();
    REDAWorkerFactory *participant = REDAWorkerFactory_new(4);
    ASSERT_NE(participant, nullptr);
    REDAWorker *w = REDAWorkerFactory_createWorker(participant, "rEvt");
    ASSERT_EQ(ADVLOGLogger_addWorkerFactory(participant), 1);
    EXPECT_EQ(ADVLOGLogger_addWorkerFactory(participant), 1);  // known already
    EXPECT_EQ(ADVLOGLogger_addWorkerFactory(factory_), 1);     // the logger's own
    ASSERT_EQ(ADVLOGLogger_enterContext(w, &CONTEXT_DOMAIN_d, 3, nullptr), w);
    RecordingDevice &own = device("own");
    ASSERT_EQ(ADVLOGLogger_setDevice(2, &own.device, w, ADVLOG_SCOPE_WORKER), 1);
    ASSERT_EQ(ADVLOGLogger_setPrintMask(0x600, w, ADVLOG_SCOPE_WORKER), 1);
    ADVLOGLogger_setCurrentWorker(w);
    log("x");
    EXPECT_EQ(linesOf(own), std::vector<std::string>{"rEvt [D0003]Method:x\n"});
    EXPECT_TRUE(linesOf(global_).empty());

    ADVLOGLogger_removeWorkerFactory(participant);
    log("y");
    EXPECT_EQ(linesOf(own).size(), 1u);
    EXPECT_EQ(linesOf(global_), std::vector<std::string>{"Method:y\n"});
    EXPECT_EQ(ADVLOGLogger_enterContext(w, &CONTEXT_DOMAIN_d, 3, nullptr), nullptr);

    ASSERT_EQ(ADVLOGLogger_addWorkerFactory(participant), 1);
    ASSERT_EQ(ADVLOGLogger_enterContext(w, &CONTEXT_CREATE_s, 0, "Topic"), w);
    log("z");
    EXPECT_EQ(lastLineOf(global_), "[CREATE Topic]Method:z\n");
    ADVLOGLogger_setCurrentWorker(nullptr);
    // Finalize destroys the managers of the added factory too: its factory goes after it.
    ADVLOGLogger_finalize();
    REDAWorkerFactory_destroyWorker(participant, w);
    REDAWorkerFactory_delete(participant);
}

// Before the logger is initialised there is nothing to serve a factory with: adding succeeds
// and changes nothing, and the factory's workers get no manager.
TEST_F(AdvlogTest, AddingAFactoryToAnUninitialisedLoggerChangesNothing) {
    ADVLOGLogger_finalize();
    REDAWorkerFactory *participant = REDAWorkerFactory_new(4);
    REDAWorker *w = REDAWorkerFactory_createWorker(participant, "P");
    EXPECT_EQ(ADVLOGLogger_addWorkerFactory(participant), 1);
    EXPECT_EQ(ADVLOGLogger_enterContext(w, &CONTEXT_DOMAIN_d, 1, nullptr), nullptr);
    ADVLOGLogger_removeWorkerFactory(participant);
    REDAWorkerFactory_destroyWorker(participant, w);
    REDAWorkerFactory_delete(participant);
}

// A factory whose descriptor table is full cannot be served: 0, and its workers stay without.
TEST_F(AdvlogTest, AFactoryWithoutRoomForTheManagerObjectIsRefused) {
    LogCapture capture(&QAVLog_g_maskAdvlog);
    REDAWorkerFactory *full = REDAWorkerFactory_new(0);
    REDAWorker *w = REDAWorkerFactory_createWorker(full, "F");
    EXPECT_EQ(ADVLOGLogger_addWorkerFactory(full), 0);
    EXPECT_TRUE(capture.contains("ADVLOGLogger_addWorkerFactory:!create ADVLOGLoggerDeviceMgr\n"));
    EXPECT_EQ(ADVLOGLogger_enterContext(w, &CONTEXT_DOMAIN_d, 1, nullptr), nullptr);
    REDAWorkerFactory_destroyWorker(full, w);
    REDAWorkerFactory_delete(full);
}

// ---------------------------------------------------------------------------------------------
// Devices and print masks

TEST_F(AdvlogTest, WorkerDevicesAndMasksTakePrecedenceOverGlobalOnes) {
    attach();
    RecordingDevice &own = device();
    REDAWorker *a = worker("A");  // own device and mask
    REDAWorker *b = worker("B");  // nothing of its own
    REDAWorker *c = worker("C");  // own mask only: its lines use the global devices
    ASSERT_EQ(ADVLOGLogger_setDevice(2, &own.device, a, ADVLOG_SCOPE_WORKER), 1);
    ASSERT_EQ(ADVLOGLogger_setPrintMask(ADVLOG_PRINT_MASK_TIMESTAMP, a, ADVLOG_SCOPE_WORKER), 1);
    ASSERT_EQ(ADVLOGLogger_setPrintMask(0, c, ADVLOG_SCOPE_WORKER), 1);
    ASSERT_EQ(ADVLOGLogger_setPrintMask(ADVLOG_PRINT_MASK_THREAD, nullptr, ADVLOG_SCOPE_GLOBAL), 1);
    clock_.sec = 3;

    for (REDAWorker *w : {a, b, c}) {
        ADVLOGLogger_setCurrentWorker(w);
        log(w->name);
    }
    ADVLOGLogger_setCurrentWorker(nullptr);
    log("none");
    EXPECT_EQ(linesOf(own), std::vector<std::string>{"[0000000003.000000] Method:A\n"});
    EXPECT_EQ(own.workers, std::vector<REDAWorker *>{a});
    EXPECT_EQ(linesOf(global_),
              (std::vector<std::string>{"B Method:B\n", "Method:C\n", "<THREAD?> Method:none\n"}));
    EXPECT_EQ(global_.workers, (std::vector<REDAWorker *>{b, c, nullptr}));

    // Scope "existing": a worker's manager that exists is used, one that does not is not made.
    REDAWorker *d = worker("D");
    LogCapture capture(&QAVLog_g_maskAdvlog);
    ASSERT_EQ(ADVLOGLogger_setDevice(5, &own.device, c, ADVLOG_SCOPE_WORKER_EXISTING), 1);
    EXPECT_EQ(ADVLOGLogger_setDevice(5, &own.device, d, ADVLOG_SCOPE_WORKER_EXISTING), 0);
    EXPECT_TRUE(capture.contains("ADVLOGLogger_setDevice:Failed to get logger\n"));
    EXPECT_EQ(ADVLOGLogger_setDevice(5, &own.device, nullptr, ADVLOG_SCOPE_WORKER), 0);
    for (REDAWorker *w : {a, b, c, d}) {
        REDAWorkerFactory_destroyWorker(factory_, w);
    }
}

TEST_F(AdvlogTest, DevicesAreServedInSlotOrderAndSlotsCanBeReplacedAndEmptied) {
    std::vector<std::string> order;
    RecordingDevice *devices[4];
    const char *tags[] = {"one", "three", "five", "other"};
    for (int i = 0; i < 4; ++i) {
        devices[i] = &device(tags[i]);
        devices[i]->order = &order;
    }
    ASSERT_EQ(ADVLOGLogger_setDevice(5, &devices[2]->device, nullptr, ADVLOG_SCOPE_GLOBAL), 1);
    ASSERT_EQ(ADVLOGLogger_setDevice(1, &devices[0]->device, nullptr, ADVLOG_SCOPE_GLOBAL), 1);
    ASSERT_EQ(ADVLOGLogger_setDevice(3, &devices[1]->device, nullptr, ADVLOG_SCOPE_GLOBAL), 1);
    ADVLOGLogger_attachToLog();
    log("x");
    EXPECT_EQ(order, (std::vector<std::string>{"one", "three", "five"}));

    order.clear();
    ASSERT_EQ(ADVLOGLogger_setDevice(3, &devices[3]->device, nullptr, ADVLOG_SCOPE_GLOBAL), 1);  // replaced
    ASSERT_EQ(ADVLOGLogger_setDevice(1, nullptr, nullptr, ADVLOG_SCOPE_GLOBAL), 1);              // emptied
    EXPECT_EQ(ADVLOGLogger_setDevice(1, nullptr, nullptr, ADVLOG_SCOPE_GLOBAL), 0);  // already free
    ASSERT_EQ(ADVLOGLogger_setDevice(0, &devices[0]->device, nullptr, ADVLOG_SCOPE_GLOBAL), 1);
    ASSERT_EQ(ADVLOGLogger_setDevice(9, &devices[0]->device, nullptr, ADVLOG_SCOPE_GLOBAL), 1);
    log("y");
    EXPECT_EQ(order, (std::vector<std::string>{"one", "other", "five", "one"}));
    ADVLOGLogger_detachFromLog();

    LogCapture capture(&QAVLog_g_maskAdvlog);
    EXPECT_EQ(ADVLOGLogger_setDevice(10, &devices[0]->device, nullptr, ADVLOG_SCOPE_GLOBAL), 0);
    EXPECT_EQ(ADVLOGLogger_setDevice(-1, &devices[0]->device, nullptr, ADVLOG_SCOPE_GLOBAL), 0);
    EXPECT_EQ(capture.lines(), (std::vector<std::string>{
                                   "ADVLOGLogger_setDevice:Invalid slot: 10. Should be 0 <= slot <= 9\n",
                                   "ADVLOGLogger_setDevice:Invalid slot: -1. Should be 0 <= slot <= 9\n",
                               }));
}

TEST_F(AdvlogTest, PrintGoesToTheDevicesWithoutPrefix) {
    attach();
    REDAWorker *w = worker("W");
    ADVLOGLogger_setCurrentWorker(w);
    ADVLOGLogger_enterContext(w, &CONTEXT_CREATE_s, 0, "Topic");
    ADVLOGLogger_setPrintMask(0xf00, nullptr, ADVLOG_SCOPE_GLOBAL);
    QAVLog_print("value: %d\n", 5);
    EXPECT_EQ(linesOf(global_), std::vector<std::string>{"value: 5\n"});
    ADVLOGLogger_setCurrentWorker(nullptr);
    REDAWorkerFactory_destroyWorker(factory_, w);
}

// ---------------------------------------------------------------------------------------------
// Re-entry guard

// Logs from inside its own write: a message and a print, which must not come back here.
void chattyWrite(ADVLOGLoggerDevice *device, REDAWorker *worker, const char *line) {
    recordingWrite(device, worker, line);
    QAVLog_printMessage("chattyWrite", &TEST_MESSAGE_s, "nested");
    QAVLog_print("nested print\n");
}

TEST_F(AdvlogTest, LinesLoggedWhileWritingAreDropped) {
    RecordingDevice &chatty = device();
    chatty.device.write = chattyWrite;
    ASSERT_EQ(ADVLOGLogger_setDevice(0, &chatty.device, nullptr, ADVLOG_SCOPE_GLOBAL), 1);
    ADVLOGLogger_attachToLog();
    log("first");
    QAVLog_print("second\n");
    log("third");  // the guard was lifted after each line
    EXPECT_EQ(linesOf(chatty), (std::vector<std::string>{"Method:first\n", "second\n", "Method:third\n"}));
}

// ---------------------------------------------------------------------------------------------
// Built-in devices

class AdvlogFileTest : public AdvlogTest {
protected:
    void SetUp() override {
        AdvlogTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        char pattern[] = "/tmp/advlog_test_XXXXXX";
        const int descriptor = mkstemp(pattern);
        ASSERT_GE(descriptor, 0);
        close(descriptor);
        path_ = pattern;
        file_ = QAVPortFile_open(path_.c_str(), false);
        ASSERT_NE(file_, nullptr);
    }
    void TearDown() override {
        AdvlogTest::TearDown();
        QAVPortFile_close(file_);
        unlink(path_.c_str());
    }
    std::string path_;
    QAVPortFile *file_ = nullptr;
};

TEST_F(AdvlogFileTest, FileDeviceWritesWhileLinesFitItsCapacity) {
    // "Method:0123\n" is 12 bytes: two fit into 30, a third does not, a 6-byte line still does.
    ASSERT_EQ(ADVLOGLogger_setDeviceBuiltinFile(file_, 30, nullptr, ADVLOG_SCOPE_GLOBAL), 1);
    ADVLOGLogger_attachToLog();
    log("0123");
    log("4567");
    log("89ab");
    QAVLog_print("short\n");
    log("cdef");
    EXPECT_EQ(readFile(path_), "Method:0123\nMethod:4567\nshort\n");

    // The file device sits in slot 3; removing it stops the writing and leaves the file open.
    EXPECT_EQ(ADVLOGLogger_setDevice(3, nullptr, nullptr, ADVLOG_SCOPE_GLOBAL), 1);
    EXPECT_EQ(ADVLOGLogger_setDevice(3, nullptr, nullptr, ADVLOG_SCOPE_GLOBAL), 0);
    EXPECT_TRUE(QAVPortFile_write(file_, "own\n", 4));
    EXPECT_EQ(readFile(path_), "Method:0123\nMethod:4567\nshort\nown\n");
}

TEST_F(AdvlogFileTest, FileDeviceTraceIsDroppedWhileAttached) {
    // The device's own trace is a print made while writing: the guard drops it.
    LogCapture capture;
    capture.preserveMask(&QAVLog_g_maskAdvlog);
    QAVLog_g_maskAdvlog = {ADVLOG_SUBMODULE_LOGGER, QAVLog_LEVEL_LOCAL};
    ASSERT_EQ(ADVLOGLogger_setDeviceBuiltinFile(file_, 1000, nullptr, ADVLOG_SCOPE_GLOBAL), 1);
    ADVLOGLogger_attachToLog();
    log("traced");
    EXPECT_EQ(readFile(path_), "Method:traced\n");
    ADVLOGLogger_detachFromLog();
    EXPECT_TRUE(capture.lines().empty());  // nothing reached the console either

    // Called directly (not attached) the trace goes to the core log's print output.
    ADVLOGLogger_setDevice(3, nullptr, nullptr, ADVLOG_SCOPE_GLOBAL);
    QAVLog_setOutputFunction(nullptr);
    LogCapture direct;
    ADVLOGLoggerDevice device = {ADVLOG_DEVICE_KIND_BUILTIN_FILE,
                                 ADVLOGLoggerDeviceBuiltin_fileWrite,
                                 ADVLOGLoggerDeviceBuiltin_fileClose,
                                 file_,
                                 1000,
                                 {0}};
    ADVLOGLoggerDeviceBuiltin_fileWrite(&device, nullptr, "direct\n");
    char expected[64];
    snprintf(expected, sizeof(expected), "ADVLOGLoggerDeviceBuiltin_fileWrite=%p\n", (void *)file_);
    EXPECT_EQ(direct.lines(), std::vector<std::string>{expected});
    EXPECT_EQ(device.bytesWritten.load(), 7u);
}

TEST_F(AdvlogTest, BuiltinDeviceArgumentsAreChecked) {
    LogCapture capture(&QAVLog_g_maskAdvlog);
    QAVPortFile *notAFile = reinterpret_cast<QAVPortFile *>(&capture);  // never written: rejected first
    EXPECT_EQ(ADVLOGLogger_setDeviceBuiltinFile(nullptr, 10, nullptr, ADVLOG_SCOPE_GLOBAL), 0);
    EXPECT_EQ(ADVLOGLogger_setDeviceBuiltinFile(notAFile, 0, nullptr, ADVLOG_SCOPE_GLOBAL), 0);
    EXPECT_EQ(ADVLOGLogger_setDeviceBuiltinFile(notAFile, -5, nullptr, ADVLOG_SCOPE_GLOBAL), 0);
    // A device that cannot be installed (slot of a worker without manager) goes back to the pool.
    REDAWorker *w = worker("W");
    EXPECT_EQ(ADVLOGLogger_setDeviceBuiltinFile(notAFile, 10, w, ADVLOG_SCOPE_WORKER_EXISTING), 0);
    EXPECT_EQ(capture.lines(), (std::vector<std::string>{
                                   "ADVLOGLogger_setDeviceBuiltinFile:Invalid paramater file == NULL\n",
                                   "ADVLOGLogger_setDeviceBuiltinFile:Invalid paramater maxCapacity <= 0\n",
                                   "ADVLOGLogger_setDeviceBuiltinFile:Invalid paramater maxCapacity <= 0\n",
                                   "ADVLOGLogger_setDevice:Failed to get logger\n",
                               }));
    REDAWorkerFactory_destroyWorker(factory_, w);
}

TEST_F(AdvlogTest, StdioDeviceWritesToTheConsoleInSlotSeven) {
    ASSERT_EQ(ADVLOGLogger_setDeviceBuiltinStdio(nullptr, ADVLOG_SCOPE_GLOBAL), 1);
    RecordingDevice &after = device("slot 8");
    std::vector<std::string> order;
    after.order = &order;
    ASSERT_EQ(ADVLOGLogger_setDevice(8, &after.device, nullptr, ADVLOG_SCOPE_GLOBAL), 1);
    ADVLOGLogger_attachToLog();
    testing::internal::CaptureStdout();
    log("to the console");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "Method:to the console\n");
    EXPECT_EQ(order.size(), 1u);
    ASSERT_EQ(ADVLOGLogger_setDevice(ADVLOG_DEVICE_SLOT_BUILTIN_STDIO, nullptr, nullptr, ADVLOG_SCOPE_GLOBAL),
              1);
}

// ---------------------------------------------------------------------------------------------
// Lifecycle

TEST_F(AdvlogTest, FinalizeAndDetachGiveTheCoreLogItsConsoleBack) {
    attach();
    ADVLOGLogger_detachFromLog();
    testing::internal::CaptureStdout();
    log("after detach");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Method:after detach\n");

    ADVLOGLogger_attachToLog();
    log("through the logger");
    ADVLOGLogger_finalize();  // still attached: finalize detaches
    testing::internal::CaptureStdout();
    log("after finalize");
    QAVLog_print("print after finalize\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Method:after finalize\nprint after finalize\n");
    EXPECT_EQ(linesOf(global_), std::vector<std::string>{"Method:through the logger\n"});

    // The core log's output can be replaced again as usual.
    LogCapture capture;
    log("captured");
    EXPECT_EQ(capture.lines(), std::vector<std::string>{"Method:captured\n"});
}

TEST_F(AdvlogTest, FinalizeReleasesWorkerManagersAndAllowsAFreshStart) {
    REDAWorker *w = worker("W");
    ASSERT_EQ(ADVLOGLogger_enterContext(w, &CONTEXT_CREATE_s, 0, "Topic"), w);
    ASSERT_EQ(ADVLOGLogger_setDeviceBuiltinStdio(w, ADVLOG_SCOPE_WORKER), 1);
    ADVLOGLogger_setPrintMask(0x300, nullptr, ADVLOG_SCOPE_GLOBAL);
    ADVLOGLogger_finalize();
    EXPECT_EQ(ADVLOGLogger_enterContext(w, &CONTEXT_CREATE_s, 0, "Topic"), nullptr);
    EXPECT_EQ(ADVLOGLogger_setCurrentWorker(w), 0);
    EXPECT_EQ(ADVLOGLogger_getCurrentWorker(), nullptr);

    // Again from scratch: the worker starts without context; the global mask survived.
    ASSERT_EQ(ADVLOGLogger_init(factory_, &TEST_ACCESSOR, &clock_.parent, nullptr), 1);
    attach();
    ADVLOGLogger_setCurrentWorker(w);
    log("again");
    EXPECT_EQ(linesOf(global_), std::vector<std::string>{"[0000000000.000000] W Method:again\n"});
    ADVLOGLogger_setCurrentWorker(nullptr);
    REDAWorkerFactory_destroyWorker(factory_, w);
}

TEST_F(AdvlogTest, RepeatedInitAndPreinitWarn) {
    LogCapture capture(&QAVLog_g_maskAdvlog);
    EXPECT_EQ(ADVLOGLogger_preinit(), 0);
    REDAWorker *w = worker("W");
    ASSERT_EQ(ADVLOGLogger_enterContext(w, &CONTEXT_CREATE_s, 0, "Topic"), w);
    EXPECT_EQ(ADVLOGLogger_init(factory_, &TEST_ACCESSOR, &clock_.parent, nullptr), 1);
    EXPECT_EQ(capture.lines(), (std::vector<std::string>{
                                   "ADVLOGLogger_preinit:!preinit already called; failing\n",
                                   "ADVLOGLogger_init:!warning: was init already called?\n",
                               }));
    // The worker's manager survived the second init.
    EXPECT_EQ(ADVLOGLogger_leaveContext(w, &CONTEXT_CREATE_s), 1);
    REDAWorkerFactory_destroyWorker(factory_, w);
}

TEST_F(AdvlogTest, UninitialisedOrFactorylessLoggerRefusesWhatItCannotDo) {
    ADVLOGLogger_finalize();
    LogCapture capture(&QAVLog_g_maskAdvlog);
    RecordingDevice &recording = device();
    EXPECT_EQ(ADVLOGLogger_setDevice(0, &recording.device, nullptr, ADVLOG_SCOPE_GLOBAL), 0);
    EXPECT_EQ(ADVLOGLogger_setDeviceBuiltinStdio(nullptr, ADVLOG_SCOPE_GLOBAL), 0);
    EXPECT_EQ(capture.lines(), (std::vector<std::string>{
                                   "ADVLOGLogger_setDevice:!ADVLOG logger not fully initialized\n",
                                   "ADVLOGLogger_setDeviceBuiltinStdio:!ADVLOG logger not initialized\n",
                               }));
    capture.clear();

    // Without a worker factory: global devices work, per-worker ones are refused.
    EXPECT_EQ(ADVLOGLogger_init(nullptr, &TEST_ACCESSOR, &clock_.parent, nullptr), 0);
    REDAWorker *w = worker("W");
    EXPECT_EQ(ADVLOGLogger_setDevice(0, &recording.device, w, ADVLOG_SCOPE_WORKER), 0);
    EXPECT_EQ(capture.lines(),
              std::vector<std::string>{"ADVLOGLogger_setDevice:!ADVLOG logger not fully initialized\n"});
    EXPECT_EQ(ADVLOGLogger_enterContext(w, &CONTEXT_CREATE_s, 0, "Topic"), nullptr);
    ASSERT_EQ(ADVLOGLogger_setDevice(0, &recording.device, nullptr, ADVLOG_SCOPE_GLOBAL), 1);
    ADVLOGLogger_attachToLog();
    ADVLOGLogger_setCurrentWorker(w);
    log("global only");
    ADVLOGLogger_setCurrentWorker(nullptr);
    ADVLOGLogger_detachFromLog();
    EXPECT_EQ(linesOf(recording), std::vector<std::string>{"Method:global only\n"});
    REDAWorkerFactory_destroyWorker(factory_, w);
}

TEST_F(AdvlogTest, WithoutSetWorkerFunctionThreadsCannotRegister) {
    const ADVLOGLoggerWorkerAccessor getOnly = {testGetWorker, nullptr, nullptr};
    ASSERT_EQ(ADVLOGLogger_init(factory_, &getOnly, &clock_.parent, nullptr), 1);
    REDAWorker *w = worker("W");
    EXPECT_EQ(ADVLOGLogger_setCurrentWorker(w), 0);
    EXPECT_EQ(ADVLOGLogger_getCurrentWorker(), nullptr);
    t_currentWorker = w;
    EXPECT_EQ(ADVLOGLogger_getCurrentWorker(), w);
    t_currentWorker = nullptr;
    REDAWorkerFactory_destroyWorker(factory_, w);
}

// ---------------------------------------------------------------------------------------------
// Concurrency: threads with their own workers and contexts logging at once through the shared
// global devices (a recording device and the built-in file device), while the global print
// mask changes under them.

class AdvlogConcurrencyTest : public AdvlogFileTest {};

TEST_F(AdvlogConcurrencyTest, ThreadsLogThroughSharedDevicesWithTheirOwnContexts) {
    constexpr int THREADS = 8;
    constexpr int LINES = 400;
    attach();
    ASSERT_EQ(ADVLOGLogger_setDeviceBuiltinFile(file_, 0x7fffffff, nullptr, ADVLOG_SCOPE_GLOBAL), 1);

    std::atomic<bool> go{false};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([this, t, &go, &failures] {
            const std::string name = "T" + std::to_string(t);
            REDAWorker *w = worker(name.c_str());
            if (w == nullptr || ADVLOGLogger_setCurrentWorker(w) != 1 ||
                ADVLOGLogger_enterContext(nullptr, &CONTEXT_DOMAIN_d, t, nullptr) != w) {
                failures++;
                return;
            }
            while (!go.load()) {
                std::this_thread::yield();
            }
            for (int i = 0; i < LINES; ++i) {
                QAVLog_printMessage("Method", &TEST_MESSAGE_s, (name + " " + std::to_string(i)).c_str());
            }
            if (ADVLOGLogger_leaveContext(nullptr, &CONTEXT_DOMAIN_d) != 1) {
                failures++;
            }
            ADVLOGLogger_setCurrentWorker(nullptr);
            REDAWorkerFactory_destroyWorker(factory_, w);
        });
    }
    go = true;
    // The global mask flips between context only and context with thread name meanwhile.
    for (int i = 0; i < 200; ++i) {
        ADVLOGLogger_setPrintMask(i % 2 == 0 ? 0x600 : 0x400, nullptr, ADVLOG_SCOPE_GLOBAL);
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    ADVLOGLogger_detachFromLog();
    ASSERT_EQ(failures.load(), 0);

    // Every line arrived once and whole, with its own thread's context (and name when the mask had it).
    std::vector<std::string> recorded = linesOf(global_);
    std::vector<std::string> fromFile;
    std::istringstream file(readFile(path_));
    for (std::string line; std::getline(file, line);) {
        fromFile.push_back(line + "\n");
    }
    for (const std::vector<std::string> *lines : {&recorded, &fromFile}) {
        ASSERT_EQ(lines->size(), (size_t)(THREADS * LINES));
        std::set<std::pair<int, int>> seen;  // {thread, line number}
        for (const std::string &line : *lines) {
            // "[Dnnnn]" alone or "Tn [Dnnnn]" then "Method:Tn i\n"; the context matches the writer.
            int t = -1;
            int i = -1;
            int nameT = -1;
            char tail[2] = {};
            const bool plain = sscanf(line.c_str(), "[D%4d]Method:T%d %d%1[\n]", &t, &nameT, &i, tail) == 4;
            int prefixT = -1;
            const bool named = !plain && sscanf(line.c_str(), "T%d [D%4d]Method:T%d %d%1[\n]", &prefixT, &t,
                                                &nameT, &i, tail) == 5;
            ASSERT_TRUE(plain || named) << line;
            ASSERT_EQ(t, nameT) << line;
            if (named) {
                ASSERT_EQ(prefixT, t) << line;
            }
            ASSERT_GE(i, 0);
            ASSERT_LT(i, LINES);
            ASSERT_LT(t, THREADS);
            seen.insert({t, i});
        }
        EXPECT_EQ(seen.size(), (size_t)(THREADS * LINES));  // no line lost, none twice
    }
}

// Threads of one participant's factory log with their contexts while other participants'
// factories come and go: the lock-free lookup never confuses or loses a factory.
TEST_F(AdvlogConcurrencyTest, ParticipantThreadsKeepTheirContextsWhileOtherFactoriesComeAndGo) {
    constexpr int THREADS = 4;
    constexpr int LINES = 300;
    attach();
    ADVLOGLogger_setPrintMask(0x600, nullptr, ADVLOG_SCOPE_GLOBAL);
    REDAWorkerFactory *participant = REDAWorkerFactory_new(4);
    ASSERT_EQ(ADVLOGLogger_addWorkerFactory(participant), 1);
    std::vector<REDAWorker *> workers;
    for (int t = 0; t < THREADS; ++t) {
        workers.push_back(REDAWorkerFactory_createWorker(participant, ("P" + std::to_string(t)).c_str()));
    }
    std::atomic<bool> done{false};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            ADVLOGLogger_setCurrentWorker(workers[t]);
            if (ADVLOGLogger_enterContext(nullptr, &CONTEXT_DOMAIN_d, t, nullptr) != workers[t]) {
                failures++;
            }
            for (int i = 0; i < LINES; ++i) {
                QAVLog_printMessage("Method", &TEST_MESSAGE_s, std::to_string(t).c_str());
            }
            ADVLOGLogger_leaveContext(nullptr, &CONTEXT_DOMAIN_d);
            ADVLOGLogger_setCurrentWorker(nullptr);
        });
    }
    std::thread churn([&] {
        while (!done.load()) {
            REDAWorkerFactory *other = REDAWorkerFactory_new(4);
            if (ADVLOGLogger_addWorkerFactory(other) != 1) {
                failures++;
            }
            ADVLOGLogger_removeWorkerFactory(other);
            REDAWorkerFactory_delete(other);
        }
    });
    for (std::thread &thread : threads) {
        thread.join();
    }
    done = true;
    churn.join();
    ADVLOGLogger_detachFromLog();
    ASSERT_EQ(failures.load(), 0);
    std::vector<std::string> lines = linesOf(global_);
    ASSERT_EQ(lines.size(), (size_t)(THREADS * LINES));
    for (const std::string &line : lines) {
        int nameT = -1;
        int contextT = -1;
        int textT = -1;
        ASSERT_EQ(sscanf(line.c_str(), "P%d [D%4d]Method:%d", &nameT, &contextT, &textT), 3) << line;
        ASSERT_EQ(nameT, textT) << line;
        ASSERT_EQ(contextT, textT) << line;
    }
    ADVLOGLogger_finalize();
    for (REDAWorker *w : workers) {
        REDAWorkerFactory_destroyWorker(participant, w);
    }
    REDAWorkerFactory_delete(participant);
}

}  // namespace

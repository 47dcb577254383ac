/*
 * Tests two parts that a participant is built from: its set of exclusive areas, and its database
 * with the cleanup thread that runs beside it. The area tests initialize, query and finalize one
 * structure again and again, comparing levels, sharing and the errors logged. The database tests
 * follow the part's life: initialize starts the thread, set_presentation gives it a participant to
 * clean, prefinalize asks it to stop and waits, and finalize frees what it used. That order
 * matters, since finalize refuses while the thread still runs, and a participant may go only after
 * the thread has let go of it. For both parts a loop refuses allocations one after another and
 * checks that nothing stays behind.
 */
#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dds_c/participant/participant_concurrency.h"
#include "dds_c/participant/participant_database.h"
#include "dds_c/tests/support/eventually.h"
#include "platform/reda/database.h"
#include "platform/tests/failing_heap.h"
#include "platform/tests/log_capture.h"
#include "pres/participant/lifecycle.h"
#include "pres/participant/participant.h"
#include "pres/participant/service.h"

namespace {

// ---- concurrency ----

class ConcurrencyTest : public ::testing::Test {
protected:
    // The factory is made by the member initializer, before SetUp runs, so a failure to make it
    // can be reported only here.
    void SetUp() override { ASSERT_NE(factory_, nullptr); }
    void TearDown() override {
        // Runs after each test, including those that finalized already or left the areas NULL, and
        // also cleans up when an ASSERT ended a test early. The areas were made by the factory, so
        // they go before it does.
        DDS_DomainParticipantConcurrency_finalize(&concurrency_, factory_);
        REDAWorkerFactory_delete(factory_);
    }
    REDAWorkerFactory *factory_ = REDAWorkerFactory_new(8);
    DDS_DomainParticipantConcurrency concurrency_ = {};
};

// Runs one structure through four policies. A level of -1 selects 10 for the table area, while 5
// and 25 are taken as given. With sharing, the other four areas are the table area itself; without
// it, each is an area of its own at a fixed level.
TEST_F(ConcurrencyTest, AreasLevelsAndSharing) {
    struct Case {
        DDS_Boolean shared;
        DDS_Long level;
        // The level the table area must end up with once -1 has been resolved.
        int32_t tableLevel;
    };
    const Case cases[] = {{DDS_BOOLEAN_FALSE, -1, 10},
                          {DDS_BOOLEAN_FALSE, 5, 5},
                          {DDS_BOOLEAN_TRUE, 25, 25},
                          {DDS_BOOLEAN_TRUE, -1, 10}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "shared " << (int)c.shared << " level " << c.level);
        const DDS_ExclusiveAreaQosPolicy qos = {c.shared, c.level};
        ASSERT_EQ(DDS_DomainParticipantConcurrency_initialize(&concurrency_, factory_, &qos), 0);
        ASSERT_NE(concurrency_.table_ea, nullptr);
        EXPECT_EQ(concurrency_.table_ea->level, c.tableLevel);
        // These two defaults depend on neither field of the policy: they stay 30 and 20 even where
        // the table area is at 25.
        EXPECT_EQ(concurrency_.default_publisher_ea_level, 30);
        EXPECT_EQ(concurrency_.default_subscriber_ea_level, 20);
        REDAExclusiveArea *const others[] = {concurrency_.record_ea, concurrency_.remote_endpoint_ea,
                                             concurrency_.blocking_ea, concurrency_.database_ea};
        // In the order of `others`: record, remote endpoint and blocking at 40, database at 50.
        // The policy's level does not move them: with level 5 unshared, the table area is at 5 and
        // these keep their values.
        const int32_t ownLevels[] = {40, 40, 40, 50};
        for (int i = 0; i < 4; ++i) {
            ASSERT_NE(others[i], nullptr);
            if (c.shared) {
                EXPECT_EQ(others[i], concurrency_.table_ea);
            } else {
                EXPECT_EQ(others[i]->level, ownLevels[i]);
                // Three of the areas have the same level, 40, so equal levels do not show whether
                // they are separate. Each pointer is therefore compared with the ones before it.
                for (int j = 0; j < i; ++j) {
                    EXPECT_NE(others[i], others[j]);
                }
            }
        }
        // Level 0 occurs in no case, so a get_qos that left the field alone would be noticed. The
        // policy comes back as given: -1 is read as -1, not as the 10 it led to.
        DDS_ExclusiveAreaQosPolicy read = {DDS_BOOLEAN_FALSE, 0};
        DDS_DomainParticipantConcurrency_get_qos(&concurrency_, &read);
        EXPECT_EQ(read.use_shared_exclusive_area, c.shared);
        EXPECT_EQ(read.level, c.level);
        EXPECT_EQ(DDS_DomainParticipantConcurrency_finalize(&concurrency_, factory_), 0);
        // The pointers must be NULL again, because the next case initializes the same structure.
        EXPECT_EQ(concurrency_.table_ea, nullptr);
        EXPECT_EQ(concurrency_.database_ea, nullptr);
    }
}

// Compares policies as they were given, not the levels they lead to: changing -1 to 10 is refused,
// although -1 itself gives a table area at level 10.
TEST_F(ConcurrencyTest, BothFieldsAreImmutable) {
    const DDS_ExclusiveAreaQosPolicy created = {DDS_BOOLEAN_FALSE, -1};
    ASSERT_EQ(DDS_DomainParticipantConcurrency_initialize(&concurrency_, factory_, &created), 0);
    const std::string prefix =
        "DDS_DomainParticipantConcurrency_set_qos:ERROR: Trying to change immutable policy ";
    struct Case {
        DDS_ExclusiveAreaQosPolicy qos;
        DDS_ReturnCode_t result;
        // The exact log lines in order. A change of both fields must log two lines, so the check
        // may not stop at the first difference.
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {{DDS_BOOLEAN_FALSE, -1}, DDS_RETCODE_OK, {}},
        {{DDS_BOOLEAN_TRUE, -1}, DDS_RETCODE_IMMUTABLE_POLICY, {prefix + "use_shared_exclusive_area\n"}},
        {{DDS_BOOLEAN_FALSE, 10}, DDS_RETCODE_IMMUTABLE_POLICY, {prefix + "level\n"}},
        {{DDS_BOOLEAN_TRUE, 30},
         DDS_RETCODE_IMMUTABLE_POLICY,
         {prefix + "use_shared_exclusive_area\n", prefix + "level\n"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "shared " << (int)c.qos.use_shared_exclusive_area << " level " << c.qos.level);
        LogCapture capture(&QAVLog_g_maskDds);
        EXPECT_EQ(DDS_DomainParticipantConcurrency_set_qos(&concurrency_, &c.qos), c.result);
        EXPECT_EQ(capture.lines(), c.lines);
    }
}

// Every allocation refused in turn: the failing area is named and none is left made.
TEST_F(ConcurrencyTest, AFailedInitializationLeavesNoArea) {
    const DDS_ExclusiveAreaQosPolicy qos = {DDS_BOOLEAN_FALSE, -1};
    std::set<std::string> named;
    // Each round moves the refusal one allocation further on. The loop ends at the first
    // initialization that succeeds, when failAt has passed the last allocation; 100 is just an
    // upper bound.
    for (int failAt = 1; failAt < 100; ++failAt) {
        SCOPED_TRACE(failAt);
        LogCapture capture(&QAVLog_g_maskDds);
        int result = 0;
        int leftOver = 0;
        {
            FailingHeap heap(failAt);
            result = DDS_DomainParticipantConcurrency_initialize(&concurrency_, factory_, &qos);
            // Read while the failing heap is still in place, right after the failed call. The
            // expectations come after the block, once the heap object is gone.
            leftOver = FailingHeap::live();
        }
        // This time the areas were made; TearDown finalizes them.
        if (result == 0) {
            break;
        }
        EXPECT_EQ(result, DDS_RETCODE_OUT_OF_RESOURCES);
        EXPECT_EQ(leftOver, 0);
        EXPECT_EQ(concurrency_.table_ea, nullptr);
        EXPECT_EQ(concurrency_.record_ea, nullptr);
        EXPECT_EQ(concurrency_.database_ea, nullptr);
        const std::string prefix = "DDS_DomainParticipantConcurrency_initialize:!create ";
        // Lines with another beginning are passed over. Of a matching line the rest is kept, such
        // as "record EA\n", and the set merges the rounds that failed in the same area.
        for (const std::string &line : capture.lines()) {
            if (line.rfind(prefix, 0) == 0) {
                named.insert(line.substr(prefix.size()));
            }
        }
    }
    // Equality works both ways: each of the five areas was refused and named at least once, and no
    // other name was logged. A loop that ended too early would leave the set short.
    EXPECT_EQ(named, (std::set<std::string>{"table EA\n", "record EA\n", "remote endpoint EA\n",
                                            "blocking EA\n", "database EA\n"}));
}

// ---- database ----

std::vector<std::string> threadNames() {
    // On Linux each directory under /proc/self/task is one thread of this process, and its comm
    // file holds the thread's name, cut to 15 characters. The longest name expected below,
    // "rDtb00712ab34", has 13 and so is not cut.
    std::vector<std::string> names;
    DIR *tasks = opendir("/proc/self/task");
    if (tasks == nullptr) {
        return names;
    }
    while (const dirent *entry = readdir(tasks)) {
        // Passes over "." and "..", which are not threads.
        if (entry->d_name[0] == '.') {
            continue;
        }
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;
        // A thread may end between the directory read and the opening of its file; it is then left
        // out of the list.
        if (std::getline(comm, name)) {
            names.push_back(name);
        }
    }
    closedir(tasks);
    return names;
}

// Compares whole names, so "rDtb007p3" is not found in a longer name that begins the same way.
bool threadRuns(const std::string &name) {
    for (const std::string &running : threadNames()) {
        if (running == name) {
            return true;
        }
    }
    return false;
}

using ddstest::eventually;

// A worker factory, a worker, the database area (50) and the participant's own area, and a
// database part that the tear-down stops and deletes whatever the test did.
class DatabaseTest : public ::testing::Test {
protected:
    // Leaves the default policy in qos_ but does not make the database: a test first changes the
    // policy fields it needs, then calls initialize().
    void SetUp() override {
        ASSERT_NE(factory_, nullptr);
        worker_ = REDAWorkerFactory_createWorker(factory_, "test");
        databaseArea_ = REDAWorkerFactory_createExclusiveArea(factory_, 50);
        participantArea_ = REDAWorkerFactory_createExclusiveArea(factory_, 10);
        ASSERT_TRUE(worker_ && databaseArea_ && participantArea_);
        DDS_DatabaseQosPolicy_get_default(&qos_);
    }

    void TearDown() override {
        // Still set when a test returned early, before its own finalize. The thread must then be
        // stopped here, or the finalize below would fail.
        if (database_.active_database != nullptr) {
            // Replaces a short wait the test may have chosen, such as the 100 ms of the timeout
            // test. It is written into the part directly because set_qos refuses a change of
            // shutdown_timeout.
            database_.shutdown_timeout = {10, 0};
            EXPECT_EQ(DDS_DomainParticipantDatabase_prefinalize(&database_, worker_), DDS_RETCODE_OK);
        }
        // Must return 0 also for a part that is already finalized. The areas and the factory go
        // after it, since the part was made with them.
        EXPECT_EQ(DDS_DomainParticipantDatabase_finalize(&database_, worker_), 0);
        DDS_DatabaseQosPolicy_finalize(&qos_);
        REDAWorkerFactory_destroyExclusiveArea(factory_, participantArea_);
        REDAWorkerFactory_destroyExclusiveArea(factory_, databaseArea_);
        REDAWorkerFactory_delete(factory_);
    }

    // Passes qos_ as it stands at the call. indexGiven tells how identity appears in the thread's
    // name: as a participant index when 1, as a hexadecimal number when 0.
    int initialize(int32_t domainId = 0, int32_t identity = 0, int32_t indexGiven = 1) {
        return DDS_DomainParticipantDatabase_initialize(&database_, domainId, identity, indexGiven, &qos_,
                                                        databaseArea_, factory_, nullptr, nullptr, worker_);
    }

    REDAWorkerFactory *factory_ = REDAWorkerFactory_new(16);
    REDAWorker *worker_ = nullptr;
    REDAExclusiveArea *databaseArea_ = nullptr;
    REDAExclusiveArea *participantArea_ = nullptr;
    DDS_DatabaseQosPolicy qos_;
    DDS_DomainParticipantDatabase database_ = {};
};

// The name is "rDtb", the domain in three digits, then the participant. Domain 7 with index 3
// gives "007" and "p3"; with no index, identity 0x12ab34 gives "007" and "12ab34".
TEST_F(DatabaseTest, CleanupThreadIsNamedByIndexOrIdentityAndEndsWithTheDatabase) {
    struct Case {
        int32_t domainId;
        int32_t identity;
        int32_t indexGiven;
        const char *name;
    };
    const Case cases[] = {
        {7, 3, 1, "rDtb007p3"}, {7, 0x12ab34, 0, "rDtb00712ab34"}, {231, 0, 1, "rDtb231p0"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(initialize(c.domainId, c.identity, c.indexGiven), 0);
        // Polled, because the new thread may not have started when initialize returns.
        EXPECT_TRUE(eventually([&] { return threadRuns(c.name); }));
        EXPECT_EQ(DDS_DomainParticipantDatabase_prefinalize(&database_, worker_), DDS_RETCODE_OK);
        EXPECT_EQ(DDS_DomainParticipantDatabase_finalize(&database_, worker_), 0);
        EXPECT_EQ(database_.active_database, nullptr);
        // Checked once, without polling: by the time finalize has returned, the thread must
        // already be gone.
        EXPECT_FALSE(threadRuns(c.name));
    }
}

// Every allocation refused in turn: the failing piece is named, nothing is left made and no
// cleanup thread is left running.
TEST_F(DatabaseTest, AFailedInitializationReleasesEverything) {
    std::set<std::string> named;
    // The same scheme as for the areas: failAt grows until an initialization succeeds, and the
    // tear-down then stops and deletes that database.
    for (int failAt = 1; failAt < 200; ++failAt) {
        SCOPED_TRACE(failAt);
        LogCapture capture(&QAVLog_g_maskDds);
        int result = 0;
        int leftOver = 0;
        {
            FailingHeap heap(failAt);
            // Domain 5 with index 9 would give a thread named "rDtb005p9", the name looked for
            // below.
            result = initialize(5, 9, 1);
            leftOver = FailingHeap::live();
        }
        if (result == 0) {
            break;
        }
        EXPECT_EQ(result, DDS_RETCODE_OUT_OF_RESOURCES);
        EXPECT_EQ(leftOver, 0);
        // All four pointers must be NULL again, since the next round initializes the same
        // structure.
        EXPECT_EQ(database_.timer, nullptr);
        EXPECT_EQ(database_.shutdown_semaphore, nullptr);
        EXPECT_EQ(database_.listener, nullptr);
        EXPECT_EQ(database_.active_database, nullptr);
        EXPECT_FALSE(threadRuns("rDtb005p9"));
        const std::string prefix = "DDS_DomainParticipantDatabase_initialize:!create ";
        for (const std::string &line : capture.lines()) {
            if (line.rfind(prefix, 0) == 0) {
                named.insert(line.substr(prefix.size()));
            }
        }
    }
    EXPECT_EQ(named, (std::set<std::string>{"timer\n", "semaphore\n",
                                            "DDS_DomainParticipantDatabaseListener\n", "active database\n"}));
}

// A participant deleted right after it was made: its cleanup thread may not have started yet.
TEST_F(DatabaseTest, ShutdownRightAfterCreationWaitsForTheThreadToStart) {
    // Nothing stands between creation and shutdown, and the rounds give the scheduler several
    // chances to delay the thread's start. In each of them the wait must end with OK, not with a
    // timeout.
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(initialize(), 0);
        ASSERT_EQ(DDS_DomainParticipantDatabase_prefinalize(&database_, worker_), DDS_RETCODE_OK);
        ASSERT_EQ(DDS_DomainParticipantDatabase_finalize(&database_, worker_), 0);
    }
}

// A presentation participant reduced to what its cleanup uses: enabled, its area, and one
// service whose cleanup records the worker it runs on.
struct CleanupProbe {
    PRESService service{};  // first: the participant calls the service with this address
    // Raised on the cleanup thread and polled by the test's thread, hence atomic; workerName is
    // guarded by the mutex instead.
    std::atomic<int> calls{0};
    std::mutex mutex;
    std::string workerName;
};

// The service's address is also the probe's, because the service is its first member. The name is
// stored before the count is raised, so a test that has seen a call finds the name filled in.
void CleanupProbe_cleanup(PRESService *service, REDAWorker *worker) {
    CleanupProbe *probe = reinterpret_cast<CleanupProbe *>(service);
    {
        std::lock_guard<std::mutex> lock(probe->mutex);
        probe->workerName = worker->name != nullptr ? worker->name : "";
    }
    ++probe->calls;
}

TEST_F(DatabaseTest, CleanupThreadRunsTheParticipantsCleanupOnceInstalled) {
    // A pass every 10 ms, so that the two passes waited for come quickly.
    qos_.cleanup_period = {0, 10000000};
    ASSERT_EQ(initialize(4, 2, 1), 0);
    CleanupProbe probe;
    probe.service.cleanup = CleanupProbe_cleanup;
    PRESParticipantServiceNode node = {1, &probe.service, {0, 0}, nullptr};
    std::unique_ptr<PRESParticipant> participant(new PRESParticipant{});
    participant->state = PRES_PARTICIPANT_STATE_ENABLED;
    participant->exclusiveArea = participantArea_;
    participant->services.first = &node;
    participant->services.count = 1;

    DDS_DomainParticipantDatabase_set_presentation(&database_, participant.get());
    // Two calls, not one: the cleanup belongs to each pass, not just to the first one after the
    // installation.
    EXPECT_TRUE(eventually([&] { return probe.calls.load() >= 2; }));
    {
        std::lock_guard<std::mutex> lock(probe.mutex);
        // The worker handed to the service is the cleanup thread's own and carries its name:
        // domain 4, index 2.
        EXPECT_EQ(probe.workerName, "rDtb004p2");
    }
    // The thread must be gone before the participant is.
    EXPECT_EQ(DDS_DomainParticipantDatabase_prefinalize(&database_, worker_), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_DomainParticipantDatabase_finalize(&database_, worker_), 0);
}

// A participant's cleanup that lingers in every pass, and counts the passes that were still
// inside it once the test had replaced it.
struct LingeringProbe {
    PRESService service{};  // first
    std::atomic<bool> inside{false};
    // Set by the test once set_presentation(NULL) has returned.
    std::atomic<bool> replaced{false};
    std::atomic<int> passesAfterReplacement{0};
};

void LingeringProbe_cleanup(PRESService *service, REDAWorker *) {
    LingeringProbe *probe = reinterpret_cast<LingeringProbe *>(service);
    probe->inside = true;
    // Room for the deleting thread to replace the participant meanwhile, were it not held off.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // True only if this pass was still running after the replacement had returned, which is what
    // the test rules out.
    if (probe->replaced) {
        ++probe->passesAfterReplacement;
    }
    probe->inside = false;
}

// The same fixture under a suite name of its own.
class DatabaseConcurrency : public DatabaseTest {};

// Participant deletion against the cleanup thread: the deleting thread wakes the participant up
// and then replaces it by NULL while a pass runs in it. The wake-up keeps later passes out of
// it, and the replacement returns only once the pass in flight has left, so the participant may
// go at once.
TEST_F(DatabaseConcurrency, ReplacingTheParticipantWaitsForThePassInIt) {
    // With a pass due every 1 ms and 20 ms spent in each, the thread is inside the participant's
    // cleanup most of the time.
    qos_.cleanup_period = {0, 1000000};
    ASSERT_EQ(initialize(), 0);
    struct Installed {  // replaced on every path before the participant goes
        DDS_DomainParticipantDatabase *database;
        ~Installed() { DDS_DomainParticipantDatabase_set_presentation(database, nullptr); }
    };
    // One database serves all the rounds; the participant and its probe are new in each.
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        LingeringProbe probe;
        probe.service.cleanup = LingeringProbe_cleanup;
        PRESParticipantServiceNode node = {1, &probe.service, {0, 0}, nullptr};
        std::unique_ptr<PRESParticipant> participant(new PRESParticipant{});
        participant->state = PRES_PARTICIPANT_STATE_ENABLED;
        participant->exclusiveArea = participantArea_;
        participant->services.first = &node;
        participant->services.count = 1;
        {
            // The end of this block is the step under test: the destructor replaces the
            // participant by NULL and must wait there for the pass in flight.
            Installed installed{&database_};
            DDS_DomainParticipantDatabase_set_presentation(&database_, participant.get());
            // Without a pass known to be inside, the replacement might have nothing to wait for
            // and the test would prove nothing.
            ASSERT_TRUE(eventually([&] { return probe.inside.load(); }));
            EXPECT_TRUE(PRESParticipant_preShutdownWakeup(participant.get(), nullptr, worker_));
            EXPECT_EQ(participant->state.load(), PRES_PARTICIPANT_STATE_WOKEN);
        }
        probe.replaced = true;
        // The pass clears `inside` as its last act, so a replacement that returned too early would
        // find it still true here.
        EXPECT_FALSE(probe.inside.load());
        participant.reset();
        EXPECT_EQ(probe.passesAfterReplacement.load(), 0);
    }
}

TEST_F(DatabaseTest, ShutdownWaitTimesOutWhileTheDatabaseCannotEmpty) {
    qos_.cleanup_period = {0, 10000000};
    // A short wait of 100 ms, ten cleanup periods, since the first prefinalize is meant to run out
    // of time.
    qos_.shutdown_timeout = {0, 100000000};
    ASSERT_EQ(initialize(), 0);
    // An area the database still holds: its cleanup thread goes on after the shutdown request.
    REDADatabase *redaDatabase = database_.active_database->database;
    REDAExclusiveArea *held = REDADatabase_createExclusiveArea(redaDatabase, 60, worker_);
    ASSERT_NE(held, nullptr);
    {
        LogCapture capture(&QAVLog_g_maskDds);
        EXPECT_EQ(DDS_DomainParticipantDatabase_prefinalize(&database_, worker_), DDS_RETCODE_TIMEOUT);
        EXPECT_TRUE(
            capture.contains("DDS_DomainParticipantDatabase_prefinalize:!database shutdown timeout\n"))
            << capture.text();
        // The thread still runs: the part cannot be deleted yet, and nothing it uses is freed.
        EXPECT_EQ(DDS_DomainParticipantDatabase_finalize(&database_, worker_), 1);
        // After a refused finalize the part must be whole, as the thread goes on using these and a
        // later finalize has to free them.
        EXPECT_NE(database_.listener, nullptr);
        EXPECT_NE(database_.timer, nullptr);
    }
    // Once the area goes, the thread ends and a second wait succeeds in time.
    ASSERT_TRUE(REDADatabase_releaseExclusiveArea(redaDatabase, held, worker_));
    // Lengthens the wait for the second try; a repeated prefinalize after a timeout is allowed and
    // takes up the same shutdown.
    database_.shutdown_timeout = {10, 0};
    EXPECT_EQ(DDS_DomainParticipantDatabase_prefinalize(&database_, worker_), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_DomainParticipantDatabase_finalize(&database_, worker_), 0);
}

// The fields are set before initialize, so what get_qos returns must have come through the
// database. After that, each case changes one field of a copy and offers it to set_qos.
TEST_F(DatabaseTest, QosReadsBackAndOnlyTheShutdownCleanupPeriodMayChange) {
    qos_.shutdown_timeout = {3, 0};
    qos_.cleanup_period = {2, 500000000};
    qos_.initial_records = 512;
    qos_.max_skiplist_level = 9;
    qos_.table_allocation_block_size = 32;
    qos_.max_weak_references = 100000;
    qos_.initial_weak_references = 300;
    ASSERT_EQ(initialize(), 0);

    DDS_DatabaseQosPolicy read;
    DDS_DatabaseQosPolicy_initialize(&read);
    EXPECT_EQ(DDS_DomainParticipantDatabase_get_qos(&database_, &read, worker_), DDS_RETCODE_OK);
    EXPECT_TRUE(DDS_DatabaseQosPolicy_is_equalI(&read, &qos_));
    DDS_DatabaseQosPolicy_finalize(&read);

    struct Case {
        const char *name;
        // A lambda without captures converts to this plain function pointer; it receives the copy,
        // never qos_ itself.
        void (*change)(DDS_DatabaseQosPolicy *qos);
        DDS_ReturnCode_t result;
        const char *policy;  // NULL: nothing logged
    };
    const Case cases[] = {
        {"unchanged", [](DDS_DatabaseQosPolicy *) {}, DDS_RETCODE_OK, nullptr},
        {"shutdown_cleanup_period",
         [](DDS_DatabaseQosPolicy *q) {
             q->shutdown_cleanup_period = {5, 0};
         },
         DDS_RETCODE_OK, nullptr},
        {"cleanup_period",
         [](DDS_DatabaseQosPolicy *q) {
             q->cleanup_period = {9, 0};
         },
         DDS_RETCODE_IMMUTABLE_POLICY, "database"},
        {"initial_records", [](DDS_DatabaseQosPolicy *q) { q->initial_records = 4; },
         DDS_RETCODE_IMMUTABLE_POLICY, "database"},
        {"shutdown_timeout",
         [](DDS_DatabaseQosPolicy *q) {
             // This field is reported under its own name, "database.shutdown_timeout", while the
             // other refused fields are reported as "database".
             q->shutdown_timeout = {4, 0};
         },
         DDS_RETCODE_IMMUTABLE_POLICY, "database.shutdown_timeout"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DDS_DatabaseQosPolicy changed;
        DDS_DatabaseQosPolicy_initialize(&changed);
        // Copied from qos_, not read back from the database. After the shutdown_cleanup_period
        // case a copy may therefore differ in that field too, which does no harm because it may
        // change.
        DDS_DatabaseQosPolicy_copy(&changed, &qos_);
        c.change(&changed);
        LogCapture capture(&QAVLog_g_maskDds);
        EXPECT_EQ(DDS_DomainParticipantDatabase_set_qos(&database_, &changed, worker_), c.result);
        if (c.policy == nullptr) {
            EXPECT_TRUE(capture.lines().empty()) << capture.text();
        } else {
            // The whole log is compared, so a refused change must give exactly one line.
            EXPECT_EQ(capture.lines(),
                      std::vector<std::string>{std::string("DDS_DomainParticipantDatabase_set_qos:"
                                                           "ERROR: Trying to change immutable "
                                                           "policy ") +
                                               c.policy + "\n"});
        }
        DDS_DatabaseQosPolicy_finalize(&changed);
    }
}

}  // namespace

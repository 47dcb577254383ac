// A publisher's coherent sets and suspension, on a real service whose writers keep their
// samples in real histories and hand them to the reliability engine (recorded on the way): the
// outermost begin opens a set in every writer's history, the outermost end flushes the batches
// and closes the sets, handing the samples that end them to the engine; nested pairs only count.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/tests/log_capture.h"
#include "pres/participant/ps_endpoint.h"
#include "pres/service/ps_group_access.h"
#include "pres/tests/ps_pair_type.h"
#include "pres/tests/ps_writer_ops_fixture.h"
#include "pres/writer/ps_writer_batch.h"
#include "writer_history/driver/driver.h"

namespace prestest {
namespace {

constexpr int32_t REASON_ERROR = 0x020D1001;
constexpr int32_t REASON_TIMEOUT = 0x020D100A;
constexpr int32_t REASON_NO_COHERENT_SET = 0x020D1010;
constexpr int32_t REASON_NOT_SUSPENDED = 0x020D1011;

class PsWriterGroupCoherentTest : public PsWriterOpsTest {
protected:
    // An enabled publisher with coherent access (topic scope) unless told otherwise.
    PRESPsWriterGroup *publisherWith(int32_t coherentAccess) {
        PRESPsWriterGroupProperty property = {};
        property.presentation.access_scope = 1;
        property.presentation.coherent_access = coherentAccess;
        property.partition = {1, 0, partitionText};
        property.autoenableCreatedEntities = 0;
        int32_t failReason = 0;
        PRESGroup *group =
            table()->createGroup(table(), &failReason, nullptr, (int32_t)PRES_ENTITY_KIND_WRITER_GROUP,
                                 &property, nullptr, 0, nullptr, worker());
        if (group == nullptr || !table()->enableGroup(table(), nullptr, group, worker())) {
            ADD_FAILURE() << "the publisher is not enabled";
            return nullptr;
        }
        return reinterpret_cast<PRESPsWriterGroup *>(group);
    }

    // A reliable keep-all writer of the publisher, batching when batchSamples > 0; enabled
    // unless told otherwise.
    PRESPsServiceWriterRW *writerOf(PRESPsWriterGroup *pub, bool enable = true, int32_t batchSamples = 0) {
        PRESPsWriterProperty property = PRES_PS_WRITER_PROPERTY_DEFAULT;
        property.reliability.kind = PRES_RELIABILITY_RELIABLE;
        property.reliability.maxBlockingTime = {0, 0};
        property.history = {PRES_HISTORY_KEEP_ALL, 1, 1};
        property.resourceLimits = {16, 16, -1, 8, 8, -1, -1, 1};
        if (batchSamples > 0) {
            property.batch.enable = 1;
            property.batch.maxSamples = batchSamples;
            property.batch.maxDataBytes = 1024;
            property.batch.maxFlushDelay = QAVClockTime_INFINITE;
            property.batch.threadSafeWrite = 1;
        }
        PRESLocalEndpoint *endpoint = create(&pub->head, PRES_ENTITY_KIND_WRITER_WITH_KEY, &property);
        if (endpoint == nullptr ||
            (enable && !table()->enableLocalEndpoint(table(), nullptr, endpoint, worker()))) {
            ADD_FAILURE() << "the writer is not made";
            return nullptr;
        }
        return writerRecord(endpoint);
    }

    static PRESPsWriterGroupRW *recordOf(PRESPsWriterGroup *pub) { return writerGroupRecord(&pub->head); }
    static int32_t inSet(PRESPsServiceWriterRW *w) { return w->historyDriver->inCoherentSet; }

    bool write(PRESPsServiceWriterRW *w, int32_t id) {
        pairs.push_back(std::make_unique<Pair>(Pair{id, 10 * id}));
        PRESInstanceHandle instance = PRES_INSTANCE_HANDLE_NIL;
        const PRESPsWriterWriteParams params = {nullptr, nullptr, &instance};
        int32_t failReason = 0;
        if (w->batch.enable != 0) {
            return PRESPsWriter_writeBatchInternal(w->handle, &failReason, PRES_PS_WRITER_BATCH_KIND_WRITE,
                                                   -1, nullptr, nullptr, pairs.back().get(), w->historyDriver,
                                                   &params, worker());
        }
        return PRESPsWriter_write(w->handle, &failReason, -1, nullptr, nullptr, pairs.back().get(), &params,
                                  worker());
    }

    // From now until the guard goes, the engine writers' writes are recorded on their way to the
    // real services.
    std::unique_ptr<EngineSwap> recordEngineWrites() {
        auto swap = std::make_unique<EngineSwap>(service());
        bew = RecordingEngine();
        srw = RecordingEngine();
        bew.real = service()->beWriterService;
        srw.real = service()->srWriterService;
        service()->beWriterService = &bew.table;
        service()->srWriterService = &srw.table;
        return swap;
    }

    char partitionText[1] = {0};
    RecordingEngine bew, srw;
    std::vector<std::unique_ptr<Pair>> pairs;
};

// begin, begin, end, end: only the outer pair opens and closes the writers' sets; the inner
// end hands nothing to the engine, the outer one hands each writer's end of the set to both
// engine writers, once. An end beyond the begins fails with its own reason.
TEST_F(PsWriterGroupCoherentTest, NestedPairsOpenAndCloseTheSetOnce) {
    PRESPsWriterGroup *pub = publisherWith(1);
    ASSERT_NE(pub, nullptr);
    PRESPsServiceWriterRW *w = writerOf(pub);
    ASSERT_NE(w, nullptr);
    const std::unique_ptr<EngineSwap> swap = recordEngineWrites();

    int32_t reason = 0;
    ASSERT_TRUE(PRESPsWriterGroup_beginCoherentChanges(pub, &reason, worker()));
    EXPECT_EQ(reason, REASON_ERROR) << "success leaves the reason as set on entry";
    EXPECT_EQ(w->createdInCoherentSet, 1);
    EXPECT_EQ(inSet(w), 1);
    ASSERT_TRUE(PRESPsWriterGroup_beginCoherentChanges(pub, nullptr, worker()));
    EXPECT_EQ(recordOf(pub)->coherentChangesCount, 2);
    ASSERT_TRUE(write(w, 1));
    ASSERT_EQ(bew.writtenStatus.size(), 1u);

    ASSERT_TRUE(PRESPsWriterGroup_endCoherentChanges(pub, &reason, worker()));
    EXPECT_EQ(bew.writtenStatus.size(), 1u) << "the inner end handed something over";
    EXPECT_EQ(inSet(w), 1);
    EXPECT_EQ(w->createdInCoherentSet, 1);

    ASSERT_TRUE(PRESPsWriterGroup_endCoherentChanges(pub, &reason, worker()));
    EXPECT_EQ(bew.writtenStatus.size(), 2u) << "the outer end did not hand the set's end over once";
    EXPECT_EQ(srw.writtenStatus.size(), 2u);
    EXPECT_EQ(inSet(w), 0);
    EXPECT_EQ(w->createdInCoherentSet, 0);
    EXPECT_EQ(recordOf(pub)->coherentChangesCount, 0);

    EXPECT_FALSE(PRESPsWriterGroup_endCoherentChanges(pub, &reason, worker()));
    EXPECT_EQ(reason, REASON_NO_COHERENT_SET);
    EXPECT_EQ(bew.writtenStatus.size(), 2u);
}

// The history reports no first available numbers with the end of a set: the end hands the
// engine none beyond those of the set's writes, which carry the history's own.
TEST_F(PsWriterGroupCoherentTest, TheEndOfASetMovesNoFirstAvailableNumber) {
    PRESPsWriterGroup *pub = publisherWith(1);
    ASSERT_NE(pub, nullptr);
    PRESPsServiceWriterRW *w = writerOf(pub);
    ASSERT_NE(w, nullptr);
    const std::unique_ptr<EngineSwap> swap = recordEngineWrites();
    ASSERT_TRUE(PRESPsWriterGroup_beginCoherentChanges(pub, nullptr, worker()));
    ASSERT_TRUE(write(w, 1));
    ASSERT_TRUE(write(w, 2));
    int32_t reason = 0;
    ASSERT_TRUE(PRESPsWriterGroup_endCoherentChanges(pub, &reason, worker()));
    ASSERT_EQ(srw.writtenFirstSns.size(), 3u);
    // The writes' numbers are the history's: from 1 up to the sample's own.
    const REDASequenceNumber one = {0, 1};
    const REDASequenceNumber two = {0, 2};
    for (size_t i = 0; i < 2; ++i) {
        for (const REDASequenceNumber &sn : {srw.writtenFirstSns[i], srw.writtenFirstVirtualSns[i]}) {
            EXPECT_GE(REDASequenceNumber_compare(&sn, &one), 0) << "write " << i;
            EXPECT_LE(REDASequenceNumber_compare(&sn, &two), 0) << "write " << i;
        }
    }
    EXPECT_LE(REDASequenceNumber_compare(&srw.writtenFirstSns[2], &srw.writtenFirstSns[1]), 0);
    EXPECT_LE(REDASequenceNumber_compare(&srw.writtenFirstVirtualSns[2], &srw.writtenFirstVirtualSns[1]), 0);
}

// The outer end first flushes a batching writer's batch in progress, then closes its set: the
// batch and the end of the set both reach the engine.
TEST_F(PsWriterGroupCoherentTest, TheOuterEndFlushesTheBatchesBeforeClosing) {
    PRESPsWriterGroup *pub = publisherWith(1);
    ASSERT_NE(pub, nullptr);
    PRESPsServiceWriterRW *w = writerOf(pub, true, 8);
    ASSERT_NE(w, nullptr);
    const std::unique_ptr<EngineSwap> swap = recordEngineWrites();
    ASSERT_TRUE(PRESPsWriterGroup_beginCoherentChanges(pub, nullptr, worker()));
    ASSERT_TRUE(write(w, 1));
    ASSERT_TRUE(write(w, 2));
    EXPECT_TRUE(bew.writtenStatus.empty()) << "the batch is not full yet";
    int32_t reason = 0;
    ASSERT_TRUE(PRESPsWriterGroup_endCoherentChanges(pub, &reason, worker()));
    EXPECT_FALSE(bew.writtenStatus.empty());
    EXPECT_EQ(PRESWriterHistoryDriver_getBatchState(w->historyDriver, nullptr), nullptr);
    EXPECT_EQ(inSet(w), 0);
}

// Without coherent access begin and end only count, and balance; no writer's history is
// asked to open a set.
TEST_F(PsWriterGroupCoherentTest, WithoutCoherentAccessBeginAndEndOnlyCount) {
    PRESPsWriterGroup *pub = publisherWith(0);
    ASSERT_NE(pub, nullptr);
    PRESPsServiceWriterRW *w = writerOf(pub);
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(PRESPsWriterGroup_beginCoherentChanges(pub, nullptr, worker()));
    ASSERT_TRUE(PRESPsWriterGroup_beginCoherentChanges(pub, nullptr, worker()));
    EXPECT_EQ(w->createdInCoherentSet, 0);
    EXPECT_EQ(inSet(w), 0);
    // Nor does a writer made meanwhile start a set that no end would close.
    PRESPsServiceWriterRW *late = writerOf(pub);
    ASSERT_NE(late, nullptr);
    EXPECT_EQ(late->createdInCoherentSet, 0);
    EXPECT_EQ(inSet(late), 0);
    const std::unique_ptr<EngineSwap> swap = recordEngineWrites();
    EXPECT_TRUE(PRESPsWriterGroup_endCoherentChanges(pub, nullptr, worker()));
    EXPECT_TRUE(PRESPsWriterGroup_endCoherentChanges(pub, nullptr, worker()));
    EXPECT_TRUE(bew.writtenStatus.empty());
    EXPECT_EQ(inSet(late), 0);
    int32_t reason = 0;
    EXPECT_FALSE(PRESPsWriterGroup_endCoherentChanges(pub, &reason, worker()));
    EXPECT_EQ(reason, REASON_NO_COHERENT_SET);
}

// A writer made inside a set starts in it and is closed with the others; a writer that is not
// enabled has its mark cleared by the end, but its (absent) history is never asked anything.
TEST_F(PsWriterGroupCoherentTest, WritersMadeInsideTheSetOrNotEnabledAreHandled) {
    PRESPsWriterGroup *pub = publisherWith(1);
    ASSERT_NE(pub, nullptr);
    PRESPsServiceWriterRW *disabled = writerOf(pub, false);
    ASSERT_NE(disabled, nullptr);
    ASSERT_TRUE(PRESPsWriterGroup_beginCoherentChanges(pub, nullptr, worker()));
    EXPECT_EQ(disabled->createdInCoherentSet, 1);
    PRESPsServiceWriterRW *late = writerOf(pub);
    ASSERT_NE(late, nullptr);
    EXPECT_EQ(late->createdInCoherentSet, 1);
    EXPECT_EQ(inSet(late), 1);
    ASSERT_TRUE(write(late, 1));
    ASSERT_TRUE(PRESPsWriterGroup_endCoherentChanges(pub, nullptr, worker()));
    EXPECT_EQ(late->createdInCoherentSet, 0);
    EXPECT_EQ(inSet(late), 0);
    EXPECT_EQ(disabled->createdInCoherentSet, 0);
}

// An outer end that fails part-way (the engine refuses the first writer's end of the set)
// keeps the set open instead of leaving the other writer's set open for good: the next end
// closes what is left, without closing the first writer again.
TEST_F(PsWriterGroupCoherentTest, AFailedEndKeepsTheSetOpenForAnotherEnd) {
    PRESPsWriterGroup *pub = publisherWith(1);
    ASSERT_NE(pub, nullptr);
    PRESPsServiceWriterRW *first = writerOf(pub);
    PRESPsServiceWriterRW *second = writerOf(pub);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    const std::unique_ptr<EngineSwap> swap = recordEngineWrites();
    ASSERT_TRUE(PRESPsWriterGroup_beginCoherentChanges(pub, nullptr, worker()));
    ASSERT_TRUE(write(first, 1));
    ASSERT_TRUE(write(second, 2));

    bew.refuse = true;
    int32_t reason = 0;
    {
        LogCapture capture(&QAVLog_g_maskPres);
        EXPECT_FALSE(PRESPsWriterGroup_endCoherentChanges(pub, &reason, worker()));
        EXPECT_TRUE(capture.contains("PRESPsWriterGroup_endCoherentChanges:!bew->write\n")) << capture.text();
    }
    EXPECT_EQ(reason, REASON_ERROR);
    EXPECT_EQ(recordOf(pub)->coherentChangesCount, 1);
    EXPECT_EQ(inSet(first), 0) << "its history closed the set before the hand-off failed";
    EXPECT_EQ(inSet(second), 1);
    EXPECT_EQ(second->createdInCoherentSet, 1);

    bew.refuse = false;
    const size_t handed = bew.writtenStatus.size();
    ASSERT_TRUE(PRESPsWriterGroup_endCoherentChanges(pub, &reason, worker()));
    EXPECT_EQ(inSet(second), 0);
    EXPECT_EQ(second->createdInCoherentSet, 0);
    EXPECT_EQ(bew.writtenStatus.size(), handed + 1) << "only the second writer's end went out";
    EXPECT_EQ(recordOf(pub)->coherentChangesCount, 0);
    EXPECT_FALSE(PRESPsWriterGroup_endCoherentChanges(pub, &reason, worker()));
    EXPECT_EQ(reason, REASON_NO_COHERENT_SET);
}

// A flush that finds no room in time ends the call with the timeout reason and leaves the set
// open, the writer still in it.
TEST_F(PsWriterGroupCoherentTest, AFlushWithoutRoomTimesOutAndKeepsTheSetOpen) {
    PRESPsWriterGroup *pub = publisherWith(1);
    ASSERT_NE(pub, nullptr);
    PRESPsServiceWriterRW *w = writerOf(pub, true, 100);
    ASSERT_NE(w, nullptr);
    for (int32_t i = 0; i < 16; ++i) {  // that no reader acknowledged
        pairs.push_back(std::make_unique<Pair>(Pair{1, i}));
        ASSERT_EQ(Pair_addWrite(w->historyDriver, pairs.back().get(), {1000, 0}, nullptr, nullptr, worker()),
                  1);
    }
    ASSERT_TRUE(PRESPsWriterGroup_beginCoherentChanges(pub, nullptr, worker()));
    ASSERT_TRUE(write(w, 1));
    int32_t reason = 0;
    EXPECT_FALSE(PRESPsWriterGroup_endCoherentChanges(pub, &reason, worker()));
    EXPECT_EQ(reason, REASON_TIMEOUT);
    EXPECT_EQ(recordOf(pub)->coherentChangesCount, 1);
    EXPECT_EQ(w->createdInCoherentSet, 1);
    EXPECT_EQ(inSet(w), 1);
}

// Suspensions nest; a resume without a suspend fails with its own reason and no log line.
TEST_F(PsWriterGroupCoherentTest, SuspensionsNestAndAnUnmatchedResumeFails) {
    PRESPsWriterGroup *pub = publisherWith(1);
    ASSERT_NE(pub, nullptr);
    LogCapture capture(&QAVLog_g_maskPres);
    int32_t reason = 0;
    ASSERT_TRUE(PRESPsWriterGroup_suspendPublications(pub, &reason, worker()));
    EXPECT_EQ(reason, REASON_ERROR);
    ASSERT_TRUE(PRESPsWriterGroup_suspendPublications(pub, nullptr, worker()));
    EXPECT_EQ(recordOf(pub)->suspensionCount, 2);
    EXPECT_TRUE(PRESPsWriterGroup_resumePublications(pub, &reason, worker()));
    EXPECT_TRUE(PRESPsWriterGroup_resumePublications(pub, nullptr, worker()));
    EXPECT_FALSE(PRESPsWriterGroup_resumePublications(pub, &reason, worker()));
    EXPECT_EQ(reason, REASON_NOT_SUSPENDED);
    EXPECT_FALSE(PRESPsWriterGroup_resumePublications(pub, nullptr, worker()));
    EXPECT_EQ(recordOf(pub)->suspensionCount, 0);
    EXPECT_EQ(capture.text(), "");
}

// A publisher that is not enabled refuses all four operations and counts nothing.
TEST_F(PsWriterGroupCoherentTest, APublisherNotEnabledRefusesEveryOperation) {
    PRESPsWriterGroupProperty property = {};
    property.partition = {1, 0, partitionText};
    PRESGroup *group = table()->createGroup(table(), nullptr, nullptr, (int32_t)PRES_ENTITY_KIND_WRITER_GROUP,
                                            &property, nullptr, 0, nullptr, worker());
    ASSERT_NE(group, nullptr);
    auto *pub = reinterpret_cast<PRESPsWriterGroup *>(group);
    ASSERT_NE(pub->head.state, PRES_ENTITY_STATE_ENABLED);
    LogCapture capture(&QAVLog_g_maskPres);
    using Operation = bool (*)(PRESPsWriterGroup *, int32_t *, REDAWorker *);
    const struct {
        const char *name;
        Operation operation;
    } cases[] = {
        {"PRESPsWriterGroup_beginCoherentChanges", PRESPsWriterGroup_beginCoherentChanges},
        {"PRESPsWriterGroup_endCoherentChanges", PRESPsWriterGroup_endCoherentChanges},
        {"PRESPsWriterGroup_suspendPublications", PRESPsWriterGroup_suspendPublications},
        {"PRESPsWriterGroup_resumePublications", PRESPsWriterGroup_resumePublications},
    };
    for (const auto &c : cases) {
        int32_t reason = 0;
        EXPECT_FALSE(c.operation(pub, &reason, worker())) << c.name;
        EXPECT_EQ(reason, REASON_ERROR) << c.name;
        EXPECT_TRUE(capture.contains(std::string(c.name) + ":pres psWriterGroup already destroyed\n"))
            << capture.text();
    }
    EXPECT_EQ(recordOf(pub)->coherentChangesCount, 0);
    EXPECT_EQ(recordOf(pub)->suspensionCount, 0);
}

}  // namespace
}  // namespace prestest

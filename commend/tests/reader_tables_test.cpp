// The tables both reader services make: a creation refused any one of its allocations gives
// back everything it made, so no table of the service stays in the database for the
// participant's shutdown to wait on.

#include <gtest/gtest.h>

#include "commend/ber/be_reader_service.h"
#include "commend/common/log.h"
#include "commend/reader/reader_tables.h"
#include "commend/srr/sr_reader_service.h"
#include "commend/tests/reader_fixture.h"
#include "platform/reda/cursor.h"
#include "platform/reda/database.h"
#include "platform/reda/worker.h"
#include "platform/tests/failing_heap.h"
#include "platform/tests/log_capture.h"

namespace {

struct ReaderServiceKind {
    const char *name;
    COMMENDReaderService *(*create)(REDADatabase *, COMMENDFacade *, const int32_t *, REDAExclusiveArea *,
                                    REDAWorker *);
    const char *readerTable;
    const char *remoteWriterTable;
};

class CommendReaderTablesTest : public CommendReaderFixture {
protected:
    bool hasTable(const char *name) {
        return REDADatabase_findTable(participant->database, nullptr, name, participant->worker) != 0;
    }
    bool tablesGone(const ReaderServiceKind &kind) {
        return participant->cleanupUntil(
            [&]() { return !hasTable(kind.readerTable) && !hasTable(kind.remoteWriterTable); });
    }
    COMMENDReaderService *create(const ReaderServiceKind &kind) {
        return kind.create(participant->database, participant->facade, nullptr, participant->serviceArea,
                           participant->worker);
    }
    static void end(COMMENDReaderService *service, REDAWorker *worker) {
        service->shutdown(service, worker);
        service->deleteService(service, worker);
    }
};

TEST_F(CommendReaderTablesTest, ACreationRefusedAnyAllocationLeavesNoTable) {
    ASSERT_TRUE(participant->ok());
    const ReaderServiceKind kinds[] = {
        {"best effort", COMMENDBeReaderService_new, COMMEND_BER_READER_TABLE_NAME,
         COMMEND_BER_REMOTE_WRITER_TABLE_NAME},
        {"reliable", COMMENDSrReaderService_new, COMMEND_SRR_READER_TABLE_NAME,
         COMMEND_SRR_REMOTE_WRITER_TABLE_NAME},
    };
    LogCapture quiet;
    for (const ReaderServiceKind &kind : kinds) {
        SCOPED_TRACE(kind.name);
        // The worker's first use of the database makes objects of its own, kept for later.
        COMMENDReaderService *warm = create(kind);
        ASSERT_NE(warm, nullptr);
        end(warm, participant->worker);
        ASSERT_TRUE(tablesGone(kind));
        int failed = 0;
        bool reachedTheEnd = false;
        for (int failAt = 1; !reachedTheEnd; ++failAt) {
            SCOPED_TRACE(failAt);
            COMMENDReaderService *service = nullptr;
            {
                FailingHeap heap(failAt);
                service = create(kind);
                reachedTheEnd = !FailingHeap::refused();
            }
            if (service != nullptr) {
                end(service, participant->worker);
            } else {
                ++failed;
            }
            ASSERT_TRUE(tablesGone(kind));
        }
        EXPECT_GT(failed, 0);
        // Names and areas are free for the next service.
        COMMENDReaderService *again = create(kind);
        ASSERT_NE(again, nullptr);
        end(again, participant->worker);
    }
}

// The reader services' cursor start: the worker's cursor is made on its first start and started
// without a call on every start after; one that cannot start (marked unusable, as when its table
// is removed) is refused and logged under the caller's submodule, and left unstarted.
TEST_F(CommendReaderTablesTest, ACursorIsMadeOnItsFirstStartAndOneThatCannotStartIsRefused) {
    ASSERT_TRUE(participant->ok());
    COMMENDReaderService *service = COMMENDSrReaderService_new(
        participant->database, participant->facade, nullptr, participant->serviceArea, participant->worker);
    ASSERT_NE(service, nullptr);
    REDAWeakReference tableWR = REDA_WEAK_REFERENCE_INVALID;
    ASSERT_TRUE(REDADatabase_findTable(participant->database, &tableWR, COMMEND_SRR_READER_TABLE_NAME,
                                       participant->worker));
    REDACursorPerWorker *perWorker = REDADatabase_createCursorPerWorker(participant->database, &tableWR);
    ASSERT_NE(perWorker, nullptr);
    REDAWorker *worker = participant->worker;
    void *&slot = worker->objects[perWorker->objectPerWorker->index];
    ASSERT_EQ(slot, nullptr);
    REDACursor *made =
        COMMENDReaderTables_startCursor(COMMEND_SUBMODULE_SR_READER, perWorker, "readers", "test", worker);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made, slot);
    EXPECT_NE(made->state & REDA_CURSOR_STATE_STARTED, 0);
    REDACursor_finish(made);
    REDACursor *again =
        COMMENDReaderTables_startCursor(COMMEND_SUBMODULE_SR_READER, perWorker, "readers", "test", worker);
    EXPECT_EQ(again, made);
    EXPECT_NE(made->state & REDA_CURSOR_STATE_STARTED, 0);
    REDACursor_finish(made);

    made->unusable.store(1);
    {
        LogCapture capture(&QAVLog_g_maskCommend);
        REDACursor *refused = COMMENDReaderTables_startCursor(COMMEND_SUBMODULE_SR_READER, perWorker,
                                                              "readers", "test", worker);
        if (refused != nullptr) {
            REDACursor_finish(refused);
        }
        EXPECT_EQ(refused, nullptr);
        EXPECT_TRUE(capture.contains("test:!start readers\n")) << capture.text();
        EXPECT_EQ(made->state & REDA_CURSOR_STATE_STARTED, 0);
    }
    made->unusable.store(0);
    REDADatabase_destroyCursorPerWorker(participant->database, perWorker);
    end(service, worker);
}

}  // namespace

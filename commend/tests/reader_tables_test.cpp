// The tables both reader services make: a creation refused any one of its allocations gives
// back everything it made, so no table of the service stays in the database for the
// participant's shutdown to wait on.

#include <gtest/gtest.h>

#include "commend/ber/be_reader_service.h"
#include "commend/srr/sr_reader_service.h"
#include "commend/tests/reader_fixture.h"
#include "platform/reda/database.h"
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

}  // namespace

// The publish-subscribe service on a real participant: creation with its pools and tables,
// failures that undo what was made, enabling, the walks over the groups, shutdown and deletion,
// the object-id suffixes and the listeners.

#include <gtest/gtest.h>

#include "platform/reda/cursor.h"
#include "platform/reda/database.h"
#include "platform/reda/worker.h"
#include "platform/tests/log_capture.h"
#include "pres/service/ps_group.h"
#include "pres/service/ps_service_internal.h"
#include "pres/tests/ps_service_fixture.h"

namespace {

using prestest::PsServiceFixture;

TEST(PsServiceTest, CreatedDisabledAndRegisteredThenShutDownAndDeletedWithoutATableLeft) {
    PsServiceFixture fixture;
    ASSERT_NE(fixture.create(), nullptr);
    PRESPsService *service = fixture.service;
    EXPECT_EQ(service->enabled, 0);
    EXPECT_EQ(PRESParticipant_lookupService(fixture.participant, prestest::PS_SERVICE_ID), &service->base);
    EXPECT_EQ(service->facade, PRESParticipant_getFacade(fixture.participant));
    REDAWeakReference found = REDA_WEAK_REFERENCE_INVALID;
    for (const char *name :
         {PRES_PS_SERVICE_WRITER_TABLE, PRES_PS_SERVICE_READER_TABLE, PRES_PS_SERVICE_REMOTE_READER_TABLE,
          PRES_PS_SERVICE_REMOTE_WRITER_TABLE, PRES_PS_SERVICE_WRITER_MATCHING_REMOTE_READER_TABLE,
          PRES_PS_SERVICE_READER_MATCHING_REMOTE_WRITER_TABLE, PRES_PS_SERVICE_READER_GROUP_TABLE,
          PRES_PS_SERVICE_WRITER_GROUP_TABLE, PRES_PS_SERVICE_SEMAPHORE_TABLE,
          PRES_PS_SERVICE_FILTERED_WRITER_REMOTE_READER_TABLE, PRES_PS_SERVICE_PARTITION_TABLE}) {
        EXPECT_TRUE(REDADatabase_findTable(fixture.database, &found, name, fixture.worker)) << name;
    }
    fixture.destroy();
    // The participant fixture checks that every table and area went.
}

}  // namespace

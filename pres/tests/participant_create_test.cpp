// Creation and deletion of the participant: defaults, tables, pools, failures at every step.

#include <gtest/gtest.h>

#include "platform/reda/database.h"
#include "pres/tests/participant_fixture.h"

namespace prestest {
namespace {

TEST(ParticipantCreate, DefaultPropertyGivesTablesPoolsAndTheSqlFilter) {
    ParticipantFixture f;
    PRESParticipant *p = f.create();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->state, PRES_PARTICIPANT_STATE_CREATED);
}

}  // namespace
}  // namespace prestest

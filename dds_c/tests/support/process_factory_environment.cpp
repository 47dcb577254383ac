// The process's participant factory is made once and lives until the process ends. Making it
// before the first test keeps its start-up lines (the welcome line, the default participant QoS)
// out of whichever test happens to reach it first with a log capture open.

#include <gtest/gtest.h>

#include "dds_c/dds_domain_participant_factory.h"

namespace {

class ProcessFactoryEnvironment : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_NE(DDS_DomainParticipantFactory_get_instance(), nullptr); }
};

[[maybe_unused]] ::testing::Environment *const g_processFactory =
    ::testing::AddGlobalTestEnvironment(new ProcessFactoryEnvironment);

}  // namespace

// Every test of this executable starts with the stand-ins as built, whatever ran before it in
// the same process: their recorders are process-wide, and a setting left by one test (a failure
// to inject, a recorded call) would otherwise change what a later test sees. Fixtures may still reset and
// configure them in their own set-up; this only makes sure no test depends on which tests ran first.

#include <gtest/gtest.h>

#include "pres/tests/ps_enable_fakes.h"
#include "pres/tests/ps_enable_reader_fakes.h"
#include "pres/tests/ps_group_fakes.h"
#include "pres/tests/ps_live_fakes.h"
#include "pres/tests/ps_reader_listener_fakes.h"
#include "pres/tests/ps_remote_fakes.h"
#include "pres/tests/ps_wlisten_fakes.h"

namespace {

void PsFakes_resetAll() {
    using namespace prestest;
    psEnableFakes().reset();
    psEnableReaderFakes().reset();
    psGroupFakes().reset();
    psLiveFakes().reset();
    psReaderListenerFakes().reset();
    psRemoteFakes().reset();
    psWlistenFakes().reset();
}

class FakesResetListener : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo &) override { PsFakes_resetAll(); }
};

// The durable state's table is the stand-ins' for the whole run, and whatever the program
// installed before main (nothing, unless it links odbc_history) is back afterwards.
class DurableStateFakesEnvironment : public ::testing::Environment {
    void SetUp() override {
        installed_ = PRESPsService_setDurableStateClass(prestest::psDurableStateFakes());
    }
    void TearDown() override { PRESPsService_setDurableStateClass(installed_); }

    const PRESOdbcDatabaseConnectionGroupClass *installed_ = nullptr;
};

const bool g_durableStateFakesInstalled = [] {
    ::testing::AddGlobalTestEnvironment(new DurableStateFakesEnvironment);
    return true;
}();

// Appended before the tests run: the listener list belongs to the one UnitTest instance, which
// gtest's main then runs.
const bool g_fakesResetListenerAppended = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new FakesResetListener);
    return true;
}();

}  // namespace

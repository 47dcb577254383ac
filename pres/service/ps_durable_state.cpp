#include "pres/service/ps_durable_state.h"

#include <atomic>

namespace {

// Set before main by odbc_history's installation, or by a test's environment.
std::atomic<const PRESOdbcDatabaseConnectionGroupClass *> PRESPsService_g_durableStateClass{nullptr};

}  // namespace

const PRESOdbcDatabaseConnectionGroupClass *PRESPsService_setDurableStateClass(
    const PRESOdbcDatabaseConnectionGroupClass *durableStateClass) {
    return PRESPsService_g_durableStateClass.exchange(durableStateClass);
}

const PRESOdbcDatabaseConnectionGroupClass *PRESPsService_getDurableStateClass(void) {
    return PRESPsService_g_durableStateClass.load();
}

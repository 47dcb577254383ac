#pragma once
#include "platform/port/sanitizers.h"

#ifdef VORN_ADDRESS_SANITIZER
#include <sanitizer/lsan_interface.h>
#endif

// Under the leak sanitizer, whether memory leaked since the last call (a test that checks after
// each case names the case that leaked); elsewhere the check cannot be made and passes.
inline bool leakedSinceLastCheck() {
#ifdef VORN_ADDRESS_SANITIZER
    return __lsan_do_recoverable_leak_check() != 0;
#else
    return false;
#endif
}

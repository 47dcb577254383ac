#pragma once
// What the group operations (lock, walks, access, coherent sets) share: their log switch and the
// claim of a group's record.

#include <cstdint>

#include "platform/log/log.h"
#include "platform/reda/weak_reference.h"
#include "pres/service/ps_service_internal.h"

struct PRESGroup;
struct REDACursor;
struct REDAWorker;

// The group operations log under the writer operations' submodule bit.
constexpr uint32_t PRES_SUBMODULE_MASK_PS_GROUP_ACCESS = 0x8;
#define PRESPsGroupAccess_log(level, methodName, ...) \
    QAVLog_logIf(QAVLog_g_maskPres, PRES_SUBMODULE_MASK_PS_GROUP_ACCESS, level, methodName, __VA_ARGS__)

// A claimed group record: released, and its cursor finished, when the claim goes.
struct PRESPsGroupAccessClaim {
    PRESPsServiceCursorStack cursors;
    REDACursor *cursor = nullptr;
    void *area = nullptr;
};

// The group record recordWR names, claimed for the claim's lifetime; NULL, logged ("!start %s",
// "!goto WR %s", "!modify %s" or "%s already destroyed" with the table's name), when it cannot
// be had or its handle (found through handleOf) is being or was destroyed.
void *PRESPsGroupAccess_findRecord(PRESPsGroupAccessClaim *claim, const PRESPsServiceTable &table,
                                   int32_t slot, const char *tableName, const REDAWeakReference &recordWR,
                                   const PRESGroup *(*handleOf)(const void *area), const char *methodName,
                                   REDAWorker *worker);
const PRESGroup *PRESPsGroupAccess_readerGroupHandle(const void *area);
const PRESGroup *PRESPsGroupAccess_writerGroupHandle(const void *area);

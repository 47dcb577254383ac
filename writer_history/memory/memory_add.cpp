// add_sample: the publish road through the in-memory history, with the creation and replacement
// of instances and the rules by which the history makes room.
//
// Order of add_sample: timestamp check, instance, sessions, keep-last replacement, a new entry
// (making room when the history is full), linking it into the history, instance state, counts.
// A refused sample leaves the history as it was, except that an instance created for it stays
// when the refusal came after the instance and before the entry was linked, and that samples
// dropped to make room stay dropped.
//
// Making room, in order of preference: samples whose lifespan passed, samples whose keep
// duration passed, then what the history kind allows: keep-all drops only what every reader
// has (and only when durable, since a volatile history has already let those go); keep-last
// drops the oldest acknowledged samples and, when asked to, unacknowledged ones. Space held by
// a sample on loan is not free: that case is reported as resource contention so that the
// writer waits for the loan rather than failing.

#include <cstring>

#include "platform/log/common_messages.h"
#include "platform/reda/fast_buffer_pool.h"
#include "writer_history/memory/memory_history.h"
#include "writer_history/session/session_manager.h"

namespace {

// The method names in these constants are passed to the log helpers, so a failure inside a small
// helper is reported under the operation it serves, such as addSample, rather than under the
// helper's own name.
const char *const ADD_SAMPLE_METHOD = "WriterHistoryMemoryPlugin_addSample";
const char *const ADD_INSTANCE_METHOD = "WriterHistoryMemoryPlugin_addInstance";
const char *const DROP_SAMPLES_METHOD = "WriterHistoryMemoryPlugin_dropSamples";

// Used wherever a caller brings no key hash, so the code further down can take the pointer without
// testing it again. addSample and addEntryToSessions both fall back to it.
const MIGKeyHash WRITERHISTORY_MEMORY_ZERO_KEY_HASH = {{0}, 16};

// A null pointer and sixteen zero octets mean the same thing: no other writer is named.
// setInstanceState relies on this to decide whether an unregister applies to this writer's own
// registration. One non-zero octet is enough to make the identity present.
bool WriterHistoryMemoryPlugin_isIdentityAbsent(const unsigned char *identity) {
    if (identity == nullptr) {
        return true;
    }
    for (int i = 0; i < 16; ++i) {
        if (identity[i] != 0) {
            return false;
        }
    }
    return true;
}

// The dropped samples reached the count: sampleCount fell by at least count since start.
bool WriterHistoryMemoryPlugin_enoughDropped(const WriterHistoryMemoryHistory *history, int32_t startCount,
                                             int32_t count) {
    // Progress is measured as the net fall of the history's own counter, so samples removed by
    // different steps add up. With 10 samples at the start, 8 now and 2 wanted, the answer is
    // true; with 9 now it is false. The start count must be taken before the first step, and
    // nothing may be added in between.
    return startCount - history->sampleCount >= count;
}

// Takes an entry that is about to be removed while readers still lack it out of the
// non-reclaimable counts of the history and of its instance. It is the mirror of the last step of
// addSample, and must run before the removal, while the entry and its instance link can still be
// read. Without it the counts would keep samples that are gone, and later full-or-lent decisions
// would be wrong.
void WriterHistoryMemoryPlugin_forgetNonReclaimable(WriterHistoryMemoryHistory *history,
                                                    WriterHistoryMemoryEntry *entry) {
    // Two kinds of entry own no share in these counts at this point. A reclaimable one is no
    // longer counted as non-reclaimable, and the end of a coherent set was not added in the first
    // place, because addSample returns for that kind before the counts are raised.
    if (WriterHistoryMemoryEntry_isReclaimable(entry) ||
        entry->kind == WRITERHISTORY_SAMPLE_KIND_END_COHERENT_SET) {
        return;
    }
    history->nonReclaimableCount -= entry->sampleCount;
    if (entry->instance != nullptr) {
        entry->instance->nonReclaimableCount -= entry->sampleCount;
    }
}

// Removes an entry to make room; false (logged) on failure.
bool WriterHistoryMemoryPlugin_removeForRoom(WriterHistoryMemoryHistory *history,
                                             WriterHistoryMemoryEntry *entry,
                                             int32_t removeUnregisteredInstance, const char *method) {
    // The freed amount is taken only because removeEntry has an output for it. Callers judge
    // progress by sampleCount, or by an entry size they saved beforehand.
    int32_t freed = 0;
    // The removal goes through the history's function pointer, since a history may use the general
    // remove function or the one for a single instance.
    if (history->removeEntry(history, &freed, entry, removeUnregisteredInstance, 1) !=
        WRITERHISTORY_RETCODE_OK) {
        WriterHistoryMemoryPlugin_logError(method, &QAVLOG_ANY_FAILURE_s, "remove virtual sample");
        return false;
    }
    return true;
}

// The keep-last walk that may drop unacknowledged samples: every entry but ends of coherent
// sets, skipping those that hold all of their instance unless they hold exactly all, are not
// lent and belong to the new sample's instance. 0 with dropped once enough went, -1 when the
// walk ended first, 2 on failure.
int32_t WriterHistoryMemoryPlugin_dropUnacknowledged(WriterHistoryMemoryHistory *history, int32_t *droppedOut,
                                                     int32_t startCount, int32_t count,
                                                     WriterHistoryMemoryInstance *instance) {
    // Walks from the front of the history list, where the oldest entries are, because
    // addSampleToWH appends at the back.
    REDAInlineListNode *node = REDAInlineList_getFirst(&history->entries);
    while (node != nullptr) {
        // The successor is fetched before anything is removed: the removal unlinks this node and
        // may hand its record back, so it can't be asked for its neighbour afterwards.
        REDAInlineListNode *next = REDAInlineListNode_getNext(node);
        WriterHistoryMemoryEntry *entry = WriterHistoryMemoryEntry_ofHistoryNode(node);
        node = next;
        if (entry->kind == WRITERHISTORY_SAMPLE_KIND_END_COHERENT_SET) {
            continue;
        }
        if (WriterHistoryMemoryEntry_holdsAll(entry)) {
            // An entry without an instance passes this test, but the next one still compares its
            // null instance with the new sample's instance. So an entry that would empty an
            // instance goes only when it belongs to the instance being written, which is about to
            // receive a sample anyway.
            const bool exactlyAll =
                entry->instance == nullptr || entry->sampleCount == entry->instance->sampleCount;
            if (!exactlyAll || WriterHistoryMemoryEntry_isLoaned(entry) || entry->instance != instance) {
                continue;
            }
        }
        // The counts are corrected first because these entries may still be unacknowledged. For a
        // reclaimable one the call changes nothing.
        WriterHistoryMemoryPlugin_forgetNonReclaimable(history, entry);
        // The flag is 0 for entries of the new sample's own instance, as the add in progress still
        // holds a pointer to that instance and will link the new entry to it.
        if (!WriterHistoryMemoryPlugin_removeForRoom(history, entry, entry->instance != instance,
                                                     DROP_SAMPLES_METHOD)) {
            return WRITERHISTORY_RETCODE_ERROR;
        }
        if (WriterHistoryMemoryPlugin_enoughDropped(history, startCount, count)) {
            *droppedOut = 1;
            return WRITERHISTORY_RETCODE_OK;
        }
    }
    // -1 is not a return code for the outside: it tells the calling drop function that this walk
    // ended without freeing enough, so that it goes on to its next step. Whatever was removed on
    // the way still counts towards the total.
    return -1;
}

// Every reclaimable entry of kind other than 4 (optionally only those not lent), oldest first.
int32_t WriterHistoryMemoryPlugin_dropReclaimable(WriterHistoryMemoryHistory *history, int32_t *droppedOut,
                                                  int32_t startCount, int32_t count,
                                                  WriterHistoryMemoryInstance *instance, bool keyed,
                                                  bool skipHoldingAll) {
    // The walk needs no correction of the non-reclaimable counts, since it touches only
    // reclaimable entries. With skipHoldingAll it also passes over entries that hold all of their
    // instance, so a first, milder round can leave instances with content and a later round can
    // take those entries too.
    REDAInlineListNode *node = REDAInlineList_getFirst(&history->entries);
    while (node != nullptr) {
        REDAInlineListNode *next = REDAInlineListNode_getNext(node);
        WriterHistoryMemoryEntry *entry = WriterHistoryMemoryEntry_ofHistoryNode(node);
        node = next;
        if (!WriterHistoryMemoryEntry_isReclaimable(entry) ||
            entry->kind == WRITERHISTORY_SAMPLE_KIND_END_COHERENT_SET ||
            (skipHoldingAll && WriterHistoryMemoryEntry_holdsAll(entry))) {
            continue;
        }
        // For a history with a single instance keyed is false and the flag stays 0, so the one
        // instance isn't given up along with its samples.
        if (!WriterHistoryMemoryPlugin_removeForRoom(history, entry, keyed && entry->instance != instance,
                                                     DROP_SAMPLES_METHOD)) {
            return WRITERHISTORY_RETCODE_ERROR;
        }
        if (WriterHistoryMemoryPlugin_enoughDropped(history, startCount, count)) {
            *droppedOut = 1;
            return WRITERHISTORY_RETCODE_OK;
        }
    }
    return -1;
}

// Steps 1 and 2 of making room: lifespan, then keep duration. 0 with dropped once enough went,
// -1 to go on, 2 on failure.
int32_t WriterHistoryMemoryPlugin_dropExpired(WriterHistoryMemoryHistory *history, int32_t *droppedOut,
                                              int32_t startCount, int32_t count, const QAVClockTime *now,
                                              const char *method) {
    // The amounts reported by the two prune calls are not used. Both steps can lower sampleCount,
    // and the comparison with startCount takes them together: if 2 are wanted and lifespan frees
    // 1, one more freed by the keep duration is enough.
    int32_t pruned = 0;
    if (WriterHistoryMemoryPlugin_pruneExpired(history, &pruned, now, 0) != WRITERHISTORY_RETCODE_OK) {
        WriterHistoryMemoryPlugin_logError(method, &QAVLOG_ANY_FAILURE_s, "prune expired samples");
        return WRITERHISTORY_RETCODE_ERROR;
    }
    if (WriterHistoryMemoryPlugin_enoughDropped(history, startCount, count)) {
        *droppedOut = 1;
        return WRITERHISTORY_RETCODE_OK;
    }
    int32_t reclaimed = 0;
    // The keep duration is checked over all sessions of the history, in contrast to an add, which
    // concerns just the sessions selected for it.
    if (WriterHistoryMemoryPlugin_checkKeepDuration(history, &reclaimed, nullptr, nullptr,
                                                    history->property.sessionCount, history->sessionIds,
                                                    now) != WRITERHISTORY_RETCODE_OK) {
        WriterHistoryMemoryPlugin_logError(method, &QAVLOG_ANY_FAILURE_s,
                                           "prune sample keep duration expired samples");
        return WRITERHISTORY_RETCODE_ERROR;
    }
    if (WriterHistoryMemoryPlugin_enoughDropped(history, startCount, count)) {
        *droppedOut = 1;
        return WRITERHISTORY_RETCODE_OK;
    }
    return -1;
}

// Chooses between the two ways of failing to make room. If the non-reclaimable samples make up the
// whole history, there is nothing that could go, and it is full. If some samples are reclaimable
// and yet were not dropped, they are taken to be on loan.
int32_t WriterHistoryMemoryPlugin_historyFullOrLoaned(WriterHistoryMemoryHistory *history,
                                                      const char *method) {
    // With 10 samples of which 10 are non-reclaimable the result is history full. With 10 and 8,
    // two samples could go once their loans end, so the loaned code is returned and
    // getEntryWithRoom turns it into resource contention.
    if (history->sampleCount == history->nonReclaimableCount) {
        WriterHistoryMemoryPlugin_logWarning(method, &WRITERHISTORY_WRITER_HISTORY_FULL);
        return WRITERHISTORY_RETCODE_HISTORY_FULL;
    }
    return WRITERHISTORY_MEMORY_LOANED_ENTRY;
}

// What every drop does before the steps of its own kind: the expired samples, then, keeping all,
// the reclaimable samples of a durable history (keyed: beyond the new sample's instance), else
// history full. -1 when the caller's own steps follow.
int32_t WriterHistoryMemoryPlugin_dropFirstSteps(WriterHistoryMemoryHistory *history, int32_t *droppedOut,
                                                 int32_t startCount, int32_t count,
                                                 WriterHistoryMemoryInstance *instance, bool keyed,
                                                 const QAVClockTime *now, const char *method) {
    *droppedOut = 0;
    int32_t code = WriterHistoryMemoryPlugin_dropExpired(history, droppedOut, startCount, count, now, method);
    if (code != -1) {
        return code;
    }
    // A -1 leaves this function only here, for histories that don't keep all. For keep-all the
    // decision is final below, so the callers' own steps can assume keep-last and may consider
    // dropping unacknowledged samples.
    if (history->property.historyKind != WRITERHISTORY_HISTORY_KIND_KEEP_ALL) {
        return -1;
    }
    if (history->property.durabilityKind != WRITERHISTORY_DURABILITY_KIND_VOLATILE) {
        // Entries that hold all of their instance are not skipped here, since keep-all looks only
        // at whether the readers are done with a sample.
        code = WriterHistoryMemoryPlugin_dropReclaimable(history, droppedOut, startCount, count, instance,
                                                         keyed, false);
        if (code != -1) {
            return code;
        }
    }
    return WriterHistoryMemoryPlugin_historyFullOrLoaned(history, method);
}

// The common ending of the drop functions when their steps ran out: it warns and returns the code
// that a caller turns into waiting or into a limit failure.
int32_t WriterHistoryMemoryPlugin_loanedEntry(const char *method) {
    WriterHistoryMemoryPlugin_logWarning(method, &WRITERHISTORY_LOANED_ENTRY);
    return WRITERHISTORY_MEMORY_LOANED_ENTRY;
}

// Session selection of add_sample. 0 with the selected sessions, 2 or 5.
int32_t WriterHistoryMemoryPlugin_selectSessions(WriterHistoryMemoryHistory *history,
                                                 WriterHistoryMemoryInstance *instance, bool newInstance,
                                                 int32_t kind, const void *userSample, int32_t *selected,
                                                 int32_t *selectedCount) {
    // The caller's selected array must have room for sessionCount indices. The duplicate checks
    // below, and the single pass over distinct sessions for a new instance, keep the selection
    // within that.
    const int32_t sessionCount = history->property.sessionCount;
    WriterHistoryCallbacks *callbacks = &history->callbacks;
    *selectedCount = 0;
    // Without a filter callback there is nothing to choose by, and the sample goes to session 0.
    if (callbacks->evaluateSample == nullptr) {
        selected[(*selectedCount)++] = 0;
        return WRITERHISTORY_RETCODE_OK;
    }
    auto isSelected = [&](int32_t session) {
        for (int32_t i = 0; i < *selectedCount; ++i) {
            if (selected[i] == session) {
                return true;
            }
        }
        return false;
    };
    // Both answers are cleared before the callback runs, so a callback that leaves one of them
    // unset counts as a no.
    auto evaluate = [&](int32_t session, int32_t *accepted, int32_t *cacheable) {
        *accepted = 0;
        *cacheable = 0;
        if (callbacks->evaluateSample(callbacks, userSample, session, accepted, cacheable) != 0) {
            WriterHistoryMemoryPlugin_logError(ADD_SAMPLE_METHOD, &QAVLOG_ANY_FAILURE_s, "evaluate_sample");
            return false;
        }
        return true;
    };
    const bool write = kind == WRITERHISTORY_SAMPLE_KIND_WRITE;
    // A known instance reuses the answers stored when it was created and asks again only for the
    // non-cacheable sessions. Say sessions 0 and 1 are cacheable, 2 is not, and the first write
    // was accepted by 0 and 2: 0 is stored, and the next write takes 0 from the store and
    // evaluates 2 alone.
    if (!newInstance) {
        for (int32_t i = 0; i < instance->parent.cachedSessionCount; ++i) {
            if (!isSelected(instance->parent.cachedSessions[i])) {
                selected[(*selectedCount)++] = instance->parent.cachedSessions[i];
            }
        }
        for (int32_t i = 0; i < history->nonCacheableSessionCount; ++i) {
            const int32_t session = history->nonCacheableSessionIds[i];
            // The starting value of 1 matters for kinds other than write. A dispose or unregister
            // is not evaluated against the filter here, so it goes to every non-cacheable session,
            // any of which may have taken earlier samples of the instance.
            int32_t accepted = 1;
            int32_t cacheable = 0;
            if (write && !evaluate(session, &accepted, &cacheable)) {
                return WRITERHISTORY_RETCODE_ERROR;
            }
            if (accepted && !isSelected(session)) {
                selected[(*selectedCount)++] = session;
            }
        }
        return WRITERHISTORY_RETCODE_OK;
    }
    for (int32_t session = 0; session < sessionCount; ++session) {
        const bool nonCacheable = history->nonCacheableSessionIdsMap[session] != 0;
        // The same rule for an instance made by a dispose or unregister: a non-cacheable session
        // takes it without evaluation, while the other sessions are still evaluated so that their
        // answer can be stored for later samples.
        if (!write && nonCacheable) {
            selected[(*selectedCount)++] = session;
            continue;
        }
        int32_t accepted = 0;
        int32_t cacheable = 0;
        if (!evaluate(session, &accepted, &cacheable)) {
            return WRITERHISTORY_RETCODE_ERROR;
        }
        if (!accepted) {
            continue;
        }
        selected[(*selectedCount)++] = session;
        // A non-cacheable session is evaluated on every write, so its answer is never kept.
        if (cacheable && !nonCacheable) {
            // The store of a new instance has one slot per session, or the single inline slot when
            // there is one session. This bound keeps the write below inside it.
            if (instance->parent.cachedSessionCount >= sessionCount) {
                WriterHistoryMemoryPlugin_logError(ADD_SAMPLE_METHOD, &WRITERHISTORY_OUT_OF_RESOURCES);
                return WRITERHISTORY_RETCODE_OUT_OF_RESOURCES;
            }
            instance->parent.cachedSessions[instance->parent.cachedSessionCount++] = session;
        }
    }
    return WRITERHISTORY_RETCODE_OK;
}

// The instance a sample goes to: found, or made when allowed. 0, or the code add_sample returns.
int32_t WriterHistoryMemoryPlugin_instanceForSample(WriterHistoryMemoryHistory *history,
                                                    const MIGKeyHash *keyHash, const void *userSample,
                                                    int32_t mayCreateInstance, const QAVClockTime *now,
                                                    WriterHistoryMemoryInstance **instanceOut,
                                                    bool *newInstanceOut) {
    *newInstanceOut = false;
    // Only a clean "not found" leads on to creating an instance. Other lookup failures end the
    // add, since creating one then could double an instance that exists.
    const int32_t found = WriterHistoryMemoryPlugin_lookupInstance(history, keyHash, instanceOut);
    if (found == WRITERHISTORY_RETCODE_OK) {
        return WRITERHISTORY_RETCODE_OK;
    }
    if (found != WRITERHISTORY_RETCODE_INSTANCE_NOT_FOUND) {
        WriterHistoryMemoryPlugin_logError(ADD_SAMPLE_METHOD, &QAVLOG_ANY_FAILURE_s, "find instance entry");
        return WRITERHISTORY_RETCODE_ERROR;
    }
    if (!mayCreateInstance) {
        WriterHistoryMemoryPlugin_logError(ADD_SAMPLE_METHOD, &WRITERHISTORY_INSTANCE_NOT_FOUND);
        return WRITERHISTORY_RETCODE_INSTANCE_NOT_FOUND;
    }
    // The key fields of a new instance are taken from the user sample by the initializeInstance
    // callback, so there is no way to create one without it. For an instance that is already
    // known, a null sample gets past this function.
    if (userSample == nullptr) {
        return WriterHistoryMemoryPlugin_preconditionFailed(ADD_SAMPLE_METHOD);
    }
    // No serialized keys are passed here, because the key comes from the user sample.
    const int32_t added =
        WriterHistoryMemoryPlugin_addInstance(history, instanceOut, keyHash, userSample, nullptr, now);
    // These two codes tell the writer about limits rather than faults, so they are logged as
    // warnings and passed on unchanged. Other failures, a refused precondition among them, become
    // the plain error code.
    if (added == WRITERHISTORY_RETCODE_OUT_OF_RESOURCES) {
        WriterHistoryMemoryPlugin_logWarning(ADD_SAMPLE_METHOD, &WRITERHISTORY_OUT_OF_RESOURCES);
        return added;
    }
    if (added == WRITERHISTORY_RETCODE_HISTORY_FULL) {
        WriterHistoryMemoryPlugin_logWarning(ADD_SAMPLE_METHOD, &WRITERHISTORY_WRITER_HISTORY_FULL);
        return added;
    }
    if (added != WRITERHISTORY_RETCODE_OK) {
        WriterHistoryMemoryPlugin_logError(ADD_SAMPLE_METHOD, &QAVLOG_ANY_FAILURE_s, "add instance");
        return WRITERHISTORY_RETCODE_ERROR;
    }
    *newInstanceOut = true;
    return WRITERHISTORY_RETCODE_OK;
}

// The sample of the entry a keep-last write replaces that the write's own sample can take over,
// else NULL: a write's sole sample (lent to nobody, carrying that entry alone) in the one session
// the new write goes to, listed last there. Readers may not have acknowledged it: the new sample
// takes its place in the list exactly as removing it and appending a new one would, so the
// session keeps every later sample, in order, for its readers. The history's own remove
// functions only (they know to leave it listed), and only without a finalizeSample callback (the
// driver installs none), which the record's return would owe its owner.
WriterHistorySample *WriterHistoryMemoryPlugin_sampleToTakeOver(const WriterHistoryMemoryHistory *history,
                                                                const WriterHistoryMemoryEntry *oldest,
                                                                int32_t selectedCount,
                                                                const int32_t *selected) {
    // A selection of several sessions would need several samples that share one set of data, which
    // a single old record can't supply. The test of removeEntry ties the take-over to the two
    // functions that honour keptSample; with another one the record could be freed while still
    // wanted.
    if (selectedCount != 1 || oldest->kind != WRITERHISTORY_SAMPLE_KIND_WRITE ||
        history->callbacks.finalizeSample != nullptr ||
        (history->removeEntry != WriterHistoryMemoryPlugin_removeEntry &&
         history->removeEntry != WriterHistoryMemoryPlugin_removeSingleInstanceEntry)) {
        return nullptr;
    }
    WriterHistorySample *sample = WriterHistoryMemoryPlugin_soleFreeSample(history, oldest);
    // The refill keeps the sample's place in its session, so the old sample must belong to the
    // very session that was selected. A sample of another session would put the new data before
    // the wrong readers.
    if (sample == nullptr || sample->historySessionIndex != selected[0] ||
        !WriterHistorySessionManager_isRefillable(history->sessionManager, sample)) {
        return nullptr;
    }
    return sample;
}

// Step 7 of add_sample: a new entry, making room once when the history is full.
int32_t WriterHistoryMemoryPlugin_getEntryWithRoom(
    WriterHistoryMemoryHistory *history, int32_t selectedCount, const int32_t *selected, int32_t kind,
    WriterHistoryMemoryInstance *instance, const WriterHistoryMemorySampleArguments *arguments,
    const QAVClockTime *now, WriterHistoryMemoryEntry **entryOut, WriterHistorySample **samplesOut,
    int32_t *sampleCountOut) {
    // The first attempt is made without dropping anything. Of the failures, only the one for the
    // sample limit can be cured by making room; lack of resources and a sample that could not be
    // serialized go back to addSample unchanged.
    int32_t code = WriterHistoryMemoryPlugin_getEntry(history, selectedCount, selected, kind, instance,
                                                      arguments, now, entryOut, samplesOut, sampleCountOut);
    if (code == WRITERHISTORY_RETCODE_OK || code == WRITERHISTORY_RETCODE_OUT_OF_RESOURCES ||
        code == WRITERHISTORY_RETCODE_SAMPLE_NOT_SERIALIZED) {
        return code;
    }
    if (code != WRITERHISTORY_MEMORY_EXCEEDED_MAX_ENTRIES) {
        WriterHistoryMemoryPlugin_logError(ADD_SAMPLE_METHOD, &QAVLOG_ANY_FAILURE_s, "get entry");
        return WRITERHISTORY_RETCODE_ERROR;
    }
    // Making room walks the lists: no sample without an entry may be listed then.
    if (!WriterHistoryMemoryPlugin_dropKeptSample(history)) {
        return WRITERHISTORY_RETCODE_ERROR;
    }
    int32_t dropped = 0;
    // One slot is enough, because getEntry makes entries of one sample. The function pointer
    // selects the drop rules for many instances or for a single one.
    const int32_t dropCode = history->dropSamples(history, &dropped, 1, instance, now);
    if (dropCode != WRITERHISTORY_RETCODE_OK) {
        // A lent sample will come back, so this is reported as contention and not as a full
        // history, letting the writer wait and try again.
        if (dropCode == WRITERHISTORY_MEMORY_LOANED_ENTRY) {
            WriterHistoryMemoryPlugin_logWarning(ADD_SAMPLE_METHOD, &WRITERHISTORY_RESOURCE_CONTENTION);
            return WRITERHISTORY_RETCODE_RESOURCE_CONTENTION;
        }
        // No log line here, since dropSamples and dropSingleInstanceSamples have already warned on
        // the paths that return this code.
        if (dropCode == WRITERHISTORY_RETCODE_HISTORY_FULL) {
            return WRITERHISTORY_RETCODE_HISTORY_FULL;
        }
        WriterHistoryMemoryPlugin_logError(ADD_SAMPLE_METHOD, &QAVLOG_ANY_FAILURE_s, "drop entry");
        return WRITERHISTORY_RETCODE_ERROR;
    }
    // The second attempt is the last. If the limit still stands after a successful drop the add
    // gives up with history full instead of looping.
    code = WriterHistoryMemoryPlugin_getEntry(history, selectedCount, selected, kind, instance, arguments,
                                              now, entryOut, samplesOut, sampleCountOut);
    if (code == WRITERHISTORY_MEMORY_EXCEEDED_MAX_ENTRIES) {
        WriterHistoryMemoryPlugin_logWarning(ADD_SAMPLE_METHOD, &WRITERHISTORY_WRITER_HISTORY_FULL);
        return WRITERHISTORY_RETCODE_HISTORY_FULL;
    }
    if (code != WRITERHISTORY_RETCODE_OK && code != WRITERHISTORY_RETCODE_OUT_OF_RESOURCES &&
        code != WRITERHISTORY_RETCODE_SAMPLE_NOT_SERIALIZED) {
        WriterHistoryMemoryPlugin_logError(ADD_SAMPLE_METHOD, &QAVLOG_ANY_FAILURE_s, "get entry");
        return WRITERHISTORY_RETCODE_ERROR;
    }
    return code;
}

// A new entry of the history as getEntry hands it to its sessions: every field written once (the
// record comes back from its pool as its last entry left it; clearing it first and then writing
// half of it again cost every add twice what the fill does). A field added to the entry must be
// set here: the size check below fails until it is.
void WriterHistoryMemoryPlugin_fillEntry(WriterHistoryMemoryEntry *entry, int32_t kind,
                                         const REDASequenceNumber &sn, int32_t sessionCount,
                                         const QAVClockTime *now) {
    static_assert(sizeof(WriterHistoryMemoryEntry) == 144 && sizeof(void *) == 8,
                  "every field of WriterHistoryMemoryEntry is set in fillEntry");
    // Nodes with a null list mark the entry as linked nowhere. It joins the instance list and the
    // history list only in addSampleToWH.
    entry->historyNode = REDAInlineListNode{nullptr, nullptr, nullptr};
    entry->instanceNode = REDAInlineListNode{nullptr, nullptr, nullptr};
    // The number is read from the history but not used up here: nextSn moves on in addSampleToWH,
    // so an entry that is undone before then leaves no gap in the numbering.
    entry->sn = sn;
    entry->sampleCount = 1;
    entry->kind = kind;
    entry->removed = 0;
    // Starts at the number of sessions the entry is meant for, not at the number of links made so
    // far, which is kept in sessionSampleCount and begins at 0.
    entry->nonReclaimableSessions = sessionCount;
    entry->receptionTime = *now;
    // The instance is set later by addSampleToWH, so an entry that fails in getEntry carries no
    // instance.
    entry->instance = nullptr;
    entry->batchSampleTimes = nullptr;
    entry->sessionSampleCount = 0;
    entry->sessionSamples = nullptr;
    entry->sessionSampleCapacity = sessionCount;
    entry->singleSessionSample = WriterHistoryMemorySessionSample{nullptr, 0, {0, 0}};
}

// Each sample's session's first available numbers and, when asked, its session index: one pass.
void WriterHistoryMemoryPlugin_fillFirstSns(WriterHistoryMemoryHistory *history,
                                            WriterHistorySample *const *samples, int32_t count,
                                            REDASequenceNumber *firstSnsOut,
                                            REDASequenceNumber *firstVirtualSnsOut,
                                            int32_t *sessionIndicesOut) {
    // Takes the session from the sample itself, so output i describes sample i. In addSample this
    // rewrites the selection that the same array held until now; the selection must not be read
    // after this point.
    for (int32_t i = 0; i < count; ++i) {
        const int32_t session = samples[i]->historySessionIndex;
        if (firstSnsOut != nullptr || firstVirtualSnsOut != nullptr) {
            WriterHistorySessionManager_getFirstAvailableSn(
                history->sessionManager, firstSnsOut != nullptr ? &firstSnsOut[i] : nullptr,
                firstVirtualSnsOut != nullptr ? &firstVirtualSnsOut[i] : nullptr, session);
        }
        if (sessionIndicesOut != nullptr) {
            sessionIndicesOut[i] = session;
        }
    }
}

// Undoes an entry whose samples were made but that never joined the history.
void WriterHistoryMemoryPlugin_undoEntry(WriterHistoryMemoryHistory *history, WriterHistoryMemoryEntry *entry,
                                         WriterHistorySample **samples, int32_t *count) {
    // The loans go first so that the samples are no longer lent when the entry is returned. Taking
    // them back also sets the count to 0, so the caller of a failed add is told of no samples.
    WriterHistoryMemoryPlugin_takeBackLoans(history, samples, count);
    WriterHistoryMemoryPlugin_returnEntry(history, entry);
}

// Gives a new instance one key buffer per encapsulation, and copies in the serialized keys if the
// caller has them. On false some buffers may already be taken: the caller must pass the instance
// to freeInstance, as addInstance does.
bool WriterHistoryMemoryPlugin_takeKeyData(WriterHistoryMemoryHistory *history,
                                           WriterHistoryMemoryInstance *instance,
                                           const WriterHistoryBuffer *serializedKeys) {
    const int32_t encapsulations = history->property.encapsulationCount;
    // The usual case of one encapsulation uses the buffer descriptor inside the instance and saves
    // a pool access. addInstance has already cleared it along with the rest of the record.
    if (encapsulations == 1) {
        instance->parent.keyData = &instance->parent.inlineKeyData;
    } else {
        instance->parent.keyData =
            static_cast<WriterHistoryBuffer *>(REDAFastBufferPool_getBuffer(history->keyDataArrayPool));
        if (instance->parent.keyData == nullptr) {
            WriterHistoryMemoryPlugin_logError(ADD_INSTANCE_METHOD, &QAVLOG_GET_FAILURE_s, "key data array");
            return false;
        }
        // Clearing the array makes the descriptors that get no buffer, through a null pool or an
        // early failure, hold null pointers rather than what the previous user left there.
        memset(instance->parent.keyData, 0, sizeof(WriterHistoryBuffer) * (size_t)encapsulations);
    }
    for (int32_t i = 0; i < encapsulations; ++i) {
        REDAFastBufferPool *pool = history->keyedDataPoolArray[i];
        // An encapsulation without a pool gets no key buffer; its descriptor stays empty.
        if (pool == nullptr) {
            continue;
        }
        WriterHistoryBuffer *key = &instance->parent.keyData[i];
        key->pointer = static_cast<char *>(REDAFastBufferPool_getBuffer(pool));
        if (key->pointer == nullptr) {
            WriterHistoryMemoryPlugin_logError(ADD_INSTANCE_METHOD, &QAVLOG_GET_FAILURE_s, "key data");
            return false;
        }
        // The length first states the room in the buffer, for the initializeInstance callback that
        // fills it. When a serialized key is copied instead, the length is cut to the real size
        // below: a key of 8 octets in a buffer of 32 ends with length 8.
        key->length = REDAFastBufferPool_getBufferSize(pool);
        if (serializedKeys == nullptr) {
            continue;
        }
        // A serialized key comes from the driver's batch: it must fit the buffer sized for keys.
        const WriterHistoryBuffer *source = &serializedKeys[i];
        if (source->length < 0 || source->length > key->length ||
            (source->length > 0 && source->pointer == nullptr)) {
            WriterHistoryMemoryPlugin_preconditionFailed(ADD_INSTANCE_METHOD);
            return false;
        }
        if (source->length > 0) {
            memcpy(key->pointer, source->pointer, (size_t)source->length);
        }
        key->length = source->length;
    }
    return true;
}

// Creation step 1: room for one more instance. 0, 3, 5 or 2.
int32_t WriterHistoryMemoryPlugin_makeRoomForInstance(WriterHistoryMemoryHistory *history) {
    int32_t dropped = 0;
    // Unregistered instances that all readers are done with, and empty instances where the
    // property allows it, are tried first whatever the replacement kind is. dropCode is kept
    // because it chooses the error at the end of this function.
    const int32_t dropCode =
        WriterHistoryMemoryPlugin_dropFullyAckedUnregisteredInstance(history, &dropped, nullptr);
    if (dropped) {
        return WRITERHISTORY_RETCODE_OK;
    }
    // The replacement kinds that reach beyond unregistered instances continue with alive or
    // disposed ones. With the plain unregistered kind there is nothing further to try.
    if (history->property.instanceReplacement != WRITERHISTORY_REPLACE_UNREGISTERED) {
        WriterHistoryMemoryInstance *candidate = nullptr;
        const int32_t code = WriterHistoryMemoryPlugin_getInstanceToReplace(history, &candidate);
        // The two failures differ in what could help. Here candidates exist but readers still lack
        // some of their samples, so the history counts as full; in the next case the lists this
        // kind may use are empty, or the kind is not known, and that is a lack of resources.
        if (code == WRITERHISTORY_MEMORY_NO_REPLACEABLE) {
            WriterHistoryMemoryPlugin_logWarning(ADD_INSTANCE_METHOD, &WRITERHISTORY_WRITER_HISTORY_FULL);
            return WRITERHISTORY_RETCODE_HISTORY_FULL;
        }
        if (code == WRITERHISTORY_MEMORY_REPLACEMENT_NOT_POSSIBLE) {
            WriterHistoryMemoryPlugin_logWarning(ADD_INSTANCE_METHOD, &WRITERHISTORY_OUT_OF_RESOURCES);
            return WRITERHISTORY_RETCODE_OUT_OF_RESOURCES;
        }
        // The key hash is copied out now because the callback needs it after the purge, when the
        // instance record can no longer be read.
        const MIGKeyHash keyHash = candidate->parent.keyHash;
        // The driver hears of the replacement only once the instance is really gone.
        const int32_t purged = WriterHistoryMemoryPlugin_purge(history, candidate);
        if (purged != WRITERHISTORY_RETCODE_OK && purged != WRITERHISTORY_MEMORY_LOANED_ENTRY) {
            WriterHistoryMemoryPlugin_logError(ADD_INSTANCE_METHOD, &QAVLOG_ANY_FAILURE_s, "purge instance");
            return WRITERHISTORY_RETCODE_ERROR;
        }
        if (history->callbacks.onReplaceInstance != nullptr &&
            history->callbacks.onReplaceInstance(&history->callbacks, &keyHash) != 0) {
            WriterHistoryMemoryPlugin_logError(ADD_INSTANCE_METHOD, &QAVLOG_ANY_FAILURE_s,
                                               "on replace instance");
            return WRITERHISTORY_RETCODE_ERROR;
        }
        return WRITERHISTORY_RETCODE_OK;
    }
    // With the plain unregistered kind the reason why nothing was dropped decides the answer: no
    // unregistered instance is a lack of resources, one that still waits for acknowledgements is a
    // full history. Anything else is a real failure.
    if (dropCode == WRITERHISTORY_MEMORY_NO_UNREGISTERED) {
        WriterHistoryMemoryPlugin_logWarning(ADD_INSTANCE_METHOD, &WRITERHISTORY_OUT_OF_RESOURCES);
        return WRITERHISTORY_RETCODE_OUT_OF_RESOURCES;
    }
    if (dropCode == WRITERHISTORY_MEMORY_UNREGISTERED_NOT_ACKED) {
        WriterHistoryMemoryPlugin_logWarning(ADD_INSTANCE_METHOD, &WRITERHISTORY_WRITER_HISTORY_FULL);
        return WRITERHISTORY_RETCODE_HISTORY_FULL;
    }
    WriterHistoryMemoryPlugin_logError(ADD_INSTANCE_METHOD, &QAVLOG_ANY_FAILURE_s,
                                       "dropFullyAckedUnregisteredInstance");
    return WRITERHISTORY_RETCODE_ERROR;
}

// The candidate of one state list: its oldest instance whose samples every reader has.
WriterHistoryMemoryInstance *WriterHistoryMemoryPlugin_replaceCandidate(REDAInlineList *list) {
    // Lets getInstanceToReplace ask for its second list without checking whether the replacement
    // kind has one.
    if (list == nullptr) {
        return nullptr;
    }
    // The lists are in order of last state change, since setInstanceState moves a changed instance
    // to the back. The first hit from the front is therefore the one left unchanged longest.
    // Instances with samples that readers still lack are passed over, not waited for.
    for (REDAInlineListNode *node = REDAInlineList_getFirst(list); node != nullptr;
         node = REDAInlineListNode_getNext(node)) {
        WriterHistoryMemoryInstance *instance = WriterHistoryMemoryInstance_ofStateNode(node);
        if (instance->nonReclaimableCount == 0) {
            return instance;
        }
    }
    return nullptr;
}

}  // namespace

// Only the front of the history is looked at. An end marker behind older samples stays until those
// are gone, and a later add then finds it at the front. Having nothing to remove is a success;
// false means the removal itself failed.
bool WriterHistoryMemoryPlugin_removeSpentCoherentEnd(WriterHistoryMemoryHistory *history,
                                                      int32_t removeUnregistered, const char *method) {
    WriterHistoryMemoryEntry *oldest =
        WriterHistoryMemoryEntry_ofHistoryNode(REDAInlineList_getFirst(&history->entries));
    // The end of a coherent set lives in an entry embedded in the history and used again for each
    // set. The removed flag guards against taking it out twice, and the loan test keeps it while a
    // caller still holds one of its samples.
    if (oldest == nullptr || oldest->kind != WRITERHISTORY_SAMPLE_KIND_END_COHERENT_SET ||
        !WriterHistoryMemoryEntry_isReclaimable(oldest) || oldest->removed ||
        WriterHistoryMemoryEntry_isLoaned(oldest)) {
        return true;
    }
    int32_t freed = 0;
    if (history->removeEntry(history, &freed, oldest, removeUnregistered, 1) != WRITERHISTORY_RETCODE_OK) {
        WriterHistoryMemoryPlugin_logError(method, &QAVLOG_ANY_FAILURE_s, "remove virtual sample");
        return false;
    }
    return true;
}

// By this stage getEntry has already passed the limit for the whole history, so the limit code
// from addSampleToWH means the instance's own limit. It is therefore reported as a full instance
// history, which callers can tell from a full writer history.
int32_t WriterHistoryMemoryPlugin_addToHistoryFailure(int32_t code, const char *method) {
    if (code == WRITERHISTORY_MEMORY_EXCEEDED_MAX_ENTRIES) {
        WriterHistoryMemoryPlugin_logWarning(method, &WRITERHISTORY_WRITER_HISTORY_FULL);
        return WRITERHISTORY_RETCODE_INSTANCE_HISTORY_FULL;
    }
    WriterHistoryMemoryPlugin_logError(method, &QAVLOG_ANY_FAILURE_s, "add sample");
    return WRITERHISTORY_RETCODE_ERROR;
}

// Returns the one loan per sample that addEntryToSessions took for the caller, then empties the
// list by setting its count to 0. A second call with the same count variable does nothing. The
// samples themselves stay where they are; freeing them is left to the code that removes the entry.
void WriterHistoryMemoryPlugin_takeBackLoans(WriterHistoryMemoryHistory *, WriterHistorySample **samples,
                                             int32_t *count) {
    for (int32_t i = 0; i < *count; ++i) {
        if (samples[i]->loanCount > 0) {
            --samples[i]->loanCount;
        }
    }
    *count = 0;
}

namespace {

// Moves the instance to the back of the state list; an instance that already is the last one
// there (the same instance written again) stays: taking it off and putting it back would leave
// the list exactly as it was.
void WriterHistoryMemoryPlugin_moveToBackOfStateList(WriterHistoryMemoryHistory *history,
                                                     WriterHistoryMemoryInstance *instance,
                                                     REDAInlineList *list) {
    if (instance->stateNode.list == list && REDAInlineList_getLast(list) == &instance->stateNode) {
        return;
    }
    WriterHistoryMemoryPlugin_moveToStateList(history, instance, list);
}

// The sample's source timestamp (the last one when it brings none); false, with a warning, when
// it is older than the last one by more than the tolerance of a history ordered by source
// timestamp. A sample within the tolerance takes the last one.
bool WriterHistoryMemoryPlugin_sampleTimestamp(WriterHistoryMemoryHistory *history,
                                               const QAVClockTime *sourceTimestamp, QAVClockTime *timestamp) {
    *timestamp = sourceTimestamp != nullptr ? *sourceTimestamp : history->lastSourceTimestamp;
    // lastSourceTimestamp is compared but not moved here. addSample stores the new value only
    // after the entry has joined the history, so a refused sample does not tighten the order for
    // the next one.
    return WriterHistoryMemoryPlugin_orderTimestamp(history, timestamp, ADD_SAMPLE_METHOD);
}

// A keep-last instance at its depth gives up its oldest sample, acknowledged or not; the new
// sample may take over its record (history->keptSample). False, logged, when the removal fails.
bool WriterHistoryMemoryPlugin_replaceOldestKept(WriterHistoryMemoryHistory *history,
                                                 WriterHistoryMemoryInstance *instance, int32_t selectedCount,
                                                 const int32_t *selected) {
    // The sample goes before the new one is made. At depth 3 with 3 samples the oldest is removed,
    // leaving 2, and the new one brings the instance back to 3. It also frees a slot of the
    // history's total limit, so getEntry then often has no need to drop anything else.
    if (history->property.historyKind != WRITERHISTORY_HISTORY_KIND_KEEP_LAST ||
        instance->sampleCount < history->property.historyDepth) {
        return true;
    }
    WriterHistoryMemoryEntry *oldest = WriterHistoryMemoryPlugin_getOldestInstanceEntry(history, instance);
    if (oldest == nullptr) {
        return true;
    }
    // The replaced sample may still be unacknowledged, so its share must leave the non-reclaimable
    // counts while the entry is still there to be read.
    WriterHistoryMemoryPlugin_forgetNonReclaimable(history, oldest);
    // Must be set before the removal: the remove function looks at keptSample to leave that record
    // listed in its session. Set afterwards, the record would already have been returned. A null
    // result makes this an ordinary removal.
    history->keptSample =
        WriterHistoryMemoryPlugin_sampleToTakeOver(history, oldest, selectedCount, selected);
    int32_t freed = 0;
    // The flag is 0 because the instance receives the new sample next and has to outlive its old
    // one, even at a depth of 1.
    if (history->removeEntry(history, &freed, oldest, 0, 1) != WRITERHISTORY_RETCODE_OK) {
        // On failure the record must not stay behind in keptSample, or a later write could take it
        // up as its own.
        WriterHistoryMemoryPlugin_dropKeptSample(history);
        WriterHistoryMemoryPlugin_logError(ADD_SAMPLE_METHOD, &QAVLOG_ANY_FAILURE_s, "remove virtual sample");
        return false;
    }
    return true;
}

}  // namespace

// Applies the effect of a sample that is now part of the history. The move to the back of a state
// list does two jobs: it files the instance under its new state and makes it the youngest there,
// which is the order replaceCandidate depends on. The timestamps stored here are the ones
// getInstanceToReplace compares between alive and disposed instances.
void WriterHistoryMemoryPlugin_setInstanceState(WriterHistoryMemoryHistory *history,
                                                WriterHistoryMemoryInstance *instance, int32_t kind,
                                                const unsigned char *relatedIdentity,
                                                const QAVClockTime *timestamp, const QAVClockTime *now) {
    const bool absent = WriterHistoryMemoryPlugin_isIdentityAbsent(relatedIdentity);
    switch (kind) {
        case WRITERHISTORY_SAMPLE_KIND_WRITE:
            // A write revives a disposed or unregistered instance: both flags are set anew and it
            // moves to the alive list.
            instance->parent.registered = 1;
            instance->parent.disposed = 0;
            instance->lastWriteTimestamp = *timestamp;
            instance->lastUpdateTime = *now;
            WriterHistoryMemoryPlugin_moveToBackOfStateList(history, instance, &history->aliveInstances);
            break;
        case WRITERHISTORY_SAMPLE_KIND_UNREGISTER:
            // An unregister that carries another writer's identity leaves this instance as it is,
            // with its flag, time and list untouched.
            if (absent) {
                instance->parent.registered = 0;
                instance->unregisterTime = *timestamp;
                WriterHistoryMemoryPlugin_moveToBackOfStateList(history, instance,
                                                                &history->unregisteredInstances);
            }
            break;
        case WRITERHISTORY_SAMPLE_KIND_DISPOSE:
            instance->parent.registered = 1;
            instance->parent.disposed = 1;
            instance->disposeTime = *timestamp;
            instance->lastUpdateTime = *now;
            WriterHistoryMemoryPlugin_moveToBackOfStateList(history, instance, &history->disposedInstances);
            break;
        case WRITERHISTORY_SAMPLE_KIND_DISPOSE_UNREGISTER:
            // With a related identity only the dispose half takes effect: the instance stays
            // registered and goes to the disposed list. Without one it ends up on the unregistered
            // list, although its disposed flag is set too.
            instance->parent.registered = absent ? 0 : 1;
            instance->parent.disposed = 1;
            instance->disposeTime = *timestamp;
            if (absent) {
                instance->unregisterTime = *timestamp;
            }
            instance->lastUpdateTime = *now;
            WriterHistoryMemoryPlugin_moveToBackOfStateList(
                history, instance,
                instance->parent.registered ? &history->disposedInstances : &history->unregisteredInstances);
            break;
        default:
            break;
    }
}

// On success samplesOut holds one sample per selected session, each with a loan that the caller
// must give back, and sessionIndicesOut names their sessions. Both arrays, and the optional arrays
// of first numbers, need room for one element per session of the history. On failure the sample
// count is 0, and the session-index array may hold a leftover selection.
int32_t WriterHistoryMemoryPlugin_addSample(
    WriterHistoryPlugin *, int32_t *sampleCountOut, WriterHistorySample **samplesOut,
    int32_t *sessionIndicesOut, REDASequenceNumber *firstAvailableSnsOut,
    REDASequenceNumber *firstAvailableVirtualSnsOut, WriterHistoryPluginHistory *handle, int32_t kind,
    const MIGKeyHash *keyHash, const QAVClockTime *sourceTimestamp, int32_t byteOrder, const void *userSample,
    const WriterHistoryBuffer *cookie, const uint32_t *filterMasks, const unsigned char *relatedIdentity,
    const void *originalWriterInfo, const QAVClockTime *receptionTime, int32_t mayCreateInstance) {
    WriterHistoryMemoryHistory *history = WriterHistoryMemoryPlugin_historyOf(handle);
    // Cleared before the other arguments are checked, so even a refused call doesn't leave an old
    // count that the caller might use.
    if (sampleCountOut != nullptr) {
        *sampleCountOut = 0;
    }
    // A missing key hash is accepted in two cases: a keyless history, where there is one instance
    // to go to, and the end of a coherent set, which belongs to no instance.
    if (history == nullptr || sampleCountOut == nullptr || samplesOut == nullptr ||
        sessionIndicesOut == nullptr || kind < WRITERHISTORY_SAMPLE_KIND_WRITE ||
        kind > WRITERHISTORY_SAMPLE_KIND_END_COHERENT_SET ||
        (keyHash == nullptr && !history->property.keyless &&
         kind != WRITERHISTORY_SAMPLE_KIND_END_COHERENT_SET)) {
        return WriterHistoryMemoryPlugin_preconditionFailed(ADD_SAMPLE_METHOD);
    }
    // The cookie is copied whole into a buffer of cookieMaxLength octets: a longer one is refused.
    if (cookie != nullptr &&
        (cookie->length < 0 || (cookie->length > 0 && cookie->pointer == nullptr) ||
         (history->property.cookieMaxLength >= 1 && cookie->length > history->property.cookieMaxLength))) {
        return WriterHistoryMemoryPlugin_preconditionFailed(ADD_SAMPLE_METHOD);
    }
    if (keyHash == nullptr) {
        keyHash = &WRITERHISTORY_MEMORY_ZERO_KEY_HASH;
    }

    // 1, 2: timestamps.
    QAVClockTime timestamp;
    // This comes before any change to the history, so a sample that is out of order costs nothing
    // and neither creates an instance nor replaces a sample.
    if (!WriterHistoryMemoryPlugin_sampleTimestamp(history, sourceTimestamp, &timestamp)) {
        return WRITERHISTORY_RETCODE_OUT_OF_ORDER;
    }
    QAVClockTime now;
    WriterHistoryMemoryPlugin_now(history, &now, receptionTime);

    // 3: the end of a coherent set.
    if (kind == WRITERHISTORY_SAMPLE_KIND_END_COHERENT_SET) {
        const int32_t code = WriterHistoryMemoryPlugin_addEndCoherentChangeSample(
            history, sampleCountOut, samplesOut, firstAvailableSnsOut, firstAvailableVirtualSnsOut, &now);
        if (code == WRITERHISTORY_RETCODE_OK) {
            // The function for the end of a set has no output for session indices, so they are
            // read off its samples here. With batching it returns a count of 0 and the loop does
            // nothing.
            for (int32_t i = 0; i < *sampleCountOut; ++i) {
                sessionIndicesOut[i] = samplesOut[i]->historySessionIndex;
            }
        }
        return code;
    }

    // 4: the instance.
    WriterHistoryMemoryInstance *instance = nullptr;
    bool newInstance = false;
    int32_t code = WriterHistoryMemoryPlugin_instanceForSample(
        history, keyHash, userSample, mayCreateInstance, &now, &instance, &newInstance);
    if (code != WRITERHISTORY_RETCODE_OK) {
        return code;
    }

    // 5: the sessions that take the sample.
    int32_t *selected = sessionIndicesOut;
    int32_t selectedCount = 0;
    code = WriterHistoryMemoryPlugin_selectSessions(history, instance, newInstance, kind, userSample,
                                                    selected, &selectedCount);
    if (code != WRITERHISTORY_RETCODE_OK) {
        return code;
    }
    // Happens when no session accepts the sample. It must be settled before the next step, or an
    // old sample would be replaced by one that goes nowhere.
    if (selectedCount == 0) {
        WriterHistoryMemoryPlugin_logWarning(ADD_SAMPLE_METHOD, &WRITERHISTORY_SAMPLE_DISCARDED);
        return WRITERHISTORY_RETCODE_SAMPLE_DISCARDED;
    }

    // 6: keep-last replaces the instance's oldest sample, acknowledged or not.
    if (!WriterHistoryMemoryPlugin_replaceOldestKept(history, instance, selectedCount, selected)) {
        return WRITERHISTORY_RETCODE_ERROR;
    }

    // 7: the entry and its session samples. The selection stays in the session-index output,
    // which is only rewritten once the samples exist.
    const WriterHistoryMemorySampleArguments arguments = {
        keyHash, &timestamp, relatedIdentity, filterMasks, userSample, cookie, byteOrder, originalWriterInfo};
    WriterHistoryMemoryEntry *entry = nullptr;
    code = WriterHistoryMemoryPlugin_getEntryWithRoom(history, selectedCount, selected, kind, instance,
                                                      &arguments, &now, &entry, samplesOut, sampleCountOut);
    // A record set aside by the replacement is normally used up by the refill. If it was not, it
    // is still listed in its session without an entry, and has to go whether the new entry
    // succeeded or not. If that fails, the entry just made is undone and the add fails.
    if (!WriterHistoryMemoryPlugin_dropKeptSample(history) && code == WRITERHISTORY_RETCODE_OK) {
        WriterHistoryMemoryPlugin_undoEntry(history, entry, samplesOut, sampleCountOut);
        code = WRITERHISTORY_RETCODE_ERROR;
    }
    if (code != WRITERHISTORY_RETCODE_OK) {
        return code;
    }

    // 8: into the history.
    code = WriterHistoryMemoryPlugin_addSampleToWH(history, entry, instance);
    if (code != WRITERHISTORY_RETCODE_OK) {
        code = WriterHistoryMemoryPlugin_addToHistoryFailure(code, ADD_SAMPLE_METHOD);
        WriterHistoryMemoryPlugin_undoEntry(history, entry, samplesOut, sampleCountOut);
        // Only an instance made by this very call is removed again. One that existed before keeps
        // its other samples and its state.
        if (newInstance) {
            WriterHistoryMemoryPlugin_removeInstanceEntry(history, instance);
        }
        return code;
    }

    // 9: an end of coherent set nobody needs any more.
    if (!WriterHistoryMemoryPlugin_removeSpentCoherentEnd(history, 1, ADD_SAMPLE_METHOD)) {
        WriterHistoryMemoryPlugin_takeBackLoans(history, samplesOut, sampleCountOut);
        return WRITERHISTORY_RETCODE_ERROR;
    }
    // 10, 11, 12.
    WriterHistoryMemoryPlugin_fillFirstSns(history, samplesOut, *sampleCountOut, firstAvailableSnsOut,
                                           firstAvailableVirtualSnsOut, sessionIndicesOut);
    // Moves the reference for the order check forward to this sample's timestamp, now that the
    // sample is in.
    history->lastSourceTimestamp = timestamp;
    WriterHistoryMemoryPlugin_setInstanceState(history, instance, kind, relatedIdentity, &timestamp, &now);

    // 13: a write that has already outlived its lifespan goes again.
    if (kind == WRITERHISTORY_SAMPLE_KIND_WRITE &&
        WriterHistoryMemoryPlugin_countLifespanExpired(history, entry, &now) > 0) {
        WriterHistoryMemoryPlugin_logWarning(ADD_SAMPLE_METHOD, &WRITERHISTORY_LIFESPAN_EXPIRED);
        WriterHistoryMemoryPlugin_takeBackLoans(history, samplesOut, sampleCountOut);
        int32_t freed = 0;
        history->removeEntry(history, &freed, entry, 1, 0);
        return WRITERHISTORY_RETCODE_LIFESPAN_EXPIRED;
    }

    // 14.
    history->nonReclaimableCount += entry->sampleCount;
    instance->nonReclaimableCount += entry->sampleCount;
    return WRITERHISTORY_RETCODE_OK;
}

// Builds an entry and its session samples but does not link it into the history or its instance;
// addSampleToWH does that. On success sampleCount already includes the entry, so a caller that
// then gives up must return it, as undoEntry does. On failure nothing is left over and
// sampleCountOut is 0.
int32_t WriterHistoryMemoryPlugin_getEntry(WriterHistoryMemoryHistory *history, int32_t sessionCount,
                                           const int32_t *sessions, int32_t kind,
                                           WriterHistoryMemoryInstance *instance,
                                           const WriterHistoryMemorySampleArguments *arguments,
                                           const QAVClockTime *now, WriterHistoryMemoryEntry **entryOut,
                                           WriterHistorySample **samplesOut, int32_t *sampleCountOut) {
    const char *const METHOD_NAME = "WriterHistoryMemoryPlugin_getEntry";
    *entryOut = nullptr;
    *sampleCountOut = 0;
    // A maximum of -1 means no limit. With a maximum of 100, a history of 99 samples passes and
    // one of 100 is refused. The test runs before anything is allocated, so getEntryWithRoom can
    // drop a sample and simply call again.
    if (history->property.samples.maximal != -1 &&
        history->sampleCount >= history->property.samples.maximal) {
        WriterHistoryMemoryPlugin_logWarning(METHOD_NAME, &WRITERHISTORY_EXCEEDED_MAX_ENTRIES);
        return WRITERHISTORY_MEMORY_EXCEEDED_MAX_ENTRIES;
    }
    WriterHistoryMemoryEntry *entry =
        static_cast<WriterHistoryMemoryEntry *>(REDAFastBufferPool_getBuffer(history->entryPool));
    if (entry == nullptr) {
        WriterHistoryMemoryPlugin_logError(METHOD_NAME, &QAVLOG_CREATION_FAILURE_s, "entry");
        return WRITERHISTORY_MEMORY_OUT_OF_RESOURCES;
    }
    WriterHistoryMemoryPlugin_fillEntry(entry, kind, history->nextSn, sessionCount, now);
    entry->sessionSamples =
        sessionCount == 1 ? &entry->singleSessionSample
                          : static_cast<WriterHistoryMemorySessionSample *>(REDAFastBufferPoolSet_getBuffer(
                                history->sessionSampleInfoPoolSet,
                                (int32_t)sizeof(WriterHistoryMemorySessionSample) * sessionCount));
    if (entry->sessionSamples == nullptr) {
        WriterHistoryMemoryPlugin_logError(METHOD_NAME, &QAVLOG_GET_FAILURE_s, "session sample info array");
        REDAFastBufferPool_returnBuffer(history->entryPool, entry);
        return WRITERHISTORY_MEMORY_OUT_OF_RESOURCES;
    }
    if (entry->sessionSamples != &entry->singleSessionSample) {
        // The pool array still holds the links of its last user. The inner slot needs no clearing,
        // because fillEntry has just written it.
        memset(entry->sessionSamples, 0, sizeof(WriterHistoryMemorySessionSample) * (size_t)sessionCount);
    }
    const int32_t code = WriterHistoryMemoryPlugin_addEntryToSessions(
        history, entry, sessionCount, sessions, instance, arguments, now, samplesOut, sampleCountOut);
    if (code != WRITERHISTORY_RETCODE_OK) {
        // These two codes have a meaning for the writer and are passed on as they are. The rest
        // are logged here and folded into the internal out-of-resources code, which
        // getEntryWithRoom reports as a plain error.
        const bool said = code == WRITERHISTORY_RETCODE_OUT_OF_RESOURCES ||
                          code == WRITERHISTORY_RETCODE_SAMPLE_NOT_SERIALIZED;
        if (!said) {
            WriterHistoryMemoryPlugin_logError(METHOD_NAME, &QAVLOG_ADD_FAILURE_s,
                                               "virtual sample to sessions");
        }
        // Some sessions may have their sample already when a later one fails. The order undoes the
        // build from the outside in: first the caller's loans, then the links between entry and
        // samples, and the entry record last.
        WriterHistoryMemoryPlugin_takeBackLoans(history, samplesOut, sampleCountOut);
        WriterHistoryMemoryPlugin_removeEntryFromSession(history, entry);
        WriterHistoryMemoryPlugin_freeEntry(history, entry);
        return said ? code : WRITERHISTORY_MEMORY_OUT_OF_RESOURCES;
    }
    // Counted only once all sessions have their sample, so the failure path above has no count to
    // correct.
    history->sampleCount += entry->sampleCount;
    WriterHistoryMemoryPlugin_updateStatistics(history);
    *entryOut = entry;
    return WRITERHISTORY_RETCODE_OK;
}

// Makes one sample per session, links it both ways with the entry and lends it to the caller. It
// does not clean up after itself: when a later session fails, the samples made so far stay linked
// and lent, and the caller must take back the loans and call removeEntryFromSession. getEntry and
// addEndCoherentChangeSample both do so.
int32_t WriterHistoryMemoryPlugin_addEntryToSessions(
    WriterHistoryMemoryHistory *history, WriterHistoryMemoryEntry *entry, int32_t sessionCount,
    const int32_t *sessions, WriterHistoryMemoryInstance *instance,
    const WriterHistoryMemorySampleArguments *arguments, const QAVClockTime *now,
    WriterHistorySample **samplesOut, int32_t *sampleCountOut) {
    const char *const METHOD_NAME = "WriterHistoryMemoryPlugin_addEntryToSessions";
    // A sample written inside a coherent set carries the number of the set's first sample; outside
    // one it carries the unknown number. The end marker is built with inCoherentSet already
    // cleared and so gets the unknown number as well.
    const REDASequenceNumber coherentSetSn =
        history->inCoherentSet ? history->coherentSetFirstSn : REDA_SEQUENCE_NUMBER_UNKNOWN;
    const MIGKeyHash *keyHash =
        arguments->keyHash != nullptr ? arguments->keyHash : &WRITERHISTORY_MEMORY_ZERO_KEY_HASH;
    WriterHistorySample *first = nullptr;
    for (int32_t i = 0; i < sessionCount; ++i) {
        // Every session's sample of one write shares the first one's data, buffers and cookie.
        WriterHistorySampleData *sharedData = nullptr;
        int32_t *sharedRefCount = nullptr;
        if (first != nullptr && first->refCount != nullptr) {
            sharedData = first->serializedData;
            sharedRefCount = first->refCount;
        }
        int32_t code = WRITERHISTORY_RETCODE_ERROR;
        WriterHistorySample *kept = history->keptSample;
        // A record is refilled only if its old entry has let go of it, it serves the first session
        // of this write and it belongs to that session. Otherwise it stays in keptSample, and
        // addSample drops it later.
        const bool refilled = kept != nullptr && first == nullptr && kept->liveEntries == 0 &&
                              kept->historySessionIndex == sessions[i];
        WriterHistorySample *sample = nullptr;
        if (refilled) {
            // Cleared before the refill, so the record has one owner from here on and
            // dropKeptSample can't release it a second time.
            history->keptSample = nullptr;
            sample = WriterHistorySessionManager_refillSample(
                history->sessionManager, &code, kept, &entry->sn, entry->kind, keyHash, &coherentSetSn,
                arguments->sourceTimestamp, now, arguments->relatedIdentity, arguments->filterMasks,
                arguments->userSample != nullptr, arguments->userSample, arguments->cookie);
        } else {
            sample = WriterHistorySessionManager_getNewSample(
                history->sessionManager, &code, sessions[i], &entry->sn, entry->kind, keyHash, &coherentSetSn,
                arguments->sourceTimestamp, now, arguments->relatedIdentity, arguments->filterMasks,
                arguments->userSample != nullptr, sharedData, sharedRefCount, arguments->userSample,
                first == nullptr ? arguments->cookie : nullptr);
        }
        if (sample == nullptr) {
            // Running out of resources is an expected limit and is passed up without an error line
            // of its own.
            if (code == WRITERHISTORY_RETCODE_OUT_OF_RESOURCES) {
                return code;
            }
            WriterHistoryMemoryPlugin_logError(METHOD_NAME, &QAVLOG_GET_FAILURE_s, "session sample");
            return code;
        }
        const int32_t initialized = history->callbacks.initializeSample(
            &history->callbacks, sample, instance != nullptr ? &instance->parent : nullptr, 1,
            arguments->byteOrder, arguments->originalWriterInfo, arguments->userSample);
        if (initialized != 0) {
            if (initialized != WRITERHISTORY_RETCODE_SAMPLE_NOT_SERIALIZED) {
                WriterHistoryMemoryPlugin_logError(METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "initialize sample");
            }
            // A refilled sample is still listed in its session, unlike a new one, so it must be
            // taken off that list before its record is returned. Otherwise the session would keep
            // a pointer to a freed record.
            if (refilled) {
                WriterHistorySessionManager_unlistRefilledSample(history->sessionManager, sample);
            }
            WriterHistorySessionManager_returnSample(history->sessionManager, sample);
            return initialized == WRITERHISTORY_RETCODE_SAMPLE_NOT_SERIALIZED ? initialized
                                                                              : WRITERHISTORY_RETCODE_ERROR;
        }
        // Runs before the sample is listed in its session, so a listed sample already has its
        // cookie. The first one copies the octets, and later ones take over its pointer and
        // length.
        if (first == nullptr) {
            if (sample->cookieLength > 0) {
                memcpy(sample->cookie, arguments->cookie->pointer, (size_t)sample->cookieLength);
            }
        } else {
            sample->cookieLength = first->cookieLength;
            sample->cookie = first->cookie;
        }
        if (refilled) {
            // The refilled sample still has its place in the list and is only entered again under
            // its new number, while a new one has to be added, which can fail.
            WriterHistorySessionManager_relistSample(history->sessionManager, sample);
        } else if (!WriterHistorySessionManager_addSessionSample(history->sessionManager, sample)) {
            WriterHistoryMemoryPlugin_logError(METHOD_NAME, &QAVLOG_ADD_FAILURE_s, "session sample");
            WriterHistorySessionManager_returnSample(history->sessionManager, sample);
            return WRITERHISTORY_RETCODE_ERROR;
        }
        // Links both ways: the entry records the sample and its own position in the sample's
        // entries, and the sample records the entry. The position lets a removal find the slot
        // without a search. For a fresh sample it is 0, and liveEntries rises from 0 to 1.
        WriterHistoryMemorySessionSample *link = &entry->sessionSamples[entry->sessionSampleCount++];
        link->sample = sample;
        link->position = sample->entrySlots;
        sample->entries[sample->entrySlots++] = entry;
        ++sample->liveEntries;
        // This is the loan the caller holds on the returned sample. While it lasts the sample
        // counts as lent and the drop functions work around it.
        ++sample->loanCount;
        samplesOut[(*sampleCountOut)++] = sample;
        if (first == nullptr) {
            first = sample;
        }
    }
    return WRITERHISTORY_RETCODE_OK;
}

// Makes an entry built by getEntry part of the history. The instance goes first because its limit
// is the one thing that can refuse the entry; the steps after it can't fail, so a refusal leaves
// no list or counter half changed. A null instance, as used for the end of a coherent set, skips
// the limit altogether.
int32_t WriterHistoryMemoryPlugin_addSampleToWH(WriterHistoryMemoryHistory *history,
                                                WriterHistoryMemoryEntry *entry,
                                                WriterHistoryMemoryInstance *instance) {
    const char *const METHOD_NAME = "WriterHistoryMemoryPlugin_addSampleToWH";
    entry->instance = instance;
    // A keyless history doesn't thread its entries through the instance's list, since the history
    // list holds the same entries in the same order. The instance's sampleCount is still kept
    // further down.
    if (!history->property.keyless && instance != nullptr) {
        int32_t code = WriterHistoryMemoryPlugin_addEntryToInstance(history, entry, instance);
        if (code == WRITERHISTORY_MEMORY_EXCEEDED_MAX_ENTRIES) {
            // Only a durable keep-all history tries to make room within the instance. For the
            // others the limit stands and the caller reports a full instance history.
            if (history->property.historyKind != WRITERHISTORY_HISTORY_KIND_KEEP_ALL ||
                history->property.durabilityKind == WRITERHISTORY_DURABILITY_KIND_VOLATILE) {
                return code;
            }
            code = WriterHistoryMemoryPlugin_dropInstanceEntry(
                history, entry->sampleCount + instance->sampleCount - history->property.maxSamplesPerInstance,
                instance);
            // A lent sample and an instance full of unacknowledged ones look the same to the
            // writer here: both become the limit code and end as a full instance history.
            if (code == WRITERHISTORY_MEMORY_LOANED_ENTRY || code == WRITERHISTORY_RETCODE_HISTORY_FULL) {
                return WRITERHISTORY_MEMORY_EXCEEDED_MAX_ENTRIES;
            }
            if (code != WRITERHISTORY_RETCODE_OK) {
                WriterHistoryMemoryPlugin_logError(METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "add keyed entry");
                return WRITERHISTORY_RETCODE_ERROR;
            }
            // The limit is tested afresh, since the drop has changed the instance's count.
            if (WriterHistoryMemoryPlugin_addEntryToInstance(history, entry, instance) !=
                WRITERHISTORY_RETCODE_OK) {
                WriterHistoryMemoryPlugin_logWarning(METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "add keyed entry");
                return WRITERHISTORY_MEMORY_EXCEEDED_MAX_ENTRIES;
            }
        } else if (code != WRITERHISTORY_RETCODE_OK) {
            return code;
        }
    }
    REDAInlineList_addNodeToBack(&history->entries, &entry->historyNode);
    if (instance != nullptr) {
        instance->sampleCount += entry->sampleCount;
        // The instance has a sample now, so it must leave the list of empty instances. Otherwise
        // dropFullyAckedUnregisteredInstance could pick it as an empty one and remove it with its
        // sample.
        if (instance->emptyNode.list != nullptr) {
            REDAInlineList_removeNode(instance->emptyNode.list, &instance->emptyNode);
        }
    }
    // Uses up the numbers of the entry: if nextSn is 7 and the entry holds one sample, the entry
    // keeps 7 and nextSn becomes 8. That is also how the end of a coherent set finds out whether
    // anything was written since the set began.
    const REDASequenceNumber count = {0, (uint32_t)entry->sampleCount};
    REDASequenceNumber_add(&history->nextSn, &history->nextSn, &count);
    return WRITERHISTORY_RETCODE_OK;
}

// Checks the limit per instance and links the entry, but leaves sampleCount alone; addSampleToWH
// raises it afterwards. Calling this twice for one entry would link its node twice, so a retry is
// correct only after a refusal.
int32_t WriterHistoryMemoryPlugin_addEntryToInstance(WriterHistoryMemoryHistory *history,
                                                     WriterHistoryMemoryEntry *entry,
                                                     WriterHistoryMemoryInstance *instance) {
    const int32_t limit = history->property.maxSamplesPerInstance;
    // A negative limit means none. With a limit of 5, an instance of 4 takes one more sample and
    // an instance of 5 refuses it.
    if (limit >= 0 && limit < instance->sampleCount + entry->sampleCount) {
        WriterHistoryMemoryPlugin_logWarning("WriterHistoryMemoryPlugin_addEntryToInstance",
                                             &WRITERHISTORY_EXCEEDED_MAX_ENTRIES);
        return WRITERHISTORY_MEMORY_EXCEEDED_MAX_ENTRIES;
    }
    REDAInlineList_addNodeToBack(&instance->entries, &entry->instanceNode);
    return WRITERHISTORY_RETCODE_OK;
}

// Frees samples of one instance that readers have finished with, oldest first, until count of them
// are gone. It counts what it removed itself rather than watching the history's counter. Samples
// removed before it gives up stay removed.
int32_t WriterHistoryMemoryPlugin_dropInstanceEntry(WriterHistoryMemoryHistory *history, int32_t count,
                                                    WriterHistoryMemoryInstance *instance) {
    const char *const METHOD_NAME = "WriterHistoryMemoryPlugin_dropInstanceEntry";
    int32_t dropped = 0;
    REDAInlineListNode *node = REDAInlineList_getFirst(&instance->entries);
    while (node != nullptr && dropped < count) {
        REDAInlineListNode *next = REDAInlineListNode_getNext(node);
        WriterHistoryMemoryEntry *entry = WriterHistoryMemoryEntry_ofInstanceNode(node);
        node = next;
        if (!WriterHistoryMemoryEntry_isReclaimable(entry)) {
            continue;
        }
        // An entry that makes up the whole instance may go as long as it isn't lent. If it is
        // lent, removing it would empty the instance while a caller still uses the sample.
        if (instance->sampleCount < entry->sampleCount ||
            (instance->sampleCount == entry->sampleCount && WriterHistoryMemoryEntry_isLoaned(entry))) {
            continue;
        }
        // Read before the removal, because the entry's record may be back in its pool afterwards.
        const int32_t removedSamples = entry->sampleCount;
        if (!WriterHistoryMemoryPlugin_removeForRoom(history, entry, 0, METHOD_NAME)) {
            return WRITERHISTORY_RETCODE_ERROR;
        }
        dropped += removedSamples;
    }
    if (dropped >= count) {
        return WRITERHISTORY_RETCODE_OK;
    }
    // The choice between lent and full looks at the counts of the whole history, not of this
    // instance. addSampleToWH treats both codes alike, so here it mainly affects which warning is
    // logged.
    if (history->sampleCount != history->nonReclaimableCount) {
        return WriterHistoryMemoryPlugin_loanedEntry(METHOD_NAME);
    }
    WriterHistoryMemoryPlugin_logWarning(METHOD_NAME, &WRITERHISTORY_WRITER_HISTORY_FULL);
    return WRITERHISTORY_RETCODE_HISTORY_FULL;
}

// Makes room in a history with many instances. The early steps are shared with the single-instance
// version; what follows serves keep-last and grows harsher step by step, stopping as soon as count
// samples have gone since the start. The instance is the one being written and must not be null,
// as its entries are walked and it is kept alive throughout.
int32_t WriterHistoryMemoryPlugin_dropSamples(WriterHistoryMemoryHistory *history, int32_t *droppedOut,
                                              int32_t count, WriterHistoryMemoryInstance *instance,
                                              const QAVClockTime *now) {
    const WriterHistoryProperty *property = &history->property;
    const int32_t startCount = history->sampleCount;
    const bool durable = property->durabilityKind != WRITERHISTORY_DURABILITY_KIND_VOLATILE;
    int32_t code = WriterHistoryMemoryPlugin_dropFirstSteps(history, droppedOut, startCount, count, instance,
                                                            true, now, DROP_SAMPLES_METHOD);
    if (code != -1) {
        return code;
    }
    // When depthBounded is set, none of the keep-last steps below run and the result is the loaned
    // code.
    if (!history->depthBounded) {
        if (durable) {
            // The new sample's own instance first, then the others' older samples.
            REDAInlineListNode *node = REDAInlineList_getFirst(&instance->entries);
            // This round takes only reclaimable samples of the written instance. The remove flag
            // is 0, so the instance itself survives even if its last sample goes.
            while (node != nullptr) {
                REDAInlineListNode *next = REDAInlineListNode_getNext(node);
                WriterHistoryMemoryEntry *entry = WriterHistoryMemoryEntry_ofInstanceNode(node);
                node = next;
                if (!WriterHistoryMemoryEntry_isReclaimable(entry)) {
                    continue;
                }
                if (WriterHistoryMemoryEntry_holdsAll(entry) &&
                    (entry->sampleCount != instance->sampleCount ||
                     WriterHistoryMemoryEntry_isLoaned(entry))) {
                    continue;
                }
                if (!WriterHistoryMemoryPlugin_removeForRoom(history, entry, 0, DROP_SAMPLES_METHOD)) {
                    return WRITERHISTORY_RETCODE_ERROR;
                }
                if (WriterHistoryMemoryPlugin_enoughDropped(history, startCount, count)) {
                    *droppedOut = 1;
                    return WRITERHISTORY_RETCODE_OK;
                }
            }
            // Still mild: entries that hold all of their instance are skipped, so other instances
            // keep their last content while there is something else to take.
            code = WriterHistoryMemoryPlugin_dropReclaimable(history, droppedOut, startCount, count, instance,
                                                             true, true);
            if (code != -1) {
                return code;
            }
        }
        const int32_t maxSamples = property->samples.maximal;
        const int32_t maxInstances = property->instances.maximal;
        // Asks whether the limits leave room for at least one sample per instance. With 10 samples
        // and 4 instances they do, and the first branch applies; with 3 samples and 4 instances,
        // or with bounded samples and unbounded instances, they don't, and some instance may have
        // to lose its last sample.
        if (maxSamples == -1 || (maxInstances != -1 && maxSamples >= maxInstances)) {
            if (!property->bestEffortSynchronous) {
                // Where each instance can have its sample, unacknowledged ones are given up only
                // if the property allows it; otherwise the writer hears that the history is full.
                if (!property->keepLastReplacesUnacknowledged) {
                    WriterHistoryMemoryPlugin_logWarning(DROP_SAMPLES_METHOD,
                                                         &WRITERHISTORY_WRITER_HISTORY_FULL);
                    return WRITERHISTORY_RETCODE_HISTORY_FULL;
                }
                code = WriterHistoryMemoryPlugin_dropUnacknowledged(history, droppedOut, startCount, count,
                                                                    instance);
                if (code != -1) {
                    return code;
                }
            } else if (history->sampleCount == history->nonReclaimableCount) {
                WriterHistoryMemoryPlugin_logWarning(DROP_SAMPLES_METHOD, &WRITERHISTORY_WRITER_HISTORY_FULL);
                return WRITERHISTORY_RETCODE_HISTORY_FULL;
            }
        } else {
            // In this branch keepLastReplacesUnacknowledged is not consulted: with fewer samples
            // than instances, dropping unacknowledged ones is part of the normal course.
            if (!property->bestEffortSynchronous) {
                code = WriterHistoryMemoryPlugin_dropUnacknowledged(history, droppedOut, startCount, count,
                                                                    instance);
                if (code != -1) {
                    return code;
                }
            }
            if (durable) {
                // The same walk as before, now with skipHoldingAll false, so finished samples go
                // even when they are the last of their instance.
                code = WriterHistoryMemoryPlugin_dropReclaimable(history, droppedOut, startCount, count,
                                                                 instance, true, false);
                if (code != -1) {
                    return code;
                }
            }
            if (!property->bestEffortSynchronous) {
                // The last resort: any entry other than an end of a coherent set goes, oldest
                // first, with no regard to acknowledgement or to what its instance is left with.
                // The counts are corrected before each removal because many of these entries are
                // still non-reclaimable.
                REDAInlineListNode *node = REDAInlineList_getFirst(&history->entries);
                while (node != nullptr) {
                    REDAInlineListNode *next = REDAInlineListNode_getNext(node);
                    WriterHistoryMemoryEntry *entry = WriterHistoryMemoryEntry_ofHistoryNode(node);
                    node = next;
                    if (entry->kind == WRITERHISTORY_SAMPLE_KIND_END_COHERENT_SET) {
                        continue;
                    }
                    WriterHistoryMemoryPlugin_forgetNonReclaimable(history, entry);
                    if (!WriterHistoryMemoryPlugin_removeForRoom(history, entry, entry->instance != instance,
                                                                 DROP_SAMPLES_METHOD)) {
                        return WRITERHISTORY_RETCODE_ERROR;
                    }
                    if (WriterHistoryMemoryPlugin_enoughDropped(history, startCount, count)) {
                        *droppedOut = 1;
                        return WRITERHISTORY_RETCODE_OK;
                    }
                }
            }
        }
    }
    return WriterHistoryMemoryPlugin_loanedEntry(DROP_SAMPLES_METHOD);
}

// The counterpart of dropSamples for a history with one instance. There are no other instances to
// weigh up, so it needs neither the comparison of limits nor the steps that spare other instances.
// The remove flag is 0 throughout, which keeps the single instance in place.
int32_t WriterHistoryMemoryPlugin_dropSingleInstanceSamples(WriterHistoryMemoryHistory *history,
                                                            int32_t *droppedOut, int32_t count,
                                                            WriterHistoryMemoryInstance *instance,
                                                            const QAVClockTime *now) {
    const char *const METHOD_NAME = "WriterHistoryMemoryPlugin_dropSingleInstanceSamples";
    const WriterHistoryProperty *property = &history->property;
    const int32_t startCount = history->sampleCount;
    const bool durable = property->durabilityKind != WRITERHISTORY_DURABILITY_KIND_VOLATILE;
    int32_t code = WriterHistoryMemoryPlugin_dropFirstSteps(history, droppedOut, startCount, count, instance,
                                                            false, now, METHOD_NAME);
    if (code != -1) {
        return code;
    }
    if (!history->depthBounded) {
        // Entries that leave the single instance with samples, or that hold exactly all of them
        // and are not lent; reclaimable ones first.
        for (int pass = 0; pass < 2; ++pass) {
            const bool reclaimableOnly = pass == 0;
            // In a volatile history the first pass would find nothing, as samples that readers
            // have finished with are let go at once.
            if (reclaimableOnly && !durable) {
                continue;
            }
            // The second pass may take unacknowledged samples, so the properties are asked first.
            // A best-effort synchronous writer stops here, with history full if nothing is
            // reclaimable and with the loaned code otherwise; one that may not replace
            // unacknowledged samples gets history full.
            if (!reclaimableOnly) {
                if (property->bestEffortSynchronous) {
                    if (history->sampleCount == history->nonReclaimableCount) {
                        WriterHistoryMemoryPlugin_logWarning(METHOD_NAME, &WRITERHISTORY_WRITER_HISTORY_FULL);
                        return WRITERHISTORY_RETCODE_HISTORY_FULL;
                    }
                    break;
                }
                if (!property->keepLastReplacesUnacknowledged) {
                    WriterHistoryMemoryPlugin_logWarning(METHOD_NAME, &WRITERHISTORY_WRITER_HISTORY_FULL);
                    return WRITERHISTORY_RETCODE_HISTORY_FULL;
                }
            }
            REDAInlineListNode *node = REDAInlineList_getFirst(&history->entries);
            while (node != nullptr) {
                REDAInlineListNode *next = REDAInlineListNode_getNext(node);
                WriterHistoryMemoryEntry *entry = WriterHistoryMemoryEntry_ofHistoryNode(node);
                node = next;
                // The end marker is recognised by its address, since the history has just the one
                // embedded entry for it.
                if (entry == &history->coherentEndEntry ||
                    (reclaimableOnly && !WriterHistoryMemoryEntry_isReclaimable(entry))) {
                    continue;
                }
                // An entry that holds all may go only if it accounts for exactly the instance's
                // samples and is not lent, which mirrors the rule in dropSamples for the written
                // instance.
                if (WriterHistoryMemoryEntry_holdsAll(entry) &&
                    (entry->instance == nullptr || entry->sampleCount != entry->instance->sampleCount ||
                     WriterHistoryMemoryEntry_isLoaned(entry))) {
                    continue;
                }
                // Does nothing in the first pass, whose entries are reclaimable, and corrects the
                // counts in the second.
                WriterHistoryMemoryPlugin_forgetNonReclaimable(history, entry);
                if (!WriterHistoryMemoryPlugin_removeForRoom(history, entry, 0, METHOD_NAME)) {
                    return WRITERHISTORY_RETCODE_ERROR;
                }
                if (WriterHistoryMemoryPlugin_enoughDropped(history, startCount, count)) {
                    *droppedOut = 1;
                    return WRITERHISTORY_RETCODE_OK;
                }
            }
        }
    }
    return WriterHistoryMemoryPlugin_loanedEntry(METHOD_NAME);
}

// Closes a coherent set by putting a marker at the end of the history for all sessions. The marker
// uses the entry embedded in the history, so there is one at a time, and the previous one must be
// out of use first. It bypasses getEntry: the sample limit is not tested and sampleCount does not
// rise. Failures after the test for an empty set reopen the set, so the call can be repeated.
int32_t WriterHistoryMemoryPlugin_addEndCoherentChangeSample(WriterHistoryMemoryHistory *history,
                                                             int32_t *sampleCountOut,
                                                             WriterHistorySample **samplesOut,
                                                             REDASequenceNumber *firstAvailableSnsOut,
                                                             REDASequenceNumber *firstAvailableVirtualSnsOut,
                                                             const QAVClockTime *now) {
    const char *const METHOD_NAME = "WriterHistoryMemoryPlugin_addEndCoherentChangeSample";
    WriterHistoryMemoryEntry *end = &history->coherentEndEntry;
    *sampleCountOut = 0;
    // Cleared before the samples are made because addEntryToSessions reads it: the marker itself
    // must not be labelled as a member of the set.
    history->inCoherentSet = 0;
    // No number was used since the set began, so there is nothing to end. If the set began at 12
    // and nextSn is still 12, the call reports an empty set, and the set stays closed.
    if (REDASequenceNumber_compare(&history->nextSn, &history->coherentSetFirstSn) == 0) {
        WriterHistoryMemoryPlugin_logWarning(METHOD_NAME, &WRITERHISTORY_EMPTY_COHERENT_SET);
        return WRITERHISTORY_RETCODE_EMPTY_COHERENT_SET;
    }
    // The marker of the previous set is still in a caller's hands, and its record can't be filled
    // anew until it comes back. The set is left open and the caller may try again.
    if (WriterHistoryMemoryEntry_isLoaned(end)) {
        WriterHistoryMemoryPlugin_logWarning(METHOD_NAME, &WRITERHISTORY_RESOURCE_CONTENTION);
        history->inCoherentSet = 1;
        return WRITERHISTORY_RETCODE_RESOURCE_CONTENTION;
    }
    // The previous marker may still be in the history waiting for readers. It must be unlinked
    // before the record is used again, or the lists would hold the same node twice.
    if (!end->removed) {
        int32_t freed = 0;
        if (history->removeEntry(history, &freed, end, 1, 1) != WRITERHISTORY_RETCODE_OK) {
            WriterHistoryMemoryPlugin_logError(METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "remove virtual sample");
            history->inCoherentSet = 1;
            return WRITERHISTORY_RETCODE_ERROR;
        }
    }
    // No sample is lent any more: whatever links remain are stale.
    memset(end->sessionSamples, 0,
           sizeof(WriterHistoryMemorySessionSample) * (size_t)end->sessionSampleCapacity);
    // The record is prepared by hand here, as fillEntry is not used for it. Its array of links
    // stays with it from set to set, sized by sessionSampleCapacity.
    end->sn = history->nextSn;
    end->sessionSampleCount = 0;
    end->nonReclaimableSessions = history->property.sessionCount;
    end->removed = 0;
    end->receptionTime = *now;

    int32_t code = WRITERHISTORY_RETCODE_OK;
    // With batching the marker is attached to the sessions through the batch function, which is
    // given neither samplesOut nor the count, so this path reports no samples to the caller.
    if (history->property.batching) {
        code = WriterHistoryMemoryPlugin_addBatchSampleGroupEntryToSessions(
            end, nullptr, history, history->property.sessionCount, history->sessionIds);
    } else {
        const QAVClockTime *timestamp = &history->lastSourceTimestamp;
        // The marker has no key, user sample or cookie. It repeats the timestamp of the last
        // sample, so it can't break the order of a history sorted by source timestamp.
        const WriterHistoryMemorySampleArguments arguments = {nullptr, timestamp, nullptr, nullptr,
                                                              nullptr, nullptr,   0,       nullptr};
        code = WriterHistoryMemoryPlugin_addEntryToSessions(history, end, history->property.sessionCount,
                                                            history->sessionIds, nullptr, &arguments, now,
                                                            samplesOut, sampleCountOut);
    }
    if (code != WRITERHISTORY_RETCODE_OK) {
        WriterHistoryMemoryPlugin_takeBackLoans(history, samplesOut, sampleCountOut);
        WriterHistoryMemoryPlugin_removeEntryFromSession(history, end);
        // Marks the record as out of use again, so the next attempt does not try to remove an
        // entry that never joined the history.
        end->removed = 1;
        history->inCoherentSet = 1;
        if (code == WRITERHISTORY_RETCODE_OUT_OF_RESOURCES) {
            return code;
        }
        WriterHistoryMemoryPlugin_logError(METHOD_NAME, &QAVLOG_ADD_FAILURE_s, "virtual sample to sessions");
        return WRITERHISTORY_RETCODE_ERROR;
    }
    // With a null instance no per-instance limit applies. The call appends the marker to the
    // history list and advances nextSn by the marker's sampleCount.
    if (WriterHistoryMemoryPlugin_addSampleToWH(history, end, nullptr) != WRITERHISTORY_RETCODE_OK) {
        WriterHistoryMemoryPlugin_logError(METHOD_NAME, &QAVLOG_ADD_FAILURE_s, "sample");
        WriterHistoryMemoryPlugin_takeBackLoans(history, samplesOut, sampleCountOut);
        WriterHistoryMemoryPlugin_removeEntryFromSession(history, end);
        end->removed = 1;
        history->inCoherentSet = 1;
        return WRITERHISTORY_RETCODE_ERROR;
    }
    // No session indices are asked for; addSample fills those in from the samples when this
    // function returns.
    WriterHistoryMemoryPlugin_fillFirstSns(history, samplesOut, *sampleCountOut, firstAvailableSnsOut,
                                           firstAvailableVirtualSnsOut, nullptr);
    return WRITERHISTORY_RETCODE_OK;
}

// Creates an instance, makes room for it if the limit is reached, and enters it in the index by
// key. The instance count rises only when all of that has worked. The key comes from the user
// sample through a callback or from serialized keys; with neither, no key buffers are taken. On
// failure instanceOut is null.
int32_t WriterHistoryMemoryPlugin_addInstance(WriterHistoryMemoryHistory *history,
                                              WriterHistoryMemoryInstance **instanceOut,
                                              const MIGKeyHash *keyHash, const void *userSample,
                                              const WriterHistoryBuffer *serializedKeys,
                                              const QAVClockTime *now) {
    *instanceOut = nullptr;
    // A negative maximum means no limit. With a maximum of 3 and 3 instances, one has to go first,
    // and if none can, its code is returned before anything is allocated.
    if (history->property.instances.maximal >= 0 &&
        history->instanceCount >= history->property.instances.maximal) {
        const int32_t code = WriterHistoryMemoryPlugin_makeRoomForInstance(history);
        if (code != WRITERHISTORY_RETCODE_OK) {
            return code;
        }
    }
    WriterHistoryMemoryInstance *instance =
        static_cast<WriterHistoryMemoryInstance *>(REDAFastBufferPool_getBuffer(history->keyedEntryPool));
    if (instance == nullptr) {
        WriterHistoryMemoryPlugin_logError(ADD_INSTANCE_METHOD, &QAVLOG_CREATION_FAILURE_s, "entry");
        return WRITERHISTORY_RETCODE_ERROR;
    }
    // The pool hands records back as they were left, and the failure paths below test node lists
    // and pointers, so these must start out null.
    memset(instance, 0, sizeof(*instance));
    REDAInlineList_init(&instance->entries);
    // One session is served by the slot inside the instance. The store starts empty, and
    // selectSessions fills it at the first sample.
    if (history->property.sessionCount == 1) {
        instance->parent.cachedSessions = &instance->inlineSessionSlot;
    } else {
        instance->parent.cachedSessions =
            static_cast<int32_t *>(REDAFastBufferPool_getBuffer(history->sessionIdArrayPool));
        if (instance->parent.cachedSessions == nullptr) {
            WriterHistoryMemoryPlugin_logError(ADD_INSTANCE_METHOD, &QAVLOG_CREATION_FAILURE_s,
                                               "session id array");
            // The instance is on no list yet, so returning its record is all the cleanup needed.
            // Failures further down must take it off the lists first.
            REDAFastBufferPool_returnBuffer(history->keyedEntryPool, instance);
            return WRITERHISTORY_RETCODE_ERROR;
        }
    }
    instance->parent.keyHash = *keyHash;
    instance->parent.registered = 1;
    WriterHistoryMemoryPlugin_moveToStateList(history, instance, &history->aliveInstances);
    // Gives the instance a time before its first write, so a comparison in getInstanceToReplace
    // has a value to work with. The first write replaces it.
    instance->lastWriteTimestamp = *now;
    // A new instance has no samples and is therefore a candidate for replacement as an empty one
    // until addSampleToWH links its first entry and takes it off this list.
    if (history->property.replaceEmptyInstances) {
        REDAInlineList_addNodeToBack(&history->emptyAliveInstances, &instance->emptyNode);
    }
    bool built = true;
    if (userSample != nullptr || serializedKeys != nullptr) {
        built = WriterHistoryMemoryPlugin_takeKeyData(history, instance, serializedKeys);
        if (built && userSample != nullptr &&
            history->callbacks.initializeInstance(&history->callbacks, &instance->parent, 1, userSample) !=
                0) {
            WriterHistoryMemoryPlugin_logError(ADD_INSTANCE_METHOD, &QAVLOG_ANY_FAILURE_s,
                                               "initialize instance");
            built = false;
        }
    }
    instance->lastDeadlineMissTime = *now;
    if (built) {
        int existed = 0;
        // The index is entered after the key data is complete. If the key is already there, the
        // insertion reports it through existed and the new record is not the one in the index.
        if (REDAHashedSkiplist_assertNodeEA(history->instances, &existed, instance, 0) == nullptr) {
            WriterHistoryMemoryPlugin_logError(ADD_INSTANCE_METHOD, &QAVLOG_ANY_FAILURE_s, "assert node");
            built = false;
        } else if (existed) {
            // The key is already present, so the caller broke the rule of looking it up first. The
            // duplicate is released in the reverse order of its making: the callback's resources,
            // the lists, then the record. The instance that was there first is not touched.
            if (history->callbacks.finalizeInstance != nullptr) {
                history->callbacks.finalizeInstance(&history->callbacks, &instance->parent);
            }
            WriterHistoryMemoryPlugin_moveToStateList(history, instance, nullptr);
            if (instance->emptyNode.list != nullptr) {
                REDAInlineList_removeNode(instance->emptyNode.list, &instance->emptyNode);
            }
            WriterHistoryMemoryPlugin_freeInstance(history, instance);
            return WriterHistoryMemoryPlugin_preconditionFailed(ADD_INSTANCE_METHOD);
        }
    }
    if (!built) {
        // A null list takes the instance off its state list. Both lists must let go of it before
        // the record is freed, or they would point at memory in the pool.
        WriterHistoryMemoryPlugin_moveToStateList(history, instance, nullptr);
        if (instance->emptyNode.list != nullptr) {
            REDAInlineList_removeNode(instance->emptyNode.list, &instance->emptyNode);
        }
        WriterHistoryMemoryPlugin_freeInstance(history, instance);
        return WRITERHISTORY_RETCODE_ERROR;
    }
    ++history->instanceCount;
    // A keyless history has one instance, which is remembered here for direct access.
    if (history->property.keyless) {
        history->singleInstance = instance;
    }
    *instanceOut = instance;
    return WRITERHISTORY_RETCODE_OK;
}

// Frees one instance slot without losing data that a reader still lacks. With a null instance it
// picks the victim itself; otherwise it drops the given one if that one qualifies. droppedOut is 1
// only on full success, including the callback, and the codes for "none unregistered" and "not
// acknowledged yet" let makeRoomForInstance choose its answer.
int32_t WriterHistoryMemoryPlugin_dropFullyAckedUnregisteredInstance(WriterHistoryMemoryHistory *history,
                                                                     int32_t *droppedOut,
                                                                     WriterHistoryMemoryInstance *instance) {
    const char *const METHOD_NAME = "WriterHistoryMemoryPlugin_dropFullyAckedUnregisteredInstance";
    *droppedOut = 0;
    // Empty instances are the cheapest to lose, as no sample goes with them. Unregistered ones are
    // preferred, then disposed, then alive. This does not look at instanceReplacement, so an alive
    // instance without samples can go even under the plain unregistered kind.
    if (instance == nullptr && history->property.replaceEmptyInstances) {
        REDAInlineListNode *node = REDAInlineList_getFirst(&history->emptyUnregisteredInstances);
        if (node == nullptr) {
            node = REDAInlineList_getFirst(&history->emptyDisposedInstances);
        }
        if (node == nullptr) {
            node = REDAInlineList_getFirst(&history->emptyAliveInstances);
        }
        if (node != nullptr) {
            WriterHistoryMemoryInstance *empty = WriterHistoryMemoryInstance_ofEmptyNode(node);
            // Copied before the removal, since the callback gets the key hash of an instance whose
            // record is then no longer there to read.
            const MIGKeyHash keyHash = empty->parent.keyHash;
            const int32_t code = WriterHistoryMemoryPlugin_removeInstanceEntry(history, empty);
            if (code != WRITERHISTORY_RETCODE_OK && code != WRITERHISTORY_MEMORY_LOANED_ENTRY) {
                WriterHistoryMemoryPlugin_logError(METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "remove instance");
                return WRITERHISTORY_RETCODE_ERROR;
            }
            if (history->callbacks.onReplaceInstance != nullptr &&
                history->callbacks.onReplaceInstance(&history->callbacks, &keyHash) != 0) {
                WriterHistoryMemoryPlugin_logError(METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "on replace instance");
                return WRITERHISTORY_RETCODE_ERROR;
            }
            *droppedOut = 1;
            return WRITERHISTORY_RETCODE_OK;
        }
    }
    // Tested for a given instance as well: if no instance is unregistered, the given one can't be
    // either, and the caller learns the more precise reason.
    if (REDAInlineList_getFirst(&history->unregisteredInstances) == nullptr) {
        WriterHistoryMemoryPlugin_logWarning(METHOD_NAME, &WRITERHISTORY_NO_UNREGISTERED_INSTANCES);
        return WRITERHISTORY_MEMORY_NO_UNREGISTERED;
    }
    WriterHistoryMemoryInstance *victim = nullptr;
    if (instance == nullptr) {
        // Takes the instance that was unregistered longest ago among those without outstanding
        // samples. One that still waits for readers doesn't block the ones behind it.
        victim = WriterHistoryMemoryPlugin_replaceCandidate(&history->unregisteredInstances);
    } else if (!instance->parent.registered && instance->nonReclaimableCount == 0 && !instance->removed) {
        victim = instance;
    }
    if (victim == nullptr) {
        WriterHistoryMemoryPlugin_logWarning(METHOD_NAME, &WRITERHISTORY_UNREGISTERED_NOT_FULLY_ACKED);
        return WRITERHISTORY_MEMORY_UNREGISTERED_NOT_ACKED;
    }
    // As above, the key hash must outlive the instance for the callback.
    const MIGKeyHash keyHash = victim->parent.keyHash;
    const int32_t purged = WriterHistoryMemoryPlugin_purge(history, victim);
    if (purged != WRITERHISTORY_RETCODE_OK && purged != WRITERHISTORY_MEMORY_LOANED_ENTRY) {
        WriterHistoryMemoryPlugin_logError(METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "purge instance");
        return WRITERHISTORY_RETCODE_ERROR;
    }
    if (history->callbacks.onReplaceInstance != nullptr &&
        history->callbacks.onReplaceInstance(&history->callbacks, &keyHash) != 0) {
        WriterHistoryMemoryPlugin_logError(METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "on replace instance");
        return WRITERHISTORY_RETCODE_ERROR;
    }
    *droppedOut = 1;
    return WRITERHISTORY_RETCODE_OK;
}

// Picks the alive or disposed instance to sacrifice, without removing it. "Not possible" means the
// lists this replacement kind may use are empty, while "no replaceable" means they have instances
// but none whose samples are all acknowledged. makeRoomForInstance turns the first into a lack of
// resources and the second into a full history.
int32_t WriterHistoryMemoryPlugin_getInstanceToReplace(WriterHistoryMemoryHistory *history,
                                                       WriterHistoryMemoryInstance **instanceOut) {
    const int32_t replacement = history->property.instanceReplacement;
    const bool noAlive = REDAInlineList_getFirst(&history->aliveInstances) == nullptr;
    const bool noDisposed = REDAInlineList_getFirst(&history->disposedInstances) == nullptr;
    *instanceOut = nullptr;
    // Each kind needs at least one list to draw from: the disposed kind needs a disposed instance,
    // the alive kind an alive one, and the three mixed kinds fail only when both lists are empty.
    if (replacement == WRITERHISTORY_REPLACE_UNREGISTERED ||
        (replacement == WRITERHISTORY_REPLACE_DISPOSED && noDisposed) ||
        (noAlive && (replacement == WRITERHISTORY_REPLACE_ALIVE || noDisposed))) {
        return WRITERHISTORY_MEMORY_REPLACEMENT_NOT_POSSIBLE;
    }
    REDAInlineList *firstList = nullptr;
    REDAInlineList *secondList = nullptr;
    switch (replacement) {
        case WRITERHISTORY_REPLACE_ALIVE:
            firstList = &history->aliveInstances;
            break;
        case WRITERHISTORY_REPLACE_DISPOSED:
            firstList = &history->disposedInstances;
            break;
        // Both of these kinds look at the same two lists; they differ below, where the first
        // prefers alive instances outright and the second compares ages.
        case WRITERHISTORY_REPLACE_ALIVE_THEN_DISPOSED:
        case WRITERHISTORY_REPLACE_ALIVE_OR_DISPOSED:
            firstList = &history->aliveInstances;
            secondList = &history->disposedInstances;
            break;
        case WRITERHISTORY_REPLACE_DISPOSED_THEN_ALIVE:
            firstList = &history->disposedInstances;
            secondList = &history->aliveInstances;
            break;
        default:
            return WRITERHISTORY_MEMORY_REPLACEMENT_NOT_POSSIBLE;
    }
    WriterHistoryMemoryInstance *first = WriterHistoryMemoryPlugin_replaceCandidate(firstList);
    // For the kinds with one list the second is null and yields a null candidate, so the choice
    // below needs no special case for them.
    WriterHistoryMemoryInstance *second = WriterHistoryMemoryPlugin_replaceCandidate(secondList);
    // The ordered kinds take the first list's candidate and fall back on the second. The
    // alive-or-disposed kind compares times if both exist: an alive instance last written at 10 s
    // goes before one disposed at 12 s, but with both at 10 s the comparison is not below zero and
    // the disposed one goes.
    if (replacement != WRITERHISTORY_REPLACE_ALIVE_OR_DISPOSED) {
        *instanceOut = first != nullptr ? first : second;
    } else if (first != nullptr && second != nullptr) {
        // Alive against disposed: the one whose last change is older goes; a tie takes the disposed.
        *instanceOut =
            QAVClockTime_compare(&first->lastWriteTimestamp, &second->disposeTime) < 0 ? first : second;
    } else {
        *instanceOut = first != nullptr ? first : second;
    }
    // A null candidate at this point means that instances were there but each one still has
    // samples that some reader lacks.
    return *instanceOut != nullptr ? WRITERHISTORY_RETCODE_OK : WRITERHISTORY_MEMORY_NO_REPLACEABLE;
}

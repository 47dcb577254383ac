// Read and query conditions of a local reader (see ps_reader_condition.h).
//
// Everything here changes the reader's record (its condition lists, trigger records and query
// slots) with the record claimed, so inside its exclusive area, which is also the conditions'
// own: trigger changes enter it again (re-entrant) before they tell the attached wait sets. The
// service's counts of conditions change under the service's exclusive area, taken only after the
// record was released.
//
// Trigger records keep triggered == stateMask & unionMask: a condition is true exactly while its
// mask meets the state its record holds (or, between mark and fire, pending).

#include "pres/reader/ps_reader_condition.h"

#include <bit>
#include <cstddef>
#include <cstring>
#include <new>

#include "platform/osapi/heap.h"
#include "platform/reda/cursor.h"
#include "platform/reda/fast_buffer_pool.h"
#include "platform/reda/worker.h"
#include "pres/reader/cst_reader_collator.h"
#include "pres/reader/ps_reader.h"
#include "pres/reader/ps_reader_internal.h"
#include "pres/service/ps_group.h"
#include "pres/service/ps_local_endpoint.h"
#include "pres/service/ps_neighbours.h"
#include "wire/cdr/type_plugin.h"

// Creates, changes and deletes the read and query conditions of a reader and keeps their triggers
// in step with the states its queue reports. Conditions hang in two lists of the reader's record;
// read conditions share one trigger record, while query conditions with the same class, expression
// and parameters share a slot with one compiled filter and its own trigger record. Creation finds
// or makes the slot, fills a pooled condition, widens the union mask and, on an enabled reader,
// sets the first trigger. Later state words arrive through PRESPsReader_applyStates, or triggers
// are marked first and fired afterwards. Deletion runs the same path backwards, and the last user
// of a slot releases it.
const char *const PRES_PS_READER_SPECIAL_TEST_FILTER_NAME = "PRESSpecialTestFilter";

namespace {

const QAVLogMessageTemplate PRES_PS_READER_FILTER_NOT_REGISTERED_s = {
    0x020D300C, "content filter type %s is not registered\n"};
const QAVLogMessageTemplate PRES_PS_READER_FILTER_COMPILE_ERROR_d = {0x020D3027,
                                                                     "content filter compile error %d\n"};

const char *const QUERY_SLOT_LIMIT_WORD = "QueryConditionContentFilterCount maximum";

// PRESPsReader_findConditionUserObject casts a node pointer straight to its condition without
// adding an offset, so moving the node away from the front has to stop the build.
static_assert(offsetof(PRESPsReadCondition, node) == 0, "a condition's list node leads its record");

// ---- the built-in test filter: every sample passes ----

char g_testFilterText[] = "dummy";

void *PRESPsReader_testFilterCompile(void *, void *, const char *, const char **, int32_t, void *, void *,
                                     int32_t *error) {
    *error = 0;
    // One static text serves as the compiled filter of every slot of this class; neither the
    // expression nor the parameters are looked at. Because nothing is allocated, the matching
    // finalize has nothing to free.
    return g_testFilterText;
}
bool PRESPsReader_testFilterEvaluate(void *, void *, void *, const void *) {
    // No argument is read, which is why the same function can be entered both for plain and for
    // serialized samples.
    return true;
}
int32_t PRESPsReader_testFilterKeyOnly(void *, void *, void *) {
    // The same value PRESPsReader_compileSlot stores for a class that brings no key-only function.
    return 0;
}
void PRESPsReader_testFilterFinalize(void *, void *, void *) {}

// ---- small helpers ----

PRESPsService *PRESPsReader_serviceOf(const PRESPsReader *reader) {
    return reinterpret_cast<PRESPsService *>(reader->head.service);
}

// While this is false, creation and new parameters leave the queue alone and take no trigger from
// its state; the slots filled until then are handed over by PRESPsReader_configureQuerySlots.
bool PRESPsReader_isEnabled(const PRESPsServiceReaderRW *record) {
    return record->handle->head.state == PRES_ENTITY_STATE_ENABLED;
}

PRESPsReadCondition *PRESPsReadCondition_ofNode(REDAInlineListNode *node) {
    return REDAInlineListNode_getRecord<PRESPsReadCondition>(node);
}

// The trigger record that serves a condition: its slot's, or the reader's.
PRESPsReaderTriggerRecord *PRESPsReader_triggerOf(PRESPsServiceReaderRW *record,
                                                  const PRESPsReadCondition *c) {
    // A condition in the query list can be without a slot after a failed change of its parameters;
    // it then gets the reader's record here, so the slot pointer must be tested rather than the
    // list.
    return c->querySlot != nullptr ? &record->queryTriggers[c->querySlot->index] : &record->readTrigger;
}

// One call frees the array. The strings it points to are not freed one by one, so they must lie in
// the same block or belong to someone else.
void PRESPsReader_freeParameters(char **parameters) {
    QAVOsapiHeap_freeBufferAligned(parameters);
}

// The size includes the terminating zero. A failed allocation gives NULL, which the slot code
// stores as it is and tests before it compiles, so a new caller needs such a test too. The text
// itself must not be NULL.
char *PRESPsReader_copyString(const char *text) {
    char *copy = nullptr;
    const size_t size = strlen(text) + 1;
    if (QAVOsapiHeap_allocateString(&copy, size) != nullptr) {
        memcpy(copy, text, size);
    }
    return copy;
}

bool PRESPsReader_sameParameters(const PRESPsReaderQuerySlot &slot, char *const *parameters, int32_t count) {
    if (slot.parameterCount != count) {
        return false;
    }
    for (int32_t i = 0; i < count; ++i) {
        const char *a = slot.parameters[i];
        const char *b = parameters[i];
        // Two NULL parameters are equal, a NULL and a text are not, and strcmp is reached only
        // with two texts. {"1", NULL} matches {"1", NULL} but not {"1", "0"}; since texts are
        // compared and not values, "1" and "01" differ.
        if ((a == nullptr) != (b == nullptr) || (a != nullptr && strcmp(a, b) != 0)) {
            return false;
        }
    }
    return true;
}

// Changes the service's count of read (query) conditions by delta under its exclusive area.
bool PRESPsReader_countCondition(PRESPsService *service, bool query, int32_t delta, const char *methodName,
                                 REDAWorker *worker) {
    // When the area cannot be entered the count stays as it was, and the caller learns of it by
    // false.
    if (!REDAWorker_enterExclusiveArea(worker, nullptr, service->serviceExclusiveArea)) {
        PRESPsReader_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_SEMAPHORE_TAKE_FAILURE);
        return false;
    }
    service->count[query ? PRES_PS_SERVICE_QUERY_CONDITION : PRES_PS_SERVICE_READ_CONDITION] += delta;
    // The count has already changed by now, so a false from here does not mean that it kept its
    // old value.
    if (!REDAWorker_leaveExclusiveArea(worker, nullptr, service->serviceExclusiveArea)) {
        PRESPsReader_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_SEMAPHORE_GIVE_FAILURE);
        return false;
    }
    return true;
}

// ---- the trigger bookkeeping's common bodies ----

// Brings the conditions of one trigger record to its state: all read conditions (slot -1) or the
// query conditions of one slot. Conditions whose bits appeared become true, or only pending when
// mark is set; conditions whose bits disappeared and that no longer meet the state become false.
void PRESPsReader_updateConditionTriggers(PRESPsReaderTriggerRecord *trigger, REDAInlineList *conditions,
                                          int32_t slot, bool mark, REDAWorker *worker) {
    // With stateMask 0110, unionMask 0011 and triggered 0001, now is 0010, changed 0011, appeared
    // 0010 and disappeared 0001. A condition with mask 0010 or 0011 becomes true, one with mask
    // 0001 becomes false. Bits outside the union, here 0100, touch nobody and are left out.
    const auto now = (PRESReaderStateMask)(trigger->stateMask & trigger->unionMask);
    // No watched bit moved, so the list is not walked and conditions that stay true are not set
    // again.
    if (now == trigger->triggered) {
        return;
    }
    const auto changed = (PRESReaderStateMask)(now ^ trigger->triggered);
    const auto appeared = (PRESReaderStateMask)(changed & trigger->stateMask);
    const auto disappeared = (PRESReaderStateMask)(changed & ~trigger->stateMask);
    for (REDAInlineListNode *node = REDAInlineList_getFirst(conditions); node != nullptr;
         node = REDAInlineListNode_getNext(node)) {
        PRESPsReadCondition *c = PRESPsReadCondition_ofNode(node);
        const int32_t key = c->querySlot != nullptr ? c->querySlot->index : -1;
        // The query list mixes the conditions of several slots, and the record at hand speaks for
        // one of them. Read conditions have no slot and match -1.
        if (key != slot) {
            continue;
        }
        if ((c->mask & appeared) != 0) {
            if (mark) {
                // The wait sets hear nothing yet; PRESPsReader_firePendingConditionTriggers later
                // turns the flag into a trigger value.
                c->pending = 1;
            } else {
                PRESCondition_set_trigger_valueI(&c->condition, PRES_CONDITION_TRIGGER_TRUE, worker);
            }
        } else if ((c->mask & disappeared) != 0 && (c->mask & trigger->stateMask) == 0) {
            // Losing one bit is not enough to become false: a condition with mask 0011 whose bit
            // 0001 went stays true while stateMask still holds 0010.
            PRESCondition_set_trigger_valueI(&c->condition, PRES_CONDITION_TRIGGER_FALSE, worker);
        }
    }
    // This also happens after a mark, so the bits count as triggered although the conditions are
    // merely pending. A later update will not see them as new, which is why a mark has to be
    // followed by a fire.
    trigger->triggered = now;
}

// The union of a trigger record from the conditions it serves; triggered keeps only its bits.
void PRESPsReader_recomputeUnion(PRESPsReaderTriggerRecord *trigger, const REDAInlineList *conditions,
                                 int32_t slot) {
    // Membership is read from the list and from the conditions' slot pointers, so a leaving
    // condition must be unlinked, or given its new slot, before this runs; otherwise its mask
    // stays in the union.
    PRESReaderStateMask unionMask = 0;
    for (REDAInlineListNode *node = REDAInlineList_getFirst(conditions); node != nullptr;
         node = REDAInlineListNode_getNext(node)) {
        const PRESPsReadCondition *c = PRESPsReadCondition_ofNode(node);
        const int32_t key = c->querySlot != nullptr ? c->querySlot->index : -1;
        if (key == slot) {
            unionMask = (PRESReaderStateMask)(unionMask | c->mask);
        }
    }
    trigger->unionMask = unionMask;
    // Bits that nobody watches any more leave triggered too, which keeps it equal to the state
    // within the new union. If the union shrinks from 0111 to 0011, a triggered of 0110 becomes
    // 0010.
    trigger->triggered = (PRESReaderStateMask)(trigger->triggered & unionMask);
}

// A new condition's trigger from its record's state: 1 when its mask meets it, the met bits
// then counting as triggered.
void PRESPsReader_triggerFromState(PRESPsServiceReaderRW *record, PRESPsReadCondition *c,
                                   REDAWorker *worker) {
    // The union must already contain the condition's mask, and the record's stateMask must be
    // current: for a new slot that means after PRESPsReader_configureSlot.
    PRESPsReaderTriggerRecord *trigger = PRESPsReader_triggerOf(record, c);
    const auto met = (PRESReaderStateMask)(c->mask & trigger->stateMask);
    PRESCondition_set_trigger_valueI(
        &c->condition, met != 0 ? PRES_CONDITION_TRIGGER_TRUE : PRES_CONDITION_TRIGGER_FALSE, worker);
    // Adding the met bits makes triggered equal to stateMask & unionMask again after the union
    // grew. Without it the next update would take these bits for new ones and set the condition
    // true a second time.
    trigger->triggered = (PRESReaderStateMask)(trigger->triggered | met);
}

// ---- query slots ----

// Hands a slot to the reader's queue, which evaluates the query over what it holds; the word it
// reports becomes the slot's state.
void PRESPsReader_configureSlot(PRESPsServiceReaderRW *record, PRESPsReaderQuerySlot *slot) {
    // The report starts empty, so a reader with neither a collator nor a queue ends with state 0
    // for the slot.
    PRESQuerySlotChanges report = {};
    const int32_t n = slot->index;
    if (record->collator != nullptr) {
        PRESCstReaderCollator_setQueryCondition(record->collator, n, slot->compiledFilter, slot->filterData,
                                                slot->evaluate, slot->evaluateOnSerialized, nullptr,
                                                slot->keyOnly, &report);
    } else if (record->queue != nullptr) {
        PRESPsReaderQueue_setQueryCondition(record->queue, n, slot->filterData, slot->compiledFilter,
                                            slot->evaluate, slot->evaluateOnSerialized, nullptr,
                                            slot->keyOnly, &report);
    }
    // Bit n of the report's mask tells whether states[n] was filled in; for slot 3 that is bit
    // 0x8. Without the bit the state is 0 and no condition of the slot is met. The triggers are
    // not touched here, so the caller brings the conditions to the new state afterwards.
    record->queryTriggers[n].stateMask = (report.mask & (1u << n)) != 0 ? report.states[n] : 0;
}

void PRESPsReader_forgetSlot(PRESPsServiceReaderRW *record, int32_t n) {
    // Creation and new parameters pass a slot to the queue only on an enabled reader, so before
    // that there is nothing to take back from it.
    if (!PRESPsReader_isEnabled(record)) {
        return;
    }
    if (record->collator != nullptr) {
        PRESCstReaderCollator_removeQueryCondition(record->collator, n);
    } else if (record->queue != nullptr) {
        PRESPsReaderQueue_clearQueryCondition(record->queue, n);
    }
}

// The compiled filter, the strings and the parameters of a slot go; the slot stays marked.
void PRESPsReader_finalizeSlotFilter(PRESPsReaderQuerySlot *slot) {
    // The class name and the expression are kept: setting new parameters compiles the same slot
    // again from them, and PRESPsReader_releaseSlot frees them when the slot itself goes. A slot
    // whose compilation failed has a NULL filter and skips the finalize call.
    if (slot->finalize != nullptr && slot->compiledFilter != nullptr) {
        slot->finalize(nullptr, slot->filterData, slot->compiledFilter);
    }
    slot->compiledFilter = nullptr;
    PRESPsReader_freeParameters(slot->parameters);
    // Cleared because PRESPsReader_releaseSlot may follow and frees the same member; a pointer
    // left here would be freed twice.
    slot->parameters = nullptr;
    slot->parameterCount = 0;
}

// The compiled filter is not finalized here. Callers either ran PRESPsReader_finalizeSlotFilter
// before or come from a failed compilation that left none; afterwards the filter pointer is gone.
void PRESPsReader_releaseSlot(PRESPsServiceReaderRW *record, PRESPsReaderQuerySlot *slot) {
    QAVOsapiHeap_freeString(slot->className);
    QAVOsapiHeap_freeString(slot->expression);
    PRESPsReader_freeParameters(slot->parameters);
    // The number is saved because the memset wipes it, and the mask, the trigger record and the
    // slot itself still need it.
    const int32_t n = slot->index;
    memset(slot, 0, sizeof(*slot));
    slot->index = n;
    // The bit and the count move together: releasing slot 3 turns a mask of 1011 into 0011 and a
    // count of 3 into 2. PRESPsReader_querySlotsFull trusts the count and the search for a free
    // slot trusts the mask.
    record->usedQuerySlotMask &= ~(1u << n);
    --record->usedQuerySlotCount;
    // The next query in this slot must not inherit the state, the union or the triggered bits of
    // the last one.
    record->queryTriggers[n] = {};
}

// The lowest slot not in use, marked used; NULL when every slot is.
PRESPsReaderQuerySlot *PRESPsReader_takeFreeSlot(PRESPsServiceReaderRW *record) {
    const int32_t max = record->readerResourceLimits.maxQueryConditionFilters;
    // Callers use the result without testing it, so PRESPsReader_querySlotsFull must have answered
    // false first; that also covers a missing slot array. With a limit of 4 and a used mask of
    // 0101, slot 1 is taken and the mask becomes 0111.
    for (int32_t n = 0; n < max && n < PRES_PS_READER_QUERY_SLOT_MAX; ++n) {
        if ((record->usedQuerySlotMask & (1u << n)) == 0) {
            PRESPsReaderQuerySlot *slot = &record->querySlots[n];
            memset(slot, 0, sizeof(*slot));
            slot->index = n;
            record->usedQuerySlotMask |= 1u << n;
            ++record->usedQuerySlotCount;
            record->queryTriggers[n] = {};
            return slot;
        }
    }
    return nullptr;
}

bool PRESPsReader_querySlotsFull(const PRESPsServiceReaderRW *record) {
    const int32_t max = record->readerResourceLimits.maxQueryConditionFilters;
    // A reader without a slot array counts as full. Otherwise false means that a slot is free
    // below both limits: slots are handed out only below them, so a count under the limit leaves a
    // gap there.
    return record->querySlots == nullptr || record->usedQuerySlotCount >= max ||
           record->usedQuerySlotCount >= PRES_PS_READER_QUERY_SLOT_MAX;
}

// The filter functions of a class: the built-in test filter or a registered content filter type.
bool PRESPsReader_lookupFilterClass(PRESPsReaderQuerySlot *slot, PRESPsReader *reader, const char *className,
                                    const char *methodName, REDAWorker *worker) {
    // Compared with its terminating zero: a longer name that starts the same is another class
    // (and a shorter name is not read past its end).
    if (strncmp(className, PRES_PS_READER_SPECIAL_TEST_FILTER_NAME,
                strlen(PRES_PS_READER_SPECIAL_TEST_FILTER_NAME) + 1) == 0) {
        // The test class is answered from here and needs no registration with the participant.
        slot->compile = PRESPsReader_testFilterCompile;
        slot->evaluate = PRESPsReader_testFilterEvaluate;
        slot->evaluateOnSerialized = PRESPsReader_testFilterEvaluate;
        slot->keyOnlyQuery = PRESPsReader_testFilterKeyOnly;
        slot->finalize = PRESPsReader_testFilterFinalize;
        slot->filterData = nullptr;
        return true;
    }
    if (!PRESParticipant_lookupContentFilterType(
            reader->participant, className, &slot->compile, &slot->evaluate, &slot->evaluateOnSerialized,
            &slot->keyOnlyQuery, &slot->finalize, &slot->filterData, nullptr, false, worker)) {
        PRESPsReader_log(QAVLog_LEVEL_ERROR, methodName, &PRES_PS_READER_FILTER_NOT_REGISTERED_s, className);
        return false;
    }
    return true;
}

// Compiles the slot's expression with the parameters; the compiled filter and the key-only flag
// go into the slot. *error gets the compile function's error (0 on success).
bool PRESPsReader_compileSlot(PRESPsReaderQuerySlot *slot, const PRESPsServiceReaderRW *record,
                              char **parameters, int32_t parameterCount, int32_t *error,
                              const char *methodName) {
    *error = 0;
    const uint32_t linesBeforeCompile = QAVLog_getThreadMessageCount();
    // A registered class may come without a compile function; this is treated as a compile error
    // of -1, so that it leaves through the same path as the others.
    if (slot->compile == nullptr) {
        *error = -1;
    } else {
        // The parameters are only lent to the compile function. The caller stores them in the slot
        // after a success and frees them after a failure, so this method must do neither.
        slot->compiledFilter =
            slot->compile(nullptr, slot->filterData, slot->expression, const_cast<const char **>(parameters),
                          parameterCount, record->typePlugin->typeCode, nullptr, error);
    }
    // The error value alone decides. A NULL filter with error 0 passes as compiled, and a filter
    // returned with an error is not kept, so that no later step finalizes or evaluates it.
    if (*error != 0) {
        slot->compiledFilter = nullptr;
        // A compiler that named the fault in its own line (the SQL filter does) is not repeated.
        if (QAVLog_getThreadMessageCount() == linesBeforeCompile) {
            PRESPsReader_log(QAVLog_LEVEL_ERROR, methodName, &PRES_PS_READER_FILTER_COMPILE_ERROR_d, *error);
        }
        return false;
    }
    slot->keyOnly = slot->keyOnlyQuery != nullptr
                        ? slot->keyOnlyQuery(nullptr, slot->filterData, slot->compiledFilter)
                        : 0;
    return true;
}

// The slot of a new query condition: an equal query's, or a new slot made for it. *made tells
// which. Takes the parameters over (kept in a new slot, or freed).
PRESPsReaderQuerySlot *PRESPsReader_assertQuerySlot(PRESPsServiceReaderRW *record, PRESPsReader *reader,
                                                    const char *expression, char **parameters,
                                                    int32_t parameterCount, const char *className, bool *made,
                                                    const char *methodName, REDAWorker *worker) {
    *made = false;
    for (int32_t n = 0; n < PRES_PS_READER_QUERY_SLOT_MAX && record->querySlots != nullptr; ++n) {
        if ((record->usedQuerySlotMask & (1u << n)) == 0) {
            continue;
        }
        PRESPsReaderQuerySlot *slot = &record->querySlots[n];
        // The state masks take no part in the comparison: two conditions that ask the same query
        // with different masks share the slot, and the slot's union holds both masks.
        if (slot->className != nullptr && strcmp(slot->className, className) == 0 &&
            slot->expression != nullptr && strcmp(slot->expression, expression) == 0 &&
            PRESPsReader_sameParameters(*slot, parameters, parameterCount)) {
            ++slot->referenceCount;
            // The slot already holds an equal array, and this call owns the one it was given.
            PRESPsReader_freeParameters(parameters);
            return slot;
        }
    }
    // Reached only when no equal query exists, so a reader with all its slots in use still accepts
    // another condition on a query it already has.
    if (PRESPsReader_querySlotsFull(record)) {
        PRESPsReader_log(QAVLog_LEVEL_WARNING, methodName, &QAVLOG_CREATION_FAILURE_s, QUERY_SLOT_LIMIT_WORD);
        PRESPsReader_freeParameters(parameters);
        return nullptr;
    }
    PRESPsReaderQuerySlot *slot = PRESPsReader_takeFreeSlot(record);
    slot->className = PRESPsReader_copyString(className);
    slot->expression = PRESPsReader_copyString(expression);
    int32_t error = 0;
    // The order matters: the lookup fills in the compile function and the filter data that the
    // compilation then uses.
    if (slot->className == nullptr || slot->expression == nullptr ||
        !PRESPsReader_lookupFilterClass(slot, reader, className, methodName, worker) ||
        !PRESPsReader_compileSlot(slot, record, parameters, parameterCount, &error, methodName)) {
        // The slot does not hold the parameters yet, so releasing it leaves them alone and the
        // next line frees them exactly once.
        PRESPsReader_releaseSlot(record, slot);
        PRESPsReader_freeParameters(parameters);
        return nullptr;
    }
    // From here on the array belongs to the slot and is freed with it.
    slot->parameters = parameters;
    slot->parameterCount = parameterCount;
    slot->referenceCount = 1;
    *made = true;
    return slot;
}

// ---- condition records ----

struct PRESPsReaderConditionRequest {
    int32_t sampleStateMask;
    int32_t viewStateMask;
    int32_t instanceStateMask;
    const char *expression;
    // Owned by the creation once the frame is entered: PRESPsReader_assertQuerySlot either keeps
    // the array in a slot or frees it.
    char **parameters;
    int32_t parameterCount;
    const char *className;  // NULL: a read condition
};

// A record from the service's pool of its kind, filled and linked into the reader's list.
PRESPsReadCondition *PRESPsReader_newCondition(PRESPsServiceReaderRW *record, PRESPsReader *reader,
                                               const PRESPsReaderConditionRequest &r,
                                               PRESPsReaderQuerySlot *slot, const char *methodName,
                                               REDAWorker *worker) {
    PRESPsService *service = PRESPsReader_serviceOf(reader);
    const bool query = r.className != nullptr;
    REDAFastBufferPool *pool = query ? service->queryConditionPool : service->readConditionPool;
    void *buffer = pool != nullptr ? REDAFastBufferPool_getBuffer(pool) : nullptr;
    // Nothing is linked or counted at this point, so the caller has just the slot reference to
    // undo.
    if (buffer == nullptr) {
        PRESPsReader_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_CREATION_FAILURE_s,
                         query ? "QueryConditionBufferPool" : "ReadConditionBufferPool");
        return nullptr;
    }
    // The record is constructed inside the pool's buffer, so deletion has to run the destructor by
    // hand before it returns the buffer.
    auto *c = new (buffer) PRESPsReadCondition();
    c->reader = reader;
    c->record = c;
    c->sampleStateMask = r.sampleStateMask;
    c->viewStateMask = r.viewStateMask;
    c->instanceStateMask = r.instanceStateMask;
    c->querySlot = slot;
    // The three masks are folded into the one form that trigger records use, and all trigger
    // decisions compare this field. The three originals are kept for the getters.
    c->mask = PRESReaderStateMask_fromStateMasks(r.sampleStateMask, r.viewStateMask, r.instanceStateMask);
    const PRESPsServiceUserObjectSettings &userObject =
        service->userObject[query ? PRES_PS_SERVICE_USER_OBJECT_QUERY_CONDITION
                                  : PRES_PS_SERVICE_USER_OBJECT_READ_CONDITION];
    // The user object shares the condition's buffer, at an offset behind the record, so both come
    // and go together. With a configured size of 0 there is none and the pointer stays NULL.
    void *userArea = nullptr;
    if (userObject.size > 0) {
        userArea = static_cast<char *>(buffer) +
                   PRESPsService_getUserObjectOffset(query ? PRES_PS_SERVICE_QUERY_CONDITION_RECORD_SIZE
                                                           : PRES_PS_SERVICE_READ_CONDITION_RECORD_SIZE,
                                                     &userObject);
    }
    PRESCondition_init(&c->condition, userArea, reader->statusCondition.base.exclusiveArea, worker);
    // The list is also what later tells the kind of the condition: deletion compares the node's
    // list with the query list to choose the pool and the counter.
    REDAInlineList_addNodeToFront(query ? &record->queryConditions : &record->readConditions, &c->node);
    PRESPsReaderTriggerRecord *trigger = PRESPsReader_triggerOf(record, c);
    // Has to happen before PRESPsReader_triggerFromState and before the next update, since bits
    // outside the union are ignored there.
    trigger->unionMask = (PRESReaderStateMask)(trigger->unionMask | c->mask);
    if (query) {
        ++record->queryConditionCount;
    } else {
        ++record->readConditionCount;
    }
    return c;
}

bool PRESPsReader_serviceHasRoom(const PRESPsService *service, bool query) {
    const int32_t maximum =
        query ? service->queryConditionAllocation.maximal : service->readConditionAllocation.maximal;
    const int32_t count =
        service->count[query ? PRES_PS_SERVICE_QUERY_CONDITION : PRES_PS_SERVICE_READ_CONDITION];
    // A negative maximum means no limit. With a maximum of 4, a count of 3 still has room and a
    // count of 4 has not.
    return maximum < 0 || count < maximum;
}

// Steps with the record claimed: the slot, the record, and its first trigger when enabled.
PRESPsReadCondition *PRESPsReader_createWithRecord(PRESPsServiceReaderRW *record, PRESPsReader *reader,
                                                   PRESPsReaderConditionRequest r, const char *methodName,
                                                   REDAWorker *worker) {
    PRESPsReaderQuerySlot *slot = nullptr;
    bool madeSlot = false;
    if (r.className != nullptr) {
        slot = PRESPsReader_assertQuerySlot(record, reader, r.expression, r.parameters, r.parameterCount,
                                            r.className, &madeSlot, methodName, worker);
        // The parameters were already freed by PRESPsReader_assertQuerySlot, and so they are on no
        // account freed again on the way out.
        if (slot == nullptr) {
            return nullptr;
        }
    }
    PRESPsReadCondition *c = PRESPsReader_newCondition(record, reader, r, slot, methodName, worker);
    if (c == nullptr) {
        // An equal query's slot had at least one user before, so its count cannot reach 0 here;
        // only a slot made just now does. The queue has not been told of that one yet, so there is
        // nothing for it to forget.
        if (slot != nullptr && --slot->referenceCount == 0) {
            PRESPsReader_finalizeSlotFilter(slot);
            PRESPsReader_releaseSlot(record, slot);
        }
        return nullptr;
    }
    // On a reader that is not enabled the condition keeps the trigger that PRESCondition_init gave
    // it.
    if (PRESPsReader_isEnabled(record)) {
        // A shared slot was handed to the queue earlier and its state word is current, so the
        // query is not evaluated again.
        if (madeSlot) {
            PRESPsReader_configureSlot(record, slot);
        }
        PRESPsReader_triggerFromState(record, c, worker);
    }
    return c;
}

// Detaches and unlinks a condition, releasing its slot with its last user, and gives its record
// back to its pool.
bool PRESPsReader_deleteCondition(PRESPsServiceReaderRW *record, PRESPsReadCondition *c,
                                  const char *methodName, REDAWorker *worker) {
    // Comes first because it can fail: the condition is then still linked, counted and served, and
    // the caller may try again.
    if (!PRESCondition_detach(&c->condition, worker)) {
        return false;
    }
    // The list decides and not the slot pointer, because a query condition may have lost its slot
    // in a failed parameter change. It must be read before the node is unlinked.
    const bool query = c->node.list == &record->queryConditions;
    PRESPsReaderQuerySlot *slot = c->querySlot;
    // Unlinked before the unions are computed again below, otherwise the leaving mask would still
    // be counted.
    REDAInlineList_removeNode(c->node.list, &c->node);
    if (slot != nullptr) {
        if (--slot->referenceCount == 0) {
            PRESPsReader_finalizeSlotFilter(slot);
            PRESPsReader_forgetSlot(record, slot->index);
            PRESPsReader_releaseSlot(record, slot);
        } else {
            // Other conditions still use the query: the slot and its compiled filter stay, and
            // just the bits that this condition alone watched are dropped.
            PRESPsReader_recomputeUnion(&record->queryTriggers[slot->index], &record->queryConditions,
                                        slot->index);
        }
    } else {
        PRESPsReader_recomputeUnion(&record->readTrigger, &record->readConditions, -1);
    }
    if (query) {
        --record->queryConditionCount;
    } else {
        --record->readConditionCount;
    }
    PRESPsService *service = PRESPsReader_serviceOf(c->reader);
    const PRESPsServiceFinalizeCallback &finalize = service->finalizeCallbacks.condition;
    void *userObject = PRESCondition_getUserObject(&c->condition);
    // The user object lies in the condition's own buffer, so its finalizer has to run before the
    // destructor and the return to the pool.
    if (finalize.function != nullptr && userObject != nullptr) {
        finalize.function(finalize.parameter, userObject, worker);
    }
    c->~PRESPsReadCondition();
    REDAFastBufferPool_returnBuffer(query ? service->queryConditionPool : service->readConditionPool, c);
    // The condition no longer exists at this point and must not be touched; the result is that of
    // the service's count.
    return PRESPsReader_countCondition(service, query, -1, methodName, worker);
}

bool PRESPsReader_anyMaskEmpty(int32_t sampleStateMask, int32_t viewStateMask, int32_t instanceStateMask,
                               const char *methodName) {
    // A mask of 0 can match no sample, so such a condition could not become true; -1, meaning any
    // state, passes.
    if (sampleStateMask != 0 && viewStateMask != 0 && instanceStateMask != 0) {
        return false;
    }
    PRESPsReader_log(QAVLog_LEVEL_WARNING, methodName, &QAVLOG_PRECONDITION_FAILURE_s, "empty mask");
    return true;
}

// Deletes every condition of one list; a deletion that fails is logged and skipped.
bool PRESPsReader_deleteList(PRESPsServiceReaderRW *record, REDAInlineList *list, int32_t *failReason,
                             const char *methodName, REDAWorker *worker) {
    bool ok = true;
    REDAInlineListNode *next = nullptr;
    for (REDAInlineListNode *node = REDAInlineList_getFirst(list); node != nullptr; node = next) {
        // Fetched before the deletion, which returns the node's memory to the pool.
        next = REDAInlineListNode_getNext(node);
        int32_t reason = PRES_RETCODE_ERROR;
        if (!PRESPsReader_deleteReadOrQueryConditionWithCursor(record->handle, &reason,
                                                               &PRESPsReadCondition_ofNode(node)->condition,
                                                               nullptr, record, worker)) {
            // The walk goes on, so one condition that cannot be detached does not keep the others
            // alive. If several fail, failReason holds the reason of the last one.
            PRESPsReader_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_DELETION_FAILURE_s, "read condition");
            if (failReason != nullptr) {
                *failReason = reason;
            }
            ok = false;
        }
    }
    return ok;
}

bool PRESPsReader_deleteAllWithRecord(PRESPsServiceReaderRW *record, int32_t *failReason,
                                      const char *methodName, REDAWorker *worker) {
    // Both lists are emptied before the results are joined; calling the two inside the && would
    // skip the query conditions after a failure among the read conditions.
    const bool reads =
        PRESPsReader_deleteList(record, &record->readConditions, failReason, methodName, worker);
    const bool queries =
        PRESPsReader_deleteList(record, &record->queryConditions, failReason, methodName, worker);
    return reads && queries;
}

// Setting the parameters, step 2: the slot the condition recompiles in, its own (forgotten by
// the queue) or a new one with the old one's class and expression. NULL with OUT_OF_RESOURCES.
PRESPsReaderQuerySlot *PRESPsReader_slotForNewParameters(PRESPsServiceReaderRW *record,
                                                         PRESPsReadCondition *c, int32_t *failReason,
                                                         const char *methodName) {
    PRESPsReaderQuerySlot *old = c->querySlot;
    // As the slot's one user the condition can recompile in place, and no free slot is needed.
    // With two or more users the slot must stay as it is, because the others still rely on the old
    // parameters.
    if (old->referenceCount == 1) {
        PRESPsReader_finalizeSlotFilter(old);
        PRESPsReader_forgetSlot(record, old->index);
        return old;
    }
    // Nothing has been changed yet, so the condition keeps its old slot and its old parameters
    // when no slot is free.
    if (PRESPsReader_querySlotsFull(record)) {
        PRESPsReader_log(QAVLog_LEVEL_WARNING, methodName, &QAVLOG_CREATION_FAILURE_s, QUERY_SLOT_LIMIT_WORD);
        *failReason = PRES_RETCODE_OUT_OF_RESOURCES;
        return nullptr;
    }
    PRESPsReaderQuerySlot *slot = PRESPsReader_takeFreeSlot(record);
    const int32_t n = slot->index;
    *slot = *old;
    // The copy brings over the filter functions and the filter data, which saves another class
    // lookup, but also the old slot's number and the pointers that slot owns. Those are replaced
    // right away, so that a release of the new slot cannot free them. The copied reference count
    // is set by the caller.
    slot->index = n;
    slot->compiledFilter = nullptr;
    slot->parameters = nullptr;
    slot->parameterCount = 0;
    slot->className = PRESPsReader_copyString(old->className);
    slot->expression = PRESPsReader_copyString(old->expression);
    // There were at least two users, so the count stays at 1 or more and the old slot need not be
    // released.
    --old->referenceCount;
    // Must precede the union below, which finds a slot's conditions through this pointer.
    c->querySlot = slot;
    // The old slot's remaining conditions keep their own union.
    PRESPsReader_recomputeUnion(&record->queryTriggers[old->index], &record->queryConditions, old->index);
    return slot;
}

}  // namespace

// Steps back from the embedded condition to the record around it. Nothing is checked: the handle
// must not be NULL and must belong to a read or query condition, otherwise the result points at
// foreign memory.
PRESPsReadCondition *PRESPsReadCondition_fromHandle(PRESCondition *condition) {
    return reinterpret_cast<PRESPsReadCondition *>(reinterpret_cast<char *>(condition) -
                                                   offsetof(PRESPsReadCondition, condition));
}

// ---- creation ----

PRESCondition *PRESPsReader_createReadCondition(PRESPsReader *reader, int32_t sampleStateMask,
                                                int32_t viewStateMask, int32_t instanceStateMask,
                                                REDAWorker *worker) {
    if (PRESPsReader_anyMaskEmpty(sampleStateMask, viewStateMask, instanceStateMask,
                                  "PRESPsReader_createReadCondition")) {
        return nullptr;
    }
    return PRESPsReader_createReadOrQueryConditionI(reader, sampleStateMask, viewStateMask, instanceStateMask,
                                                    nullptr, nullptr, 0, nullptr, worker);
}

PRESCondition *PRESPsReader_createQueryCondition(PRESPsReader *reader, int32_t sampleStateMask,
                                                 int32_t viewStateMask, int32_t instanceStateMask,
                                                 const char *expression, char **parameters,
                                                 int32_t parameterCount, const char *className,
                                                 REDAWorker *worker) {
    if (PRESPsReader_anyMaskEmpty(sampleStateMask, viewStateMask, instanceStateMask,
                                  "PRESPsReader_createQueryCondition") ||
        className == nullptr || expression == nullptr) {
        // The parameters pass to this call with their array, whatever the outcome, so the caller
        // must not free or reuse them after a NULL result.
        PRESPsReader_freeParameters(parameters);
        return nullptr;
    }
    return PRESPsReader_createReadOrQueryConditionI(reader, sampleStateMask, viewStateMask, instanceStateMask,
                                                    expression, parameters, parameterCount, className,
                                                    worker);
}

PRESCondition *PRESPsReader_createReadOrQueryConditionI(PRESPsReader *reader, int32_t sampleStateMask,
                                                        int32_t viewStateMask, int32_t instanceStateMask,
                                                        const char *expression, char **parameters,
                                                        int32_t parameterCount, const char *className,
                                                        REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESPsReader_createReadOrQueryConditionI";
    const bool query = className != nullptr;
    // The reader is tested before its service is asked for, and the service's limit is checked
    // before the record is claimed.
    if (reader == nullptr || (query && expression == nullptr) ||
        !PRESPsReader_serviceHasRoom(PRESPsReader_serviceOf(reader), query)) {
        PRESPsReader_freeParameters(parameters);
        return nullptr;
    }
    PRESPsReadCondition *c = nullptr;
    {
        // The inner block ends the frame, and with it the claim on the record, before the
        // service's area is entered for the count.
        PRESPsReaderFrame frame;
        if (!PRESPsReader_enterFrame(&frame, reader, true, PRESPsReaderStateCheck::NOT_DESTROYED, METHOD_NAME,
                                     worker)) {
            PRESPsReader_freeParameters(parameters);
            return nullptr;
        }
        const PRESPsReaderConditionRequest request = {sampleStateMask, viewStateMask, instanceStateMask,
                                                      expression,      parameters,    parameterCount,
                                                      className};
        c = PRESPsReader_createWithRecord(frame.record, reader, request, METHOD_NAME, worker);
    }
    // The parameters are not freed here: once the request was passed on, they were kept in a slot
    // or freed on the failing path.
    if (c == nullptr) {
        return nullptr;
    }
    // The condition stands even when the count cannot be changed (logged).
    (void)PRESPsReader_countCondition(PRESPsReader_serviceOf(reader), query, 1, METHOD_NAME, worker);
    return &c->condition;
}

// ---- deletion ----

int32_t PRESPsReader_deleteReadCondition(PRESPsReader *reader, PRESCondition *condition, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESPsReader_deleteReadCondition";
    // Compared before the record is claimed: a condition of another reader is linked into that
    // reader's lists, which this reader's claim does not guard. Query conditions are accepted as
    // well.
    if (condition == nullptr || PRESPsReadCondition_fromHandle(condition)->reader != reader) {
        return PRES_RETCODE_READER_PRECONDITION_NOT_MET;
    }
    PRESPsReaderFrame frame;
    if (!PRESPsReader_enterFrame(&frame, reader, true, PRESPsReaderStateCheck::NOT_DESTROYED, METHOD_NAME,
                                 worker)) {
        return PRES_RETCODE_ERROR;
    }
    int32_t failReason = PRES_RETCODE_ERROR;
    // The boolean result is not needed, since failReason holds OK exactly when the deletion
    // succeeded.
    PRESPsReader_deleteReadOrQueryConditionWithCursor(reader, &failReason, condition, frame.cursor,
                                                      frame.record, worker);
    return failReason;
}

// The accept function runs with the reader's record claimed and sees read conditions before query
// conditions, the newest first in each list; conditions without a user object are passed over. The
// frame ends on return, so the result is good only until its condition is deleted.
void *PRESPsReader_findConditionUserObject(PRESPsReader *reader,
                                           bool (*accept)(void *userObject, bool query, void *data),
                                           void *data, REDAWorker *worker) {
    PRESPsReaderFrame frame;
    if (accept == nullptr ||
        !PRESPsReader_enterFrame(&frame, reader, true, PRESPsReaderStateCheck::NOT_DESTROYED,
                                 "PRESPsReader_findConditionUserObject", worker)) {
        return nullptr;
    }
    for (const REDAInlineList *list : {&frame.record->readConditions, &frame.record->queryConditions}) {
        const bool query = list == &frame.record->queryConditions;
        for (REDAInlineListNode *node = REDAInlineList_getFirst(list); node != nullptr;
             node = REDAInlineListNode_getNext(node)) {
            // The node is the record's first member.
            const auto *condition = reinterpret_cast<const PRESPsReadCondition *>(node);
            void *userObject = PRESCondition_getUserObject(&condition->condition);
            if (userObject != nullptr && accept(userObject, query, data)) {
                return userObject;
            }
        }
    }
    return nullptr;
}

bool PRESPsReader_hasConditionWithUserObject(PRESPsReader *reader, const void *userObject,
                                             REDAWorker *worker) {
    // Pointers are compared and the objects are not opened, so casting away the const below
    // changes nothing in them.
    const auto same = [](void *own, bool, void *given) { return own == given; };
    return userObject != nullptr && PRESPsReader_findConditionUserObject(
                                        reader, same, const_cast<void *>(userObject), worker) != nullptr;
}

// Expects the record to be claimed by the caller and the condition to belong to it; neither is
// checked here, and the reader and the cursor are not used. PRESPsReader_deleteReadCondition
// checks the owner before it calls, while PRESPsReader_deleteList takes the conditions from the
// record itself.
bool PRESPsReader_deleteReadOrQueryConditionWithCursor(PRESPsReader *, int32_t *failReason,
                                                       PRESCondition *condition, REDACursor *,
                                                       PRESPsServiceReaderRW *readerRecord,
                                                       REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESPsReader_deleteReadOrQueryConditionWithCursor";
    if (failReason != nullptr) {
        *failReason = PRES_RETCODE_ERROR;
    }
    if (condition == nullptr || readerRecord == nullptr ||
        !PRESPsReader_deleteCondition(readerRecord, PRESPsReadCondition_fromHandle(condition), METHOD_NAME,
                                      worker)) {
        return false;
    }
    if (failReason != nullptr) {
        *failReason = PRES_RETCODE_OK;
    }
    return true;
}

bool PRESPsReader_destroyAllConditions(PRESPsReader *reader, int32_t *failReason, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESPsReader_destroyAllConditions";
    if (failReason != nullptr) {
        *failReason = PRES_RETCODE_ERROR;
    }
    PRESPsReaderFrame frame;
    if (!PRESPsReader_enterFrame(&frame, reader, true, PRESPsReaderStateCheck::NOT_DESTROYED, METHOD_NAME,
                                 worker)) {
        return false;
    }
    // Set to OK beforehand because the deletions below write a reason only when one of them fails.
    if (failReason != nullptr) {
        *failReason = PRES_RETCODE_OK;
    }
    return PRESPsReader_deleteAllWithRecord(frame.record, failReason, METHOD_NAME, worker);
}

// The cursor must already stand on the reader's record; it is claimed and released here but stays
// open for the caller. failReason is written only when a deletion fails, so its starting value is
// up to the caller.
bool PRESPsReader_destroyAllConditionsWithCursor(PRESPsService *, int32_t *failReason,
                                                 REDACursor *readerCursor, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESPsReader_destroyAllConditionsWithCursor";
    auto *record = static_cast<PRESPsServiceReaderRW *>(REDACursor_modifyReadWriteArea(readerCursor));
    if (record == nullptr) {
        PRESPsReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_MODIFY_FAILURE_s,
                         PRES_PS_SERVICE_READER_TABLE);
        return false;
    }
    const int32_t state = record->handle->head.state;
    bool ok = false;
    // The state is read after the record was claimed. A reader already on its way out is refused,
    // and the claim is still given back below.
    if (state == PRES_ENTITY_STATE_BEING_DESTROYED || state == PRES_ENTITY_STATE_DESTROYED) {
        PRESPsReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ALREADY_DESTROYED_s,
                         PRES_PS_SERVICE_READER_TABLE);
    } else {
        ok = PRESPsReader_deleteAllWithRecord(record, failReason, METHOD_NAME, worker);
    }
    REDACursor_finishReadWriteArea(readerCursor);
    return ok;
}

// ---- new parameters ----

bool PRESPsQueryCondition_setQueryParameters(PRESCondition *condition, int32_t *failReason, char **parameters,
                                             int32_t parameterCount, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESPsQueryCondition_setQueryParameters";
    int32_t ownReason = PRES_RETCODE_ERROR;
    // Later steps can write the reason without testing for NULL each time.
    int32_t *reason = failReason != nullptr ? failReason : &ownReason;
    *reason = PRES_RETCODE_READER_PRECONDITION_NOT_MET;
    PRESPsReadCondition *c = condition != nullptr ? PRESPsReadCondition_fromHandle(condition) : nullptr;
    // Read conditions end here, and so does a query condition whose earlier parameter change
    // failed to compile: without a slot it has no class and no expression left to compile.
    if (c == nullptr || c->querySlot == nullptr) {
        PRESPsReader_freeParameters(parameters);
        return false;
    }
    *reason = PRES_RETCODE_ERROR;
    PRESPsReaderFrame frame;
    if (!PRESPsReader_enterFrame(&frame, c->reader, true, PRESPsReaderStateCheck::NOT_DESTROYED, METHOD_NAME,
                                 worker)) {
        PRESPsReader_freeParameters(parameters);
        return false;
    }
    PRESPsServiceReaderRW *record = frame.record;
    PRESPsReaderQuerySlot *slot = PRESPsReader_slotForNewParameters(record, c, reason, METHOD_NAME);
    if (slot == nullptr) {
        PRESPsReader_freeParameters(parameters);
        return false;
    }
    int32_t error = 0;
    if (slot->className == nullptr || slot->expression == nullptr ||
        !PRESPsReader_compileSlot(slot, record, parameters, parameterCount, &error, METHOD_NAME)) {
        // The condition is left without a slot; it still reads and takes with its masks.
        PRESPsReader_releaseSlot(record, slot);
        // The slot's own parameter pointer is NULL at this point, so the release above did not
        // free this array.
        PRESPsReader_freeParameters(parameters);
        // The released slot may be given to another query, whose state must not drive this
        // condition.
        c->querySlot = nullptr;
        // Without a slot no update will reach this condition any more, so a true left standing
        // would stay for good.
        PRESCondition_set_trigger_valueI(&c->condition, PRES_CONDITION_TRIGGER_FALSE, worker);
        *reason = error;
        return false;
    }
    slot->parameters = parameters;
    slot->parameterCount = parameterCount;
    // Needed in both cases: a slot taken fresh still carries the count copied from the old one.
    slot->referenceCount = 1;
    PRESPsReaderTriggerRecord &trigger = record->queryTriggers[slot->index];
    // The condition is the slot's single user, so its mask is the whole union; the state starts
    // empty until the queue has evaluated the new query.
    trigger = {0, c->mask, 0};
    if (PRESPsReader_isEnabled(record)) {
        PRESPsReader_configureSlot(record, slot);
        PRESPsReader_triggerFromState(record, c, worker);
    } else {
        // The old trigger spoke for the old parameters. It stays false until the slot is handed to
        // the queue and its state is known.
        PRESCondition_set_trigger_valueI(&c->condition, PRES_CONDITION_TRIGGER_FALSE, worker);
    }
    *reason = PRES_RETCODE_OK;
    return true;
}

// ---- getters ----

int32_t PRESPsReadCondition_getSampleStateMask(PRESCondition *condition) {
    return PRESPsReadCondition_fromHandle(condition)->sampleStateMask;
}

int32_t PRESPsReadCondition_getViewStateMask(PRESCondition *condition) {
    return PRESPsReadCondition_fromHandle(condition)->viewStateMask;
}

int32_t PRESPsReadCondition_getInstanceStateMask(PRESCondition *condition) {
    return PRESPsReadCondition_fromHandle(condition)->instanceStateMask;
}

void *PRESPsReadCondition_getUserObject(PRESCondition *condition) {
    return PRESCondition_getUserObject(condition);
}

// The text is the slot's own and not a copy, so it ends when the slot is released. NULL comes back
// for a read condition and for a query condition that lost its slot.
const char *PRESPsQueryCondition_getQueryExpression(PRESCondition *condition) {
    const PRESPsReaderQuerySlot *slot = PRESPsReadCondition_fromHandle(condition)->querySlot;
    return slot != nullptr ? slot->expression : nullptr;
}

char **PRESPsQueryCondition_getQueryParameters(PRESCondition *condition, int32_t *parameterCount,
                                               int32_t *failReason) {
    // Without a slot parameterCount is left untouched, so look at failReason or at the result
    // before using it.
    const PRESPsReaderQuerySlot *slot = PRESPsReadCondition_fromHandle(condition)->querySlot;
    if (slot == nullptr) {
        if (failReason != nullptr) {
            *failReason = PRES_RETCODE_READER_PRECONDITION_NOT_MET;
        }
        return nullptr;
    }
    if (parameterCount != nullptr) {
        *parameterCount = slot->parameterCount;
    }
    if (failReason != nullptr) {
        *failReason = PRES_RETCODE_OK;
    }
    // The array still belongs to the slot; setting new parameters or deleting the last condition
    // of the slot frees it.
    return slot->parameters;
}

// ---- trigger bookkeeping ----

bool PRESPsReader_updateReadConditionTriggers(PRESPsServiceReaderRW *reader, REDAWorker *worker) {
    if (reader == nullptr) {
        return false;
    }
    PRESPsReader_updateConditionTriggers(&reader->readTrigger, &reader->readConditions, -1, false, worker);
    return true;
}

void PRESPsReader_applyStates(PRESPsServiceReaderRW *reader, PRESReaderStateMask stateMask,
                              const PRESQuerySlotChanges &changes, REDAWorker *worker) {
    // Stored before the update, which finds what appeared and disappeared by comparing this word
    // with triggered.
    reader->readTrigger.stateMask = stateMask;
    // An empty union means that no read condition is waiting. The state is stored all the same,
    // because a condition created later takes its first trigger from it.
    if (reader->readTrigger.unionMask != 0) {
        PRESPsReader_updateReadConditionTriggers(reader, worker);
    }
    // The changed slots by their set bits, lowest first: a take or a loan's return usually changes none.
    static_assert(PRES_PS_READER_QUERY_SLOT_MAX == 32, "one bit of the mask per slot");
    // left & (left - 1) clears the lowest set bit: a mask of 10100 visits slot 2, becomes 10000,
    // visits slot 4 and ends at 0. Slots without a bit keep their state word and their triggers.
    for (uint32_t left = changes.mask; left != 0; left &= left - 1) {
        const int32_t slot = std::countr_zero(left);
        reader->queryTriggers[slot].stateMask = changes.states[slot];
        PRESPsReader_updateQueryConditionTriggers(reader, slot, worker);
    }
}

bool PRESPsReader_updateQueryConditionTriggers(PRESPsServiceReaderRW *reader, int32_t slot,
                                               REDAWorker *worker) {
    // The slot number indexes the trigger records directly, so it is checked against both ends of
    // the array first.
    if (reader == nullptr || slot < 0 || slot >= PRES_PS_READER_QUERY_SLOT_MAX) {
        return false;
    }
    PRESPsReader_updateConditionTriggers(&reader->queryTriggers[slot], &reader->queryConditions, slot, false,
                                         worker);
    return true;
}

// Conditions that become true are only flagged, while those that become false are told at once.
// Just the read conditions are covered, and PRESPsReader_firePendingConditionTriggers has to
// follow.
bool PRESPsReader_markReadConditionTriggers(PRESPsServiceReaderRW *reader, REDAWorker *worker) {
    if (reader == nullptr) {
        return false;
    }
    PRESPsReader_updateConditionTriggers(&reader->readTrigger, &reader->readConditions, -1, true, worker);
    return true;
}

bool PRESPsReader_firePendingConditionTriggers(PRESPsServiceReaderRW *reader, REDAWorker *worker) {
    if (reader == nullptr) {
        return false;
    }
    for (REDAInlineList *list : {&reader->readConditions, &reader->queryConditions}) {
        for (REDAInlineListNode *node = REDAInlineList_getFirst(list); node != nullptr;
             node = REDAInlineListNode_getNext(node)) {
            PRESPsReadCondition *c = PRESPsReadCondition_ofNode(node);
            if (!c->pending) {
                continue;
            }
            // Cleared before the trigger is set, so that one mark leads to one firing.
            c->pending = 0;
            // A listener may have taken what made it pending: then the wait sets only hear of it.
            const bool met = (c->mask & PRESPsReader_triggerOf(reader, c)->stateMask) != 0;
            PRESCondition_set_trigger_valueI(
                &c->condition, met ? PRES_CONDITION_TRIGGER_TRUE : PRES_CONDITION_TRIGGER_PULSE, worker);
        }
    }
    return true;
}

void PRESPsReader_configureQuerySlots(PRESPsServiceReaderRW *reader, REDAWorker *worker) {
    // Covers the slots filled before the queue could be told of them; a reader without a slot
    // array has none.
    for (int32_t n = 0; n < PRES_PS_READER_QUERY_SLOT_MAX && reader->querySlots != nullptr; ++n) {
        if ((reader->usedQuerySlotMask & (1u << n)) == 0) {
            continue;
        }
        PRESPsReader_configureSlot(reader, &reader->querySlots[n]);
        // Several conditions may share the slot, so the whole slot is brought to the new state
        // here, where PRESPsReader_triggerFromState would set a single condition.
        PRESPsReader_updateQueryConditionTriggers(reader, n, worker);
    }
}

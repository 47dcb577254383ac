#pragma once
// Read and query conditions of a local reader. A read condition is true while the reader's queue
// holds samples in one of the sample, view and instance state combinations its mask selects; a
// query condition looks only at the samples that pass its query (filter class, expression and
// parameters). Query conditions with equal queries share one query slot, and with it one filter
// evaluation in the queue.
//
// The queue reports a condition state word (PRESReaderStateMask) after every operation, for the
// reader and for each query slot whose word changed; the trigger bookkeeping below turns those
// words into trigger values through the reader's trigger records (ps_local_endpoint.h), so that a
// condition's trigger is 1 exactly while its mask meets the current word.
//
// Condition records live in the service's "ReadConditionBufferPool" and
// "QueryConditionBufferPool"; their triggers change inside the reader record's exclusive area,
// which is the conditions' own. The handle given to callers is the address of the embedded
// PRESCondition, whose first word the layer above reads as the trigger value.

#include <cstdint>

#include "platform/reda/inline_list.h"
#include "pres/participant/participant.h"
#include "pres/participant/status_condition.h"
#include "pres/reader/reader_state.h"

struct PRESPsReader;
struct PRESPsService;
struct PRESPsServiceReaderRW;
struct REDACursor;
struct REDAWorker;

// One of the reader's max_query_condition_filters query slots.
struct PRESPsReaderQuerySlot {
    int32_t reserved;  // 0: the first argument of the filter functions
    void *compiledFilter;
    PRESContentFilterCompileFunction compile;
    PRESContentFilterFinalizeFunction finalize;
    PRESContentFilterEvaluateFunction evaluate;
    PRESContentFilterEvaluateOnSerializedFunction evaluateOnSerialized;
    PRESContentFilterFourthFunction keyOnlyQuery;  // NULL: the filter reads more than the key
    void *filterData;
    int32_t keyOnly;
    char *className;   // owned copy
    char *expression;  // owned copy
    // An aligned heap buffer: parameterCount string pointers followed by the strings; owned.
    char **parameters;
    int32_t parameterCount;
    int32_t index;           // 0 to 31
    int32_t referenceCount;  // query conditions using the slot; 0: free
};

// A read condition; a query condition is the same record with a query slot.
struct PRESPsReadCondition {
    REDAInlineListNode node;  // in the reader's read-condition or query-condition list; first
    PRESCondition condition;  // its address is the handle
    PRESPsReader *reader;
    PRESPsReadCondition *record;  // this record
    int32_t sampleStateMask;      // as given, -1 any
    int32_t viewStateMask;
    int32_t instanceStateMask;
    PRESPsReaderQuerySlot *querySlot;  // NULL: a read condition (or a query that lost its slot)
    int32_t pending;                   // marked on arrival, fired after the listeners ran
    PRESReaderStateMask mask;
};
typedef PRESPsReadCondition PRESPsQueryCondition;

// The class name of the built-in test filter, which every sample passes.
extern const char *const PRES_PS_READER_SPECIAL_TEST_FILTER_NAME;  // "PRESSpecialTestFilter"

// The record of a condition handle (the address of its embedded PRESCondition).
PRESPsReadCondition *PRESPsReadCondition_fromHandle(PRESCondition *condition);

// ---- creation and deletion ----

// NULL when a mask is 0 (warning "!precondition: %s" "empty mask"), at the service's maximum of
// conditions, for a destroyed reader, or when no record can be had. A created reader that is not
// enabled yet is accepted: its conditions start at trigger 0.
PRESCondition *PRESPsReader_createReadCondition(PRESPsReader *reader, int32_t sampleStateMask,
                                                int32_t viewStateMask, int32_t instanceStateMask,
                                                REDAWorker *worker);
// The reader takes parameters over in every outcome (kept in a slot, or freed). A query equal
// to one in use (class, expression and parameters) shares its slot.
PRESCondition *PRESPsReader_createQueryCondition(PRESPsReader *reader, int32_t sampleStateMask,
                                                 int32_t viewStateMask, int32_t instanceStateMask,
                                                 const char *expression, char **parameters,
                                                 int32_t parameterCount, const char *className,
                                                 REDAWorker *worker);
// The common body: className NULL makes a read condition.
PRESCondition *PRESPsReader_createReadOrQueryConditionI(PRESPsReader *reader, int32_t sampleStateMask,
                                                        int32_t viewStateMask, int32_t instanceStateMask,
                                                        const char *expression, char **parameters,
                                                        int32_t parameterCount, const char *className,
                                                        REDAWorker *worker);

// Deletes a read or query condition: PRES_RETCODE_OK, PRES_RETCODE_ERROR, or
// PRES_RETCODE_READER_PRECONDITION_NOT_MET when it belongs to another reader.
int32_t PRESPsReader_deleteReadCondition(PRESPsReader *reader, PRESCondition *condition, REDAWorker *worker);
// Whether one of the reader's read or query conditions has this user object (the record of the
// layer above), found by address alone: a condition deleted already has nothing left to read.
bool PRESPsReader_hasConditionWithUserObject(PRESPsReader *reader, const void *userObject,
                                             REDAWorker *worker);
// The user object of the reader's first read or query condition (query tells which) that accept
// takes, called inside the reader's frame, or NULL. The layer above finds its own records by
// address this way, reading nothing of an address that is none of them.
void *PRESPsReader_findConditionUserObject(PRESPsReader *reader,
                                           bool (*accept)(void *userObject, bool query, void *data),
                                           void *data, REDAWorker *worker);
// The same inside a frame the caller holds: cursor stands on the reader's record, which is
// claimed as readerRecord.
bool PRESPsReader_deleteReadOrQueryConditionWithCursor(PRESPsReader *reader, int32_t *failReason,
                                                       PRESCondition *condition, REDACursor *cursor,
                                                       PRESPsServiceReaderRW *readerRecord,
                                                       REDAWorker *worker);
// Deletes every read and then every query condition; a deletion that fails is logged and skipped
// (its fail reason copied to the caller's) and the call fails. The second runs with the cursor
// standing on the reader's record (the service's destruction of the reader).
bool PRESPsReader_destroyAllConditions(PRESPsReader *reader, int32_t *failReason, REDAWorker *worker);
bool PRESPsReader_destroyAllConditionsWithCursor(PRESPsService *service, int32_t *failReason,
                                                 REDACursor *readerCursor, REDAWorker *worker);

// New parameters of a query condition (taken over in every outcome). On a compile error the
// condition is left without a slot (later calls fail with PRECONDITION_NOT_MET) and the error
// value is the fail reason; with every slot in use and the slot shared, OUT_OF_RESOURCES leaves
// the condition as it was.
bool PRESPsQueryCondition_setQueryParameters(PRESCondition *condition, int32_t *failReason, char **parameters,
                                             int32_t parameterCount, REDAWorker *worker);

// ---- getters ----

int32_t PRESPsReadCondition_getSampleStateMask(PRESCondition *condition);
int32_t PRESPsReadCondition_getViewStateMask(PRESCondition *condition);
int32_t PRESPsReadCondition_getInstanceStateMask(PRESCondition *condition);
void *PRESPsReadCondition_getUserObject(PRESCondition *condition);
// NULL for a read condition.
const char *PRESPsQueryCondition_getQueryExpression(PRESCondition *condition);
// NULL with PRECONDITION_NOT_MET for a read condition, else the slot's parameters with OK.
char **PRESPsQueryCondition_getQueryParameters(PRESCondition *condition, int32_t *parameterCount,
                                               int32_t *failReason);

// ---- trigger bookkeeping (the reader record held by the caller) ----

// Brings the read conditions' triggers to readTrigger.stateMask: conditions whose bits appeared
// become true, conditions that no longer meet the state become false.
bool PRESPsReader_updateReadConditionTriggers(PRESPsServiceReaderRW *reader, REDAWorker *worker);
// The same for the query conditions of one slot and queryTriggers[slot].
bool PRESPsReader_updateQueryConditionTriggers(PRESPsServiceReaderRW *reader, int32_t slot,
                                               REDAWorker *worker);
// The state word and the changed query slots a queue operation reported go to the reader's
// trigger records, and the conditions follow them.
void PRESPsReader_applyStates(PRESPsServiceReaderRW *reader, PRESReaderStateMask stateMask,
                              const PRESQuerySlotChanges &changes, REDAWorker *worker);
// On arrival: as update, but conditions whose bits appeared are only marked pending. True when
// some are (PRESPsReader_firePendingConditionTriggers then fires them).
bool PRESPsReader_markReadConditionTriggers(PRESPsServiceReaderRW *reader, REDAWorker *worker);
// After the listeners ran: each pending condition gets trigger 1 when its mask still meets its
// record's state, else a pulse; none stays pending.
bool PRESPsReader_firePendingConditionTriggers(PRESPsServiceReaderRW *reader, REDAWorker *worker);

// Hands every query slot in use to the reader's queue (enabling the reader created the queue)
// and stores the words it reports.
void PRESPsReader_configureQuerySlots(PRESPsServiceReaderRW *reader, REDAWorker *worker);

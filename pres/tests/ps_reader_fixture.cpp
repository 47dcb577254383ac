/*
 * Feeds samples straight into a keyed reader's collator and passes the resulting states on to that
 * reader's conditions and statuses. PsReader_addSample finds the reader's record through a table
 * cursor, calls the collator, then gives the reported masks to PsReader_deliver, which shares them
 * through the record's trigger fields. The fixture's methods wrap this with its own service, clock
 * and worker, and expect SetUp to have made the subscriber before a reader is created. The plugin
 * hooks supply each attached endpoint's data and copy samples out.
 */
#include "pres/tests/ps_reader_fixture.h"

#include "platform/reda/cursor.h"
#include "pres/service/ps_group.h"
#include "pres/service/ps_service_internal.h"
#include "pres/service/ps_status.h"
#include "pres/tests/cst_collator_fixture.h"

namespace prestest {

namespace {

PRESTypePluginEndpointData PsReader_attachPair(PRESTypePluginParticipantData,
                                               const PRESTypePluginEndpointInfo *, int, void *) {
    return new PairEndpoint();
}

// The cast names the type PsReader_attachPair allocated, so delete runs the PairEndpoint
// destructor.
void PsReader_detachPair(PRESTypePluginEndpointData endpointData) {
    delete static_cast<PairEndpoint *>(endpointData);
}

bool PsReader_copyPair(void *userSample, const void *sample, void *) {
    *static_cast<Pair *>(userSample) = *static_cast<const Pair *>(sample);
    return true;
}

// The key hash a Pair sample's instance has (the id in octet 3).
MIGKeyHash PsReader_keyHashOf(int32_t id) {
    return CstCollator_keyHash(id);
}

// What the reception path does with a queue's states: the reader's word and the changed slots
// to the conditions, read conditions only marked until the statuses are raised, then fired.
void PsReader_deliver(PRESPsServiceReaderRW *record, const PsReaderAddOutcome &outcome,
                      PRESReaderStateMask stateMask, const PRESQuerySlotChanges &changes,
                      REDAWorker *worker) {
    // The marking call takes no mask, so the new states must be in the record before it runs.
    record->readTrigger.stateMask = stateMask;
    PRESPsReader_markReadConditionTriggers(record, worker);
    for (int32_t slot = 0; slot < PRES_PS_READER_QUERY_SLOT_MAX; ++slot) {
        // Bit n stands for slot n: a mask of 5 updates slots 0 and 2, and slot 1 keeps the states
        // it had.
        if ((changes.mask & (1u << slot)) != 0) {
            record->queryTriggers[slot].stateMask = changes.states[slot];
            PRESPsReader_updateQueryConditionTriggers(record, slot, worker);
        }
    }
    if (outcome.dataAvailable) {
        PRESPsReader *handle = record->handle;
        handle->dataAvailablePending = 1;
        PRESStatusCondition_setStatusChanges(&handle->statusCondition, PRES_STATUS_DATA_AVAILABLE, false,
                                             worker);
        // A reader may have no group, and then only its own status is raised.
        if (handle->group != nullptr) {
            handle->group->dataOnReadersPending = 1;
            PRESStatusCondition_setStatusChanges(&handle->group->statusCondition, PRES_STATUS_DATA_ON_READERS,
                                                 false, worker);
        }
    }
    // Outside the dataAvailable branch, so conditions marked above fire even when the change made
    // no data available.
    PRESPsReader_firePendingConditionTriggers(record, worker);
}

}  // namespace

// The assignment replaces the whole plugin, so the two endpoint hooks have to be set after it.
void PsReader_usePairPlugin(PRESTypePlugin *plugin) {
    *plugin = Pair_queuePlugin(PRES_TYPEPLUGIN_USER_KEY);
    plugin->onEndpointAttached = PsReader_attachPair;
    plugin->onEndpointDetached = PsReader_detachPair;
}

bool PsReader_addSample(PRESPsService *service, PRESLocalEndpoint *reader, int32_t id, int32_t value,
                        int32_t changeKind, const QAVClockTime *sourceTime, const QAVClockTime &now,
                        REDAWorker *worker, PsReaderAddOutcome *outcome) {
    PRESPsServiceCursorStack cursors;
    REDACursor *cursor = cursors.push(PRESPsService_startCursor(
        &service->readerTable, 1, PRES_PS_SERVICE_READER_TABLE, false, "test", worker));
    // A failed cursor or lookup ends in null through the short circuit, so the record is opened
    // for modification only once the cursor stands on it.
    auto *record =
        cursor == nullptr || !REDACursor_gotoWeakReference(
                                 cursor, nullptr, &reinterpret_cast<PRESPsReader *>(reader)->recordWR)
            ? nullptr
            : static_cast<PRESPsServiceReaderRW *>(REDACursor_modifyReadWriteArea(cursor));
    if (record == nullptr || record->collator == nullptr) {
        ADD_FAILURE() << "the reader's record or collator cannot be had";
        return false;
    }
    PsReaderAddOutcome own;
    // With no outcome wanted, a local one takes the results and the code below needs no null
    // checks.
    PsReaderAddOutcome &o = outcome != nullptr ? *outcome : own;
    const Pair sample = {id, value};
    const MIGKeyHash keyHash = PsReader_keyHashOf(id);
    PRESInstanceHandle rejectedInstance = PRES_INSTANCE_HANDLE_NIL;
    // Starting from the current mask means that delivery stores the same states again if the
    // collator leaves them alone.
    PRESReaderStateMask stateMask = record->readTrigger.stateMask;
    PRESQuerySlotChanges changes = {};
    // Only a write carries the sample; for other change kinds the pointer is null and the key hash
    // alone tells the instance.
    o.added = PRESCstReaderCollator_addSample(
        record->collator, &o.dataAvailable, &o.sampleLost, &o.rejected, &o.rejectedReason, &rejectedInstance,
        PsReader_copyPair, changeKind == PRES_CST_READER_COLLATOR_CHANGE_WRITE ? &sample : nullptr, nullptr,
        &PS_READER_TEST_WRITER, &keyHash, sourceTime, changeKind, &now, &now, &stateMask, &changes);
    PsReader_deliver(record, o, stateMask, changes, worker);
    // True means the collator was asked, not that it kept the sample: a lost or rejected one shows
    // only in the outcome.
    return true;
}

void PsReaderTest::SetUp() {
    PsEndpointTest::SetUp();
    // A fatal assertion in the base SetUp returns only from that function, so it has to be checked
    // here before going on.
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(PRESTopic_enable(topic, nullptr, worker()));
    subscriber = enabledGroup(false);
    ASSERT_NE(subscriber, nullptr);
}

PRESLocalEndpoint *PsReaderTest::keyedReader(const PRESPsReaderProperty &property) {
    PRESLocalEndpoint *endpoint = create(subscriber, PRES_ENTITY_KIND_READER_WITH_KEY, &property);
    // The order matters: the record's collator is looked at only after creation and enabling have
    // succeeded.
    if (endpoint == nullptr || !table()->enableLocalEndpoint(table(), nullptr, endpoint, worker()) ||
        readerRecord(endpoint)->collator == nullptr) {
        ADD_FAILURE() << "the keyed reader is not enabled";
        return nullptr;
    }
    return endpoint;
}

bool PsReaderTest::add(PRESLocalEndpoint *reader, int32_t id, int32_t value, int32_t changeKind,
                       const QAVClockTime *sourceTime, PsReaderAddOutcome *outcome) {
    return PsReader_addSample(service(), reader, id, value, changeKind, sourceTime, f.base.testClock.now(),
                              worker(), outcome);
}

bool PsReaderTest::readOrTake(bool take, PRESLocalEndpoint *reader, Loan *loan, int32_t maxSamples,
                              int32_t sampleStates, int32_t viewStates, int32_t instanceStates,
                              int32_t *failReason) {
    // Gives back what an earlier call lent before its pointers and token are overwritten, so one
    // Loan can serve several reads.
    loan->finish();
    // Set before the call because the Loan's destructor needs both to return the samples.
    loan->reader = handle(reader);
    loan->worker = worker();
    return (take ? PRESPsReader_take : PRESPsReader_read)(
        handle(reader), failReason, &loan->samples, &loan->count, &loan->infos, &loan->token, maxSamples,
        sampleStates, viewStates, instanceStates, worker());
}

::testing::AssertionResult PsReaderTest::collatorConsistent(PRESLocalEndpoint *reader) {
    const PRESCstReaderCollator *collator = readerRecord(reader)->collator;
    if (collator == nullptr) {
        return ::testing::AssertionFailure() << "no collator";
    }
    return CstCollator_checkInvariants(collator);
}

}  // namespace prestest

// The event, receiver pool and database policies in the forms the participant's lower layers
// are built from: the facade's event generator and receive threads (in the presentation
// participant property) and the active database's property.
//
// The growth words that the API has no field for are written as -1 (no limit of their own)
// and not read back.

#include <cstdint>

#include "dds_c/qos/thread_settings_presentation.h"
#include "dds_c/types/presentation_conversions.h"
#include "platform/reda/weak_reference.h"
#include "wire/netio/receiver.h"

namespace {

// The skiplist level lives in one octet below; 31 is the deepest the API allows.
constexpr int32_t DDS_DATABASE_SKIPLIST_LEVEL_CAP = 31;

}  // namespace

// ---- event ----

DDS_ReturnCode_t DDS_EventQosPolicy_to_presentation_qos_policy(const DDS_EventQosPolicy *self,
                                                               PRESParticipantProperty *pres) {
    // A reference into pres, so the writes below land directly in the participant property and
    // need no copy back.
    QAVEventActiveGeneratorProperty &generator = pres->activeFacadeProperty.activeEventGenerator;
    // The code is held rather than returned at once so that the pool words are stored even after a
    // refusal. With CPU 1024 in the thread's list, the caller gets DDS_RETCODE_BAD_PARAMETER and
    // still finds the new event counts in the property.
    const DDS_ReturnCode_t result =
        DDS_ThreadSettings_to_presentation_thread_settingsI(&self->thread, &generator.threadSettings);
    // The counts pass through unchecked and unclamped: initial_count 256 with max_count -1 is
    // stored as {256, -1, -1}.
    generator.eventPoolGrowth.initial = self->initial_count;
    generator.eventPoolGrowth.maximal = self->max_count;
    generator.eventPoolGrowth.increment = -1;
    return result;
}

// Reverse of the conversion above. The growth increment has no counterpart in the policy and is
// dropped, so a property read back and written again ends with increment -1, whatever it held
// before.
DDS_ReturnCode_t DDS_EventQosPolicy_from_presentation_qos_policy(DDS_EventQosPolicy *self,
                                                                 const PRESParticipantProperty *pres) {
    const QAVEventActiveGeneratorProperty &generator = pres->activeFacadeProperty.activeEventGenerator;
    const DDS_ReturnCode_t result =
        DDS_ThreadSettings_from_presentation_thread_settingsI(&self->thread, &generator.threadSettings);
    // Runs whatever the thread settings answered, so the counts are valid in self even when the
    // result is not DDS_RETCODE_OK.
    self->initial_count = generator.eventPoolGrowth.initial;
    self->max_count = generator.eventPoolGrowth.maximal;
    return result;
}

// ---- receiver pool ----

DDS_ReturnCode_t DDS_ReceiverPoolQosPolicy_to_presentation_qos_policy(const DDS_ReceiverPoolQosPolicy *self,
                                                                      PRESParticipantProperty *pres) {
    COMMENDFacadeProperty &facade = pres->activeFacadeProperty;
    // The policy's sense is the opposite of the flag's: asking for receive threads clears the bit.
    // Masking with the complement, or or-ing the bit in, leaves the neighbours alone: with bit 0
    // as the flag, flags 6 become 7 for FALSE and return to 6 for TRUE.
    if (self->use_receive_threads) {
        facade.receiver.flags &= ~QAV_NETIO_RECEIVER_FLAG_LEAST_SERVICED;
    } else {
        facade.receiver.flags |= QAV_NETIO_RECEIVER_FLAG_LEAST_SERVICED;
    }
    // Kept until the end so that the buffer and table words below are written even when the
    // thread's CPU list or rotation is refused.
    const DDS_ReturnCode_t result =
        DDS_ThreadSettings_to_presentation_thread_settingsI(&self->thread, &facade.receiveThread);
    facade.receiveBufferSize = self->buffer_size;
    facade.receiveBufferAlignment = self->buffer_alignment;
    // The thread counts size the table as they stand; no comparison of the initial with the
    // maximal count is made here.
    facade.threadTable.initial = self->initial_receive_threads;
    facade.threadTable.maximal = self->max_receive_threads;
    facade.threadTable.increment = -1;
    return result;
}

DDS_ReturnCode_t DDS_ReceiverPoolQosPolicy_from_presentation_qos_policy(DDS_ReceiverPoolQosPolicy *self,
                                                                        const PRESParticipantProperty *pres) {
    const COMMENDFacadeProperty &facade = pres->activeFacadeProperty;
    // A clear flag reads back as TRUE, mirroring the inversion used when writing. The other
    // receiver flag bits have no field in the policy and are ignored.
    self->use_receive_threads = (facade.receiver.flags & QAV_NETIO_RECEIVER_FLAG_LEAST_SERVICED) == 0
                                    ? DDS_BOOLEAN_TRUE
                                    : DDS_BOOLEAN_FALSE;
    const DDS_ReturnCode_t result =
        DDS_ThreadSettings_from_presentation_thread_settingsI(&self->thread, &facade.receiveThread);
    self->buffer_size = facade.receiveBufferSize;
    self->buffer_alignment = facade.receiveBufferAlignment;
    self->initial_receive_threads = facade.threadTable.initial;
    self->max_receive_threads = facade.threadTable.maximal;
    return result;
}

// ---- database ----

DDS_ReturnCode_t DDS_DatabaseQosPolicy_to_presentation_qos_policy(const DDS_DatabaseQosPolicy *self,
                                                                  QAVEventActiveDatabaseProperty *pres,
                                                                  int32_t nameNumberA, int32_t nameNumberB,
                                                                  int32_t nameKind) {
    REDADatabaseProperty &database = pres->database;
    // The policy's block size becomes the initial record count; the other two growth words are
    // constants, which is why the reverse conversion reads the initial word alone.
    database.recordGrowth.initial = self->table_allocation_block_size;
    database.recordGrowth.maximal = -1;
    database.recordGrowth.increment = -1;
    // The cap is applied before the narrowing cast because the octet cannot hold large values: 300
    // cast directly would become 44, whereas here it becomes 31. A level of 31 or less is taken
    // unchanged.
    const int32_t level = self->max_skiplist_level > DDS_DATABASE_SKIPLIST_LEVEL_CAP
                              ? DDS_DATABASE_SKIPLIST_LEVEL_CAP
                              : self->max_skiplist_level;
    database.skiplistMaximumLevel = static_cast<int8_t>(level);
    database.expectedNodes = self->initial_records;
    database.initialWeakReferences = self->initial_weak_references;
    // Folds all negative limits into one value, so -5 is stored as -1, while 0 stays 0.
    database.maximumWeakReferences = self->max_weak_references < 0 ? -1 : self->max_weak_references;
    // A refusal is remembered but does not stop the cleanup period and the name words from being
    // stored.
    const DDS_ReturnCode_t result =
        DDS_ThreadSettings_to_presentation_thread_settingsI(&self->thread, &pres->threadSettings);
    DDS_Duration_to_clock_time(&self->cleanup_period, &pres->cleanupPeriod);
    // These words come from the caller, not from the policy, so the reverse conversion has nowhere
    // to put them and leaves them out.
    pres->nameNumberA = nameNumberA;
    pres->nameNumberB = nameNumberB;
    pres->nameKind = nameKind;
    return result;
}

// Not an exact inverse: values changed on the way down stay changed. A skiplist level of 40
// written to the property comes back as 31, and a weak reference limit of -5 as -1. The field
// shutdown_cleanup_period is not touched here.
DDS_ReturnCode_t DDS_DatabaseQosPolicy_from_presentation_qos_policy(DDS_DatabaseQosPolicy *self,
                                                                    const QAVEventActiveDatabaseProperty *pres) {
    const REDADatabaseProperty &database = pres->database;
    self->table_allocation_block_size = database.recordGrowth.initial;
    self->max_skiplist_level = static_cast<int8_t>(database.skiplistMaximumLevel);
    self->initial_records = database.expectedNodes;
    self->initial_weak_references = database.initialWeakReferences;
    // Undoes the replacement of an unlimited count by the manager's own cap. A stored -1 does not
    // match the cap and passes through the second branch as -1, so both forms give the same policy
    // value.
    self->max_weak_references = database.maximumWeakReferences == REDA_WEAK_REFERENCE_MAXIMUM_LIMIT
                                    ? DDS_LENGTH_UNLIMITED
                                    : database.maximumWeakReferences;
    const DDS_ReturnCode_t result =
        DDS_ThreadSettings_from_presentation_thread_settingsI(&self->thread, &pres->threadSettings);
    DDS_Duration_from_clock_time(&self->cleanup_period, &pres->cleanupPeriod);
    return result;
}

// The shutdown period lives in the participant property, not in the database property, so a
// complete conversion of the policy takes this call as well as the one for the active database. It
// reports DDS_RETCODE_OK in all cases.
DDS_ReturnCode_t DDS_DatabaseQosPolicy_to_participant_property(const DDS_DatabaseQosPolicy *self,
                                                               PRESParticipantProperty *pres) {
    DDS_Duration_to_clock_time(&self->shutdown_cleanup_period, &pres->activeFacadeProperty.shutdownPollPeriod);
    return DDS_RETCODE_OK;
}

// Fills in the one field that the conversion from the database property leaves alone; a caller
// rebuilding a whole policy needs both.
DDS_ReturnCode_t DDS_DatabaseQosPolicy_from_participant_property(DDS_DatabaseQosPolicy *self,
                                                                 const PRESParticipantProperty *pres) {
    DDS_Duration_from_clock_time(&self->shutdown_cleanup_period, &pres->activeFacadeProperty.shutdownPollPeriod);
    return DDS_RETCODE_OK;
}

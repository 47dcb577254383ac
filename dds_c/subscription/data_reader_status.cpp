// What a data reader reports: its communication statuses read (and their change counts reset)
// from the presentation reader, the status records' finalizers, the changed-status mask and the
// handles of the writers it is matched with.

#include "dds_c/subscription/data_reader_status.h"

#include <algorithm>
#include <vector>

#include "dds_c/participant/participant_accessors.h"
#include "dds_c/subscription/data_reader_impl.h"
#include "dds_c/types/dds_log.h"
#include "dds_c/types/presentation_conversions.h"
#include "pres/reader/ps_reader_delivery.h"
#include "pres/reader/ps_reader_historical.h"
#include "pres/reader/reader_state.h"
#include "pres/service/ps_local_endpoint.h"
#include "pres/service/ps_status.h"

// Answers what a data reader has to report through three kinds of calls. A status getter admits
// the call, has the presentation reader fill a zeroed local record, and then copies that into the
// application's record, mostly through a conversion that other code can call too. The
// changed-status mask is read straight from the presentation reader under the same legality test.
// The matched publications are listed by a begin, a walk and an end over an iterator, where the
// end has to follow a successful begin whatever the walk returned. The finalizers stand apart and
// need no reader.
#define DDSDataReader_log(level, method, ...) \
    DDSLog_logIf(DDS_SUBMODULE_MASK_DATAREADER, level, method, __VA_ARGS__)
// Same logging under the publication submodule instead of the data reader's. The conversion of a
// rejected sample's reason uses it; the finalizers name their submodule in the call.
#define DDSDataReaderStatus_log(level, method, ...) \
    DDSLog_logIf(DDS_SUBMODULE_MASK_PUBLICATION, level, method, __VA_ARGS__)

namespace {

// Highest rejection reason the conversion lets through, so 0 to 6 are accepted and 7 is reported
// as unknown. It has to move together with DDS_SampleRejectedStatusKind, because a reason within
// the range is cast to that type as it is.
constexpr int32_t DDS_SAMPLE_REJECTED_REASON_MAX = 6;

// The common start of every getter: the arguments and the caller's thread. OK to go on.
DDS_ReturnCode_t DDSDataReaderStatus_admit(DDS_DataReader *reader, const void *status, const char *methodName,
                                           REDAWorker **worker) {
    // The null test comes first, since the entity and the worker are both reached through reader.
    // Enabling is not tested here, so this admission does not turn away a reader that is not
    // enabled yet.
    if (reader == nullptr || status == nullptr) {
        DDSDataReader_log(QAVLog_LEVEL_ERROR, methodName, &DDS_LOG_BAD_PARAMETER_s,
                          reader == nullptr ? "self" : "status");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    DDS_Entity *entity = &reader->as_entity;
    *worker = DDS_DomainEntity_get_workerI(entity);
    if (!DDS_DomainParticipant_is_operation_legalI(entity->participant, entity->exclusive_area,
                                                   DDS_BOOLEAN_FALSE, nullptr, *worker)) {
        DDSDataReader_log(QAVLog_LEVEL_ERROR, methodName, &DDS_LOG_ILLEGAL_OPERATION);
        return DDS_RETCODE_ILLEGAL_OPERATION;
    }
    return DDS_RETCODE_OK;
}

// Common part of the finalizers: it refuses null and otherwise does nothing, as a record of plain
// values has nothing to release. The submodule is a parameter because the finalizers do not all
// log under the same one.
template <typename Status>
DDS_ReturnCode_t DDSDataReaderStatus_finalize(Status *self, const char *methodName, uint32_t submodule) {
    if (self == nullptr) {
        DDSLog_logIf(submodule, QAVLog_LEVEL_ERROR, methodName, &DDS_LOG_BAD_PARAMETER_s, "self");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    return DDS_RETCODE_OK;
}

}  // namespace

// ---- conversions ----

void DDS_RequestedDeadlineMissedStatus_from_presentationI(DDS_RequestedDeadlineMissedStatus *self,
                                                          const PRESDeadlineMissedStatus *status) {
    self->total_count = status->totalCount;
    self->total_count_change = status->totalCountChange;
    self->last_instance_handle = DDS_InstanceHandle_from_presentationI(status->lastInstanceHandle);
}

DDS_Boolean DDS_RequestedIncompatibleQosStatus_from_presentationI(DDS_RequestedIncompatibleQosStatus *self,
                                                                  const PRESIncompatibleQosStatus *status) {
    // Counts and policy id are written before the sequence is copied. If the copy fails, the
    // function returns FALSE with those fields already set, so a caller must not take the record
    // as untouched.
    self->total_count = status->totalCount;
    self->total_count_change = status->totalCountChange;
    self->last_policy_id =
        status->lastPolicyId != 0 ? DDS_QosPolicyId_from_presentation_idI(status->lastPolicyId) : 0;
    // Without a last policy no pairs are passed on; otherwise all PRES_QOS_POLICY_COUNT entries
    // are. The test is on the translated id, so an id that translates to 0 is handled like no
    // policy at all.
    const int32_t pairs = self->last_policy_id != 0 ? PRES_QOS_POLICY_COUNT : 0;
    return DDS_QosPolicyCountSeq_from_presentation_sequence(&self->policies, status->policies, pairs) ==
                   DDS_RETCODE_OK
               ? DDS_BOOLEAN_TRUE
               : DDS_BOOLEAN_FALSE;
}

DDS_Boolean DDS_SampleRejectedStatus_from_presentation_status(DDS_SampleRejectedStatus *self,
                                                              const PRESSampleRejectedStatus *status) {
    self->total_count = status->totalCount;
    self->total_count_change = status->totalCountChange;
    self->last_instance_handle = DDS_InstanceHandle_from_presentationI(status->lastInstanceHandle);
    // An unknown reason must not reach the cast below, which would give the application a value
    // outside its enumeration. With lastReason 7 the record says DDS_NOT_REJECTED and the result
    // is FALSE, though the counts and the handle are already filled in; with 6 it passes.
    if (status->lastReason < 0 || status->lastReason > DDS_SAMPLE_REJECTED_REASON_MAX) {
        DDSDataReaderStatus_log(QAVLog_LEVEL_ERROR, "DDS_SampleRejectedStatus_from_presentation_status",
                                &DDS_LOG_GET_FAILURE_s, "SampleRejectedStatus (unknown kind)");
        self->last_reason = DDS_NOT_REJECTED;
        return DDS_BOOLEAN_FALSE;
    }
    self->last_reason = static_cast<DDS_SampleRejectedStatusKind>(status->lastReason);
    return DDS_BOOLEAN_TRUE;
}

// Alive and not alive writers are counted apart, each with its own change, and a change can be
// negative. When one of three alive writers loses its liveliness, the counts go from 3 and 0 to 2
// and 1, and the changes are -1 and +1.
void DDS_LivelinessChangedStatus_from_presentationI(DDS_LivelinessChangedStatus *self,
                                                    const PRESLivelinessChangedStatus *status) {
    self->alive_count = status->aliveCount;
    self->not_alive_count = status->notAliveCount;
    self->alive_count_change = status->aliveCountChange;
    self->not_alive_count_change = status->notAliveCountChange;
    self->last_publication_handle = DDS_InstanceHandle_from_presentationI(status->lastHandle);
}

// The total only grows with new matches, while the current count also falls when a writer goes.
// Two writers matched at the same time, one of them gone since, give a total of 2, a current count
// of 1 and a current_count_max of 2.
void DDS_SubscriptionMatchedStatus_from_presentationI(DDS_SubscriptionMatchedStatus *self,
                                                      const PRESMatchedStatus *status) {
    self->total_count = status->totalCount;
    self->total_count_change = status->totalCountChange;
    self->current_count = status->currentCount;
    self->current_count_max = status->currentCountPeak;
    self->current_count_change = status->currentCountChange;
    self->last_publication_handle = DDS_InstanceHandle_from_presentationI(status->lastHandle);
}

// ---- finalizers ----

DDS_ReturnCode_t DDS_RequestedIncompatibleQosStatus_finalize(DDS_RequestedIncompatibleQosStatus *self) {
    // The null test runs first because the sequence is reached through self. This finalizer has
    // more to do than the others: the policies sequence is filled by the conversion above and has
    // storage to release, so an application that read this status has to finalize it.
    const DDS_ReturnCode_t result = DDSDataReaderStatus_finalize(
        self, "DDS_RequestedIncompatibleQosStatus_finalize", DDS_SUBMODULE_MASK_PUBLICATION);
    if (result == DDS_RETCODE_OK) {
        DDS_QosPolicyCountSeq_finalize(&self->policies);
    }
    return result;
}

DDS_ReturnCode_t DDS_SampleRejectedStatus_finalize(DDS_SampleRejectedStatus *self) {
    return DDSDataReaderStatus_finalize(self, "DDS_SampleRejectedStatus_finalize",
                                        DDS_SUBMODULE_MASK_PUBLICATION);
}

DDS_ReturnCode_t DDS_LivelinessChangedStatus_finalize(DDS_LivelinessChangedStatus *self) {
    return DDSDataReaderStatus_finalize(self, "DDS_LivelinessChangedStatus_finalize",
                                        DDS_SUBMODULE_MASK_PUBLICATION);
}

DDS_ReturnCode_t DDS_RequestedDeadlineMissedStatus_finalize(DDS_RequestedDeadlineMissedStatus *self) {
    return DDSDataReaderStatus_finalize(self, "DDS_RequestedDeadlineMissedStatus_finalize",
                                        DDS_SUBMODULE_MASK_PUBLICATION);
}

DDS_ReturnCode_t DDS_SampleLostStatus_finalize(DDS_SampleLostStatus *self) {
    return DDSDataReaderStatus_finalize(self, "DDS_SampleLostStatus_finalize",
                                        DDS_SUBMODULE_MASK_PUBLICATION);
}

// Same null test as the other finalizers, but logged under the data reader submodule and not the
// publication one.
DDS_ReturnCode_t DDS_SubscriptionMatchedStatus_finalize(DDS_SubscriptionMatchedStatus *self) {
    return DDSDataReaderStatus_finalize(self, "DDS_SubscriptionMatchedStatus_finalize",
                                        DDS_SUBMODULE_MASK_DATAREADER);
}

// ---- getters ----

DDS_ReturnCode_t DDS_DataReader_get_requested_deadline_missed_status(
    DDS_DataReader *self, DDS_RequestedDeadlineMissedStatus *status) {
    static const char *const METHOD_NAME = "DDS_DataReader_get_requestedDeadlineMissedStatus_ex";
    REDAWorker *worker = nullptr;
    DDS_ReturnCode_t result = DDSDataReaderStatus_admit(self, status, METHOD_NAME, &worker);
    if (result != DDS_RETCODE_OK) {
        return result;
    }
    // The local record receives the presentation reader's values, and status is written only after
    // the read has succeeded, so a failed read leaves the application's record as it was.
    PRESDeadlineMissedStatus local = {};
    // The argument true asks for the change count to be reset with the read. Of 5 missed deadlines
    // with 2 since the last call, this call reports total 5 and change 2, and a next call with
    // nothing new reports total 5 and change 0.
    if (!PRESPsReader_getRequestedDeadlineMissedStatus(self->presentation_reader, &local, true, worker)) {
        DDSDataReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_GET_s, "status");
        return DDS_RETCODE_ERROR;
    }
    DDS_RequestedDeadlineMissedStatus_from_presentationI(status, &local);
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_DataReader_get_requested_incompatible_qos_status(
    DDS_DataReader *self, DDS_RequestedIncompatibleQosStatus *status) {
    static const char *const METHOD_NAME = "DDS_DataReader_get_requested_incompatible_qos_status_ex";
    REDAWorker *worker = nullptr;
    DDS_ReturnCode_t result = DDSDataReaderStatus_admit(self, status, METHOD_NAME, &worker);
    if (result != DDS_RETCODE_OK) {
        return result;
    }
    PRESIncompatibleQosStatus local = {};
    if (!PRESPsReader_getRequestedIncompatibleQosStatus(self->presentation_reader, &local, true, worker)) {
        DDSDataReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_GET_s, "status");
        return DDS_RETCODE_ERROR;
    }
    // Unlike the plain records, this one can fail after a successful read, since the policies
    // sequence may have to grow. The log line tells the two failures apart; the return code is the
    // same.
    if (!DDS_RequestedIncompatibleQosStatus_from_presentationI(status, &local)) {
        DDSDataReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_COPY_FAILURE_s, "status");
        return DDS_RETCODE_ERROR;
    }
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_DataReader_get_sample_rejected_status(DDS_DataReader *self,
                                                           DDS_SampleRejectedStatus *status) {
    static const char *const METHOD_NAME = "DDS_DataReader_get_sample_rejected_status_ex";
    REDAWorker *worker = nullptr;
    DDS_ReturnCode_t result = DDSDataReaderStatus_admit(self, status, METHOD_NAME, &worker);
    if (result != DDS_RETCODE_OK) {
        return result;
    }
    PRESSampleRejectedStatus local = {};
    if (!PRESPsReader_getSampleRejectedStatus(self->presentation_reader, &local, true, worker)) {
        DDSDataReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_GET_s, "status");
        return DDS_RETCODE_ERROR;
    }
    if (!DDS_SampleRejectedStatus_from_presentation_status(status, &local)) {
        DDSDataReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_COPY_FAILURE_s, "status");
        return DDS_RETCODE_ERROR;
    }
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_DataReader_get_liveliness_changed_status(DDS_DataReader *self,
                                                              DDS_LivelinessChangedStatus *status) {
    static const char *const METHOD_NAME = "DDS_DataReader_get_liveliness_changed_status_ex";
    REDAWorker *worker = nullptr;
    DDS_ReturnCode_t result = DDSDataReaderStatus_admit(self, status, METHOD_NAME, &worker);
    if (result != DDS_RETCODE_OK) {
        return result;
    }
    PRESLivelinessChangedStatus local = {};
    if (!PRESPsReader_getLivelinessChangedStatus(self->presentation_reader, &local, true, worker)) {
        DDSDataReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_GET_s, "status");
        return DDS_RETCODE_ERROR;
    }
    DDS_LivelinessChangedStatus_from_presentationI(status, &local);
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_DataReader_get_sample_lost_status(DDS_DataReader *self, DDS_SampleLostStatus *status) {
    static const char *const METHOD_NAME = "DDS_DataReader_get_sample_lost_status_ex";
    REDAWorker *worker = nullptr;
    DDS_ReturnCode_t result = DDSDataReaderStatus_admit(self, status, METHOD_NAME, &worker);
    if (result != DDS_RETCODE_OK) {
        return result;
    }
    PRESCountStatus local = {};
    if (!PRESPsReader_getSampleLostStatus(self->presentation_reader, &local, true, worker)) {
        DDSDataReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_GET_s, "status");
        return DDS_RETCODE_ERROR;
    }
    // A plain count record has no handle or reason to translate, so its two numbers are copied in
    // place without a conversion function.
    status->total_count = local.totalCount;
    status->total_count_change = local.totalCountChange;
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_DataReader_get_subscription_matched_status(DDS_DataReader *self,
                                                                DDS_SubscriptionMatchedStatus *status) {
    static const char *const METHOD_NAME = "DDS_DataReader_get_subscription_matched_status_ex";
    REDAWorker *worker = nullptr;
    DDS_ReturnCode_t result = DDSDataReaderStatus_admit(self, status, METHOD_NAME, &worker);
    if (result != DDS_RETCODE_OK) {
        return result;
    }
    PRESMatchedStatus local = {};
    if (!PRESPsReader_getSubscriptionMatchStatus(self->presentation_reader, &local, true, worker)) {
        DDSDataReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_GET_FAILURE_s, "status");
        return DDS_RETCODE_ERROR;
    }
    DDS_SubscriptionMatchedStatus_from_presentationI(status, &local);
    return DDS_RETCODE_OK;
}

// Gives the changed statuses as the API's mask. An illegal call gives 0, which reads the same as
// no change, so only the log line tells the two apart. entity is used without a null test, so the
// caller must pass an existing one.
DDS_StatusMask DDS_DataReader_get_status_changesI(DDS_Entity *entity) {
    if (!DDS_DomainParticipant_is_operation_legalI(entity->participant, entity->exclusive_area,
                                                   DDS_BOOLEAN_FALSE, nullptr,
                                                   DDS_DomainEntity_get_workerI(entity))) {
        DDSDataReader_log(QAVLog_LEVEL_ERROR, "DDS_DataReader_get_status_changesI",
                          &DDS_LOG_ILLEGAL_OPERATION);
        return 0;
    }
    // The cast back holds only for an entity that is the as_entity of a DDS_DataReader, and only
    // while as_entity stands at the start of that type.
    auto *reader = reinterpret_cast<DDS_DataReader *>(entity);
    return DDS_StatusMask_from_presentation_maskI(
        PRESPsReader_getStatusChange(reader->presentation_reader, DDS_DomainEntity_get_workerI(entity)));
}

// ---- matched publications ----

namespace {

// The iterator's handles into handles, on one snapshot: all of them are taken first, in one walk
// under the reader's lock, and an owning sequence is sized from what the walk found. The size hint
// the iterator gives (the service's remote writers) is read apart from the walk: while writers came
// and went it was below what the walk listed, and a sequence sized from it ran out of room and the
// query failed with an error line.
DDS_ReturnCode_t DDSDataReader_fillMatchedWriters(DDS_DataReader *self, DDS_InstanceHandleSeq *handles,
                                                  REDACursor *iterator, DDS_Boolean owned,
                                                  REDAWorker *worker) {
    static const char *const METHOD_NAME = "DDS_DataReader_get_matched_publications";
    std::vector<PRESInstanceHandle> snapshot;
    PRESInstanceHandle handle = {};
    int32_t failReason = PRES_RETCODE_OK;
    // The presentation layer ends the walk the same way whether it ran out of writers or could not
    // claim one (which it logs): both end the list here.
    while (PRESPsReader_getNextMatchingPsWriter(self->presentation_reader, &failReason, iterator, &handle,
                                                worker)) {
        snapshot.push_back(handle);
    }
    const DDS_Long count = (DDS_Long)snapshot.size();
    // Only an owning sequence may be enlarged, and only when it is too small. A loaned one keeps
    // the application's buffer and size, so owned is tested before set_maximum can be reached.
    if (owned && DDS_InstanceHandleSeq_get_maximum(handles) < count &&
        !DDS_InstanceHandleSeq_set_maximum(handles, count)) {
        DDSDataReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_SET_FAILURE_s, "maximum");
        return DDS_RETCODE_ERROR;
    }
    // With 6 writers, an owning sequence of maximum 4 has been grown to 6 and takes them all,
    // while a loaned one of maximum 4 takes the first 4. With a maximum of 8 the smaller number,
    // 6, is stored.
    const DDS_Long stored = std::min(count, DDS_InstanceHandleSeq_get_maximum(handles));
    // The length is set before the loop so that each reference taken below lies within it. With no
    // writers it becomes 0, and no handles of an earlier call are left to be read.
    DDS_InstanceHandleSeq_set_length(handles, stored);
    for (DDS_Long index = 0; index < stored; ++index) {
        *DDS_InstanceHandleSeq_get_reference(handles, index) =
            DDS_InstanceHandle_from_presentationI(snapshot[(size_t)index]);
    }
    if (stored < count) {  // a loaned sequence: what fits, and the warning
        DDSDataReader_log(QAVLog_LEVEL_WARNING, METHOD_NAME, &DDS_LOG_FAILURE_s, "sequence out of space");
        return DDS_RETCODE_OUT_OF_RESOURCES;
    }
    return DDS_RETCODE_OK;
}

}  // namespace

// Lists the handles of the writers matched now. Unlike the status getters above it demands an
// enabled reader. After DDS_RETCODE_OUT_OF_RESOURCES the sequence still holds as many handles as
// fitted.
DDS_ReturnCode_t DDS_DataReader_get_matched_publications(DDS_DataReader *self,
                                                         DDS_InstanceHandleSeq *publication_handles) {
    static const char *const METHOD_NAME = "DDS_DataReader_get_matched_publications";
    if (self == nullptr || publication_handles == nullptr) {
        DDSDataReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s,
                          self == nullptr ? "self" : "publication_handles");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    DDS_Entity *entity = &self->as_entity;
    REDAWorker *worker = DDS_DomainEntity_get_workerI(entity);
    // The guard is a named object, so it lives until the function returns and spans the checks and
    // the whole walk. It needs the worker and self->topic_description, hence its place after the
    // null test.
    DDS_EntityActivityGuard labels(entity, worker, &DDS_ACTIVITY_GET_MATCHED_s, 0, "Pubs",
                                   self->topic_description);
    if (!DDS_Entity_is_enabledI(entity)) {
        DDSDataReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_NOT_ENABLED);
        return DDS_RETCODE_NOT_ENABLED;
    }
    if (!DDS_DomainParticipant_is_operation_legalI(entity->participant, entity->exclusive_area,
                                                   DDS_BOOLEAN_FALSE, nullptr, worker)) {
        DDSDataReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_ILLEGAL_OPERATION);
        return DDS_RETCODE_ILLEGAL_OPERATION;
    }
    const DDS_Boolean owned = DDS_InstanceHandleSeq_has_ownership(publication_handles);
    REDACursor *iterator = nullptr;
    if (!PRESPsReader_beginGetMatchingPsWriters(self->presentation_reader, &iterator, nullptr, worker)) {
        DDSDataReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_GET_FAILURE_s,
                          "PRESPsReader_beginGetMatchingPsWriters");
        return DDS_RETCODE_ERROR;
    }
    // The result is kept and not returned at once, because the iteration has to be ended also when
    // the sequence could not be filled.
    const DDS_ReturnCode_t result =
        DDSDataReader_fillMatchedWriters(self, publication_handles, iterator, owned, worker);
    // A failure to end the iteration takes the place of the fill's result, even of a success;
    // handles already stored stay in the sequence.
    if (!PRESPsReader_endGetMatchingPsWriters(self->presentation_reader, iterator, worker)) {
        DDSDataReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_GET_FAILURE_s,
                          "PRESPsReader_endGetMatchingPsWriters");
        return DDS_RETCODE_ERROR;
    }
    return result;
}

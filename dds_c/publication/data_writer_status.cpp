// A data writer's statuses as the application reads them, its changed-status mask, the waits on
// its samples, flushing, asserting liveliness and the handles of its matched readers.
//
// Every getter runs the same checks in the same order (arguments, enabling where needed,
// legality against the writer's own area, so that its listeners may call them), reads the
// presentation writer's record into a zeroed presentation status and converts it.

#include <algorithm>
#include <cstring>
#include <vector>

#include "dds_c/entity/topic_impl.h"
#include "dds_c/participant/participant_accessors.h"
#include "dds_c/publication/data_writer_impl.h"
#include "dds_c/types/dds_log.h"
#include "dds_c/types/presentation_conversions.h"
#include "pres/service/ps_local_endpoint.h"
#include "pres/service/ps_status.h"
#include "pres/writer/ps_writer_batch.h"
#include "pres/writer/ps_writer_liveliness.h"
#include "pres/writer/ps_writer_status.h"
#include "pres/writer/ps_writer_wait.h"

// Lets an application query a data writer and wait on it, by translating between the DDS types it
// sees and the records of the presentation writer underneath. The getters, waits, flush,
// liveliness assertion and matched-reader query pass through DDS_DataWriter_check_queryI, which
// also supplies the worker that the presentation calls take. The status getters are stamped out by
// a macro over one template that joins a presentation read to a conversion function, so a new
// status needs a converter and one macro line. The waits, the liveliness assertion and the
// matched-reader query also hold an activity guard until they return.
#define DDSDataWriter_log(level, method, ...) \
    DDSLog_logIf(DDS_SUBMODULE_MASK_PUBLICATION, level, method, __VA_ARGS__)

namespace {

// DDSWriterStatus_wait hands a pointer to one of these two templates to its activity guard. At
// namespace scope they outlive any guard that refers to them.
const QAVLogMessageTemplate DDS_ACTIVITY_WAIT_FOR_ACKS = {0x020F1C05, "WAIT FOR ACKS"};
const QAVLogMessageTemplate DDS_ACTIVITY_WAIT_FOR_ASYNC_PUB = {0x020F1C06, "WAIT FOR ASYNC_PUB"};

}  // namespace

// The gate for the query calls. The out pointer is compared with null but neither read nor
// written, so callers without an output argument pass self twice, and the waits pass their
// timeout. *worker is assigned once the null and enabled checks have passed; after BAD_PARAMETER
// or NOT_ENABLED it still holds the caller's value, so use it only when the result is
// DDS_RETCODE_OK.
DDS_ReturnCode_t DDS_DataWriter_check_queryI(DDS_DataWriter *self, const void *out, const char *outName,
                                             bool enabledRequired, const char *method, REDAWorker **worker) {
    // When both pointers are null, the log names self, since self is the one tested for the
    // message.
    if (self == nullptr || out == nullptr) {
        DDSDataWriter_log(QAVLog_LEVEL_ERROR, method, &DDS_LOG_BAD_PARAMETER_s,
                          self == nullptr ? "self" : outName);
        return DDS_RETCODE_BAD_PARAMETER;
    }
    // The status getters other than the cache status pass false, so they work on a writer that is
    // not yet enabled. The cache status, the waits, flush, the liveliness assertion and the
    // matched-reader query pass true.
    if (enabledRequired && !DDS_Entity_is_presentation_enabledI(&self->as_entity)) {
        DDSDataWriter_log(QAVLog_LEVEL_ERROR, method, &DDS_LOG_NOT_ENABLED);
        return DDS_RETCODE_NOT_ENABLED;
    }
    DDS_DomainParticipant *participant = self->as_entity.participant;
    *worker = DDS_DomainParticipant_get_workerI(participant);
    // The legality test takes the worker just obtained, so the lookup has to come first.
    if (!DDS_DomainParticipant_is_operation_legalI(participant, self->as_entity.exclusive_area,
                                                   DDS_BOOLEAN_FALSE, nullptr, *worker)) {
        DDSDataWriter_log(QAVLog_LEVEL_ERROR, method, &DDS_LOG_ILLEGAL_OPERATION);
        return DDS_RETCODE_ILLEGAL_OPERATION;
    }
    return DDS_RETCODE_OK;
}

namespace {

// One getter: the presentation call read into a zeroed record, then the conversion.
template <typename Pres, typename Dds>
DDS_ReturnCode_t DDSWriterStatus_get(DDS_DataWriter *self, Dds *status, DDS_Boolean clearChange, bool enabled,
                                     bool (*get)(PRESPsWriter *, Pres *, bool, REDAWorker *),
                                     const QAVLogMessageTemplate *failure, const char *failureText,
                                     DDS_ReturnCode_t (*convert)(Dds *, const Pres &), const char *method) {
    // Filled by the check below; the early return keeps the null value from reaching the
    // presentation call.
    REDAWorker *worker = nullptr;
    const DDS_ReturnCode_t checked =
        DDS_DataWriter_check_queryI(self, status, "status", enabled, method, &worker);
    if (checked != DDS_RETCODE_OK) {
        return checked;
    }
    // Zeroed so that a field the presentation getter leaves alone converts as zero and not as
    // stack content.
    Pres pres = {};
    // Comparing with DDS_BOOLEAN_FALSE makes any other value of clearChange count as true. When
    // the read fails, the caller's status has not been touched, because it is the converter that
    // writes it.
    if (!get(self->presentation_writer, &pres, clearChange != DDS_BOOLEAN_FALSE, worker)) {
        DDSDataWriter_log(QAVLog_LEVEL_ERROR, method, failure, failureText);
        return DDS_RETCODE_ERROR;
    }
    // The converter's code is the getter's result. Only the incompatible-QoS converter can return
    // something other than DDS_RETCODE_OK.
    return convert(status, pres);
}

// A byte copy between the two handle types. The assertion compares their sizes, so the order of
// the fields in both types has to be kept in step by hand.
void DDSWriterStatus_handle(DDS_InstanceHandle_t *out, const PRESInstanceHandle &in) {
    static_assert(sizeof(DDS_InstanceHandle_t) == sizeof(PRESInstanceHandle),
                  "the handles share their layout");
    memcpy(out, &in, sizeof(*out));
}

// Returns a code although nothing here can fail, because DDSWriterStatus_get calls its converters
// through one function-pointer type.
DDS_ReturnCode_t DDSWriterStatus_fromCount(DDS_LivelinessLostStatus *out, const PRESCountStatus &in) {
    out->total_count = in.totalCount;
    out->total_count_change = in.totalCountChange;
    return DDS_RETCODE_OK;
}

// Also reached through DDS_OfferedDeadlineMissedStatus_from_presentationI, so a change here
// affects both ways of obtaining the status.
DDS_ReturnCode_t DDSWriterStatus_fromDeadline(DDS_OfferedDeadlineMissedStatus *out,
                                              const PRESDeadlineMissedStatus &in) {
    out->total_count = in.totalCount;
    out->total_count_change = in.totalCountChange;
    DDSWriterStatus_handle(&out->last_instance_handle, in.lastInstanceHandle);
    return DDS_RETCODE_OK;
}

// Unlike the other converters this one can fail, because it fills a sequence. The counts and
// last_policy_id are stored before that, so after DDS_RETCODE_ERROR the output holds the new
// counts beside a policies sequence whose conversion failed.
DDS_ReturnCode_t DDSWriterStatus_fromIncompatible(DDS_OfferedIncompatibleQosStatus *out,
                                                  const PRESIncompatibleQosStatus &in) {
    out->total_count = in.totalCount;
    out->total_count_change = in.totalCountChange;
    // Zero stands for no policy and is stored as zero without going through the id mapping.
    out->last_policy_id = in.lastPolicyId != 0 ? DDS_QosPolicyId_from_presentation_idI(in.lastPolicyId) : 0;
    // Without a last policy a length of 0 is passed, so in.policies contributes no entries;
    // otherwise all PRES_QOS_POLICY_COUNT entries are handed over. A writer that has met no
    // incompatible reader thus reports last_policy_id 0 and converts zero entries.
    if (DDS_QosPolicyCountSeq_from_presentation_sequence(&out->policies, in.policies,
                                                         in.lastPolicyId != 0 ? PRES_QOS_POLICY_COUNT : 0) !=
        DDS_RETCODE_OK) {
        // The method name is fixed, so this line names the getter even when the conversion was
        // entered through DDS_OfferedIncompatibleQosStatus_from_presentationI.
        DDSDataWriter_log(QAVLog_LEVEL_ERROR, "DDS_DataWriter_get_offered_incompatible_qos_status_ex",
                          &DDS_LOG_COPY_FAILURE_s, "status");
        return DDS_RETCODE_ERROR;
    }
    return DDS_RETCODE_OK;
}

// The current count falls when readers leave, so current_count_change can be negative, for example
// -1 after one of the matched readers has gone. The total counts matches over time and does not
// fall with it.
DDS_ReturnCode_t DDSWriterStatus_fromMatched(DDS_PublicationMatchedStatus *out, const PRESMatchedStatus &in) {
    out->total_count = in.totalCount;
    out->total_count_change = in.totalCountChange;
    out->current_count = in.currentCount;
    out->current_count_peak = in.currentCountPeak;
    out->current_count_change = in.currentCountChange;
    DDSWriterStatus_handle(&out->last_subscription_handle, in.lastHandle);
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDSWriterStatus_fromQueue(DDS_ReliableWriterCacheChangedStatus *out,
                                           const PRESReliableQueueStatus &in) {
    // The position in this table is the presentation event kind: index 0 fills the empty counter,
    // 1 the full one, 2 the low watermark and 3 the high watermark. Reordering the entries would
    // store counts under the wrong name without a compiler error. A larger
    // PRES_RELIABLE_QUEUE_EVENT_KIND_COUNT would leave null entries for the loop to dereference,
    // so a new kind needs its pointer here.
    DDS_ReliableWriterCacheEventCount *counts[PRES_RELIABLE_QUEUE_EVENT_KIND_COUNT] = {
        &out->empty_reliable_writer_cache, &out->full_reliable_writer_cache,
        &out->low_watermark_reliable_writer_cache, &out->high_watermark_reliable_writer_cache};
    for (int32_t i = 0; i < PRES_RELIABLE_QUEUE_EVENT_KIND_COUNT; ++i) {
        counts[i]->total_count = in.events[i].totalCount;
        counts[i]->total_count_change = in.events[i].totalCountChange;
    }
    out->unacknowledged_sample_count = in.unacknowledgedSampleCount;
    out->unacknowledged_sample_count_peak = in.unacknowledgedSampleCountPeak;
    return DDS_RETCODE_OK;
}

// Reader activity is the presentation layer's liveliness-changed record under other names: alive
// becomes active and not alive becomes inactive, for the counts and for their changes.
DDS_ReturnCode_t DDSWriterStatus_fromActivity(DDS_ReliableReaderActivityChangedStatus *out,
                                              const PRESLivelinessChangedStatus &in) {
    out->active_count = in.aliveCount;
    out->inactive_count = in.notAliveCount;
    out->active_count_change = in.aliveCountChange;
    out->inactive_count_change = in.notAliveCountChange;
    DDSWriterStatus_handle(&out->last_instance_handle, in.lastHandle);
    return DDS_RETCODE_OK;
}

// The presentation record's second count goes first.
DDS_ReturnCode_t DDSWriterStatus_fromCache(DDS_DataWriterCacheStatus *out,
                                           const PRESDataWriterCacheStatus &in) {
    out->sample_count_peak = in.sampleCountPeak;
    out->sample_count = in.sampleCount;
    return DDS_RETCODE_OK;
}

// Shared body of both waits: the acknowledgments flag picks the activity name and the blocking
// presentation call, and the rest is the same. The timeout goes through the gate in the place of
// an output argument, just to satisfy its null check.
DDS_ReturnCode_t DDSWriterStatus_wait(DDS_DataWriter *self, const DDS_Duration_t *timeout,
                                      bool acknowledgments, const char *method) {
    // Has to precede the worker lookup, which reads self->as_entity; the same test inside the gate
    // would come too late.
    if (self == nullptr || timeout == nullptr) {
        DDSDataWriter_log(QAVLog_LEVEL_ERROR, method, &DDS_LOG_BAD_PARAMETER_s,
                          self == nullptr ? "self" : "timeout");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    DDS_DomainParticipant *participant = self->as_entity.participant;
    REDAWorker *worker = DDS_DomainParticipant_get_workerI(participant);
    // The gate hands its worker on without testing it, so the waits look it up themselves and turn
    // a null into DDS_RETCODE_ERROR before the guard and the blocking call use it.
    if (worker == nullptr) {
        DDSDataWriter_log(QAVLog_LEVEL_ERROR, method, &DDS_LOG_GET_FAILURE_s, "worker");
        return DDS_RETCODE_ERROR;
    }
    // The gate needs somewhere to store its worker; the one found above is used from here on.
    REDAWorker *ignored = nullptr;
    const DDS_ReturnCode_t checked =
        DDS_DataWriter_check_queryI(self, timeout, "timeout", true, method, &ignored);
    if (checked != DDS_RETCODE_OK) {
        return checked;
    }
    // A named object, so that the activity lasts through the blocking call to the end of the
    // function; an unnamed temporary would end with this statement. It is built after the check,
    // so a refused call records no activity.
    DDS_EntityActivityGuard activity(
        &self->as_entity, worker,
        acknowledgments ? &DDS_ACTIVITY_WAIT_FOR_ACKS : &DDS_ACTIVITY_WAIT_FOR_ASYNC_PUB, 0, nullptr,
        DDS_DataWriter_get_topic_descriptionI(self));
    QAVClockTime clockTimeout;
    DDS_Duration_to_clock_time(timeout, &clockTimeout);
    // Whichever way the wait ends, its presentation code is converted and returned without a log
    // line here.
    const int32_t code =
        acknowledgments
            ? PRESPsWriter_waitForAcknowledgments(self->presentation_writer, &clockTimeout, worker)
            : PRESPsWriter_waitForAsynchronousPublishing(self->presentation_writer, &clockTimeout, worker);
    return DDS_ReturnCode_from_presentation_return_codeI(code);
}

// Steps 6 to 8 of the matched-handle query, on one snapshot: the iterator's handles are taken
// first, all in one walk under the writer's lock, and the sequence is sized from what the walk
// found. The count the iterator gives (the service's remote readers) is read apart from the walk:
// while readers came and went it was below what the walk listed, and an owning sequence sized from
// it ran out of room and the query failed with an error line.
DDS_ReturnCode_t DDSWriterStatus_fillHandles(DDS_DataWriter *self, DDS_InstanceHandleSeq *handles,
                                             REDACursor *it, bool owned, REDAWorker *worker,
                                             const char *method) {
    // Collecting into a local vector leaves the caller's sequence untouched until the number of
    // handles is known.
    std::vector<PRESInstanceHandle> snapshot;
    PRESInstanceHandle handle = {};
    // The one handle variable is overwritten on each round, and push_back stores a copy of it.
    while (PRESPsWriter_getNextMatchingPsReader(self->presentation_writer, nullptr, it, &handle, worker)) {
        snapshot.push_back(handle);
    }
    const DDS_Long count = (DDS_Long)snapshot.size();
    // An owning sequence may be grown; a loaned one keeps the buffer and capacity it was lent. An
    // owning sequence that already has room is left as it is, so repeated queries can reuse its
    // buffer.
    if (owned && DDS_InstanceHandleSeq_get_maximum(handles) < count &&
        !DDS_InstanceHandleSeq_set_maximum(handles, count)) {
        DDSDataWriter_log(QAVLog_LEVEL_ERROR, method, &DDS_LOG_SET_FAILURE_s, "maximum");
        return DDS_RETCODE_ERROR;
    }
    // With 5 handles found, a loaned sequence of maximum 3 gets stored = 3: its first three
    // handles are filled in and the call ends in the warning below. An owning sequence was raised
    // to at least 5 above and takes them all. With no handles found the length becomes 0 and the
    // result is OK.
    const DDS_Long stored = std::min(count, DDS_InstanceHandleSeq_get_maximum(handles));
    // The length is set before the loop takes references, so the indexes it uses lie within the
    // sequence.
    DDS_InstanceHandleSeq_set_length(handles, stored);
    for (DDS_Long index = 0; index < stored; ++index) {
        DDSWriterStatus_handle(DDS_InstanceHandleSeq_get_reference(handles, index), snapshot[(size_t)index]);
    }
    if (stored < count) {  // a loaned sequence: what fits, and the warning
        DDSDataWriter_log(QAVLog_LEVEL_WARNING, method, &DDS_LOG_FAILURE_s, "sequence out of space");
        return DDS_RETCODE_OUT_OF_RESOURCES;
    }
    return DDS_RETCODE_OK;
}

}  // namespace

// ---- the changed-status mask ----

DDS_StatusMask DDS_DataWriter_get_status_changesI(DDS_Entity *entity) {
    // Neither the entity nor the writer made from it is tested for null, so the caller must pass
    // the entity of a data writer. The writer need not be enabled.
    DDS_DataWriter *self = DDS_DataWriter_from_entityI(entity);
    REDAWorker *worker = DDS_DomainParticipant_get_workerI(entity->participant);
    if (!DDS_DomainParticipant_is_operation_legalI(entity->participant, entity->exclusive_area,
                                                   DDS_BOOLEAN_FALSE, nullptr, worker)) {
        DDSDataWriter_log(QAVLog_LEVEL_ERROR, "DDS_DataWriter_get_status_changesI",
                          &DDS_LOG_ILLEGAL_OPERATION);
        // A mask cannot carry an error code, so a refused call looks like a writer without changed
        // statuses; the log line is what tells them apart.
        return 0;
    }
    return DDS_StatusMask_from_presentation_maskI(
        PRESPsWriter_getStatusChange(self->presentation_writer, worker));
}

// ---- getters ----

#define DDS_WRITER_STATUS_GETTERS(name, Dds, Pres, enabled, get, failure, text, convert)               \
    DDS_ReturnCode_t DDS_DataWriter_get_##name##_ex(DDS_DataWriter *self, Dds *status,                 \
                                                    DDS_Boolean clear_change) {                        \
        return DDSWriterStatus_get<Pres, Dds>(self, status, clear_change, enabled, get, failure, text, \
                                              convert, "DDS_DataWriter_get_" #name "_ex");             \
    }                                                                                                  \
    DDS_ReturnCode_t DDS_DataWriter_get_##name(DDS_DataWriter *self, Dds *status) {                    \
        return DDS_DataWriter_get_##name##_ex(self, status, DDS_BOOLEAN_TRUE);                         \
    }

// Each of these lines defines a pair of functions. The _ex form takes the caller's clear_change;
// the plain form passes DDS_BOOLEAN_TRUE, so a plain read also asks the presentation writer to
// clear the changes. Log lines carry the _ex name whichever form was called. The boolean argument
// is the enabled requirement, true for datawriter_cache_status alone.
DDS_WRITER_STATUS_GETTERS(liveliness_lost_status, DDS_LivelinessLostStatus, PRESCountStatus, false,
                          PRESPsWriter_getLivelinessLostStatus, &DDS_LOG_GET_s, "status",
                          DDSWriterStatus_fromCount)
DDS_WRITER_STATUS_GETTERS(offered_deadline_missed_status, DDS_OfferedDeadlineMissedStatus,
                          PRESDeadlineMissedStatus, false, PRESPsWriter_getOfferedDeadlineMissedStatus,
                          &DDS_LOG_GET_s, "status", DDSWriterStatus_fromDeadline)
DDS_WRITER_STATUS_GETTERS(offered_incompatible_qos_status, DDS_OfferedIncompatibleQosStatus,
                          PRESIncompatibleQosStatus, false, PRESPsWriter_getOfferedIncompatibleQosStatus,
                          &DDS_LOG_GET_s, "status", DDSWriterStatus_fromIncompatible)
DDS_WRITER_STATUS_GETTERS(publication_matched_status, DDS_PublicationMatchedStatus, PRESMatchedStatus, false,
                          PRESPsWriter_getPublicationMatchStatus, &DDS_LOG_GET_FAILURE_s, "status",
                          DDSWriterStatus_fromMatched)
DDS_WRITER_STATUS_GETTERS(reliable_writer_cache_changed_status, DDS_ReliableWriterCacheChangedStatus,
                          PRESReliableQueueStatus, false, PRESPsWriter_getPublicationReliableQueueStatus,
                          &DDS_LOG_GET_FAILURE_s, "status", DDSWriterStatus_fromQueue)
DDS_WRITER_STATUS_GETTERS(reliable_reader_activity_changed_status, DDS_ReliableReaderActivityChangedStatus,
                          PRESLivelinessChangedStatus, false, PRESPsWriter_getLivelinessChangedStatus,
                          &DDS_LOG_GET_FAILURE_s, "status", DDSWriterStatus_fromActivity)
DDS_WRITER_STATUS_GETTERS(datawriter_cache_status, DDS_DataWriterCacheStatus, PRESDataWriterCacheStatus, true,
                          PRESPsWriter_getDataWriterCacheStatus, &DDS_LOG_FAILURE_s,
                          "getDataWriterCacheStatus", DDSWriterStatus_fromCache)

// ---- status finalizers ----

#define DDS_WRITER_STATUS_FINALIZER(Dds, body)                                                         \
    DDS_ReturnCode_t Dds##_finalize(Dds *self) {                                                       \
        if (self == nullptr) {                                                                         \
            DDSDataWriter_log(QAVLog_LEVEL_ERROR, #Dds "_finalize", &DDS_LOG_BAD_PARAMETER_s, "self"); \
            return DDS_RETCODE_BAD_PARAMETER;                                                          \
        }                                                                                              \
        body;                                                                                          \
        return DDS_RETCODE_OK;                                                                         \
    }

DDS_WRITER_STATUS_FINALIZER(DDS_LivelinessLostStatus, (void)0)
DDS_WRITER_STATUS_FINALIZER(DDS_OfferedDeadlineMissedStatus, (void)0)
DDS_WRITER_STATUS_FINALIZER(DDS_OfferedIncompatibleQosStatus, DDS_QosPolicyCountSeq_finalize(&self->policies))
DDS_WRITER_STATUS_FINALIZER(DDS_PublicationMatchedStatus, (void)0)
DDS_WRITER_STATUS_FINALIZER(DDS_ReliableWriterCacheChangedStatus, (void)0)
DDS_WRITER_STATUS_FINALIZER(DDS_ReliableReaderActivityChangedStatus, (void)0)

// ---- waits, flush, liveliness ----

DDS_ReturnCode_t DDS_DataWriter_wait_for_acknowledgments(DDS_DataWriter *self,
                                                         const DDS_Duration_t *max_wait) {
    // The public name is handed down so that log lines show it and not the shared body's.
    return DDSWriterStatus_wait(self, max_wait, true, "DDS_DataWriter_wait_for_acknowledgments");
}

DDS_ReturnCode_t DDS_DataWriter_wait_for_asynchronous_publishing(DDS_DataWriter *self,
                                                                 const DDS_Duration_t *max_wait) {
    return DDSWriterStatus_wait(self, max_wait, false, "DDS_DataWriter_wait_for_asynchronous_publishing");
}

DDS_ReturnCode_t DDS_DataWriter_flush(DDS_DataWriter *self) {
    REDAWorker *worker = nullptr;
    const DDS_ReturnCode_t checked =
        DDS_DataWriter_check_queryI(self, self, "self", true, "DDS_DataWriter_flush", &worker);
    // The order of the two tests matters: a null self fails the check and must not reach
    // writeWords. When the check passes and word 0 is zero, the writer does not batch and checked
    // is DDS_RETCODE_OK, so flushing such a writer succeeds without doing anything.
    if (checked != DDS_RETCODE_OK || self->presentation_writer->writeWords[0] == 0) {
        return checked;
    }
    int32_t failReason = PRES_RETCODE_OK;
    // failReason is converted only when the flush returns false.
    return PRESPsWriter_flushBatchInternal(self->presentation_writer, &failReason, 1, worker)
               ? DDS_RETCODE_OK
               : DDS_ReturnCode_from_presentation_return_codeI(failReason);
}

DDS_ReturnCode_t DDS_DataWriter_assert_liveliness(DDS_DataWriter *self) {
    static const char *const METHOD_NAME = "DDS_DataWriter_assert_liveliness";
    REDAWorker *worker = nullptr;
    const DDS_ReturnCode_t checked =
        DDS_DataWriter_check_queryI(self, self, "self", true, METHOD_NAME, &worker);
    if (checked != DDS_RETCODE_OK) {
        return checked;
    }
    DDS_EntityActivityGuard activity(&self->as_entity, worker, &DDS_ACTIVITY_ASSERT_LIVELINESS, 0, nullptr,
                                     DDS_DataWriter_get_topic_descriptionI(self));
    int32_t failReason = PRES_RETCODE_OK;
    // The call needs a place for its reason, but each failure goes back to the application as
    // plain DDS_RETCODE_ERROR.
    if (!PRESPsWriter_assertLiveliness(self->presentation_writer, &failReason, worker)) {
        DDSDataWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_FAILURE_s, "assert liveliness");
        return DDS_RETCODE_ERROR;
    }
    return DDS_RETCODE_OK;
}

// ---- matched readers ----

DDS_ReturnCode_t DDS_DataWriter_get_matched_subscriptions(DDS_DataWriter *self,
                                                          DDS_InstanceHandleSeq *subscription_handles) {
    static const char *const METHOD_NAME = "DDS_DataWriter_get_matched_subscriptions";
    REDAWorker *worker = nullptr;
    const DDS_ReturnCode_t checked = DDS_DataWriter_check_queryI(
        self, subscription_handles, "subscription_handles", true, METHOD_NAME, &worker);
    if (checked != DDS_RETCODE_OK) {
        return checked;
    }
    DDS_EntityActivityGuard activity(&self->as_entity, worker, &DDS_ACTIVITY_GET_MATCHED_s, 0, "Subs",
                                     DDS_DataWriter_get_topic_descriptionI(self));
    const bool owned = DDS_InstanceHandleSeq_has_ownership(subscription_handles) != DDS_BOOLEAN_FALSE;
    REDACursor *iterator = nullptr;
    // Begin and end bracket the walk. If begin fails there is nothing to end; once it has
    // succeeded, no return may be added before the end call below.
    if (!PRESPsWriter_beginGetMatchingPsReaders(self->presentation_writer, &iterator, nullptr, worker)) {
        DDSDataWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_GET_FAILURE_s,
                          "PRESPsWriter_beginGetMatchingPsReaders");
        return DDS_RETCODE_ERROR;
    }
    // Kept and not returned at once, even when it is an error, because the iterator has still to
    // be ended.
    DDS_ReturnCode_t result =
        DDSWriterStatus_fillHandles(self, subscription_handles, iterator, owned, worker, METHOD_NAME);
    // A failure to end the iteration replaces the outcome of the fill, be it OK or
    // OUT_OF_RESOURCES. Handles already stored stay in the sequence.
    if (!PRESPsWriter_endGetMatchingPsReaders(self->presentation_writer, iterator, worker)) {
        DDSDataWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_GET_FAILURE_s,
                          "PRESPsWriter_endGetMatchingPsReaders");
        result = DDS_RETCODE_ERROR;
    }
    return result;
}

// This and the functions below open the converters of the unnamed namespace to other files. They
// dereference the input unchecked, so it must not be null.
DDS_ReturnCode_t DDS_OfferedDeadlineMissedStatus_from_presentationI(DDS_OfferedDeadlineMissedStatus *out,
                                                                    const PRESDeadlineMissedStatus *in) {
    return DDSWriterStatus_fromDeadline(out, *in);
}

// Of these wrappers, the one that can return an error. The policies sequence it fills is released
// with DDS_OfferedIncompatibleQosStatus_finalize.
DDS_ReturnCode_t DDS_OfferedIncompatibleQosStatus_from_presentationI(DDS_OfferedIncompatibleQosStatus *out,
                                                                     const PRESIncompatibleQosStatus *in) {
    return DDSWriterStatus_fromIncompatible(out, *in);
}

DDS_ReturnCode_t DDS_PublicationMatchedStatus_from_presentationI(DDS_PublicationMatchedStatus *out,
                                                                 const PRESMatchedStatus *in) {
    return DDSWriterStatus_fromMatched(out, *in);
}

DDS_ReturnCode_t DDS_ReliableWriterCacheChangedStatus_from_presentationI(
    DDS_ReliableWriterCacheChangedStatus *out, const PRESReliableQueueStatus *in) {
    return DDSWriterStatus_fromQueue(out, *in);
}

DDS_ReturnCode_t DDS_ReliableReaderActivityChangedStatus_from_presentationI(
    DDS_ReliableReaderActivityChangedStatus *out, const PRESLivelinessChangedStatus *in) {
    return DDSWriterStatus_fromActivity(out, *in);
}

// What a publisher does over its writer group as a whole: iterating and listing its writers,
// deleting them all, suspending and resuming publication, coherent sets, and waiting for the
// group's acknowledgements or asynchronous sends.

#include "dds_c/dds_publisher.h"
#include "dds_c/dds_sequence.h"
#include "dds_c/entity/participant_factory_services.h"
#include "dds_c/participant/participant_accessors.h"
#include "dds_c/participant/participant_entities.h"
#include "dds_c/participant/participant_monitoring.h"
#include "dds_c/participant/participant_monitoring_listener.h"
#include "dds_c/publication/publisher_impl.h"
#include "dds_c/types/dds_log.h"
#include "dds_c/types/presentation_conversions.h"
#include "pres/participant/topic.h"
#include "pres/service/ps_group.h"
#include "pres/service/ps_group_access.h"
#include "pres/writer/ps_writer_wait.h"

// Turns calls on a publisher into operations on the presentation writer group beneath it, run with
// the calling thread's worker. Suspend, resume and the coherent-set calls hand a group function to
// one shared helper and the two waits to another; both helpers check the publisher first and
// translate the presentation result into a DDS code. Listing the writers is a begin, next, end
// sequence around one cursor, and end has to follow a successful begin. Deleting the writers goes
// its own way, telling hooks and monitoring before the endpoints are destroyed.
const QAVLogMessageTemplate DDS_ACTIVITY_GET_ALL_WRITERS = {0x020F1804, "GET ALL WRITERS"};
const QAVLogMessageTemplate DDS_ACTIVITY_SUSPEND = {0x020F1C01, "SUSPEND"};
const QAVLogMessageTemplate DDS_ACTIVITY_RESUME = {0x020F1C02, "RESUME"};
const QAVLogMessageTemplate DDS_ACTIVITY_BEGIN_COHERENT_CHANGES = {0x020F1C03, "BEGIN COHERENT CHANGES"};
const QAVLogMessageTemplate DDS_ACTIVITY_END_COHERENT_CHANGES = {0x020F1C04, "END COHERENT CHANGES"};
const QAVLogMessageTemplate DDS_ACTIVITY_WAIT_FOR_ACKS = {0x020F1C05, "WAIT FOR ACKS"};
const QAVLogMessageTemplate DDS_ACTIVITY_WAIT_FOR_ASYNC_PUB = {0x020F1C06, "WAIT FOR ASYNC_PUB"};

// The method name is an argument rather than taken from the enclosing function, so the shared
// helpers below log under the name of the public operation that called them.
#define DDSPublisherGroup_log(level, method, ...) \
    DDSLog_logIf(DDS_SUBMODULE_MASK_PUBLICATION, level, method, __VA_ARGS__)

namespace {

REDAWorker *DDSPublisherGroup_worker(DDS_Publisher *publisher) {
    return DDS_DomainParticipant_get_workerI(publisher->as_entity.participant);
}

// Legality from the calling thread: with the participant's table area (useParticipantArea) or
// the publisher's own.
bool DDSPublisherGroup_isLegal(DDS_Publisher *publisher, bool useParticipantArea, const char *method) {
    // The two choices exclude each other: the publisher's own area goes with DDS_BOOLEAN_FALSE,
    // and a null area with DDS_BOOLEAN_TRUE. Of the operations here, only deleting the contained
    // writers asks for the participant's area.
    if (!DDS_DomainParticipant_is_operation_legalI(
            publisher->as_entity.participant,
            useParticipantArea ? nullptr : publisher->as_entity.exclusive_area,
            useParticipantArea ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE, nullptr,
            DDSPublisherGroup_worker(publisher))) {
        DDSPublisherGroup_log(QAVLog_LEVEL_ERROR, method, &DDS_LOG_ILLEGAL_OPERATION);
        return false;
    }
    return true;
}

// The pre-checks of an operation that needs an enabled publisher: OK or the code to return.
DDS_ReturnCode_t DDSPublisherGroup_precheck(DDS_Publisher *publisher, const char *method) {
    // The NULL test has to come first because the two checks after it read through the publisher.
    // The order also decides the answer when several checks would fail: a disabled publisher
    // called from an illegal context reports DDS_RETCODE_NOT_ENABLED.
    if (publisher == nullptr) {
        DDSPublisherGroup_log(QAVLog_LEVEL_ERROR, method, &DDS_LOG_BAD_PARAMETER_s, "self");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    if (!DDS_Publisher_is_enabledI(&publisher->as_entity)) {
        DDSPublisherGroup_log(QAVLog_LEVEL_ERROR, method, &DDS_LOG_NOT_ENABLED);
        return DDS_RETCODE_NOT_ENABLED;
    }
    return DDSPublisherGroup_isLegal(publisher, false, method) ? DDS_RETCODE_OK
                                                               : DDS_RETCODE_ILLEGAL_OPERATION;
}

// Suspend, resume and the coherent-set brackets share their shape.
DDS_ReturnCode_t DDSPublisherGroup_run(DDS_Publisher *publisher, const QAVLogMessageTemplate *label,
                                       bool (*operation)(PRESPsWriterGroup *, int32_t *, REDAWorker *),
                                       const char *method) {
    const DDS_ReturnCode_t result = DDSPublisherGroup_precheck(publisher, method);
    if (result != DDS_RETCODE_OK) {
        return result;
    }
    REDAWorker *worker = DDSPublisherGroup_worker(publisher);
    DDS_EntityActivityGuard activity(&publisher->as_entity, worker, label);
    int32_t failReason = PRES_RETCODE_OK;
    return operation(publisher->presentation_group, &failReason, worker)
               ? DDS_RETCODE_OK
               : DDS_ReturnCode_from_presentation_return_codeI(failReason);
}

// Shared body of the two blocking waits. The wait functions return a presentation code directly
// instead of a bool with a separate reason, hence a second helper beside DDSPublisherGroup_run.
// The checks run in the order arguments, worker, enabled state, legality, and the first failure
// decides the code.
DDS_ReturnCode_t DDSPublisherGroup_wait(
    DDS_Publisher *publisher, const DDS_Duration_t *timeout, const QAVLogMessageTemplate *label,
    int32_t (*wait)(PRESPsWriterGroup *, const QAVClockTime *, REDAWorker *), const char *method) {
    if (publisher == nullptr || timeout == nullptr) {
        DDSPublisherGroup_log(QAVLog_LEVEL_ERROR, method, &DDS_LOG_BAD_PARAMETER_s,
                              publisher == nullptr ? "self" : "timeout");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    REDAWorker *worker = DDSPublisherGroup_worker(publisher);
    // The worker is tested before the pre-checks because the legality check hands it on, so a
    // missing worker yields DDS_RETCODE_ERROR even for a disabled publisher.
    if (worker == nullptr) {
        DDSPublisherGroup_log(QAVLog_LEVEL_ERROR, method, &DDS_LOG_GET_FAILURE_s, "worker");
        return DDS_RETCODE_ERROR;
    }
    const DDS_ReturnCode_t result = DDSPublisherGroup_precheck(publisher, method);
    if (result != DDS_RETCODE_OK) {
        return result;
    }
    DDS_EntityActivityGuard activity(&publisher->as_entity, worker, label);
    QAVClockTime clockTimeout = {};
    DDS_Duration_to_clock_time(timeout, &clockTimeout);
    return DDS_ReturnCode_from_presentation_return_codeI(
        wait(publisher->presentation_group, &clockTimeout, worker));
}

// Step 4 of get_all_datawriters: the writers into the sequence, up to its maximum.
DDS_ReturnCode_t DDSPublisherGroup_fill(DDS_Publisher *publisher, DDS_DataWriterSeq *writers,
                                        REDACursor *iterator, bool owned, const char *method) {
    // Emptied first, so a failure on the first writer leaves length 0 rather than the caller's
    // earlier entries, and a publisher without writers returns DDS_RETCODE_OK with an empty
    // sequence.
    DDS_DataWriterSeq_set_length(writers, 0);
    const DDS_Long maximum = DDS_DataWriterSeq_get_maximum(writers);
    for (DDS_Long index = 0;; ++index) {
        DDS_ReturnCode_t nextResult = DDS_RETCODE_ERROR;
        DDS_DataWriter *writer = DDS_Publisher_get_next_writerI(publisher, &nextResult, iterator);
        if (writer == nullptr) {
            if (nextResult != DDS_RETCODE_OK) {
                DDSPublisherGroup_log(QAVLog_LEVEL_ERROR, method, &DDS_LOG_GET_FAILURE_s,
                                      "DDS_Publisher_get_next_writerI");
            }
            return nextResult;
        }
        // Tested only after a writer was fetched, so a sequence that fits exactly succeeds. With
        // maximum 2 and two writers, the third fetch returns null and ends the loop; with three
        // writers, index 2 reaches this test and the sequence keeps the first two.
        if (index >= maximum) {
            // An owned sequence was grown to the counted number of writers beforehand, so running
            // out means the count and the iteration disagree. A sequence without ownership is not
            // resized, so running out is an expected outcome, logged as a warning and returned as
            // DDS_RETCODE_OUT_OF_RESOURCES.
            if (owned) {
                DDSPublisherGroup_log(QAVLog_LEVEL_ERROR, method, &DDS_LOG_FAILURE_s,
                                      "writerCount inconsistent with sequenceMaxLength");
                return DDS_RETCODE_ERROR;
            }
            DDSPublisherGroup_log(QAVLog_LEVEL_WARNING, method, &DDS_LOG_FAILURE_s, "sequence out of space");
            return DDS_RETCODE_OUT_OF_RESOURCES;
        }
        DDS_DataWriterSeq_set_length(writers, index + 1);
        *DDS_DataWriterSeq_get_reference(writers, index) = writer;
    }
}

}  // namespace

// ---- iterating over the writers ----

DDS_ReturnCode_t DDS_Publisher_begin_get_datawritersI(DDS_Publisher *publisher, REDACursor **iterator,
                                                      DDS_Long *writer_count) {
    static const char *const METHOD_NAME = "DDS_Publisher_begin_get_datawritersI";
    if (publisher == nullptr || iterator == nullptr) {
        DDSPublisherGroup_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s,
                              publisher == nullptr ? "self" : "iterator");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    // The variable names the first thing that fails and doubles as the failure flag. The group is
    // looked at before the worker, and the group call below runs only when both exist.
    const char *missing = publisher->presentation_group == nullptr         ? "presPublisher"
                          : DDSPublisherGroup_worker(publisher) == nullptr ? "worker"
                                                                           : nullptr;
    int32_t count = 0;
    if (missing == nullptr &&
        !PRESPsWriterGroup_beginGetPsWriters(publisher->presentation_group, iterator, &count,
                                             DDSPublisherGroup_worker(publisher))) {
        missing = "PRESPsWriterGroup_beginGetPsWriters";
    }
    if (missing != nullptr) {
        DDSPublisherGroup_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_GET_FAILURE_s, missing);
        return DDS_RETCODE_ERROR;
    }
    if (writer_count != nullptr) {
        *writer_count = count;
    }
    return DDS_RETCODE_OK;
}

// Steps the cursor opened by DDS_Publisher_begin_get_datawritersI; the publisher must not be NULL.
// result is optional, but without it a caller cannot tell the end of the writers from a failure,
// since both return null.
DDS_DataWriter *DDS_Publisher_get_next_writerI(DDS_Publisher *publisher, DDS_ReturnCode_t *result,
                                               REDACursor *iterator) {
    static const char *const METHOD_NAME = "DDS_Publisher_get_next_writerI";
    // Preset to an error so that the failure exits for a missing group, a missing worker and a
    // writer without user object need not set it themselves.
    if (result != nullptr) {
        *result = DDS_RETCODE_ERROR;
    }
    const char *missing = publisher->presentation_group == nullptr         ? "presPublisher"
                          : DDSPublisherGroup_worker(publisher) == nullptr ? "worker"
                                                                           : nullptr;
    if (missing != nullptr) {
        DDSPublisherGroup_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_GET_FAILURE_s, missing);
        return nullptr;
    }
    int32_t reason = PRES_RETCODE_OK;
    PRESPsWriter *presentationWriter = PRESPsWriterGroup_getNextPsWriter(
        publisher->presentation_group, &reason, iterator, DDSPublisherGroup_worker(publisher));
    if (presentationWriter == nullptr) {
        if (result != nullptr) {
            *result = DDS_ReturnCode_from_presentation_return_codeI(reason);
        }
        return nullptr;
    }
    // The group iterates over presentation writers; the DDS writer is reached as the user object
    // attached to each, and one without it ends the call with an error.
    auto *writer = static_cast<DDS_DataWriter *>(PRESEntity_getUserObject(presentationWriter));
    if (writer == nullptr) {
        DDSPublisherGroup_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_GET_FAILURE_s, "userdata");
        return nullptr;
    }
    if (result != nullptr) {
        *result = DDS_RETCODE_OK;
    }
    return writer;
}

// Closes what begin opened; it has to run after a successful begin, whether or not the iteration
// reached its end. A failure after the NULL test is logged and returned as DDS_RETCODE_ERROR.
DDS_ReturnCode_t DDS_Publisher_end_get_datawritersI(DDS_Publisher *publisher, REDACursor *iterator) {
    static const char *const METHOD_NAME = "DDS_Publisher_end_get_datawritersI";
    if (publisher == nullptr) {
        DDSPublisherGroup_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s, "self");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    const char *missing = publisher->presentation_group == nullptr         ? "presPublisher"
                          : DDSPublisherGroup_worker(publisher) == nullptr ? "worker"
                                                                           : nullptr;
    if (missing == nullptr && !PRESPsWriterGroup_endGetPsWriters(publisher->presentation_group, iterator,
                                                                 DDSPublisherGroup_worker(publisher))) {
        missing = "PRESPsWriterGroup_endGetPsWriters";
    }
    if (missing != nullptr) {
        DDSPublisherGroup_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_GET_FAILURE_s, missing);
        return DDS_RETCODE_ERROR;
    }
    return DDS_RETCODE_OK;
}

// Can be called on a disabled publisher, since it tests legality but not the enabled state. The
// sequence grows to fit when it owns its memory; otherwise it is filled up to its maximum. A
// failure can leave a partly filled sequence.
DDS_ReturnCode_t DDS_Publisher_get_all_datawriters(DDS_Publisher *self, DDS_DataWriterSeq *writers) {
    static const char *const METHOD_NAME = "DDS_Publisher_get_all_datawriters";
    if (self == nullptr || writers == nullptr) {
        DDSPublisherGroup_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s,
                              self == nullptr ? "self" : "writer");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    if (!DDSPublisherGroup_isLegal(self, false, METHOD_NAME)) {
        return DDS_RETCODE_ILLEGAL_OPERATION;
    }
    DDS_EntityActivityGuard activity(&self->as_entity, DDSPublisherGroup_worker(self),
                                     &DDS_ACTIVITY_GET_ALL_WRITERS);
    const bool owned = DDS_DataWriterSeq_has_ownership(writers) != 0;
    REDACursor *iterator = nullptr;
    DDS_Long count = 0;
    DDS_ReturnCode_t result = DDS_Publisher_begin_get_datawritersI(self, &iterator, &count);
    // End is paired only with a successful begin, so this exit skips it; every path further down
    // goes through the end call.
    if (result != DDS_RETCODE_OK) {
        DDSPublisherGroup_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_GET_FAILURE_s,
                              "DDS_Publisher_begin_get_datawritersI");
        return result;
    }
    result = DDS_RETCODE_ERROR;
    // Room is made before the first writer is stored and only when needed: an owned sequence with
    // maximum 4 is left as it is for 3 writers and raised to 5 for 5.
    if (owned && DDS_DataWriterSeq_get_maximum(writers) < count &&
        !DDS_DataWriterSeq_set_maximum(writers, count)) {
        DDSPublisherGroup_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_SET_FAILURE_s, "maximum");
    } else {
        result = DDSPublisherGroup_fill(self, writers, iterator, owned, METHOD_NAME);
    }
    // Runs even after the resize or the fill failed, because begin left the group locked. A
    // failure here replaces the earlier result.
    const DDS_ReturnCode_t endResult = DDS_Publisher_end_get_datawritersI(self, iterator);
    if (endResult != DDS_RETCODE_OK) {
        DDSPublisherGroup_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_GET_FAILURE_s,
                              "DDS_Publisher_end_get_datawritersI");
        result = endResult;
    }
    return result;
}

// ---- deleting every writer ----

DDS_ReturnCode_t DDS_Publisher_delete_contained_entities(DDS_Publisher *self) {
    static const char *const METHOD_NAME = "DDS_Publisher_delete_contained_entities";
    if (self == nullptr) {
        DDSPublisherGroup_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s, "self");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    REDAWorker *worker = DDSPublisherGroup_worker(self);
    DDS_EntityActivityGuard activity(&self->as_entity, worker, &DDS_ACTIVITY_DELETE_CONTAINED);
    // Asks about the participant's table area, unlike the other operations here, and does not
    // require an enabled publisher. A refusal returns before the hooks or the monitoring listener
    // hear of the call.
    if (!DDSPublisherGroup_isLegal(self, true, METHOD_NAME)) {
        return DDS_RETCODE_ILLEGAL_OPERATION;
    }
    const DDS_EntityHookRecord *hooks = DDS_DomainParticipant_get_entity_hooksI(self->as_entity.participant);
    void *beforeValue = hooks->before_publisher_delete_contained_entities != nullptr
                            ? hooks->before_publisher_delete_contained_entities(self, hooks->hook_data)
                            : nullptr;
    // Monitoring is told while the writers still exist; after the endpoints are destroyed there
    // would be nothing left to look at.
    DDS_DomainParticipantMonitoringListener_call(self->monitoring_listener,
                                                 publisher_delete_contained_entities_before, self);
    if (self->monitoring_listener != nullptr) {
        DDS_DomainParticipantMonitoring_publisherNotifyDeleteContainedEntities(
            static_cast<DDS_DomainParticipantMonitoring *>(self->monitoring_listener->listener_data), self);
    }
    DDS_ReturnCode_t result = DDS_RETCODE_OK;
    int32_t failReason = PRES_RETCODE_OK;
    PRESGroup *group = &self->presentation_group->head;
    if (!PRESPsService_destroyAllLocalEndpointsInGroup(group->service, &failReason, group, worker)) {
        DDSPublisherGroup_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_DELETE_FAILURE_s,
                              "contained entities");
        result = DDS_ReturnCode_from_presentation_return_codeI(failReason);
    }
    // Called after success and failure alike; the hook learns the outcome from result.
    if (hooks->after_publisher_delete_contained_entities != nullptr) {
        hooks->after_publisher_delete_contained_entities(self, result, beforeValue, hooks->hook_data);
    }
    return result;
}

// ---- suspension, coherent sets, waits ----

DDS_ReturnCode_t DDS_Publisher_suspend_publications(DDS_Publisher *self) {
    return DDSPublisherGroup_run(self, &DDS_ACTIVITY_SUSPEND, PRESPsWriterGroup_suspendPublications,
                                 "DDS_Publisher_suspend_publications");
}

DDS_ReturnCode_t DDS_Publisher_resume_publications(DDS_Publisher *self) {
    return DDSPublisherGroup_run(self, &DDS_ACTIVITY_RESUME, PRESPsWriterGroup_resumePublications,
                                 "DDS_Publisher_resume_publications");
}

// Opens the bracket that DDS_Publisher_end_coherent_changes closes. Whether a set is already open
// is not tracked here but left to the group, whose refusal comes back as the converted code.
DDS_ReturnCode_t DDS_Publisher_begin_coherent_changes(DDS_Publisher *self) {
    return DDSPublisherGroup_run(self, &DDS_ACTIVITY_BEGIN_COHERENT_CHANGES,
                                 PRESPsWriterGroup_beginCoherentChanges,
                                 "DDS_Publisher_begin_coherent_changes");
}

DDS_ReturnCode_t DDS_Publisher_end_coherent_changes(DDS_Publisher *self) {
    return DDSPublisherGroup_run(self, &DDS_ACTIVITY_END_COHERENT_CHANGES,
                                 PRESPsWriterGroup_endCoherentChanges, "DDS_Publisher_end_coherent_changes");
}

DDS_ReturnCode_t DDS_Publisher_wait_for_acknowledgments(DDS_Publisher *self, const DDS_Duration_t *max_wait) {
    return DDSPublisherGroup_wait(self, max_wait, &DDS_ACTIVITY_WAIT_FOR_ACKS,
                                  PRESPsWriterGroup_waitForAcknowledgments,
                                  "DDS_Publisher_wait_for_acknowledgments");
}

DDS_ReturnCode_t DDS_Publisher_wait_for_asynchronous_publishing(DDS_Publisher *self,
                                                                const DDS_Duration_t *max_wait) {
    return DDSPublisherGroup_wait(self, max_wait, &DDS_ACTIVITY_WAIT_FOR_ASYNC_PUB,
                                  PRESPsWriterGroup_waitForAsynchronousPublishing,
                                  "DDS_Publisher_wait_for_asynchronous_publishing");
}

// The writer statuses' way to the application's listeners: the records the presentation layer
// calls (the writer's, its publisher's group record, the participant's writer-group part), and the
// forwarders that convert the presentation status and run the callback under the participant's
// re-entry guard.
//
// Which level's slot runs is the presentation layer's choice (by the masks); each slot copies the
// listener of its level and hands it to the one forwarder per status. The participant level
// carries the six statuses only; the cookie and instance slots stop at the publisher.

#include <cstring>

#include "dds_c/participant/participant_globals.h"
#include "dds_c/participant/participant_impl.h"
#include "dds_c/publication/data_writer_impl.h"
#include "dds_c/publication/publisher_impl.h"
#include "dds_c/types/dds_log.h"
#include "pres/service/ps_local_endpoint.h"
#include "pres/service/ps_status.h"
#include "pres/service/ps_writer_listener.h"

// Fixes the publication submodule mask, so call sites give only level, method name, message
// template and its arguments.
#define DDSDataWriter_log(level, method, ...) \
    DDSLog_logIf(DDS_SUBMODULE_MASK_PUBLICATION, level, method, __VA_ARGS__)

namespace {

// Logged by DDSDataWriter_runCallback when the guard cannot be set. The application's callback was
// then skipped for that event, and nothing in this path tries it again.
const QAVLogMessageTemplate DDS_DATAWRITER_LOG_CALLBACK_NOT_CALLED = {
    0x020F8100, "INTERNAL ERROR: user callback not called\n"};

// The status kind the guard records for on_sample_removed (no mask bit names it).
constexpr DDS_StatusMask DDSDataWriter_SAMPLE_REMOVED_STATUS = 0x80000000u;

// The presentation writer's userObject points back at the writer record. The result is NULL for a
// NULL writer and also when userObject itself is NULL, so callers test the result and not their
// argument.
DDS_DataWriter *DDSDataWriter_fromPresentation(PRESPsWriter *writer) {
    return writer != nullptr ? static_cast<DDS_DataWriter *>(writer->userObject) : nullptr;
}

// Runs call(writer) between the guard's set and clear on the writer's entity, with the worker
// made the thread's own so that operations inside the callback see the same worker.
template <typename Call>
void DDSDataWriter_runCallback(PRESPsWriter *presentationWriter, DDS_StatusMask statusBit,
                               bool recursionAllowed, REDAWorker *worker, const char *methodName, Call call) {
    // Without a record or a participant there is neither an entity to guard nor a worker table to
    // set, so the event is dropped here without a log line.
    DDS_DataWriter *writer = DDSDataWriter_fromPresentation(presentationWriter);
    if (writer == nullptr || writer->as_entity.participant == nullptr) {
        return;
    }
    // The worker is registered before the guard is set, so it is in place by the time application
    // code runs. A participant without globals of its own falls back to the process-wide instance.
    DDS_DomainParticipant *participant = writer->as_entity.participant;
    DDS_DomainParticipantGlobals_set_worker_per_threadI(
        participant->globals != nullptr ? participant->globals : DDS_DomainParticipantGlobals_get_instanceI(),
        worker);
    // On failure the function returns without the clear below, because clear only pairs with a set
    // that succeeded. The cast keeps the bit pattern: 0x80000000, the sample-removed kind, arrives
    // as the most negative int32_t, so the value must be treated as bits and not compared by size.
    if (!DDS_Entity_set_callback_infoI(&writer->as_entity, static_cast<int32_t>(statusBit),
                                       recursionAllowed ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE, worker)) {
        DDSDataWriter_log(QAVLog_LEVEL_ERROR, methodName, &DDS_DATAWRITER_LOG_CALLBACK_NOT_CALLED);
        return;
    }
    // The call is synchronous on the presentation layer's thread. The forwarders' lambdas capture
    // their locals by reference, which works only because the callback has returned before those
    // locals go out of scope; deferring this call would leave them dangling.
    call(writer);
    DDS_Entity_clear_callback_infoI(&writer->as_entity, worker);
}

// ---- the listener copies of each level ----

DDS_DataWriterListener DDSDataWriter_writerListener(PRESPsWriter *writer) {
    // Starts with every slot NULL, so a writer without a record yields a listener that calls
    // nothing instead of one with undefined pointers.
    DDS_DataWriterListener copy = {};
    DDS_DataWriter *self = DDSDataWriter_fromPresentation(writer);
    if (self != nullptr) {
        // The writer level fetches its listener through the getter, whereas the publisher and
        // participant levels below read the listener field directly.
        DDS_DataWriter_get_listenerX(self, &copy);
    }
    return copy;
}

// Precondition: a record reachable from a presentation writer already has its publisher set, since
// only the record itself is tested here. The listener is returned by value, so the slot works on
// its own copy.
DDS_DataWriterListener DDSDataWriter_publisherListener(PRESPsWriter *writer) {
    DDS_DataWriter *self = DDSDataWriter_fromPresentation(writer);
    return self != nullptr ? self->publisher->listener : DDS_DataWriterListener{};
}

// Takes the publisher listener embedded in the participant's listener. A missing record or
// participant gives the all-NULL listener, and the forwarders then find no callback to run.
DDS_DataWriterListener DDSDataWriter_participantListener(PRESPsWriter *writer) {
    DDS_DataWriter *self = DDSDataWriter_fromPresentation(writer);
    return self != nullptr && self->as_entity.participant != nullptr
               ? self->as_entity.participant->listener.as_publisherlistener
               : DDS_DataWriterListener{};
}

// A cookie of the presentation layer lent to the application's cookie for one callback.
struct DDSDataWriterCookie {
    // Begins as an empty sequence that owns its (absent) buffer. The destructor relies on this to
    // tell a cookie that was never loaned from one that was.
    DDS_Cookie_t cookie = {DDS_SEQUENCE_INITIALIZER};
    explicit DDSDataWriterCookie(char *buffer, int32_t length, const char *methodName) {
        // A NULL buffer or a length of 0 or less skips the loan, and the application then receives
        // an empty cookie. Otherwise length is passed as both length and maximum: a 16 byte cookie
        // becomes a full sequence of 16 octets over the presentation layer's own memory, with no
        // copy.
        if (buffer != nullptr && length > 0 &&
            !DDS_OctetSeq_loan_contiguous(&cookie.value, reinterpret_cast<DDS_Octet *>(buffer), length,
                                          length)) {
            // A failed loan is only logged. The object stays usable and the sample-removed
            // callback still runs.
            DDSDataWriter_log(QAVLog_LEVEL_ERROR, methodName, &DDS_LOG_FAILURE_s, "Failed to convert cookie");
        }
    }
    // The sequence lacks ownership only while a loan is in place. The loan has to be returned
    // before finalize, because the bytes belong to the presentation layer and must not be released
    // with the sequence.
    ~DDSDataWriterCookie() {
        if (!DDS_OctetSeq_has_ownership(&cookie.value)) {
            (void)DDS_OctetSeq_unloan(&cookie.value);
        }
        (void)DDS_OctetSeq_finalize(&cookie.value);
    }
    // A copy would refer to the same loaned buffer, and both destructors would then try to give it
    // back.
    DDSDataWriterCookie(const DDSDataWriterCookie &) = delete;
    DDSDataWriterCookie &operator=(const DDSDataWriterCookie &) = delete;
};

// One slot function per status and level: Level gives the listener copy.
template <DDS_DataWriterListener (*Level)(PRESPsWriter *)>
struct DDSDataWriterSlots {
    // The pattern of all the slots: the copy lives on this stack frame until the forwarder
    // returns, so the pointer passed on stays valid, and replacing the listener from inside the
    // callback does not change the one in use. The record pointer the presentation layer passes
    // first is not needed, since the level is fixed by the template argument.
    static void deadline(PRESPsWriterListener *, PRESPsWriter *writer, const PRESDeadlineMissedStatus *status,
                         REDAWorker *worker) {
        const DDS_DataWriterListener copy = Level(writer);
        DDS_DataWriterListener_forward_onOfferedDeadlineMissedI(&copy, writer, status, worker);
    }
    // May fail in the forwarder before the callback is reached, because this status carries a
    // policy sequence that has to be converted.
    static void incompatible(PRESPsWriterListener *, PRESPsWriter *writer,
                             const PRESIncompatibleQosStatus *status, REDAWorker *worker) {
        const DDS_DataWriterListener copy = Level(writer);
        DDS_DataWriterListener_forward_onOfferedIncompatibleQosI(&copy, writer, status, worker);
    }
    static void lost(PRESPsWriterListener *, PRESPsWriter *writer, const PRESCountStatus *status,
                     REDAWorker *worker) {
        const DDS_DataWriterListener copy = Level(writer);
        DDS_DataWriterListener_forward_onLivelinessLostI(&copy, writer, status, worker);
    }
    // Sits in the liveliness-changed slot but ends in the application's reliable reader activity
    // callback.
    static void activity(PRESPsWriterListener *, PRESPsWriter *writer,
                         const PRESLivelinessChangedStatus *status, REDAWorker *worker) {
        const DDS_DataWriterListener copy = Level(writer);
        DDS_DataWriterListener_forward_onLivelinessChangedI(&copy, writer, status, worker);
    }
    static void matched(PRESPsWriterListener *, PRESPsWriter *writer, const PRESMatchedStatus *status,
                        REDAWorker *worker) {
        const DDS_DataWriterListener copy = Level(writer);
        DDS_DataWriterListener_forward_onPublicationMatchedI(&copy, writer, status, worker);
    }
    // Serves the reliable writer cache slot; the queue status becomes the cache-changed status in
    // the forwarder.
    static void queue(PRESPsWriterListener *, PRESPsWriter *writer, const PRESReliableQueueStatus *status,
                      REDAWorker *worker) {
        const DDS_DataWriterListener copy = Level(writer);
        DDS_DataWriterListener_forward_onPublicationReliableQueueI(&copy, writer, status, worker);
    }
    // Only the writer's record takes this function's address, so it is instantiated for the writer
    // level alone.
    static void removed(PRESPsWriterListener *, PRESPsWriter *writer,
                        const PRESPsServiceSampleRemovedInfo *info, REDAWorker *worker) {
        const DDS_DataWriterListener copy = Level(writer);
        DDS_DataWriterListener_forward_onSampleRemovedI(&copy, writer, info, worker);
    }
    // Used by the writer's and the publisher's records; the participant's record leaves the slot
    // NULL.
    static void replaced(PRESPsWriterListener *, PRESPsWriter *writer, const PRESInstanceHandle *instance,
                         REDAWorker *worker) {
        const DDS_DataWriterListener copy = Level(writer);
        DDS_DataWriterListener_forward_onInstanceReplacedI(&copy, writer, instance, worker);
    }
    // The six statuses every level carries; constant, so that the participant's service record
    // can be built from it before main.
    static constexpr PRESPsWriterListener statuses() {
        // Zeroing first leaves every slot not assigned below NULL, including sample removed and
        // instance replaced. A level that supports those adds them to the returned record itself.
        PRESPsWriterListener record = {};
        record.onOfferedDeadlineMissed = deadline;
        record.onOfferedIncompatibleQos = incompatible;
        record.onLivelinessLost = lost;
        record.onLivelinessChanged = activity;
        record.onPublicationMatched = matched;
        record.onReliableWriterCacheChanged = queue;
        return record;
    }
};

// The writer level fills both extra slots, the only record that does so.
PRESPsWriterListener DDSDataWriter_writerRecord() {
    using Slots = DDSDataWriterSlots<DDSDataWriter_writerListener>;
    PRESPsWriterListener record = Slots::statuses();
    // These two fields are untyped pointers, so the compiler no longer checks the signature: a
    // change to the parameters of removed or replaced must be matched by hand where the
    // presentation layer calls them. The cast is also not allowed in a constant expression, which
    // is why this function is not constexpr while statuses() is.
    record.onSampleRemoved = reinterpret_cast<void *>(Slots::removed);
    record.onInstanceReplaced = reinterpret_cast<void *>(Slots::replaced);
    return record;
}

PRESPsWriterListener DDSDataWriter_publisherRecord() {
    using Slots = DDSDataWriterSlots<DDSDataWriter_publisherListener>;
    PRESPsWriterListener record = Slots::statuses();
    // Only instance replaced is added. onSampleRemoved stays NULL, so cookies are delivered at the
    // writer level and not to the publisher's listener.
    record.onInstanceReplaced = reinterpret_cast<void *>(Slots::replaced);
    return record;
}

}  // namespace

// Built by an ordinary function call, so constant initialization is not guaranteed for this record
// or the publisher's. Static initializers in other source files must not count on finding them
// filled.
const PRESPsWriterListener DDS_DATAWRITER_PRESENTATION_LISTENER = DDSDataWriter_writerRecord();
const PRESPsWriterGroupListener DDS_PUBLISHER_PRESENTATION_LISTENER = DDSDataWriter_publisherRecord();
// constinit turns a loss of constant initialization into a compile error. Adding one of the void
// pointer slots to this record would break the build for that reason.
constinit const PRESPsWriterGroupListener DDS_PARTICIPANT_WRITER_GROUP_LISTENER =
    DDSDataWriterSlots<DDSDataWriter_participantListener>::statuses();

// ---- the forwarders ----

void DDS_DataWriterListener_forward_onOfferedDeadlineMissedI(const DDS_DataWriterListener *listener,
                                                             PRESPsWriter *writer,
                                                             const PRESDeadlineMissedStatus *status,
                                                             REDAWorker *worker) {
    // The status is converted before the guard is set, so the guarded stretch holds nothing but
    // the application's callback. Zeroing gives every field a defined value beforehand.
    DDS_OfferedDeadlineMissedStatus local = {};
    DDS_OfferedDeadlineMissedStatus_from_presentationI(&local, status);
    DDSDataWriter_runCallback(
        writer, DDS_OFFERED_DEADLINE_MISSED_STATUS, true, worker,
        "DDS_DataWriterListener_forward_onOfferedDeadlineMissedI", [&](DDS_DataWriter *w) {
            // The NULL test sits inside the guarded call, so the guard is set and cleared even
            // when the chosen level has no callback for this status.
            if (listener->on_offered_deadline_missed != nullptr) {
                // The status is a local of this function: the pointer is good only during the
                // callback, and an application that needs it later must copy it.
                listener->on_offered_deadline_missed(listener->listener_data, w, &local);
            }
        });
}

void DDS_DataWriterListener_forward_onOfferedIncompatibleQosI(const DDS_DataWriterListener *listener,
                                                              PRESPsWriter *writer,
                                                              const PRESIncompatibleQosStatus *status,
                                                              REDAWorker *worker) {
    // Named once because both the conversion failure and a refused guard are logged under it.
    static const char *const METHOD_NAME = "DDS_DataWriterListener_forward_onOfferedIncompatibleQosI";
    // Unlike the other statuses, this one holds a sequence, which must be initialized before the
    // conversion writes to it. The three leading zeros are the scalar fields.
    DDS_OfferedIncompatibleQosStatus local = {0, 0, 0, DDS_SEQUENCE_INITIALIZER};
    // A failed conversion skips the callback altogether, so the application does not see a partly
    // filled policy list.
    if (DDS_OfferedIncompatibleQosStatus_from_presentationI(&local, status) != DDS_RETCODE_OK) {
        DDSDataWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_GET_FAILURE_s, "status");
    } else {
        DDSDataWriter_runCallback(
            writer, DDS_OFFERED_INCOMPATIBLE_QOS_STATUS, true, worker, METHOD_NAME, [&](DDS_DataWriter *w) {
                if (listener->on_offered_incompatible_qos != nullptr) {
                    listener->on_offered_incompatible_qos(listener->listener_data, w, &local);
                }
            });
    }
    // Runs on both paths, after a failed conversion as well as after the callback, so that
    // whatever the policies sequence holds is released. An early return above would leak it.
    DDS_OfferedIncompatibleQosStatus_finalize(&local);
}

void DDS_DataWriterListener_forward_onLivelinessLostI(const DDS_DataWriterListener *listener,
                                                      PRESPsWriter *writer, const PRESCountStatus *status,
                                                      REDAWorker *worker) {
    // Small enough to need no conversion function: the two counts are copied by position, so a
    // total of 5 with a change of 1 becomes {5, 1}. The order must follow the field order of
    // DDS_LivelinessLostStatus. Precondition: status is not NULL.
    DDS_LivelinessLostStatus local = {status->totalCount, status->totalCountChange};
    DDSDataWriter_runCallback(writer, DDS_LIVELINESS_LOST_STATUS, true, worker,
                              "DDS_DataWriterListener_forward_onLivelinessLostI", [&](DDS_DataWriter *w) {
                                  if (listener->on_liveliness_lost != nullptr) {
                                      listener->on_liveliness_lost(listener->listener_data, w, &local);
                                  }
                              });
}

void DDS_DataWriterListener_forward_onLivelinessChangedI(const DDS_DataWriterListener *listener,
                                                         PRESPsWriter *writer,
                                                         const PRESLivelinessChangedStatus *status,
                                                         REDAWorker *worker) {
    // Seen from a writer, the presentation layer's liveliness change concerns its matched readers,
    // hence the reader activity status and mask bit used here.
    DDS_ReliableReaderActivityChangedStatus local = {};
    DDS_ReliableReaderActivityChangedStatus_from_presentationI(&local, status);
    DDSDataWriter_runCallback(writer, DDS_RELIABLE_READER_ACTIVITY_CHANGED_STATUS, true, worker,
                              "DDS_DataWriterListener_forward_onLivelinessChangedI", [&](DDS_DataWriter *w) {
                                  if (listener->on_reliable_reader_activity_changed != nullptr) {
                                      listener->on_reliable_reader_activity_changed(listener->listener_data,
                                                                                    w, &local);
                                  }
                              });
}

void DDS_DataWriterListener_forward_onPublicationMatchedI(const DDS_DataWriterListener *listener,
                                                          PRESPsWriter *writer,
                                                          const PRESMatchedStatus *status,
                                                          REDAWorker *worker) {
    DDS_PublicationMatchedStatus local = {};
    DDS_PublicationMatchedStatus_from_presentationI(&local, status);
    // Recursion is allowed, as for every status here except sample removed.
    DDSDataWriter_runCallback(writer, DDS_PUBLICATION_MATCHED_STATUS, true, worker,
                              "DDS_DataWriterListener_forward_onPublicationMatchedI", [&](DDS_DataWriter *w) {
                                  if (listener->on_publication_matched != nullptr) {
                                      listener->on_publication_matched(listener->listener_data, w, &local);
                                  }
                              });
}

void DDS_DataWriterListener_forward_onPublicationReliableQueueI(const DDS_DataWriterListener *listener,
                                                                PRESPsWriter *writer,
                                                                const PRESReliableQueueStatus *status,
                                                                REDAWorker *worker) {
    // The local is filled completely before the callback, so the application works on a snapshot
    // and not on the presentation layer's own status.
    DDS_ReliableWriterCacheChangedStatus local = {};
    DDS_ReliableWriterCacheChangedStatus_from_presentationI(&local, status);
    DDSDataWriter_runCallback(
        writer, DDS_RELIABLE_WRITER_CACHE_CHANGED_STATUS, true, worker,
        "DDS_DataWriterListener_forward_onPublicationReliableQueueI", [&](DDS_DataWriter *w) {
            if (listener->on_reliable_writer_cache_changed != nullptr) {
                listener->on_reliable_writer_cache_changed(listener->listener_data, w, &local);
            }
        });
}

void DDS_DataWriterListener_forward_onSampleRemovedI(const DDS_DataWriterListener *listener,
                                                     PRESPsWriter *writer,
                                                     const PRESPsServiceSampleRemovedInfo *info,
                                                     REDAWorker *worker) {
    // The cookie below is built before the guard is set and destroyed when this function returns.
    // The loan therefore covers the whole callback and is given back even if the callback was
    // never run.
    static const char *const METHOD_NAME = "DDS_DataWriterListener_forward_onSampleRemovedI";
    // The application only reads the cookie: the loan never writes through the buffer.
    DDSDataWriterCookie cookie(const_cast<char *>(info->cookie), info->cookieLength, METHOD_NAME);
    // The only forwarder that passes false for recursion.
    DDSDataWriter_runCallback(writer, DDSDataWriter_SAMPLE_REMOVED_STATUS, false, worker, METHOD_NAME,
                              [&](DDS_DataWriter *w) {
                                  if (listener->on_sample_removed != nullptr) {
                                      // The sequence refers to the presentation layer's buffer, so
                                      // the application must copy the bytes if it wants them after
                                      // the callback.
                                      listener->on_sample_removed(listener->listener_data, w, &cookie.cookie);
                                  }
                              });
}

void DDS_DataWriterListener_forward_onInstanceReplacedI(const DDS_DataWriterListener *listener,
                                                        PRESPsWriter *writer,
                                                        const PRESInstanceHandle *instance,
                                                        REDAWorker *worker) {
    // The memcpy below reads and writes the same number of bytes only while the sizes agree. The
    // assertion checks size alone, so a change in field order in either type would still compile.
    static_assert(sizeof(DDS_InstanceHandle_t) == sizeof(PRESInstanceHandle),
                  "the handles share their layout");
    DDS_InstanceHandle_t handle = DDS_HANDLE_NIL;
    // Overwrites the nil handle in full. instance must not be NULL, as it is read without a test.
    std::memcpy(&handle, instance, sizeof(handle));
    DDSDataWriter_runCallback(writer, DDS_DATA_WRITER_INSTANCE_REPLACED_STATUS, true, worker,
                              "DDS_DataWriterListener_forward_onInstanceReplacedI", [&](DDS_DataWriter *w) {
                                  if (listener->on_instance_replaced != nullptr) {
                                      // The application gets the address of the local copy, so
                                      // changing the handle in the callback does not reach the
                                      // presentation layer's instance.
                                      listener->on_instance_replaced(listener->listener_data, w, &handle);
                                  }
                              });
}

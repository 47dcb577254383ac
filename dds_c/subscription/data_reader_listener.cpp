// The reader statuses' way to the application's listeners: the records the presentation layer
// calls (the reader's, its subscriber's group record, the participant's reader-group part), the
// conversions of the presentation status records, and the forwarders that run the callback under
// the participant's re-entry guard.
//
// Which level's slot runs is the presentation layer's choice (by the masks); each slot copies the
// listener of its level and hands it to the one forwarder per status.

#include <cstring>

#include "dds_c/participant/participant_accessors.h"
#include "dds_c/participant/participant_globals.h"
#include "dds_c/participant/participant_impl.h"
#include "dds_c/subscription/data_reader_impl.h"
#include "dds_c/subscription/data_reader_status.h"
#include "dds_c/subscription/subscriber_impl.h"
#include "dds_c/types/dds_log.h"
#include "pres/service/ps_local_endpoint.h"
#include "pres/service/ps_status.h"

// Carries status events from the presentation layer to application callbacks. A slot table exists
// for the reader, the subscriber and the participant; a slot copies the listener of its level,
// converts the status record and runs the callback between entering and leaving the participant's
// listener guard. Data available takes a shorter path that reads two fields instead of copying the
// whole listener, and data on readers is handled on the subscriber instead of a reader. If the
// guard refuses entry, or a status that can fail to convert does so, the event is logged and the
// callback is not run.
#define DDSDataReader_log(level, method, ...) \
    DDSLog_logIf(DDS_SUBMODULE_MASK_DATAREADER, level, method, __VA_ARGS__)

// Logged when the guard refuses entry, in which case the application is not told of the event.
const QAVLogMessageTemplate DDS_DATAREADER_LOG_CALLBACK_NOT_CALLED = {
    0x020F002C, "INTERNAL ERROR: user callback not called\n"};

namespace {

// Runs call(reader) between the guard's set and clear on the reader's entity, with the worker
// given to the participant's thread so that operations inside the callback see the same worker
// (and find it, with the guard's record, without a thread-specific read).
template <typename Call>
void DDSDataReader_runCallbackOn(DDS_DataReader *reader, DDS_StatusMask statusBit, REDAWorker *worker,
                                 const char *methodName, Call call) {
    // DDS_DataReader_finalizeI sets participant to NULL, so this test also drops events for a
    // record that has already been finalized.
    if (reader == nullptr || reader->as_entity.participant == nullptr) {
        return;
    }
    DDS_DomainParticipant *participant = reader->as_entity.participant;
    // The participant's own globals are preferred; the process-wide instance stands in when it has
    // none.
    DDS_DomainParticipantGlobals *globals =
        participant->globals != nullptr ? participant->globals : DDS_DomainParticipantGlobals_get_instanceI();
    // Filled on entry and handed back on leaving, so a callback that runs inside another one can
    // return to the outer one's state. It must stay alive across the call.
    DDS_DomainParticipantGlobalsListenerFrame outer;
    // Entry records which entity, exclusive area and status bit the callback runs for. When it is
    // refused there is nothing to undo, so the function returns without the matching leave.
    if (!DDS_DomainParticipantGlobals_enter_listenerI(globals, &reader->as_entity,
                                                      reader->as_entity.exclusive_area,
                                                      static_cast<int32_t>(statusBit), worker, &outer)) {
        DDSDataReader_log(QAVLog_LEVEL_ERROR, methodName, &DDS_DATAREADER_LOG_CALLBACK_NOT_CALLED);
        return;
    }
    call(reader);
    // Has to follow every successful entry. The callable must therefore return normally, as
    // nothing else on this path would restore the outer state.
    DDS_DomainParticipantGlobals_leave_listenerI(globals, worker, &outer);
}

// For callers that hold the presentation reader: looks up its record and lets the function above
// deal with a NULL result.
template <typename Call>
void DDSDataReader_runCallback(PRESPsReader *presentationReader, DDS_StatusMask statusBit, REDAWorker *worker,
                               const char *methodName, Call call) {
    DDSDataReader_runCallbackOn(DDS_DataReader_from_presentationI(presentationReader), statusBit, worker,
                                methodName, call);
}

// ---- the listener copies of each level ----

DDS_DataReaderListener DDSDataReader_readerListener(PRESPsReader *reader) {
    // Starts empty, so a presentation reader without a record gives a listener whose callbacks are
    // NULL and nothing is called.
    DDS_DataReaderListener copy = {};
    DDS_DataReader *self = DDS_DataReader_from_presentationI(reader);
    if (self != nullptr) {
        DDS_DataReader_get_listenerX(self, &copy);
    }
    return copy;
}

// Reads the subscriber at the moment of the event, so a listener set on it after the reader was
// created is used too.
DDS_DataReaderListener DDSDataReader_subscriberListener(PRESPsReader *reader) {
    DDS_DataReader *self = DDS_DataReader_from_presentationI(reader);
    return self != nullptr ? self->subscriber->listener.as_datareaderlistener : DDS_DataReaderListener{};
}

// The participant's listener nests a subscriber listener, which in turn nests the reader
// callbacks, hence the two steps. A finalized record has no participant and gives an empty
// listener.
DDS_DataReaderListener DDSDataReader_participantListener(PRESPsReader *reader) {
    DDS_DataReader *self = DDS_DataReader_from_presentationI(reader);
    return self != nullptr && self->as_entity.participant != nullptr
               ? self->as_entity.participant->listener.as_subscriberlistener.as_datareaderlistener
               : DDS_DataReaderListener{};
}

// The two fields of a level's listener that data available uses, read as the whole copy reads
// them: data available comes with every sample, the listener copy's other fields are not used.
struct DDSDataReaderDataCallback {
    void (*onDataAvailable)(void *listenerData, DDS_DataReader *reader);
    void *listenerData;
};

// The single place that picks the two fields, so the three levels below differ only in where their
// listener comes from.
DDSDataReaderDataCallback DDSDataReader_dataCallbackOf(const DDS_DataReaderListener &listener) {
    return {listener.on_data_available, listener.listener_data};
}

// These readers of the callback take the record itself and need it non-NULL. The data slot has
// looked it up already and so avoids a second lookup for every sample.
DDSDataReaderDataCallback DDSDataReader_readerDataCallback(const DDS_DataReader *self) {
    return DDSDataReader_dataCallbackOf(self->listener);
}

DDSDataReaderDataCallback DDSDataReader_subscriberDataCallback(const DDS_DataReader *self) {
    return DDSDataReader_dataCallbackOf(self->subscriber->listener.as_datareaderlistener);
}

// Tests the participant like the full copy does, since the slot calls this before the guard makes
// its own check.
DDSDataReaderDataCallback DDSDataReader_participantDataCallback(const DDS_DataReader *self) {
    return self->as_entity.participant != nullptr
               ? DDSDataReader_dataCallbackOf(
                     self->as_entity.participant->listener.as_subscriberlistener.as_datareaderlistener)
               : DDSDataReaderDataCallback{};
}

// One slot function per status and level: Level gives the listener copy, DataLevel the two
// fields data available needs of it.
template <DDS_DataReaderListener (*Level)(PRESPsReader *),
          DDSDataReaderDataCallback (*DataLevel)(const DDS_DataReader *)>
struct DDSDataReaderSlots {
    // The table argument is ignored here and in the other slots: the listener is found through the
    // reader, which is what lets one constant table serve many readers.
    static void deadline(PRESPsReaderListener *, PRESPsReader *reader, const PRESDeadlineMissedStatus *status,
                         REDAWorker *worker) {
        // The copy lives on this stack frame. A callback that replaces its own listener therefore
        // does not change the functions or data used for the event in progress.
        const DDS_DataReaderListener copy = Level(reader);
        DDS_DataReaderListener_forward_onRequestedDeadlineMissed(&copy, reader, status, worker);
    }
    static void incompatible(PRESPsReaderListener *, PRESPsReader *reader,
                             const PRESIncompatibleQosStatus *status, REDAWorker *worker) {
        const DDS_DataReaderListener copy = Level(reader);
        DDS_DataReaderListener_forward_onRequestedIncompatibleQos(&copy, reader, status, worker);
    }
    static void rejected(PRESPsReaderListener *, PRESPsReader *reader, const PRESSampleRejectedStatus *status,
                         REDAWorker *worker) {
        const DDS_DataReaderListener copy = Level(reader);
        DDS_DataReaderListener_forward_onSampleRejected(&copy, reader, status, worker);
    }
    static void liveliness(PRESPsReaderListener *, PRESPsReader *reader,
                           const PRESLivelinessChangedStatus *status, REDAWorker *worker) {
        const DDS_DataReaderListener copy = Level(reader);
        DDS_DataReaderListener_forward_onLivelinessChanged(&copy, reader, status, worker);
    }
    static void lost(PRESPsReaderListener *, PRESPsReader *reader, const PRESCountStatus *status,
                     REDAWorker *worker) {
        const DDS_DataReaderListener copy = Level(reader);
        DDS_DataReaderListener_forward_onSampleLost(&copy, reader, status, worker);
    }
    static void matched(PRESPsReaderListener *, PRESPsReader *reader, const PRESMatchedStatus *status,
                        REDAWorker *worker) {
        const DDS_DataReaderListener copy = Level(reader);
        DDS_DataReaderListener_forward_onSubscriptionMatched(&copy, reader, status, worker);
    }
    // Goes straight to the guard without DDS_DataReaderListener_forward_onDataAvailable, but logs
    // under that name, so a refused entry reads the same from both paths.
    static void data(PRESPsReaderListener *, PRESPsReader *reader, REDAWorker *worker) {
        DDS_DataReader *self = DDS_DataReader_from_presentationI(reader);
        if (self == nullptr) {
            return;
        }
        // Function and data are taken together before the guard is entered, and the lambda works
        // on this local pair.
        const DDSDataReaderDataCallback callback = DataLevel(self);
        DDSDataReader_runCallbackOn(self, DDS_DATA_AVAILABLE_STATUS, worker,
                                    "DDS_DataReaderListener_forward_onDataAvailable()",
                                    [&](DDS_DataReader *r) {
                                        // The callback is tested inside the guard, so a level
                                        // without one still enters and leaves it but calls
                                        // nothing.
                                        if (callback.onDataAvailable != nullptr) {
                                            callback.onDataAvailable(callback.listenerData, r);
                                        }
                                    });
    }
    static constexpr PRESPsReaderListener record() {
        // The initializers are positional and must follow the field order of PRESPsReaderListener.
        // The functions differ in their status type, so the compiler catches most mix-ups, but the
        // last slot is deliberately NULL. Being constexpr, the table can be built before any code
        // runs.
        return {deadline, incompatible, rejected, liveliness, lost, matched, data, nullptr};
    }
};

// Data on readers: the subscriber's own callback, or the participant's with the subscriber.
template <bool Participant>
void DDSSubscriber_forwardOnDataOnReaders(PRESPsReaderGroupListener *, PRESPsReaderGroup *group,
                                          REDAWorker *worker) {
    static const char *const METHOD_NAME = "DDS_Subscriber_forward_onDataOnReaders";
    // The user object of a reader group is its subscriber, just as the user object of a
    // presentation reader is its data reader.
    auto *subscriber = static_cast<DDS_Subscriber *>(PRESEntity_getUserObject(group));
    if (subscriber == nullptr || subscriber->as_entity.participant == nullptr) {
        return;
    }
    DDS_DomainParticipant *participant = subscriber->as_entity.participant;
    // The flag chooses whose listener is copied. Either way the copy is taken before the guard and
    // the callback is later given this subscriber, so a participant's listener can tell which
    // subscriber has data.
    const DDS_SubscriberListener copy =
        Participant ? participant->listener.as_subscriberlistener : subscriber->listener;
    DDS_DomainParticipantGlobals *globals =
        participant->globals != nullptr ? participant->globals : DDS_DomainParticipantGlobals_get_instanceI();
    DDS_DomainParticipantGlobalsListenerFrame outer;
    // Same protocol as for readers, but the entity and exclusive area are the subscriber's, as no
    // single reader is meant.
    if (!DDS_DomainParticipantGlobals_enter_listenerI(
            globals, &subscriber->as_entity, subscriber->as_entity.exclusive_area,
            static_cast<int32_t>(DDS_DATA_ON_READERS_STATUS), worker, &outer)) {
        DDSDataReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_DATAREADER_LOG_CALLBACK_NOT_CALLED);
        return;
    }
    if (copy.on_data_on_readers != nullptr) {
        // The subscriber listener has no data pointer of its own in use here: the one in its
        // nested reader listener is passed, so both kinds of callback share it.
        copy.on_data_on_readers(copy.as_datareaderlistener.listener_data, subscriber);
    }
    DDS_DomainParticipantGlobals_leave_listenerI(globals, worker, &outer);
}

}  // namespace

// The three tables are one template with different listener sources. This one reads the reader's
// own listener and is installed by creation and by DDS_DataReader_set_listener.
const PRESPsReaderListener DDS_DATAREADER_PRESENTATION_LISTENER =
    DDSDataReaderSlots<DDSDataReader_readerListener, DDSDataReader_readerDataCallback>::record();
// A group table adds the data-on-readers function after the reader slots; false selects the
// subscriber's own listener for it, matching the functions used in the slots.
const PRESPsReaderGroupListener DDS_SUBSCRIBER_PRESENTATION_LISTENER = {
    DDSDataReaderSlots<DDSDataReader_subscriberListener, DDSDataReader_subscriberDataCallback>::record(),
    DDSSubscriber_forwardOnDataOnReaders<false>};
// Here both parts look at the participant. The flag and the two template functions have to name
// the same level, or one event would reach another level's listener.
const PRESPsReaderGroupListener DDS_PARTICIPANT_READER_GROUP_LISTENER = {
    DDSDataReaderSlots<DDSDataReader_participantListener, DDSDataReader_participantDataCallback>::record(),
    DDSSubscriber_forwardOnDataOnReaders<true>};

// ---- the forwarders ----

void DDS_DataReaderListener_forward_onRequestedDeadlineMissed(const DDS_DataReaderListener *listener,
                                                              PRESPsReader *reader,
                                                              const PRESDeadlineMissedStatus *status,
                                                              REDAWorker *worker) {
    // Converted before the guard is entered. The application receives a pointer to this local,
    // which is valid only until its callback returns, so it must copy what it wants to keep.
    DDS_RequestedDeadlineMissedStatus local = {};
    DDS_RequestedDeadlineMissedStatus_from_presentationI(&local, status);
    DDSDataReader_runCallback(
        reader, DDS_REQUESTED_DEADLINE_MISSED_STATUS, worker,
        "DDS_DataReaderListener_forward_onRequestedDeadlineMissed", [&](DDS_DataReader *r) {
            // The slot may be installed for other statuses while this callback is NULL, hence the
            // test before the call.
            if (listener->on_requested_deadline_missed != nullptr) {
                listener->on_requested_deadline_missed(listener->listener_data, r, &local);
            }
        });
}

void DDS_DataReaderListener_forward_onRequestedIncompatibleQos(const DDS_DataReaderListener *listener,
                                                               PRESPsReader *reader,
                                                               const PRESIncompatibleQosStatus *status,
                                                               REDAWorker *worker) {
    static const char *const METHOD_NAME = "DDS_DataReaderListener_forward_onRequestedIncompatibleQos()";
    // This status holds a sequence of policy counts, so it needs its initializer here and a
    // finalize at the end, unlike the plain counters of the other statuses.
    DDS_RequestedIncompatibleQosStatus local = DDS_RequestedIncompatibleQosStatus_INITIALIZER;
    // A failed conversion skips the callback but does not return, so that the finalize below is
    // still reached.
    if (!DDS_RequestedIncompatibleQosStatus_from_presentationI(&local, status)) {
        DDSDataReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_GET_s,
                          "DDS_RequestedIncompatibleQosStatus");
    } else {
        DDSDataReader_runCallback(
            reader, DDS_REQUESTED_INCOMPATIBLE_QOS_STATUS, worker, METHOD_NAME, [&](DDS_DataReader *r) {
                if (listener->on_requested_incompatible_qos != nullptr) {
                    listener->on_requested_incompatible_qos(listener->listener_data, r, &local);
                }
            });
    }
    // Runs after the callback has finished, which means that the policy sequence the application
    // saw is gone once it returns.
    DDS_RequestedIncompatibleQosStatus_finalize(&local);
}

void DDS_DataReaderListener_forward_onSampleRejected(const DDS_DataReaderListener *listener,
                                                     PRESPsReader *reader,
                                                     const PRESSampleRejectedStatus *status,
                                                     REDAWorker *worker) {
    static const char *const METHOD_NAME = "DDS_DataReaderListener_forward_onSampleRejected()";
    DDS_SampleRejectedStatus local = {};
    // The conversion can fail, and then the application is not called at all. An early return is
    // enough because this status owns no memory to release.
    if (!DDS_SampleRejectedStatus_from_presentation_status(&local, status)) {
        DDSDataReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_GET_s, "DDS_SampleRejectedStatus");
        return;
    }
    DDSDataReader_runCallback(reader, DDS_SAMPLE_REJECTED_STATUS, worker, METHOD_NAME,
                              [&](DDS_DataReader *r) {
                                  if (listener->on_sample_rejected != nullptr) {
                                      listener->on_sample_rejected(listener->listener_data, r, &local);
                                  }
                              });
}

void DDS_DataReaderListener_forward_onLivelinessChanged(const DDS_DataReaderListener *listener,
                                                        PRESPsReader *reader,
                                                        const PRESLivelinessChangedStatus *status,
                                                        REDAWorker *worker) {
    DDS_LivelinessChangedStatus local = {};
    // This conversion reports no failure, so the callback step always follows it.
    DDS_LivelinessChangedStatus_from_presentationI(&local, status);
    DDSDataReader_runCallback(reader, DDS_LIVELINESS_CHANGED_STATUS, worker,
                              "DDS_DataReaderListener_forward_onLivelinessChanged()", [&](DDS_DataReader *r) {
                                  if (listener->on_liveliness_changed != nullptr) {
                                      listener->on_liveliness_changed(listener->listener_data, r, &local);
                                  }
                              });
}

// The variant for a caller that already holds a listener copy; there is no status to convert, as
// the callback receives only its data pointer and the reader. The listener must stay valid until
// this returns.
void DDS_DataReaderListener_forward_onDataAvailable(const DDS_DataReaderListener *listener,
                                                    PRESPsReader *reader, REDAWorker *worker) {
    DDSDataReader_runCallback(reader, DDS_DATA_AVAILABLE_STATUS, worker,
                              "DDS_DataReaderListener_forward_onDataAvailable()", [&](DDS_DataReader *r) {
                                  if (listener->on_data_available != nullptr) {
                                      listener->on_data_available(listener->listener_data, r);
                                  }
                              });
}

void DDS_DataReaderListener_forward_onSampleLost(const DDS_DataReaderListener *listener, PRESPsReader *reader,
                                                 const PRESCountStatus *status, REDAWorker *worker) {
    // Built directly, as both fields are simple counts: a total of 5 with a change of 2 arrives as
    // 5 and 2. The order of the initializers must match the DDS structure, since swapping two
    // integers would compile.
    const DDS_SampleLostStatus local = {status->totalCount, status->totalCountChange};
    DDSDataReader_runCallback(reader, DDS_SAMPLE_LOST_STATUS, worker,
                              "DDS_DataReaderListener_forward_onSampleLost()", [&](DDS_DataReader *r) {
                                  if (listener->on_sample_lost != nullptr) {
                                      listener->on_sample_lost(listener->listener_data, r, &local);
                                  }
                              });
}

void DDS_DataReaderListener_forward_onSubscriptionMatched(const DDS_DataReaderListener *listener,
                                                          PRESPsReader *reader,
                                                          const PRESMatchedStatus *status,
                                                          REDAWorker *worker) {
    DDS_SubscriptionMatchedStatus local = {};
    // Translates the record before any application code runs; the lambda captures the result by
    // reference, which is sound because the callback completes before this function returns.
    DDS_SubscriptionMatchedStatus_from_presentationI(&local, status);
    DDSDataReader_runCallback(reader, DDS_SUBSCRIPTION_MATCHED_STATUS, worker,
                              "DDS_DataReaderListener_forward_onSubscriptionMatched()",
                              [&](DDS_DataReader *r) {
                                  if (listener->on_subscription_matched != nullptr) {
                                      listener->on_subscription_matched(listener->listener_data, r, &local);
                                  }
                              });
}

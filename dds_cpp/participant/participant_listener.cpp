// The C participant listener record that stands for a C++ participant listener. Each forwarder
// finds the application's pointer for the C entity the callback names and calls the operation of
// the same name on the listener interface that declares it. A listener's exception stops here:
// it is logged and the middleware's thread goes on.

#include <exception>

#include "dds_c/entity/topic_impl.h"
#include "dds_cpp/entity/cpp_log.h"
#include "dds_cpp/participant/participant_impl.h"

namespace {

// The format holds a single %s, so each log call that uses it must pass exactly one string after
// the template.
const QAVLogMessageTemplate DDS_CPP_LOG_LISTENER_EXCEPTION_s = {0x020F9010, "!%s\n"};

template <typename Interface>
Interface *listener_as(void *listener_data) {
    // A void pointer may be cast back only to the type it was stored from, and the fill function
    // stores a DDSDomainParticipantListener pointer. The conversion to Interface then happens on
    // return, where the compiler can adjust the address to the right base. Casting straight to
    // Interface would skip that adjustment and could call through the wrong part of the object.
    return static_cast<DDSDomainParticipantListener *>(listener_data);
}

// A writer's or reader's status condition names the typed object the application holds.
template <typename Application>
Application *application_entity(void *c_entity) {
    // Because the parameter is void*, the compiler checks nothing here: the cast relies on the C
    // writer or reader starting with its DDS_Entity.
    DDSEntity_impl *impl = DDSEntity_impl::from_c_entityI(static_cast<DDS_Entity *>(c_entity));
    // Yields null when there is no wrapper or when the object is not an Application, so the
    // listener can receive a null entity with an otherwise valid status.
    return impl != nullptr ? dynamic_cast<Application *>(impl->get_statuscondition_implI()->get_entity())
                           : nullptr;
}

DDSTopic *application_topic(DDS_Topic *c_topic) {
    // A topic is converted by DDS_Topic_as_entityI instead of a cast, and that call is skipped for
    // a null topic. The null then goes on to the lookup in its place.
    DDSEntity_impl *impl =
        DDSEntity_impl::from_c_entityI(c_topic != nullptr ? DDS_Topic_as_entityI(c_topic) : nullptr);
    return impl != nullptr ? dynamic_cast<DDSTopic *>(impl->get_interfaceI()) : nullptr;
}

DDSSubscriber *application_subscriber(DDS_Subscriber *c_subscriber) {
    // Unlike the topic case there is no conversion function: the address is reused unchanged, so
    // this depends on the DDS_Entity being at the very start of the C subscriber.
    DDSEntity_impl *impl = DDSEntity_impl::from_c_entityI(reinterpret_cast<DDS_Entity *>(c_subscriber));
    return impl != nullptr ? dynamic_cast<DDSSubscriber *>(impl->get_interfaceI()) : nullptr;
}

// Runs the call at once and returns its type, which is void for most forwarders and void* for
// on_data_request. Since the lambda never outlives the forwarder, capturing its parameters by
// reference is valid. The callback argument is just the name that appears in the log.
template <typename Call>
auto guarded(const char *callback, Call &&call) -> decltype(call()) {
    try {
        return call();
    } catch (const std::exception &) {
        // Neither handler rethrows: the caller is C code, and letting an exception unwind through
        // it is not defined. Control drops to the return at the end.
        DDSLog_logIf(DDS_CPP_SUBMODULE_MASK_DOMAIN, QAVLog_LEVEL_ERROR, callback,
                     &DDS_CPP_LOG_LISTENER_EXCEPTION_s, "exception thrown by listener");
    } catch (...) {
        DDSLog_logIf(DDS_CPP_SUBMODULE_MASK_DOMAIN, QAVLog_LEVEL_ERROR, callback,
                     &DDS_CPP_LOG_LISTENER_EXCEPTION_s, "exception thrown by listener");
    }
    // Reached just after an exception. The empty parentheses produce a default of the call's type:
    // nothing for void, a null pointer for void*.
    return decltype(call())();
}

// The status is dereferenced without a test, so the C side has to pass a valid record. The
// listener gets a reference to that record, so it should copy what it wants to keep.
void on_inconsistent_topic(void *data, DDS_Topic *topic, const DDS_InconsistentTopicStatus *status) {
    guarded("DDSDomainParticipantListener::on_inconsistent_topic", [&] {
        listener_as<DDSTopicListener>(data)->on_inconsistent_topic(application_topic(topic), *status);
    });
}

// The writer callbacks with a status record, bound by name.
#define DDS_CPP_WRITER_STATUS_FORWARDER(Operation, Status)                                                 \
    void Operation(void *data, DDS_DataWriter *writer, const Status *status) {                             \
        guarded("DDSDomainParticipantListener::" #Operation, [&] {                                         \
            listener_as<DDSDataWriterListener>(data)->Operation(application_entity<DDSDataWriter>(writer), \
                                                                *status);                                  \
        });                                                                                                \
    }
// The first argument serves as function name, log text and listener method at once. This line
// defines on_offered_deadline_missed, logs as
// "DDSDomainParticipantListener::on_offered_deadline_missed" and calls the method of that name, so
// a misspelled operation fails to compile.
DDS_CPP_WRITER_STATUS_FORWARDER(on_offered_deadline_missed, DDS_OfferedDeadlineMissedStatus)
DDS_CPP_WRITER_STATUS_FORWARDER(on_offered_incompatible_qos, DDS_OfferedIncompatibleQosStatus)
DDS_CPP_WRITER_STATUS_FORWARDER(on_liveliness_lost, DDS_LivelinessLostStatus)
DDS_CPP_WRITER_STATUS_FORWARDER(on_publication_matched, DDS_PublicationMatchedStatus)
DDS_CPP_WRITER_STATUS_FORWARDER(on_reliable_writer_cache_changed, DDS_ReliableWriterCacheChangedStatus)
DDS_CPP_WRITER_STATUS_FORWARDER(on_reliable_reader_activity_changed, DDS_ReliableReaderActivityChangedStatus)

void on_destination_unreachable(void *data, DDS_DataWriter *writer, const DDS_InstanceHandle_t *handle,
                                const DDS_Locator_t *destination) {
    guarded("DDSDomainParticipantListener::on_destination_unreachable", [&] {
        listener_as<DDSDataWriterListener>(data)->on_destination_unreachable(
            application_entity<DDSDataWriter>(writer), *handle, *destination);
    });
}

// The one forwarder whose result matters to the caller. If the listener throws, guarded supplies
// null, so the middleware sees the same value as from a listener that returned no data.
void *on_data_request(void *data, DDS_DataWriter *writer, const DDS_Cookie_t *cookie) {
    return guarded("DDSDomainParticipantListener::on_data_request", [&] {
        return listener_as<DDSDataWriterListener>(data)->on_data_request(
            application_entity<DDSDataWriter>(writer), *cookie);
    });
}

// instance_data passes through untouched as void*; its meaning is a matter between the application
// and its writer, and no ownership is taken here.
void on_data_return(void *data, DDS_DataWriter *writer, void *instance_data, const DDS_Cookie_t *cookie) {
    guarded("DDSDomainParticipantListener::on_data_return", [&] {
        listener_as<DDSDataWriterListener>(data)->on_data_return(application_entity<DDSDataWriter>(writer),
                                                                 instance_data, *cookie);
    });
}

void on_sample_removed(void *data, DDS_DataWriter *writer, const DDS_Cookie_t *cookie) {
    guarded("DDSDomainParticipantListener::on_sample_removed", [&] {
        listener_as<DDSDataWriterListener>(data)->on_sample_removed(application_entity<DDSDataWriter>(writer),
                                                                    *cookie);
    });
}

void on_instance_replaced(void *data, DDS_DataWriter *writer, const DDS_InstanceHandle_t *handle) {
    guarded("DDSDomainParticipantListener::on_instance_replaced", [&] {
        listener_as<DDSDataWriterListener>(data)->on_instance_replaced(
            application_entity<DDSDataWriter>(writer), *handle);
    });
}

// Differs from the writer macro in the listener interface and the entity type. Both matter: the
// interface selects the base that declares the operation, and the entity type is what dynamic_cast
// tests for.
#define DDS_CPP_READER_STATUS_FORWARDER(Operation, Status)                                                 \
    void Operation(void *data, DDS_DataReader *reader, const Status *status) {                             \
        guarded("DDSDomainParticipantListener::" #Operation, [&] {                                         \
            listener_as<DDSDataReaderListener>(data)->Operation(application_entity<DDSDataReader>(reader), \
                                                                *status);                                  \
        });                                                                                                \
    }
DDS_CPP_READER_STATUS_FORWARDER(on_requested_deadline_missed, DDS_RequestedDeadlineMissedStatus)
DDS_CPP_READER_STATUS_FORWARDER(on_requested_incompatible_qos, DDS_RequestedIncompatibleQosStatus)
DDS_CPP_READER_STATUS_FORWARDER(on_sample_rejected, DDS_SampleRejectedStatus)
DDS_CPP_READER_STATUS_FORWARDER(on_liveliness_changed, DDS_LivelinessChangedStatus)
DDS_CPP_READER_STATUS_FORWARDER(on_subscription_matched, DDS_SubscriptionMatchedStatus)
DDS_CPP_READER_STATUS_FORWARDER(on_sample_lost, DDS_SampleLostStatus)

void on_data_available(void *data, DDS_DataReader *reader) {
    guarded("DDSDomainParticipantListener::on_data_available", [&] {
        listener_as<DDSDataReaderListener>(data)->on_data_available(
            application_entity<DDSDataReader>(reader));
    });
}

// The subscriber is found through get_interfaceI, not through a status condition as for readers
// and writers, because the interface object is already what the application holds.
void on_data_on_readers(void *data, DDS_Subscriber *subscriber) {
    guarded("DDSDomainParticipantListener::on_data_on_readers", [&] {
        listener_as<DDSSubscriberListener>(data)->on_data_on_readers(application_subscriber(subscriber));
    });
}

}  // namespace

// Does not test the listener, and each forwarder calls through it, so the caller must pass a
// non-null one. The record keeps the bare pointer and takes no ownership.
void DDSDomainParticipantListener_fillI(DDS_DomainParticipantListener &record,
                                        DDSDomainParticipantListener *listener) {
    // Start from the initializer so that a field not assigned below has a defined value instead of
    // what an earlier use of the record left there.
    record = DDS_DomainParticipantListener_INITIALIZER;
    // The braces fill by position: data pointer first, then the callback. The pointer is stored as
    // DDSDomainParticipantListener without an upcast, which is exactly what listener_as casts back
    // to; storing a base pointer in any of the three data fields would break that.
    record.as_topiclistener = {listener, on_inconsistent_topic};

    DDS_PublisherListener &writer = record.as_publisherlistener;
    writer.listener_data = listener;
    writer.on_offered_deadline_missed = on_offered_deadline_missed;
    writer.on_offered_incompatible_qos = on_offered_incompatible_qos;
    writer.on_liveliness_lost = on_liveliness_lost;
    writer.on_publication_matched = on_publication_matched;
    writer.on_reliable_writer_cache_changed = on_reliable_writer_cache_changed;
    writer.on_reliable_reader_activity_changed = on_reliable_reader_activity_changed;
    writer.on_instance_replaced = on_instance_replaced;
    // set_listener fills these four as creation does: the status mask does not cover them, so a
    // field left empty could be called all the same.
    writer.on_destination_unreachable = on_destination_unreachable;
    writer.on_data_request = on_data_request;
    writer.on_data_return = on_data_return;
    writer.on_sample_removed = on_sample_removed;

    DDS_SubscriberListener &reader = record.as_subscriberlistener;
    // The reader callbacks sit one level deeper, inside the subscriber record, and the data
    // pointer goes there with them.
    reader.as_datareaderlistener.listener_data = listener;
    reader.as_datareaderlistener.on_requested_deadline_missed = on_requested_deadline_missed;
    reader.as_datareaderlistener.on_requested_incompatible_qos = on_requested_incompatible_qos;
    reader.as_datareaderlistener.on_sample_rejected = on_sample_rejected;
    reader.as_datareaderlistener.on_liveliness_changed = on_liveliness_changed;
    reader.as_datareaderlistener.on_data_available = on_data_available;
    reader.as_datareaderlistener.on_subscription_matched = on_subscription_matched;
    reader.as_datareaderlistener.on_sample_lost = on_sample_lost;
    // Belongs to the outer subscriber record. No separate data pointer is assigned for it here;
    // the one in the nested reader record is what this part of the record offers.
    reader.on_data_on_readers = on_data_on_readers;
}

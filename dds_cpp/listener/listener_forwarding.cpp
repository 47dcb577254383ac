// The forwarders from the C listener records to the C++ listeners. A forwarder finds the wrapper
// in the C entity's user-object area, takes the pointer the application holds for it and calls
// the operation of the same name (the C records and the C++ classes list their callbacks in
// different orders, so nothing here goes by position). Nothing is allocated or copied.

#include "dds_cpp/listener/listener_forwarding.h"

#include <exception>

#include "dds_cpp/entity/cpp_log.h"
#include "dds_cpp/publication/data_writer_impl.h"
#include "dds_cpp/subscription/data_reader_impl.h"
#include "dds_cpp/subscription/subscriber_impl.h"
#include "dds_cpp/topic/topic_impl.h"

// Fills C listener records with function pointers and turns each later C callback into a call on a
// C++ listener. The six public functions at the end pick a filler template, whose Stored
// parameter, deduced from the listener argument, fixes both the type behind listener_data and the
// forwarder instances put in the record. When the C layer calls back, a forwarder recovers the
// listener, swaps the C entity for its C++ wrapper and makes the call inside a guard that logs
// exceptions. No mutable state is shared here: the record carries a bare pointer, so the listener
// must stay alive while it is installed.
const QAVLogMessageTemplate DDS_CPP_LOG_LISTENER_EXCEPTION_ss = {0x020F9101,
                                                                 "!listener %s threw an exception: %s\n"};

namespace {

// Runs one listener call; an exception ends there, logged under the callback's name.
template <class Call>
void DDSListener_callGuardedI(uint32_t submodule, const char *callback, Call &&call) noexcept {
    // The call finishes inside this try, which is why the forwarders' lambdas may capture their
    // arguments by reference. Since the function is noexcept, an exception raised in one of the
    // handlers would end in std::terminate rather than unwind into the C caller.
    try {
        call();
    } catch (const std::exception &e) {
        // The two strings fill the template's two %s in order: callback name, then exception text.
        // what() is read within the handler, while the exception object still exists.
        DDSLog_logIf(submodule, QAVLog_LEVEL_ERROR, "DDSListener_forward", &DDS_CPP_LOG_LISTENER_EXCEPTION_ss,
                     callback, e.what());
    } catch (...) {
        // Takes throws of types outside std::exception, such as throw 42, which have no what() to
        // print.
        DDSLog_logIf(submodule, QAVLog_LEVEL_ERROR, "DDSListener_forward", &DDS_CPP_LOG_LISTENER_EXCEPTION_ss,
                     callback, "not a std::exception");
    }
}

// The pointers the application holds: the typed writer or reader that creation returned (the
// untyped one while no type support has made a typed one), the topic, the subscriber. An entity
// the C++ layer never wrapped has none: the listener is then told null rather than the thread
// faulting.
DDSDataWriter *DDSListener_writerOf(DDS_DataWriter *writer) {
    // static_cast makes no runtime check, so the object stored for a C writer must really be a
    // DDSDataWriter_impl. Null passes through the cast as null, which the test below relies on.
    auto *impl =
        static_cast<DDSDataWriter_impl *>(DDSEntity_impl::from_c_entityI(DDS_DataWriter_as_entity(writer)));
    if (impl == nullptr) {
        return nullptr;
    }
    DDSDataWriter *typed = impl->get_typed_datawriterI();
    // Past the null test the result is non-null: either the typed writer or, while none is set,
    // the implementation object converted to its public base.
    return typed != nullptr ? typed : static_cast<DDSDataWriter *>(impl);
}

DDSDataReader *DDSListener_readerOf(DDS_DataReader *reader) {
    auto *impl =
        static_cast<DDSDataReader_impl *>(DDSEntity_impl::from_c_entityI(DDS_DataReader_as_entity(reader)));
    // Has to come before get_typed_datareaderI, which would otherwise be called on a null object.
    if (impl == nullptr) {
        return nullptr;
    }
    DDSDataReader *typed = impl->get_typed_datareaderI();
    return typed != nullptr ? typed : static_cast<DDSDataReader *>(impl);
}

DDSTopic *DDSListener_topicOf(DDS_Topic *topic) {
    // No null branch is needed, because no member is called here: converting a null derived
    // pointer to its base gives null again.
    return static_cast<DDSTopic_impl *>(DDSEntity_impl::from_c_entityI(DDS_Topic_as_entity(topic)));
}

DDSSubscriber *DDSListener_subscriberOf(DDS_Subscriber *subscriber) {
    return static_cast<DDSSubscriber_impl *>(
        DDSEntity_impl::from_c_entityI(DDS_Subscriber_as_entity(subscriber)));
}

// listener_data holds a Stored*; the conversion to the declaring interface goes through the
// virtual bases, so it must start from the type that was stored.
template <class Interface, class Stored>
Interface *DDSListener_asI(void *listener_data) {
    // Two conversions happen: void* back to the exact Stored*, then, on return, Stored* to its
    // base, which may shift the address. For a participant record Stored is
    // DDSDomainParticipantListener and Interface can be DDSDataWriterListener; casting the void*
    // straight to the latter would skip the shift and call through the wrong subobject.
    return static_cast<Stored *>(listener_data);
}

// ---- topic ----

template <class Stored>
void DDSTopicListener_forward_on_inconsistent_topic(void *data, DDS_Topic *topic,
                                                    const DDS_InconsistentTopicStatus *status) {
    // status is dereferenced inside the lambda, so the C caller must supply a valid one; a null
    // pointer raises no C++ exception for the guard to catch.
    DDSListener_callGuardedI(DDS_CPP_SUBMODULE_MASK_TOPIC, "on_inconsistent_topic", [&] {
        DDSListener_asI<DDSTopicListener, Stored>(data)->on_inconsistent_topic(DDSListener_topicOf(topic),
                                                                               *status);
    });
}

// ---- writer callbacks ----

#define DDS_CPP_WRITER_STATUS_FORWARDER(callback, Status)                                                \
    template <class Stored>                                                                              \
    void DDSDataWriterListener_forward_##callback(void *data, DDS_DataWriter *writer,                    \
                                                  const Status *status) {                                \
        DDSListener_callGuardedI(DDS_CPP_SUBMODULE_MASK_PUBLICATION, #callback, [&] {                    \
            DDSListener_asI<DDSDataWriterListener, Stored>(data)->callback(DDSListener_writerOf(writer), \
                                                                           *status);                     \
        });                                                                                              \
    }

// Each line generates one function template. The callback name is pasted into the function's name,
// used as the member to call and, through #callback, turned into the text to log:
// on_liveliness_lost yields DDSDataWriterListener_forward_on_liveliness_lost. The macro suits
// callbacks with exactly one pointer after the writer, so a cookie or an instance handle can take
// the place of Status.
DDS_CPP_WRITER_STATUS_FORWARDER(on_offered_deadline_missed, DDS_OfferedDeadlineMissedStatus)
DDS_CPP_WRITER_STATUS_FORWARDER(on_offered_incompatible_qos, DDS_OfferedIncompatibleQosStatus)
DDS_CPP_WRITER_STATUS_FORWARDER(on_liveliness_lost, DDS_LivelinessLostStatus)
DDS_CPP_WRITER_STATUS_FORWARDER(on_publication_matched, DDS_PublicationMatchedStatus)
DDS_CPP_WRITER_STATUS_FORWARDER(on_reliable_writer_cache_changed, DDS_ReliableWriterCacheChangedStatus)
DDS_CPP_WRITER_STATUS_FORWARDER(on_reliable_reader_activity_changed, DDS_ReliableReaderActivityChangedStatus)
DDS_CPP_WRITER_STATUS_FORWARDER(on_sample_removed, DDS_Cookie_t)
DDS_CPP_WRITER_STATUS_FORWARDER(on_instance_replaced, DDS_InstanceHandle_t)
#undef DDS_CPP_WRITER_STATUS_FORWARDER

template <class Stored>
void DDSDataWriterListener_forward_on_destination_unreachable(void *data, DDS_DataWriter *writer,
                                                              const DDS_InstanceHandle_t *handle,
                                                              const DDS_Locator_t *destination) {
    // Written out by hand because two pointers follow the writer, where the macro has room for
    // one.
    DDSListener_callGuardedI(DDS_CPP_SUBMODULE_MASK_PUBLICATION, "on_destination_unreachable", [&] {
        DDSListener_asI<DDSDataWriterListener, Stored>(data)->on_destination_unreachable(
            DDSListener_writerOf(writer), *handle, *destination);
    });
}

template <class Stored>
void *DDSDataWriterListener_forward_on_data_request(void *data, DDS_DataWriter *writer,
                                                    const DDS_Cookie_t *cookie) {
    // The guard returns nothing, so the answer leaves the lambda through this captured variable.
    // If the listener throws, the assignment is skipped and the C caller receives null.
    void *result = nullptr;
    DDSListener_callGuardedI(DDS_CPP_SUBMODULE_MASK_PUBLICATION, "on_data_request", [&] {
        result = DDSListener_asI<DDSDataWriterListener, Stored>(data)->on_data_request(
            DDSListener_writerOf(writer), *cookie);
    });
    return result;
}

template <class Stored>
void DDSDataWriterListener_forward_on_data_return(void *data, DDS_DataWriter *writer, void *instance_data,
                                                  const DDS_Cookie_t *cookie) {
    DDSListener_callGuardedI(DDS_CPP_SUBMODULE_MASK_PUBLICATION, "on_data_return", [&] {
        // instance_data is handed on as the raw pointer it came as; only the cookie is
        // dereferenced.
        DDSListener_asI<DDSDataWriterListener, Stored>(data)->on_data_return(DDSListener_writerOf(writer),
                                                                             instance_data, *cookie);
    });
}

// Serves writer, publisher and participant records. listener_data and the forwarders must agree on
// Stored: the forwarders have the same signature for every Stored, so one made for another type
// would still compile and then misread the pointer.
template <class Stored>
void DDSDataWriterListener_fillI(DDS_DataWriterListener &record, Stored *listener) {
    // Assigning the initializer replaces the whole record, so it has to precede the field
    // assignments; done later it would wipe them.
    record = DDS_DataWriterListener_INITIALIZER;
    // The conversion to void* loses the type. Storing a pointer already converted to a base
    // interface would break the cast back in DDSListener_asI.
    record.listener_data = listener;
    record.on_offered_deadline_missed = &DDSDataWriterListener_forward_on_offered_deadline_missed<Stored>;
    record.on_offered_incompatible_qos = &DDSDataWriterListener_forward_on_offered_incompatible_qos<Stored>;
    record.on_liveliness_lost = &DDSDataWriterListener_forward_on_liveliness_lost<Stored>;
    record.on_publication_matched = &DDSDataWriterListener_forward_on_publication_matched<Stored>;
    record.on_reliable_writer_cache_changed =
        &DDSDataWriterListener_forward_on_reliable_writer_cache_changed<Stored>;
    record.on_reliable_reader_activity_changed =
        &DDSDataWriterListener_forward_on_reliable_reader_activity_changed<Stored>;
    record.on_destination_unreachable = &DDSDataWriterListener_forward_on_destination_unreachable<Stored>;
    record.on_data_request = &DDSDataWriterListener_forward_on_data_request<Stored>;
    record.on_data_return = &DDSDataWriterListener_forward_on_data_return<Stored>;
    record.on_sample_removed = &DDSDataWriterListener_forward_on_sample_removed<Stored>;
    record.on_instance_replaced = &DDSDataWriterListener_forward_on_instance_replaced<Stored>;
}

// ---- reader callbacks ----

#define DDS_CPP_READER_STATUS_FORWARDER(callback, Status)                                                \
    template <class Stored>                                                                              \
    void DDSDataReaderListener_forward_##callback(void *data, DDS_DataReader *reader,                    \
                                                  const Status *status) {                                \
        DDSListener_callGuardedI(DDS_CPP_SUBMODULE_MASK_SUBSCRIPTION, #callback, [&] {                   \
            DDSListener_asI<DDSDataReaderListener, Stored>(data)->callback(DDSListener_readerOf(reader), \
                                                                           *status);                     \
        });                                                                                              \
    }

// Same scheme as the writer macro, with the reader lookup and the subscription log mask.
// on_data_available has no status argument and therefore gets its own template below.
DDS_CPP_READER_STATUS_FORWARDER(on_requested_deadline_missed, DDS_RequestedDeadlineMissedStatus)
DDS_CPP_READER_STATUS_FORWARDER(on_requested_incompatible_qos, DDS_RequestedIncompatibleQosStatus)
DDS_CPP_READER_STATUS_FORWARDER(on_sample_rejected, DDS_SampleRejectedStatus)
DDS_CPP_READER_STATUS_FORWARDER(on_liveliness_changed, DDS_LivelinessChangedStatus)
DDS_CPP_READER_STATUS_FORWARDER(on_subscription_matched, DDS_SubscriptionMatchedStatus)
DDS_CPP_READER_STATUS_FORWARDER(on_sample_lost, DDS_SampleLostStatus)
#undef DDS_CPP_READER_STATUS_FORWARDER

template <class Stored>
void DDSDataReaderListener_forward_on_data_available(void *data, DDS_DataReader *reader) {
    DDSListener_callGuardedI(DDS_CPP_SUBMODULE_MASK_SUBSCRIPTION, "on_data_available", [&] {
        DDSListener_asI<DDSDataReaderListener, Stored>(data)->on_data_available(DDSListener_readerOf(reader));
    });
}

// Instantiated only through DDSSubscriberListener_fillI, so a plain reader listener does not need
// to offer on_data_on_readers.
template <class Stored>
void DDSSubscriberListener_forward_on_data_on_readers(void *data, DDS_Subscriber *subscriber) {
    DDSListener_callGuardedI(DDS_CPP_SUBMODULE_MASK_SUBSCRIPTION, "on_data_on_readers", [&] {
        DDSListener_asI<DDSSubscriberListener, Stored>(data)->on_data_on_readers(
            DDSListener_subscriberOf(subscriber));
    });
}

// Fills a reader record on its own and also the reader part embedded in subscriber and participant
// records; Stored is then the subscriber or participant listener.
template <class Stored>
void DDSDataReaderListener_fillI(DDS_DataReaderListener &record, Stored *listener) {
    record = DDS_DataReaderListener_INITIALIZER;
    record.listener_data = listener;
    record.on_requested_deadline_missed = &DDSDataReaderListener_forward_on_requested_deadline_missed<Stored>;
    record.on_requested_incompatible_qos =
        &DDSDataReaderListener_forward_on_requested_incompatible_qos<Stored>;
    record.on_sample_rejected = &DDSDataReaderListener_forward_on_sample_rejected<Stored>;
    record.on_liveliness_changed = &DDSDataReaderListener_forward_on_liveliness_changed<Stored>;
    record.on_data_available = &DDSDataReaderListener_forward_on_data_available<Stored>;
    record.on_subscription_matched = &DDSDataReaderListener_forward_on_subscription_matched<Stored>;
    record.on_sample_lost = &DDSDataReaderListener_forward_on_sample_lost<Stored>;
}

template <class Stored>
void DDSSubscriberListener_fillI(DDS_SubscriberListener &record, Stored *listener) {
    // The reader filler initializes the embedded record and stores the listener there. This
    // function sets just one more callback and applies no initializer to the outer record, so a
    // field added to that record would need its own assignment here.
    DDSDataReaderListener_fillI(record.as_datareaderlistener, listener);
    record.on_data_on_readers = &DDSSubscriberListener_forward_on_data_on_readers<Stored>;
}

template <class Stored>
void DDSTopicListener_fillI(DDS_TopicListener &record, Stored *listener) {
    record = DDS_TopicListener_INITIALIZER;
    record.listener_data = listener;
    record.on_inconsistent_topic = &DDSTopicListener_forward_on_inconsistent_topic<Stored>;
}

}  // namespace

// The fillers do not test for null. A null listener would produce a record with its callbacks set
// and nothing to call them on, so callers must deal with null before coming here.
void DDSTopicListener_to_c_listenerI(DDS_TopicListener &record, DDSTopicListener *listener) {
    DDSTopicListener_fillI(record, listener);
}

void DDSDataWriterListener_to_c_listenerI(DDS_DataWriterListener &record, DDSDataWriterListener *listener) {
    DDSDataWriterListener_fillI(record, listener);
}

// The writer filler does the work, but Stored is deduced as DDSPublisherListener, so the
// forwarders start their conversion from that type.
void DDSPublisherListener_to_c_listenerI(DDS_PublisherListener &record, DDSPublisherListener *listener) {
    DDSDataWriterListener_fillI(record, listener);
}

void DDSDataReaderListener_to_c_listenerI(DDS_DataReaderListener &record, DDSDataReaderListener *listener) {
    DDSDataReaderListener_fillI(record, listener);
}

// Ends with eight callbacks set: seven from the reader filler plus on_data_on_readers.
void DDSSubscriberListener_to_c_listenerI(DDS_SubscriberListener &record, DDSSubscriberListener *listener) {
    DDSSubscriberListener_fillI(record, listener);
}

void DDSDomainParticipantListener_to_c_listenerI(DDS_DomainParticipantListener &record,
                                                 DDSDomainParticipantListener *listener) {
    // The three parts get the same listener pointer, each with Stored as
    // DDSDomainParticipantListener, so listener_data is equal in all of them. The participant's
    // get_listener depends on this when it reads the pointer back from the topic part alone.
    DDSTopicListener_fillI(record.as_topiclistener, listener);
    DDSDataWriterListener_fillI(record.as_publisherlistener, listener);
    DDSSubscriberListener_fillI(record.as_subscriberlistener, listener);
}

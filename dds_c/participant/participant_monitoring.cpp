// The library record lives in the factory's registry, whose lock serializes its creation and
// destruction: participants created at once still share one instance and one load of the
// library. Each participant's monitoring record only borrows it, and the registry's reference
// count decides when the instance is deleted and the library unloaded.
//
// The create function is only ever found by name in a library loaded by a bare name (the system
// loader's paths) or an absolute path: an address read from a property, or a path relative to
// the working folder, would run whatever a profile or the environment names.

#include "dds_c/participant/participant_monitoring.h"

#include <cstring>

#include "dds_c/dds_data_reader.h"
#include "dds_c/dds_domain_participant.h"
#include "dds_c/dds_monitoring.h"
#include "dds_c/dds_property.h"
#include "dds_c/dds_publisher.h"
#include "dds_c/dds_string.h"
#include "dds_c/entity/topic_impl.h"
#include "dds_c/participant/participant_factory.h"
#include "dds_c/participant/participant_impl.h"
#include "dds_c/participant/participant_monitoring_listener.h"
#include "dds_c/participant/participant_time_listeners.h"
#include "dds_c/types/dds_log.h"
#include "platform/osapi/heap.h"
#include "platform/osapi/library.h"
#include "pres/service/ps_service.h"

// The value of the registry record named after the library.
struct DDS_MonitoringLibraryRecord {
    char *name;                     // own copy: the registry record's name
    DDS_MonitoringClass *instance;  // what the create function made
    QAVOsapiLibrary *library;       // NULL when none was loaded
};

namespace {

// Templates for the monitoring messages. The first one is used at the local level for a
// participant without monitoring, which is an ordinary case; the others report failures.
const QAVLogMessageTemplate DDS_MONITORING_LOG_s = {0x020F4110, "%s\n"};
const QAVLogMessageTemplate DDS_MONITORING_LOG_CREATE_FAILURE_s = {0x020F4111,
                                                                   "ERROR: Failed to create %s\n"};
const QAVLogMessageTemplate DDS_MONITORING_LOG_ATTACH_FAILURE_s = {0x020F4112, "Failed to attach %s\n"};
const QAVLogMessageTemplate DDS_MONITORING_LOG_DETACH_FAILURE_s = {0x020F4113, "Failed to detach %s\n"};
const QAVLogMessageTemplate DDS_MONITORING_LOG_NOT_ATTACHED = {0x020F4114, "Library is not attached\n"};

// The library property switches monitoring on. With it the participant must also give one of the
// two create-function properties; the plain one is looked up first, and the pointer one leads to a
// refusal when the library has to be loaded.
constexpr const char *DDS_MONITORING_LIBRARY_PROPERTY = "qav.monitor.library";
constexpr const char *DDS_MONITORING_CREATE_FUNCTION_PROPERTY = "qav.monitor.create_function";
constexpr const char *DDS_MONITORING_CREATE_FUNCTION_PTR_PROPERTY = "qav.monitor.create_function_ptr";

#define DDSMonitoring_error(method, ...) \
    DDSLog_logIf(DDS_SUBMODULE_MASK_DOMAIN, QAVLog_LEVEL_ERROR, method, __VA_ARGS__)

// The create parameter of the registry record: which create-function property the participant
// gave.
struct DDSMonitoringCreateParam {
    // Passed on to the library's create function, so the instance is made for the factory and not
    // for the participant that happened to come first.
    DDS_DomainParticipantFactory *factory;
    // Borrowed from the participant's QoS and read only while the registry runs the create
    // function, so the QoS need not outlive that call on its account.
    const DDS_Property_t *createFunction;
};

// NULL stands both for a property that is absent and for one present without a value. A library
// property with no value therefore counts as monitoring not configured.
const char *DDSMonitoring_lookup(const DDS_DomainParticipantQos *qos, const char *name) {
    // The helper takes a policy that is not const, though this is only a lookup; hence the cast.
    const DDS_Property_t *property = DDS_PropertyQosPolicyHelper_lookup_property(
        const_cast<DDS_PropertyQosPolicy *>(&qos->property), name);
    return property != nullptr ? property->value : nullptr;
}

// A name passes if it starts with a slash or has no slash at all. For example libmon.so and
// /opt/lib/libmon.so pass, while lib/libmon.so and ./libmon.so are refused because they depend on
// the working folder.
bool DDSMonitoring_isSafeLibraryName(const char *name) {
    return name[0] == '/' || strchr(name, '/') == nullptr;
}

// Also takes apart a record that was only partly built, as when loading the library or finding the
// function failed: instance and library are each tested before use. The record must not be used
// afterwards.
void DDSMonitoring_destroyRecord(DDS_MonitoringLibraryRecord *record) {
    // The instance goes first because its delete function is code inside the library. Closing the
    // library before this call could leave the pointer aimed at unmapped code.
    if (record->instance != nullptr && record->instance->delete_instance != nullptr) {
        record->instance->delete_instance(record->instance);
    }
    DDS_String_free(record->name);
    if (record->library != nullptr) {
        QAVOsapiLibrary_close(record->library);
    }
    QAVOsapiHeap_freeStructure(record);
}

// Loads the library and finds the create function it exports; NULL (logged) on failure.
DDS_MonitoringClass_CreateFunction DDSMonitoring_findCreateFunction(DDS_MonitoringLibraryRecord *record,
                                                                    const DDSMonitoringCreateParam &param) {
    const char *const METHOD_NAME = "DDS_DomainParticipantMonitoring_initializeMonitoringLibrary";
    // The property's name, not its value, tells which of the two was given. The pointer form is
    // refused before the library is opened, so nothing has been loaded at that point.
    if (strcmp(param.createFunction->name, DDS_MONITORING_CREATE_FUNCTION_PTR_PROPERTY) == 0) {
        DDSMonitoring_error(METHOD_NAME, &DDS_LOG_FAILURE_s,
                            "create_function_ptr refused: name the function the library exports in "
                            "qav.monitor.create_function");
        return nullptr;
    }
    if (!DDSMonitoring_isSafeLibraryName(record->name)) {
        DDSMonitoring_error(METHOD_NAME, &DDS_LOG_FAILURE_s,
                            "library path refused: give a bare name or an absolute path");
        return nullptr;
    }
    // The handle is stored in the record at once, so when a later step fails the caller's
    // destroyRecord closes the library. This function never closes it itself.
    record->library = QAVOsapiLibrary_open(record->name, QAVOsapiLibrary_MODE_NOW);
    if (record->library == nullptr) {
        DDSMonitoring_error(METHOD_NAME, &DDS_LOG_GET_FAILURE_s, "load monitoring library");
        return nullptr;
    }
    // The property's value is the exported name to look for.
    // DDS_DomainParticipantMonitoring_initializeI has already turned away a property without a
    // value, so it is not NULL here.
    void *symbol = QAVOsapiLibrary_getSymbolAddress(record->library, param.createFunction->value);
    if (symbol == nullptr) {
        DDSMonitoring_error(METHOD_NAME, &DDS_LOG_GET_FAILURE_s, "create function");
        return nullptr;
    }
    // A symbol's address carries no type, so nothing can check the signature. The exported
    // function must have exactly the parameters and result of DDS_MonitoringClass_CreateFunction,
    // or the call in initializeMonitoringLibrary is undefined.
    return reinterpret_cast<DDS_MonitoringClass_CreateFunction>(symbol);
}

// The registry's create function: runs once per library name, under the registry's lock.
// Whatever it returns, NULL included, stays the record's value for the life of the process's
// references, so a library that failed once is not tried again.
void *DDS_DomainParticipantMonitoring_initializeMonitoringLibrary(const char *name, void *parameter) {
    const char *const METHOD_NAME = "DDS_DomainParticipantMonitoring_initializeMonitoringLibrary";
    // The parameter is the DDSMonitoringCreateParam on the stack of
    // DDS_DomainParticipantMonitoring_initializeI. It is used only during this call and must not
    // be kept in the record.
    const DDSMonitoringCreateParam &param = *static_cast<const DDSMonitoringCreateParam *>(parameter);
    DDS_MonitoringLibraryRecord *record = nullptr;
    if (QAVOsapiHeap_allocateStructure(&record, DDS_MonitoringLibraryRecord) == nullptr) {
        DDSMonitoring_error(METHOD_NAME, &DDS_MONITORING_LOG_CREATE_FAILURE_s, "value structure");
        return nullptr;
    }
    *record = DDS_MonitoringLibraryRecord{};
    // The record keeps its own copy because the name comes from one participant's QoS, while the
    // record is shared and may outlive that participant. finalizeI later uses the copy to find the
    // registry record.
    record->name = DDS_String_dup(name);
    if (record->name == nullptr) {
        DDSMonitoring_error(METHOD_NAME, &DDS_MONITORING_LOG_CREATE_FAILURE_s, "library name");
        DDSMonitoring_destroyRecord(record);
        return nullptr;
    }
    // A NULL here has already been logged with its reason, so nothing more is logged and control
    // falls through to the common cleanup below.
    DDS_MonitoringClass_CreateFunction create = DDSMonitoring_findCreateFunction(record, param);
    if (create != nullptr) {
        // Runs code from the library while the registry's lock is held. The instance it returns is
        // shared by all participants that name the same library.
        record->instance = create(nullptr, param.factory, *VORN_Config_Version_get_product_version());
        if (record->instance == nullptr) {
            DDSMonitoring_error(METHOD_NAME, &DDS_LOG_GET_FAILURE_s, "monitoring class");
        }
    }
    // Covers both a missing create function and one that returned nothing. The record is destroyed
    // with its library, and the registry receives NULL, so a record that exists always has an
    // instance.
    if (record->instance == nullptr) {
        DDSMonitoring_destroyRecord(record);
        return nullptr;
    }
    return record;
}

// The registry's counterpart to the create function, run when the record goes away. The value may
// be NULL, since a failed creation leaves a record without one.
void DDS_DomainParticipantMonitoring_finalizeMonitoringLibrary(const char *, void *value, void *) {
    if (value != nullptr) {
        DDSMonitoring_destroyRecord(static_cast<DDS_MonitoringLibraryRecord *>(value));
    }
}

// The listener's callbacks receive only an entity and the listener data, not which event occurred.
// The code is therefore a template argument, and each slot of the listener gets its own instance
// of this function.
template <DDS_Long CODE>
void DDSMonitoring_notify(void *entity, void *listenerData) {
    DDS_DomainParticipantMonitoringListener_notify_library(
        static_cast<DDS_DomainParticipantMonitoring *>(listenerData), entity, CODE, nullptr);
}

// Before delete_contained_entities destroys anything: the participant's own event, then every
// contained entity's deletion.
void DDSMonitoring_participantDeleteContainedEntities(void *entity, void *listenerData) {
    // The listener data is the participant's monitoring record, placed in the last member of the
    // listener by create_listener. The other callbacks rely on the same cast.
    auto *monitoring = static_cast<DDS_DomainParticipantMonitoring *>(listenerData);
    DDS_DomainParticipantMonitoringListener_notify_library(
        monitoring, entity, DDS_MONITORING_PARTICIPANT_DELETE_CONTAINED_ENTITIES, nullptr);
    DDS_DomainParticipantMonitoring_participantNotifyDeleteContainedEntities(
        monitoring, static_cast<DDS_DomainParticipant *>(entity));
}

// Notifies code for every element of what list fills from container; a list that cannot be had
// is logged and what it gave is still notified.
// entityOf gives what the events of such an element name (a topic's name its entity record, as
// its own create and enable events do).
template <typename Seq, typename Container, typename Element, typename ListFunction, typename GetLength,
          typename Get, typename Finalize>
void DDSMonitoring_notifyEach(DDS_DomainParticipantMonitoring *monitoring, Container *container,
                              ListFunction list, GetLength getLength, Get get, Finalize finalize,
                              DDS_Long code, const char *what, void *(*entityOf)(Element)) {
    // Starts empty, so if the list function fails before filling anything, the length is 0, the
    // loop does nothing and the finalize still has a valid sequence.
    Seq seq = DDS_SEQUENCE_INITIALIZER;
    if (list(container, &seq) != DDS_RETCODE_OK) {
        DDSMonitoring_error("DDS_DomainParticipantMonitoring_notifyContainedEntities", &DDS_LOG_GET_FAILURE_s,
                            what);
    }
    // The entities are reported in the order of the list. notify_library turns away a NULL entity
    // with a log line and the loop goes on, so one bad element does not silence the rest.
    for (DDS_Long i = 0; i < getLength(&seq); ++i) {
        DDS_DomainParticipantMonitoringListener_notify_library(monitoring, entityOf(get(&seq, i)), code,
                                                               nullptr);
    }
    // Releases the sequence on the failed path as well, since there is no return above. The
    // entities themselves are not owned by the sequence and stay as they are.
    finalize(&seq);
}

// A topic is passed on as its entity record and not as the DDS_Topic pointer, because the two are
// different addresses. The library would otherwise see one topic under two identities.
void DDSMonitoring_notifyTopics(DDS_DomainParticipantMonitoring *monitoring,
                                DDS_DomainParticipant *participant, DDS_Long code) {
    DDSMonitoring_notifyEach<DDS_TopicSeq, DDS_DomainParticipant, DDS_Topic *>(
        monitoring, participant, DDS_DomainParticipant_get_topics, DDS_TopicSeq_get_length, DDS_TopicSeq_get,
        DDS_TopicSeq_finalize, code, "topic sequence",
        [](DDS_Topic *topic) -> void * { return DDS_Topic_as_entityI(topic); });
}

// A writer's record begins with its entity, so the pointer can be passed on unchanged, unlike a
// topic's. The code decides whether the same walk reports enabling or deleting.
void DDSMonitoring_notifyWriters(DDS_DomainParticipantMonitoring *monitoring, DDS_Publisher *publisher,
                                 DDS_Long code) {
    DDSMonitoring_notifyEach<DDS_DataWriterSeq, DDS_Publisher, DDS_DataWriter *>(
        monitoring, publisher, DDS_Publisher_get_all_datawriters, DDS_DataWriterSeq_get_length,
        DDS_DataWriterSeq_get, DDS_DataWriterSeq_finalize, code, "DataWriter sequence",
        [](DDS_DataWriter *writer) -> void * { return writer; });
}

// The reader side of notifyWriters. Its list function covers all readers of the subscriber, and
// the pointer again serves as the entity.
void DDSMonitoring_notifyReaders(DDS_DomainParticipantMonitoring *monitoring, DDS_Subscriber *subscriber,
                                 DDS_Long code) {
    DDSMonitoring_notifyEach<DDS_DataReaderSeq, DDS_Subscriber, DDS_DataReader *>(
        monitoring, subscriber, DDS_Subscriber_get_all_datareaders, DDS_DataReaderSeq_get_length,
        DDS_DataReaderSeq_get, DDS_DataReaderSeq_finalize, code, "dataReader sequence",
        [](DDS_DataReader *reader) -> void * { return reader; });
}

// A group enabled with autoenable_created_entities enabled its writers or readers with it,
// without their own enable callbacks: they are reported here, after the group.
void DDSMonitoring_publisherEnableAfter(void *entity, void *listenerData) {
    // The same function serves as the listener's callback and as the visitor of
    // participantNotifyEnableContainedEntities, so a publisher enabled by itself and one enabled
    // with its participant are reported alike.
    auto *monitoring = static_cast<DDS_DomainParticipantMonitoring *>(listenerData);
    auto *publisher = static_cast<DDS_Publisher *>(entity);
    DDS_DomainParticipantMonitoringListener_notify_library(monitoring, entity,
                                                           DDS_MONITORING_PUBLISHER_ENABLE, nullptr);
    DDS_PublisherQos qos = DDS_PublisherQos_INITIALIZER;
    // The QoS is read back to learn whether the writers were enabled along with the publisher. If
    // it cannot be read, the publisher's own event has still gone out and only the writers' events
    // are left out.
    if (DDS_Publisher_get_qos(publisher, &qos) != DDS_RETCODE_OK) {
        DDSMonitoring_error("DDS_DomainParticipantMonitoringListener_publisher_enable_after",
                            &DDS_LOG_GET_FAILURE_s, "publisher qos");
    } else if (qos.entity_factory.autoenable_created_entities) {
        DDS_DomainParticipantMonitoring_publisherNotifyEnableContainedEntities(monitoring, publisher);
    }
    // Runs on every path, because the QoS may own memory after a successful read and was
    // initialized before the attempt.
    DDS_PublisherQos_finalize(&qos);
}

// Mirrors publisherEnableAfter for subscribers: the subscriber's event first, then its readers'
// when autoenable_created_entities is set. A change to one of the two usually belongs in the
// other.
void DDSMonitoring_subscriberEnableAfter(void *entity, void *listenerData) {
    auto *monitoring = static_cast<DDS_DomainParticipantMonitoring *>(listenerData);
    auto *subscriber = static_cast<DDS_Subscriber *>(entity);
    DDS_DomainParticipantMonitoringListener_notify_library(monitoring, entity,
                                                           DDS_MONITORING_SUBSCRIBER_ENABLE, nullptr);
    DDS_SubscriberQos qos = DDS_SubscriberQos_INITIALIZER;
    if (DDS_Subscriber_get_qos(subscriber, &qos) != DDS_RETCODE_OK) {
        DDSMonitoring_error("DDS_DomainParticipantMonitoringListener_subscriber_enable_after",
                            &DDS_LOG_GET_FAILURE_s, "subscriber qos");
    } else if (qos.entity_factory.autoenable_created_entities) {
        DDS_DomainParticipantMonitoring_subscriberNotifyEnableContainedEntities(monitoring, subscriber);
    }
    DDS_SubscriberQos_finalize(&qos);
}

// Each publisher and subscriber of the participant, handed to visit.
void DDSMonitoring_forEachGroup(DDS_DomainParticipantMonitoring *monitoring,
                                DDS_DomainParticipant *participant,
                                void (*visitPublisher)(DDS_DomainParticipantMonitoring *, DDS_Publisher *),
                                void (*visitSubscriber)(DDS_DomainParticipantMonitoring *,
                                                        DDS_Subscriber *)) {
    const char *const METHOD_NAME = "DDS_DomainParticipantMonitoring_participantNotifyContainedEntities";
    DDS_PublisherSeq publishers = DDS_SEQUENCE_INITIALIZER;
    // get_publishers takes and releases its own lock, so the visits below work on copied pointers
    // outside that lock. A failure is logged and the loop runs over whatever the sequence holds.
    if (DDS_DomainParticipant_get_publishers(participant, &publishers) != DDS_RETCODE_OK) {
        DDSMonitoring_error(METHOD_NAME, &DDS_LOG_GET_FAILURE_s, "publisher sequence");
    }
    for (DDS_Long i = 0; i < DDS_PublisherSeq_get_length(&publishers); ++i) {
        visitPublisher(monitoring, DDS_PublisherSeq_get(&publishers, i));
    }
    DDS_PublisherSeq_finalize(&publishers);
    // Publishers are finished completely before subscribers are listed, and a failure in the first
    // half does not keep the second from running.
    DDS_SubscriberSeq subscribers = DDS_SEQUENCE_INITIALIZER;
    if (DDS_DomainParticipant_get_subscribers(participant, &subscribers) != DDS_RETCODE_OK) {
        DDSMonitoring_error(METHOD_NAME, &DDS_LOG_GET_FAILURE_s, "subscriber sequence");
    }
    for (DDS_Long i = 0; i < DDS_SubscriberSeq_get_length(&subscribers); ++i) {
        visitSubscriber(monitoring, DDS_SubscriberSeq_get(&subscribers, i));
    }
    DDS_SubscriberSeq_finalize(&subscribers);
}

// Attached here means that a library record with an instance is present. It says nothing about the
// handle, which is set only by enableI, so this is already true between initializeI and enableI.
bool DDSMonitoring_isAttached(const DDS_DomainParticipantMonitoring *monitoring) {
    return monitoring->library != nullptr && monitoring->library->instance != nullptr;
}

// One pair event: the local endpoint's API record (its handle's user object) is the entity.
void DDSMonitoring_notifyPair(void *data, const PRESLocalEndpoint *local, DDS_Long code, const void *extra,
                              const char *what, const char *methodName) {
    auto *monitoring = static_cast<DDS_DomainParticipantMonitoring *>(data);
    // A participant without monitoring is a normal case for these events, so they are dropped in
    // silence. Going on to notify_library would log an error for each of them.
    if (monitoring == nullptr || !DDSMonitoring_isAttached(monitoring)) {
        return;
    }
    // The presentation layer reports its own endpoint, but the library knows entities by their API
    // records. An endpoint without a record is logged with what, and the event is dropped.
    void *entity = local != nullptr ? PRESEntity_getUserObject(local) : nullptr;
    if (entity == nullptr) {
        DDSMonitoring_error(methodName, &DDS_LOG_GET_FAILURE_s, what);
        return;
    }
    // The extra is the locator or the remote GUID of the pair. The cast only fits it to the notify
    // signature, which takes a plain pointer; nothing here writes through it.
    DDS_DomainParticipantMonitoringListener_notify_library(monitoring, entity, code,
                                                           const_cast<void *>(extra));
}

}  // namespace

int DDS_DomainParticipantMonitoring_initializeI(DDS_DomainParticipantMonitoring *monitoring,
                                                DDS_Registry *registry,
                                                DDS_DomainParticipantImpl *participant,
                                                const DDS_DomainParticipantQos *qos) {
    const char *const METHOD_NAME = "DDS_DomainParticipantMonitoring_initializeI";
    *monitoring = DDS_DomainParticipantMonitoring{};
    // Without the library property the record stays empty and the call succeeds. enableI,
    // shutdownI and finalizeI then find nothing attached and do nothing to the library, so callers
    // need no test of their own.
    const char *libraryName = DDSMonitoring_lookup(qos, DDS_MONITORING_LIBRARY_PROPERTY);
    if (libraryName == nullptr) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_DOMAIN, QAVLog_LEVEL_LOCAL, METHOD_NAME, &DDS_MONITORING_LOG_s,
                     "monitoring not configured");
        return 0;
    }
    auto *properties = const_cast<DDS_PropertyQosPolicy *>(&qos->property);
    const DDS_Property_t *createFunction =
        DDS_PropertyQosPolicyHelper_lookup_property(properties, DDS_MONITORING_CREATE_FUNCTION_PROPERTY);
    if (createFunction == nullptr) {
        // The pointer property is looked up only when the plain one is absent, so giving both uses
        // the exported name. It is accepted as a candidate here so that findCreateFunction can
        // refuse it with a specific message.
        createFunction = DDS_PropertyQosPolicyHelper_lookup_property(
            properties, DDS_MONITORING_CREATE_FUNCTION_PTR_PROPERTY);
    }
    // Once a library is named, a missing create function is a configuration error and fails the
    // call, unlike a missing library. This also keeps a NULL name from reaching the symbol lookup.
    if (createFunction == nullptr || createFunction->value == nullptr) {
        DDSMonitoring_error(METHOD_NAME, &DDS_LOG_GET_FAILURE_s, "create function property");
        return 1;
    }
    // Kept because finalizeI is not given a participant and reaches the registry through this
    // factory.
    monitoring->factory = participant->factory;
    DDSMonitoringCreateParam param = {participant->factory, createFunction};
    // Adds a reference to the record of this library name and creates it only for the first
    // participant that asks. Later participants get the same instance, whatever create function
    // they named. finalizeI gives the reference back.
    monitoring->library = static_cast<DDS_MonitoringLibraryRecord *>(DDS_Registry_addRecord(
        nullptr, registry, libraryName, DDS_DomainParticipantMonitoring_initializeMonitoringLibrary, &param,
        DDS_DomainParticipantMonitoring_finalizeMonitoringLibrary, nullptr));
    if (monitoring->library == nullptr) {
        DDSMonitoring_error(METHOD_NAME, &DDS_LOG_CREATE_FAILURE_s, "monitoring library instance");
        return 1;
    }
    return 0;
}

// Attaches the participant first and installs the listener after, because events delivered through
// the listener pass the handle that attach returned. A participant without monitoring succeeds at
// once.
int DDS_DomainParticipantMonitoring_enableI(DDS_DomainParticipantMonitoring *monitoring,
                                            DDS_DomainParticipantImpl *participant) {
    const char *const METHOD_NAME = "DDS_DomainParticipantMonitoring_enableI";
    if (!DDSMonitoring_isAttached(monitoring)) {
        return 0;
    }
    DDS_MonitoringClass *instance = monitoring->library->instance;
    DDS_Long status = 0;
    // The outcome is judged by status and not by the handle. An instance without an attach
    // function gives a NULL handle and leaves status at its initial 0.
    void *handle = instance->attach != nullptr ? instance->attach(&status, instance, participant) : nullptr;
    if (status != DDS_MONITORING_STATUS_OK) {
        DDSMonitoring_error(METHOD_NAME, &DDS_MONITORING_LOG_ATTACH_FAILURE_s, "participant");
        return 1;
    }
    // Stored before the listener is built, so if a later step fails, shutdownI can still find the
    // handle and detach the participant.
    monitoring->handle = handle;
    monitoring->factory = participant->factory;
    DDS_DomainParticipantMonitoringListener *listener =
        DDS_DomainParticipantMonitoring_create_listener(monitoring);
    if (listener == nullptr) {
        DDSMonitoring_error(METHOD_NAME, &DDS_LOG_CREATE_FAILURE_s, "monitoring listener");
        return 1;
    }
    // The result is kept aside so that the heap structure is released in one place, whether the
    // listener was accepted or not.
    DDS_ReturnCode_t result = DDS_DomainParticipant_set_monitoring_listener(participant, listener);
    QAVOsapiHeap_freeStructure(listener);
    if (result != DDS_RETCODE_OK) {
        DDSMonitoring_error(METHOD_NAME, &DDS_LOG_SET_FAILURE_s, "monitoring listener");
        return 1;
    }
    return 0;
}

int DDS_DomainParticipantMonitoring_shutdownI(DDS_DomainParticipantMonitoring *monitoring,
                                              DDS_DomainParticipantImpl *participant) {
    const char *const METHOD_NAME = "DDS_DomainParticipantMonitoring_shutdownI";
    if (!DDSMonitoring_isAttached(monitoring)) {
        return 0;
    }
    // The listener is removed before the detach, so that no callback hands the library a handle it
    // has already given up. The flag skips this when enabling did not get as far as installing
    // one.
    if (participant->monitoring_listener_set) {
        DDS_ReturnCode_t result = DDS_DomainParticipant_unset_monitoring_listener(participant);
        if (result != DDS_RETCODE_OK) {
            DDSMonitoring_error(METHOD_NAME, &DDS_MONITORING_LOG_DETACH_FAILURE_s,
                                "unset monitoring listener");
            // Returns the API's own code and not 1, so callers should test for nonzero. The
            // participant is not detached in this case and keeps its handle, since the listener
            // may still be in place.
            return result;
        }
    }
    // A participant whose creation failed before it attached has nothing to detach.
    if (monitoring->handle == nullptr) {
        return 0;
    }
    DDS_MonitoringClass *instance = monitoring->library->instance;
    void *handle = monitoring->handle;
    // Cleared before the detach is tried, so a second shutdown, even after a failed detach, does
    // not pass the same handle to the library again.
    monitoring->handle = nullptr;
    if (instance->detach != nullptr && instance->detach(handle) != DDS_MONITORING_STATUS_OK) {
        DDSMonitoring_error(METHOD_NAME, &DDS_MONITORING_LOG_DETACH_FAILURE_s, "participant");
        return 1;
    }
    return 0;
}

// Must come after shutdownI: this drops the participant's share of the record, and with the last
// reference the instance is deleted and the library closed. The monitoring record is then emptied,
// so a second call does nothing.
void DDS_DomainParticipantMonitoring_finalizeI(DDS_DomainParticipantMonitoring *monitoring) {
    if (DDSMonitoring_isAttached(monitoring) && monitoring->factory != nullptr) {
        DDS_Registry_removeRecord(monitoring->factory->registry, monitoring->library->name);
    }
    *monitoring = DDS_DomainParticipantMonitoring{};
}

DDS_DomainParticipantMonitoringListener *DDS_DomainParticipantMonitoring_create_listener(
    DDS_DomainParticipantMonitoring *monitoring) {
    // The caller owns the returned structure and frees it, as enableI does. The members below are
    // given by position, so their order must follow the listener's declaration; two callbacks
    // swapped would still compile and would report the wrong events.
    DDS_DomainParticipantMonitoringListener *listener = nullptr;
    if (QAVOsapiHeap_allocateStructure(&listener, DDS_DomainParticipantMonitoringListener) == nullptr) {
        DDSMonitoring_error("DDS_DomainParticipantMonitoring_create_listener", &DDS_LOG_CREATE_FAILURE_s,
                            "monitoring listener");
        return nullptr;
    }
    *listener = DDS_DomainParticipantMonitoringListener{
        DDSMonitoring_notify<DDS_MONITORING_PARTICIPANT_ENABLE>,
        DDSMonitoring_notify<DDS_MONITORING_PARTICIPANT_SET_QOS>,
        DDSMonitoring_participantDeleteContainedEntities,
        DDSMonitoring_notify<DDS_MONITORING_TOPIC_CREATE>,
        DDSMonitoring_notify<DDS_MONITORING_TOPIC_ENABLE>,
        DDSMonitoring_notify<DDS_MONITORING_TOPIC_SET_QOS>,
        DDSMonitoring_notify<DDS_MONITORING_TOPIC_DELETE>,
        DDSMonitoring_notify<DDS_MONITORING_PUBLISHER_CREATE>,
        DDSMonitoring_publisherEnableAfter,
        DDSMonitoring_notify<DDS_MONITORING_PUBLISHER_SET_QOS>,
        DDSMonitoring_notify<DDS_MONITORING_PUBLISHER_DELETE>,
        DDSMonitoring_notify<DDS_MONITORING_PUBLISHER_DELETE_CONTAINED_ENTITIES>,
        DDSMonitoring_notify<DDS_MONITORING_SUBSCRIBER_CREATE>,
        DDSMonitoring_subscriberEnableAfter,
        DDSMonitoring_notify<DDS_MONITORING_SUBSCRIBER_SET_QOS>,
        DDSMonitoring_notify<DDS_MONITORING_SUBSCRIBER_DELETE>,
        DDSMonitoring_notify<DDS_MONITORING_SUBSCRIBER_DELETE_CONTAINED_ENTITIES>,
        DDSMonitoring_notify<DDS_MONITORING_DATAWRITER_CREATE>,
        DDSMonitoring_notify<DDS_MONITORING_DATAWRITER_ENABLE>,
        DDSMonitoring_notify<DDS_MONITORING_DATAWRITER_SET_QOS>,
        DDSMonitoring_notify<DDS_MONITORING_DATAWRITER_DELETE>,
        DDSMonitoring_notify<DDS_MONITORING_DATAREADER_CREATE>,
        DDSMonitoring_notify<DDS_MONITORING_DATAREADER_ENABLE>,
        DDSMonitoring_notify<DDS_MONITORING_DATAREADER_SET_QOS>,
        DDSMonitoring_notify<DDS_MONITORING_DATAREADER_DELETE>,
        monitoring,
    };
    return listener;
}

// The single way to the library for entity events and pair events alike. It requires a monitoring
// record and an entity, and passes the participant's own handle, by which the shared instance can
// tell participants apart.
void DDS_DomainParticipantMonitoringListener_notify_library(DDS_DomainParticipantMonitoring *monitoring,
                                                            void *entity, DDS_Long code, void *extra) {
    const char *const METHOD_NAME = "DDS_DomainParticipantMonitoringListener_notify_library";
    if (monitoring == nullptr || entity == nullptr) {
        DDSMonitoring_error(METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s, monitoring == nullptr ? "self" : "entity");
        return;
    }
    // Logged here, unlike in notifyPair: the callers that walk entities test for an attached
    // library first, so getting this far without one is unexpected.
    if (!DDSMonitoring_isAttached(monitoring)) {
        DDSMonitoring_error(METHOD_NAME, &DDS_MONITORING_LOG_NOT_ATTACHED);
        return;
    }
    DDS_MonitoringClass *instance = monitoring->library->instance;
    // The notify function is optional. An instance that leaves it NULL stays attached and simply
    // receives no events.
    if (instance->notify != nullptr) {
        instance->notify(monitoring->handle, code, entity, extra);
    }
}

void DDS_DomainParticipantMonitoring_participantNotifyEnableContainedEntities(
    DDS_DomainParticipantMonitoring *monitoring, DDS_DomainParticipantImpl *participant) {
    if (!DDSMonitoring_isAttached(monitoring)) {
        return;
    }
    // Topics are reported before the groups, so the library hears of a topic before the writers
    // and readers that use it. The deletion walk below uses the opposite order.
    DDSMonitoring_notifyTopics(monitoring, participant, DDS_MONITORING_TOPIC_ENABLE);
    // The visitors are lambdas without captures, since forEachGroup takes plain function pointers.
    // They only swap the arguments, because the listener callbacks take the entity first and the
    // monitoring record second.
    DDSMonitoring_forEachGroup(
        monitoring, participant,
        [](DDS_DomainParticipantMonitoring *m, DDS_Publisher *publisher) {
            DDSMonitoring_publisherEnableAfter(publisher, m);
        },
        [](DDS_DomainParticipantMonitoring *m, DDS_Subscriber *subscriber) {
            DDSMonitoring_subscriberEnableAfter(subscriber, m);
        });
}

void DDS_DomainParticipantMonitoring_participantNotifyDeleteContainedEntities(
    DDS_DomainParticipantMonitoring *monitoring, DDS_DomainParticipantImpl *participant) {
    if (!DDSMonitoring_isAttached(monitoring)) {
        return;
    }
    // Each writer or reader before the group that holds it, as they go.
    DDSMonitoring_forEachGroup(
        monitoring, participant,
        [](DDS_DomainParticipantMonitoring *m, DDS_Publisher *publisher) {
            // The writers are listed from the publisher while it still exists. These events
            // announce deletions that have not yet happened, so the entities passed to the library
            // are still whole.
            DDS_DomainParticipantMonitoring_publisherNotifyDeleteContainedEntities(m, publisher);
            DDS_DomainParticipantMonitoringListener_notify_library(m, publisher,
                                                                   DDS_MONITORING_PUBLISHER_DELETE, nullptr);
        },
        [](DDS_DomainParticipantMonitoring *m, DDS_Subscriber *subscriber) {
            DDS_DomainParticipantMonitoring_subscriberNotifyDeleteContainedEntities(m, subscriber);
            DDS_DomainParticipantMonitoringListener_notify_library(m, subscriber,
                                                                   DDS_MONITORING_SUBSCRIBER_DELETE, nullptr);
        });
    // Topics come last, after every writer and reader that may refer to them has been reported as
    // deleted.
    DDSMonitoring_notifyTopics(monitoring, participant, DDS_MONITORING_TOPIC_DELETE);
}

void DDS_DomainParticipantMonitoring_publisherNotifyEnableContainedEntities(
    DDS_DomainParticipantMonitoring *monitoring, DDS_Publisher *publisher) {
    // Tested here although notify_library tests it too: without a library this avoids listing the
    // writers at all, and avoids an error line for each.
    if (DDSMonitoring_isAttached(monitoring)) {
        DDSMonitoring_notifyWriters(monitoring, publisher, DDS_MONITORING_DATAWRITER_ENABLE);
    }
}

// Reports only the writers and not the publisher itself. A caller that also deletes the publisher
// sends that event afterwards, as participantNotifyDeleteContainedEntities does.
void DDS_DomainParticipantMonitoring_publisherNotifyDeleteContainedEntities(
    DDS_DomainParticipantMonitoring *monitoring, DDS_Publisher *publisher) {
    if (DDSMonitoring_isAttached(monitoring)) {
        DDSMonitoring_notifyWriters(monitoring, publisher, DDS_MONITORING_DATAWRITER_DELETE);
    }
}

void DDS_DomainParticipantMonitoring_subscriberNotifyEnableContainedEntities(
    DDS_DomainParticipantMonitoring *monitoring, DDS_Subscriber *subscriber) {
    // Called by subscriberEnableAfter once the subscriber's own event is out, so the readers
    // appear after the group that holds them.
    if (DDSMonitoring_isAttached(monitoring)) {
        DDSMonitoring_notifyReaders(monitoring, subscriber, DDS_MONITORING_DATAREADER_ENABLE);
    }
}

void DDS_DomainParticipantMonitoring_subscriberNotifyDeleteContainedEntities(
    DDS_DomainParticipantMonitoring *monitoring, DDS_Subscriber *subscriber) {
    // Reports only the readers; the subscriber's own deletion event is left to the caller, as on
    // the publisher side.
    if (DDSMonitoring_isAttached(monitoring)) {
        DDSMonitoring_notifyReaders(monitoring, subscriber, DDS_MONITORING_DATAREADER_DELETE);
    }
}

// The extra handed to the library is the locator pointer as received, valid as far as this
// function knows only for the call. The worker is not used.
void DDS_DomainParticipantMonitoring_onNewWriterLocatorPair(void *monitoring, const PRESLocalEndpoint *writer,
                                                            const QAVNetioLocator *locator, REDAWorker *) {
    DDSMonitoring_notifyPair(monitoring, writer, DDS_MONITORING_WRITER_LOCATOR_PAIR_NEW, locator,
                             "writer entity", "DDS_DomainParticipantMonitoring_onNewWriterLocatorPair");
}

void DDS_DomainParticipantMonitoring_onDeletedWriterLocatorPair(void *monitoring,
                                                                const PRESLocalEndpoint *writer,
                                                                const QAVNetioLocator *locator,
                                                                REDAWorker *) {
    // The same writer and locator form as for a new pair, so the library can match the two events
    // by entity and locator.
    DDSMonitoring_notifyPair(monitoring, writer, DDS_MONITORING_WRITER_LOCATOR_PAIR_DELETE, locator,
                             "writer entity", "DDS_DomainParticipantMonitoring_onDeletedWriterLocatorPair");
}

// The local endpoint can be a writer or a reader, which is why the log word is only entity. The
// extra is the remote endpoint's GUID, not a locator, so the library has to read it according to
// the code.
void DDS_DomainParticipantMonitoring_onNewMatchingPair(void *monitoring, const PRESLocalEndpoint *local,
                                                       const MIGGuid *remote, REDAWorker *) {
    DDSMonitoring_notifyPair(monitoring, local, DDS_MONITORING_MATCHING_PAIR_NEW, remote, "entity",
                             "DDS_DomainParticipantMonitoring_onNewMatchingPair");
}

void DDS_DomainParticipantMonitoring_onDeletedMatchingPair(void *monitoring, const PRESLocalEndpoint *local,
                                                           const MIGGuid *remote, REDAWorker *) {
    // Carries the remote GUID just as the event for the new match did; the local record must still
    // have its user object at this point, or the event is logged and dropped.
    DDSMonitoring_notifyPair(monitoring, local, DDS_MONITORING_MATCHING_PAIR_DELETE, remote, "entity",
                             "DDS_DomainParticipantMonitoring_onDeletedMatchingPair");
}

// The callbacks are given by position and must follow the order of the status listener's members.
// The new and deleted functions of a pair have the same signature, so the compiler would not
// notice them swapped. The first member is left NULL. The table is constant and holds no
// participant: the monitoring record arrives as the first argument of each call.
const PRESPsServiceStatusListener DDS_DOMAIN_PARTICIPANT_MONITORING_PAIR_EVENTS = {
    nullptr,
    DDS_DomainParticipantMonitoring_onNewWriterLocatorPair,
    DDS_DomainParticipantMonitoring_onDeletedWriterLocatorPair,
    DDS_DomainParticipantMonitoring_onNewMatchingPair,
    DDS_DomainParticipantMonitoring_onDeletedMatchingPair,
};

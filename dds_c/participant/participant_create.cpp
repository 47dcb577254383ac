// Building a participant from its layers: the exclusive areas, the database with its cleanup
// thread, the transport configurator, the presentation participant with its facade and threads,
// the record in the presentation participant's user area, the publish/subscribe service,
// discovery, the built-in flow controllers, liveliness, monitoring, then the factory's default
// profile. Each step hands the next what it made; a failing step takes everything made down
// again in the reverse order. The participant comes out disabled.

#include <atomic>
#include <cstring>

#include "dds_c/entity/content_filtered_topic_impl.h"
#include "dds_c/entity/flow_controller_impl.h"
#include "dds_c/entity/topic_impl.h"
#include "dds_c/participant/participant_accessors.h"
#include "dds_c/participant/participant_create_internal.h"
#include "dds_c/participant/participant_factory_internal.h"
#include "dds_c/participant/participant_globals.h"
#include "dds_c/participant/participant_impl.h"
#include "dds_c/participant/participant_time_listeners.h"
#include "dds_c/participant/xml_configuration_services.h"
#include "dds_c/publication/data_writer_impl.h"
#include "dds_c/publication/publisher_impl.h"
#include "dds_c/subscription/data_reader_impl.h"
#include "dds_c/subscription/subscriber_impl.h"
#include "dds_c/types/dds_log.h"
#include "disc/manager/disc_records.h"
#include "pres/participant/lifecycle.h"

namespace {

// Working state of one creation attempt, passed by reference through the steps. It starts zeroed,
// and tearDown reads how far the attempt got from participant, presentation.participant and the
// two flags, so a step must set these only once the thing they stand for exists.
struct DDSParticipantCreate {
    DDS_DomainParticipantFactory *factory;
    DDS_DomainId_t domainId;
    const DDS_DomainParticipantQos *qos;
    const DDS_DomainParticipantListener *listener;  // NULL: none
    DDS_StatusMask mask;
    DDS_DomainParticipantGlobals *globals;
    // Thread factories handed in by the caller: entry 0 goes to the database, entries 1 to 3 to
    // the presentation participant.
    void *options[4];
    REDAWorker *worker;
    REDAWorkerFactory *workerFactory;
    // Either clock may be NULL after the lookup in createI; the presentation step checks both
    // before it builds anything.
    QAVClock *internalClock;
    QAVClock *externalClock;
    uint32_t hostId;
    uint32_t appId;
    uint32_t instanceId;
    // The configured participant id, or a number derived from appId and instanceId when none was
    // configured; indexGiven tells the layers which of the two it is.
    int32_t identity;
    int32_t indexGiven;
    DDSEntityRecordSizes recordSizes;
    // Built here first, copied into the record once it exists.
    DDS_DomainParticipantConcurrency concurrency;
    DDS_DomainParticipantDatabase database;
    DDS_DomainParticipantConfigurator configurator;
    DDS_DomainParticipantPresentation presentation;
    // NULL until the record is fully filled in. From then on the copies inside the record are the
    // live ones, and the members above are stale until tearDown copies some of them back.
    DDS_DomainParticipant *participant;
    // Needed because the concurrency part is finalized on every path of tearDown that made it,
    // whichever branch ran before.
    bool concurrencyMade;
    // Set only after the whole creation call has succeeded; tearDown skips the deletion otherwise.
    bool flowControllersMade;
};

// Failures in the helpers are logged under the name of the public create call, so the text in the
// message is what tells the steps apart.
constexpr const char *METHOD_NAME = "DDS_DomainParticipant_createI";

void DDSParticipantCreate_logFailure(const QAVLogMessageTemplate *message, const char *what) {
    DDSLog_logIf(DDS_SUBMODULE_MASK_DOMAIN, QAVLog_LEVEL_ERROR, METHOD_NAME, message, what);
}

QAVClock *DDSParticipantCreate_clock(DDSParticipantCreate &c, const char *propertyName) {
    return DDS_DomainParticipant_choose_clockI(c.globals, &c.qos->property, propertyName);
}

// Fills in the three words of the participant's wire identity and its index. A nonzero configured
// word wins; a zero word is derived according to the automatic id kind, and stays 0 for a kind
// that is neither IP nor MAC. This has to run before the presentation step, which takes all of
// these values.
void DDSParticipantCreate_identity(DDSParticipantCreate &c) {
    const DDS_WireProtocolQosPolicy &wire = c.qos->wire_protocol;
    DDS_RtpsAppIdGenerator *generator = c.globals->app_id_generator;
    const bool fromIp = wire.rtps_auto_id_kind == DDS_RTPS_AUTO_ID_FROM_IP;
    const bool fromMac = wire.rtps_auto_id_kind == DDS_RTPS_AUTO_ID_FROM_MAC;
    // The MAC kind spreads the hardware address over two words: the high part goes here and the
    // low part into appId. The IP kind uses host id and process id instead.
    c.hostId = wire.rtps_host_id != 0 ? wire.rtps_host_id
               : fromIp               ? DDS_RtpsAppIdGenerator_get_host_idI(generator)
               : fromMac              ? DDS_RtpsAppIdGenerator_get_hardware_address_highI(generator)
                                      : 0;
    c.appId = wire.rtps_app_id != 0 ? wire.rtps_app_id
              : fromIp              ? DDS_RtpsAppIdGenerator_get_process_idI(generator)
              : fromMac             ? DDS_RtpsAppIdGenerator_get_hardware_address_lowI(generator)
                                    : 0;
    if (wire.rtps_instance_id != 0) {
        const uint32_t fresh = DDS_RtpsAppIdGenerator_generate_rtps_instance_id(generator);
        c.instanceId = wire.rtps_instance_id;
        // With the MAC kind, a configured instance id that fits in the low byte leaves room for
        // the process id above it. For example, instance id 0x05 in process 0x1234 gives 0x123405.
        // The shift drops process id bits from bit 24 upwards.
        if (fromMac && (wire.rtps_instance_id & 0xFFFFFF00u) == 0) {
            c.instanceId = (DDS_RtpsAppIdGenerator_get_process_idI(generator) << 8) | wire.rtps_instance_id;
        } else if (fromMac && (wire.rtps_instance_id & 0xFFu) == 0) {
            // The opposite case: the low byte is free and takes the low byte of a generated id, so
            // 0x4200 with a generated id ending in 0x7B gives 0x427B. A configured value with bits
            // in both areas is used unchanged.
            c.instanceId = wire.rtps_instance_id | (fresh & 0xFFu);
        }
    } else {
        c.instanceId = fromIp    ? DDS_RtpsAppIdGenerator_generate_rtps_instance_id(generator)
                       : fromMac ? DDS_RtpsAppIdGenerator_generate_mac_instance_id(generator)
                                 : 0;
    }
    // Id 0 counts as given; only a negative value asks for an automatic index.
    c.indexGiven = wire.participant_id >= 0 ? 1 : 0;
    // The derived identity reads appId and instanceId, so both must be final by this point.
    c.identity = c.indexGiven ? wire.participant_id
                              : DDS_RtpsAppIdGenerator_get_thread_identityI(c.appId, c.instanceId);
}

// The order follows the dependencies: the database needs an exclusive area from the concurrency
// part, and the configurator needs the active database and its shutdown semaphore. On false,
// whatever was made stays in c for tearDown to release.
bool DDSParticipantCreate_lowerLayers(DDSParticipantCreate &c) {
    if (DDS_DomainParticipantConcurrency_initialize(&c.concurrency, c.workerFactory,
                                                    &c.qos->exclusive_area) != 0) {
        DDSParticipantCreate_logFailure(&DDS_LOG_CREATE_FAILURE_s, "concurrency");
        return false;
    }
    // Set before the database is tried, so that a database failure still gets the exclusive areas
    // finalized.
    c.concurrencyMade = true;
    if (DDS_DomainParticipantDatabase_initialize(
            &c.database, c.domainId, c.identity, c.indexGiven, &c.qos->database, c.concurrency.database_ea,
            c.workerFactory, nullptr, static_cast<QAVOsapiThreadFactory *>(c.options[0]), c.worker) != 0) {
        DDSParticipantCreate_logFailure(&DDS_LOG_CREATE_FAILURE_s, "database");
        return false;
    }
    if (DDS_DomainParticipantConfigurator_initialize(
            &c.configurator, c.qos, c.database.active_database, c.concurrency.table_ea,
            c.database.shutdown_semaphore, &c.database.shutdown_timeout, c.worker) != DDS_RETCODE_OK) {
        DDSParticipantCreate_logFailure(&DDS_LOG_CREATE_FAILURE_s, "transport configurator");
        return false;
    }
    return true;
}

// Builds the presentation participant from the lower layers, the identity and the clocks. The
// record sizes go in here because the participant's own record is later placed in storage that
// this object provides.
bool DDSParticipantCreate_presentation(DDSParticipantCreate &c) {
    // The lookup gives NULL when a clock property names no clock that is available. Checking here,
    // after the lower layers exist, sends the failure through the same tearDown as the others. If
    // both are missing, only the internal clock is reported.
    if (c.internalClock == nullptr || c.externalClock == nullptr) {
        DDSParticipantCreate_logFailure(&DDS_LOG_GET_s,
                                        c.internalClock == nullptr ? "internal clock" : "external clock");
        return false;
    }
    // The layer gets a shared forwarding listener rather than the caller's own, and NULL when the
    // caller gave none. The caller's listener is copied into the record afterwards.
    if (DDS_DomainParticipantPresentation_initialize(
            &c.presentation, DDS_DomainParticipantFactory_get_participant_finalizer_hooksI(c.factory),
            c.domainId, c.qos, c.hostId, c.appId, c.instanceId, c.identity, c.indexGiven,
            c.listener != nullptr ? &DDS_PARTICIPANT_FORWARDING_LISTENER : nullptr, c.mask,
            c.database.active_database, c.concurrency.table_ea, c.concurrency.record_ea, c.internalClock,
            c.externalClock, c.configurator.netio_configurator, c.workerFactory,
            static_cast<QAVOsapiThreadFactory *>(c.options[1]),
            static_cast<QAVOsapiThreadFactory *>(c.options[2]),
            static_cast<QAVOsapiThreadFactory *>(c.options[3]), &c.recordSizes, c.worker) != 0) {
        DDSParticipantCreate_logFailure(&DDS_LOG_CREATE_FAILURE_s, "presentation participant");
        return false;
    }
    // The database is made first, so it can learn of the presentation participant only now.
    // tearDown clears this link again before it starts to finalize the presentation participant.
    DDS_DomainParticipantDatabase_set_presentation(&c.database, c.presentation.participant);
    return true;
}

// Copies the limits as given, with no range check here.
void DDSParticipantCreate_copyLimits(DDS_DomainParticipant &r,
                                     const DDS_DomainParticipantResourceLimitsQosPolicy &l) {
    r.participant_user_data_max_length = l.participant_user_data_max_length;
    r.topic_data_max_length = l.topic_data_max_length;
    r.publisher_group_data_max_length = l.publisher_group_data_max_length;
    r.subscriber_group_data_max_length = l.subscriber_group_data_max_length;
    r.writer_user_data_max_length = l.writer_user_data_max_length;
    r.reader_user_data_max_length = l.reader_user_data_max_length;
    r.max_partitions = l.max_partitions;
    r.max_partition_cumulative_characters = l.max_partition_cumulative_characters;
    r.channel_seq_max_length = l.channel_seq_max_length;
    r.channel_filter_expression_max_length = l.channel_filter_expression_max_length;
    r.participant_property_string_max_length = l.participant_property_string_max_length;
    r.participant_property_list_max_length = l.participant_property_list_max_length;
    r.writer_property_string_max_length = l.writer_property_string_max_length;
    r.writer_property_list_max_length = l.writer_property_list_max_length;
    r.reader_property_string_max_length = l.reader_property_string_max_length;
    r.reader_property_list_max_length = l.reader_property_list_max_length;
}

// "dds.participant.protocol.rtps_overhead" in any C base; -1 when absent, not a number or negative.
int32_t DDSParticipantCreate_rtpsOverhead(const DDS_DomainParticipantQos *qos) {
    const DDS_Property_t *property = DDS_PropertyQosPolicyHelper_lookup_property(
        const_cast<DDS_PropertyQosPolicy *>(&qos->property), "dds.participant.protocol.rtps_overhead");
    if (property == nullptr || property->value == nullptr) {
        return -1;
    }
    char *end = nullptr;
    // Base 0 lets the prefix choose the base, as in C source: 0x for hexadecimal, a leading 0 for
    // octal, decimal otherwise.
    const long value = strtol(property->value, &end, 0);
    // The end pointer must have moved and must stand at the terminator, so the whole text has to
    // be a number. "28", "0x1c" and "034" all give 28, while "28 bytes" and "-5" give -1. The
    // upper bound keeps the cast to int32_t from changing the value.
    return (end == property->value || *end != '\0' || value < 0 || value > 0x7fffffff) ? -1 : (int32_t)value;
}

// The record lives in the presentation participant's user area; the parts built so far move in.
bool DDSParticipantCreate_record(DDSParticipantCreate &c) {
    // This memory belongs to the presentation participant, so the record is never freed on its own
    // and ends when that object is finalized.
    void *storage = c.presentation.participant->userObject;
    if (storage == nullptr) {
        // Logged twice on purpose of context: first under the inner construction name with the
        // precise cause, then under the create call's name.
        DDSLog_logIf(DDS_SUBMODULE_MASK_DOMAIN, QAVLog_LEVEL_ERROR, "DDS_DomainParticipant_newI",
                     &DDS_LOG_CREATE_FAILURE_s, "participant core storage");
        DDSParticipantCreate_logFailure(&DDS_LOG_CREATE_FAILURE_s, "participant");
        return false;
    }
    // Value initialization matters here: parts that a later step never reaches, and the profile
    // strings, then start as zero or NULL, which tearDown and free_defaultsI test or pass on.
    DDS_DomainParticipant *participant = new (storage) DDS_DomainParticipant{};
    DDS_DomainParticipant &r = *participant;
    DDS_Entity_initializeI(&r.as_entity, c.factory, DDS_DomainParticipant_enableI,
                           DDS_DomainParticipant_get_status_changesI,
                           DDS_DomainParticipant_entity_is_enabledI,
                           DDS_DomainParticipant_get_instance_handleI, c.presentation.participant,
                           DDS_Entity_get_user_object_pointerI(&r, (DDS_Long)sizeof(r),
                                                               &c.qos->user_object.participant_user_object),
                           c.concurrency.table_ea);
    // The listener structure is copied by value, so the record does not depend on the caller's
    // structure. Without a listener the copy is all zero.
    r.listener = c.listener != nullptr ? *c.listener : DDS_DomainParticipantListener{};
    r.domain_id = c.domainId;
    r.globals = c.globals;
    r.factory = c.factory;
    // Plain structure copies that hand over the parts. Later steps and tearDown work on the
    // record's copies, so a change made to c's copies after this point would be lost.
    r.concurrency = c.concurrency;
    r.database = c.database;
    r.configurator = c.configurator;
    r.presentation = c.presentation;
    r.vendor_specific_entity = c.qos->protocol.vendor_specific_entity ? 1 : 0;
    r.user_object_qos = c.qos->user_object;
    r.use_shared_exclusive_area = c.qos->exclusive_area.use_shared_exclusive_area;
    DDSParticipantCreate_copyLimits(r, c.qos->resource_limits);
    r.rtps_overhead = DDSParticipantCreate_rtpsOverhead(c.qos);
    // Each QoS is initialized before the getter fills it, because the getter works on an existing
    // structure. These five are finalized in free_defaultsI; a QoS added here needs its
    // counterpart there.
    DDS_TopicQos_initialize(&r.default_topic_qos);
    DDS_TopicQos_get_defaultI(&r.default_topic_qos);
    DDS_PublisherQos_initialize(&r.default_publisher_qos);
    DDS_PublisherQos_get_defaultI(&r.default_publisher_qos);
    DDS_SubscriberQos_initialize(&r.default_subscriber_qos);
    DDS_SubscriberQos_get_defaultI(&r.default_subscriber_qos);
    DDS_DataWriterQos_initialize(&r.default_datawriter_qos);
    DDS_DataWriterQos_get_defaultI(&r.default_datawriter_qos);
    DDS_DataReaderQos_initialize(&r.default_datareader_qos);
    DDS_DataReaderQos_get_defaultI(&r.default_datareader_qos);
    DDS_FlowControllerProperty_get_default(&r.default_flowcontroller_property);
    // Keeps the configured value, which may be negative, and not the derived identity.
    r.participant_index = c.qos->wire_protocol.participant_id;
    DDS_Builtin_initializeI(&r.builtin);
    // Set last, because a non-NULL participant switches tearDown to the branch that works through
    // the record.
    c.participant = participant;
    return true;
}

// Discovery comes second because it takes the service id that the service initialization produces.
// Both read the layers from the record and no longer from c.
bool DDSParticipantCreate_serviceAndDiscovery(DDSParticipantCreate &c) {
    DDS_DomainParticipant &r = *c.participant;
    REDAExclusiveArea *table = r.concurrency.table_ea;
    // As in the presentation step, the service gets a shared forwarding listener, or NULL when the
    // caller gave no listener.
    if (DDS_DomainParticipantService_initialize(
            &r.service, DDS_DomainParticipantFactory_get_service_finalize_callbacksI(c.factory), c.qos,
            r.presentation.participant, c.participant, r.configurator.netio_configurator,
            c.listener != nullptr ? &DDS_PARTICIPANT_SERVICE_FORWARDING_LISTENER : nullptr, c.mask, nullptr,
            r.database.active_database, table, r.concurrency.remote_endpoint_ea, r.concurrency.blocking_ea,
            c.internalClock, c.workerFactory, &c.recordSizes, c.worker) != 0) {
        DDSParticipantCreate_logFailure(&DDS_LOG_FAILURE_s, "initialize publish/subscribe service");
        return false;
    }
    // The result is kept and tested only further down, so that the factory's flags are brought up
    // to date on the failure path as well.
    const int failed = DDS_DomainParticipantDiscovery_initialize(
        &r.discovery, c.domainId, c.participant, const_cast<DDS_DomainParticipantQos *>(c.qos),
        r.presentation.participant, r.service.service_id, table, table, table, r.concurrency.record_ea,
        r.database.active_database->database, c.worker);
    // The plug-ins' type plug-ins are process-wide and outlive a failed attempt. Participants are
    // created on any thread at once: the flags only ever go from 0 to 1.
    if (r.discovery.spdp_enabled) {
        std::atomic_ref<int32_t>(c.factory->spdp_type_plugins_created).store(1);
    }
    if (r.discovery.sedp_enabled) {
        std::atomic_ref<int32_t>(c.factory->sedp_type_plugins_created).store(1);
    }
    if (failed != 0) {
        DDSParticipantCreate_logFailure(&DDS_LOG_CREATE_FAILURE_s, "discovery");
        return false;
    }
    return true;
}

// Adds the parts that rest on a working service and discovery. Liveliness needs the service id and
// the presentation facade, and its endpoints can be announced only through the discovery plug-in
// manager, when there is one.
bool DDSParticipantCreate_upperParts(DDSParticipantCreate &c) {
    DDS_DomainParticipant &r = *c.participant;
    DDS_Builtin_initializeI(&r.builtin);
    r.filters_registered = 0;
    if (DDS_DomainParticipant_createBuiltinFlowControllersI(c.participant) != 0) {
        DDSParticipantCreate_logFailure(&DDS_LOG_CREATE_FAILURE_s, "builtin flow controllers");
        return false;
    }
    // From here on a failure in this or a later step makes tearDown delete the flow controllers.
    c.flowControllersMade = true;
    if (DDS_DomainParticipantLiveliness_initialize(
            &r.liveliness, c.qos, r.service.service_id, r.presentation.participant,
            PRESParticipant_getFacade(r.presentation.participant), r.concurrency.table_ea,
            r.concurrency.table_ea, c.worker) != 0) {
        DDSParticipantCreate_logFailure(&DDS_LOG_CREATE_FAILURE_s, "builtin liveliness support");
        return false;
    }
    // Its message writer and reader are announced with the discovery endpoints: other vendors
    // send their participant messages only to a reader announced so, and take ours only from a
    // writer announced so.
    if (r.discovery.plugin_manager != nullptr &&
        DISCPluginManager_addBuiltinEndpoints(r.discovery.plugin_manager,
                                              DISC_BUILTIN_ENDPOINT_PARTICIPANT_MESSAGE_WRITER |
                                                  DISC_BUILTIN_ENDPOINT_PARTICIPANT_MESSAGE_READER,
                                              c.worker) == 0) {
        // Reached when a plug-in manager exists and the call returned 0. Zero means failure for
        // this call, the reverse of the initialize calls around it.
        DDSParticipantCreate_logFailure(&DDS_LOG_SET_FAILURE_s, "builtin liveliness endpoints");
        return false;
    }
    r.monitoring_listener_set = 0;
    if (DDS_DomainParticipantMonitoring_initializeI(&r.monitoring, c.factory->registry, c.participant,
                                                    c.qos) != 0) {
        DDSParticipantCreate_logFailure(&DDS_LOG_CREATE_FAILURE_s, "builtin monitoring support");
        return false;
    }
    return true;
}

// Replaces one library and profile name pair with copies owned by the record. The set flag is
// raised only when both copies exist. After a failure one of the two may still hold a copy, which
// free_defaultsI releases.
bool DDSParticipantCreate_setProfile(char **library, char **profile, int32_t *set, const char *libraryName,
                                     const char *profileName) {
    // The old names are released before copying, so the new names must not point into the strings
    // being replaced.
    DDS_String_free(*library);
    DDS_String_free(*profile);
    *library = DDS_String_dup(libraryName);
    *profile = DDS_String_dup(profileName);
    if (*library == nullptr || *profile == nullptr) {
        DDSParticipantCreate_logFailure(&DDS_LOG_OUT_OF_RESOURCES_s,
                                        *library == nullptr ? "library name" : "profile name");
        return false;
    }
    *set = 1;
    return true;
}

// Requires: the factory mutex. Binds the participant's default entity QoS to the tree's default
// profile element, when there is one.
bool DDSParticipantCreate_applyDefaultProfile(DDSParticipantCreate &c) {
    // The services table is absent when XML support is not available, and the factory may have no
    // profile tree. Either case leaves no element, and the built-in defaults set with the record
    // stay in force.
    const DDS_XMLConfigurationServices *xml = DDS_XMLConfigurationServices_get();
    QAVXMLObject *element = (xml != nullptr && c.factory->profile_tree != nullptr)
                                ? xml->get_default_qos_object(c.factory->profile_tree)
                                : nullptr;
    if (element == nullptr) {
        return true;
    }
    DDS_DomainParticipant &r = *c.participant;
    // The pair stored below is made of the element's own name as profile and its parent's name as
    // library.
    const char *name = xml->get_name(element);
    const char *library = xml->get_name(xml->get_parent(element));
    const char *tag = xml->get_tag_name(element);
    // Publisher and subscriber QoS are copied by value at the end, while topic, writer and reader
    // only get the profile names recorded. The default flags start as true, so nothing is copied
    // unless a branch below clears them.
    DDS_PublisherQos *publisherQos = nullptr;
    DDS_SubscriberQos *subscriberQos = nullptr;
    DDS_Boolean publisherDefault = DDS_BOOLEAN_TRUE;
    DDS_Boolean subscriberDefault = DDS_BOOLEAN_TRUE;
    bool ok = true;
    if (strcmp(tag, "qos_profile") == 0) {
        // The out flag reports whether the returned QoS is merely the default; in that case the
        // copy at the end is skipped and the record keeps what it has.
        publisherQos = xml->profile_get_publisher_qos_no_topic(element, &publisherDefault);
        subscriberQos = xml->profile_get_subscriber_qos_no_topic(element, &subscriberDefault);
        // The chain stops at the first pair that cannot be copied. The creation then fails as a
        // whole, so a partly updated record is not handed out.
        ok = DDSParticipantCreate_setProfile(&r.topic_profile_library, &r.topic_profile, &r.topic_profile_set,
                                             library, name) &&
             DDSParticipantCreate_setProfile(&r.writer_profile_library, &r.writer_profile,
                                             &r.writer_profile_set, library, name) &&
             DDSParticipantCreate_setProfile(&r.reader_profile_library, &r.reader_profile,
                                             &r.reader_profile_set, library, name);
    } else if (strcmp(tag, "publisher_qos") == 0) {
        publisherQos = xml->publisher_qos_get_dds_qos(element);
        // An element that is itself a publisher QoS was chosen explicitly, so the flag is cleared
        // by hand to force the copy. The subscriber branch does the same.
        publisherDefault = DDS_BOOLEAN_FALSE;
    } else if (strcmp(tag, "subscriber_qos") == 0) {
        subscriberQos = xml->subscriber_qos_get_dds_qos(element);
        subscriberDefault = DDS_BOOLEAN_FALSE;
    } else if (strcmp(tag, "topic_qos") == 0) {
        ok = DDSParticipantCreate_setProfile(&r.topic_profile_library, &r.topic_profile, &r.topic_profile_set,
                                             library, name);
    } else if (strcmp(tag, "writer_qos") == 0 || strcmp(tag, "datawriter_qos") == 0) {
        ok = DDSParticipantCreate_setProfile(&r.writer_profile_library, &r.writer_profile,
                                             &r.writer_profile_set, library, name);
    } else if (strcmp(tag, "reader_qos") == 0 || strcmp(tag, "datareader_qos") == 0) {
        ok = DDSParticipantCreate_setProfile(&r.reader_profile_library, &r.reader_profile,
                                             &r.reader_profile_set, library, name);
    }
    // ok is tested first, so a failure to copy names also prevents these QoS copies. A tag that
    // matched no branch arrives here with NULL pointers and changes nothing.
    if (ok && publisherQos != nullptr && !publisherDefault &&
        DDS_PublisherQos_copy(&r.default_publisher_qos, publisherQos) != DDS_RETCODE_OK) {
        DDSParticipantCreate_logFailure(&DDS_LOG_FAILURE_s, "set default publisher QoS");
        ok = false;
    }
    if (ok && subscriberQos != nullptr && !subscriberDefault &&
        DDS_SubscriberQos_copy(&r.default_subscriber_qos, subscriberQos) != DDS_RETCODE_OK) {
        DDSParticipantCreate_logFailure(&DDS_LOG_FAILURE_s, "set default subscriber QoS");
        ok = false;
    }
    return ok;
}

// Holds the factory mutex around the work on the profile tree. Failing to get the lock fails the
// creation, since the tree may not be read without it.
bool DDSParticipantCreate_defaultProfile(DDSParticipantCreate &c) {
    if (DDS_DomainParticipantFactory_lockI(c.factory) != 0) {
        DDSParticipantCreate_logFailure(&DDS_LOG_FAILURE_s, "lock factory");
        return false;
    }
    const bool ok = DDSParticipantCreate_applyDefaultProfile(c);
    // A failed unlock is only logged; the result stays that of applying the profile.
    if (DDS_DomainParticipantFactory_unlockI(c.factory) != 0) {
        DDSParticipantCreate_logFailure(&DDS_LOG_FAILURE_s, "unblock factory");
    }
    return ok;
}

// The layers made, taken down in the reverse order of their making.
void DDSParticipantCreate_tearDown(DDSParticipantCreate &c) {
    REDAWorker *w = c.worker;
    if (c.participant != nullptr) {
        DDS_DomainParticipant &r = *c.participant;
        // The shutdown calls come first, while all parts still exist and may refer to each other;
        // the finalize calls further down release them.
        PRESParticipant_preShutdown(r.presentation.participant, w);
        DDS_DomainParticipantDiscovery_shutdownI(&r.discovery, w);
        if (c.flowControllersMade) {
            DDS_DomainParticipant_deleteBuiltinFlowControllersI(c.participant);
        }
        DDS_DomainParticipantLiveliness_shutdownI(&r.liveliness, w);
        DDS_DomainParticipantMonitoring_shutdownI(&r.monitoring, c.participant);
        DDS_DomainParticipantPresentation_release_ports(&r.presentation, w);
        DDS_DomainParticipantPresentation_wakeup(&r.presentation, w);
        // The record may exist without a service when its initialization failed, so both service
        // phases, here and below, depend on this pointer.
        if (r.service.service != nullptr) {
            DDS_DomainParticipant_prefinalizeI(c.participant, w);
        }
        // Breaks the link made in the presentation step, so the database no longer refers to an
        // object that is about to go.
        DDS_DomainParticipantDatabase_set_presentation(&r.database, nullptr);
        DDS_DomainParticipantPresentation_prefinalize(&r.presentation, w);
        DDS_DomainParticipantConfigurator_finalize(&r.configurator, w);
        DDS_DomainParticipantDatabase_prefinalize(&r.database, w);
        if (r.service.service != nullptr) {
            DDS_DomainParticipant_finalizeI(w, c.participant);
        }
        // Must run while the record is still valid, because the QoS values and strings hang off
        // it.
        DDS_DomainParticipant_free_defaultsI(c.participant);
        // The record goes with the presentation participant: what is finalized after it is copied.
        DDS_DomainParticipantLiveliness liveliness = r.liveliness;
        DDS_DomainParticipantMonitoring monitoring = r.monitoring;
        // A pointer into the record is enough here, because discovery is finalized before the
        // presentation participant takes the record away.
        DDS_DomainParticipantDiscovery *discovery = &r.discovery;
        DDS_DomainParticipantLiveliness_finalize(&liveliness, w);
        DDS_DomainParticipantDiscovery_finalize(discovery, w);
        // Copied back so that the common code at the end can use c on every path. After the
        // presentation participant is finalized, r must not be touched.
        c.database = r.database;
        c.concurrency = r.concurrency;
        // Finalizing through r.presentation would have the call work on a structure inside the
        // memory it releases, hence the local copy.
        DDS_DomainParticipantPresentation presentation = r.presentation;
        DDS_DomainParticipantPresentation_finalize(&presentation, w);
        // Runs after the record is gone and therefore on the copy taken above.
        DDS_DomainParticipantMonitoring_finalizeI(&monitoring);
    } else if (c.presentation.participant != nullptr) {
        // Reached when the presentation participant was made but the record was not, for example
        // because no storage was provided. The parts are still owned by c.
        PRESParticipant_preShutdown(c.presentation.participant, w);
        DDS_DomainParticipantPresentation_wakeup(&c.presentation, w);
        DDS_DomainParticipantDatabase_set_presentation(&c.database, nullptr);
        DDS_DomainParticipantPresentation_prefinalize(&c.presentation, w);
        DDS_DomainParticipantConfigurator_finalize(&c.configurator, w);
        DDS_DomainParticipantDatabase_prefinalize(&c.database, w);
        DDS_DomainParticipantPresentation_finalize(&c.presentation, w);
    } else {
        // Nothing above the lower layers exists. A layer that was never reached is still all zero
        // here, since c starts zeroed.
        DDS_DomainParticipantConfigurator_finalize(&c.configurator, w);
        DDS_DomainParticipantDatabase_prefinalize(&c.database, w);
    }
    DDS_DomainParticipantDatabase_finalize(&c.database, w);
    // Last of all, because the database was given one of these exclusive areas and is finalized
    // just above.
    if (c.concurrencyMade) {
        DDS_DomainParticipantConcurrency_finalize(&c.concurrency, c.workerFactory);
    }
}

}  // namespace

// Reads a comma-separated list of clock names in order of preference and returns the first one
// that is available. Without the property the system clock is used; a list with no usable name
// gives NULL, which the caller must treat as an error.
QAVClock *DDS_DomainParticipant_choose_clockI(DDS_DomainParticipantGlobals *globals,
                                              const DDS_PropertyQosPolicy *policy, const char *propertyName) {
    const DDS_Property_t *property = DDS_PropertyQosPolicyHelper_lookup_property(
        const_cast<DDS_PropertyQosPolicy *>(policy), propertyName);
    if (property == nullptr || property->value == nullptr) {
        return globals->system_clock;
    }
    const char *cursor = property->value;
    while (*cursor != '\0') {
        const char *end = strchr(cursor, ',');
        if (end == nullptr) {
            end = cursor + strlen(cursor);
        }
        const char *first = cursor;
        const char *last = end;
        // Spaces and tabs around a name are trimmed by moving the two pointers; the property text
        // itself is not modified.
        while (first < last && (*first == ' ' || *first == '\t')) {
            ++first;
        }
        while (last > first && (last[-1] == ' ' || last[-1] == '\t')) {
            --last;
        }
        const size_t length = (size_t)(last - first);
        // The length is compared first because the name is not terminated inside the list; without
        // that, "mono" would match as a prefix of "monotonic". The comparison is case-sensitive.
        auto is = [&](const char *name) {
            return length == strlen(name) && strncmp(first, name, length) == 0;
        };
        // A known name whose clock is missing falls through to the next entry. With no monotonic
        // clock, "monotonic, realtime" gives the system clock.
        if (is("monotonic") && globals->monotonic_clock != nullptr) {
            return globals->monotonic_clock;
        }
        if ((is("realtime") || is("system")) && globals->system_clock != nullptr) {
            return globals->system_clock;
        }
        // Steps over the comma, or stays on the terminator, which ends the loop. Unknown names are
        // skipped without a message.
        cursor = *end == ',' ? end + 1 : end;
    }
    return nullptr;
}

// Sizes of the records that the lower layers reserve for each entity kind. The same values go to
// the presentation participant and the service. They are taken with sizeof, so they follow changes
// to the structures.
DDSEntityRecordSizes DDS_DomainParticipant_get_record_sizesI(void) {
    DDSEntityRecordSizes sizes = {};
    sizes.participantStorage = (int32_t)sizeof(DDS_DomainParticipantImpl);
    sizes.topic = (int32_t)sizeof(DDS_TopicImpl);
    sizes.contentFilteredTopic = (int32_t)sizeof(DDS_ContentFilteredTopicImpl);
    sizes.publisher = (int32_t)sizeof(DDS_PublisherImpl);
    sizes.dataWriter = (int32_t)sizeof(DDS_DataWriterImpl);
    sizes.subscriber = (int32_t)sizeof(DDS_SubscriberImpl);
    sizes.dataReader = (int32_t)sizeof(DDS_DataReaderImpl);
    // Read conditions and flow controllers share one size.
    sizes.readCondition = (int32_t)sizeof(DDS_FlowControllerImpl);
    return sizes;
}

// Releases what the record's defaults own, but not the record. The pointers are not reset, so this
// may run only once for a record.
void DDS_DomainParticipant_free_defaultsI(DDS_DomainParticipant *participant) {
    DDS_DomainParticipant &r = *participant;
    DDS_TopicQos_finalize(&r.default_topic_qos);
    DDS_PublisherQos_finalize(&r.default_publisher_qos);
    DDS_SubscriberQos_finalize(&r.default_subscriber_qos);
    DDS_DataWriterQos_finalize(&r.default_datawriter_qos);
    DDS_DataReaderQos_finalize(&r.default_datareader_qos);
    // Names that were never set are still NULL from the record's zero initialization and are
    // passed on as such.
    for (char *text : {r.default_library, r.default_profile_library, r.default_profile,
                       r.topic_profile_library, r.topic_profile, r.writer_profile_library, r.writer_profile,
                       r.reader_profile_library, r.reader_profile}) {
        DDS_String_free(text);
    }
}

// Runs the steps in order and returns the disabled participant, or NULL after a failure. The first
// untyped argument is ignored; the other four become the thread factories.
DDS_DomainParticipant *DDS_DomainParticipant_createI(
    DDS_DomainParticipantFactory *factory, DDS_DomainId_t domain_id, const DDS_DomainParticipantQos *qos,
    const struct DDS_DomainParticipantListener *listener, DDS_StatusMask mask,
    DDS_DomainParticipantGlobals *globals, void *, void *option1, void *option2, void *option3,
    void *option4) {
    // Zeroing is required: tearDown decides from NULL pointers and false flags what has to be
    // undone.
    DDSParticipantCreate c = {};
    c.factory = factory;
    c.domainId = domain_id;
    c.qos = qos;
    c.listener = listener;
    c.mask = mask;
    c.globals = globals;
    c.options[0] = option1;
    c.options[1] = option2;
    c.options[2] = option3;
    c.options[3] = option4;
    c.worker = DDS_DomainParticipantGlobals_get_worker_per_threadI(globals);
    c.workerFactory = globals->worker_factory;
    c.recordSizes = DDS_DomainParticipant_get_record_sizesI();
    // Nothing has been built yet, so this returns without tearDown, which itself needs both the
    // worker and the worker factory.
    if (c.worker == nullptr || c.workerFactory == nullptr) {
        return nullptr;
    }
    c.internalClock = DDSParticipantCreate_clock(c, "dds.clock.internal_clock");
    c.externalClock = DDSParticipantCreate_clock(c, "dds.clock.external_clock");
    DDSParticipantCreate_identity(c);
    // Short-circuit evaluation stops at the first step that fails, and the order is fixed, since
    // each step reads what the earlier ones left in c or in the record.
    if (!DDSParticipantCreate_lowerLayers(c) || !DDSParticipantCreate_presentation(c) ||
        !DDSParticipantCreate_record(c) || !DDSParticipantCreate_serviceAndDiscovery(c) ||
        !DDSParticipantCreate_upperParts(c) || !DDSParticipantCreate_defaultProfile(c)) {
        DDSParticipantCreate_tearDown(c);
        return nullptr;
    }
    return c.participant;
}

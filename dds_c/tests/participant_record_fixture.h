#pragma once
// A participant record assembled from its layers in the order participant creation builds
// them, for the tests of the operations that take a participant:
//   globals of its own (worker factory, the creating thread's worker), the concurrency part
//   (its areas at the QoS level), the database part with its cleanup thread, a
//   ParticipantLayersFixture over those two for the network configurator (UDPv4 as
//   "builtin.udpv4", installed as enabling would) and the clocks, the transport configurator
//   part over that network configurator, the presentation part, then the record in the
//   presentation participant's user-object area (parts copied in, entity base over the
//   presentation participant, limits and flags from the QoS), then the service, discovery and
//   liveliness parts in the record.
// The presentation layer sizes the user areas of topics, content-filtered topics, publishers,
// subscribers and readers for the API's records and calls their finalizers as the factory
// installs them, each with an on-delete hook of the fixture's (none installed until a test sets
// one). The record's default entity QoS are the built-in ones.
// The participant stays disabled. Tear-down takes the layers down as participant deletion does,
// the discovery plug-ins' types included, whatever create() reached.
//
// The test may change `qos` before create(). Needs scripts/netns (ParticipantLayers_inPrivateNetns).

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "dds_c/entity/content_filtered_topic_impl.h"
#include "dds_c/entity/participant_factory_services.h"
#include "dds_c/entity/topic_impl.h"
#include "dds_c/participant/participant_accessors.h"
#include "dds_c/participant/participant_globals.h"
#include "dds_c/participant/participant_impl.h"
#include "dds_c/publication/publisher_impl.h"
#include "dds_c/qos/resource_limits_qos_presentation.h"
#include "dds_c/subscription/data_reader_impl.h"
#include "dds_c/subscription/subscriber_impl.h"
#include "dds_c/tests/participant_layers_fixture.h"
#include "platform/reda/database.h"
#include "pres/participant/lifecycle.h"

namespace ddstest {

class ParticipantRecordFixture {
public:
    explicit ParticipantRecordFixture(DDS_Long domainId = 0) : domainId(domainId) {
        EXPECT_EQ(DDS_DomainParticipantQos_get_defaultI(&qos), DDS_RETCODE_OK);
        qos.wire_protocol.rtps_well_known_ports.port_base = g_presentationSidePortBase;
        // Frequent cleanup passes: tear-down waits for the tables the layers leave behind, polling
        // for them and for the facade's threads at the shutdown period (a second by default).
        qos.database.cleanup_period = {0, 125000000};
        qos.database.shutdown_cleanup_period = {0, 10000000};
        recordSizes.participantStorage = (int32_t)sizeof(DDS_DomainParticipantImpl);
        recordSizes.topic = (int32_t)sizeof(DDS_TopicImpl);
        recordSizes.contentFilteredTopic = (int32_t)sizeof(DDS_ContentFilteredTopicImpl);
        recordSizes.publisher = (int32_t)sizeof(DDS_PublisherImpl);
        recordSizes.subscriber = (int32_t)sizeof(DDS_SubscriberImpl);
        recordSizes.dataReader = (int32_t)sizeof(DDS_DataReaderImpl);
    }
    ~ParticipantRecordFixture() {
        tearDownUpperParts();
        tearDownPresentation();
        tearDownLowerParts();
        DDS_DomainParticipantQos_finalize(&qos);
    }
    ParticipantRecordFixture(const ParticipantRecordFixture &) = delete;
    ParticipantRecordFixture &operator=(const ParticipantRecordFixture &) = delete;

    // Builds everything from qos; false (with a test failure) at the first step that fails.
    bool create() {
        return makeGlobals() && makeLowerParts() && makePresentation() && makeRecord() && makeService() &&
               (!withDiscoveryAndLiveliness || (makeDiscovery() && makeLiveliness()));
    }

    uint32_t instanceId = ParticipantLayersFixture::nextInstanceId();
    DDS_Long domainId;
    // False: the participant has no discovery and liveliness parts, whose groups and endpoints
    // an operation on all the participant's entities would take with the application's.
    bool withDiscoveryAndLiveliness = true;
    DDS_DomainParticipantQos qos = DDS_DomainParticipantQos_INITIALIZER;
    DDS_DomainParticipant *participant = nullptr;  // in the presentation participant's storage
    REDAWorker *worker = nullptr;                  // the creating thread's, from the globals
    DDS_DomainParticipantGlobals globals = {};
    DDS_DomainParticipantFactory factory = {};
    std::unique_ptr<ParticipantLayersFixture> layers;
    // What the record finalizers hand the wrapper layer; on_delete NULL: no wrapper.
    DDS_EntityOnDeleteHook topicOnDelete = {};
    DDS_EntityOnDeleteHook subscriberOnDelete = {};
    DDS_EntityOnDeleteHook publisherOnDelete = {};
    DDS_EntityOnDeleteHook contentFilteredTopicOnDelete = {};
    DDS_EntityOnDeleteHook readerOnDelete = {};
    // The user-area sizes the presentation layer gives each kind's objects; a test may change
    // them before create() (a kind without a record here gets no area).
    DDSEntityRecordSizes recordSizes = PARTICIPANT_LAYERS_RECORD_SIZES;

private:
    static constexpr uint32_t HOST_ID = 0x7F000001;
    static constexpr uint32_t APP_ID = 0x0DD5A000;

    int32_t identity() const {
        return qos.wire_protocol.participant_id >= 0
                   ? qos.wire_protocol.participant_id
                   : DDS_RtpsAppIdGenerator_get_thread_identityI(APP_ID, instanceId);
    }
    int32_t indexGiven() const { return qos.wire_protocol.participant_id >= 0 ? 1 : 0; }

    bool makeGlobals() {
        factoryMutex = QAVOsapiSemaphore_new(QAVOsapiSemaphore_KIND_MUTEX, nullptr);
        if (factoryMutex == nullptr || DDS_DomainParticipantGlobals_initializeI(&globals) != 0) {
            ADD_FAILURE() << "no participant globals";
            return false;
        }
        globalsMade = true;
        factory.globals = &globals;
        // Room for the per-worker objects of a presentation participant, its service and the
        // reliability engine's services.
        DDS_DomainParticipantFactoryQos factoryQos = DDS_DomainParticipantFactoryQos_INITIALIZER;
        factoryQos.resource_limits.max_objects_per_thread = 256;
        DDS_Boolean already = DDS_BOOLEAN_FALSE;
        workerFactory = DDS_DomainParticipantGlobals_initializeWorkerFactoryI(&globals, &factoryQos,
                                                                              factoryMutex, &already);
        worker = workerFactory != nullptr ? DDS_DomainParticipantGlobals_get_worker_per_threadI(&globals)
                                          : nullptr;
        if (worker == nullptr) {
            ADD_FAILURE() << "no worker factory or worker";
        }
        return worker != nullptr;
    }

    bool makeLowerParts() {
        if (DDS_DomainParticipantConcurrency_initialize(&concurrency, workerFactory, &qos.exclusive_area) !=
            0) {
            ADD_FAILURE() << "no concurrency part";
            return false;
        }
        concurrencyMade = true;
        if (DDS_DomainParticipantDatabase_initialize(&database, domainId, identity(), indexGiven(),
                                                     &qos.database, concurrency.database_ea, workerFactory,
                                                     nullptr, nullptr, worker) != 0) {
            ADD_FAILURE() << "no database part";
            return false;
        }
        databaseMade = true;
        const ParticipantLayersBorrowed borrowed = {workerFactory,
                                                    worker,
                                                    concurrency.table_ea,
                                                    concurrency.record_ea,
                                                    concurrency.remote_endpoint_ea,
                                                    concurrency.blocking_ea,
                                                    concurrency.database_ea,
                                                    database.active_database};
        layers = std::make_unique<ParticipantLayersFixture>(instanceId, borrowed);
        if (!layers->ready()) {
            ADD_FAILURE() << "no network configurator";
            return false;
        }
        // The transport configurator's record as its initialization and enabling leave it, over
        // the network configurator the layers fixture made (and deletes).
        configurator.state = 1;
        configurator.database = database.active_database;
        configurator.shutdown_timeout = qos.database.shutdown_timeout;
        configurator.netio_configurator = layers->configurator;
        configurator.builtin_mask = qos.transport_builtin.mask;
        configurator.remote_participant_increment =
            qos.resource_limits.remote_participant_allocation.incremental_count;
        configurator.table_area = concurrency.table_ea;
        return true;
    }

    bool makePresentation() {
        if (DDS_DomainParticipantPresentation_initialize(
                &presentation, &finalizerHooks, domainId, &qos, HOST_ID, APP_ID, instanceId, identity(),
                indexGiven(), nullptr, 0, database.active_database, concurrency.table_ea,
                concurrency.record_ea, layers->internalClock, layers->externalClock, layers->configurator,
                workerFactory, nullptr, nullptr, nullptr, &recordSizes, worker) != 0) {
            ADD_FAILURE() << "no presentation part";
            return false;
        }
        DDS_DomainParticipantDatabase_set_presentation(&database, presentation.participant);
        return true;
    }

    bool makeRecord() {
        void *storage = presentation.participant->userObject;
        if (storage == nullptr ||
            reinterpret_cast<uintptr_t>(storage) % alignof(DDS_DomainParticipantImpl) != 0) {
            ADD_FAILURE() << "no aligned participant storage";
            return false;
        }
        participant = static_cast<DDS_DomainParticipant *>(storage);
        DDS_DomainParticipant &r = *participant;
        DDS_Entity_initializeI(&r.as_entity, &factory, nullptr, DDS_DomainParticipant_get_status_changesI,
                               DDS_DomainParticipant_entity_is_enabledI,
                               DDS_DomainParticipant_get_instance_handleI, presentation.participant,
                               DDS_Entity_get_user_object_pointerI(&r, (DDS_Long)sizeof(r),
                                                                   &qos.user_object.participant_user_object),
                               concurrency.table_ea);
        r.implicit_subscriber = nullptr;
        r.implicit_publisher = nullptr;
        r.listener = {};
        r.monitoring_listener = {};
        r.monitoring_listener_set = 0;
        initializeDefaults(r);
        r.domain_id = domainId;
        r.globals = &globals;
        r.factory = &factory;
        r.concurrency = concurrency;
        r.database = database;
        r.configurator = configurator;
        r.presentation = presentation;  // the record's copy is the one from now on
        presentation = {};
        r.vendor_specific_entity = qos.protocol.vendor_specific_entity ? 1 : 0;
        r.user_object_qos = qos.user_object;
        r.use_shared_exclusive_area = qos.exclusive_area.use_shared_exclusive_area;
        copyLimits(r, qos.resource_limits);
        r.rtps_overhead = -1;
        DDS_Builtin_initializeI(&r.builtin);
        r.participant_index = qos.wire_protocol.participant_id;
        return true;
    }

    void initializeDefaults(DDS_DomainParticipant &r) {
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
        defaultsMade = true;
    }
    static void finalizeDefaults(DDS_DomainParticipant &r) {
        DDS_TopicQos_finalize(&r.default_topic_qos);
        DDS_PublisherQos_finalize(&r.default_publisher_qos);
        DDS_SubscriberQos_finalize(&r.default_subscriber_qos);
        DDS_DataWriterQos_finalize(&r.default_datawriter_qos);
        DDS_DataReaderQos_finalize(&r.default_datareader_qos);
    }

    static void copyLimits(DDS_DomainParticipant &r, const DDS_DomainParticipantResourceLimitsQosPolicy &l) {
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

    bool makeService() {
        DDS_DomainParticipant &r = *participant;
        if (DDS_DomainParticipantService_initialize(
                &r.service, &finalizeCallbacks, &qos, r.presentation.participant, participant,
                layers->configurator, nullptr, 0, nullptr, r.database.active_database, r.concurrency.table_ea,
                r.concurrency.remote_endpoint_ea, r.concurrency.blocking_ea, layers->internalClock,
                workerFactory, &recordSizes, worker) != 0) {
            ADD_FAILURE() << "no publish/subscribe service part";
            return false;
        }
        serviceMade = true;
        return true;
    }

    bool makeDiscovery() {
        DDS_DomainParticipant &r = *participant;
        REDAExclusiveArea *table = r.concurrency.table_ea;
        if (DDS_DomainParticipantDiscovery_initialize(&r.discovery, domainId, participant, &qos,
                                                      r.presentation.participant, r.service.service_id, table,
                                                      table, table, r.concurrency.record_ea,
                                                      r.database.active_database->database, worker) != 0) {
            ADD_FAILURE() << "no discovery part";
            return false;
        }
        discoveryMade = true;
        return true;
    }

    bool makeLiveliness() {
        DDS_DomainParticipant &r = *participant;
        if (DDS_DomainParticipantLiveliness_initialize(
                &r.liveliness, &qos, r.service.service_id, r.presentation.participant,
                PRESParticipant_getFacade(r.presentation.participant), r.concurrency.table_ea,
                r.concurrency.table_ea, worker) != 0) {
            ADD_FAILURE() << "no liveliness part";
            return false;
        }
        livelinessMade = true;
        return true;
    }

    // Discovery (its plug-ins' entities go with the participant's before-deleted event),
    // liveliness, the facade's threads, then the service.
    void tearDownUpperParts() {
        if (participant == nullptr) {
            return;
        }
        DDS_DomainParticipant &r = *participant;
        PRESParticipant *core = r.presentation.participant;
        if (discoveryMade) {
            MIGGuid guid;
            PRESParticipant_getGuid(core, &guid);
            DISCPluginManager_onBeforeLocalParticipantDeleted(
                &r.discovery.plugin_manager->participantListener.base, &guid, worker);
            EXPECT_EQ(DDS_DomainParticipantDiscovery_shutdownI(&r.discovery, worker), 0);
            DDS_DomainParticipantDiscovery_finalize(&r.discovery, worker);
        }
        if (livelinessMade) {
            EXPECT_EQ(DDS_DomainParticipantLiveliness_shutdownI(&r.liveliness, worker), 0);
        }
        DDS_DomainParticipantPresentation_release_ports(&r.presentation, worker);
        EXPECT_EQ(DDS_DomainParticipantPresentation_wakeup(&r.presentation, worker), DDS_RETCODE_OK);
        if (livelinessMade) {
            DDS_DomainParticipantLiveliness_finalize(&r.liveliness, worker);
        }
        if (serviceMade) {
            EXPECT_EQ(DDS_DomainParticipantService_prefinalize(&r.service, core, worker), DDS_RETCODE_OK);
            REDADatabase_cleanup(r.database.active_database->database, nullptr, worker);
            EXPECT_EQ(DDS_DomainParticipantService_finalize(&r.service, core, worker), DDS_RETCODE_OK);
        }
        // The types the discovery plug-ins and the test registered go with the participant.
        EXPECT_TRUE(PRESParticipant_unregisterAllTypes(core, nullptr, worker));
    }

    // The presentation participant takes the record with it: the parts still to be taken down
    // are copied out first.
    void tearDownPresentation() {
        if (participant != nullptr) {
            if (defaultsMade) {
                finalizeDefaults(*participant);
            }
            presentation = participant->presentation;
            participant = nullptr;
        } else if (presentation.participant != nullptr) {
            EXPECT_EQ(DDS_DomainParticipantPresentation_wakeup(&presentation, worker), DDS_RETCODE_OK);
        }
        if (presentation.participant != nullptr) {
            DDS_DomainParticipantDatabase_set_presentation(&database, nullptr);
            EXPECT_EQ(DDS_DomainParticipantPresentation_prefinalize(&presentation, worker), DDS_RETCODE_OK);
            EXPECT_EQ(DDS_DomainParticipantPresentation_finalize(&presentation, worker), DDS_RETCODE_OK);
        }
    }

    // The network configurator, the cleanup thread and database, the worker, the areas, the
    // globals.
    void tearDownLowerParts() {
        layers.reset();
        if (databaseMade) {
            database.shutdown_timeout = {10, 0};
            EXPECT_EQ(DDS_DomainParticipantDatabase_prefinalize(&database, worker), DDS_RETCODE_OK);
            EXPECT_EQ(DDS_DomainParticipantDatabase_finalize(&database, worker), 0);
        }
        if (globalsMade) {
            DDS_DomainParticipantGlobals_set_worker_per_threadI(&globals, nullptr);
        }
        if (concurrencyMade) {
            DDS_DomainParticipantConcurrency_finalize(&concurrency, workerFactory);
        }
        if (globalsMade) {
            DDS_DomainParticipantGlobals_finalizeI(&globals);
        }
        if (factoryMutex != nullptr) {
            QAVOsapiSemaphore_delete(factoryMutex);
        }
    }

    const PRESParticipantFinalizerHooks finalizerHooks = {
        DDS_Topic_finalizeI,           &topicOnDelete, DDS_ContentFilteredTopic_finalizeI,
        &contentFilteredTopicOnDelete, nullptr,        nullptr};
    const PRESPsServiceFinalizeCallbacks finalizeCallbacks = {{DDS_DataReader_finalizeI, &readerOnDelete},
                                                              {},
                                                              {DDS_Subscriber_finalizeI, &subscriberOnDelete},
                                                              {DDS_Publisher_finalizeI, &publisherOnDelete},
                                                              {}};
    QAVOsapiSemaphore *factoryMutex = nullptr;
    REDAWorkerFactory *workerFactory = nullptr;
    DDS_DomainParticipantConcurrency concurrency = {};
    DDS_DomainParticipantDatabase database = {};
    DDS_DomainParticipantConfigurator configurator = {};
    DDS_DomainParticipantPresentation presentation = {};
    bool globalsMade = false;
    bool concurrencyMade = false;
    bool databaseMade = false;
    bool serviceMade = false;
    bool discoveryMade = false;
    bool livelinessMade = false;
    bool defaultsMade = false;
};

}  // namespace ddstest

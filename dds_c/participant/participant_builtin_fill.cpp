// Filling a built-in reader, when it is enabled, with what discovery already knows. Discovery
// puts an entity into a built-in reader only when it hears of it (an announcement, a change, a
// departure), so a reader made after the other participants were found would otherwise stay
// empty until they announce themselves again, and endpoints are not announced again at all. The
// presentation layer keeps every discovered participant, writer and reader; each is put into
// the reader through the same converter discovery uses, from a discovery record rebuilt from the
// presentation layer's copy, under the key and the source writer (the remote built-in
// announcer) discovery's own samples carry, so that its later changes and its removal reach
// the same instance.

#include <cstring>
#include <vector>

#include "dds_c/dds_domain_participant.h"
#include "dds_c/participant/participant_accessors.h"
#include "dds_c/participant/participant_create_internal.h"
#include "dds_c/participant/participant_impl.h"
#include "dds_c/participant/participant_lookup.h"
#include "dds_c/qos/filter_property_presentation.h"
#include "dds_c/subscription/data_reader_impl.h"
#include "dds_c/types/builtin_topics.h"
#include "dds_c/types/dds_log.h"
#include "disc/builtin/disc_parameter.h"
#include "disc/manager/plugin_manager.h"
#include "pres/participant/participant.h"
#include "pres/reader/ps_reader_delivery.h"
#include "pres/service/ps_endpoint_property.h"
#include "pres/service/ps_remote_endpoint.h"

namespace {

// The remote built-in writers whose samples discovery puts into each reader.
constexpr uint32_t DDS_BUILTIN_FILL_PARTICIPANT_WRITER = 0x000100c2;
constexpr uint32_t DDS_BUILTIN_FILL_PUBLICATION_WRITER = 0x000003c2;
constexpr uint32_t DDS_BUILTIN_FILL_SUBSCRIPTION_WRITER = 0x000004c2;
constexpr uint32_t DDS_BUILTIN_FILL_PARTICIPANT_ENTITY_ID = 0x000001c1;

size_t DDSBuiltinFill_size(int32_t maximum) {
    return static_cast<size_t>(maximum > 0 ? maximum : 1);
}

// The GUIDs of one discovered table, listed first so that no table stays locked while the
// reader's area is entered.
std::vector<MIGGuid> DDSBuiltinFill_list(DDS_DomainParticipant *self, int32_t index) {
    DDS_InstanceHandleSeq handles = DDS_SEQUENCE_INITIALIZER;
    DDS_ReturnCode_t listed = DDS_RETCODE_ERROR;
    switch (index) {
        case 0:
            listed = DDS_DomainParticipant_get_discovered_participants(self, &handles);
            break;
        case 1:
            listed = DDS_DomainParticipant_get_publications(self, &handles, DDS_BOOLEAN_FALSE);
            break;
        case 2:
            listed = DDS_DomainParticipant_get_subscriptions(self, &handles, DDS_BOOLEAN_FALSE);
            break;
        default:
            break;
    }
    std::vector<MIGGuid> guids;
    if (listed == DDS_RETCODE_OK) {
        for (DDS_Long i = 0; i < DDS_InstanceHandleSeq_get_length(&handles); ++i) {
            const DDS_InstanceHandle_t handle = DDS_InstanceHandleSeq_get(&handles, i);
            guids.push_back(DDS_DomainParticipant_guid_from_handleI(&handle));
        }
    }
    DDS_InstanceHandleSeq_finalize(&handles);
    return guids;
}

// A participant's presentation record as the discovery record its announcement made.
struct DDSBuiltinFill_Participant {
    std::vector<unsigned char> userData;
    char name[PRES_ENDPOINT_NAME_BUFFER_SIZE] = {};
    DISCParticipantParameter parameter = {};
    DISCBuiltinTopicParticipantData data = {};

    explicit DDSBuiltinFill_Participant(DDS_DomainParticipant *self)
        : userData(DDSBuiltinFill_size(self->participant_user_data_max_length)) {}

    bool read(DDS_DomainParticipant *self, const MIGGuid &guid, REDAWorker *worker) {
        PRESRemoteParticipantProperty p;
        std::memset(static_cast<void *>(&p), 0, sizeof(p));
        p.userData = {static_cast<int32_t>(userData.size()), 0, userData.data()};
        p.participantName = name;
        if (!PRESParticipant_getRemoteParticipantProperty(self->presentation.participant, &p, &guid.prefix,
                                                          worker)) {
            return false;
        }
        parameter.protocolVersion = p.protocolVersion;
        parameter.vendorId = p.vendorId;
        parameter.metatrafficUnicastLocators = p.metatrafficUnicastLocators;
        parameter.metatrafficMulticastLocators = p.metatrafficMulticastLocators;
        parameter.defaultUnicastLocators = p.defaultUnicastLocators;
        parameter.defaultMulticastLocators = p.defaultMulticastLocators;
        parameter.leaseDuration = p.leaseDuration;
        parameter.userData = p.userData;
        parameter.productVersion = p.productVersion;
        parameter.participantVendorWord = static_cast<uint32_t>(p.pluginPromiscuityKind);
        parameter.builtinEndpoints = p.builtinEndpointMask;
        parameter.participantName =
            p.participantName != nullptr && p.participantName[0] != '\0' ? p.participantName : nullptr;
        data = {guid, &parameter};
        return true;
    }
};

// The buffers a remote endpoint's record is read into.
struct DDSBuiltinFill_EndpointBuffers {
    std::vector<unsigned char> userData;
    std::vector<unsigned char> topicData;
    std::vector<unsigned char> groupData;
    std::vector<char> partition;
    char topic[PRES_ENDPOINT_NAME_BUFFER_SIZE] = {};
    char type[PRES_ENDPOINT_NAME_BUFFER_SIZE] = {};

    DDSBuiltinFill_EndpointBuffers(int32_t userDataMax, int32_t groupDataMax, DDS_DomainParticipant *self)
        : userData(DDSBuiltinFill_size(userDataMax)),
          topicData(DDSBuiltinFill_size(self->topic_data_max_length)),
          groupData(DDSBuiltinFill_size(groupDataMax)),
          partition(DDSBuiltinFill_size(self->max_partition_cumulative_characters + self->max_partitions)) {}
    template <typename Property>
    void point(Property &property) {
        property.topicName = topic;
        property.typeName = type;
        property.userData = {static_cast<int32_t>(userData.size()), 0, userData.data()};
        property.topicData = {static_cast<int32_t>(topicData.size()), 0, topicData.data()};
        property.groupData = {static_cast<int32_t>(groupData.size()), 0, groupData.data()};
        property.partition = {static_cast<int32_t>(partition.size()), 0, partition.data()};
    }
};

// The fields both endpoint records share, from the presentation property to the discovery one.
template <typename Parameter, typename Property>
void DDSBuiltinFill_commonEndpoint(Parameter *out, const Property &p) {
    out->endpointLocatorsDefaulted = p.unicastLocators.useParticipantDefault;
    out->unicastLocators = p.unicastLocators.locators;
    out->topicName = p.topicName;
    out->typeName = p.typeName;
    out->groupEntityId = p.groupObjectId;
    out->typeCode = nullptr;  // the presentation layer keeps no type code of a remote endpoint
    out->reliability = p.reliability;
    out->liveliness = p.liveliness;
    out->durability = p.durability;
    out->ownership.kind = p.ownershipKind;
    out->presentation = p.presentation;
    out->destinationOrder = p.destinationOrder;
    out->deadline = p.deadline;
    out->latencyBudget = p.latencyBudget;
    out->userData = p.userData;
    out->groupData = p.groupData;
    out->topicData = p.topicData;
    out->partition = p.partition;
    out->vendorGuid = p.virtualGuid;
    out->serviceKind = p.serviceKind;
    out->protocolVersion = p.protocolVersion;
    out->vendorId = p.vendorId;
    out->productVersion = p.productVersion;
    out->unsupportedParameterFlag = p.mustUnderstand;
    out->vendorFlag = p.disablePositiveAcks;
}

struct DDSBuiltinFill_Publication {
    DDSBuiltinFill_EndpointBuffers buffers;
    PRESPsRemoteWriterProperty property;
    bool channelsReady = false;
    DISCPublicationParameter parameter = {};
    DISCBuiltinTopicPublicationData data = {};

    explicit DDSBuiltinFill_Publication(DDS_DomainParticipant *self)
        : buffers(self->writer_user_data_max_length, self->publisher_group_data_max_length, self) {
        std::memset(static_cast<void *>(&property), 0, sizeof(property));
        channelsReady = DDS_LocatorFilterQosPolicy_setup_presentation_qosI(
                            nullptr, &property.channels, self->channel_seq_max_length,
                            self->channel_filter_expression_max_length) == DDS_RETCODE_OK;
    }
    ~DDSBuiltinFill_Publication() {
        DDS_LocatorFilterQosPolicy_finalize_presentation_qosI(&property.channels);
    }
    DDSBuiltinFill_Publication(const DDSBuiltinFill_Publication &) = delete;
    DDSBuiltinFill_Publication &operator=(const DDSBuiltinFill_Publication &) = delete;

    bool read(DDS_DomainParticipant *self, const MIGGuid &guid, REDAWorker *worker) {
        if (!channelsReady) {
            return false;
        }
        buffers.point(property);
        int32_t failReason = 0;
        if (!PRESPsService_getRemoteWriterProperty(self->service.service, &failReason, &property, nullptr,
                                                   &guid, worker)) {
            return false;
        }
        DDSBuiltinFill_commonEndpoint(&parameter, property);
        parameter.expectsAcknowledgement = property.expectsAcknowledgement;
        parameter.sendQueueSize = property.sendQueueSize;
        parameter.typeMaxSizeSerialized = property.maxSerializedSampleSize;
        parameter.ownershipStrength = property.ownershipStrength;
        parameter.persistence = property.legacyDuration;
        parameter.durabilityService = property.durabilityService;
        parameter.lifespan = property.lifespan;
        parameter.locatorFilter = property.channels;
        data = {{guid.prefix, DDS_BUILTIN_FILL_PARTICIPANT_ENTITY_ID}, guid, &parameter};
        return true;
    }
};

struct DDSBuiltinFill_Subscription {
    DDSBuiltinFill_EndpointBuffers buffers;
    DISCSubscriptionParameter parameter = {};
    DISCBuiltinTopicSubscriptionData data = {};

    explicit DDSBuiltinFill_Subscription(DDS_DomainParticipant *self)
        : buffers(self->reader_user_data_max_length, self->subscriber_group_data_max_length, self) {}

    bool read(DDS_DomainParticipant *self, const MIGGuid &guid, REDAWorker *worker) {
        PRESPsRemoteReaderProperty property;
        std::memset(static_cast<void *>(&property), 0, sizeof(property));
        buffers.point(property);
        int32_t failReason = 0;
        if (!PRESPsService_getRemoteReaderProperty(self->service.service, &failReason, &property, nullptr,
                                                   &guid, worker)) {
            return false;
        }
        DDSBuiltinFill_commonEndpoint(&parameter, property);
        parameter.multicastLocators = property.multicastLocators;
        parameter.expectsInlineQos = property.expectsInlineQos;
        parameter.receiveQueueSize = property.receiveQueueSize;
        parameter.timeBasedFilter = property.timeBasedFilterMinimumSeparation;
        data = {{guid.prefix, DDS_BUILTIN_FILL_PARTICIPANT_ENTITY_ID}, guid, &parameter};
        return true;
    }
};

struct DDSBuiltinFill_Target {
    DDS_DomainParticipant *participant;
    PRESPsReader *reader;
    int32_t index;
    uint32_t writerObjectId;
    REDAWorker *worker;
};

bool DDSBuiltinFill_add(const DDSBuiltinFill_Target &target, const void *discovered, const MIGGuid &entity,
                        int32_t changeKind) {
    const MIGGuid writer = {entity.prefix, target.writerObjectId};
    MIGKeyHash keyHash = {};
    DISCPluginManager_guidToKeyHash(&keyHash, &entity);
    QAVClockTime now = {};
    QAVClockTime reception = {};
    DISCPluginManager *manager = target.participant->discovery.plugin_manager;
    DISCPluginManager_getTimes(manager, &now, &reception);
    // The times in the order discovery passes them.
    return PRESPsReader_addSample(target.reader, DDS_Builtin_get_transformI(target.index), discovered,
                                  &writer, &keyHash, nullptr, changeKind, &now, &reception, target.worker);
}

// Each entity is read and added on its own. One that goes while it is added may have had its
// departure put into the reader before this sample: it is read once more, and a record gone by
// then is ended in the reader here, so that no instance stays alive for an entity that is gone.
template <typename Record>
void DDSBuiltinFill_walk(const DDSBuiltinFill_Target &target) {
    Record record(target.participant);
    for (const MIGGuid &guid : DDSBuiltinFill_list(target.participant, target.index)) {
        if (!record.read(target.participant, guid, target.worker)) {
            continue;  // gone since the list was made
        }
        if (!DDSBuiltinFill_add(target, &record.data, guid, PRES_CST_READER_COLLATOR_CHANGE_WRITE)) {
            continue;
        }
        Record again(target.participant);
        if (!again.read(target.participant, guid, target.worker)) {
            DDSBuiltinFill_add(target, nullptr, guid, PRES_CST_READER_COLLATOR_CHANGE_UNREGISTER);
        }
    }
}

}  // namespace

void DDS_DomainParticipant_fill_builtin_readerI(DDS_DomainParticipant *participant, DDS_DataReader *reader) {
    if (participant == nullptr || reader == nullptr || !DDS_DomainParticipant_is_enabledI(participant)) {
        return;
    }
    const char *name = DDS_TopicDescription_get_name(reader->topic_description);
    int32_t index = -1;
    if (name == nullptr || !DDS_Builtin_get_topic_indexI(&index, name) ||
        DDS_Builtin_lookup_datareaderI(DDS_DomainParticipant_get_builtinI(participant), name) != reader) {
        return;
    }
    DISCPluginManager *manager = participant->discovery.plugin_manager;
    // Only the reader discovery fills goes on from what is filled here.
    if (manager == nullptr || manager->builtinTopicReaders[index] != reader->presentation_reader) {
        return;
    }
    DDSBuiltinFill_Target target = {participant, reader->presentation_reader, index, 0,
                                    DDS_DomainParticipant_get_workerI(participant)};
    switch (index) {
        case 0:
            target.writerObjectId = DDS_BUILTIN_FILL_PARTICIPANT_WRITER;
            DDSBuiltinFill_walk<DDSBuiltinFill_Participant>(target);
            break;
        case 1:
            target.writerObjectId = DDS_BUILTIN_FILL_PUBLICATION_WRITER;
            DDSBuiltinFill_walk<DDSBuiltinFill_Publication>(target);
            break;
        case 2:
            target.writerObjectId = DDS_BUILTIN_FILL_SUBSCRIPTION_WRITER;
            DDSBuiltinFill_walk<DDSBuiltinFill_Subscription>(target);
            break;
        default:
            break;  // discovery puts nothing into the topic reader
    }
}

#include "bench/support/bench_c_participant.h"

#include "dds_c/dds_discovery_config_qos.h"
#include "dds_c/dds_property.h"
#include "dds_c/dds_qos_profiles.h"
#include "dds_c/dds_topic.h"

namespace benchsupport {

DDS_DomainParticipant *CParticipant_create(DDS_DomainParticipantFactory *factory, DDS_DomainId_t domain,
                                           PRESTypePlugin *plugin, const CParticipantOptions &options) {
    DDS_DomainParticipantQos qos = DDS_DomainParticipantQos_INITIALIZER;
    DDS_DomainParticipantFactory_get_default_participant_qos(factory, &qos);
    if (options.udpv4Only) {
        qos.transport_builtin.mask = DDS_TRANSPORTBUILTIN_UDPv4;
    }
    DDS_PropertyQosPolicyHelper_add_property(
        &qos.property, "dds.transport.UDPv4.builtin.ignore_loopback_interface", "0", DDS_BOOLEAN_FALSE);
    if (options.fastAnnouncements) {
        qos.discovery_config.min_initial_participant_announcement_period = {0, 50000000};
        qos.discovery_config.max_initial_participant_announcement_period = {0, 100000000};
    }
    if (options.leaseMs > 0) {
        const auto duration = [](int32_t ms) {
            return DDS_Duration_t{ms / 1000, (DDS_UnsignedLong)(ms % 1000) * 1000000u};
        };
        qos.discovery_config.participant_liveliness_lease_duration = duration(options.leaseMs);
        qos.discovery_config.participant_liveliness_assert_period = duration(options.leaseMs / 3);
    }
    DDS_DomainParticipant *p =
        DDS_DomainParticipantFactory_create_participant(factory, domain, &qos, nullptr, 0);
    DDS_DomainParticipantQos_finalize(&qos);
    if (p != nullptr && DDS_DomainParticipant_register_type(p, "Blob", plugin, nullptr) != DDS_RETCODE_OK) {
        CParticipant_delete(factory, p);
        return nullptr;
    }
    return p;
}

void CParticipant_delete(DDS_DomainParticipantFactory *factory, DDS_DomainParticipant *participant) {
    if (participant != nullptr) {
        DDS_DomainParticipant_delete_contained_entities(participant);
        DDS_DomainParticipantFactory_delete_participant(factory, participant);
    }
}

// The participant's topic of the name, made on first use: a writer and a reader of one participant
// share it.
static DDS_Topic *CParticipant_topic(DDS_DomainParticipant *p, const char *name) {
    DDS_TopicDescription *known = DDS_DomainParticipant_lookup_topicdescription(p, name);
    if (known != nullptr) {
        return DDS_Topic_narrow(known);
    }
    return DDS_DomainParticipant_create_topic(p, name, "Blob", DDS_TOPIC_QOS_DEFAULT, nullptr, 0);
}

// Reliable on both sides; with historySamples keep-all up to that many samples, else keep-last 1.
// True when the history is bounded by historySamples (the caller then tunes its protocol).
template <typename Qos>
static bool CParticipant_reliableHistory(Qos &qos, int32_t historySamples) {
    qos.reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
    qos.history.kind = historySamples > 0 ? DDS_KEEP_ALL_HISTORY_QOS : DDS_KEEP_LAST_HISTORY_QOS;
    qos.history.depth = 1;
    if (historySamples <= 0) {
        return false;
    }
    qos.resource_limits.max_samples = historySamples;
    qos.resource_limits.max_samples_per_instance = historySamples;
    return true;
}

DDS_DataWriter *CParticipant_writer(DDS_DomainParticipant *p, const char *name, int32_t historySamples) {
    DDS_Topic *topic = CParticipant_topic(p, name);
    DDS_Publisher *publisher =
        DDS_DomainParticipant_create_publisher(p, DDS_PUBLISHER_QOS_DEFAULT, nullptr, 0);
    if (topic == nullptr || publisher == nullptr) {
        return nullptr;
    }
    DDS_DataWriterQos qos;
    DDS_DataWriterQos_initialize(&qos);
    DDS_Publisher_get_default_datawriter_qos(publisher, &qos);
    if (CParticipant_reliableHistory(qos, historySamples)) {
        // A heartbeat with every sixteenth sample, so that acknowledgements free the history
        // long before it fills, and every 100 ms while samples wait for them (the default's
        // 3 s would leave a datagram the receive buffer dropped unrepaired that long).
        DDS_RtpsReliableWriterProtocol_t &protocol = qos.protocol.rtps_reliable_writer;
        protocol.heartbeats_per_max_samples = historySamples / 16;
        protocol.heartbeat_period = protocol.fast_heartbeat_period = protocol.late_joiner_heartbeat_period =
            DDS_Duration_t{0, 100000000};
    }
    DDS_DataWriter *made = DDS_Publisher_create_datawriter(publisher, topic, &qos, nullptr, 0);
    DDS_DataWriterQos_finalize(&qos);
    return made;
}

DDS_DataReader *CParticipant_reader(DDS_DomainParticipant *p, const char *name, int32_t historySamples,
                                    const DDS_DataReaderListener *listener, DDS_StatusMask mask) {
    DDS_Topic *topic = CParticipant_topic(p, name);
    DDS_Subscriber *subscriber =
        DDS_DomainParticipant_create_subscriber(p, DDS_SUBSCRIBER_QOS_DEFAULT, nullptr, 0);
    if (topic == nullptr || subscriber == nullptr) {
        return nullptr;
    }
    DDS_DataReaderQos qos = DDS_DataReaderQos_INITIALIZER;
    DDS_Subscriber_get_default_datareader_qos(subscriber, &qos);
    if (CParticipant_reliableHistory(qos, historySamples)) {
        // Heartbeats answered at once: the default's random delay of up to 500 ms would hold
        // the writer's history full of samples received long ago.
        qos.protocol.rtps_reliable_reader.max_heartbeat_response_delay = {0, 0};
    }
    DDS_DataReader *made = DDS_Subscriber_create_datareader(subscriber, DDS_Topic_as_topicdescription(topic),
                                                            &qos, listener, mask);
    DDS_DataReaderQos_finalize(&qos);
    return made;
}

}  // namespace benchsupport

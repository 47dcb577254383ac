// Discovery data as an independent RTPS implementation (Cyclone DDS) really sends it: the
// payloads and whole messages in disc/tests/captures/ were recorded from its ddsperf and from our
// shape_peer (capture.sh there). Each message goes through our message interpreter, whatever minor
// version of protocol 2 its header names; each payload is read through the discovery type plug-ins
// into the participant, publication and subscription records, which must hold what the peer
// announced (the values come from tshark's decoding, the *.txt beside each capture). The peer's
// vendor parameters, and ours when another vendor sends them, are passed over; its XTypes
// parameters are tolerated.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "disc/builtin/disc_parameter.h"
#include "disc/builtin/type_plugins.h"
#include "platform/tests/log_capture.h"
#include "wire/netio/address.h"
#include "wire/netio/locator.h"
#include "wire/tests/mig_interpreter_fixture.h"

namespace {

const uint16_t CYCLONE_VENDOR_ID = 0x0110;
const uint16_t PROTOCOL_2_1 = 0x0201;
const QAVClockTime INFINITE_TIME = {0x7fffffff, 0xffffffff};
const PRESProductVersion DEFAULT_PRODUCT_VERSION = {0, 0, '0', 0};

// ---- the captures ----

std::vector<char> readCapture(const std::string &stem, const char *suffix) {
    const std::string path = std::string(VORN_SOURCE_DIR) + "/disc/tests/captures/" + stem + suffix;
    std::ifstream file(path, std::ios::binary);
    EXPECT_TRUE(file.good()) << path;
    return std::vector<char>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The payload with more parameters (little-endian, as every capture is) before its sentinel.
std::vector<char> withParametersBeforeSentinel(std::vector<char> payload,
                                               const std::vector<uint8_t> &parameters) {
    EXPECT_GE(payload.size(), 8u);
    if (payload.size() < 8) {
        return payload;
    }
    payload.insert(payload.end() - 4, parameters.begin(), parameters.end());
    return payload;
}

// The payload with the value of its first parameter of this id replaced (same length; the list
// is little-endian, as every capture is). Unchanged, with a failure, when the id is not there.
std::vector<char> withParameterValue(std::vector<char> payload, uint16_t parameterId,
                                     const std::vector<uint8_t> &value) {
    size_t offset = 4;  // after the encapsulation header
    while (offset + 4 <= payload.size()) {
        const uint16_t id = MIGOctets_loadUInt16(&payload[offset], 0);
        const uint16_t length = MIGOctets_loadUInt16(&payload[offset + 2], 0);
        if (id == DISC_PID_SENTINEL || offset + 4 + length > payload.size()) {
            break;
        }
        if (id == parameterId && value.size() <= length) {
            std::copy(value.begin(), value.end(), payload.begin() + (std::ptrdiff_t)(offset + 4));
            return payload;
        }
        offset += 4 + length;
    }
    ADD_FAILURE() << "no parameter " << parameterId;
    return payload;
}

MIGGuidPrefix prefixOf(uint32_t hostId, uint32_t appId, uint32_t instanceId) {
    return MIGGuidPrefix{hostId, appId, instanceId};
}

bool samePrefix(const MIGGuidPrefix &a, const MIGGuidPrefix &b) {
    return a.hostId == b.hostId && a.appId == b.appId && a.instanceId == b.instanceId;
}

::testing::AssertionResult isUdpv4Locator(const PRESLocatorQosPolicy &list, const char *address,
                                          uint32_t port) {
    QAVNetioAddress expected;
    if (!QAVNetioAddress_fromString(&expected, address)) {
        return ::testing::AssertionFailure() << "bad test address " << address;
    }
    if (list.count != 1) {
        return ::testing::AssertionFailure() << "count " << list.count << ", expected 1";
    }
    const QAVNetioLocator &locator = list.locators[0];
    if (locator.transport != VORN_TRANSPORT_CLASSID_UDPv4 ||
        memcmp(locator.address.octets, expected.octets, sizeof(expected.octets)) != 0 ||
        locator.port != port) {
        char text[QAVNetioAddress_STRING_SIZE] = {};
        QAVNetioAddress_toString(&locator.address, text, sizeof(text));
        return ::testing::AssertionFailure()
               << "locator {" << locator.transport << ", " << text << ", " << locator.port
               << "}, expected {1, " << address << ", " << port << "}";
    }
    return ::testing::AssertionSuccess();
}

// ---- the message header: protocol 2.x for any x, nothing else ----

class CycloneCaptureMessageTest : public MIGInterpreterFixture {
protected:
    // The interpreter of the participant the message was meant for: the INFO_DST that opens a
    // unicast message names it; a multicast one is for anyone, so the fixture's own will do.
    MIGInterpreter *interpreterFor(const std::vector<char> &message) {
        const size_t infoDst = MIG_RTPS_MESSAGE_HEADER_SIZE;
        if (message.size() < infoDst + 16 || message[infoDst] != (char)MIG_SUBMESSAGE_ID_INFO_DST) {
            return interpreter;
        }
        const MIGGuidPrefix destination = {MIGOctets_loadUInt32(&message[infoDst + 4], 1),
                                           MIGOctets_loadUInt32(&message[infoDst + 8], 1),
                                           MIGOctets_loadUInt32(&message[infoDst + 12], 1)};
        auto known =
            byPrefix.find(std::make_tuple(destination.hostId, destination.appId, destination.instanceId));
        if (known != byPrefix.end()) {
            return known->second;
        }
        MIGInterpreter *made = addInterpreter(destination);
        if (made != nullptr) {
            listenToEndpoints(MIG_TEST_BUILTIN_ENDPOINTS, made);
            byPrefix[std::make_tuple(destination.hostId, destination.appId, destination.instanceId)] = made;
        }
        return made;
    }

    // The serialized data of a DATA a listener got, read back from its window.
    static std::vector<char> serializedDataOf(const MIGTestCall &call) {
        const MIGInterpreterContext &c = call.context;
        const MIGSubmessageBody body = {(uint8_t)c.submessageId,
                                        c.submessageFlags,
                                        c.extraFlags,
                                        c.inlineQosOffset,
                                        c.readerId,
                                        c.writerId,
                                        reinterpret_cast<const char *>(call.body.data()),
                                        c.remainingLength};
        MIGDataSubmessage data;
        if (MIGDataSubmessage_deserialize(&data, &body) != 1 || data.serializedData == nullptr) {
            return {};
        }
        return std::vector<char>(data.serializedData, data.serializedData + data.serializedDataLength);
    }

    std::map<std::tuple<uint32_t, uint32_t, uint32_t>, MIGInterpreter *> byPrefix;
};

struct CapturedAnnouncement {
    const char *stem;
    MIGEntityId writer;
};

const CapturedAnnouncement CAPTURED_ANNOUNCEMENTS[] = {
    {"cyclone_shape_participant", 0x000100c2},   {"cyclone_shape_publication", 0x000003c2},
    {"cyclone_shape_subscription", 0x000004c2},  {"cyclone_ddsperf_participant", 0x000100c2},
    {"cyclone_ddsperf_publication", 0x000003c2}, {"cyclone_ddsperf_subscription", 0x000004c2},
};

TEST_F(CycloneCaptureMessageTest, EveryMinorVersionOfProtocolTwoIsWalkedToTheCapturedPayload) {
    listenToEndpoints(MIG_TEST_BUILTIN_ENDPOINTS, interpreter);
    const uint16_t versions[] = {0x0201, 0x0202, 0x0205, 0x02ff};
    for (const CapturedAnnouncement &capture : CAPTURED_ANNOUNCEMENTS) {
        const std::vector<char> original = readCapture(capture.stem, ".rtps");
        const std::vector<char> payload = readCapture(capture.stem, ".bin");
        ASSERT_GE(original.size(), (size_t)MIG_RTPS_MESSAGE_HEADER_SIZE) << capture.stem;
        EXPECT_EQ(MIGOctets_loadUInt16(&original[4], 1), PROTOCOL_2_1) << capture.stem;
        EXPECT_EQ(MIGOctets_loadUInt16(&original[6], 1), CYCLONE_VENDOR_ID) << capture.stem;
        MIGInterpreter *receiver = interpreterFor(original);
        ASSERT_NE(receiver, nullptr);
        for (uint16_t version : versions) {
            SCOPED_TRACE(std::string(capture.stem) + " as version " + std::to_string(version >> 8) + "." +
                         std::to_string(version & 0xff));
            std::vector<char> message = original;
            MIGOctets_storeUInt16(&message[4], version, 1);
            calls.clear();
            parse(message, receiver);
            // A message may carry several announcements of one writer: the captured one is among them.
            bool found = false;
            for (const MIGTestCall &call : calls) {
                if (call.context.submessageId != MIG_SUBMESSAGE_ID_DATA ||
                    call.context.writerId != capture.writer) {
                    continue;
                }
                EXPECT_EQ(call.context.sourceProtocolVersion, version);
                EXPECT_EQ(call.context.sourceVendorId, CYCLONE_VENDOR_ID);
                const std::vector<char> serialized = serializedDataOf(call);
                found = found || serialized == payload;
            }
            EXPECT_TRUE(found) << ::testing::PrintToString(listenerNames());
        }
    }
}

TEST_F(CycloneCaptureMessageTest, OtherMajorVersionsAreRefusedBeforeAnySubmessage) {
    listenToEndpoints(MIG_TEST_BUILTIN_ENDPOINTS, interpreter);
    const std::vector<char> original = readCapture("cyclone_ddsperf_participant", ".rtps");
    ASSERT_GE(original.size(), (size_t)MIG_RTPS_MESSAGE_HEADER_SIZE);
    const uint16_t versions[] = {0x0101, 0x0102, 0x0301, 0x0000, 0xff01};
    for (uint16_t version : versions) {
        SCOPED_TRACE(version);
        std::vector<char> message = original;
        MIGOctets_storeUInt16(&message[4], version, 1);
        const int32_t refused = counter(interpreter->statistics.badVersionCount);
        LogCapture log(&QAVLog_g_maskMig, QAVLog_LEVEL_ERROR);
        calls.clear();
        parse(message);
        EXPECT_TRUE(calls.empty());
        EXPECT_EQ(counter(interpreter->statistics.badVersionCount), refused + 1);
        char line[160];
        snprintf(
            line, sizeof(line),
            "MIGInterpreter_parse:refused message from 0110EDD0.E67B169F.F1F653B8: protocol version %d.%d "
            "(0 more refused unlogged)\n",
            version >> 8, version & 0xFF);
        EXPECT_TRUE(log.contains(line)) << log.text();
    }
}

// ---- the records ----

struct TestProperty {
    const char *name;
    const char *value;
};

// Limits wide enough for everything the peer sends; what they are exactly does not matter here.
const PRESPropertyEntry DISCOVERY_LIMITS[] = {
    {"DiscBuiltinUserDataMaxLength", "256", 0},
    {"DiscBuiltinPropertyListMaxLength", "16", 0},
    {"DiscBuiltinPropertyStringMaxLength", "1024", 0},
    {"DiscBuiltinTopicDataMaxLength", "256", 0},
    {"DiscBuiltinTopicGroupDataMaxLength", "256", 0},
    {"DiscBuiltinPartitionMaxLength", "256", 0},
    {"DiscBuiltinMaxPartitions", "8", 0},
    {"DiscBuiltinTypeCodeMaxLength", "1024", 0},
    {"DiscBuiltinCFTPropertyMaxLength", "256", 0},
    {"DiscBuiltinLocatorFilterSeqMaxLength", "2", 0},
    {"DiscBuiltinLocatorFilterExpMaxLength", "64", 0},
};

// One discovery topic's plug-in as a discovery reader of ours holds it: the process-wide
// table, participant data and the endpoint data with its pools. read() hands a payload to the
// deserialize slot; every sample it gives is returned before the endpoint is detached.
class DiscoveryReader {
public:
    explicit DiscoveryReader(PRESTypePlugin **(*get)()) {
        PRESTypePlugin **slot = get();
        plugin_ = slot != nullptr ? *slot : nullptr;
        if (plugin_ == nullptr) {
            return;
        }
        const PRESTypePluginParticipantInfo participantInfo = {};
        participant_ = plugin_->onParticipantAttached(nullptr, &participantInfo, 1, nullptr, nullptr);
        PRESTypePluginEndpointInfo info = {};
        info.endpointKind = PRES_TYPEPLUGIN_ENDPOINT_READER;
        info.initialSamples = 1;
        info.maxSamples = 4;
        info.properties = {(int32_t)(sizeof(DISCOVERY_LIMITS) / sizeof(DISCOVERY_LIMITS[0])),
                           DISCOVERY_LIMITS};
        endpoint_ = plugin_->onEndpointAttached(participant_, &info, 1, nullptr);
    }
    ~DiscoveryReader() {
        for (const std::pair<void *, void *> &taken : samples_) {
            plugin_->returnSample(endpoint_, taken.first, taken.second);
        }
        if (endpoint_ != nullptr) {
            plugin_->onEndpointDetached(endpoint_);
        }
        if (participant_ != nullptr) {
            plugin_->onParticipantDetached(participant_);
        }
    }
    DiscoveryReader(const DiscoveryReader &) = delete;
    DiscoveryReader &operator=(const DiscoveryReader &) = delete;

    bool ok() const { return endpoint_ != nullptr; }

    // The sample read from the payload (encapsulation header included), or NULL when the
    // deserialize slot refused it. The stream sees exactly the payload's octets.
    template <typename Sample>
    Sample *read(const std::vector<char> &payload) {
        void *handle = nullptr;
        void *sample = plugin_->getSample(endpoint_, &handle);
        if (sample == nullptr) {
            ADD_FAILURE() << "no sample";
            return nullptr;
        }
        samples_.emplace_back(sample, handle);
        buffers_.push_back(payload);
        QAVCdrStream stream = {};
        QAVCdrStream_setBuffer(&stream, buffers_.back().data(), (int32_t)buffers_.back().size());
        QAVCdrStream_setByteOrder(&stream, QAVCdr_BIG_ENDIAN);
        void *auxiliary = nullptr;
        void *target = sample;
        if (!plugin_->deserialize(endpoint_, &target, &auxiliary, &stream, 1, 1, nullptr)) {
            return nullptr;
        }
        return static_cast<Sample *>(target);
    }

    // The key hash the plug-in finds in a serialized sample (encapsulation header included);
    // length 0 when it finds none.
    MIGKeyHash keyHashOf(std::vector<char> payload) {
        MIGKeyHash hash = {};
        QAVCdrStream stream = {};
        QAVCdrStream_setBuffer(&stream, payload.data(), (int32_t)payload.size());
        QAVCdrStream_setByteOrder(&stream, QAVCdr_BIG_ENDIAN);
        if (!plugin_->serializedSampleToKeyHash(endpoint_, &stream, &hash, 1, nullptr)) {
            hash.length = 0;
        }
        return hash;
    }

private:
    PRESTypePlugin *plugin_ = nullptr;
    PRESTypePluginParticipantData participant_ = nullptr;
    PRESTypePluginEndpointData endpoint_ = nullptr;
    std::vector<std::pair<void *, void *>> samples_;  // each sample with its pool handle
    std::vector<std::vector<char>> buffers_;          // the payloads read, alive as long as their samples
};

// What a captured participant announced; the rest is the same for every Cyclone participant
// here: protocol 2.1, vendor 1.16, a lease of 10 s, built-in endpoints 0xfc3f (the RTPS set with the
// participant message endpoints, and the four type lookup endpoints that tshark does not name), and
// loopback for unicast with the default multicast group (7400 metatraffic, 7401 user data).
struct ParticipantCapture {
    const char *stem;
    MIGGuidPrefix prefix;
    uint32_t unicastPort;  // the same for metatraffic and user data
    const char *name;      // NULL: none announced
    const char *userData;  // NULL: none announced
    const char *processName;
    const char *processId;
};

const ParticipantCapture PARTICIPANT_CAPTURES[] = {
    {"cyclone_shape_participant", prefixOf(0x0110d49a, 0x873f91d3, 0x9d298a8d), 53138, "shape publisher",
     nullptr, "shape_peer", "21348"},
    {"cyclone_ddsperf_participant", prefixOf(0x0110edd0, 0xe67b169f, 0xf1f653b8), 60847, nullptr,
     "DDSPerf:0:21622:vm", "ddsperf", "21622"},
};

void expectCycloneParticipant(const ParticipantCapture &capture,
                              const DISCBuiltinTopicParticipantData &sample) {
    EXPECT_TRUE(samePrefix(sample.participantGuid.prefix, capture.prefix));
    EXPECT_EQ(sample.participantGuid.objectId, DISC_ENTITY_ID_PARTICIPANT);
    ASSERT_NE(sample.parameter, nullptr);
    const DISCParticipantParameter &p = *sample.parameter;
    EXPECT_EQ(p.protocolVersion, PROTOCOL_2_1);
    EXPECT_EQ(p.vendorId, CYCLONE_VENDOR_ID);
    EXPECT_EQ(p.leaseDuration.sec, 10);
    EXPECT_EQ(p.leaseDuration.frac, 0u);
    EXPECT_EQ(p.builtinEndpoints, 0x0000fc3fu);
    EXPECT_TRUE(isUdpv4Locator(p.defaultUnicastLocators, "127.0.0.1", capture.unicastPort));
    EXPECT_TRUE(isUdpv4Locator(p.defaultMulticastLocators, "239.255.0.1", 7401));
    EXPECT_TRUE(isUdpv4Locator(p.metatrafficUnicastLocators, "127.0.0.1", capture.unicastPort));
    EXPECT_TRUE(isUdpv4Locator(p.metatrafficMulticastLocators, "239.255.0.1", 7400));
    EXPECT_EQ(p.managerKeys.count, 0);
    if (capture.userData == nullptr) {
        EXPECT_EQ(p.userData.length, 0);
    } else {
        ASSERT_EQ(p.userData.length, (int32_t)strlen(capture.userData));
        ASSERT_NE(p.userData.buffer, nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(p.userData.buffer), p.userData.length),
                  capture.userData);
    }
    const TestProperty properties[] = {
        {"__ProcessName", capture.processName}, {"__Pid", capture.processId}, {"__Hostname", "vm"}};
    ASSERT_EQ(p.property.length, 3);
    ASSERT_NE(p.property.entries, nullptr);
    for (int i = 0; i < 3; ++i) {
        ASSERT_NE(p.property.entries[i].name, nullptr);
        ASSERT_NE(p.property.entries[i].value, nullptr);
        EXPECT_STREQ(p.property.entries[i].name, properties[i].name);
        EXPECT_STREQ(p.property.entries[i].value, properties[i].value);
    }
    if (capture.name == nullptr) {
        EXPECT_EQ(p.participantName, nullptr);
    } else {
        ASSERT_NE(p.participantName, nullptr);
        EXPECT_STREQ(p.participantName, capture.name);
    }
    // Not announced: the defaults stay.
    EXPECT_EQ(memcmp(&p.productVersion, &DEFAULT_PRODUCT_VERSION, sizeof(PRESProductVersion)), 0);
    EXPECT_EQ(p.participantVendorWord, 1u);
}

TEST(CycloneCaptureTest, ParticipantAnnouncementsReadIntoTheParticipantRecord) {
    DiscoveryReader reader(DISCBuiltinTopicParticipantDataPlugin_get);
    ASSERT_TRUE(reader.ok());
    for (const ParticipantCapture &capture : PARTICIPANT_CAPTURES) {
        SCOPED_TRACE(capture.stem);
        const DISCBuiltinTopicParticipantData *sample =
            reader.read<DISCBuiltinTopicParticipantData>(readCapture(capture.stem, ".bin"));
        ASSERT_NE(sample, nullptr);
        expectCycloneParticipant(capture, *sample);
    }
}

// What a captured publication or subscription announced. Common to all of them: protocol 2.1,
// vendor 1.16, no locators of its own (the participant's default ones apply), automatic
// liveliness without lease, shared ownership, no deadline, the data representations XCDR and
// XCDR2 (parameter 0x0073, which decides matching); and the type information (0x0075) that every
// one carries, tolerated.
struct EndpointCapture {
    const char *stem;
    MIGGuid endpoint;
    const char *topic;
    const char *type;
    PRESReliabilityQosPolicy reliability;
    int32_t durabilityKind;
    const char *partition;  // the names joined with ','; "" for none
};

// A reliable writer may leave reliability out (it is the RTPS default of a writer, with 100 ms
// of blocking); a reader is best effort unless it says otherwise.
const QAVClockTime HUNDRED_MILLISECONDS = {0, 0x1999999a};

const EndpointCapture PUBLICATION_CAPTURES[] = {
    {"cyclone_shape_publication",
     {prefixOf(0x0110d49a, 0x873f91d3, 0x9d298a8d), 0x00000202},
     "Square",
     "ShapeType",
     {PRES_RELIABILITY_RELIABLE, HUNDRED_MILLISECONDS},
     1,
     "shapes"},
    {"cyclone_ddsperf_publication",
     {prefixOf(0x0110edd0, 0xe67b169f, 0xf1f653b8), 0x00000b02},
     "DDSPerfUDataKS",
     "KeyedSeq",
     {PRES_RELIABILITY_BEST_EFFORT, {10, 0}},
     0,
     ""},
};

const EndpointCapture SUBSCRIPTION_CAPTURES[] = {
    {"cyclone_shape_subscription",
     {prefixOf(0x01108a42, 0x2ca93144, 0x67bcf37a), 0x00000207},
     "Square",
     "ShapeType",
     {PRES_RELIABILITY_RELIABLE, HUNDRED_MILLISECONDS},
     1,
     "shapes"},
    {"cyclone_ddsperf_subscription",
     {prefixOf(0x0110dcdf, 0xdfb837ea, 0xd81fc478), 0x00000b07},
     "DDSPerfUDataKS",
     "KeyedSeq",
     {PRES_RELIABILITY_BEST_EFFORT, {10, 0}},
     0,
     ""},
};

// The fields both endpoint records have, compared with what the capture announced.
template <typename Parameter>
void expectCycloneEndpoint(const EndpointCapture &capture, const MIGGuid &endpoint, const Parameter &p) {
    EXPECT_TRUE(samePrefix(endpoint.prefix, capture.endpoint.prefix));
    EXPECT_EQ(endpoint.objectId, capture.endpoint.objectId);
    ASSERT_NE(p.topicName, nullptr);
    ASSERT_NE(p.typeName, nullptr);
    EXPECT_STREQ(p.topicName, capture.topic);
    EXPECT_STREQ(p.typeName, capture.type);
    EXPECT_EQ(p.reliability.kind, capture.reliability.kind);
    EXPECT_EQ(p.reliability.maxBlockingTime.sec, capture.reliability.maxBlockingTime.sec);
    EXPECT_EQ(p.reliability.maxBlockingTime.frac, capture.reliability.maxBlockingTime.frac);
    EXPECT_EQ(p.durability.kind, capture.durabilityKind);
    EXPECT_EQ(p.partition.length, (int32_t)strlen(capture.partition));
    if (p.partition.length > 0) {
        ASSERT_NE(p.partition.buffer, nullptr);
        EXPECT_STREQ(p.partition.buffer, capture.partition);
    }
    EXPECT_EQ(p.protocolVersion, PROTOCOL_2_1);
    EXPECT_EQ(p.vendorId, CYCLONE_VENDOR_ID);
    EXPECT_EQ(p.endpointLocatorsDefaulted, 1);
    EXPECT_EQ(p.unicastLocators.count, 0);
    EXPECT_EQ(p.liveliness.kind, 0);
    EXPECT_EQ(p.liveliness.leaseDuration.sec, INFINITE_TIME.sec);
    EXPECT_EQ(p.ownership.kind, 0);
    EXPECT_EQ(p.deadline.sec, INFINITE_TIME.sec);
    ASSERT_EQ(p.dataRepresentation.count, 2);
    EXPECT_EQ(p.dataRepresentation.value[0], PRES_DATA_REPRESENTATION_XCDR);
    EXPECT_EQ(p.dataRepresentation.value[1], PRES_DATA_REPRESENTATION_XCDR2);
    EXPECT_EQ(p.typeCode, nullptr);
    EXPECT_EQ(memcmp(&p.productVersion, &DEFAULT_PRODUCT_VERSION, sizeof(PRESProductVersion)), 0);
    EXPECT_EQ(p.unsupportedParameterFlag, 0);
}

TEST(CycloneCaptureTest, PublicationAnnouncementsReadIntoThePublicationRecord) {
    DiscoveryReader reader(DISCBuiltinTopicPublicationDataPlugin_get);
    ASSERT_TRUE(reader.ok());
    for (const EndpointCapture &capture : PUBLICATION_CAPTURES) {
        SCOPED_TRACE(capture.stem);
        const DISCBuiltinTopicPublicationData *sample =
            reader.read<DISCBuiltinTopicPublicationData>(readCapture(capture.stem, ".bin"));
        ASSERT_NE(sample, nullptr);
        ASSERT_NE(sample->parameter, nullptr);
        expectCycloneEndpoint(capture, sample->endpointGuid, *sample->parameter);
        EXPECT_EQ(sample->parameter->lifespan.sec, INFINITE_TIME.sec);
    }
}

TEST(CycloneCaptureTest, SubscriptionAnnouncementsReadIntoTheSubscriptionRecord) {
    DiscoveryReader reader(DISCBuiltinTopicSubscriptionDataPlugin_get);
    ASSERT_TRUE(reader.ok());
    for (const EndpointCapture &capture : SUBSCRIPTION_CAPTURES) {
        SCOPED_TRACE(capture.stem);
        const DISCBuiltinTopicSubscriptionData *sample =
            reader.read<DISCBuiltinTopicSubscriptionData>(readCapture(capture.stem, ".bin"));
        ASSERT_NE(sample, nullptr);
        ASSERT_NE(sample->parameter, nullptr);
        expectCycloneEndpoint(capture, sample->endpointGuid, *sample->parameter);
        EXPECT_EQ(sample->parameter->multicastLocators.count, 0);
        EXPECT_EQ(sample->parameter->expectsInlineQos, 0);
    }
}

// The peer sends no key hash with its announcements (no inline QoS): a receiver finds the key
// in the list itself, after whatever parameters come first.
TEST(CycloneCaptureTest, KeyHashesAreFoundInTheCapturedLists) {
    DiscoveryReader participants(DISCBuiltinTopicParticipantDataPlugin_get);
    DiscoveryReader publications(DISCBuiltinTopicPublicationDataPlugin_get);
    DiscoveryReader subscriptions(DISCBuiltinTopicSubscriptionDataPlugin_get);
    ASSERT_TRUE(participants.ok() && publications.ok() && subscriptions.ok());
    struct Case {
        const char *stem;
        DiscoveryReader *reader;
        MIGGuid key;
    };
    const Case cases[] = {
        {PARTICIPANT_CAPTURES[0].stem,
         &participants,
         {PARTICIPANT_CAPTURES[0].prefix, DISC_ENTITY_ID_PARTICIPANT}},
        {PARTICIPANT_CAPTURES[1].stem,
         &participants,
         {PARTICIPANT_CAPTURES[1].prefix, DISC_ENTITY_ID_PARTICIPANT}},
        {PUBLICATION_CAPTURES[0].stem, &publications, PUBLICATION_CAPTURES[0].endpoint},
        {PUBLICATION_CAPTURES[1].stem, &publications, PUBLICATION_CAPTURES[1].endpoint},
        {SUBSCRIPTION_CAPTURES[0].stem, &subscriptions, SUBSCRIPTION_CAPTURES[0].endpoint},
        {SUBSCRIPTION_CAPTURES[1].stem, &subscriptions, SUBSCRIPTION_CAPTURES[1].endpoint},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stem);
        const MIGKeyHash hash = c.reader->keyHashOf(readCapture(c.stem, ".bin"));
        EXPECT_EQ(hash.length, 16u);
        if (hash.length != 16) {
            continue;
        }
        const uint32_t words[] = {c.key.prefix.hostId, c.key.prefix.appId, c.key.prefix.instanceId,
                                  c.key.objectId};
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(MIGOctets_loadUInt32(reinterpret_cast<const char *>(&hash.value[4 * i]), 1), words[i])
                << i;
        }
    }
}

TEST(CycloneCaptureTest, AnyMinorVersionOfProtocolTwoAnnouncedInTheListIsKept) {
    DiscoveryReader participants(DISCBuiltinTopicParticipantDataPlugin_get);
    DiscoveryReader publications(DISCBuiltinTopicPublicationDataPlugin_get);
    DiscoveryReader subscriptions(DISCBuiltinTopicSubscriptionDataPlugin_get);
    ASSERT_TRUE(participants.ok() && publications.ok() && subscriptions.ok());
    const uint8_t minors[] = {2, 5, 255};
    for (uint8_t minor : minors) {
        SCOPED_TRACE(minor);
        const std::vector<uint8_t> version = {2, minor};
        const DISCBuiltinTopicParticipantData *participant =
            participants.read<DISCBuiltinTopicParticipantData>(withParameterValue(
                readCapture("cyclone_shape_participant", ".bin"), DISC_PID_PROTOCOL_VERSION, version));
        const DISCBuiltinTopicPublicationData *publication =
            publications.read<DISCBuiltinTopicPublicationData>(withParameterValue(
                readCapture("cyclone_shape_publication", ".bin"), DISC_PID_PROTOCOL_VERSION, version));
        const DISCBuiltinTopicSubscriptionData *subscription =
            subscriptions.read<DISCBuiltinTopicSubscriptionData>(withParameterValue(
                readCapture("cyclone_shape_subscription", ".bin"), DISC_PID_PROTOCOL_VERSION, version));
        ASSERT_TRUE(participant != nullptr && participant->parameter != nullptr);
        ASSERT_TRUE(publication != nullptr && publication->parameter != nullptr);
        ASSERT_TRUE(subscription != nullptr && subscription->parameter != nullptr);
        const uint16_t expected = (uint16_t)(0x0200 | minor);
        EXPECT_EQ(participant->parameter->protocolVersion, expected);
        EXPECT_EQ(publication->parameter->protocolVersion, expected);
        EXPECT_EQ(subscription->parameter->protocolVersion, expected);
        EXPECT_STREQ(publication->parameter->topicName, "Square");
        EXPECT_STREQ(subscription->parameter->topicName, "Square");
    }
}

// Parameters with ids our own vendor gives meaning to, as another vendor might send them after
// its vendor id: a product version that would unlock our type code, our participant word, service
// kind and vendor flag, and a unicast locator with its encapsulations.
const std::vector<uint8_t> OUR_VENDOR_PARAMETERS = {
    0x00, 0x80, 0x04, 0x00, 4,    3,    'a',  0,     // 0x8000 product version {4, 3, 'a', 0}
    0x01, 0x80, 0x04, 0x00, 0xff, 0xff, 0x00, 0x00,  // 0x8001 participant word 0xffff
    0x03, 0x80, 0x04, 0x00, 0x07, 0x00, 0x00, 0x00,  // 0x8003 service kind 7
    0x05, 0x80, 0x04, 0x00, 0x01, 0x00, 0x00, 0x00,  // 0x8005 vendor flag 1
    0x07, 0x80, 0x20, 0x00,                          // 0x8007, 32 octets:
    0x01, 0x00, 0x00, 0x00, 0xf3, 0x1c, 0x00, 0x00,  //   UDPv4, port 7411,
    0,    0,    0,    0,    0,    0,    0,    0,    0, 0, 0, 0, 127, 0, 0, 1,  //   127.0.0.1,
    0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,  //   one encapsulation id: 1 (and padding)
};

TEST(CycloneCaptureTest, VendorParametersOfAnotherVendorArePassedOver) {
    // The captures hold the peer's own (0x8007 and 0x8019 in its participant, 0x800c in its
    // endpoints); on top of those, ours as the peer would send them.
    DiscoveryReader participants(DISCBuiltinTopicParticipantDataPlugin_get);
    DiscoveryReader publications(DISCBuiltinTopicPublicationDataPlugin_get);
    DiscoveryReader subscriptions(DISCBuiltinTopicSubscriptionDataPlugin_get);
    ASSERT_TRUE(participants.ok() && publications.ok() && subscriptions.ok());

    const DISCBuiltinTopicParticipantData *participant =
        participants.read<DISCBuiltinTopicParticipantData>(withParametersBeforeSentinel(
            readCapture("cyclone_shape_participant", ".bin"), OUR_VENDOR_PARAMETERS));
    ASSERT_NE(participant, nullptr);
    expectCycloneParticipant(PARTICIPANT_CAPTURES[0], *participant);

    const DISCBuiltinTopicPublicationData *publication =
        publications.read<DISCBuiltinTopicPublicationData>(withParametersBeforeSentinel(
            readCapture("cyclone_shape_publication", ".bin"), OUR_VENDOR_PARAMETERS));
    ASSERT_NE(publication, nullptr);
    ASSERT_NE(publication->parameter, nullptr);
    expectCycloneEndpoint(PUBLICATION_CAPTURES[0], publication->endpointGuid, *publication->parameter);
    EXPECT_EQ(publication->parameter->serviceKind, 0);
    EXPECT_EQ(publication->parameter->vendorFlag, 0);

    const DISCBuiltinTopicSubscriptionData *subscription =
        subscriptions.read<DISCBuiltinTopicSubscriptionData>(withParametersBeforeSentinel(
            readCapture("cyclone_shape_subscription", ".bin"), OUR_VENDOR_PARAMETERS));
    ASSERT_NE(subscription, nullptr);
    ASSERT_NE(subscription->parameter, nullptr);
    expectCycloneEndpoint(SUBSCRIPTION_CAPTURES[0], subscription->endpointGuid, *subscription->parameter);
    EXPECT_EQ(subscription->parameter->serviceKind, 0);
    EXPECT_EQ(subscription->parameter->vendorFlag, 0);
}

}  // namespace

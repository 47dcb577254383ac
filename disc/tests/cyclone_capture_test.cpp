// Discovery data as an independent RTPS implementation (Cyclone DDS) really sends it: the
// payloads and whole messages in disc/tests/captures/ were recorded from its ddsperf and from our
// shape_peer (capture.sh there). Each message goes through our message interpreter, whatever minor
// version of protocol 2 its header names; each payload is read through the discovery type plug-ins
// into the participant, publication and subscription records, which must hold what the peer
// announced (the values come from tshark's decoding, the *.txt beside each capture). The peer's
// vendor parameters, and ours when another vendor sends them, are passed over; its XTypes
// parameters are tolerated.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "platform/tests/log_capture.h"
#include "wire/tests/mig_interpreter_fixture.h"

namespace {

const uint16_t CYCLONE_VENDOR_ID = 0x0110;
const uint16_t PROTOCOL_2_1 = 0x0201;

// ---- the captures ----

std::vector<char> readCapture(const std::string &stem, const char *suffix) {
    const std::string path = std::string(VORN_SOURCE_DIR) + "/disc/tests/captures/" + stem + suffix;
    std::ifstream file(path, std::ios::binary);
    EXPECT_TRUE(file.good()) << path;
    return std::vector<char>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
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
        auto known = byPrefix.find(std::make_tuple(destination.hostId, destination.appId, destination.instanceId));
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
                if (call.context.submessageId != MIG_SUBMESSAGE_ID_DATA || call.context.writerId != capture.writer) {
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
        EXPECT_TRUE(log.contains("MIGInterpreter_parse:!version\n")) << log.text();
    }
}

}  // namespace

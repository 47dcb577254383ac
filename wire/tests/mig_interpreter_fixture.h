#pragma once
// Test support for the message interpreter: a database fixture with an interpreter whose
// listeners record every call, a message builder whose verbs each append one submessage,
// and parse() through the real entry point. Shared by the unit, replay and peer tests.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/reda/database.h"
#include "platform/tests/reda_database_fixture.h"
#include "wire/mig/entity_submessage.h"
#include "wire/mig/interpreter.h"
#include "wire/mig/submessage_format.h"
#include "wire/tests/cdr_octets.h"

// Flag E of the submessages a builder verb writes.
constexpr uint8_t MIG_TEST_BIG_ENDIAN = 0;
constexpr uint8_t MIG_TEST_LITTLE_ENDIAN = MIG_SUBMESSAGE_FLAG_E;

// One listener call as the listener saw it.
struct MIGTestCall {
    std::string listener;  // the name registered as its parameter
    MIGInterpreterContext context;
    int64_t bodyOffset;         // of context.bodyPosition from the message's first octet
    std::vector<uint8_t> body;  // the window [bodyPosition, bodyPosition + remainingLength)
    QAVClockTime receptionTime;
};

class MIGTestMessageBuilder {
public:
    // The 20-octet header; version and vendor as 16-bit numbers, first octet high.
    MIGTestMessageBuilder &header(const MIGGuidPrefix &prefix, uint16_t version = 0x0201,
                                  uint16_t vendor = 0x0101) {
        char octets[MIG_RTPS_MESSAGE_HEADER_SIZE];
        char *cursor = octets;
        EXPECT_EQ(MIGMessageHeader_serialize(&prefix, &cursor, octets + sizeof(octets)), 1);
        MIGOctets_storeUInt16(octets + 4, version, 1);
        MIGOctets_storeUInt16(octets + 6, vendor, 1);
        message_.insert(message_.end(), octets, octets + sizeof(octets));
        return *this;
    }
    MIGTestMessageBuilder &infoDst(const MIGGuidPrefix &prefix, uint8_t order = MIG_TEST_LITTLE_ENDIAN) {
        const MIGInfoDestinationSubmessage info = {prefix};
        return write([&](char **cursor, const char *end) {
            return MIGInfoDestinationSubmessage_serialize(&info, order, cursor, end);
        });
    }
    MIGTestMessageBuilder &infoTs(int32_t sec, uint32_t frac, uint8_t order = MIG_TEST_LITTLE_ENDIAN) {
        const MIGInfoTimestampSubmessage info = {0, {sec, frac}};
        return write([&](char **cursor, const char *end) {
            return MIGInfoTimestampSubmessage_serialize(&info, order, cursor, end);
        });
    }
    MIGTestMessageBuilder &infoTsInvalidate(uint8_t order = MIG_TEST_LITTLE_ENDIAN) {
        const MIGInfoTimestampSubmessage info = {1, {0, 0}};
        return write([&](char **cursor, const char *end) {
            return MIGInfoTimestampSubmessage_serialize(&info, order, cursor, end);
        });
    }
    MIGTestMessageBuilder &heartbeat(MIGEntityId readerId, MIGEntityId writerId,
                                     uint8_t order = MIG_TEST_LITTLE_ENDIAN, int32_t count = 7) {
        MIGHeartbeatSubmessage heartbeat = {};
        heartbeat.readerId = readerId;
        heartbeat.writerId = writerId;
        heartbeat.firstSn = {0, 1};
        heartbeat.lastSn = {0, 5};
        heartbeat.count = count;
        return write([&](char **cursor, const char *end) {
            return MIGHeartbeatSubmessage_serialize(&heartbeat, MIG_SUBMESSAGE_ID_HEARTBEAT, order, cursor,
                                                    end);
        });
    }
    MIGTestMessageBuilder &ack(MIGEntityId readerId, MIGEntityId writerId,
                               uint8_t order = MIG_TEST_LITTLE_ENDIAN) {
        MIGAckSubmessage ack = {};
        ack.readerId = readerId;
        ack.writerId = writerId;
        ack.readerSnState.base = {0, 6};
        ack.count = 3;
        return write([&](char **cursor, const char *end) {
            return MIGAckSubmessage_serialize(&ack, MIG_SUBMESSAGE_ID_ACK, order, cursor, end);
        });
    }
    // A NACK_FRAG asking for fragments 2 and 3 of sample 42.
    MIGTestMessageBuilder &nackFrag(MIGEntityId readerId, MIGEntityId writerId,
                                    uint8_t order = MIG_TEST_LITTLE_ENDIAN) {
        MIGNackFragSubmessage nackFrag = {};
        nackFrag.readerId = readerId;
        nackFrag.writerId = writerId;
        nackFrag.writerSn = {0, 42};
        nackFrag.fragmentNumberState.base = {0, 2};
        nackFrag.fragmentNumberState.numBits = 2;
        nackFrag.fragmentNumberState.bitmap[0] = 0xC0000000u;
        nackFrag.count = 4;
        return write([&](char **cursor, const char *end) {
            return MIGNackFragSubmessage_serialize(&nackFrag, order, cursor, end);
        });
    }
    // A DATA with serialized data (flag 0x04) and no inline QoS; extra flags 0x1234.
    MIGTestMessageBuilder &data(MIGEntityId readerId, MIGEntityId writerId,
                                uint8_t order = MIG_TEST_LITTLE_ENDIAN,
                                const std::vector<uint8_t> &payload = {0x00, 0x01, 0x00, 0x00, 'a', 'b', 'c',
                                                                       'd'}) {
        MIGDataSubmessage data = {};
        data.extraFlags = 0x1234;
        data.readerId = readerId;
        data.writerId = writerId;
        data.writerSn = {0, 42};
        const uint16_t octetsToNextHeader =
            (uint16_t)(MIGDataSubmessage_getFixedPartSize(MIG_SUBMESSAGE_ID_DATA) -
                       MIG_RTPS_SUBMESSAGE_HEADER_SIZE + payload.size());
        write([&](char **cursor, const char *end) {
            return MIGDataSubmessage_serializeFixedPart(
                &data, MIG_SUBMESSAGE_ID_DATA, order | MIG_DATA_FLAG_DATA, octetsToNextHeader, cursor, end);
        });
        message_.insert(message_.end(), payload.begin(), payload.end());
        return *this;
    }
    // Any submessage: its header (length in the order of flag E; -1: the body's size), then body.
    MIGTestMessageBuilder &submessage(uint8_t submessageId, uint8_t flags, const std::vector<uint8_t> &body,
                                      int32_t octetsToNextHeader = -1) {
        offsets_.push_back(message_.size());
        char header[MIG_RTPS_SUBMESSAGE_HEADER_SIZE];
        char *cursor = header;
        MIGSubmessageHeader_serialize(
            submessageId, flags,
            (uint16_t)(octetsToNextHeader >= 0 ? octetsToNextHeader : (int32_t)body.size()), &cursor,
            header + sizeof(header));
        message_.insert(message_.end(), header, header + sizeof(header));
        message_.insert(message_.end(), body.begin(), body.end());
        return *this;
    }
    MIGTestMessageBuilder &octets(const std::vector<uint8_t> &octets) {
        message_.insert(message_.end(), octets.begin(), octets.end());
        return *this;
    }
    MIGTestMessageBuilder &corruptOctet(size_t offset, uint8_t value) {
        EXPECT_LT(offset, message_.size());
        message_.at(offset) = (char)value;
        return *this;
    }
    // Where the n-th submessage (0 first) starts.
    size_t offsetOf(size_t n) const { return offsets_.at(n); }
    const std::vector<char> &message() const { return message_; }

private:
    template <typename Writer>
    MIGTestMessageBuilder &write(Writer writer) {
        offsets_.push_back(message_.size());
        std::vector<char> scratch(512);
        char *cursor = scratch.data();
        EXPECT_EQ(writer(&cursor, scratch.data() + scratch.size()), 1);
        message_.insert(message_.end(), scratch.data(), cursor);
        return *this;
    }

    std::vector<char> message_;
    std::vector<size_t> offsets_;
};

// A pair of endpoints as a remote participant has them: a listener registered for each side.
struct MIGTestEndpointPair {
    const char *name;
    MIGEntityId writerId;
    MIGEntityId readerId;
};

// The built-in endpoints every participant of the independent peer announces.
const MIGTestEndpointPair MIG_TEST_BUILTIN_ENDPOINTS[] = {
    {"SPDP", 0x000100c2, 0x000100c7},
    {"SEDP publications", 0x000003c2, 0x000003c7},
    {"SEDP subscriptions", 0x000004c2, 0x000004c7},
    {"participant message", 0x000200c2, 0x000200c7},
    {"type lookup request", 0x000300c3, 0x000300c4},
    {"type lookup reply", 0x000301c3, 0x000301c4},
};

// A database (from the REDA fixture) with an interpreter of prefix own() (and more on demand);
// listeners registered through listen() record every call in calls. TearDown shuts every
// interpreter down, lets cleanups finalize their tables, checks that each stop listener ran
// once, and deletes them.
class MIGInterpreterFixture : public REDADatabaseFixture {
protected:
    void SetUp() override {
        REDADatabaseFixture::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        interpreter = addInterpreter(own());
        ASSERT_NE(interpreter, nullptr);
        recorder = {MIGInterpreterFixture::record, this};
    }

    void TearDown() override {
        for (MIGInterpreter *made : interpreters) {
            EXPECT_TRUE(MIGInterpreter_shutdown(made, worker));
        }
        for (int pass = 0; pass < 4 && stopCount < (int)interpreters.size(); ++pass) {
            cleanup();
        }
        EXPECT_EQ(stopCount, (int)interpreters.size());
        for (MIGInterpreter *made : interpreters) {
            EXPECT_EQ(made->state.load(), MIG_INTERPRETER_STATE_FINALIZED);
            MIGInterpreter_delete(made, worker);
        }
        interpreters.clear();
        REDADatabaseFixture::TearDown();
    }

    // Another interpreter on the same database, for a participant of the given prefix; deleted
    // by TearDown.
    MIGInterpreter *addInterpreter(const MIGGuidPrefix &prefix) {
        const QAVNetioStopListener stop = {MIGInterpreterFixture::onStopped, this};
        MIGInterpreter *made = MIGInterpreter_new(database, tableArea, prefix.hostId, prefix.appId,
                                                  prefix.instanceId, &stop, nullptr, nullptr, worker);
        if (made != nullptr) {
            interpreters.push_back(made);
        }
        return made;
    }

    virtual MIGGuidPrefix own() const { return MIGGuidPrefix{0x0A0B0C0D, 0x0E0F1011, 0x12131415}; }

    static MIGInterpreterListenerKey keyOf(const MIGGuidPrefix &remotePrefix, MIGEntityId remote,
                                           MIGEntityId local) {
        return MIGInterpreterListenerKey{remotePrefix, remote, local};
    }

    // Registers the recorder under the name (at most 31 characters) for the key.
    bool listen(const std::string &name, const MIGGuidPrefix &remotePrefix, MIGEntityId remote,
                MIGEntityId local, MIGInterpreterListener *listener = nullptr, MIGInterpreter *on = nullptr) {
        char parameter[MIG_INTERPRETER_LISTENER_PARAMETER_SIZE] = {};
        snprintf(parameter, sizeof(parameter), "%s", name.c_str());
        const MIGInterpreterListenerKey key = keyOf(remotePrefix, remote, local);
        return MIGInterpreter_assertListener(on != nullptr ? on : interpreter, &key,
                                             listener != nullptr ? listener : &recorder, parameter, worker);
    }

    // For each pair, "<name> reader" hears the remote writer and "<name> writer" the remote
    // reader, of any remote participant.
    template <size_t N>
    void listenToEndpoints(const MIGTestEndpointPair (&pairs)[N], MIGInterpreter *on) {
        for (const MIGTestEndpointPair &pair : pairs) {
            const MIGGuidPrefix any = {0, 0, 0};
            EXPECT_TRUE(
                listen(std::string(pair.name) + " reader", any, pair.writerId, pair.readerId, nullptr, on));
            EXPECT_TRUE(
                listen(std::string(pair.name) + " writer", any, pair.readerId, pair.writerId, nullptr, on));
        }
    }

    // True when the window a listener got reads with the reliability services' reader of its kind.
    static bool readsAsItsKind(const MIGTestCall &call) {
        const MIGInterpreterContext &c = call.context;
        const MIGSubmessageBody body = {(uint8_t)c.submessageId,
                                        c.submessageFlags,
                                        c.extraFlags,
                                        c.inlineQosOffset,
                                        c.readerId,
                                        c.writerId,
                                        reinterpret_cast<const char *>(call.body.data()),
                                        c.remainingLength};
        switch (c.submessageId) {
            case MIG_SUBMESSAGE_ID_ACK:
            case MIG_SUBMESSAGE_ID_ACK_BATCH:
            case MIG_SUBMESSAGE_ID_ACK_SESSION: {
                MIGAckSubmessage ack;
                return MIGAckSubmessage_deserialize(&ack, &body) == 1;
            }
            case MIG_SUBMESSAGE_ID_HEARTBEAT:
            case MIG_SUBMESSAGE_ID_HEARTBEAT_BATCH:
            case MIG_SUBMESSAGE_ID_HEARTBEAT_SESSION: {
                MIGHeartbeatSubmessage heartbeat;
                return MIGHeartbeatSubmessage_deserialize(&heartbeat, &body) == 1;
            }
            case MIG_SUBMESSAGE_ID_GAP: {
                MIGGapSubmessage gap;
                return MIGGapSubmessage_deserialize(&gap, &body) == 1;
            }
            case MIG_SUBMESSAGE_ID_NACK_FRAG: {
                MIGNackFragSubmessage nackFrag;
                return MIGNackFragSubmessage_deserialize(&nackFrag, &body) == 1;
            }
            case MIG_SUBMESSAGE_ID_DATA:
            case MIG_SUBMESSAGE_ID_DATA_SESSION:
            case MIG_SUBMESSAGE_ID_DATA_BATCH:
            case MIG_SUBMESSAGE_ID_DATA_FRAG_X: {
                MIGDataSubmessage data;
                return MIGDataSubmessage_deserialize(&data, &body) == 1;
            }
            default:
                return true;
        }
    }

    // Parses the octets as one received message, stamped receptionTime, through a context
    // got for it; the octets lie in a buffer of exactly their size.
    void parse(const std::vector<char> &octets, MIGInterpreter *with = nullptr) {
        MIGInterpreter *parser = with != nullptr ? with : interpreter;
        message.assign(octets.begin(), octets.end());
        messageStart = message.data();
        QAVNetioReceivedMessage received = {};
        received.descriptor.buffer = {(uint32_t)message.size(), message.data()};
        received.descriptor.loan_handle = -1;
        received.receptionTime = receptionTime;
        MIGInterpreterContext *context = MIGInterpreter_getContext(parser, worker);
        ASSERT_NE(context, nullptr);
        MIGInterpreter_parse(parser, context, &received, worker);
    }
    void parse(const MIGTestMessageBuilder &builder) { parse(builder.message()); }

    std::vector<std::string> listenerNames() const {
        std::vector<std::string> names;
        for (const MIGTestCall &call : calls) {
            names.push_back(call.listener);
        }
        return names;
    }

    // Counter snapshot for comparisons.
    int32_t counter(const std::atomic<int32_t> &value) const { return value.load(); }

    static int record(MIGInterpreterListener *listener, MIGInterpreterContext *context,
                      const QAVClockTime *receptionTime, const void *listenerParameter, REDAWorker *) {
        MIGInterpreterFixture *self = static_cast<MIGInterpreterFixture *>(listener->listenerData);
        MIGTestCall call;
        call.listener = static_cast<const char *>(listenerParameter);
        call.context = *context;
        call.bodyOffset = context->bodyPosition - self->messageStart;
        // Reading the whole window: under ASan any octet outside the message would be caught.
        call.body.assign(context->bodyPosition, context->bodyPosition + context->remainingLength);
        call.receptionTime = *receptionTime;
        self->calls.push_back(call);
        if (self->onCall) {
            self->onCall(call);
        }
        return 1;
    }

    static void onStopped(void *stopped, void *parameter, REDAWorker *) {
        MIGInterpreterFixture *self = static_cast<MIGInterpreterFixture *>(parameter);
        EXPECT_NE(std::find(self->interpreters.begin(), self->interpreters.end(), stopped),
                  self->interpreters.end());
        ++self->stopCount;
    }

    MIGInterpreter *interpreter = nullptr;  // the first, of prefix own()
    std::vector<MIGInterpreter *> interpreters;
    MIGInterpreterListener recorder = {};
    std::vector<MIGTestCall> calls;
    std::function<void(const MIGTestCall &)> onCall;  // run after each recorded call
    std::vector<char> message;                        // the last parsed message, exactly its size
    const char *messageStart = nullptr;
    QAVClockTime receptionTime = {1234, 0x80000000};
    int stopCount = 0;
};

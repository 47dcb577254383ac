// Received messages through a whole participant of the C API, up to the application's read and
// take: each message is parsed by the participant's own interpreter on the target's thread, as a
// receive thread parses it, so that participant discovery's detector, endpoint discovery's
// handling of a received publication or subscription, the reliability engine and its callbacks
// into the reader queues, and the readers' read and take see it. Matching runs on the
// participant's event thread, as it does for a receive thread: a sample of an endpoint announced
// earlier in the same input reaches a reader only once that thread has matched them, which
// seldom happens within one input.
//
// The participant is made once per process with the tests' in-process transport as its only one
// (no socket: whatever it sends reaches no one) and the GUID prefix the seed captures are
// addressed to; its readers, reliable and best effort, are of the topics the captures announce
// ("DDSPerfRDataKS", "DDSPerfRPingKS", type "KeyedSeq", read as the tests' ShapeType, so that a
// sample's octets seldom fit the type) and of "Square".
//
// Input layout: messages, each [length, 2 octets LE] [octets], every one in a heap block of
// exactly its length. After each message every reader is read: what no read saw yet through a
// read condition, each instance in turn (its key read back from its handle and looked up), a
// loan of everything, each loan given back, then a take into a sequence that owns room for two,
// then the next sample.
//
// What must hold, or the target aborts: a read or take answers OK or NO_DATA, a loan goes back,
// and a copy never holds more samples than its sequence's room. At the end of an input every
// participant whose prefix sent a message is removed, so the next input meets what this one did
// only as the participant's own threads have left it.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "commend/tests/support/inprocess_transport.h"
#include "dds_c/dds_data_reader.h"
#include "dds_c/dds_domain_participant.h"
#include "dds_c/dds_domain_participant_factory.h"
#include "dds_c/dds_participant_default_qos.h"
#include "dds_c/dds_property.h"
#include "dds_c/dds_subscriber.h"
#include "dds_c/dds_topic.h"
#include "dds_c/dds_transport_support.h"
#include "dds_c/participant/participant_impl.h"
#include "disc/builtin/disc_parameter.h"
#include "disc/manager/participant_api.h"
#include "disc/spdp/simple_participant_plugin.h"
#include "fuzz/dds_received_message.h"
#include "pres/participant/participant.h"
#include "pres/tests/ps_shape_type.h"

namespace {

constexpr MIGGuidPrefix OWN = {0x011080c0, 0x67370a34, 0xbb9a56b2};
constexpr size_t MAX_MESSAGES = 16;
constexpr DDS_Long COPY_ROOM = 2;

[[noreturn]] void fail(const char *what, int code) {
    fprintf(stderr, "fuzz_dds_received: %s (%d)\n", what, code);
    abort();
}

struct Environment {
    DDS_DomainParticipantFactory *factory;
    DDS_DomainParticipant *participant;
    PRESTypePlugin plugin;
    std::vector<DDS_DataReader *> readers;
    std::vector<DDS_ReadCondition *> notRead;  // one per reader: its samples not read yet
};

// The process's own network, of which the participant's transport is the only member. It keeps
// every datagram sent for the tests that read them: the target forgets them after each input.
InProcessNetwork *network() {
    static InProcessNetwork *made = new InProcessNetwork();
    return made;
}

// The participant's only transport. Never destroyed: the participant's threads use it until the
// process is gone.
VORN_Transport_Plugin *createTransport(QAVNetioAddress *, DDS_PropertyQosPolicy *) {
    static InProcessTransport *transport = new InProcessTransport(network(), 1);
    return transport->plugin();
}

DDS_Topic *topic(Environment *e, const char *name, const char *type) {
    DDS_Topic *made =
        DDS_DomainParticipant_create_topic(e->participant, name, type, DDS_TOPIC_QOS_DEFAULT, nullptr, 0);
    if (made == nullptr) {
        fail("no topic", 0);
    }
    return made;
}

void addReader(Environment *e, DDS_Subscriber *subscriber, DDS_TopicDescription *description, bool reliable,
               int32_t depth) {
    DDS_DataReaderQos qos = DDS_DataReaderQos_INITIALIZER;
    if (DDS_Subscriber_get_default_datareader_qos(subscriber, &qos) != DDS_RETCODE_OK) {
        fail("no reader QoS", 0);
    }
    qos.reliability.kind = reliable ? DDS_RELIABLE_RELIABILITY_QOS : DDS_BEST_EFFORT_RELIABILITY_QOS;
    qos.history.depth = depth;
    DDS_DataReader *reader = DDS_Subscriber_create_datareader(subscriber, description, &qos, nullptr, 0);
    DDS_DataReaderQos_finalize(&qos);
    DDS_ReadCondition *notRead =
        reader == nullptr ? nullptr
                          : DDS_DataReader_create_readcondition(reader, DDS_NOT_READ_SAMPLE_STATE,
                                                                DDS_ANY_VIEW_STATE, DDS_ANY_INSTANCE_STATE);
    if (reader == nullptr || notRead == nullptr) {
        fail("no reader", 0);
    }
    e->readers.push_back(reader);
    e->notRead.push_back(notRead);
}

Environment *environment() {
    static Environment *made = [] {
        auto *e = new Environment{};
        e->factory = DDS_DomainParticipantFactory_get_instance();
        DDS_DomainParticipantQos qos = DDS_DomainParticipantQos_INITIALIZER;
        if (e->factory == nullptr || DDS_DomainParticipantQos_get_defaultI(&qos) != DDS_RETCODE_OK) {
            fail("no factory", 0);
        }
        qos.wire_protocol.rtps_host_id = OWN.hostId;
        qos.wire_protocol.rtps_app_id = OWN.appId;
        qos.wire_protocol.rtps_instance_id = OWN.instanceId;
        qos.transport_builtin.mask = 0;
        if (VORN_Transport_Support_register_create_function("fuzz.inprocess", createTransport) !=
                DDS_RETCODE_OK ||
            DDS_PropertyQosPolicyHelper_add_property(&qos.property, "dds.transport.load_plugins",
                                                     "dds.transport.fuzz",
                                                     DDS_BOOLEAN_FALSE) != DDS_RETCODE_OK ||
            DDS_PropertyQosPolicyHelper_add_property(&qos.property, "dds.transport.fuzz.create_function",
                                                     "fuzz.inprocess", DDS_BOOLEAN_FALSE) != DDS_RETCODE_OK) {
            fail("no transport", 0);
        }
        e->participant = DDS_DomainParticipantFactory_create_participant(e->factory, 0, &qos, nullptr, 0);
        DDS_DomainParticipantQos_finalize(&qos);
        if (e->participant == nullptr) {
            fail("no participant", 0);
        }
        e->plugin = prestest::Shape_plugin();
        for (const char *type : {"KeyedSeq", "ShapeType"}) {
            if (DDS_DomainParticipant_register_type(e->participant, type, &e->plugin, nullptr) !=
                DDS_RETCODE_OK) {
                fail("no type", 0);
            }
        }
        DDS_Subscriber *subscriber =
            DDS_DomainParticipant_create_subscriber(e->participant, DDS_SUBSCRIBER_QOS_DEFAULT, nullptr, 0);
        if (subscriber == nullptr) {
            fail("no subscriber", 0);
        }
        DDS_Topic *data = topic(e, "DDSPerfRDataKS", "KeyedSeq");
        DDS_Topic *ping = topic(e, "DDSPerfRPingKS", "KeyedSeq");
        DDS_Topic *square = topic(e, "Square", "ShapeType");
        addReader(e, subscriber, DDS_Topic_as_topicdescription(data), true, 4);
        addReader(e, subscriber, DDS_Topic_as_topicdescription(ping), false, 1);
        addReader(e, subscriber, DDS_Topic_as_topicdescription(square), true, 8);
        return e;
    }();
    return made;
}

void parse(Environment *e, const uint8_t *octets, size_t length, REDAWorker *worker) {
    FuzzDds_parseReceived("fuzz_dds_received", e->participant, octets, length, worker);
}

void expectReadOrNoData(DDS_ReturnCode_t result, const char *what) {
    if (result != DDS_RETCODE_OK && result != DDS_RETCODE_NO_DATA) {
        fail(what, result);
    }
}

// Gives a loan back, which must go.
void giveBack(DDS_DataReader *reader, void **samples, DDS_Long count, DDS_SampleInfoSeq *infos) {
    const DDS_ReturnCode_t back = DDS_DataReader_return_loan_untypedI(reader, samples, count, infos);
    if (back != DDS_RETCODE_OK) {
        fail("the loan did not go back", back);
    }
}

// Each instance in turn, lent; its key read back from its handle and looked up again.
void walkInstances(DDS_DataReader *reader) {
    DDS_InstanceHandle_t previous = DDS_HANDLE_NIL;
    for (int instances = 0; instances < 8; ++instances) {
        DDS_Boolean isLoan = DDS_BOOLEAN_FALSE;
        void **samples = nullptr;
        DDS_Long count = 0;
        DDS_SampleInfoSeq infos = DDS_SEQUENCE_INITIALIZER;
        const DDS_ReturnCode_t result = DDS_DataReader_read_or_take_next_instance_untypedI(
            reader, &isLoan, &samples, &count, &infos, 0, 0, DDS_BOOLEAN_TRUE, nullptr,
            sizeof(prestest::ShapeType), DDS_LENGTH_UNLIMITED, &previous, DDS_ANY_SAMPLE_STATE,
            DDS_ANY_VIEW_STATE, DDS_ANY_INSTANCE_STATE, DDS_BOOLEAN_FALSE);
        expectReadOrNoData(result, "read the next instance");
        if (result != DDS_RETCODE_OK) {
            DDS_SampleInfoSeq_finalize(&infos);
            return;
        }
        previous = DDS_SampleInfoSeq_get_reference(&infos, 0)->instance_handle;
        prestest::ShapeType key = {};
        if (DDS_DataReader_get_key_value_untypedI(reader, &key, &previous) == DDS_RETCODE_OK) {
            (void)DDS_DataReader_lookup_instance_untypedI(reader, &key);
        }
        if (isLoan) {
            giveBack(reader, samples, count, &infos);
        }
        DDS_SampleInfoSeq_finalize(&infos);
    }
}

// What no read has seen yet, through the reader's condition, lent.
void readNotRead(DDS_DataReader *reader, DDS_ReadCondition *notRead) {
    DDS_Boolean isLoan = DDS_BOOLEAN_FALSE;
    void **samples = nullptr;
    DDS_Long count = 0;
    DDS_SampleInfoSeq infos = DDS_SEQUENCE_INITIALIZER;
    const DDS_ReturnCode_t result = DDS_DataReader_read_or_take_w_condition_untypedI(
        reader, &isLoan, &samples, &count, &infos, 0, 0, DDS_BOOLEAN_TRUE, nullptr,
        sizeof(prestest::ShapeType), DDS_LENGTH_UNLIMITED, notRead, DDS_BOOLEAN_FALSE);
    expectReadOrNoData(result, "read through a condition");
    if (result == DDS_RETCODE_OK && isLoan) {
        giveBack(reader, samples, count, &infos);
    }
    DDS_SampleInfoSeq_finalize(&infos);
}

void readEverything(DDS_DataReader *reader, DDS_ReadCondition *notRead) {
    readNotRead(reader, notRead);
    walkInstances(reader);
    DDS_Boolean isLoan = DDS_BOOLEAN_FALSE;
    void **samples = nullptr;
    DDS_Long count = 0;
    DDS_SampleInfoSeq infos = DDS_SEQUENCE_INITIALIZER;
    const DDS_ReturnCode_t lent = DDS_DataReader_read_or_take_untypedI(
        reader, &isLoan, &samples, &count, &infos, 0, 0, DDS_BOOLEAN_TRUE, nullptr,
        sizeof(prestest::ShapeType), DDS_LENGTH_UNLIMITED, DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE,
        DDS_ANY_INSTANCE_STATE, DDS_BOOLEAN_FALSE);
    expectReadOrNoData(lent, "read with a loan");
    if (lent == DDS_RETCODE_OK && isLoan) {
        giveBack(reader, samples, count, &infos);
    }
    DDS_SampleInfoSeq_finalize(&infos);

    prestest::ShapeType copies[COPY_ROOM] = {};
    DDS_SampleInfoSeq copyInfos = DDS_SEQUENCE_INITIALIZER;
    if (!DDS_SampleInfoSeq_set_maximum(&copyInfos, COPY_ROOM)) {
        fail("no sample infos", 0);
    }
    isLoan = DDS_BOOLEAN_TRUE;
    count = 0;
    const DDS_ReturnCode_t copied = DDS_DataReader_read_or_take_untypedI(
        reader, &isLoan, &samples, &count, &copyInfos, 0, COPY_ROOM, DDS_BOOLEAN_TRUE, copies,
        sizeof(prestest::ShapeType), COPY_ROOM, DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE,
        DDS_ANY_INSTANCE_STATE, DDS_BOOLEAN_TRUE);
    expectReadOrNoData(copied, "take into owned room");
    if (copied == DDS_RETCODE_OK && (isLoan || count > COPY_ROOM)) {
        fail("a copy overran its room", count);
    }
    DDS_SampleInfoSeq_finalize(&copyInfos);

    prestest::ShapeType next = {};
    DDS_SampleInfo info = {};
    expectReadOrNoData(
        DDS_DataReader_read_or_take_next_sample_untypedI(reader, &next, &info, DDS_BOOLEAN_TRUE),
        "take the next sample");
}

// The participants the input's messages came from go, with their endpoints.
void removeSenders(Environment *e, const std::vector<MIGGuidPrefix> &senders, REDAWorker *worker) {
    DISCParticipantDiscoveryPlugin *registration = e->participant->discovery.spdp_plugin != nullptr
                                                       ? e->participant->discovery.spdp_plugin->registration
                                                       : nullptr;
    for (const MIGGuidPrefix &prefix : senders) {
        const MIGGuid guid = {prefix, DISC_ENTITY_ID_PARTICIPANT};
        const DISCSampleOrigin origin = {{prefix, DISC_PARTICIPANT_ANNOUNCER_OBJECT_ID}, {0, 0}};
        const DISCParticipantAssertFlags flags = {1, 0};
        if (registration != nullptr) {
            DISCParticipantDiscoveryPlugin_removeRemoteParticipant(registration, nullptr, &guid, &origin,
                                                                   &flags, worker);
        }
        int32_t reason = 0;
        PRESParticipant_removeRemoteParticipantWithEndpoints(e->participant->presentation.participant,
                                                             &reason, &prefix, worker);
    }
}

MIGGuidPrefix senderOf(const uint8_t *octets) {
    auto word = [&](size_t at) {
        return (uint32_t)octets[at] << 24 | (uint32_t)octets[at + 1] << 16 | (uint32_t)octets[at + 2] << 8 |
               (uint32_t)octets[at + 3];
    };
    return {word(8), word(12), word(16)};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Environment *e = environment();
    REDAWorker *worker = DDS_DomainParticipantFactory_get_workerI(e->factory);
    if (worker == nullptr) {
        fail("no worker", 0);
    }
    std::vector<MIGGuidPrefix> senders;
    size_t at = 0;
    for (size_t messages = 0; messages < MAX_MESSAGES && at + 2 <= size; ++messages) {
        size_t length = (size_t)data[at] | (size_t)data[at + 1] << 8;
        at += 2;
        if (length > size - at) {
            length = size - at;
        }
        if (length >= 20) {
            const MIGGuidPrefix sender = senderOf(data + at);
            if (memcmp(&sender, &OWN, sizeof(sender)) != 0) {
                senders.push_back(sender);
            }
        }
        parse(e, data + at, length, worker);
        at += length;
        for (size_t r = 0; r < e->readers.size(); ++r) {
            readEverything(e->readers[r], e->notRead[r]);
        }
    }
    removeSenders(e, senders, worker);
    network()->clearSent();
    return 0;
}

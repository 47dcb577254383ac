// Data-reader listeners and a content-filtered topic fed the samples of a matched remote writer:
// the fuzzer writes the submessages of messages from a remote participant whose writers every
// reader of ours has matched already (DATA, DATA_FRAG, GAP, HEARTBEAT and the rest, with any
// payload), changes the filter's parameters and the listeners between them, and reads and takes
// what they delivered. The listeners run on the thread that parses, as they run on a receive
// thread, and do what applications do there: the data-available listener takes everything (on a
// loan it gives back), the others read the statuses and the matched writers.
//
// The match is made once at start-up and again now and then, as fuzz_dds_reader_samples makes
// it (see there): a second participant on the target's in-process network writes ShapeType on
// "Square" and strings on "Greeting"; its announcements are kept and replayed after the first
// participant forgot it. FUZZ_REMATCH_EVERY=1 rematches before every input.
//
// Readers of the first participant: "Square" best effort keep-all through the content-filtered
// topic "x > %0 AND shapesize <= %1" (parameters "0" and "100" at first), "Square" reliable
// keep-last 4 (the tests' ShapeType) and "Greeting" reliable keep-last 8 (the built-in string
// type); each holds at most 16 instances of 16 samples, and each has a listener of every status.
// The filtered reader is best effort: a reliable one holds a sample that came out of order until
// the gap before it fills, perhaps under other parameters than those it arrived under.
//
// Input layout: records, each an operation octet and its arguments (octets past the end read as
// 0). Operation & 7:
//   0     a message: [length, 2 octets LE] [submessages]; the target puts the RTPS header of the
//         remote participant before them and parses it as a receive thread does;
//   1     an announcement of the remote participant, changed: [which] [at, 2 octets LE]
//         [length] [octets] (as in fuzz_dds_reader_samples);
//   2..4  a read or a take of reader (op >> 3) % 3 (as in fuzz_dds_reader_samples: 2 by states,
//         3 of an instance, 4 of the next instance, each through a read condition made of the
//         masks when flags bit 7 is set; [flags] [max_samples as int8] [sample states]
//         [view states] [instance states] [handle]);
//   5     the filter's parameters: [length] [text]: the text up to its first ',' is parameter 0,
//         the rest parameter 1 (op bit 3: one parameter only, which the filter refuses); the
//         filtered reader is taken empty first;
//   6     a reader's listener ((op >> 3) % 3): [mask] (0xff every status; op bit 5: no listener
//         at all, bit 6: the subscriber's data-on-readers listener instead, on mask & 1);
//   7     by (op >> 3) & 3: return the reader's oldest loan, look an instance's key up and back,
//         read the statuses and the matched writer's data, or return every loan.
// At the end of an input every loan goes back and every reader is taken empty; the listeners
// are put back.
//
// What must hold, or the target aborts: every valid sample the filtered reader hands over (in a
// listener or out of one) passes the filter with the parameters in force when it arrived,
// whenever those are plain integers; a read or take answers OK, NO_DATA, PRECONDITION_NOT_MET or
// BAD_PARAMETER and hands over what was asked (as in fuzz_dds_reader_samples); a loan goes back;
// a listener is never called for a status its mask left out, nor while the reader has none.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "commend/tests/support/inprocess_transport.h"
#include "dds_c/dds_builtin_types.h"
#include "dds_c/dds_content_filtered_topic.h"
#include "dds_c/dds_data_reader.h"
#include "dds_c/dds_data_writer.h"
#include "dds_c/dds_domain_participant.h"
#include "dds_c/dds_domain_participant_factory.h"
#include "dds_c/dds_participant_default_qos.h"
#include "dds_c/dds_property.h"
#include "dds_c/dds_status.h"
#include "dds_c/dds_string.h"
#include "dds_c/dds_string_data_reader.h"
#include "dds_c/dds_string_seq.h"
#include "dds_c/dds_subscriber.h"
#include "dds_c/dds_topic.h"
#include "dds_c/dds_transport_support.h"
#include "dds_c/participant/participant_impl.h"
#include "dds_c/tests/support/sql_filter_types.h"
#include "disc/builtin/disc_parameter.h"
#include "disc/manager/participant_api.h"
#include "disc/spdp/simple_participant_plugin.h"
#include "fuzz/dds_received_message.h"
#include "pres/participant/participant.h"
#include "pres/tests/ps_shape_type.h"

namespace {

constexpr MIGGuidPrefix OWN = {0x011080c0, 0x67370a35, 0xbb9a56b3};
constexpr MIGGuidPrefix REMOTE = {0x0110a0b0, 0x11223344, 0x55667788};
constexpr size_t READERS = 3;
constexpr size_t FILTERED_READER = 0;
constexpr size_t STRING_READER = 2;
constexpr size_t MAX_HANDLES = 16;
constexpr size_t MAX_LOANS = 4;
constexpr auto MATCH_BOUND = std::chrono::seconds(20);
constexpr uint32_t REMATCH_EVERY = 64;

// FUZZ_REMATCH_EVERY=N rematches every N inputs; 1 gives every input writers of no history, for
// replaying a corpus to measure what it reaches, or a reproducer alone.
uint32_t rematchEvery() {
    const char *given = getenv("FUZZ_REMATCH_EVERY");
    const long every = given != nullptr ? strtol(given, nullptr, 10) : 0;
    return every > 0 && every <= 1000000 ? (uint32_t)every : REMATCH_EVERY;
}

[[noreturn]] void fail(const char *what, int code) {
    fprintf(stderr, "fuzz_dds_reader_listeners: %s (%d)\n", what, code);
    abort();
}

// A loan not given back yet: the ShapeType readers' array, or the string reader's sequence.
struct Loan {
    void **samples = nullptr;
    DDS_Long count = 0;
    DDS_SampleInfoSeq infos = DDS_SEQUENCE_INITIALIZER;
    DDS_StringSeq strings = DDS_SEQUENCE_INITIALIZER;
};

struct Environment {
    InProcessNetwork *network;
    DDS_DomainParticipantFactory *factory;
    DDS_DomainParticipant *participant;
    PRESTypePlugin plugin;
    DDS_DataReader *readers[READERS];
    std::vector<std::string> discovery;  // the remote participant's datagrams up to the match
    // By writer entity id: the sequence number the next replayed DATA of that writer gets, one
    // past the highest of the kept datagrams after a rematch.
    std::map<uint32_t, uint32_t> nextSn;
    std::vector<std::string> announcements;  // see keepAnnouncements
    DDS_ContentFilteredTopic *filtered;
    DDS_Subscriber *subscriber;
};

InProcessNetwork *g_network = nullptr;

// Each participant's one transport, by the host octet of its address on the target's network.
// Never destroyed: a participant's threads use its transport until the process is gone.
template <uint8_t HOST>
VORN_Transport_Plugin *createOnNetwork(QAVNetioAddress *, DDS_PropertyQosPolicy *) {
    static InProcessTransport *transport = new InProcessTransport(g_network, HOST);
    return transport->plugin();
}

DDS_DomainParticipant *makeParticipant(DDS_DomainParticipantFactory *factory, const MIGGuidPrefix &prefix,
                                       const char *createFunction) {
    DDS_DomainParticipantQos qos = DDS_DomainParticipantQos_INITIALIZER;
    if (DDS_DomainParticipantQos_get_defaultI(&qos) != DDS_RETCODE_OK) {
        fail("no participant QoS", 0);
    }
    qos.wire_protocol.rtps_host_id = prefix.hostId;
    qos.wire_protocol.rtps_app_id = prefix.appId;
    qos.wire_protocol.rtps_instance_id = prefix.instanceId;
    qos.transport_builtin.mask = 0;
    // The remote participant is never heard again after the match: the first one must not let
    // its lease run out while the target runs.
    qos.discovery_config.participant_liveliness_lease_duration = {86400, 0};
    // The two participants find each other on the network's discovery group.
    if (DDS_StringSeq_from_delimited_string(&qos.discovery.initial_peers, "fuzz://239.255.0.1", ',') !=
            DDS_RETCODE_OK ||
        DDS_StringSeq_from_delimited_string(&qos.discovery.multicast_receive_addresses, "fuzz://239.255.0.1",
                                            ',') != DDS_RETCODE_OK ||
        DDS_PropertyQosPolicyHelper_add_property(&qos.property, "dds.transport.load_plugins",
                                                 "dds.transport.fuzz", DDS_BOOLEAN_FALSE) != DDS_RETCODE_OK ||
        DDS_PropertyQosPolicyHelper_add_property(&qos.property, "dds.transport.fuzz.create_function",
                                                 createFunction, DDS_BOOLEAN_FALSE) != DDS_RETCODE_OK) {
        fail("no transport property", 0);
    }
    DDS_DomainParticipant *made =
        DDS_DomainParticipantFactory_create_participant(factory, 0, &qos, nullptr, 0);
    DDS_DomainParticipantQos_finalize(&qos);
    if (made == nullptr) {
        fail("no participant", 0);
    }
    return made;
}

// The ShapeType and string topics of a participant.
void registerTypes(DDS_DomainParticipant *participant, PRESTypePlugin *plugin, DDS_Topic **square,
                   DDS_Topic **greeting) {
    if (DDS_DomainParticipant_register_type(participant, "ShapeType", plugin, nullptr) != DDS_RETCODE_OK ||
        DDS_StringTypeSupport_register_type(participant, DDS_StringTypeSupport_get_type_name()) !=
            DDS_RETCODE_OK) {
        fail("no type", 0);
    }
    *square = DDS_DomainParticipant_create_topic(participant, "Square", "ShapeType", DDS_TOPIC_QOS_DEFAULT,
                                                 nullptr, 0);
    *greeting = DDS_DomainParticipant_create_topic(
        participant, "Greeting", DDS_StringTypeSupport_get_type_name(), DDS_TOPIC_QOS_DEFAULT, nullptr, 0);
    if (*square == nullptr || *greeting == nullptr) {
        fail("no topic", 0);
    }
}

// Every reader holds at most LIMIT instances and LIMIT samples of each: the fuzzer's keys come
// and go, and a reader without limits would keep a record of each until the process ran out of
// memory; the limits' rejections are reached too.
constexpr DDS_Long LIMIT = 16;

DDS_DataReader *makeReader(DDS_Subscriber *subscriber, DDS_TopicDescription *topic, bool reliable,
                           int32_t depth) {
    DDS_DataReaderQos qos = DDS_DataReaderQos_INITIALIZER;
    if (DDS_Subscriber_get_default_datareader_qos(subscriber, &qos) != DDS_RETCODE_OK) {
        fail("no reader QoS", 0);
    }
    qos.reliability.kind = reliable ? DDS_RELIABLE_RELIABILITY_QOS : DDS_BEST_EFFORT_RELIABILITY_QOS;
    qos.history.kind = depth > 0 ? DDS_KEEP_LAST_HISTORY_QOS : DDS_KEEP_ALL_HISTORY_QOS;
    qos.history.depth = depth > 0 ? depth : 1;
    DDS_ResourceLimitsQosPolicy &limits = qos.resource_limits;
    limits.max_instances = LIMIT;
    limits.max_samples_per_instance = LIMIT;
    limits.max_samples = LIMIT * LIMIT;
    limits.initial_instances = std::min(limits.initial_instances, limits.max_instances);
    limits.initial_samples = std::min(limits.initial_samples, limits.max_samples);
    DDS_DataReader *reader = DDS_Subscriber_create_datareader(subscriber, topic, &qos, nullptr, 0);
    DDS_DataReaderQos_finalize(&qos);
    if (reader == nullptr) {
        fail("no reader", 0);
    }
    return reader;
}

// The remote participant: a reliable writer on each topic, nothing written.
DDS_DomainParticipant *makeRemote(Environment *e) {
    DDS_DomainParticipant *remote = makeParticipant(e->factory, REMOTE, "fuzz.inprocess.2");
    DDS_Topic *square = nullptr;
    DDS_Topic *greeting = nullptr;
    registerTypes(remote, &e->plugin, &square, &greeting);
    DDS_Publisher *publisher =
        DDS_DomainParticipant_create_publisher(remote, DDS_PUBLISHER_QOS_DEFAULT, nullptr, 0);
    if (publisher == nullptr) {
        fail("no publisher", 0);
    }
    for (DDS_Topic *topic : {square, greeting}) {
        DDS_DataWriterQos qos = DDS_DataWriterQos_INITIALIZER;
        if (DDS_Publisher_get_default_datawriter_qos(publisher, &qos) != DDS_RETCODE_OK) {
            fail("no writer QoS", 0);
        }
        qos.reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
        DDS_DataWriter *writer = DDS_Publisher_create_datawriter(publisher, topic, &qos, nullptr, 0);
        DDS_DataWriterQos_finalize(&qos);
        if (writer == nullptr) {
            fail("no writer", 0);
        }
    }
    return remote;
}

int32_t matchedWriters(DDS_DataReader *reader) {
    DDS_SubscriptionMatchedStatus status = {};
    if (DDS_DataReader_get_subscription_matched_status(reader, &status) != DDS_RETCODE_OK) {
        fail("no matched status", 0);
    }
    return status.current_count;
}

// Waits, bounded, until every reader has as many matched writers as wanted, polling every
// 200 us; FALSE once the bound has passed.
bool matchedWithin(Environment *e, int32_t wanted, std::chrono::steady_clock::duration bound) {
    const auto until = std::chrono::steady_clock::now() + bound;
    for (;;) {
        bool all = true;
        for (DDS_DataReader *reader : e->readers) {
            all = all && matchedWriters(reader) == wanted;
        }
        if (all) {
            return true;
        }
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

// ---- the remote participant's announcements

// Calls visit(writer entity id, sequence number's low word, the submessage's first octet, one
// past its last, little endian) for each DATA submessage of an RTPS message, as far as its
// submessage lengths hold (a length of 0 runs to the message's end).
template <typename Visit>
void eachData(const std::string &octets, Visit visit) {
    const auto octet = [&](size_t i) { return (uint32_t)(uint8_t)octets[i]; };
    const auto word = [&](size_t i, bool little) {
        return little ? octet(i) | octet(i + 1) << 8 | octet(i + 2) << 16 | octet(i + 3) << 24
                      : octet(i) << 24 | octet(i + 1) << 16 | octet(i + 2) << 8 | octet(i + 3);
    };
    size_t at = 20;  // past the RTPS header
    while (at + 4 <= octets.size()) {
        const bool little = (octet(at + 1) & 1) != 0;
        const uint32_t length =
            little ? octet(at + 2) | octet(at + 3) << 8 : octet(at + 2) << 8 | octet(at + 3);
        const size_t end = length == 0 ? octets.size() : std::min(octets.size(), at + 4 + length);
        if (octet(at) == 0x15 && at + 24 <= end) {
            visit(word(at + 12, false), word(at + 20, little), at, end, little);
        }
        if (length == 0) {
            break;
        }
        at += 4 + length;
    }
}

// Each DATA of the kept datagrams once, as a message of its own (the datagram's RTPS header and
// the submessage), in order of writer and sequence number: the participant's announcement and
// those of its two writers, whatever datagrams the match happened to take.
void keepAnnouncements(Environment *e) {
    std::map<std::pair<uint32_t, uint32_t>, std::string> found;
    for (const std::string &datagram : e->discovery) {
        eachData(datagram, [&](uint32_t writer, uint32_t sn, size_t at, size_t end, bool) {
            found.emplace(std::make_pair(writer, sn), datagram.substr(0, 20) + datagram.substr(at, end - at));
        });
    }
    for (auto &entry : found) {
        e->announcements.push_back(entry.second);
    }
}

// After a rematch the remote participant's writers have sent what the kept datagrams hold.
void resetSequenceNumbers(Environment *e) {
    e->nextSn.clear();
    for (const std::string &datagram : e->discovery) {
        eachData(datagram, [&](uint32_t writer, uint32_t sn, size_t, size_t, bool) {
            uint32_t &next = e->nextSn[writer];
            next = std::max(next, sn + 1);
        });
    }
}

// Gives each DATA of a replayed announcement its writer's next sequence number: a reliable
// discovery reader takes it as a new announcement, not a repetition it has had.
void renumber(Environment *e, std::string &octets) {
    eachData(octets, [&](uint32_t writer, uint32_t, size_t at, size_t, bool little) {
        const uint32_t sn = e->nextSn[writer]++;
        for (int i = 0; i < 4; ++i) {
            octets[at + 20 + (size_t)i] = (char)(sn >> (little ? 8 * i : 24 - 8 * i));
        }
    });
}

// ---- the filter and the listeners

const char FILTER_EXPRESSION[] = "x > %0 AND shapesize <= %1";

// The filter's parameters in force, when both are plain integers.
struct FilterInForce {
    std::mutex lock;
    bool integers = false;
    long low = 0;
    long high = 0;
};
FilterInForce g_filter;

bool plainInteger(const char *text, long *value) {
    if (text == nullptr || *text == '\0' || strlen(text) > 9) {
        return false;
    }
    for (const char *c = text; *c != '\0'; ++c) {
        if ((*c < '0' || *c > '9') && !(c == text && *c == '-' && c[1] != '\0')) {
            return false;
        }
    }
    *value = strtol(text, nullptr, 10);
    return true;
}

// Reads the parameters back from the topic: the filter refuses some, which leaves the old ones.
void noteParameters(DDS_ContentFilteredTopic *topic) {
    DDS_StringSeq parameters = DDS_SEQUENCE_INITIALIZER;
    if (DDS_ContentFilteredTopic_get_expression_parameters(topic, &parameters) != DDS_RETCODE_OK) {
        fail("no filter parameters", 0);
    }
    std::lock_guard<std::mutex> hold(g_filter.lock);
    g_filter.integers = DDS_StringSeq_get_length(&parameters) == 2 &&
                        plainInteger(*DDS_StringSeq_get_reference(&parameters, 0), &g_filter.low) &&
                        plainInteger(*DDS_StringSeq_get_reference(&parameters, 1), &g_filter.high);
    DDS_StringSeq_finalize(&parameters);
}

DDS_ContentFilteredTopic *makeFilteredTopic(DDS_DomainParticipant *participant, DDS_Topic *square) {
    DDS_StringSeq parameters = DDS_SEQUENCE_INITIALIZER;
    if (DDS_StringSeq_from_delimited_string(&parameters, "0,100", ',') != DDS_RETCODE_OK) {
        fail("no filter parameters", 0);
    }
    DDS_ContentFilteredTopic *topic = DDS_DomainParticipant_create_contentfilteredtopic(
        participant, "FilteredSquare", square, FILTER_EXPRESSION, &parameters);
    DDS_StringSeq_finalize(&parameters);
    if (topic == nullptr) {
        fail("no content-filtered topic", 0);
    }
    noteParameters(topic);
    return topic;
}

// A valid sample of the filtered reader must pass the filter in force.
void checkFiltered(size_t reader, const prestest::ShapeType &sample, const DDS_SampleInfo &info) {
    if (reader != FILTERED_READER || !info.valid_data) {
        return;
    }
    std::lock_guard<std::mutex> hold(g_filter.lock);
    if (g_filter.integers && !(sample.x > g_filter.low && sample.shapesize <= g_filter.high)) {
        fail("the filtered reader handed over a sample the filter does not pass", sample.x);
    }
}

// Each reader's listener mask in force; -1 while it has no listener.
std::atomic<int64_t> g_listenerMask[READERS];
std::thread::id g_parsingThread;

void checkCalled(size_t reader, DDS_StatusMask status) {
    // Only the thread that parses and sets the listeners can tell: another thread's call may
    // have begun before a change.
    if (std::this_thread::get_id() != g_parsingThread) {
        return;
    }
    const int64_t mask = g_listenerMask[reader].load();
    if (mask < 0 || ((DDS_StatusMask)mask & status) == 0) {
        fail("a listener called for a status its reader's mask leaves out", (int)status);
    }
}

// Takes everything the reader holds on a loan, checks it and gives it back: what an application's
// data-available listener does.
void takeAll(size_t index, DDS_DataReader *reader) {
    DDS_SampleInfoSeq infos = DDS_SEQUENCE_INITIALIZER;
    if (index == STRING_READER) {
        DDS_StringDataReader *strings = DDS_StringDataReader_narrow(reader);
        DDS_StringSeq values = DDS_SEQUENCE_INITIALIZER;
        const DDS_ReturnCode_t result =
            DDS_StringDataReader_take(strings, &values, &infos, DDS_LENGTH_UNLIMITED, DDS_ANY_SAMPLE_STATE,
                                      DDS_ANY_VIEW_STATE, DDS_ANY_INSTANCE_STATE);
        if (result == DDS_RETCODE_OK &&
            DDS_StringDataReader_return_loan(strings, &values, &infos) != DDS_RETCODE_OK) {
            fail("a listener's loan did not go back", 0);
        }
        if (result != DDS_RETCODE_OK && result != DDS_RETCODE_NO_DATA) {
            fail("a listener's take", result);
        }
        DDS_StringSeq_finalize(&values);
        DDS_SampleInfoSeq_finalize(&infos);
        return;
    }
    DDS_Boolean isLoan = DDS_BOOLEAN_FALSE;
    void **samples = nullptr;
    DDS_Long count = 0;
    const DDS_ReturnCode_t result = DDS_DataReader_read_or_take_untypedI(
        reader, &isLoan, &samples, &count, &infos, 0, 0, DDS_BOOLEAN_TRUE, nullptr,
        sizeof(prestest::ShapeType), DDS_LENGTH_UNLIMITED, DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE,
        DDS_ANY_INSTANCE_STATE, DDS_BOOLEAN_TRUE);
    if (result == DDS_RETCODE_OK) {
        for (DDS_Long i = 0; i < count; ++i) {
            checkFiltered(index, *static_cast<const prestest::ShapeType *>(samples[i]),
                          *DDS_SampleInfoSeq_get_reference(&infos, i));
        }
        if (isLoan && DDS_DataReader_return_loan_untypedI(reader, samples, count, &infos) != DDS_RETCODE_OK) {
            fail("a listener's loan did not go back", 0);
        }
    } else if (result != DDS_RETCODE_NO_DATA) {
        fail("a listener's take", result);
    }
    DDS_SampleInfoSeq_finalize(&infos);
}

size_t readerOf(void *data) {
    return (size_t)(uintptr_t)data;
}

void onDataAvailable(void *data, DDS_DataReader *reader) {
    checkCalled(readerOf(data), DDS_DATA_AVAILABLE_STATUS);
    takeAll(readerOf(data), reader);
}

void onSubscriptionMatched(void *, DDS_DataReader *reader, const DDS_SubscriptionMatchedStatus *) {
    DDS_InstanceHandleSeq writers = DDS_SEQUENCE_INITIALIZER;
    (void)DDS_DataReader_get_matched_publications(reader, &writers);
    DDS_InstanceHandleSeq_finalize(&writers);
}

void onSampleLost(void *, DDS_DataReader *reader, const DDS_SampleLostStatus *) {
    DDS_SampleLostStatus status = {};
    (void)DDS_DataReader_get_sample_lost_status(reader, &status);
}

void onSampleRejected(void *, DDS_DataReader *reader, const DDS_SampleRejectedStatus *) {
    DDS_SampleRejectedStatus status = {};
    (void)DDS_DataReader_get_sample_rejected_status(reader, &status);
}

void onLivelinessChanged(void *, DDS_DataReader *reader, const DDS_LivelinessChangedStatus *) {
    DDS_LivelinessChangedStatus status = {};
    (void)DDS_DataReader_get_liveliness_changed_status(reader, &status);
}

void onDeadlineMissed(void *, DDS_DataReader *, const DDS_RequestedDeadlineMissedStatus *) {}

void onIncompatibleQos(void *, DDS_DataReader *, const DDS_RequestedIncompatibleQosStatus *) {}

void installListener(DDS_DataReader *reader, size_t index, int64_t mask) {
    DDS_DataReaderListener listener = {};
    listener.listener_data = (void *)(uintptr_t)index;
    listener.on_requested_deadline_missed = onDeadlineMissed;
    listener.on_requested_incompatible_qos = onIncompatibleQos;
    listener.on_sample_rejected = onSampleRejected;
    listener.on_liveliness_changed = onLivelinessChanged;
    listener.on_data_available = onDataAvailable;
    listener.on_subscription_matched = onSubscriptionMatched;
    listener.on_sample_lost = onSampleLost;
    // The mask is noted first: a call may come as soon as the listener is in.
    if (mask >= 0) {
        g_listenerMask[index] = mask;
    }
    const DDS_ReturnCode_t result = mask >= 0
                                        ? DDS_DataReader_set_listener(reader, &listener, (DDS_StatusMask)mask)
                                        : DDS_DataReader_set_listener(reader, nullptr, 0);
    if (result != DDS_RETCODE_OK) {
        fail("a listener refused", result);
    }
    if (mask < 0) {
        g_listenerMask[index] = -1;
    }
}

// The subscriber's listener: told instead of the readers' data-available listeners, it has them
// told.
void onDataOnReaders(void *, DDS_Subscriber *subscriber) {
    (void)DDS_Subscriber_notify_datareaders(subscriber);
}

void installSubscriberListener(DDS_Subscriber *subscriber, bool on) {
    DDS_SubscriberListener listener = {};
    listener.on_data_on_readers = onDataOnReaders;
    if (DDS_Subscriber_set_listener(subscriber, on ? &listener : nullptr,
                                    on ? DDS_DATA_ON_READERS_STATUS : 0) != DDS_RETCODE_OK) {
        fail("the subscriber's listener refused", 0);
    }
}

Environment *makeEnvironment() {
    auto *e = new Environment{};
    g_parsingThread = std::this_thread::get_id();
    g_network = e->network = new InProcessNetwork();
    e->factory = DDS_DomainParticipantFactory_get_instance();
    if (e->factory == nullptr ||
        VORN_Transport_Support_register_create_function("fuzz.inprocess.1", createOnNetwork<1>) !=
            DDS_RETCODE_OK ||
        VORN_Transport_Support_register_create_function("fuzz.inprocess.2", createOnNetwork<2>) !=
            DDS_RETCODE_OK) {
        fail("no factory", 0);
    }
    e->plugin = prestest::Shape_plugin();
    // The filter reads the samples through the type code, which follows the plug-in's layout.
    e->plugin.typeCode = const_cast<DDS_TypeCode *>(SqlFilterTest_inlineShapeType());
    e->participant = makeParticipant(e->factory, OWN, "fuzz.inprocess.1");
    DDS_Topic *square = nullptr;
    DDS_Topic *greeting = nullptr;
    registerTypes(e->participant, &e->plugin, &square, &greeting);
    DDS_Subscriber *subscriber =
        DDS_DomainParticipant_create_subscriber(e->participant, DDS_SUBSCRIBER_QOS_DEFAULT, nullptr, 0);
    if (subscriber == nullptr) {
        fail("no subscriber", 0);
    }
    e->subscriber = subscriber;
    e->filtered = makeFilteredTopic(e->participant, square);
    e->readers[FILTERED_READER] =
        makeReader(subscriber, DDS_ContentFilteredTopic_as_topicdescription(e->filtered), false, 0);
    e->readers[1] = makeReader(subscriber, DDS_Topic_as_topicdescription(square), true, 4);
    e->readers[STRING_READER] = makeReader(subscriber, DDS_Topic_as_topicdescription(greeting), true, 8);
    for (size_t reader = 0; reader < READERS; ++reader) {
        installListener(e->readers[reader], reader, DDS_STATUS_MASK_ALL);
    }
    DDS_DomainParticipant *remote = makeRemote(e);
    if (!matchedWithin(e, 1, MATCH_BOUND)) {
        fail("the remote writers were not matched", 0);
    }
    const QAVNetioAddress from = {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 10, 0, 0, 2}};
    for (const InProcessDatagram &datagram : e->network->sent()) {
        if (memcmp(&datagram.from, &from, sizeof(from)) == 0) {
            e->discovery.push_back(datagram.octets);
        }
    }
    InProcessFaults silence;
    silence.dropPercent = 100;
    e->network->setFaults(silence);
    keepAnnouncements(e);
    if (e->announcements.empty()) {
        fail("no announcement of the remote participant", 0);
    }
    if (DDS_DomainParticipant_delete_contained_entities(remote) != DDS_RETCODE_OK ||
        DDS_DomainParticipantFactory_delete_participant(e->factory, remote) != DDS_RETCODE_OK) {
        fail("the remote participant was not deleted", 0);
    }
    e->network->clearSent();
    return e;
}

Environment *environment() {
    static Environment *made = makeEnvironment();
    return made;
}

void parse(Environment *e, const char *octets, size_t length, REDAWorker *worker) {
    FuzzDds_parseReceived("fuzz_dds_reader_listeners", e->participant, octets, length, worker);
}

// The remote participant forgotten with its endpoints, then discovered again from its kept
// datagrams: its writers start with no history. Its announcements of endpoints count only once
// the event thread has matched its discovery endpoints, so the datagrams go again until the
// writers are matched, as a live peer repeats what was not acknowledged.
void rematch(Environment *e, REDAWorker *worker) {
    DISCParticipantDiscoveryPlugin *registration = e->participant->discovery.spdp_plugin != nullptr
                                                       ? e->participant->discovery.spdp_plugin->registration
                                                       : nullptr;
    const MIGGuid guid = {REMOTE, DISC_ENTITY_ID_PARTICIPANT};
    const DISCSampleOrigin origin = {{REMOTE, DISC_PARTICIPANT_ANNOUNCER_OBJECT_ID}, {0, 0}};
    const DISCParticipantAssertFlags flags = {1, 0};
    if (registration == nullptr ||
        !DISCParticipantDiscoveryPlugin_removeRemoteParticipant(registration, nullptr, &guid, &origin, &flags,
                                                                worker) ||
        !matchedWithin(e, 0, MATCH_BOUND)) {
        fail("the remote writers stayed matched", 0);
    }
    const auto until = std::chrono::steady_clock::now() + MATCH_BOUND;
    do {
        for (const std::string &datagram : e->discovery) {
            parse(e, datagram.data(), datagram.size(), worker);
        }
        if (matchedWithin(e, 1, std::chrono::milliseconds(20))) {
            resetSequenceNumbers(e);
            return;
        }
    } while (std::chrono::steady_clock::now() < until);
    fail("the remote writers were not matched again", 0);
}

// ---- the input's operations

struct Input {
    const uint8_t *data;
    size_t size;
    size_t at = 0;
    bool more() const { return at < size; }
    uint8_t octet() { return at < size ? data[at++] : 0; }
};

struct Reading {
    Environment *e;
    REDAWorker *worker;
    std::vector<DDS_InstanceHandle_t> handles;  // returned by reads, distinct
    std::deque<Loan> loans[READERS];
};

void expectAnswer(DDS_ReturnCode_t result, const char *what) {
    if (result != DDS_RETCODE_OK && result != DDS_RETCODE_NO_DATA &&
        result != DDS_RETCODE_PRECONDITION_NOT_MET && result != DDS_RETCODE_BAD_PARAMETER) {
        fail(what, result);
    }
}

void noteHandles(Reading *r, DDS_SampleInfoSeq *infos) {
    for (DDS_Long i = 0; i < DDS_SampleInfoSeq_get_length(infos) && r->handles.size() < MAX_HANDLES; ++i) {
        const DDS_InstanceHandle_t handle = DDS_SampleInfoSeq_get_reference(infos, i)->instance_handle;
        bool known = false;
        for (const DDS_InstanceHandle_t &seen : r->handles) {
            known = known || DDS_InstanceHandle_equals(&seen, &handle);
        }
        if (!known) {
            r->handles.push_back(handle);
        }
    }
}

DDS_InstanceHandle_t chooseHandle(Reading *r, DDS_DataReader *reader, uint8_t choice) {
    DDS_InstanceHandle_t handle = DDS_HANDLE_NIL;
    switch (choice & 3) {
        case 1:
        case 2:
            if (!r->handles.empty()) {
                handle = r->handles[(choice >> 2) % r->handles.size()];
                if ((choice & 3) == 2) {
                    handle.value[(choice >> 2) % 16] ^= 0x5a;
                }
            }
            break;
        case 3: {
            DDS_InstanceHandleSeq writers = DDS_SEQUENCE_INITIALIZER;
            if (DDS_DataReader_get_matched_publications(reader, &writers) == DDS_RETCODE_OK &&
                DDS_InstanceHandleSeq_get_length(&writers) > 0) {
                handle = *DDS_InstanceHandleSeq_get_reference(&writers, 0);
            }
            DDS_InstanceHandleSeq_finalize(&writers);
            break;
        }
        default:
            break;
    }
    return handle;
}

DDS_UnsignedLong maskOf(uint8_t octet, DDS_UnsignedLong any) {
    return octet == 0xff ? any : octet;
}

struct ReadArguments {
    size_t reader;
    uint8_t kind;  // 2..6, as the operation
    bool take;
    bool loan;
    bool nextWithCondition;
    DDS_Long room;
    DDS_Long maxSamples;
    DDS_SampleStateMask sampleStates;
    DDS_ViewStateMask viewStates;
    DDS_InstanceStateMask instanceStates;
    DDS_InstanceHandle_t handle;
};

ReadArguments readArguments(Reading *r, uint8_t op, Input *in) {
    ReadArguments a = {};
    a.reader = (op >> 3) % READERS;
    a.kind = op & 7;
    const uint8_t flags = in->octet();
    a.take = (flags & 1) != 0;
    a.loan = (flags & 2) != 0;
    a.room = (flags >> 2) & 3;
    a.nextWithCondition = (flags & 0x40) != 0;
    if ((flags & 0x80) != 0) {
        a.kind = 5;  // through a read condition made of the masks
    }
    a.maxSamples = (int8_t)in->octet();
    a.sampleStates = maskOf(in->octet(), DDS_ANY_SAMPLE_STATE);
    a.viewStates = maskOf(in->octet(), DDS_ANY_VIEW_STATE);
    a.instanceStates = maskOf(in->octet(), DDS_ANY_INSTANCE_STATE);
    a.handle = chooseHandle(r, r->e->readers[a.reader], in->octet());
    return a;
}

// What an OK read or take handed over must agree with what was asked.
void checkHandedOver(const ReadArguments &a, DDS_Long count, DDS_SampleInfoSeq *infos, bool lent) {
    if (count < 1 || count != DDS_SampleInfoSeq_get_length(infos) ||
        (a.maxSamples > 0 && count > a.maxSamples) || (!lent && count > a.room)) {
        fail("a read handed over a wrong count", count);
    }
}

void keep(Reading *r, size_t reader, const Loan &loan);
void giveBack(Reading *r, size_t reader);

// A read or take of a ShapeType reader through the untyped operations.
void readShapes(Reading *r, const ReadArguments &a) {
    DDS_DataReader *reader = r->e->readers[a.reader];
    Loan loan;
    DDS_Boolean isLoan = DDS_BOOLEAN_FALSE;
    std::vector<prestest::ShapeType> room((size_t)a.room + 1);
    if (!a.loan && !DDS_SampleInfoSeq_set_maximum(&loan.infos, a.room)) {
        fail("no sample infos", 0);
    }
    const DDS_Long max = a.loan ? 0 : a.room;
    void *buffer = a.loan ? nullptr : room.data();
    const DDS_Long size = sizeof(prestest::ShapeType);
    DDS_ReturnCode_t result = DDS_RETCODE_OK;
    DDS_ReadCondition *condition = nullptr;
    switch (a.kind) {
        case 2:
            result = DDS_DataReader_read_or_take_untypedI(
                reader, &isLoan, &loan.samples, &loan.count, &loan.infos, 0, max, DDS_BOOLEAN_TRUE, buffer,
                size, a.maxSamples, a.sampleStates, a.viewStates, a.instanceStates, a.take);
            break;
        case 3:
            result = DDS_DataReader_read_or_take_instance_untypedI(
                reader, &isLoan, &loan.samples, &loan.count, &loan.infos, 0, max, DDS_BOOLEAN_TRUE, buffer,
                size, a.maxSamples, &a.handle, a.sampleStates, a.viewStates, a.instanceStates, a.take);
            break;
        case 4:
            result = DDS_DataReader_read_or_take_next_instance_untypedI(
                reader, &isLoan, &loan.samples, &loan.count, &loan.infos, 0, max, DDS_BOOLEAN_TRUE, buffer,
                size, a.maxSamples, &a.handle, a.sampleStates, a.viewStates, a.instanceStates, a.take);
            break;
        default:
            condition =
                DDS_DataReader_create_readcondition(reader, a.sampleStates, a.viewStates, a.instanceStates);
            if (condition == nullptr) {
                DDS_SampleInfoSeq_finalize(&loan.infos);
                return;  // masks of no state: refused
            }
            result = a.nextWithCondition
                         ? DDS_DataReader_read_or_take_next_instance_w_condition_untypedI(
                               reader, &isLoan, &loan.samples, &loan.count, &loan.infos, 0, max,
                               DDS_BOOLEAN_TRUE, buffer, size, a.maxSamples, &a.handle, condition, a.take)
                         : DDS_DataReader_read_or_take_w_condition_untypedI(
                               reader, &isLoan, &loan.samples, &loan.count, &loan.infos, 0, max,
                               DDS_BOOLEAN_TRUE, buffer, size, a.maxSamples, condition, a.take);
            break;
    }
    expectAnswer(result, "a read or take");
    if (result == DDS_RETCODE_OK) {
        checkHandedOver(a, loan.count, &loan.infos, isLoan);
        noteHandles(r, &loan.infos);
        for (DDS_Long i = 0; i < loan.count; ++i) {
            checkFiltered(
                a.reader,
                isLoan ? *static_cast<const prestest::ShapeType *>(loan.samples[i]) : room[(size_t)i],
                *DDS_SampleInfoSeq_get_reference(&loan.infos, i));
        }
    }
    if (result == DDS_RETCODE_OK && isLoan) {
        keep(r, a.reader, loan);  // the infos' loan moves with it
    } else {
        DDS_SampleInfoSeq_finalize(&loan.infos);
    }
    if (condition != nullptr && DDS_DataReader_delete_readcondition(reader, condition) != DDS_RETCODE_OK) {
        fail("the read condition was not deleted", 0);
    }
}

// The same through the string reader's typed operations.
void readStrings(Reading *r, const ReadArguments &a) {
    DDS_StringDataReader *reader = DDS_StringDataReader_narrow(r->e->readers[STRING_READER]);
    Loan loan;
    if (!a.loan && (!DDS_StringSeq_set_maximum(&loan.strings, a.room) ||
                    !DDS_SampleInfoSeq_set_maximum(&loan.infos, a.room))) {
        fail("no string room", 0);
    }
    auto call = [&](auto read, auto take, auto... rest) {
        return a.take ? take(reader, &loan.strings, &loan.infos, a.maxSamples, rest...)
                      : read(reader, &loan.strings, &loan.infos, a.maxSamples, rest...);
    };
    DDS_ReturnCode_t result = DDS_RETCODE_OK;
    DDS_ReadCondition *condition = nullptr;
    switch (a.kind) {
        case 2:
            result = call(DDS_StringDataReader_read, DDS_StringDataReader_take, a.sampleStates, a.viewStates,
                          a.instanceStates);
            break;
        case 3:
            result = call(DDS_StringDataReader_read_instance, DDS_StringDataReader_take_instance, &a.handle,
                          a.sampleStates, a.viewStates, a.instanceStates);
            break;
        case 4:
            result = call(DDS_StringDataReader_read_next_instance, DDS_StringDataReader_take_next_instance,
                          &a.handle, a.sampleStates, a.viewStates, a.instanceStates);
            break;
        default:
            condition = DDS_DataReader_create_readcondition(r->e->readers[STRING_READER], a.sampleStates,
                                                            a.viewStates, a.instanceStates);
            if (condition == nullptr) {
                DDS_StringSeq_finalize(&loan.strings);
                DDS_SampleInfoSeq_finalize(&loan.infos);
                return;
            }
            result = a.nextWithCondition
                         ? call(DDS_StringDataReader_read_next_instance_w_condition,
                                DDS_StringDataReader_take_next_instance_w_condition, &a.handle, condition)
                         : call(DDS_StringDataReader_read_w_condition, DDS_StringDataReader_take_w_condition,
                                condition);
            break;
    }
    expectAnswer(result, "a string read or take");
    // A sequence of no room that owns its buffers is lent the reader's, as one made for a loan:
    // what the sequence holds after the call says which it was.
    const bool lent = result == DDS_RETCODE_OK && !DDS_StringSeq_has_ownership(&loan.strings);
    if (result == DDS_RETCODE_OK) {
        checkHandedOver(a, DDS_StringSeq_get_length(&loan.strings), &loan.infos, lent);
        noteHandles(r, &loan.infos);
    }
    if (lent) {
        keep(r, STRING_READER, loan);
    } else {
        DDS_StringSeq_finalize(&loan.strings);
        DDS_SampleInfoSeq_finalize(&loan.infos);
    }
    if (condition != nullptr &&
        DDS_DataReader_delete_readcondition(r->e->readers[STRING_READER], condition) != DDS_RETCODE_OK) {
        fail("the read condition was not deleted", 0);
    }
}

// A new loan is kept; past MAX_LOANS the oldest goes back first.
void keep(Reading *r, size_t reader, const Loan &loan) {
    if (r->loans[reader].size() >= MAX_LOANS) {
        giveBack(r, reader);
    }
    r->loans[reader].push_back(loan);
}

void giveBack(Reading *r, size_t reader) {
    if (r->loans[reader].empty()) {
        return;
    }
    Loan &loan = r->loans[reader].front();
    const DDS_ReturnCode_t back =
        reader == STRING_READER
            ? DDS_StringDataReader_return_loan(DDS_StringDataReader_narrow(r->e->readers[reader]),
                                               &loan.strings, &loan.infos)
            : DDS_DataReader_return_loan_untypedI(r->e->readers[reader], loan.samples, loan.count,
                                                  &loan.infos);
    if (back != DDS_RETCODE_OK) {
        fail("a loan did not go back", back);
    }
    DDS_StringSeq_finalize(&loan.strings);
    DDS_SampleInfoSeq_finalize(&loan.infos);
    r->loans[reader].pop_front();
}

void giveEverythingBack(Reading *r) {
    for (size_t reader = 0; reader < READERS; ++reader) {
        while (!r->loans[reader].empty()) {
            giveBack(r, reader);
        }
    }
}

// An instance's key read back from a handle and looked up again.
void lookUp(Reading *r, size_t reader, uint8_t choice) {
    const DDS_InstanceHandle_t handle = chooseHandle(r, r->e->readers[reader], choice);
    if (reader == STRING_READER) {
        return;  // a keyless type: nothing to look up
    }
    prestest::ShapeType key = {};
    const DDS_ReturnCode_t result =
        DDS_DataReader_get_key_value_untypedI(r->e->readers[reader], &key, &handle);
    // ERROR too: an instance known only by its key hash has no key to give.
    if (result != DDS_RETCODE_ERROR) {
        expectAnswer(result, "a key from a handle");
    }
    if (result == DDS_RETCODE_OK) {
        (void)DDS_DataReader_lookup_instance_untypedI(r->e->readers[reader], &key);
    }
}

// The statuses a received sample changes, and the matched writer's announcement.
void readStatuses(Reading *r, size_t reader) {
    DDS_DataReader *self = r->e->readers[reader];
    DDS_SampleLostStatus lost = {};
    DDS_SampleRejectedStatus rejected = {};
    DDS_LivelinessChangedStatus liveliness = {};
    if (DDS_DataReader_get_sample_lost_status(self, &lost) != DDS_RETCODE_OK ||
        DDS_DataReader_get_sample_rejected_status(self, &rejected) != DDS_RETCODE_OK ||
        DDS_DataReader_get_liveliness_changed_status(self, &liveliness) != DDS_RETCODE_OK) {
        fail("a status was not read", 0);
    }
    const DDS_InstanceHandle_t writer = chooseHandle(r, self, 3);
    DDS_PublicationBuiltinTopicData data;
    DDS_PublicationBuiltinTopicData_initialize(&data);
    expectAnswer(DDS_DataReader_get_matched_publication_data(self, &data, &writer), "the matched writer");
    DDS_PublicationBuiltinTopicData_finalize(&data);
}

void other(Reading *r, uint8_t op, Input *in) {
    const size_t reader = (op >> 5) % READERS;
    switch ((op >> 3) & 3) {
        case 0:
            giveBack(r, reader);
            break;
        case 1:
            lookUp(r, reader, in->octet());
            break;
        case 2:
            readStatuses(r, reader);
            break;
        default:
            giveEverythingBack(r);
            break;
    }
}

void message(Reading *r, Input *in) {
    size_t length = in->octet();
    length |= (size_t)in->octet() << 8;
    length = std::min(length, in->size - in->at);
    std::string octets = {'R', 'T', 'P', 'S', 2, 1, 1, 0x0f};
    for (uint32_t word : {REMOTE.hostId, REMOTE.appId, REMOTE.instanceId}) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            octets.push_back((char)(word >> shift));
        }
    }
    octets.append((const char *)in->data + in->at, length);
    in->at += length;
    parse(r->e, octets.data(), octets.size(), r->worker);
}

void discoveryMessage(Reading *r, Input *in) {
    const std::vector<std::string> &kept = r->e->announcements;
    const size_t which = in->octet();
    size_t at = in->octet();
    at |= (size_t)in->octet() << 8;
    const size_t length = std::min((size_t)in->octet(), in->size - in->at);
    std::string octets = kept[which % kept.size()];
    renumber(r->e, octets);
    for (size_t i = 0; i < length && at + i < octets.size(); ++i) {
        octets[at + i] = (char)in->data[in->at + i];
    }
    in->at += length;
    parse(r->e, octets.data(), octets.size(), r->worker);
}

// New filter parameters from the input: the filtered reader is taken empty first, so that what
// it holds afterwards arrived under the parameters in force.
void setParameters(Reading *r, uint8_t op, Input *in) {
    takeAll(FILTERED_READER, r->e->readers[FILTERED_READER]);
    const size_t length = std::min((size_t)in->octet(), in->size - in->at);
    const std::string text((const char *)in->data + in->at, length);
    in->at += length;
    const size_t comma = text.find(',');
    std::string first = text.substr(0, comma);
    std::string second = comma == std::string::npos ? std::string() : text.substr(comma + 1);
    first.resize(strlen(first.c_str()));  // up to a zero octet, as C strings are
    second.resize(strlen(second.c_str()));
    DDS_StringSeq parameters = DDS_SEQUENCE_INITIALIZER;
    const DDS_Long count = (op & 8) != 0 ? 1 : 2;
    if (!DDS_StringSeq_ensure_length(&parameters, count, count)) {
        fail("no parameter room", 0);
    }
    if (DDS_String_replace(DDS_StringSeq_get_reference(&parameters, 0), first.c_str()) == nullptr ||
        (count == 2 &&
         DDS_String_replace(DDS_StringSeq_get_reference(&parameters, 1), second.c_str()) == nullptr)) {
        fail("no parameter room", 0);
    }
    const DDS_ReturnCode_t result =
        DDS_ContentFilteredTopic_set_expression_parameters(r->e->filtered, &parameters);
    DDS_StringSeq_finalize(&parameters);
    if (result != DDS_RETCODE_OK && result != DDS_RETCODE_BAD_PARAMETER && result != DDS_RETCODE_ERROR) {
        fail("the filter's parameters answered", result);
    }
    if (count == 1 && result == DDS_RETCODE_OK) {
        fail("one parameter taken for a filter of two", 0);
    }
    noteParameters(r->e->filtered);
}

void setListener(Reading *r, uint8_t op, Input *in) {
    const uint8_t mask = in->octet();
    if ((op & 0x40) != 0) {
        installSubscriberListener(r->e->subscriber, (mask & 1) != 0);
        return;
    }
    const size_t reader = (op >> 3) % READERS;
    installListener(r->e->readers[reader], reader,
                    (op & 0x20) != 0 ? -1
                    : mask == 0xff   ? (int64_t)DDS_STATUS_MASK_ALL
                                     : (int64_t)mask << 8);
}

// Every reader taken empty, so that the next input starts from none of this one's samples.
void drain(Reading *r) {
    giveEverythingBack(r);
    for (size_t reader = 0; reader < READERS; ++reader) {
        for (int rounds = 0; rounds < 64; ++rounds) {
            ReadArguments a = {reader,
                               2,
                               true,
                               true,
                               false,
                               0,
                               DDS_LENGTH_UNLIMITED,
                               DDS_ANY_SAMPLE_STATE,
                               DDS_ANY_VIEW_STATE,
                               DDS_ANY_INSTANCE_STATE,
                               DDS_HANDLE_NIL};
            reader == STRING_READER ? readStrings(r, a) : readShapes(r, a);
            if (r->loans[reader].empty()) {
                break;
            }
            giveEverythingBack(r);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Environment *e = environment();
    Reading r;
    r.e = e;
    r.worker = DDS_DomainParticipantFactory_get_workerI(e->factory);
    if (r.worker == nullptr) {
        fail("no worker", 0);
    }
    // A rematch costs tens of milliseconds of the event thread's time: once every REMATCH_EVERY
    // inputs, and whenever an input made a reader lose the writers.
    static const uint32_t every = rematchEvery();
    static uint32_t inputs = 0;
    if (inputs++ % every == 0 || !matchedWithin(e, 1, std::chrono::seconds(0))) {
        rematch(e, r.worker);
    }
    // A heap block of exactly the input's size: the address sanitizer sees a read past it.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[size > 0 ? size : 1]);
    memcpy(copy.get(), data, size);
    Input in = {copy.get(), size};
    while (in.more()) {
        const uint8_t op = in.octet();
        switch (op & 7) {
            case 0:
                message(&r, &in);
                break;
            case 1:
                discoveryMessage(&r, &in);
                break;
            case 5:
                setParameters(&r, op, &in);
                break;
            case 6:
                setListener(&r, op, &in);
                break;
            case 7:
                other(&r, op, &in);
                break;
            default: {
                const ReadArguments a = readArguments(&r, op, &in);
                a.reader == STRING_READER ? readStrings(&r, a) : readShapes(&r, a);
                break;
            }
        }
    }
    drain(&r);
    installSubscriberListener(e->subscriber, false);
    for (size_t reader = 0; reader < READERS; ++reader) {
        installListener(e->readers[reader], reader, DDS_STATUS_MASK_ALL);
    }
    e->network->clearSent();
    return 0;
}

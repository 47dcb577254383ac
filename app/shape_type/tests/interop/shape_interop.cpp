// shape_interop: plays one shape interoperability case through the C++ API against a peer of
// another vendor (disc/tests/peer: shape_peer.c over Cyclone DDS, or fastdds_shape_peer.cpp over
// Fast DDS; both take one command line), in one of two roles: "pub" cases publish with our writers
// to the peer's reader, "sub" cases subscribe with our readers to the peer's writer. It prints what
// the case expects and what it saw, and exits 0 only when they agree.
//
// Usage: shape_interop CASE [cyclone|fastdds]   (no case: the list of cases; default cyclone)
//
// Every wait is for an event (a peer's line, a status of ours, a sample), bounded; only the deadline
// and liveliness cases let time pass, since time passing is what they are about. Two things decide
// what a case may wait for: a matched count of ours says that we know the other side, not that it
// knows us (the peer's "matched" line says that); and a best-effort sample written before the other
// side knows its writer is lost by right, so best-effort cases write until samples arrive.
// Runs only inside scripts/netns, like every participant.

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/shape_type/shape_type_support.h"
#include "dds_c/dds_property.h"
#include "dds_c/dds_string.h"
#include "dds_c/dds_string_seq.h"
#include "dds_cpp/dds_participant.h"
#include "dds_cpp/dds_qos.h"
#include "dds_cpp/dds_topic.h"
#include "disc/tests/support/shape_peer_process.h"

namespace {

constexpr DDS_DomainId_t INTEROP_DOMAIN = 9;
constexpr auto BOUND = std::chrono::seconds(8);
// The colour of the samples a case writes only to learn that the peer's reader takes ours (see
// syncWithPeer); the samples a case reports leave it out.
constexpr const char *SYNC_COLOR = "PURPLE";

struct Shape {
    std::string color;
    int x = 0;
    int y = 0;
    int size = 0;
    bool valid = true;
    DDS_InstanceStateMask state = DDS_ALIVE_INSTANCE_STATE;
};

std::string describe(const std::vector<Shape> &shapes) {
    std::string text;
    for (const Shape &shape : shapes) {
        text += (text.empty() ? "" : " ") + shape.color;
        text += shape.valid ? "(" + std::to_string(shape.x) + "," + std::to_string(shape.y) + "," +
                                  std::to_string(shape.size) + ")"
                            : (shape.state == DDS_NOT_ALIVE_DISPOSED_INSTANCE_STATE ? "(disposed)"
                                                                                    : "(unregistered)");
    }
    return text.empty() ? "nothing" : text;
}

// The peer's sample n, as its writer makes it.
Shape peerSample(const std::string &color, long n, int size = 30) {
    return Shape{color, static_cast<int>(n * 5 % 240), static_cast<int>(n * 3 % 270), size};
}

// The n of a peer's sample (within the first 720), or -1.
long peerIndex(const Shape &shape) {
    for (long n = 0; n < 720; ++n) {
        if (n * 5 % 240 == shape.x && n * 3 % 270 == shape.y) {
            return n;
        }
    }
    return -1;
}

bool same(const std::vector<Shape> &a, const std::vector<Shape> &b) {
    return describe(a) == describe(b);
}

// Every check runs (each one reports what it saw); true when all held.
bool allOf(std::initializer_list<bool> checks) {
    for (bool held : checks) {
        if (!held) {
            return false;
        }
    }
    return true;
}

template <class Done>
bool waitFor(Done done, std::chrono::milliseconds bound = BOUND) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void pause(std::chrono::milliseconds period) {
    std::this_thread::sleep_for(period);
}

// What a case makes its endpoints with.
struct Endpoint {
    std::function<void(DDS_DataWriterQos &)> writerQos;
    std::function<void(DDS_DataReaderQos &)> readerQos;
    std::string partition;
};

// One participant of the C++ factory with the "Square" topic, the peers the case starts and what
// the case saw.
class Interop {
public:
    ~Interop() {
        // The peers go first: they would only report our endpoints leaving.
        peers_.clear();
        if (participant_ != nullptr) {
            participant_->delete_contained_entities();
            factory_->delete_participant(participant_);
        }
    }

    // The peer program the case starts (empty: not built).
    void usePeer(const std::string &program) { peerProgram_ = program; }

    bool open() {
        factory_ = DDSDomainParticipantFactory::get_instance();
        if (factory_ == nullptr || factory_->get_default_participant_qos(qos_) != DDS_RETCODE_OK ||
            DDS_PropertyQosPolicyHelper_add_property(&qos_.property,
                                                     "dds.transport.UDPv4.builtin.ignore_loopback_interface",
                                                     "0", DDS_BOOLEAN_FALSE) != DDS_RETCODE_OK) {
            return false;
        }
        // A participant answers a new one with its announcement after this delay: keep it short.
        qos_.discovery_config.min_initial_participant_announcement_period = {0, 50000000};
        qos_.discovery_config.max_initial_participant_announcement_period = {0, 100000000};
        // An endpoint announcement that went out before the other side knew us is repaired at the
        // next heartbeat: keep that short too.
        for (DDS_RtpsReliableWriterProtocol_t *announcer :
             {&qos_.discovery_config.publication_writer, &qos_.discovery_config.subscription_writer}) {
            announcer->heartbeat_period = {0, 200000000};
            announcer->fast_heartbeat_period = {0, 200000000};
            announcer->late_joiner_heartbeat_period = {0, 200000000};
        }
        participant_ = factory_->create_participant(INTEROP_DOMAIN, qos_, nullptr, 0);
        if (participant_ == nullptr ||
            ShapeTypeTypeSupport::register_type(participant_, "ShapeType") != DDS_RETCODE_OK) {
            return false;
        }
        topic_ = participant_->create_topic("Square", "ShapeType", DDS_TOPIC_QOS_DEFAULT_RECORD, nullptr, 0);
        return topic_ != nullptr;
    }

    DDSDomainParticipant *participant() { return participant_; }
    DDSTopic *topic() { return topic_; }

    ShapeTypeDataWriter *writer(const Endpoint &setup) {
        DDS::PublisherQos groupQos;
        participant_->get_default_publisher_qos(groupQos);
        setPartition(groupQos.partition.name, setup.partition);
        DDSPublisher *publisher = participant_->create_publisher(groupQos, nullptr, 0);
        DDS::DataWriterQos qos;
        if (publisher == nullptr || publisher->get_default_datawriter_qos(qos) != DDS_RETCODE_OK) {
            return nullptr;
        }
        if (setup.writerQos) {
            setup.writerQos(qos);
        }
        return ShapeTypeDataWriter::narrow(publisher->create_datawriter(topic_, qos, nullptr, 0));
    }

    ShapeTypeDataReader *reader(const Endpoint &setup, DDSTopicDescription *description = nullptr) {
        DDS::SubscriberQos groupQos;
        participant_->get_default_subscriber_qos(groupQos);
        setPartition(groupQos.partition.name, setup.partition);
        DDSSubscriber *subscriber = participant_->create_subscriber(groupQos, nullptr, 0);
        DDS::DataReaderQos qos;
        if (subscriber == nullptr || subscriber->get_default_datareader_qos(qos) != DDS_RETCODE_OK) {
            return nullptr;
        }
        if (setup.readerQos) {
            setup.readerQos(qos);
        }
        return ShapeTypeDataReader::narrow(
            subscriber->create_datareader(description != nullptr ? description : topic_, qos, nullptr, 0));
    }

    // A peer on our domain, running until the case ends; null when it did not become ready.
    disctest::ShapePeerProcess *peer(std::vector<std::string> arguments) {
        arguments.insert(arguments.end(), {"-i", std::to_string(INTEROP_DOMAIN), "-d", "0"});
        peers_.push_back(std::make_unique<disctest::ShapePeerProcess>());
        disctest::ShapePeerProcess *started = peers_.back().get();
        if (!started->startProgram(peerProgram_, arguments) ||
            !hasLine(*started, [](const std::string &line) { return line.rfind("ready", 0) == 0; })) {
            return nullptr;
        }
        return started;
    }

    static bool hasLine(disctest::ShapePeerProcess &peer,
                        const std::function<bool(const std::string &)> &accept) {
        return !peer.waitForLine(accept, BOUND).empty();
    }
    static bool hasLine(disctest::ShapePeerProcess &peer, const std::string &line) {
        return hasLine(peer, [&](const std::string &seen) { return seen == line; });
    }

    // The samples the peer's reader printed, in order, but for the sync samples.
    static std::vector<Shape> peerSamples(disctest::ShapePeerProcess &peer) {
        std::vector<Shape> shapes;
        for (const std::string &line : peer.linesStartingWith("sample ")) {
            std::istringstream words(line.substr(7));
            Shape shape;
            words >> shape.color >> shape.x >> shape.y >> shape.size;
            if (shape.color != SYNC_COLOR) {
                shapes.push_back(shape);
            }
        }
        return shapes;
    }

    static DDS_ReturnCode_t write(ShapeTypeDataWriter *writer, const Shape &shape) {
        char color[SHAPE_TYPE_COLOR_BOUND] = {};
        strncpy(color, shape.color.c_str(), sizeof(color) - 1);
        ShapeType sample = {color, shape.x, shape.y, shape.size};
        return writer->write(sample, DDS_HANDLE_NIL);
    }

    // The samples the peer's reader printed once it has printed count of them, or those it has
    // printed when the bound passes.
    static std::vector<Shape> peerSamplesAtLeast(disctest::ShapePeerProcess &peer, size_t count) {
        waitFor([&] { return peerSamples(peer).size() >= count; });
        return peerSamples(peer);
    }

    // Takes into got until it holds count samples or the bound passes; whether it got them.
    static bool takeAtLeast(ShapeTypeDataReader *reader, std::vector<Shape> *got, size_t count) {
        return waitFor([&] {
            take(reader, got);
            return got->size() >= count;
        });
    }

    // Takes (or reads) what the reader holds, appending it to into (when given); what it got.
    static std::vector<Shape> take(ShapeTypeDataReader *reader, std::vector<Shape> *into = nullptr,
                                   bool take = true, const DDS_InstanceHandle_t *instance = nullptr) {
        ShapeTypeSeq data = DDS_SEQUENCE_INITIALIZER;
        DDS_SampleInfoSeq infos = DDS_SEQUENCE_INITIALIZER;
        std::vector<Shape> got;
        const DDS_ReturnCode_t result =
            instance != nullptr
                ? (take ? reader->take_instance(data, infos, DDS_LENGTH_UNLIMITED, *instance,
                                                DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE,
                                                DDS_ANY_INSTANCE_STATE)
                        : reader->read_instance(data, infos, DDS_LENGTH_UNLIMITED, *instance,
                                                DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE,
                                                DDS_ANY_INSTANCE_STATE))
                : (take ? reader->take(data, infos, DDS_LENGTH_UNLIMITED, DDS_ANY_SAMPLE_STATE,
                                       DDS_ANY_VIEW_STATE, DDS_ANY_INSTANCE_STATE)
                        : reader->read(data, infos, DDS_LENGTH_UNLIMITED, DDS_ANY_SAMPLE_STATE,
                                       DDS_ANY_VIEW_STATE, DDS_ANY_INSTANCE_STATE));
        if (result == DDS_RETCODE_OK) {
            for (DDS_Long i = 0; i < ShapeTypeSeq_get_length(&data); ++i) {
                const ShapeType *sample = ShapeTypeSeq_get_reference(&data, i);
                const DDS_SampleInfo *info = DDS_SampleInfoSeq_get_reference(&infos, i);
                got.push_back(Shape{sample->color, sample->x, sample->y, sample->shapesize,
                                    info->valid_data != DDS_BOOLEAN_FALSE,
                                    static_cast<DDS_InstanceStateMask>(info->instance_state)});
            }
            reader->return_loan(data, infos);
        }
        ShapeTypeSeq_finalize(&data);
        DDS_SampleInfoSeq_finalize(&infos);
        if (into != nullptr) {
            into->insert(into->end(), got.begin(), got.end());
        }
        return got;
    }

    static DDS_Long matched(DDSDataWriter *writer) {
        DDS_PublicationMatchedStatus status{};
        return writer->get_publication_matched_status(status) == DDS_RETCODE_OK ? status.current_count : -1;
    }
    static DDS_Long matched(DDSDataReader *reader) {
        DDS_SubscriptionMatchedStatus status{};
        return reader->get_subscription_matched_status(status) == DDS_RETCODE_OK ? status.current_count : -1;
    }

    // What the case saw, for the report; returns the condition so that checks read as one line.
    bool check(bool condition, const std::string &what) {
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - started_);
        saw_ += (condition ? "  ok " : "  NOT ") + std::to_string(elapsed.count()) + " ms: " + what + "\n";
        return condition;
    }
    const std::string &saw() const { return saw_; }

    // What each peer printed, for the report of a case that failed.
    std::string peerTranscripts() {
        std::string text;
        for (size_t i = 0; i < peers_.size(); ++i) {
            text += "peer " + std::to_string(i + 1) + " printed:\n" + peers_[i]->transcript();
        }
        return text;
    }

private:
    static void setPartition(DDS_StringSeq &names, const std::string &partition) {
        if (partition.empty() || !DDS_StringSeq_ensure_length(&names, 1, 1)) {
            return;
        }
        *DDS_StringSeq_get_reference(&names, 0) = DDS_String_dup(partition.c_str());
    }

    DDSDomainParticipantFactory *factory_ = nullptr;
    DDS::DomainParticipantQos qos_;
    DDSDomainParticipant *participant_ = nullptr;
    DDSTopic *topic_ = nullptr;
    std::string peerProgram_;
    std::vector<std::unique_ptr<disctest::ShapePeerProcess>> peers_;
    std::string saw_;
    const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
};

// ---- QoS settings the cases combine

void reliableKeepAll(DDS_DataWriterQos &qos) {
    qos.reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
    qos.history.kind = DDS_KEEP_ALL_HISTORY_QOS;
}
void bestEffortWriter(DDS_DataWriterQos &qos) {
    qos.reliability.kind = DDS_BEST_EFFORT_RELIABILITY_QOS;
}
void reliableReader(DDS_DataReaderQos &qos) {
    qos.reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
    qos.history.kind = DDS_KEEP_ALL_HISTORY_QOS;
}
std::function<void(DDS_DataWriterQos &)> transientLocalWriter(DDS_Long depth) {
    return [depth](DDS_DataWriterQos &qos) {
        qos.reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
        qos.durability.kind = DDS_TRANSIENT_LOCAL_DURABILITY_QOS;
        qos.history.kind = DDS_KEEP_LAST_HISTORY_QOS;
        qos.history.depth = depth;
    };
}
std::function<void(DDS_DataReaderQos &)> transientLocalReader(DDS_Long depth) {
    return [depth](DDS_DataReaderQos &qos) {
        qos.reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
        qos.durability.kind = DDS_TRANSIENT_LOCAL_DURABILITY_QOS;
        qos.history.kind = DDS_KEEP_LAST_HISTORY_QOS;
        qos.history.depth = depth;
    };
}
DDS_Duration_t milliseconds(int ms) {
    return DDS_Duration_t{ms / 1000, static_cast<DDS_UnsignedLong>(ms % 1000) * 1000000u};
}
// A writer that syncs with the peer (syncWithPeer) waits for an acknowledgement, which the peer's
// reader sends in answer to a heartbeat: heartbeats every 100 ms rather than every few seconds.
void syncedKeepAll(DDS_DataWriterQos &qos) {
    reliableKeepAll(qos);
    DDS_RtpsReliableWriterProtocol_t &protocol = qos.protocol.rtps_reliable_writer;
    protocol.heartbeat_period = milliseconds(100);
    protocol.fast_heartbeat_period = milliseconds(100);
    protocol.late_joiner_heartbeat_period = milliseconds(100);
}

// Our writer, once both it and the peer's reader know each other.
bool bothMatched(Interop &s, disctest::ShapePeerProcess *peer, ShapeTypeDataWriter *writer,
                 const std::string &peerLine = "matched 1") {
    return s.check(peer != nullptr && writer != nullptr, "peer and writer made") &&
           s.check(
               Interop::hasLine(*peer, peerLine) && waitFor([&] { return Interop::matched(writer) >= 1; }),
               "the peer's reader and our writer matched");
}

// Writes sync samples (an instance of their own) until the peer's reader took one of this writer's
// and acknowledged it (disctest::ShapePeer_syncWith says why). Each writer of a case syncs in turn;
// its sync samples carry the turn as y, so that a late sync sample of the writer before does not
// count for the next.
bool syncWithPeer(Interop &s, disctest::ShapePeerProcess *peer, ShapeTypeDataWriter *writer) {
    static int turn = 0;
    ++turn;
    const std::string prefix = std::string("sample ") + SYNC_COLOR + " ";
    const std::string ending = " " + std::to_string(turn) + " 30";
    int written = 0;
    const bool synced = disctest::ShapePeer_syncWith(
        *peer,
        [&](const std::string &line) {
            return line.rfind(prefix, 0) == 0 && line.size() > ending.size() &&
                   line.compare(line.size() - ending.size(), ending.size(), ending) == 0;
        },
        [&] {
            // Not ended by a failed write: the next sync sample serves as well.
            Interop::write(writer, {SYNC_COLOR, written, turn, 30});
            ++written;
            return true;
        },
        [&] { return writer->wait_for_acknowledgments(milliseconds(20)) == DDS_RETCODE_OK; }, BOUND);
    return s.check(synced, "the peer's reader took and acknowledged a sync sample; " +
                               std::to_string(written) + " written");
}

// ---- reliability

bool reliablePub(Interop &s) {
    disctest::ShapePeerProcess *peer = s.peer({"sub", "-r", "-k", "20"});
    ShapeTypeDataWriter *writer = s.writer({syncedKeepAll, {}, ""});
    if (!bothMatched(s, peer, writer) || !syncWithPeer(s, peer, writer)) {
        return false;
    }
    std::vector<Shape> sent;
    for (int i = 0; i < 10; ++i) {
        sent.push_back({"BLUE", i, 2 * i, 30});
        Interop::write(writer, sent.back());
    }
    const std::vector<Shape> got = Interop::peerSamplesAtLeast(*peer, sent.size());
    return s.check(same(got, sent), "the peer took " + describe(got));
}

bool reliableSub(Interop &s) {
    ShapeTypeDataReader *reader = s.reader({{}, reliableReader, ""});
    disctest::ShapePeerProcess *peer = s.peer({"pub", "-r", "-k", "10", "-n", "10", "-m", "1", "-p", "1"});
    if (!s.check(reader != nullptr && peer != nullptr, "reader and peer made")) {
        return false;
    }
    std::vector<Shape> got;
    std::vector<Shape> sent;
    for (long n = 0; n < 10; ++n) {
        sent.push_back(peerSample("BLUE", n));
    }
    Interop::takeAtLeast(reader, &got, sent.size());
    return s.check(same(got, sent), "we took " + describe(got));
}

// Best effort both ways: samples flow once each side knows the other; any lost ones are lost by
// right, but what arrives comes in order and intact.
bool bestEffortPub(Interop &s) {
    disctest::ShapePeerProcess *peer = s.peer({"sub", "-b", "-k", "20"});
    ShapeTypeDataWriter *writer = s.writer({bestEffortWriter, {}, ""});
    if (!bothMatched(s, peer, writer)) {
        return false;
    }
    int written = 0;
    waitFor([&] {
        Interop::write(writer, {"BLUE", written, 2 * written, 30});
        ++written;
        pause(std::chrono::milliseconds(10));
        return Interop::peerSamples(*peer).size() >= 5;
    });
    const std::vector<Shape> got = Interop::peerSamples(*peer);
    bool ordered = got.size() >= 5;
    for (size_t i = 0; i < got.size(); ++i) {
        ordered =
            ordered && got[i].y == 2 * got[i].x && got[i].size == 30 && (i == 0 || got[i].x > got[i - 1].x);
    }
    return s.check(ordered, "the peer took, in order and intact, " + describe(got));
}

bool bestEffortSub(Interop &s) {
    ShapeTypeDataReader *reader = s.reader({{}, {}, ""});
    disctest::ShapePeerProcess *peer = s.peer({"pub", "-b", "-p", "10"});
    if (!s.check(reader != nullptr && peer != nullptr, "reader and peer made")) {
        return false;
    }
    std::vector<Shape> got;
    Interop::takeAtLeast(reader, &got, 5);
    bool ordered = got.size() >= 5;
    for (size_t i = 0; i < got.size(); ++i) {
        ordered = ordered && peerIndex(got[i]) >= 0 && got[i].color == "BLUE" &&
                  (i == 0 || peerIndex(got[i]) > peerIndex(got[i - 1]));
    }
    return s.check(ordered, "we took, in order and intact, " + describe(got));
}

// Our writer and the peer's reader whose QoS cannot match: no match, and the policy named on both
// sides (the peer prints its id: the standard's, or peerPolicy where its library numbers the policy
// otherwise).
bool incompatiblePub(Interop &s, const std::vector<std::string> &peerArguments, const Endpoint &setup,
                     DDS_QosPolicyId_t policy, DDS_QosPolicyId_t peerPolicy = -1) {
    disctest::ShapePeerProcess *peer = s.peer(peerArguments);
    ShapeTypeDataWriter *writer = s.writer(setup);
    if (!s.check(peer != nullptr && writer != nullptr, "peer and writer made")) {
        return false;
    }
    DDS_OfferedIncompatibleQosStatus status{};
    const bool ours = waitFor([&] {
        return writer->get_offered_incompatible_qos_status(status) == DDS_RETCODE_OK &&
               status.total_count >= 1;
    });
    DDS_QosPolicyCountSeq_finalize(&status.policies);  // ours to free
    const std::string theirs = "incompatible " + std::to_string(peerPolicy >= 0 ? peerPolicy : policy);
    return allOf(
        {s.check(ours && status.last_policy_id == policy,
                 "our writer offered incompatible QoS, policy " + std::to_string(status.last_policy_id)),
         s.check(Interop::hasLine(*peer, theirs), "the peer reader requested incompatible QoS: " + theirs),
         s.check(Interop::matched(writer) == 0 && peer->linesStartingWith("matched 1").empty(), "no match")});
}

bool incompatibleSub(Interop &s, const std::vector<std::string> &peerArguments, const Endpoint &setup,
                     DDS_QosPolicyId_t policy, DDS_QosPolicyId_t peerPolicy = -1) {
    ShapeTypeDataReader *reader = s.reader(setup);
    disctest::ShapePeerProcess *peer = s.peer(peerArguments);
    if (!s.check(reader != nullptr && peer != nullptr, "reader and peer made")) {
        return false;
    }
    DDS_RequestedIncompatibleQosStatus status{};
    const bool ours = waitFor([&] {
        return reader->get_requested_incompatible_qos_status(status) == DDS_RETCODE_OK &&
               status.total_count >= 1;
    });
    DDS_QosPolicyCountSeq_finalize(&status.policies);  // ours to free
    const std::string theirs = "incompatible " + std::to_string(peerPolicy >= 0 ? peerPolicy : policy);
    return allOf(
        {s.check(ours && status.last_policy_id == policy,
                 "our reader requested incompatible QoS, policy " + std::to_string(status.last_policy_id)),
         s.check(Interop::hasLine(*peer, theirs), "the peer writer offered incompatible QoS: " + theirs),
         s.check(Interop::matched(reader) == 0 && Interop::take(reader).empty(), "no match, no sample")});
}

// A best-effort writer offers less than a reliable reader asks.
bool reliabilityIncompatiblePub(Interop &s) {
    return incompatiblePub(s, {"sub", "-r"}, {bestEffortWriter, {}, ""}, DDS_RELIABILITY_QOS_POLICY_ID);
}
bool reliabilityIncompatibleSub(Interop &s) {
    return incompatibleSub(s, {"pub", "-b", "-p", "50"}, {{}, reliableReader, ""},
                           DDS_RELIABILITY_QOS_POLICY_ID);
}

// ---- durability

// A volatile reader that joins late sees none of what was written before it: the first sample it
// gets is the one written after the match.
bool volatilePub(Interop &s) {
    ShapeTypeDataWriter *writer = s.writer({syncedKeepAll, {}, ""});
    if (!s.check(writer != nullptr, "writer made")) {
        return false;
    }
    for (int i = 0; i < 3; ++i) {
        Interop::write(writer, {"BLUE", i, 2 * i, 30});
    }
    disctest::ShapePeerProcess *peer = s.peer({"sub", "-r", "-k", "20"});
    if (!bothMatched(s, peer, writer) || !syncWithPeer(s, peer, writer)) {
        return false;
    }
    const Shape marker{"BLUE", 100, 200, 30};
    Interop::write(writer, marker);
    waitFor([&] { return !Interop::peerSamples(*peer).empty(); });
    const std::vector<Shape> got = Interop::peerSamples(*peer);
    return s.check(same(got, {marker}), "the late peer reader took " + describe(got));
}

bool volatileSub(Interop &s) {
    disctest::ShapePeerProcess *peer = s.peer({"pub", "-r", "-k", "20", "-p", "20"});
    if (!s.check(peer != nullptr && Interop::hasLine(*peer, "wrote BLUE 10 6 30"),
                 "the peer wrote 3 samples")) {
        return false;
    }
    const size_t before = peer->linesStartingWith("wrote ").size();
    ShapeTypeDataReader *reader = s.reader({{}, reliableReader, ""});
    std::vector<Shape> got;
    Interop::takeAtLeast(reader, &got, 3);
    const long first = got.empty() ? -1 : peerIndex(got.front());
    return s.check(got.size() >= 3 && first >= static_cast<long>(before),
                   std::to_string(before) + " written before our reader; we took " + describe(got));
}

// A transient-local writer's history reaches a reader that joins after it was written.
bool transientLocalPub(Interop &s) {
    ShapeTypeDataWriter *writer = s.writer({transientLocalWriter(5), {}, ""});
    if (!s.check(writer != nullptr, "writer made")) {
        return false;
    }
    std::vector<Shape> sent;
    for (int i = 0; i < 5; ++i) {
        sent.push_back({"BLUE", i, 2 * i, 30});
        Interop::write(writer, sent.back());
    }
    disctest::ShapePeerProcess *peer = s.peer({"sub", "-r", "-t", "-k", "5"});
    if (!s.check(peer != nullptr, "late peer reader started")) {
        return false;
    }
    const std::vector<Shape> got = Interop::peerSamplesAtLeast(*peer, sent.size());
    return s.check(same(got, sent), "the late peer reader took " + describe(got));
}

bool transientLocalSub(Interop &s) {
    disctest::ShapePeerProcess *peer = s.peer({"pub", "-r", "-t", "-k", "5", "-n", "5", "-p", "1"});
    if (!s.check(peer != nullptr && Interop::hasLine(*peer, "wrote BLUE 20 12 30"),
                 "the peer wrote its 5 samples")) {
        return false;
    }
    ShapeTypeDataReader *reader = s.reader({{}, transientLocalReader(5), ""});
    std::vector<Shape> got;
    std::vector<Shape> sent;
    for (long n = 0; n < 5; ++n) {
        sent.push_back(peerSample("BLUE", n));
    }
    Interop::takeAtLeast(reader, &got, sent.size());
    return s.check(same(got, sent), "our late reader took " + describe(got));
}

// A volatile writer cannot serve a transient-local reader.
bool durabilityIncompatiblePub(Interop &s) {
    return incompatiblePub(s, {"sub", "-r", "-t"}, {reliableKeepAll, {}, ""}, DDS_DURABILITY_QOS_POLICY_ID);
}
bool durabilityIncompatibleSub(Interop &s) {
    return incompatibleSub(s, {"pub", "-r", "-p", "50"}, {{}, transientLocalReader(1), ""},
                           DDS_DURABILITY_QOS_POLICY_ID);
}

// ---- history depth

// Our transient-local writer keeps the last 2 of 5: a late joiner gets those, then what follows.
bool historyDepthPub(Interop &s) {
    ShapeTypeDataWriter *writer = s.writer({transientLocalWriter(2), {}, ""});
    if (!s.check(writer != nullptr, "writer made")) {
        return false;
    }
    for (int i = 0; i < 5; ++i) {
        Interop::write(writer, {"BLUE", i, 2 * i, 30});
    }
    disctest::ShapePeerProcess *peer = s.peer({"sub", "-r", "-t", "-k", "5"});
    if (!bothMatched(s, peer, writer)) {
        return false;
    }
    // Of another instance, so that the last 2 of BLUE stay in the history.
    const Shape marker{"RED", 100, 200, 30};
    Interop::write(writer, marker);
    const std::vector<Shape> got = Interop::peerSamplesAtLeast(*peer, 3);
    return s.check(same(got, {{"BLUE", 3, 6, 30}, {"BLUE", 4, 8, 30}, marker}),
                   "the late peer reader took " + describe(got));
}

// Our reader keeps the last 2 of the 5 the peer's writer sends.
bool historyDepthSub(Interop &s) {
    ShapeTypeDataReader *reader = s.reader({{}, transientLocalReader(2), ""});
    disctest::ShapePeerProcess *peer =
        s.peer({"pub", "-r", "-t", "-k", "5", "-n", "5", "-m", "1", "-p", "1"});
    if (!s.check(reader != nullptr && peer != nullptr, "reader and peer made")) {
        return false;
    }
    const Shape last = peerSample("BLUE", 4);
    waitFor([&] {
        const std::vector<Shape> held = Interop::take(reader, nullptr, false);
        return !held.empty() && held.back().x == last.x;
    });
    const std::vector<Shape> got = Interop::take(reader);
    return s.check(same(got, {peerSample("BLUE", 3), last}), "our reader held " + describe(got));
}

// ---- partitions

bool partitionPub(Interop &s) {
    disctest::ShapePeerProcess *peer = s.peer({"sub", "-r", "-k", "20", "-P", "B"});
    ShapeTypeDataWriter *outside = s.writer({reliableKeepAll, {}, "A"});
    ShapeTypeDataWriter *inside = s.writer({syncedKeepAll, {}, "B"});
    if (!s.check(outside != nullptr, "writer in A made") || !bothMatched(s, peer, inside) ||
        !syncWithPeer(s, peer, inside)) {
        return false;
    }
    const Shape red{"RED", 1, 2, 30};
    const Shape blue{"BLUE", 3, 6, 30};
    Interop::write(outside, red);
    Interop::write(inside, blue);
    waitFor([&] { return !Interop::peerSamples(*peer).empty(); });
    const std::vector<Shape> got = Interop::peerSamples(*peer);
    return allOf({s.check(same(got, {blue}), "the peer reader in B took " + describe(got)),
                  s.check(Interop::matched(outside) == 0 && peer->linesStartingWith("matched 2").empty(),
                          "our writer in A matched nothing")});
}

bool partitionSub(Interop &s) {
    ShapeTypeDataReader *outside = s.reader({{}, reliableReader, "A"});
    ShapeTypeDataReader *inside = s.reader({{}, reliableReader, "B"});
    disctest::ShapePeerProcess *peer = s.peer({"pub", "-r", "-P", "B", "-p", "20"});
    if (!s.check(outside != nullptr && inside != nullptr && peer != nullptr, "readers and peer made")) {
        return false;
    }
    std::vector<Shape> got;
    Interop::takeAtLeast(inside, &got, 3);
    const std::vector<Shape> stray = Interop::take(outside);
    return allOf({s.check(got.size() >= 3, "our reader in B took " + describe(got)),
                  s.check(Interop::matched(outside) == 0 && stray.empty(),
                          "our reader in A matched nothing and took " + describe(stray))});
}

// ---- ownership

// Two writers of one instance, told apart by their shape sizes.
std::function<void(DDS_DataWriterQos &)> ownedWriter(bool exclusive, DDS_Long strength) {
    return [=](DDS_DataWriterQos &qos) {
        syncedKeepAll(qos);
        qos.ownership.kind = exclusive ? DDS_EXCLUSIVE_OWNERSHIP_QOS : DDS_SHARED_OWNERSHIP_QOS;
        qos.ownership_strength.value = strength;
    };
}

// Whether no sample of the weak size follows the first of the strong size, and some did come.
bool strongOwns(const std::vector<Shape> &got, int weak, int strong) {
    size_t first = got.size();
    for (size_t i = 0; i < got.size(); ++i) {
        if (got[i].size == strong && first == got.size()) {
            first = i;
        }
        if (got[i].size == weak && first < i) {
            return false;
        }
    }
    return first < got.size();
}

size_t countOfSize(const std::vector<Shape> &got, int size) {
    size_t count = 0;
    for (const Shape &shape : got) {
        count += shape.size == size ? 1 : 0;
    }
    return count;
}

// Our two writers write in turns; the weak one alone first, so that it owns the instance before
// the strong one speaks.
bool ownershipPub(Interop &s, bool exclusive) {
    disctest::ShapePeerProcess *peer =
        s.peer(exclusive ? std::vector<std::string>{"sub", "-r", "-k", "50", "-o", "0"}
                         : std::vector<std::string>{"sub", "-r", "-k", "50"});
    ShapeTypeDataWriter *weak = s.writer({ownedWriter(exclusive, 5), {}, ""});
    ShapeTypeDataWriter *strong = s.writer({ownedWriter(exclusive, 10), {}, ""});
    if (!s.check(strong != nullptr, "strong writer made") || !bothMatched(s, peer, weak, "matched 2") ||
        !waitFor([&] { return Interop::matched(strong) >= 1; }) || !syncWithPeer(s, peer, weak) ||
        !syncWithPeer(s, peer, strong)) {
        return false;
    }
    for (int i = 0; i < 3; ++i) {
        Interop::write(weak, {"BLUE", i, i, 10});
    }
    Interop::peerSamplesAtLeast(*peer, 3);
    for (int i = 3; i < 13; ++i) {
        Interop::write(weak, {"BLUE", i, i, 10});
        Interop::write(strong, {"BLUE", i, i, 20});
    }
    waitFor([&] {
        const std::vector<Shape> got = Interop::peerSamples(*peer);
        return countOfSize(got, 20) >= 10 && (exclusive || countOfSize(got, 10) >= 13);
    });
    const std::vector<Shape> got = Interop::peerSamples(*peer);
    return exclusive ? s.check(countOfSize(got, 20) == 10 && strongOwns(got, 10, 20),
                               "the exclusive peer reader took " + describe(got))
                     : s.check(countOfSize(got, 10) == 13 && countOfSize(got, 20) == 10,
                               "the shared peer reader took " + describe(got));
}

bool ownershipSub(Interop &s, bool exclusive) {
    ShapeTypeDataReader *reader =
        s.reader({{},
                  [=](DDS_DataReaderQos &qos) {
                      reliableReader(qos);
                      qos.ownership.kind = exclusive ? DDS_EXCLUSIVE_OWNERSHIP_QOS : DDS_SHARED_OWNERSHIP_QOS;
                  },
                  ""});
    const std::vector<std::string> common = {"pub", "-r", "-p", "20"};
    std::vector<std::string> weakArguments = common;
    weakArguments.insert(weakArguments.end(), {"-z", "10"});
    std::vector<std::string> strongArguments = common;
    strongArguments.insert(strongArguments.end(), {"-z", "20"});
    if (exclusive) {
        weakArguments.insert(weakArguments.end(), {"-o", "5"});
        strongArguments.insert(strongArguments.end(), {"-o", "10"});
    }
    disctest::ShapePeerProcess *weak = s.peer(weakArguments);
    std::vector<Shape> got;
    if (!s.check(reader != nullptr && weak != nullptr, "reader and weak peer made") ||
        !s.check(Interop::takeAtLeast(reader, &got, 3), "the weak writer's samples arrive")) {
        return false;
    }
    disctest::ShapePeerProcess *strong = s.peer(strongArguments);
    waitFor([&] {
        Interop::take(reader, &got);
        return countOfSize(got, 20) >= 5 && (exclusive || countOfSize(got, 10) >= 8);
    });
    return s.check(strong != nullptr && (exclusive ? strongOwns(got, 10, 20)
                                                   : countOfSize(got, 20) >= 5 && !strongOwns(got, 10, 20)),
                   std::string(exclusive ? "our exclusive" : "our shared") + " reader took " + describe(got));
}

// ---- deadline

// Our writer promises a sample every ours ms and keeps it while writing every 50 ms; the peer's
// reader asks for one every theirs ms (at least ours); then the writing stops, and both sides see
// the deadline missed. Equal periods match: both sides put the same duration on the wire, or
// durations one unit of the wire's fraction apart, which are the same.
bool deadlinePub(Interop &s, int ours, int theirs) {
    disctest::ShapePeerProcess *peer = s.peer({"sub", "-r", "-D", std::to_string(theirs)});
    ShapeTypeDataWriter *writer = s.writer({[ours](DDS_DataWriterQos &qos) {
                                                reliableKeepAll(qos);
                                                qos.deadline.period = milliseconds(ours);
                                            },
                                            {},
                                            ""});
    if (!bothMatched(s, peer, writer)) {
        return false;
    }
    for (int i = 0; i < 10; ++i) {
        Interop::write(writer, {"BLUE", i, 2 * i, 30});
        pause(std::chrono::milliseconds(50));
    }
    DDS_OfferedDeadlineMissedStatus status{};
    writer->get_offered_deadline_missed_status(status);
    const bool met = status.total_count == 0 && peer->linesStartingWith("deadline").empty() &&
                     Interop::hasLine(*peer, "sample BLUE 9 18 30");
    const bool missed = waitFor([&] {
        return writer->get_offered_deadline_missed_status(status) == DDS_RETCODE_OK &&
               status.total_count >= 1;
    });
    return allOf(
        {s.check(met, "met while writing: no miss on either side"),
         s.check(missed && Interop::hasLine(*peer, "deadline missed 1"),
                 "missed once the writing stopped: ours " + std::to_string(status.total_count) +
                     ", the peer reader's " + std::to_string(peer->linesStartingWith("deadline").size()))});
}

// Our reader asks for a sample every ours ms; the peer's writer promises one every theirs ms (at
// most ours) and writes every 50 ms, 10 samples; then it stops.
bool deadlineSub(Interop &s, int ours, int theirs) {
    ShapeTypeDataReader *reader = s.reader({{},
                                            [ours](DDS_DataReaderQos &qos) {
                                                reliableReader(qos);
                                                qos.deadline.period = milliseconds(ours);
                                            },
                                            ""});
    // The peer keeps all 10: a sample its writer pushed before our reader knew it is repaired, not
    // replaced by the next.
    disctest::ShapePeerProcess *peer =
        s.peer({"pub", "-r", "-k", "10", "-D", std::to_string(theirs), "-p", "50", "-n", "10", "-m", "1"});
    if (!s.check(reader != nullptr && peer != nullptr, "reader and peer made")) {
        return false;
    }
    std::vector<Shape> got;
    Interop::takeAtLeast(reader, &got, 10);
    DDS_RequestedDeadlineMissedStatus status{};
    reader->get_requested_deadline_missed_status(status);
    const bool met = got.size() == 10 && status.total_count == 0;
    const bool missed = waitFor([&] {
        return reader->get_requested_deadline_missed_status(status) == DDS_RETCODE_OK &&
               status.total_count >= 1;
    });
    DDS_RequestedIncompatibleQosStatus incompatible{};
    reader->get_requested_incompatible_qos_status(incompatible);
    DDS_QosPolicyCountSeq_finalize(&incompatible.policies);  // ours to free
    return allOf(
        {s.check(incompatible.total_count == 0 && peer->linesStartingWith("incompatible").empty(),
                 "no incompatibility on either side"),
         s.check(met, "met while the peer wrote: " + std::to_string(got.size()) + " samples, no miss"),
         s.check(missed && Interop::hasLine(*peer, "deadline missed 1"),
                 "missed once it stopped: ours " + std::to_string(status.total_count) +
                     ", the peer writer's " + std::to_string(peer->linesStartingWith("deadline").size()))});
}

// ---- data representation

// Cyclone DDS numbers the data representation policy 25, after policies of its own; the DDS-XTypes
// standard's number, ours, is 23.
constexpr DDS_QosPolicyId_t CYCLONE_DATA_REPRESENTATION_POLICY_ID = 25;

// A peer endpoint in XCDR2 alone cannot meet ours, which use XCDR: no match, the data
// representation policy named on both sides, and nothing reaches the other side.
bool representationIncompatiblePub(Interop &s) {
    disctest::ShapePeerProcess *peer = s.peer({"sub", "-r", "-R", "xcdr2"});
    ShapeTypeDataWriter *writer = s.writer({reliableKeepAll, {}, ""});
    if (!s.check(peer != nullptr && writer != nullptr, "peer and writer made")) {
        return false;
    }
    DDS_OfferedIncompatibleQosStatus status{};
    const bool ours = waitFor([&] {
        return writer->get_offered_incompatible_qos_status(status) == DDS_RETCODE_OK &&
               status.total_count >= 1;
    });
    DDS_QosPolicyCountSeq_finalize(&status.policies);  // ours to free
    const std::string theirs = "incompatible " + std::to_string(CYCLONE_DATA_REPRESENTATION_POLICY_ID);
    const bool named = Interop::hasLine(*peer, theirs);
    for (int i = 0; i < 5; ++i) {
        Interop::write(writer, {"BLUE", i, 2 * i, 30});
    }
    // No reader of ours to wait for: the wait ends at once.
    const DDS_ReturnCode_t acknowledged = writer->wait_for_acknowledgments(milliseconds(500));
    pause(std::chrono::milliseconds(500));
    return allOf(
        {s.check(ours && status.last_policy_id == DDS_DATAREPRESENTATION_QOS_POLICY_ID,
                 "our writer offered incompatible QoS, policy " + std::to_string(status.last_policy_id)),
         s.check(named, "the peer reader requested incompatible QoS: " + theirs),
         s.check(Interop::matched(writer) == 0 && peer->linesStartingWith("matched 1").empty(), "no match"),
         s.check(acknowledged == DDS_RETCODE_OK && peer->linesStartingWith("sample").empty(),
                 "nothing sent: the peer took nothing")});
}
bool representationIncompatibleSub(Interop &s) {
    return incompatibleSub(s, {"pub", "-r", "-R", "xcdr2", "-p", "50"}, {{}, reliableReader, ""},
                           DDS_DATAREPRESENTATION_QOS_POLICY_ID, CYCLONE_DATA_REPRESENTATION_POLICY_ID);
}

// ---- liveliness

// Our writer asserts its liveliness by hand within 400 ms (assert_liveliness, or a write): the
// peer's reader sees it alive while it asserts every 100 ms without writing, not alive once it
// falls silent (our writer sees its liveliness lost too), and alive again when it writes.
bool livelinessPub(Interop &s) {
    disctest::ShapePeerProcess *peer = s.peer({"sub", "-r", "-l", "1000"});
    ShapeTypeDataWriter *writer = s.writer({[](DDS_DataWriterQos &qos) {
                                                syncedKeepAll(qos);
                                                qos.liveliness.kind = DDS_MANUAL_BY_TOPIC_LIVELINESS_QOS;
                                                qos.liveliness.lease_duration = milliseconds(400);
                                            },
                                            {},
                                            ""});
    // Synced first: the peer's volatile reader could pass over a first sample written at the match.
    if (!bothMatched(s, peer, writer) || !syncWithPeer(s, peer, writer)) {
        return false;
    }
    Interop::write(writer, {"BLUE", 1, 2, 30});
    // The lease runs from the writer's creation: on a loaded machine it can lapse once before the
    // sync sample (the peer then prints a loss and a return, our writer counts a loss). What
    // counts is what follows the sample, so every later check is against the counts here.
    auto peerSaid = [&](const char *prefix) { return peer->linesStartingWith(prefix).size(); };
    const bool alive = Interop::hasLine(*peer, "sample BLUE 1 2 30") && waitFor([&] {
                           const std::vector<std::string> changes = peer->linesStartingWith("liveliness ");
                           return !changes.empty() && changes.back() == "liveliness 1 0";
                       });
    const size_t lapses = peerSaid("liveliness 0");
    DDS_LivelinessLostStatus status{};
    writer->get_liveliness_lost_status(status);
    const DDS_Long lostBefore = status.total_count;
    bool asserted = true;
    for (int i = 0; i < 12; ++i) {
        asserted = writer->assert_liveliness() == DDS_RETCODE_OK && asserted;
        pause(std::chrono::milliseconds(100));
    }
    writer->get_liveliness_lost_status(status);
    const bool kept = asserted && status.total_count == lostBefore && peerSaid("liveliness 0") == lapses;
    const bool lost = waitFor([&] { return peerSaid("liveliness 0") > lapses; }) && waitFor([&] {
                          return writer->get_liveliness_lost_status(status) == DDS_RETCODE_OK &&
                                 status.total_count > lostBefore;
                      });
    const size_t returns = peerSaid("liveliness 1");
    Interop::write(writer, {"BLUE", 2, 4, 30});
    const bool back = waitFor([&] { return peerSaid("liveliness 1 0") > returns; });
    return allOf({s.check(alive, "alive at the peer reader"),
                  s.check(kept, "still alive there after 1.2 s of assert_liveliness alone"),
                  s.check(lost, "not alive there once silent; our writer lost its liveliness " +
                                    std::to_string(status.total_count - lostBefore) + " time(s)"),
                  s.check(back, "alive again after a write")});
}

// The peer's writer with automatic liveliness (500 ms) is frozen: our reader sees it alive, not
// alive within the lease, and alive again once it thaws.
bool livelinessSub(Interop &s) {
    ShapeTypeDataReader *reader = s.reader({{},
                                            [](DDS_DataReaderQos &qos) {
                                                reliableReader(qos);
                                                qos.liveliness.lease_duration = milliseconds(1000);
                                            },
                                            ""});
    disctest::ShapePeerProcess *peer = s.peer({"pub", "-r", "-l", "500", "-p", "50"});
    if (!s.check(reader != nullptr && peer != nullptr, "reader and peer made")) {
        return false;
    }
    DDS_LivelinessChangedStatus status{};
    auto liveliness = [&](DDS_Long alive, DDS_Long notAlive) {
        return waitFor([&] {
            return reader->get_liveliness_changed_status(status) == DDS_RETCODE_OK &&
                   status.alive_count == alive && status.not_alive_count == notAlive;
        });
    };
    const bool alive = liveliness(1, 0);
    peer->signal(SIGSTOP);
    const bool lost = liveliness(0, 1);
    peer->signal(SIGCONT);
    const bool back = liveliness(1, 0);
    return allOf({s.check(alive, "the peer writer alive"), s.check(lost, "not alive while frozen"),
                  s.check(back, "alive again once thawed")});
}

// ---- content filter and instances

// A reader of a topic filtered on colour gets only that colour of the three the peer's writer
// writes, while a plain reader beside it gets all three.
bool contentFilterSub(Interop &s) {
    DDS::StringSeq parameters;
    parameters.ensure_length(1, 1);
    parameters.set_element(0, DDS_String_dup("'RED'"));
    DDSContentFilteredTopic *reds =
        s.participant()->create_contentfilteredtopic("RedSquares", s.topic(), "color = %0", parameters);
    ShapeTypeDataReader *filtered = reds != nullptr ? s.reader({{}, reliableReader, ""}, reds) : nullptr;
    ShapeTypeDataReader *plain = s.reader({{}, reliableReader, ""});
    disctest::ShapePeerProcess *peer = s.peer({"pub", "-r", "-c", "BLUE,RED,GREEN", "-p", "20"});
    if (!s.check(filtered != nullptr && plain != nullptr && peer != nullptr, "readers and peer made")) {
        return false;
    }
    std::vector<Shape> got;
    std::vector<Shape> all;
    std::map<std::string, int> colors;
    waitFor([&] {
        Interop::take(filtered, &got);
        for (const Shape &shape : Interop::take(plain, &all)) {
            ++colors[shape.color];
        }
        return got.size() >= 3 && colors.size() >= 3;
    });
    bool onlyRed = got.size() >= 3;
    for (const Shape &shape : got) {
        onlyRed = onlyRed && shape.color == "RED";
    }
    return allOf(
        {s.check(onlyRed, "the filtered reader took " + describe(got)),
         s.check(colors.size() == 3, "the plain reader took " + std::to_string(colors.size()) + " colours")});
}

// The shapes grouped by colour, each colour's in their order.
std::vector<Shape> byColor(const std::vector<Shape> &shapes) {
    std::vector<Shape> sorted = shapes;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Shape &a, const Shape &b) { return a.color < b.color; });
    return sorted;
}

// One writer of ours, three instances, one of them disposed at the end.
bool instancesPub(Interop &s) {
    disctest::ShapePeerProcess *peer = s.peer({"sub", "-r", "-k", "20"});
    ShapeTypeDataWriter *writer = s.writer({syncedKeepAll, {}, ""});
    if (!bothMatched(s, peer, writer) || !syncWithPeer(s, peer, writer)) {
        return false;
    }
    std::vector<Shape> sent;
    for (int round = 0; round < 3; ++round) {
        for (const char *color : {"BLUE", "RED", "GREEN"}) {
            sent.push_back({color, round, static_cast<int>(strlen(color)), 30});
            Interop::write(writer, sent.back());
        }
    }
    // The reader takes by instance; and a dispose that meets an untaken sample shows only in that
    // sample's state, so it goes once everything was taken.
    const std::vector<Shape> got = byColor(Interop::peerSamplesAtLeast(*peer, sent.size()));
    char red[] = "RED";
    const ShapeType key = {red, 0, 0, 0};
    const bool disposed = writer->dispose(key, DDS_HANDLE_NIL) == DDS_RETCODE_OK;
    return allOf({s.check(same(got, byColor(sent)), "the peer reader took " + describe(got)),
                  s.check(disposed && Interop::hasLine(*peer, "disposed RED"), "and saw RED disposed")});
}

// The peer's writer of three instances, each disposed after its third sample: our reader tells the
// instances apart by handle and takes each one's samples and its disposal by itself.
bool instancesSub(Interop &s) {
    ShapeTypeDataReader *reader = s.reader({{}, reliableReader, ""});
    disctest::ShapePeerProcess *peer = s.peer(
        {"pub", "-r", "-k", "5", "-c", "BLUE,RED,GREEN", "-n", "3", "-m", "1", "-p", "1", "-E", "dispose"});
    if (!s.check(reader != nullptr && peer != nullptr, "reader and peer made")) {
        return false;
    }
    // Every instance's samples and its disposal held, before they are taken one instance at a time.
    waitFor([&] { return Interop::take(reader, nullptr, false).size() >= 12; });
    bool all = true;
    std::vector<DDS_InstanceHandle_t> handles;
    for (const char *color : {"BLUE", "RED", "GREEN"}) {
        char buffer[SHAPE_TYPE_COLOR_BOUND] = {};
        strcpy(buffer, color);
        const ShapeType key = {buffer, 0, 0, 0};
        handles.push_back(reader->lookup_instance(key));
        const std::vector<Shape> got = Interop::take(reader, nullptr, true, &handles.back());
        std::vector<Shape> expected = {peerSample(color, 0), peerSample(color, 1), peerSample(color, 2)};
        expected.push_back(Shape{color, 0, 0, 0, false, DDS_NOT_ALIVE_DISPOSED_INSTANCE_STATE});
        all = s.check(same(got, expected), "instance " + std::string(color) + ": " + describe(got)) && all;
    }
    const bool distinct = !DDS_InstanceHandle_equals(&handles[0], &handles[1]) &&
                          !DDS_InstanceHandle_equals(&handles[1], &handles[2]) &&
                          !DDS_InstanceHandle_equals(&handles[0], &handles[2]);
    return s.check(distinct, "three distinct instance handles") & all;
}

struct InteropCase {
    const char *name;
    const char *expected;
    std::function<bool(Interop &)> play;
};

const std::vector<InteropCase> &cases() {
    static const std::vector<InteropCase> table = {
        {"reliable_pub", "a reliable peer reader takes our 10 samples, all and in order", reliablePub},
        {"reliable_sub", "our reliable reader takes the peer writer's 10 samples, all and in order",
         reliableSub},
        {"best_effort_pub", "a best-effort peer reader takes our samples, in order and intact",
         bestEffortPub},
        {"best_effort_sub", "our best-effort reader takes the peer writer's samples, in order and intact",
         bestEffortSub},
        {"reliability_incompatible_pub",
         "our best-effort writer and a reliable peer reader do not match; both name reliability",
         reliabilityIncompatiblePub},
        {"reliability_incompatible_sub",
         "our reliable reader and a best-effort peer writer do not match; both name reliability",
         reliabilityIncompatibleSub},
        {"volatile_pub", "a peer reader joining late gets only what our volatile writer writes after",
         volatilePub},
        {"volatile_sub", "our reader joining late gets only what the volatile peer writer writes after",
         volatileSub},
        {"transient_local_pub", "a late-joining peer reader gets the 5 samples our writer wrote before it",
         transientLocalPub},
        {"transient_local_sub", "our late-joining reader gets the 5 samples the peer writer wrote before it",
         transientLocalSub},
        {"durability_incompatible_pub",
         "our volatile writer and a transient-local peer reader do not match; both name durability",
         durabilityIncompatiblePub},
        {"durability_incompatible_sub",
         "our transient-local reader and a volatile peer writer do not match; both name durability",
         durabilityIncompatibleSub},
        {"history_depth_pub", "our writer keeping the last 2 of 5 gives a late peer reader those 2",
         historyDepthPub},
        {"history_depth_sub", "our reader keeping the last 2 holds the last 2 of the peer writer's 5",
         historyDepthSub},
        {"partition_pub", "a peer reader in partition B gets our writer in B, not our writer in A",
         partitionPub},
        {"partition_sub", "our reader in B gets the peer writer in B; our reader in A matches nothing",
         partitionSub},
        {"ownership_shared_pub", "a shared peer reader gets both our writers of one instance",
         [](Interop &s) { return ownershipPub(s, false); }},
        {"ownership_shared_sub", "our shared reader gets both peer writers of one instance",
         [](Interop &s) { return ownershipSub(s, false); }},
        {"ownership_exclusive_pub",
         "an exclusive peer reader gets our stronger writer only, once it has written",
         [](Interop &s) { return ownershipPub(s, true); }},
        {"ownership_exclusive_sub",
         "our exclusive reader gets the stronger peer writer only, once it has written",
         [](Interop &s) { return ownershipSub(s, true); }},
        {"deadline_pub",
         "our writer's deadline is met while it writes and missed on both sides once it stops",
         [](Interop &s) { return deadlinePub(s, 300, 400); }},
        {"deadline_sub", "our reader's deadline is met while the peer writer writes and missed once it stops",
         [](Interop &s) { return deadlineSub(s, 400, 300); }},
        {"deadline_300_pub",
         "our writer and a peer reader, 300 ms on both sides, match; missed once it stops",
         [](Interop &s) { return deadlinePub(s, 300, 300); }},
        {"deadline_300_sub",
         "our reader and a peer writer, 300 ms on both sides, match; missed once it stops",
         [](Interop &s) { return deadlineSub(s, 300, 300); }},
        {"deadline_500_pub",
         "our writer and a peer reader, 500 ms on both sides, match; missed once it stops",
         [](Interop &s) { return deadlinePub(s, 500, 500); }},
        {"deadline_500_sub",
         "our reader and a peer writer, 500 ms on both sides, match; missed once it stops",
         [](Interop &s) { return deadlineSub(s, 500, 500); }},
        {"representation_incompatible_pub",
         "our writer and an XCDR2 peer reader do not match; both name data representation; nothing sent",
         representationIncompatiblePub},
        {"representation_incompatible_sub",
         "our reader and an XCDR2 peer writer do not match; both name data representation; nothing taken",
         representationIncompatibleSub},
        {"liveliness_pub",
         "a peer reader sees our manual-by-topic writer alive, lost when silent, alive when asserted",
         livelinessPub},
        {"liveliness_sub", "our reader sees the peer writer alive, not alive while frozen, alive again",
         livelinessSub},
        {"content_filter_sub", "our reader of a topic filtered on colour RED takes only RED shapes",
         contentFilterSub},
        {"instances_pub", "a peer reader gets the three instances our one writer writes, and a dispose",
         instancesPub},
        {"instances_sub",
         "our reader takes each of the peer writer's three instances apart, and their disposal",
         instancesSub},
    };
    return table;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2 || argc > 3) {
        for (const InteropCase &each : cases()) {
            printf("%s\n", each.name);
        }
        return argc == 1 ? 0 : 2;
    }
    const std::string vendor = argc == 3 ? argv[2] : "cyclone";
    if (vendor != "cyclone" && vendor != "fastdds") {
        fprintf(stderr, "no peer %s (cyclone or fastdds)\n", vendor.c_str());
        return 2;
    }
    const std::string program =
        vendor == "cyclone" ? disctest::ShapePeer_path() : disctest::FastddsPeer_path();
    for (const InteropCase &each : cases()) {
        if (strcmp(each.name, argv[1]) != 0) {
            continue;
        }
        printf("case %s\npeer: %s\nexpected: %s\n", each.name, vendor.c_str(), each.expected);
        fflush(stdout);
        bool passed = false;
        std::string saw;
        {
            Interop interop;
            interop.usePeer(program);
            passed = interop.open() ? each.play(interop) : interop.check(false, "participant and topic made");
            saw = interop.saw() + (passed ? "" : interop.peerTranscripts());
        }
        printf("saw:\n%s%s\n", saw.c_str(), passed ? "PASSED" : "FAILED");
        return passed ? 0 : 1;
    }
    fprintf(stderr, "no case %s\n", argv[1]);
    return 2;
}

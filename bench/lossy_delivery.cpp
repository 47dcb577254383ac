// lossy_delivery: how long reliable delivery takes between our participant (the public C API)
// and the test peers of other vendors (Cyclone DDS's shape_peer, Fast DDS's fastdds_shape_peer),
// with a share of the UDP datagrams dropped on input by an nftables rule, beside the peers' own
// figures between themselves. Prints one table.
//
// Usage (inside the private namespace, as root of it): scripts/netns build/release/bench/lossy_delivery
//         [--samples N] [--bound SECONDS] [--only ROW-SUBSTRING]
//
// Rows:
//   5,000 ShapeType samples (reliable, keep all, written without pause) at 0, 20 and 40 % loss:
//   ours to each peer's reader, each peer's writer to our reader, each peer to itself.
//   5 Blob samples of 1 MB (reliable, keep all, asynchronous writers, otherwise default QoS),
//   without loss: ours to each peer, Cyclone DDS to each peer, Fast DDS to itself.
// The time runs from the first write to the last sample taken. Our writer first writes a probe
// until the peer's reader has taken and acknowledged one, before the loss starts (a reader that
// has not handled a HEARTBEAT of ours yet may pass over what is in flight); a peer's writer waits
// for its readers, and for our reader the loss starts once the first of two readers matched. Between
// two peers the loss holds from the start. A row that does not finish within the bound shows the
// bound and how many samples arrived. Not part of scripts/test: the figures depend on the machine.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "commend/tests/support/input_loss.h"
#include "dds_c/dds_data_reader.h"
#include "dds_c/dds_data_writer.h"
#include "dds_c/dds_domain_participant.h"
#include "dds_c/dds_domain_participant_factory.h"
#include "dds_c/dds_property.h"
#include "dds_c/dds_publisher.h"
#include "dds_c/dds_qos_profiles.h"
#include "dds_c/dds_subscriber.h"
#include "dds_c/dds_topic.h"
#include "disc/tests/support/shape_peer_process.h"
#include "pres/tests/blob_type.h"
#include "pres/tests/ps_shape_type.h"

namespace {

using Clock = std::chrono::steady_clock;
using prestest::ShapeType;

constexpr DDS_DomainId_t DOMAIN_ID = 81;
constexpr uint32_t LARGE_LENGTH = 1000000;
constexpr int LARGE_SAMPLES = 5;

struct Settings {
    int samples = 5000;
    std::chrono::seconds bound{120};
    std::string only;
};

struct Peer {
    const char *name;
    std::string (*path)();
};

const Peer CYCLONE = {"Cyclone", disctest::ShapePeer_path};
const Peer FASTDDS = {"Fast DDS", disctest::FastddsPeer_path};

// What one row measured: seconds, or the count that arrived within the bound.
struct Outcome {
    bool done = false;
    double seconds = 0;
    int arrived = 0;
    std::string note;
};

std::string LossyDelivery_format(const Outcome &o, const Settings &settings, int expected) {
    char text[96];
    if (o.done) {
        snprintf(text, sizeof(text), "%.3f s", o.seconds);
    } else if (!o.note.empty()) {
        snprintf(text, sizeof(text), "%s", o.note.c_str());
    } else {
        snprintf(text, sizeof(text), "> %lld s (%d of %d)", (long long)settings.bound.count(), o.arrived,
                 expected);
    }
    return text;
}

double LossyDelivery_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

template <typename Predicate>
bool LossyDelivery_waitFor(Predicate holds, Clock::duration bound) {
    const auto end = Clock::now() + bound;
    while (!holds()) {
        if (Clock::now() >= end) {
            return false;
        }
        struct timespec pause = {0, 2000000};
        nanosleep(&pause, nullptr);
    }
    return true;
}

bool LossyDelivery_startsWith(const std::string &line, const std::string &prefix) {
    return line.rfind(prefix, 0) == 0;
}

// Our participant, with one topic of the type, a publisher and a subscriber.
class Ours {
public:
    explicit Ours(bool blob) {
        DDS_DomainParticipantFactory *factory = DDS_DomainParticipantFactory_get_instance();
        DDS_DomainParticipantQos qos = DDS_DomainParticipantQos_INITIALIZER;
        DDS_DomainParticipantFactory_get_default_participant_qos(factory, &qos);
        DDS_PropertyQosPolicyHelper_add_property(
            &qos.property, "dds.transport.UDPv4.builtin.ignore_loopback_interface", "0", DDS_BOOLEAN_FALSE);
        qos.discovery_config.min_initial_participant_announcement_period = {0, 50000000};
        qos.discovery_config.max_initial_participant_announcement_period = {0, 100000000};
        participant = DDS_DomainParticipantFactory_create_participant(factory, DOMAIN_ID, &qos, nullptr, 0);
        DDS_DomainParticipantQos_finalize(&qos);
        if (participant == nullptr) {
            return;
        }
        plugin = blob ? prestest::Blob_plugin() : prestest::Shape_plugin();
        const char *typeName = blob ? "Blob" : "ShapeType";
        DDS_DomainParticipant_register_type(participant, typeName, &plugin, nullptr);
        topic = DDS_DomainParticipant_create_topic(participant, blob ? "Blob" : "Square", typeName,
                                                   DDS_TOPIC_QOS_DEFAULT, nullptr, 0);
        publisher =
            DDS_DomainParticipant_create_publisher(participant, DDS_PUBLISHER_QOS_DEFAULT, nullptr, 0);
        subscriber =
            DDS_DomainParticipant_create_subscriber(participant, DDS_SUBSCRIBER_QOS_DEFAULT, nullptr, 0);
    }
    ~Ours() {
        if (participant != nullptr) {
            DDS_DomainParticipant_delete_contained_entities(participant);
            DDS_DomainParticipantFactory_delete_participant(DDS_DomainParticipantFactory_get_instance(),
                                                            participant);
        }
    }
    bool ok() const { return topic != nullptr && publisher != nullptr && subscriber != nullptr; }
    DDS_DataWriter *writer(bool asynchronous) {
        DDS_DataWriterQos q;
        DDS_DataWriterQos_initialize(&q);
        DDS_Publisher_get_default_datawriter_qos(publisher, &q);
        q.reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
        q.history.kind = DDS_KEEP_ALL_HISTORY_QOS;
        if (asynchronous) {
            q.publish_mode.kind = DDS_ASYNCHRONOUS_PUBLISH_MODE_QOS;
        }
        DDS_DataWriter *w = DDS_Publisher_create_datawriter(publisher, topic, &q, nullptr, 0);
        DDS_DataWriterQos_finalize(&q);
        return w;
    }
    DDS_DataReader *reader() {
        DDS_DataReaderQos q = DDS_DataReaderQos_INITIALIZER;
        DDS_Subscriber_get_default_datareader_qos(subscriber, &q);
        q.reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
        q.history.kind = DDS_KEEP_ALL_HISTORY_QOS;
        DDS_DataReader *r = DDS_Subscriber_create_datareader(subscriber, DDS_Topic_as_topicdescription(topic),
                                                             &q, nullptr, 0);
        DDS_DataReaderQos_finalize(&q);
        return r;
    }

    DDS_DomainParticipant *participant = nullptr;
    PRESTypePlugin plugin = {};
    DDS_Topic *topic = nullptr;
    DDS_Publisher *publisher = nullptr;
    DDS_Subscriber *subscriber = nullptr;
};

bool LossyDelivery_writerMatched(DDS_DataWriter *writer) {
    return LossyDelivery_waitFor(
        [&] {
            DDS_PublicationMatchedStatus s = {};
            return DDS_DataWriter_get_publication_matched_status(writer, &s) == DDS_RETCODE_OK &&
                   s.current_count >= 1;
        },
        std::chrono::seconds(30));
}

bool LossyDelivery_readerMatched(DDS_DataReader *reader) {
    return LossyDelivery_waitFor(
        [&] {
            DDS_SubscriptionMatchedStatus s = {};
            return DDS_DataReader_get_subscription_matched_status(reader, &s) == DDS_RETCODE_OK &&
                   s.current_count >= 1;
        },
        std::chrono::seconds(30));
}

std::vector<std::string> LossyDelivery_peerArguments(const char *mode, bool blob, int count, bool writesNow) {
    std::vector<std::string> a = {mode, "-r", "-k", "all", "-i", std::to_string(DOMAIN_ID), "-d", "600"};
    if (blob) {
        a.insert(a.end(), {"-T", "blob", "-s", std::to_string(LARGE_LENGTH)});
    }
    if (writesNow) {
        a.insert(a.end(), {"-n", std::to_string(count), "-p", "0"});
    }
    return a;
}

// Our writer to the peer's reader.
Outcome LossyDelivery_oursToPeer(const Peer &peer, int loss, bool blob, int count, const Settings &settings) {
    Outcome o;
    disctest::ShapePeerProcess sub;
    if (!sub.startProgram(peer.path(), LossyDelivery_peerArguments("sub", blob, count, false))) {
        o.note = "peer not built";
        return o;
    }
    Ours ours(blob);
    DDS_DataWriter *writer = ours.ok() ? ours.writer(blob) : nullptr;
    if (writer == nullptr || !LossyDelivery_writerMatched(writer)) {
        o.note = "no match";
        return o;
    }
    const DDS_Duration_t acknowledged = {10, 0};
    const prestest::BlobSample probeBlob = prestest::Blob_make(0, LARGE_LENGTH, 0);
    const ShapeType probeShape = prestest::Shape_make("PROBE", 0, 0, 1);
    const void *probe = blob ? static_cast<const void *>(&probeBlob) : static_cast<const void *>(&probeShape);
    if (!disctest::ShapePeer_syncWith(
            sub,
            [&](const std::string &l) {
                return LossyDelivery_startsWith(l, blob ? "sample 0 " : "sample PROBE ");
            },
            [&] { return DDS_DataWriter_write_untyped(writer, probe, &DDS_HANDLE_NIL) == DDS_RETCODE_OK; },
            [&] { return DDS_DataWriter_wait_for_acknowledgments(writer, &acknowledged) == DDS_RETCODE_OK; },
            std::chrono::seconds(60))) {
        o.note = "no sync";
        return o;
    }
    commendtest::InputLoss drop;
    if (loss > 0 && !drop.start(loss)) {
        o.note = drop.error();
        return o;
    }
    const std::string prefix = blob ? "sample " : "sample ORANGE ";
    const auto counted = [&] {
        int n = 0;
        for (const std::string &line : sub.linesStartingWith(prefix)) {
            n += LossyDelivery_startsWith(line, "sample 0 ") ? 0 : 1;
        }
        return n;
    };
    const auto start = Clock::now();
    for (int i = 1; i <= count && Clock::now() - start < settings.bound; ++i) {
        const prestest::BlobSample b =
            blob ? prestest::Blob_make(i, LARGE_LENGTH, (uint32_t)i) : prestest::BlobSample();
        const ShapeType s = prestest::Shape_make("ORANGE", i, 3 * i, 30);
        const void *sample = blob ? static_cast<const void *>(&b) : static_cast<const void *>(&s);
        DDS_ReturnCode_t written = DDS_RETCODE_TIMEOUT;
        while (written == DDS_RETCODE_TIMEOUT && Clock::now() - start < settings.bound) {
            written = DDS_DataWriter_write_untyped(writer, sample, &DDS_HANDLE_NIL);
        }
    }
    o.done =
        LossyDelivery_waitFor([&] { return counted() >= count; }, settings.bound - (Clock::now() - start));
    o.seconds = LossyDelivery_since(start);
    o.arrived = counted();
    return o;
}

// The peer's writer to our reader: it writes once two readers of ours matched; the loss starts
// between the two.
Outcome LossyDelivery_peerToOurs(const Peer &peer, int loss, int count, const Settings &settings) {
    Outcome o;
    Ours ours(false);
    DDS_DataReader *first = ours.ok() ? ours.reader() : nullptr;
    disctest::ShapePeerProcess pub;
    std::vector<std::string> arguments = LossyDelivery_peerArguments("pub", false, count, true);
    arguments.insert(arguments.end(), {"-m", "2", "-c", "PURPLE"});
    if (first == nullptr || !pub.startProgram(peer.path(), arguments)) {
        o.note = "cannot start";
        return o;
    }
    if (!LossyDelivery_readerMatched(first) ||
        pub.waitForLine([](const std::string &l) { return l == "matched 1"; }, std::chrono::seconds(30))
            .empty()) {
        o.note = "no match";
        return o;
    }
    commendtest::InputLoss drop;
    if (loss > 0 && !drop.start(loss)) {
        o.note = drop.error();
        return o;
    }
    if (ours.reader() == nullptr) {
        o.note = "no second reader";
        return o;
    }
    if (pub.waitForLine([](const std::string &l) { return LossyDelivery_startsWith(l, "wrote "); },
                        std::chrono::seconds(60))
            .empty()) {
        o.note = "no write";
        return o;
    }
    const auto start = Clock::now();
    o.done = LossyDelivery_waitFor(
        [&] {
            ShapeType shape = {};
            DDS_SampleInfo info = {};
            while (DDS_DataReader_read_or_take_next_sample_untypedI(first, &shape, &info, DDS_BOOLEAN_TRUE) ==
                   DDS_RETCODE_OK) {
                o.arrived += info.valid_data ? 1 : 0;
            }
            return o.arrived >= count;
        },
        settings.bound);
    o.seconds = LossyDelivery_since(start);
    return o;
}

// One peer's writer to another's (or the same program's) reader; the loss holds from the start.
Outcome LossyDelivery_peerToPeer(const Peer &writerPeer, const Peer &readerPeer, int loss, bool blob,
                                 int count, const Settings &settings) {
    Outcome o;
    commendtest::InputLoss drop;
    if (loss > 0 && !drop.start(loss)) {
        o.note = drop.error();
        return o;
    }
    disctest::ShapePeerProcess sub;
    disctest::ShapePeerProcess pub;
    std::vector<std::string> pubArguments = LossyDelivery_peerArguments("pub", blob, count, true);
    pubArguments.insert(pubArguments.end(), {"-m", "1"});
    if (!sub.startProgram(readerPeer.path(), LossyDelivery_peerArguments("sub", blob, count, false)) ||
        !pub.startProgram(writerPeer.path(), pubArguments)) {
        o.note = "peer not built";
        return o;
    }
    if (pub.waitForLine([](const std::string &l) { return LossyDelivery_startsWith(l, "wrote "); },
                        std::chrono::seconds(90))
            .empty()) {
        o.note = "no write";
        return o;
    }
    const auto start = Clock::now();
    const auto counted = [&] { return (int)sub.linesStartingWith("sample ").size(); };
    o.done = LossyDelivery_waitFor([&] { return counted() >= count; }, settings.bound);
    o.seconds = LossyDelivery_since(start);
    o.arrived = counted();
    return o;
}

struct Row {
    std::string what;
    int expected;
    Outcome outcome;
};

void LossyDelivery_run(std::vector<Row> *rows, const Settings &settings, const std::string &what,
                       int expected, const std::function<Outcome()> &measure) {
    if (!settings.only.empty() && what.find(settings.only) == std::string::npos) {
        return;
    }
    fprintf(stderr, "%s ...\n", what.c_str());
    rows->push_back({what, expected, measure()});
    fprintf(stderr, "  %s\n", LossyDelivery_format(rows->back().outcome, settings, expected).c_str());
}

}  // namespace

int main(int argc, char **argv) {
    Settings settings;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (strcmp(argv[i], "--samples") == 0) {
            settings.samples = atoi(argv[i + 1]);
        } else if (strcmp(argv[i], "--bound") == 0) {
            settings.bound = std::chrono::seconds(atoi(argv[i + 1]));
        } else if (strcmp(argv[i], "--only") == 0) {
            settings.only = argv[i + 1];
        } else {
            fprintf(stderr, "usage: %s [--samples N] [--bound SECONDS] [--only ROW-SUBSTRING]\n", argv[0]);
            return 2;
        }
    }
    if (getenv("VORN_IN_PRIVATE_NETNS") == nullptr) {
        fprintf(stderr, "run it under scripts/netns\n");
        return 2;
    }
    std::vector<Row> rows;
    const int n = settings.samples;
    for (const int loss : {0, 20, 40}) {
        const std::string suffix = ", " + std::to_string(n) + " samples, " + std::to_string(loss) + "% lost";
        for (const Peer *peer : {&CYCLONE, &FASTDDS}) {
            LossyDelivery_run(&rows, settings, std::string("ours -> ") + peer->name + suffix, n,
                              [&] { return LossyDelivery_oursToPeer(*peer, loss, false, n, settings); });
            LossyDelivery_run(&rows, settings, std::string(peer->name) + " -> ours" + suffix, n,
                              [&] { return LossyDelivery_peerToOurs(*peer, loss, n, settings); });
            LossyDelivery_run(
                &rows, settings, std::string(peer->name) + " -> " + peer->name + suffix, n,
                [&] { return LossyDelivery_peerToPeer(*peer, *peer, loss, false, n, settings); });
        }
    }
    const std::string large = ", 5 x 1 MB, asynchronous";
    for (const Peer *peer : {&CYCLONE, &FASTDDS}) {
        LossyDelivery_run(&rows, settings, std::string("ours -> ") + peer->name + large, LARGE_SAMPLES,
                          [&] { return LossyDelivery_oursToPeer(*peer, 0, true, LARGE_SAMPLES, settings); });
        LossyDelivery_run(
            &rows, settings, std::string("Cyclone -> ") + peer->name + large, LARGE_SAMPLES,
            [&] { return LossyDelivery_peerToPeer(CYCLONE, *peer, 0, true, LARGE_SAMPLES, settings); });
    }
    LossyDelivery_run(&rows, settings, std::string("Fast DDS -> Fast DDS") + large, LARGE_SAMPLES, [&] {
        return LossyDelivery_peerToPeer(FASTDDS, FASTDDS, 0, true, LARGE_SAMPLES, settings);
    });
    size_t width = 0;
    for (const Row &row : rows) {
        width = std::max(width, row.what.size());
    }
    printf("| %-*s | %s |\n", (int)width, "delivery (reliable, keep all)", "time");
    printf("|-%s-|------|\n", std::string(width, '-').c_str());
    for (const Row &row : rows) {
        printf("| %-*s | %s |\n", (int)width, row.what.c_str(),
               LossyDelivery_format(row.outcome, settings, row.expected).c_str());
    }
    return 0;
}

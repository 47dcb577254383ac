// lossy_delivery: how long reliable delivery takes between our participant (the public C API)
// and the test peers of other vendors (Cyclone DDS's shape_peer, Fast DDS's fastdds_shape_peer),
// with a share of the UDP datagrams dropped on input by an nftables rule, beside the peers' own
// figures between themselves. Prints one table.
//
// Usage (inside the private namespace, as root of it): scripts/netns build/release/bench/lossy_delivery
//         [--samples N] [--bound SECONDS] [--runs N] [--only ROW-SUBSTRING[|...]] [--captures DIRECTORY]
//
// Rows:
//   5,000 ShapeType samples (reliable, keep all, written without pause) at 0, 20 and 40 % loss:
//   ours to each peer's reader (our writer with its default maximum blocking time, 100 ms, and
//   with 10 s; and with the default, no probe and the loss from before the match), each peer's
//   writer to our reader, each peer to itself.
//   5 Blob samples of 60 KB, and 5 of 1 MB (reliable, keep all, asynchronous writers, otherwise
//   default QoS), without loss: ours to each peer, Cyclone DDS to each peer, Fast DDS to itself.
// Every endpoint has its vendor's default QoS but for reliability and keep-all (and a keep-all
// peer writer's blocking time, 60 s, so that a write blocked under loss does not end its run).
// Every row but the "no probe" ones meets the loss from the same point: the writer and the reader
// have matched, nothing has been written yet; the loss starts, then the first write (a peer's
// writer is told by a signal). Our writer first writes a probe until the peer's reader has taken
// and acknowledged one, before the loss (a reader that has not handled a HEARTBEAT of ours yet may
// pass over what is in flight). The "no probe" rows write no probe: the loss starts before our
// writer is made, so that its match (and the HEARTBEATs that tell a new reader where our data
// starts) meets it too, and the first write follows the match; their capture starts with the loss. The time
// runs from the first write to the last sample taken. Each row runs --runs times (3 unless given): the table
// shows each run, the median, the samples that arrived (of the median run), and the DATA and DATA_FRAG
// submessages the writer sent per sample (median of the runs), counted in a capture of loopback from the
// start of the loss: what was sent, before the loss. A run that does not finish within the bound shows the
// bound and how many samples arrived; with
// --captures, each run's capture is kept in the directory (001.pcapng, ... in the order run). Not
// part of scripts/test: the figures depend on the machine.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <signal.h>
#include <stdlib.h>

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
#include "wire/tests/loopback_capture.h"
#include "wire/tests/tshark_capture.h"

namespace {

using Clock = std::chrono::steady_clock;
using prestest::ShapeType;

constexpr DDS_DomainId_t DOMAIN_ID = 81;
// The large samples' lengths (octets of data in a Blob) and how many of each a row writes.
constexpr uint32_t LARGE_LENGTHS[] = {60000, 1000000};
constexpr int LARGE_SAMPLES = 5;

struct Settings {
    int samples = 5000;
    std::chrono::seconds bound{120};
    int runs = 3;
    std::string only;
    std::string captures;  // where each run's capture is kept (empty: removed)
};

// --captures: each run's capture is copied there as NNN.pcapng.
std::string g_keepCaptures;
int g_captureNumber = 0;

struct Peer {
    const char *name;
    std::string (*path)();
};

const Peer CYCLONE = {"Cyclone", disctest::ShapePeer_path};
const Peer FASTDDS = {"Fast DDS", disctest::FastddsPeer_path};

// What one run of a row measured: seconds, or the count that arrived within the bound; the DATA
// and DATA_FRAG submessages of user writers in the capture (-1: not counted).
struct Outcome {
    bool done = false;
    double seconds = 0;
    int arrived = 0;
    long dataSent = -1;
    std::string note;
};

std::vector<long> LossyDelivery_numbers(const std::string &list) {
    std::vector<long> numbers;
    std::istringstream items(list);
    std::string item;
    while (std::getline(items, item, ',')) {
        if (!item.empty()) {
            numbers.push_back(strtol(item.c_str(), nullptr, 0));
        }
    }
    return numbers;
}

// The DATA and DATA_FRAG submessages of user-defined writers (entity kinds 0x02 and 0x03) in
// tshark's lines of submessage ids and writer entity kinds (one line a frame; a kind for each
// entity submessage, in order).
long LossyDelivery_countUserData(const std::string &lines) {
    const std::set<long> entitySubmessages = {0x06, 0x07, 0x08, 0x12, 0x13, 0x15, 0x16};
    long count = 0;
    std::istringstream in(lines);
    std::string line;
    while (std::getline(in, line)) {
        const size_t tab = line.find('\t');
        const std::vector<long> ids = LossyDelivery_numbers(line.substr(0, tab));
        const std::vector<long> kinds =
            tab == std::string::npos ? std::vector<long>() : LossyDelivery_numbers(line.substr(tab + 1));
        size_t k = 0;
        for (const long id : ids) {
            if (entitySubmessages.count(id) == 0 || k >= kinds.size()) {
                continue;
            }
            const long kind = kinds[k++];
            count += (id == 0x15 || id == 0x16) && (kind == 0x02 || kind == 0x03) ? 1 : 0;
        }
    }
    return count;
}

// The capture of one run, from the start of its loss to its end.
class RunCapture {
public:
    RunCapture() {
        char pattern[] = "/tmp/lossy_delivery_XXXXXX";
        if (mkdtemp(pattern) != nullptr) {
            directory_ = pattern;
            capture_ = std::make_unique<LoopbackCapture>(directory_ / "run.pcapng");
            capturing_ = capture_->waitUntilCapturing(std::chrono::seconds(10));
        }
    }
    ~RunCapture() {
        capture_.reset();
        if (!directory_.empty() && !g_keepCaptures.empty()) {
            char name[32];
            snprintf(name, sizeof(name), "%03d.pcapng", ++g_captureNumber);
            std::error_code ignored;
            std::filesystem::copy_file(directory_ / "run.pcapng",
                                       std::filesystem::path(g_keepCaptures) / name,
                                       std::filesystem::copy_options::overwrite_existing, ignored);
        }
        if (!directory_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(directory_, ignored);
        }
    }
    RunCapture(const RunCapture &) = delete;
    RunCapture &operator=(const RunCapture &) = delete;

    // The user writers' DATA and DATA_FRAG submessages in the capture, stopped first; -1 when it
    // did not capture or tshark cannot read it.
    long userData() {
        if (!capturing_) {
            return -1;
        }
        capture_->stop();
        bool ok = false;
        const std::string out =
            runTshark({"-r", (directory_ / "run.pcapng").string(), "-Y", "rtps", "-T", "fields", "-e",
                       "rtps.sm.id", "-e", "rtps.sm.wrEntityId.entityKind"},
                      &ok);
        return ok ? LossyDelivery_countUserData(out) : -1;
    }

private:
    std::filesystem::path directory_;
    std::unique_ptr<LoopbackCapture> capture_;
    bool capturing_ = false;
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
    // blocking: the writer's maximum blocking time in seconds (0: the default).
    DDS_DataWriter *writer(bool asynchronous, int blocking = 0) {
        DDS_DataWriterQos q;
        DDS_DataWriterQos_initialize(&q);
        DDS_Publisher_get_default_datawriter_qos(publisher, &q);
        q.reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
        if (blocking > 0) {
            q.reliability.max_blocking_time = {blocking, 0};
        }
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

// blob: the octets of data of each Blob sample; 0: ShapeType.
std::vector<std::string> LossyDelivery_peerArguments(const char *mode, uint32_t blob, int count,
                                                     bool writesNow) {
    std::vector<std::string> a = {mode, "-r", "-k", "all", "-i", std::to_string(DOMAIN_ID), "-d", "600"};
    if (blob) {
        a.insert(a.end(), {"-T", "blob", "-s", std::to_string(blob)});
    }
    if (writesNow) {
        a.insert(a.end(), {"-n", std::to_string(count), "-p", "0"});
    }
    return a;
}

// Our writer to the peer's reader; blocking: our writer's maximum blocking time in seconds (0:
// the default). Without the probe, the loss starts before the writer is made (so the match's
// HEARTBEATs may be lost as well) and the first sample is written as soon as the writer matched.
Outcome LossyDelivery_oursToPeer(const Peer &peer, int loss, uint32_t blob, int count,
                                 const Settings &settings, int blocking = 0, bool probeFirst = true) {
    Outcome o;
    disctest::ShapePeerProcess sub;
    if (!sub.startProgram(peer.path(), LossyDelivery_peerArguments("sub", blob, count, false))) {
        o.note = "peer not built";
        return o;
    }
    if (!probeFirst &&
        sub.waitForLine([](const std::string &l) { return LossyDelivery_startsWith(l, "ready "); },
                        std::chrono::seconds(30))
            .empty()) {
        o.note = "peer not ready";
        return o;
    }
    Ours ours(blob != 0);
    std::unique_ptr<RunCapture> capture;
    commendtest::InputLoss drop;
    if (!probeFirst) {
        capture = std::make_unique<RunCapture>();
        if (loss > 0 && !drop.start(loss)) {
            o.note = drop.error();
            return o;
        }
    }
    DDS_DataWriter *writer = ours.ok() ? ours.writer(blob != 0, blocking) : nullptr;
    if (writer == nullptr || !LossyDelivery_writerMatched(writer)) {
        o.note = "no match";
        return o;
    }
    const DDS_Duration_t acknowledged = {10, 0};
    const prestest::BlobSample probeBlob = prestest::Blob_make(0, blob, 0);
    const ShapeType probeShape = prestest::Shape_make("PROBE", 0, 0, 1);
    const void *probe = blob ? static_cast<const void *>(&probeBlob) : static_cast<const void *>(&probeShape);
    if (probeFirst &&
        !disctest::ShapePeer_syncWith(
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
    if (probeFirst) {
        capture = std::make_unique<RunCapture>();
        if (loss > 0 && !drop.start(loss)) {
            o.note = drop.error();
            return o;
        }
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
            blob ? prestest::Blob_make(i, blob, (uint32_t)i) : prestest::BlobSample();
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
    drop.stop();
    o.dataSent = capture->userData();
    return o;
}

// The peer's writer to our reader: told to write once both matched and the loss started.
Outcome LossyDelivery_peerToOurs(const Peer &peer, int loss, int count, const Settings &settings) {
    Outcome o;
    Ours ours(false);
    DDS_DataReader *reader = ours.ok() ? ours.reader() : nullptr;
    disctest::ShapePeerProcess pub;
    std::vector<std::string> arguments = LossyDelivery_peerArguments("pub", false, count, true);
    arguments.insert(arguments.end(), {"-m", "1", "-W", "-c", "PURPLE"});
    if (reader == nullptr || !pub.startProgram(peer.path(), arguments)) {
        o.note = "cannot start";
        return o;
    }
    if (!LossyDelivery_readerMatched(reader) ||
        pub.waitForLine([](const std::string &l) { return l == "matched 1"; }, std::chrono::seconds(30))
            .empty()) {
        o.note = "no match";
        return o;
    }
    RunCapture capture;
    commendtest::InputLoss drop;
    if (loss > 0 && !drop.start(loss)) {
        o.note = drop.error();
        return o;
    }
    const auto start = Clock::now();
    if (!pub.signal(SIGUSR1)) {
        o.note = "no write";
        return o;
    }
    o.done = LossyDelivery_waitFor(
        [&] {
            ShapeType shape = {};
            DDS_SampleInfo info = {};
            while (DDS_DataReader_read_or_take_next_sample_untypedI(reader, &shape, &info,
                                                                    DDS_BOOLEAN_TRUE) == DDS_RETCODE_OK) {
                o.arrived += info.valid_data ? 1 : 0;
            }
            return o.arrived >= count;
        },
        settings.bound);
    o.seconds = LossyDelivery_since(start);
    drop.stop();
    o.dataSent = capture.userData();
    return o;
}

// One peer's writer to another's (or the same program's) reader, told to write once both matched
// and the loss started.
Outcome LossyDelivery_peerToPeer(const Peer &writerPeer, const Peer &readerPeer, int loss, uint32_t blob,
                                 int count, const Settings &settings) {
    Outcome o;
    disctest::ShapePeerProcess sub;
    disctest::ShapePeerProcess pub;
    std::vector<std::string> pubArguments = LossyDelivery_peerArguments("pub", blob, count, true);
    pubArguments.insert(pubArguments.end(), {"-m", "1", "-W"});
    if (!sub.startProgram(readerPeer.path(), LossyDelivery_peerArguments("sub", blob, count, false)) ||
        !pub.startProgram(writerPeer.path(), pubArguments)) {
        o.note = "peer not built";
        return o;
    }
    const auto matched = [](const std::string &l) { return l == "matched 1"; };
    if (pub.waitForLine(matched, std::chrono::seconds(30)).empty() ||
        sub.waitForLine(matched, std::chrono::seconds(30)).empty()) {
        o.note = "no match";
        return o;
    }
    RunCapture capture;
    commendtest::InputLoss drop;
    if (loss > 0 && !drop.start(loss)) {
        o.note = drop.error();
        return o;
    }
    const auto start = Clock::now();
    if (!pub.signal(SIGUSR1)) {
        o.note = "no write";
        return o;
    }
    const auto counted = [&] { return (int)sub.linesStartingWith("sample ").size(); };
    o.done = LossyDelivery_waitFor([&] { return counted() >= count; }, settings.bound);
    o.seconds = LossyDelivery_since(start);
    o.arrived = counted();
    drop.stop();
    o.dataSent = capture.userData();
    return o;
}

struct Row {
    std::string what;
    int expected;
    std::vector<Outcome> runs;
};

// The median of the values (the mean of the middle two for an even count); 0 for none.
double LossyDelivery_median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

void LossyDelivery_run(std::vector<Row> *rows, const Settings &settings, const std::string &what,
                       int expected, const std::function<Outcome()> &measure) {
    if (!settings.only.empty()) {
        // Substrings separated by '|': a row that holds any of them runs.
        bool wanted = false;
        std::istringstream parts(settings.only);
        std::string part;
        while (!wanted && std::getline(parts, part, '|')) {
            wanted = !part.empty() && what.find(part) != std::string::npos;
        }
        if (!wanted) {
            return;
        }
    }
    rows->push_back({what, expected, {}});
    for (int run = 1; run <= settings.runs; ++run) {
        fprintf(stderr, "%s, run %d ...\n", what.c_str(), run);
        rows->back().runs.push_back(measure());
        const Outcome &o = rows->back().runs.back();
        fprintf(stderr, "  %s, %d arrived, %ld DATA sent\n",
                LossyDelivery_format(o, settings, expected).c_str(), o.arrived, o.dataSent);
    }
}

// A row's cells: each run, the median (over the bound when most runs were), the samples that
// arrived in the median run, and the DATA per sample (median).
std::vector<std::string> LossyDelivery_cells(const Row &row, const Settings &settings) {
    std::vector<std::string> cells;
    std::vector<double> seconds;
    std::vector<double> dataPerSample;
    for (const Outcome &o : row.runs) {
        cells.push_back(LossyDelivery_format(o, settings, row.expected));
        if (!o.note.empty()) {
            continue;
        }
        seconds.push_back(o.done ? o.seconds : 1e9);
        if (o.dataSent >= 0 && o.arrived > 0) {
            dataPerSample.push_back((double)o.dataSent / row.expected);
        }
    }
    char text[64];
    const double median = LossyDelivery_median(seconds);
    if (seconds.empty()) {
        snprintf(text, sizeof(text), "-");
    } else if (median >= (double)settings.bound.count()) {  // an even count may halve a run past the bound
        snprintf(text, sizeof(text), "> %lld s", (long long)settings.bound.count());
    } else {
        snprintf(text, sizeof(text), "**%.3f s**", median);
    }
    cells.push_back(text);
    int arrived = 0;
    for (const Outcome &o : row.runs) {
        arrived = std::max(arrived, o.arrived);
    }
    snprintf(text, sizeof(text), "%d", arrived);
    cells.push_back(text);
    if (dataPerSample.empty()) {
        snprintf(text, sizeof(text), "-");
    } else {
        snprintf(text, sizeof(text), "%.2f", LossyDelivery_median(dataPerSample));
    }
    cells.push_back(text);
    return cells;
}

}  // namespace

int main(int argc, char **argv) {
    Settings settings;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (strcmp(argv[i], "--samples") == 0) {
            settings.samples = atoi(argv[i + 1]);
        } else if (strcmp(argv[i], "--bound") == 0) {
            settings.bound = std::chrono::seconds(atoi(argv[i + 1]));
        } else if (strcmp(argv[i], "--runs") == 0) {
            settings.runs = std::max(1, atoi(argv[i + 1]));
        } else if (strcmp(argv[i], "--only") == 0) {
            settings.only = argv[i + 1];
        } else if (strcmp(argv[i], "--captures") == 0) {
            settings.captures = argv[i + 1];
            g_keepCaptures = settings.captures;
        } else {
            fprintf(stderr,
                    "usage: %s [--samples N] [--bound SECONDS] [--runs N] [--only ROW-SUBSTRING[|...]] "
                    "[--captures DIRECTORY]\n",
                    argv[0]);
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
                              [&] { return LossyDelivery_oursToPeer(*peer, loss, 0, n, settings); });
            // Many applications, and both peers' shapes programs, block a write up to 10 s.
            LossyDelivery_run(&rows, settings, std::string("ours (10 s blocking) -> ") + peer->name + suffix,
                              n, [&] { return LossyDelivery_oursToPeer(*peer, loss, 0, n, settings, 10); });
            // No probe: the reader meets our data (and our first HEARTBEATs) under the loss.
            LossyDelivery_run(
                &rows, settings, std::string("ours (no probe) -> ") + peer->name + suffix, n,
                [&] { return LossyDelivery_oursToPeer(*peer, loss, 0, n, settings, 0, false); });
            LossyDelivery_run(&rows, settings, std::string(peer->name) + " -> ours" + suffix, n,
                              [&] { return LossyDelivery_peerToOurs(*peer, loss, n, settings); });
            LossyDelivery_run(&rows, settings, std::string(peer->name) + " -> " + peer->name + suffix, n,
                              [&] { return LossyDelivery_peerToPeer(*peer, *peer, loss, 0, n, settings); });
        }
    }
    for (const uint32_t length : LARGE_LENGTHS) {
        const std::string large = ", " + std::to_string(LARGE_SAMPLES) + " x " +
                                  (length >= 1000000 ? std::to_string(length / 1000000) + " MB"
                                                     : std::to_string(length / 1000) + " KB") +
                                  ", asynchronous";
        for (const Peer *peer : {&CYCLONE, &FASTDDS}) {
            LossyDelivery_run(
                &rows, settings, std::string("ours -> ") + peer->name + large, LARGE_SAMPLES,
                [&] { return LossyDelivery_oursToPeer(*peer, 0, length, LARGE_SAMPLES, settings); });
            LossyDelivery_run(
                &rows, settings, std::string("Cyclone -> ") + peer->name + large, LARGE_SAMPLES,
                [&] { return LossyDelivery_peerToPeer(CYCLONE, *peer, 0, length, LARGE_SAMPLES, settings); });
        }
        LossyDelivery_run(&rows, settings, std::string("Fast DDS -> Fast DDS") + large, LARGE_SAMPLES, [&] {
            return LossyDelivery_peerToPeer(FASTDDS, FASTDDS, 0, length, LARGE_SAMPLES, settings);
        });
    }
    size_t width = 0;
    for (const Row &row : rows) {
        width = std::max(width, row.what.size());
    }
    std::string header = "| " + std::string("delivery (reliable, keep all)") +
                         std::string(width > 29 ? width - 29 : 0, ' ') + " |";
    std::string rule = "|-" + std::string(std::max<size_t>(width, 29), '-') + "-|";
    for (int run = 1; run <= settings.runs; ++run) {
        header += " run " + std::to_string(run) + " |";
        rule += "------|";
    }
    header += " median | samples | DATA per sample |";
    rule += "--------|---------|-----------------|";
    printf("%s\n%s\n", header.c_str(), rule.c_str());
    for (const Row &row : rows) {
        printf("| %-*s |", (int)std::max<size_t>(width, 29), row.what.c_str());
        for (const std::string &cell : LossyDelivery_cells(row, settings)) {
            printf(" %s |", cell.c_str());
        }
        printf("\n");
    }
    return 0;
}

// fastdds_shape_peer: the tests' second interoperability peer, written against another independent
// RTPS implementation (Fast DDS), with the command line and the output of shape_peer.c so that the
// same tests run either. The type support is written by hand (no code generator): ShapeType as in
// ShapeType.idl, and Blob as in BlobType.idl for samples larger than a datagram.
//
// Usage: fastdds_shape_peer MODE [OPTIONS], with shape_peer.c's modes, options and lines. Fast DDS
// uses UDPv4 on 127.0.0.1 only (no shared memory): the tests run it inside scripts/netns. -S adds
// Fast DDS's shared memory transport, as its default participant has, whose locators (kind 16) it
// then announces beside the UDP ones. -R sets the data representation of the writer or the
// reader for matching only: the type support writes XCDR1 whatever it names. -B sets the UDP
// sockets' receive buffer (the system's default otherwise, a small part of a 1 MB sample). -F
// registers ShapeType's description, so that the writer filters on its side for a reader with a
// content filter. -C N (sub) makes N readers that come and go, as shape_peer.c's -C.
//
// Each type support keeps MD5 state and a key buffer, so one object serves one thread at a time:
// Fast DDS computes keys under the endpoint's history lock.
#include <signal.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fastcdr/Cdr.h>
#include <fastcdr/FastBuffer.h>
#include <fastcdr/exceptions/Exception.h>
#include <fastdds/rtps/transport/UDPv4TransportDescriptor.h>
#include <fastdds/rtps/transport/shared_mem/SharedMemTransportDescriptor.h>
#include <fastrtps/types/DynamicTypeBuilder.h>
#include <fastrtps/types/DynamicTypeBuilderFactory.h>
#include <fastrtps/types/DynamicTypeBuilderPtr.h>
#include <fastrtps/types/TypeObject.h>
#include <fastrtps/utils/md5.h>
#include <fastdds/dds/domain/DomainParticipant.hpp>
#include <fastdds/dds/domain/DomainParticipantFactory.hpp>
#include <fastdds/dds/publisher/DataWriter.hpp>
#include <fastdds/dds/publisher/DataWriterListener.hpp>
#include <fastdds/dds/publisher/Publisher.hpp>
#include <fastdds/dds/subscriber/DataReader.hpp>
#include <fastdds/dds/subscriber/DataReaderListener.hpp>
#include <fastdds/dds/subscriber/SampleInfo.hpp>
#include <fastdds/dds/subscriber/Subscriber.hpp>
#include <fastdds/dds/topic/TopicDataType.hpp>
#include <fastdds/dds/topic/TypeSupport.hpp>

using namespace eprosima::fastdds::dds;
using eprosima::fastcdr::Cdr;
using eprosima::fastcdr::FastBuffer;
using eprosima::fastrtps::rtps::SerializedPayload_t;

namespace {

volatile sig_atomic_t g_stop = 0;
volatile sig_atomic_t g_go = 0;

void on_signal(int) {
    g_stop = 1;
}

void on_go(int) {
    g_go = 1;
}

struct Shape {
    std::string color;
    int32_t x = 0;
    int32_t y = 0;
    int32_t shapesize = 0;
};

struct Blob {
    int32_t id = 0;
    std::vector<uint8_t> data;
};

constexpr uint32_t SHAPE_COLOR_BOUND = 129;             // string<128> and its NUL
constexpr size_t MAX_COLORS = 8;                        // instances one -c list may name
constexpr uint32_t BLOB_DATA_BOUND = 1024 * 1024 + 64;  // sequence<octet, 1048640>

// ---- type support: XCDR1 behind the encapsulation header ----

// Serializes through write into the payload; false when it does not fit.
template <typename Write>
bool write_payload(SerializedPayload_t *payload, Write write) {
    FastBuffer buffer(reinterpret_cast<char *>(payload->data), payload->max_size);
    Cdr cdr(buffer, Cdr::DEFAULT_ENDIAN, Cdr::DDS_CDR);
    payload->encapsulation = cdr.endianness() == Cdr::BIG_ENDIANNESS ? CDR_BE : CDR_LE;
    try {
        cdr.serialize_encapsulation();
        write(cdr);
    } catch (eprosima::fastcdr::exception::Exception &) {
        return false;
    }
    payload->length = static_cast<uint32_t>(cdr.getSerializedDataLength());
    return true;
}

template <typename Read>
bool read_payload(SerializedPayload_t *payload, Read read) {
    FastBuffer buffer(reinterpret_cast<char *>(payload->data), payload->length);
    Cdr cdr(buffer, Cdr::DEFAULT_ENDIAN, Cdr::DDS_CDR);
    try {
        cdr.read_encapsulation();
        payload->encapsulation = cdr.endianness() == Cdr::BIG_ENDIANNESS ? CDR_BE : CDR_LE;
        read(cdr);
    } catch (eprosima::fastcdr::exception::Exception &) {
        return false;
    }
    return true;
}

// The key hash from the key serialized big-endian: the octets themselves, zero padded, when the
// key's maximum serialized size is 16 octets or less; otherwise (or when forced) their MD5.
void key_hash(const char *key, size_t length, bool use_md5, InstanceHandle_t *handle) {
    if (use_md5) {
        MD5 md5;
        md5.init();
        md5.update(key, static_cast<MD5::size_type>(length));
        md5.finalize();
        for (int i = 0; i < 16; ++i) {
            handle->value[i] = md5.digest[i];
        }
    } else {
        for (size_t i = 0; i < 16; ++i) {
            handle->value[i] = i < length ? static_cast<uint8_t>(key[i]) : 0;
        }
    }
}

class ShapeTypeSupport : public TopicDataType {
public:
    ShapeTypeSupport() {
        setName("ShapeType");
        m_typeSize = 4 + 4 + SHAPE_COLOR_BOUND + 3 + 12;
        m_isGetKeyDefined = true;
    }
    bool serialize(void *data, SerializedPayload_t *payload) override {
        const Shape &shape = *static_cast<Shape *>(data);
        return shape.color.size() < SHAPE_COLOR_BOUND && write_payload(payload, [&](Cdr &cdr) {
                   cdr << shape.color << shape.x << shape.y << shape.shapesize;
               });
    }
    bool deserialize(SerializedPayload_t *payload, void *data) override {
        Shape &shape = *static_cast<Shape *>(data);
        return read_payload(payload,
                            [&](Cdr &cdr) { cdr >> shape.color >> shape.x >> shape.y >> shape.shapesize; });
    }
    std::function<uint32_t()> getSerializedSizeProvider(void *data) override {
        return [data] {
            const uint32_t color = 4 + static_cast<uint32_t>(static_cast<Shape *>(data)->color.size()) + 1;
            return 4 + ((color + 3) & ~3u) + 12;
        };
    }
    void *createData() override { return new Shape(); }
    void deleteData(void *data) override { delete static_cast<Shape *>(data); }
    bool getKey(void *data, InstanceHandle_t *handle, bool) override {
        // The key's maximum (4 + 129 octets) exceeds 16: always the MD5.
        char key[4 + SHAPE_COLOR_BOUND] = {};
        FastBuffer buffer(key, sizeof(key));
        Cdr cdr(buffer, Cdr::BIG_ENDIANNESS);
        try {
            cdr << static_cast<Shape *>(data)->color;
        } catch (eprosima::fastcdr::exception::Exception &) {
            return false;
        }
        key_hash(key, cdr.getSerializedDataLength(), true, handle);
        return true;
    }
};

class BlobTypeSupport : public TopicDataType {
public:
    BlobTypeSupport() {
        setName("Blob");
        m_typeSize = 4 + 4 + 4 + BLOB_DATA_BOUND;
        m_isGetKeyDefined = true;
    }
    bool serialize(void *data, SerializedPayload_t *payload) override {
        const Blob &blob = *static_cast<Blob *>(data);
        return blob.data.size() <= BLOB_DATA_BOUND &&
               write_payload(payload, [&](Cdr &cdr) { cdr << blob.id << blob.data; });
    }
    bool deserialize(SerializedPayload_t *payload, void *data) override {
        Blob &blob = *static_cast<Blob *>(data);
        return read_payload(payload, [&](Cdr &cdr) { cdr >> blob.id >> blob.data; }) &&
               blob.data.size() <= BLOB_DATA_BOUND;
    }
    std::function<uint32_t()> getSerializedSizeProvider(void *data) override {
        return [data] { return 4 + 4 + 4 + static_cast<uint32_t>(static_cast<Blob *>(data)->data.size()); };
    }
    void *createData() override { return new Blob(); }
    void deleteData(void *data) override { delete static_cast<Blob *>(data); }
    bool getKey(void *data, InstanceHandle_t *handle, bool force_md5) override {
        const uint32_t id = static_cast<uint32_t>(static_cast<Blob *>(data)->id);
        const char key[4] = {static_cast<char>(id >> 24), static_cast<char>(id >> 16),
                             static_cast<char>(id >> 8), static_cast<char>(id)};
        key_hash(key, sizeof(key), force_md5, handle);
        return true;
    }
};

// ---- options, as shape_peer.c parses them ----

enum class Mode { PUB, SUB };

struct Options {
    Mode mode = Mode::PUB;
    bool reliable = true;
    bool transient_local = false;
    bool blob = false;
    bool both = false;
    bool shared_memory = false;
    bool wait_go = false;        // -W
    bool describe_type = false;  // -F
    const char *partition = nullptr;
    const char *participant_name = nullptr;
    long duration_s = 10;
    long domain = 0;
    long period_ms = 100;
    long expect_samples = 0;
    long expect_matches = 0;
    long depth = 1;
    long size = 1000;
    long lease_s = 0;
    long receive_buffer = 0;    // 0: the system's default
    long deadline_ms = 0;       // 0: none
    const char *end = nullptr;  // nullptr, "dispose" or "unregister"
    long fixed_x = -1;          // -1: moving
    long fixed_y = -1;
    long shapesize = 30;
    long strength = -1;                    // < 0: shared ownership
    long lease_ms = 0;                     // 0: the library's liveliness
    long churn = 0;                        // -C: readers that come and go (0: none)
    const char *representation = nullptr;  // nullptr: the library's default; "xcdr1" or "xcdr2"
    std::vector<std::string> colors = {"BLUE"};
};

int usage(const char *program) {
    fprintf(stderr,
            "usage: %s pub|sub [-r|-b] [-t] [-x] [-S] [-P partition] [-N name] [-d seconds] [-i domain] [-c "
            "color]\n"
            "       [-p period_ms] [-n samples] [-m readers] [-k depth|all] [-T shape|blob] [-s octets] [-L "
            "seconds]\n"
            "       [-D deadline_ms] [-E dispose|unregister] [-X x] [-Y y] [-z shapesize] [-o strength]\n"
            "       [-l lease_ms] [-R xcdr1|xcdr2] [-B receive_buffer_octets] [-W] [-F] [-C readers]\n",
            program);
    return 2;
}

bool parse_number(const char *text, long minimum, long maximum, long *value) {
    char *end = nullptr;
    const long parsed = strtol(text, &end, 10);
    if (end == text || *end != '\0' || parsed < minimum || parsed > maximum) {
        return false;
    }
    *value = parsed;
    return true;
}

// The -c list split at its commas: at most MAX_COLORS colours, none empty or longer than 128.
bool split_colors(const char *list, std::vector<std::string> *colors) {
    colors->clear();
    std::string rest = list;
    for (;;) {
        const size_t comma = rest.find(',');
        const std::string color = rest.substr(0, comma);
        if (color.empty() || color.size() >= SHAPE_COLOR_BOUND || colors->size() == MAX_COLORS) {
            return false;
        }
        colors->push_back(color);
        if (comma == std::string::npos) {
            return true;
        }
        rest = rest.substr(comma + 1);
    }
}

bool parse_value(const char *option, const char *value, Options *options) {
    if (strcmp(option, "-P") == 0) {
        options->partition = value;
    } else if (strcmp(option, "-N") == 0) {
        options->participant_name = value;
    } else if (strcmp(option, "-c") == 0) {
        return split_colors(value, &options->colors);
    } else if (strcmp(option, "-E") == 0) {
        options->end = value;
        return strcmp(value, "dispose") == 0 || strcmp(value, "unregister") == 0;
    } else if (strcmp(option, "-R") == 0) {
        options->representation = value;
        return strcmp(value, "xcdr1") == 0 || strcmp(value, "xcdr2") == 0;
    } else if (strcmp(option, "-k") == 0 && strcmp(value, "all") == 0) {
        options->depth = 0;  // keep all
    } else if (strcmp(option, "-T") == 0) {
        options->blob = strcmp(value, "blob") == 0;
        return options->blob || strcmp(value, "shape") == 0;
    } else {
        const long most = 0x7fffffff;
        return (strcmp(option, "-d") == 0 && parse_number(value, 0, most, &options->duration_s)) ||
               (strcmp(option, "-i") == 0 && parse_number(value, 0, 232, &options->domain)) ||
               (strcmp(option, "-p") == 0 && parse_number(value, 0, most, &options->period_ms)) ||
               (strcmp(option, "-n") == 0 && parse_number(value, 0, most, &options->expect_samples)) ||
               (strcmp(option, "-m") == 0 && parse_number(value, 0, most, &options->expect_matches)) ||
               (strcmp(option, "-k") == 0 && parse_number(value, 1, 1000, &options->depth)) ||
               (strcmp(option, "-s") == 0 && parse_number(value, 0, BLOB_DATA_BOUND, &options->size)) ||
               (strcmp(option, "-L") == 0 && parse_number(value, 1, 3600, &options->lease_s)) ||
               (strcmp(option, "-B") == 0 &&
                parse_number(value, 65536, 0x10000000, &options->receive_buffer)) ||
               (strcmp(option, "-D") == 0 && parse_number(value, 1, most, &options->deadline_ms)) ||
               (strcmp(option, "-X") == 0 && parse_number(value, 0, most, &options->fixed_x)) ||
               (strcmp(option, "-Y") == 0 && parse_number(value, 0, most, &options->fixed_y)) ||
               (strcmp(option, "-z") == 0 && parse_number(value, 0, most, &options->shapesize)) ||
               (strcmp(option, "-o") == 0 && parse_number(value, 0, most, &options->strength)) ||
               (strcmp(option, "-l") == 0 && parse_number(value, 1, most, &options->lease_ms)) ||
               (strcmp(option, "-C") == 0 && parse_number(value, 1, 64, &options->churn));
    }
    return true;
}

bool parse_options(int argc, char **argv, Options *options) {
    if (argc < 2 || (strcmp(argv[1], "pub") != 0 && strcmp(argv[1], "sub") != 0)) {
        return false;
    }
    options->mode = strcmp(argv[1], "pub") == 0 ? Mode::PUB : Mode::SUB;
    for (int i = 2; i < argc; i++) {
        const char *option = argv[i];
        if (strcmp(option, "-r") == 0 || strcmp(option, "-b") == 0) {
            options->reliable = strcmp(option, "-r") == 0;
        } else if (strcmp(option, "-t") == 0) {
            options->transient_local = true;
        } else if (strcmp(option, "-x") == 0) {
            options->both = true;
        } else if (strcmp(option, "-S") == 0) {
            options->shared_memory = true;
        } else if (strcmp(option, "-W") == 0) {
            options->wait_go = true;
        } else if (strcmp(option, "-F") == 0) {
            options->describe_type = true;
        } else if (i + 1 >= argc || !parse_value(option, argv[i + 1], options)) {
            return false;
        } else {
            i++;
        }
    }
    return true;
}

// ---- output ----

void print_line(const char *format, ...) __attribute__((format(printf, 1, 2)));
void print_line(const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    vprintf(format, arguments);
    va_end(arguments);
    printf("\n");
    fflush(stdout);
}

// FNV-1a over the octets: what "wrote" and "sample" lines of Blob print.
uint32_t fnv1a(const std::vector<uint8_t> &octets) {
    uint32_t hash = 2166136261u;
    for (uint8_t octet : octets) {
        hash = (hash ^ octet) * 16777619u;
    }
    return hash;
}

void print_sample(const char *verb, const Options &options, const void *sample) {
    if (options.blob) {
        const Blob &blob = *static_cast<const Blob *>(sample);
        print_line("%s %d %zu %08x", verb, blob.id, blob.data.size(), fnv1a(blob.data));
    } else {
        const Shape &shape = *static_cast<const Shape *>(sample);
        print_line("%s %s %d %d %d", verb, shape.color.c_str(), shape.x, shape.y, shape.shapesize);
    }
}

// The status lines of shape_peer.c: matches, deadlines, liveliness and incompatible QoS.
class StatusListener : public DataWriterListener, public DataReaderListener {
public:
    void on_publication_matched(DataWriter *, const PublicationMatchedStatus &status) override {
        print_line("matched %d", status.current_count);
    }
    void on_subscription_matched(DataReader *, const SubscriptionMatchedStatus &status) override {
        print_line("matched %d", status.current_count);
    }
    void on_offered_deadline_missed(DataWriter *, const OfferedDeadlineMissedStatus &status) override {
        print_line("deadline missed %u", status.total_count);
    }
    void on_requested_deadline_missed(DataReader *, const RequestedDeadlineMissedStatus &status) override {
        print_line("deadline missed %u", status.total_count);
    }
    void on_liveliness_changed(DataReader *, const LivelinessChangedStatus &status) override {
        print_line("liveliness %d %d", status.alive_count, status.not_alive_count);
    }
    void on_offered_incompatible_qos(DataWriter *, const OfferedIncompatibleQosStatus &status) override {
        print_line("incompatible %u", static_cast<unsigned>(status.last_policy_id));
    }
    void on_requested_incompatible_qos(DataReader *, const RequestedIncompatibleQosStatus &status) override {
        print_line("incompatible %u", static_cast<unsigned>(status.last_policy_id));
    }
};

// ---- the participant and its endpoints ----

std::chrono::steady_clock::time_point deadline_of(const Options &options) {
    return options.duration_s == 0
               ? std::chrono::steady_clock::time_point::max()
               : std::chrono::steady_clock::now() + std::chrono::seconds(options.duration_s);
}

bool running(std::chrono::steady_clock::time_point deadline) {
    return !g_stop && std::chrono::steady_clock::now() < deadline;
}

DomainParticipant *create_participant(const Options &options) {
    DomainParticipantQos qos = PARTICIPANT_QOS_DEFAULT;
    if (options.participant_name != nullptr) {
        qos.name(options.participant_name);
    }
    qos.transport().use_builtin_transports = false;
    auto udp = std::make_shared<eprosima::fastdds::rtps::UDPv4TransportDescriptor>();
    udp->interfaceWhiteList.push_back("127.0.0.1");
    if (options.receive_buffer > 0) {
        udp->receiveBufferSize = static_cast<uint32_t>(options.receive_buffer);
    }
    qos.transport().user_transports.push_back(udp);
    if (options.shared_memory) {
        qos.transport().user_transports.push_back(
            std::make_shared<eprosima::fastdds::rtps::SharedMemTransportDescriptor>());
    }
    if (options.lease_s > 0) {
        auto &discovery = qos.wire_protocol().builtin.discovery_config;
        discovery.leaseDuration = eprosima::fastrtps::Duration_t(static_cast<int32_t>(options.lease_s), 0);
        discovery.leaseDuration_announcementperiod = eprosima::fastrtps::Duration_t(options.lease_s / 4.0);
    }
    return DomainParticipantFactory::get_instance()->create_participant(
        static_cast<DomainId_t>(options.domain), qos);
}

// The one data representation -R names; the type support stays XCDR1, so this is for matching
// only: the cases that use it check that nothing is exchanged.
DataRepresentationQosPolicy *representation_of(DataWriterQos *qos) {
    return &qos->representation();
}
DataRepresentationQosPolicy *representation_of(DataReaderQos *qos) {
    return &qos->type_consistency().representation;
}

template <typename Qos>
void set_endpoint_qos(Qos *qos, const Options &options) {
    if (options.representation != nullptr) {
        representation_of(qos)->m_value = {strcmp(options.representation, "xcdr2") == 0
                                               ? XCDR2_DATA_REPRESENTATION
                                               : XCDR_DATA_REPRESENTATION};
    }
    qos->reliability().kind = options.reliable ? RELIABLE_RELIABILITY_QOS : BEST_EFFORT_RELIABILITY_QOS;
    qos->durability().kind =
        options.transient_local ? TRANSIENT_LOCAL_DURABILITY_QOS : VOLATILE_DURABILITY_QOS;
    if (options.depth == 0) {
        // A keep-all writer waits for acknowledgements once its history is full: under loss that
        // may take seconds, and a write that timed out would end the run.
        qos->reliability().max_blocking_time = eprosima::fastrtps::Duration_t(60, 0);
    }
    qos->history().kind = options.depth == 0 ? KEEP_ALL_HISTORY_QOS : KEEP_LAST_HISTORY_QOS;
    qos->history().depth = static_cast<int32_t>(options.depth == 0 ? 1 : options.depth);
    if (options.deadline_ms > 0) {
        // Whole seconds and nanoseconds: a period made from seconds as a double (0.3) would be
        // 299999999 ns, and a writer offering 300 ms would no longer meet this reader.
        qos->deadline().period =
            eprosima::fastrtps::Duration_t(static_cast<int32_t>(options.deadline_ms / 1000),
                                           static_cast<uint32_t>(options.deadline_ms % 1000 * 1000000));
    }
    if (options.strength >= 0) {
        qos->ownership().kind = EXCLUSIVE_OWNERSHIP_QOS;
    }
    if (options.lease_ms > 0) {
        // A writer must announce its liveliness within its lease: four times a lease. Whole
        // seconds and nanoseconds, as for the deadline: a lease made from 0.3 s as a double is
        // 299999999 ns, which a writer offering 300 ms does not meet.
        const long announcement_ms = options.lease_ms / 4;
        qos->liveliness().kind = AUTOMATIC_LIVELINESS_QOS;
        qos->liveliness().lease_duration =
            eprosima::fastrtps::Duration_t(static_cast<int32_t>(options.lease_ms / 1000),
                                           static_cast<uint32_t>(options.lease_ms % 1000 * 1000000));
        qos->liveliness().announcement_period =
            eprosima::fastrtps::Duration_t(static_cast<int32_t>(announcement_ms / 1000),
                                           static_cast<uint32_t>(announcement_ms % 1000 * 1000000));
    }
    // Large samples: no buffers of the type's maximum made in advance for every slot. Only for
    // them: a reader in this mode refuses every sample without data ("Problem copying
    // CacheChange, received data is: 0 bytes"), so it never shows a dispose or an unregister,
    // and, reliable, holds back everything after the first of them.
    if (options.blob) {
        qos->endpoint().history_memory_policy = eprosima::fastrtps::rtps::DYNAMIC_RESERVE_MEMORY_MODE;
    }
}

struct Peer {
    Options options;
    StatusListener listener;
    DomainParticipant *participant = nullptr;
    Topic *topic = nullptr;
    Publisher *publisher = nullptr;
    Subscriber *subscriber = nullptr;
    DataWriter *writer = nullptr;
    DataReader *reader = nullptr;
};

bool create_writer(Peer *peer) {
    PublisherQos group_qos = PUBLISHER_QOS_DEFAULT;
    if (peer->options.partition != nullptr) {
        group_qos.partition().push_back(peer->options.partition);
    }
    peer->publisher = peer->participant->create_publisher(group_qos);
    if (peer->publisher == nullptr) {
        return false;
    }
    DataWriterQos qos = DATAWRITER_QOS_DEFAULT;
    set_endpoint_qos(&qos, peer->options);
    if (peer->options.blob) {
        // Synchronous writers cannot fragment.
        qos.publish_mode().kind = ASYNCHRONOUS_PUBLISH_MODE;
    }
    if (peer->options.strength >= 0) {
        qos.ownership_strength().value = static_cast<uint32_t>(peer->options.strength);
    }
    if (peer->options.end != nullptr) {
        qos.writer_data_lifecycle().autodispose_unregistered_instances = false;
    }
    peer->writer = peer->publisher->create_datawriter(peer->topic, qos, &peer->listener);
    return peer->writer != nullptr;
}

bool create_subscriber(Peer *peer) {
    SubscriberQos group_qos = SUBSCRIBER_QOS_DEFAULT;
    if (peer->options.partition != nullptr) {
        group_qos.partition().push_back(peer->options.partition);
    }
    peer->subscriber = peer->participant->create_subscriber(group_qos);
    return peer->subscriber != nullptr;
}

DataReaderQos reader_qos(const Options &options) {
    DataReaderQos qos = DATAREADER_QOS_DEFAULT;
    set_endpoint_qos(&qos, options);
    // A Fast DDS reader keeps at most 10 instances (and 400 samples of each) unless told otherwise,
    // and drops what comes beyond; the Cyclone DDS peer's reader keeps what its history holds. Here
    // too only the history limits a case. (The writer keeps its limits: it writes at most
    // MAX_COLORS instances, and one with unlimited resources fails its writes.)
    qos.resource_limits().max_samples = LENGTH_UNLIMITED;
    qos.resource_limits().max_instances = LENGTH_UNLIMITED;
    qos.resource_limits().max_samples_per_instance = LENGTH_UNLIMITED;
    return qos;
}

bool create_reader(Peer *peer) {
    if (!create_subscriber(peer)) {
        return false;
    }
    peer->reader =
        peer->subscriber->create_datareader(peer->topic, reader_qos(peer->options), &peer->listener);
    return peer->reader != nullptr;
}

void print_ready(const char *mode, DomainParticipant *participant) {
    char hex[25] = {};
    const auto &prefix = participant->guid().guidPrefix;
    for (int i = 0; i < 12; i++) {
        snprintf(hex + 2 * i, 3, "%02x", prefix.value[i]);
    }
    print_line("ready %s %s", mode, hex);
}

// The pub's next sample: x and y moving as shape_peer's, or the blob's octets changing with n.
void next_sample(long n, Shape *shape, Blob *blob) {
    shape->x = static_cast<int32_t>(n * 5 % 240);
    shape->y = static_cast<int32_t>(n * 3 % 270);
    for (size_t i = 0; i < blob->data.size(); ++i) {
        blob->data[i] = static_cast<uint8_t>(i * 7 + static_cast<size_t>(n));
    }
}

bool wait_for_readers(DataWriter *writer, long readers, std::chrono::steady_clock::time_point deadline) {
    while (running(deadline)) {
        PublicationMatchedStatus status;
        if (writer->get_publication_matched_status(status) != ReturnCode_t::RETCODE_OK) {
            return false;
        }
        if (status.current_count >= readers) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Disposes or unregisters the sample's instance as -E says; false on a failed call.
bool end_instance(Peer *peer, void *sample) {
    const Options &options = peer->options;
    const bool dispose = strcmp(options.end, "dispose") == 0;
    const ReturnCode_t result = dispose ? peer->writer->dispose(sample, HANDLE_NIL)
                                        : peer->writer->unregister_instance(sample, HANDLE_NIL);
    if (result != ReturnCode_t::RETCODE_OK) {
        fprintf(stderr, "%s failed\n", options.end);
        return false;
    }
    const std::string name =
        options.blob ? std::to_string(static_cast<Blob *>(sample)->id) : static_cast<Shape *>(sample)->color;
    print_line("%s %s", dispose ? "disposed" : "unregistered", name.c_str());
    return true;
}

// Writes sample n of every instance (one blob, or each colour); false on a failed call.
bool write_tick(Peer *peer, long n, bool last, Shape *shape, Blob *blob) {
    const Options &options = peer->options;
    void *sample = options.blob ? static_cast<void *>(blob) : static_cast<void *>(shape);
    for (size_t c = 0; c < (options.blob ? 1 : options.colors.size()); ++c) {
        shape->color = options.colors[c];
        next_sample(n, shape, blob);
        if (options.fixed_x >= 0) {
            shape->x = static_cast<int32_t>(options.fixed_x);
        }
        if (options.fixed_y >= 0) {
            shape->y = static_cast<int32_t>(options.fixed_y);
        }
        if (!peer->writer->write(sample)) {
            fprintf(stderr, "DataWriter::write failed\n");
            return false;
        }
        print_sample("wrote", options, sample);
        if (last && options.end != nullptr && !end_instance(peer, sample)) {
            return false;
        }
    }
    return true;
}

int run_publisher(Peer *peer) {
    const Options &options = peer->options;
    const auto deadline = deadline_of(options);
    print_ready("pub", peer->participant);
    if (options.expect_matches > 0 && !wait_for_readers(peer->writer, options.expect_matches, deadline)) {
        fprintf(stderr, "fewer than %ld matched readers\n", options.expect_matches);
        return 1;
    }
    while (options.wait_go && !g_go && running(deadline)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    Shape shape;
    shape.shapesize = static_cast<int32_t>(options.shapesize);
    Blob blob;
    blob.id = 1;
    blob.data.resize(static_cast<size_t>(options.size));
    long written = 0;
    // With -n, the pub writes that many samples and then stays (its history serves late joiners).
    while (running(deadline)) {
        if (options.expect_samples == 0 || written < options.expect_samples) {
            if (!write_tick(peer, written, written + 1 == options.expect_samples, &shape, &blob)) {
                return 1;
            }
            written++;
            if (options.period_ms == 0) {
                continue;  // as fast as the writer takes them
            }
        }
        std::this_thread::sleep_for(
            std::chrono::milliseconds(options.period_ms > 0 ? options.period_ms : 100));
    }
    print_line("done %ld", written);
    return 0;
}

// Instances by key hash, so that a sample without data names the instance as shape_peer does (the
// reader gives no key with it).
using InstanceNames = std::map<std::vector<uint8_t>, std::string>;

std::vector<uint8_t> key_of(const InstanceHandle_t &handle) {
    std::vector<uint8_t> key(16);
    for (size_t i = 0; i < key.size(); ++i) {
        key[i] = handle.value[i];
    }
    return key;
}

// Takes everything the reader holds and prints it; the number of valid samples, or -1.
long take_and_print(Peer *peer, void *sample, InstanceNames *names) {
    long valid = 0;
    SampleInfo info;
    ReturnCode_t result;
    while ((result = peer->reader->take_next_sample(sample, &info)) == ReturnCode_t::RETCODE_OK) {
        if (info.valid_data) {
            print_sample("sample", peer->options, sample);
            (*names)[key_of(info.instance_handle)] = peer->options.blob
                                                         ? std::to_string(static_cast<Blob *>(sample)->id)
                                                         : static_cast<Shape *>(sample)->color;
            valid++;
            continue;
        }
        const auto name = names->find(key_of(info.instance_handle));
        const char *what =
            info.instance_state == NOT_ALIVE_DISPOSED_INSTANCE_STATE ? "disposed" : "unregistered";
        print_line("%s %s", what, name != names->end() ? name->second.c_str() : "?");
    }
    return result == ReturnCode_t::RETCODE_NO_DATA ? valid : -1;
}

int run_subscriber(Peer *peer) {
    const Options &options = peer->options;
    const auto deadline = deadline_of(options);
    Shape shape;
    Blob blob;
    void *sample = options.blob ? static_cast<void *>(&blob) : static_cast<void *>(&shape);
    InstanceNames names;
    long received = 0;
    print_ready("sub", peer->participant);
    while (running(deadline) && (options.expect_samples == 0 || received < options.expect_samples)) {
        // Bounded waits, so that a signal or the deadline is seen within 100 ms.
        peer->reader->wait_for_unread_message(eprosima::fastrtps::Duration_t(0.1));
        const long taken = take_and_print(peer, sample, &names);
        if (taken < 0) {
            fprintf(stderr, "DataReader::take_next_sample failed\n");
            return 1;
        }
        received += taken;
    }
    print_line("done %ld", received);
    if (options.expect_samples > 0 && received < options.expect_samples) {
        fprintf(stderr, "received %ld of %ld samples\n", received, options.expect_samples);
        return 1;
    }
    return 0;
}

// -C: options.churn readers of the topic in one subscriber, each deleted when its lifetime (a random
// 0.2 to 3 s) ends and made again at once, until the duration ends; what they get is taken and
// dropped, and their matches are not printed.
int run_churn(Peer *peer) {
    const Options &options = peer->options;
    const auto deadline = deadline_of(options);
    if (!create_subscriber(peer)) {
        fprintf(stderr, "cannot create the subscriber\n");
        return 1;
    }
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> lifetime_ms(200, 3000);
    const DataReaderQos qos = reader_qos(options);
    std::vector<DataReader *> readers(static_cast<size_t>(options.churn), nullptr);
    std::vector<std::chrono::steady_clock::time_point> ends(readers.size());
    Shape shape;
    Blob blob;
    void *sample = options.blob ? static_cast<void *>(&blob) : static_cast<void *>(&shape);
    long made = 0;
    long taken = 0;
    print_ready("sub", peer->participant);
    while (running(deadline)) {
        const auto now = std::chrono::steady_clock::now();
        for (size_t i = 0; i < readers.size(); ++i) {
            if (readers[i] != nullptr && now >= ends[i]) {
                peer->subscriber->delete_datareader(readers[i]);
                readers[i] = nullptr;
            }
            if (readers[i] == nullptr) {
                readers[i] = peer->subscriber->create_datareader(peer->topic, qos);
                if (readers[i] == nullptr) {
                    fprintf(stderr, "cannot create the reader\n");
                    return 1;
                }
                ends[i] = now + std::chrono::milliseconds(lifetime_ms(random));
                made++;
            }
            SampleInfo info;
            while (readers[i]->take_next_sample(sample, &info) == ReturnCode_t::RETCODE_OK) {
                taken++;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (DataReader *reader : readers) {
        if (reader != nullptr) {
            peer->subscriber->delete_datareader(reader);
        }
    }
    print_line("churned %ld %ld", made, taken);
    return 0;
}

// ShapeType's description (its type object) in Fast DDS's registry of types, as its code generator
// registers it: with it Fast DDS's SQL filter can read the type, and its writer filters on its side
// for a reader with a content filter (without it, the reader filters what it gets).
void describe_shape_type() {
    using namespace eprosima::fastrtps::types;
    DynamicTypeBuilderFactory *factory = DynamicTypeBuilderFactory::get_instance();
    DynamicTypeBuilder_ptr builder = factory->create_struct_builder();
    builder->set_name("ShapeType");
    builder->add_member(0, "color", factory->create_string_type(SHAPE_COLOR_BOUND - 1));
    builder->add_member(1, "x", factory->create_int32_type());
    builder->add_member(2, "y", factory->create_int32_type());
    builder->add_member(3, "shapesize", factory->create_int32_type());
    builder->apply_annotation_to_member(0, ANNOTATION_KEY_ID, "value", "true");
    DynamicType_ptr type = builder->build();
    TypeObject complete;
    factory->build_type_object(type, complete, true);
    TypeObject minimal;
    factory->build_type_object(type, minimal, false);
}

int run(Peer *peer) {
    const Options &options = peer->options;
    if (options.describe_type && !options.blob) {
        describe_shape_type();
    }
    TypeSupport type(options.blob ? static_cast<TopicDataType *>(new BlobTypeSupport())
                                  : static_cast<TopicDataType *>(new ShapeTypeSupport()));
    peer->participant = create_participant(options);
    if (peer->participant == nullptr || type.register_type(peer->participant) != ReturnCode_t::RETCODE_OK) {
        fprintf(stderr, "cannot create the participant or register the type\n");
        return 1;
    }
    peer->topic = peer->participant->create_topic(options.blob ? "Blob" : "Square", type.get_type_name(),
                                                  TOPIC_QOS_DEFAULT);
    const bool pub = options.mode == Mode::PUB;
    if (peer->topic != nullptr && options.churn > 0 && !pub) {
        return run_churn(peer);
    }
    if (peer->topic == nullptr || ((pub || options.both) && !create_writer(peer)) ||
        ((!pub || options.both) && !create_reader(peer))) {
        fprintf(stderr, "cannot create the topic, writer or reader\n");
        return 1;
    }
    return pub ? run_publisher(peer) : run_subscriber(peer);
}

}  // namespace

int main(int argc, char **argv) {
    Peer peer;
    if (!parse_options(argc, argv, &peer.options)) {
        return usage(argv[0]);
    }
    signal(SIGINT, on_signal);
    signal(SIGTERM, on_signal);
    signal(SIGUSR1, on_go);
    const int status = run(&peer);
    if (peer.participant != nullptr) {
        peer.participant->delete_contained_entities();
        DomainParticipantFactory::get_instance()->delete_participant(peer.participant);
    }
    return status;
}

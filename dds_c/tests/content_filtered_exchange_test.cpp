// A reader on a content-filtered topic of "Square" (the rectangle 100 < x < 200, 100 < y < 200 as
// four parameters) between participants of this system, and beside a Cyclone DDS writer: only the
// shapes inside arrive; our writer does not send the others at all (the DATA on loopback, read by
// tshark), while an unfiltered reader of the same topic gets everything; new parameters hold from
// the moment they are set.
// Needs scripts/netns; the Cyclone case needs the shape peer, the wire count dumpcap and tshark.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "dds_c/dds_channel_settings.h"
#include "dds_c/dds_content_filtered_topic.h"
#include "dds_c/dds_data_reader.h"
#include "dds_c/dds_data_writer.h"
#include "dds_c/dds_domain_participant.h"
#include "dds_c/dds_domain_participant_factory.h"
#include "dds_c/dds_participant_default_qos.h"
#include "dds_c/dds_publisher.h"
#include "dds_c/dds_string.h"
#include "dds_c/dds_subscriber.h"
#include "dds_c/dds_topic.h"
#include "dds_c/tests/own_factory_fixture.h"
#include "dds_c/tests/support/eventually.h"
#include "dds_c/tests/support/sql_filter_types.h"
#include "dds_c/tests/support/string_seq_values.h"
#include "disc/tests/support/shape_peer_process.h"
#include "pres/reader/reader_queue_steps.h"
#include "pres/tests/ps_shape_type.h"
#include "wire/tests/loopback_capture.h"
#include "wire/tests/tshark_capture.h"

namespace {

using prestest::ShapeType;
using Point = std::pair<int32_t, int32_t>;

constexpr auto BOUND = std::chrono::seconds(20);
constexpr DDS_DomainId_t DOMAIN_ID = 67;
constexpr const char *PEER_LIFETIME = "60";
constexpr const char *RECTANGLE = "x > %0 and x < %1 and y > %2 and y < %3";
// Our writer's object id: its DATA carry writer entity id 0x000CF702.
constexpr DDS_UnsignedLong WRITER_OBJECT_ID = 0xCF7;

using ddstest::eventually;

// Takes what arrived so far, appending each shape's (x, y).
void takeInto(DDS_DataReader *reader, std::vector<Point> *points) {
    ShapeType shape = {};
    DDS_SampleInfo info = {};
    while (DDS_DataReader_read_or_take_next_sample_untypedI(reader, &shape, &info, DDS_BOOLEAN_TRUE) ==
           DDS_RETCODE_OK) {
        if (info.valid_data) {
            points->emplace_back(shape.x, shape.y);
        }
    }
}

// Sequence numbers of the DATA our writer sent, as tshark reads the capture: each DATA's own
// writer sequence number. A frame may carry more numbers than its DATA: a repair sends the
// samples inside the filter with a GAP over each one outside and a closing HEARTBEAT in the same
// datagram, and those number fields bear the same name; tshark's PDML tells them apart by
// submessage and by their label.
std::set<long> dataSequenceNumbers(const std::filesystem::path &capture, bool *ok) {
    const std::string pdml =
        runTshark({"-r", capture.string(), "-Y", "rtps.sm.id == 0x15 && rtps.sm.wrEntityId == 0x000cf702",
                   "-T", "pdml"},
                  ok);
    std::set<long> numbers;
    bool inData = false;  // within a DATA submessage
    bool ours = false;    // of our writer
    std::istringstream lines(pdml);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("name=\"rtps.sm.id\"") != std::string::npos) {
            inData = line.find("show=\"0x15\"") != std::string::npos;
            ours = false;
        } else if (inData && line.find("name=\"rtps.sm.wrEntityId\"") != std::string::npos) {
            ours = line.find("show=\"0x000cf702\"") != std::string::npos;
        } else if (inData && ours && line.find("showname=\"writerSeqNumber: ") != std::string::npos) {
            const size_t at = line.find("show=\"");
            if (at != std::string::npos) {
                numbers.insert(std::strtol(line.c_str() + at + 6, nullptr, 10));
            }
        }
    }
    return numbers;
}

bool insideRectangle(const Point &p, int low, int high) {
    return p.first > low && p.first < high && p.second > low && p.second < high;
}

// A capture of loopback into a folder of its own, which goes with it; no capture (dumpcap stays
// NULL) when dumpcap or tshark is missing, and the wire checks are skipped.
struct WireCapture {
    std::filesystem::path folder;
    std::filesystem::path file;
    std::unique_ptr<LoopbackCapture> dumpcap;
    ~WireCapture() {
        dumpcap.reset();
        std::error_code ignored;
        if (!folder.empty()) {
            std::filesystem::remove_all(folder, ignored);
        }
    }
    // False when the folder cannot be made or the capture does not begin.
    bool start(const std::string &name) {
        std::string pattern = "/tmp/vorn-" + name + "-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            return false;
        }
        folder = pattern;
        file = folder / (name + ".pcapng");
        if (access("/usr/bin/dumpcap", X_OK) != 0 || access("/usr/bin/tshark", X_OK) != 0) {
            return true;
        }
        dumpcap = std::make_unique<LoopbackCapture>(file);
        return dumpcap->waitUntilCapturing(BOUND);
    }
};

class ContentFilteredExchangeTest : public ddstest::OwnFactoryTest {
protected:
    struct Side {
        DDS_DomainParticipant *participant = nullptr;
        DDS_Topic *topic = nullptr;
    };

    void SetUp() override {
        if (getenv("VORN_IN_PRIVATE_NETNS") == nullptr) {
            GTEST_SKIP() << "needs scripts/netns";
        }
        ASSERT_NO_FATAL_FAILURE(startFactory());
        ASSERT_NO_FATAL_FAILURE(useLoopback());
        qos.discovery_config.min_initial_participant_announcement_period = {0, 50000000};
        qos.discovery_config.max_initial_participant_announcement_period = {0, 100000000};
        // Participants of one process would otherwise meet through shared memory, off the wire.
        qos.transport_builtin.mask = DDS_TRANSPORTBUILTIN_UDPv4;
        plugin = prestest::Shape_plugin();
        // Readers filter the samples the plug-in made, in its layout.
        plugin.typeCode = const_cast<DDS_TypeCode *>(SqlFilterTest_inlineShapeType());
    }
    void TearDown() override {
        for (Side &side : sides) {
            EXPECT_EQ(DDS_DomainParticipant_delete_contained_entities(side.participant), DDS_RETCODE_OK);
            EXPECT_EQ(DDS_DomainParticipantFactory_delete_participant(factory, side.participant),
                      DDS_RETCODE_OK);
        }
        if (factory != nullptr) {
            finishFactory();
        }
    }

    // Each side leaves the list before it goes, so that a failure leaves TearDown nothing gone.
    void deleteSides() {
        while (!sides.empty()) {
            const Side side = sides.back();
            sides.pop_back();
            ASSERT_EQ(DDS_DomainParticipant_delete_contained_entities(side.participant), DDS_RETCODE_OK);
            ASSERT_EQ(DDS_DomainParticipantFactory_delete_participant(factory, side.participant),
                      DDS_RETCODE_OK);
        }
    }

    Side *addParticipant() {
        Side side;
        side.participant =
            DDS_DomainParticipantFactory_create_participant(factory, DOMAIN_ID, &qos, nullptr, 0);
        EXPECT_NE(side.participant, nullptr);
        if (side.participant == nullptr) {
            return nullptr;
        }
        EXPECT_EQ(DDS_DomainParticipant_register_type(side.participant, "ShapeType", &plugin, nullptr),
                  DDS_RETCODE_OK);
        side.topic = DDS_DomainParticipant_create_topic(side.participant, "Square", "ShapeType",
                                                        DDS_TOPIC_QOS_DEFAULT, nullptr, 0);
        EXPECT_NE(side.topic, nullptr);
        sides.push_back(side);
        return &sides.back();
    }

    // A volatile reader of instance access scope unless asked otherwise.
    static DDS_DataReader *makeReader(
        Side *side, DDS_TopicDescription *description,
        DDS_DurabilityQosPolicyKind durability = DDS_VOLATILE_DURABILITY_QOS,
        DDS_Long accessScope = DDS_INSTANCE_PRESENTATION_QOS,
        DDS_ReliabilityQosPolicyKind reliability = DDS_RELIABLE_RELIABILITY_QOS) {
        DDS_SubscriberQos subscriberQos = DDS_SubscriberQos_INITIALIZER;
        EXPECT_EQ(DDS_DomainParticipant_get_default_subscriber_qos(side->participant, &subscriberQos),
                  DDS_RETCODE_OK);
        subscriberQos.presentation.access_scope = accessScope;
        DDS_Subscriber *subscriber =
            DDS_DomainParticipant_create_subscriber(side->participant, &subscriberQos, nullptr, 0);
        DDS_SubscriberQos_finalize(&subscriberQos);
        EXPECT_NE(subscriber, nullptr);
        DDS_DataReaderQos readerQos = DDS_DataReaderQos_INITIALIZER;
        EXPECT_EQ(DDS_Subscriber_get_default_datareader_qos(subscriber, &readerQos), DDS_RETCODE_OK);
        readerQos.reliability.kind = reliability;
        readerQos.history.kind = DDS_KEEP_ALL_HISTORY_QOS;
        readerQos.durability.kind = durability;
        DDS_DataReader *reader =
            DDS_Subscriber_create_datareader(subscriber, description, &readerQos, nullptr, 0);
        DDS_DataReaderQos_finalize(&readerQos);
        return reader;
    }

    static DDS_DataReader *makeFilteredReader(Side *side, const char *name, const char *expression) {
        DDS_StringSeq none = DDS_SEQUENCE_INITIALIZER;
        DDS_ContentFilteredTopic *filtered = DDS_DomainParticipant_create_contentfilteredtopic(
            side->participant, name, side->topic, expression, &none);
        EXPECT_NE(filtered, nullptr);
        return filtered == nullptr ? nullptr
                                   : makeReader(side, DDS_ContentFilteredTopic_as_topicdescription(filtered));
    }

    static DDS_DataReader *makeRectangleReader(
        Side *side, DDS_ContentFilteredTopic **filtered,
        DDS_ReliabilityQosPolicyKind reliability = DDS_RELIABLE_RELIABILITY_QOS) {
        DDS_StringSeq parameters = StringSeq_of({"100", "200", "100", "200"});
        *filtered = DDS_DomainParticipant_create_contentfilteredtopic(side->participant, "SquareInside",
                                                                      side->topic, RECTANGLE, &parameters);
        DDS_StringSeq_finalize(&parameters);
        EXPECT_NE(*filtered, nullptr);
        return *filtered == nullptr
                   ? nullptr
                   : makeReader(side, DDS_ContentFilteredTopic_as_topicdescription(*filtered),
                                DDS_VOLATILE_DURABILITY_QOS, DDS_INSTANCE_PRESENTATION_QOS, reliability);
    }

    // channels: the filter expression of each channel of a multi-channel writer (none: a plain
    // writer), of class channelClass (NULL: the default class, which differs from the readers'
    // SQL filters, so that every channel is linked to every reader); accessScope: its publisher's.
    static DDS_DataWriter *makeWriter(Side *side, DDS_UnsignedLong objectId = WRITER_OBJECT_ID,
                                      const std::vector<std::string> &channels = {},
                                      DDS_DurabilityQosPolicyKind durability = DDS_VOLATILE_DURABILITY_QOS,
                                      const char *channelClass = nullptr,
                                      DDS_Long accessScope = DDS_INSTANCE_PRESENTATION_QOS,
                                      DDS_ReliabilityQosPolicyKind reliability = DDS_RELIABLE_RELIABILITY_QOS,
                                      DDS_HistoryQosPolicyKind history = DDS_KEEP_ALL_HISTORY_QOS) {
        DDS_PublisherQos publisherQos = DDS_PublisherQos_INITIALIZER;
        EXPECT_EQ(DDS_DomainParticipant_get_default_publisher_qos(side->participant, &publisherQos),
                  DDS_RETCODE_OK);
        publisherQos.presentation.access_scope = accessScope;
        DDS_Publisher *publisher =
            DDS_DomainParticipant_create_publisher(side->participant, &publisherQos, nullptr, 0);
        DDS_PublisherQos_finalize(&publisherQos);
        EXPECT_NE(publisher, nullptr);
        DDS_DataWriterQos writerQos;
        DDS_DataWriterQos_initialize(&writerQos);
        EXPECT_EQ(DDS_Publisher_get_default_datawriter_qos(publisher, &writerQos), DDS_RETCODE_OK);
        writerQos.reliability.kind = reliability;
        writerQos.history.kind = history;
        writerQos.protocol.rtps_object_id = objectId;
        writerQos.durability.kind = durability;
        if (channelClass != nullptr) {
            writerQos.multi_channel.filter_name = const_cast<char *>(channelClass);
        }
        const auto count = static_cast<DDS_Long>(channels.size());
        EXPECT_TRUE(DDS_ChannelSettingsSeq_ensure_length(&writerQos.multi_channel.channels, count, count));
        for (DDS_Long i = 0; i < count; ++i) {
            DDS_ChannelSettingsSeq_get_reference(&writerQos.multi_channel.channels, i)->filter_expression =
                DDS_String_dup(channels[static_cast<size_t>(i)].c_str());
        }
        DDS_DataWriter *writer =
            DDS_Publisher_create_datawriter(publisher, side->topic, &writerQos, nullptr, 0);
        DDS_DataWriterQos_finalize(&writerQos);
        return writer;
    }

    static bool writerMatches(DDS_DataWriter *writer, DDS_Long count) {
        DDS_PublicationMatchedStatus matched = {};
        return eventually([&] {
            return DDS_DataWriter_get_publication_matched_status(writer, &matched) == DDS_RETCODE_OK &&
                   matched.current_count == count;
        });
    }

    // The reader's side of a match: a best-effort reader drops what comes from a writer it has
    // not yet discovered, however long the writer has known the reader.
    static bool readerMatches(DDS_DataReader *reader, DDS_Long count) {
        DDS_SubscriptionMatchedStatus matched = {};
        return eventually([&] {
            return DDS_DataReader_get_subscription_matched_status(reader, &matched) == DDS_RETCODE_OK &&
                   matched.current_count == count;
        });
    }

    static void write(DDS_DataWriter *writer, const std::vector<Point> &points) {
        for (const Point &p : points) {
            const ShapeType shape = prestest::Shape_make("RED", p.first, p.second, 30);
            ASSERT_EQ(DDS_DataWriter_write_untyped(writer, &shape, &DDS_HANDLE_NIL), DDS_RETCODE_OK);
        }
    }

    PRESTypePlugin plugin = {};
    std::vector<Side> sides;
};

// Inside and outside in turns; on the rectangle's edges is outside. The last is inside, so that
// once it has arrived everything before it has too.
const std::vector<Point> SHAPES = {{150, 150}, {100, 150}, {101, 199}, {200, 150}, {150, 100}, {199, 101},
                                   {150, 200}, {50, 50},   {120, 180}, {250, 250}, {160, 160}};

std::vector<Point> inside(const std::vector<Point> &points, int low, int high) {
    std::vector<Point> kept;
    for (const Point &p : points) {
        if (insideRectangle(p, low, high)) {
            kept.push_back(p);
        }
    }
    return kept;
}

TEST_F(ContentFilteredExchangeTest, OurWriterSendsOnlyTheShapesInsideWhileAnUnfilteredReaderGetsAll) {
    sides.reserve(3);
    WireCapture wire;
    ASSERT_TRUE(wire.start("cft"));
    Side *filteredSide = addParticipant();
    Side *writerSide = addParticipant();
    ASSERT_NE(filteredSide, nullptr);
    ASSERT_NE(writerSide, nullptr);
    DDS_ContentFilteredTopic *filtered = nullptr;
    DDS_DataReader *reader = makeRectangleReader(filteredSide, &filtered);
    ASSERT_NE(reader, nullptr);
    DDS_DataWriter *writer = makeWriter(writerSide);
    ASSERT_NE(writer, nullptr);
    ASSERT_TRUE(writerMatches(writer, 1));

    ASSERT_NO_FATAL_FAILURE(write(writer, SHAPES));
    const std::vector<Point> expected = inside(SHAPES, 100, 200);
    std::vector<Point> received;
    ASSERT_TRUE(eventually([&] {
        takeInto(reader, &received);
        return received.size() >= expected.size();
    }));
    EXPECT_EQ(received, expected);

    if (wire.dumpcap != nullptr) {
        // Sequence numbers from 1 in the order written: the DATA on the wire are the inside ones'.
        std::set<long> insideNumbers;
        for (size_t i = 0; i < SHAPES.size(); ++i) {
            if (insideRectangle(SHAPES[i], 100, 200)) {
                insideNumbers.insert(static_cast<long>(i + 1));
            }
        }
        bool ok = false;
        const long last = static_cast<long>(SHAPES.size());
        eventually([&] { return dataSequenceNumbers(wire.file, &ok).count(last) == 1; });
        wire.dumpcap->stop();
        EXPECT_EQ(dataSequenceNumbers(wire.file, &ok), insideNumbers) << wire.dumpcap->ending();
        EXPECT_TRUE(ok);
    }

    // A reader without filter, in a participant of its own, gets every shape; the filtered one
    // still only the inside ones.
    Side *plainSide = addParticipant();
    ASSERT_NE(plainSide, nullptr);
    DDS_DataReader *plain = makeReader(plainSide, DDS_Topic_as_topicdescription(plainSide->topic));
    ASSERT_NE(plain, nullptr);
    ASSERT_TRUE(writerMatches(writer, 2));
    ASSERT_NO_FATAL_FAILURE(write(writer, SHAPES));
    // The volatile reader may first be repaired what the writer still holds of the first round
    // (the end of it, in order); then comes the second round whole.
    std::vector<Point> all;
    const auto endsWithTheSecondRound = [&] {
        return all.size() >= SHAPES.size() &&
               std::equal(SHAPES.begin(), SHAPES.end(), all.end() - static_cast<long>(SHAPES.size()));
    };
    ASSERT_TRUE(eventually([&] {
        takeInto(plain, &all);
        return endsWithTheSecondRound();
    })) << all.size();
    const size_t repaired = all.size() - SHAPES.size();
    ASSERT_LE(repaired, SHAPES.size());
    EXPECT_TRUE(std::equal(all.begin(), all.begin() + static_cast<long>(repaired),
                           SHAPES.end() - static_cast<long>(repaired)));
    received.clear();
    ASSERT_TRUE(eventually([&] {
        takeInto(reader, &received);
        return received.size() >= expected.size();
    }));
    EXPECT_EQ(received, expected);

    // New parameters hold from the moment they are set: no shape outside the new rectangle is
    // received after, though the writer may not have heard of the change yet.
    DDS_StringSeq parameters = StringSeq_of({"0", "50", "0", "50"});
    ASSERT_EQ(DDS_ContentFilteredTopic_set_expression_parameters(filtered, &parameters), DDS_RETCODE_OK);
    DDS_StringSeq_finalize(&parameters);
    received.clear();
    bool newInsideArrived = false;
    for (int attempt = 0; attempt < 200 && !newInsideArrived; ++attempt) {
        ASSERT_NO_FATAL_FAILURE(write(writer, {{150, 150}, {10, 10}}));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        takeInto(reader, &received);
        newInsideArrived = !received.empty();
    }
    EXPECT_TRUE(newInsideArrived);
    for (const Point &p : received) {
        EXPECT_TRUE(insideRectangle(p, 0, 50)) << p.first << ", " << p.second;
    }
}

// Each sample our multi-channel writer sent: the writer entity id it came from (each channel is
// an RTPS writer of its own) and the shape's x, read from the serialized data (the color "RED" as
// a 4-octet length and 4 octets, then x, little-endian).
std::vector<std::pair<unsigned long, int32_t>> channelData(const std::filesystem::path &capture,
                                                           const std::vector<unsigned long> &entityIds,
                                                           bool *ok) {
    // A multi-channel writer sends DATA_SESSION (0x14), which carries the sample's number in the
    // whole writer's numbering beside the channel's own.
    std::ostringstream filter;
    filter << "rtps.sm.id == 0x14 && (";
    for (size_t i = 0; i < entityIds.size(); ++i) {
        filter << (i == 0 ? "" : " || ") << "rtps.sm.wrEntityId == " << entityIds[i];
    }
    filter << ")";
    const std::string rows = runTshark({"-r", capture.string(), "-Y", filter.str(), "-T", "fields", "-E",
                                        "occurrence=a", "-e", "rtps.sm.wrEntityId", "-e", "rtps.issueData"},
                                       ok);
    std::vector<std::pair<unsigned long, int32_t>> data;
    std::istringstream lines(rows);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string ids;
        std::string payloads;
        std::getline(fields, ids, '\t');
        std::getline(fields, payloads, '\t');
        std::istringstream idList(ids);
        std::istringstream payloadList(payloads);
        std::string id;
        std::string payload;
        while (std::getline(idList, id, ',') && std::getline(payloadList, payload, ',')) {
            payload.erase(std::remove(payload.begin(), payload.end(), ':'), payload.end());
            if (payload.size() < 24) {
                *ok = false;
                continue;
            }
            uint32_t x = 0;
            for (int octet = 3; octet >= 0; --octet) {
                x = (x << 8) |
                    static_cast<uint32_t>(std::stoul(payload.substr(16 + 2 * octet, 2), nullptr, 16));
            }
            data.emplace_back(std::stoul(id, nullptr, 0), static_cast<int32_t>(x));
        }
    }
    return data;
}

// Two channels, x < 100 and x >= 100: a reader whose filter selects one channel gets that
// channel's shapes, and each channel sends only the shapes its own filter passes.
TEST_F(ContentFilteredExchangeTest, AMultiChannelWritersReadersReceiveFromTheChannelTheirFilterSelects) {
    sides.reserve(2);
    WireCapture wire;
    ASSERT_TRUE(wire.start("channels"));
    Side *readerSide = addParticipant();
    Side *writerSide = addParticipant();
    ASSERT_NE(readerSide, nullptr);
    ASSERT_NE(writerSide, nullptr);
    DDS_DataReader *low = makeFilteredReader(readerSide, "SquareLow", "x < 100");
    DDS_DataReader *high = makeFilteredReader(readerSide, "SquareHigh", "x >= 100");
    ASSERT_NE(low, nullptr);
    ASSERT_NE(high, nullptr);
    // Channel c's engine writer has entity id 0x000CE002 + c * 0x100.
    constexpr DDS_UnsignedLong CHANNELS_OBJECT_ID = 0xCE0;
    constexpr unsigned long FIRST_CHANNEL = 0x000CE002UL;
    // A channel whose expression does not compile refuses the writer rather than lose its samples.
    EXPECT_EQ(makeWriter(writerSide, CHANNELS_OBJECT_ID, {"x < 100", "x >="}), nullptr);
    const std::vector<std::string> channels = {"x < 100", "x >= 100"};
    DDS_DataWriter *writer = makeWriter(writerSide, CHANNELS_OBJECT_ID, channels);
    ASSERT_NE(writer, nullptr);
    ASSERT_TRUE(writerMatches(writer, 2));

    const std::vector<Point> shapes = {{10, 10},  {150, 20}, {99, 30}, {100, 40},
                                       {250, 50}, {0, 60},   {120, 70}};
    ASSERT_NO_FATAL_FAILURE(write(writer, shapes));
    // Once every reader acknowledged every shape, all that will arrive is there.
    const DDS_Duration_t bound = {static_cast<DDS_Long>(BOUND.count()), 0};
    ASSERT_EQ(DDS_DataWriter_wait_for_acknowledgments(writer, &bound), DDS_RETCODE_OK);
    using Pass = bool (*)(const Point &);
    const Pass passes[] = {[](const Point &p) { return p.first < 100; },
                           [](const Point &p) { return p.first >= 100; }};
    auto passing = [&shapes](Pass pass) {
        std::vector<Point> kept;
        std::copy_if(shapes.begin(), shapes.end(), std::back_inserter(kept), pass);
        return kept;
    };
    std::vector<Point> received;
    takeInto(low, &received);
    EXPECT_EQ(received, passing(passes[0]));
    received.clear();
    takeInto(high, &received);
    EXPECT_EQ(received, passing(passes[1]));

    if (wire.dumpcap != nullptr) {
        bool ok = false;
        const std::vector<unsigned long> channelIds = {FIRST_CHANNEL, FIRST_CHANNEL + 0x100};
        eventually([&] { return channelData(wire.file, channelIds, &ok).size() >= shapes.size(); });
        wire.dumpcap->stop();
        std::map<unsigned long, std::set<int32_t>> sent;
        for (const auto &[entityId, x] : channelData(wire.file, channelIds, &ok)) {
            sent[entityId].insert(x);
        }
        EXPECT_TRUE(ok);
        std::map<unsigned long, std::set<int32_t>> expected;
        for (size_t c = 0; c < channels.size(); ++c) {
            std::set<int32_t> &xs = expected[FIRST_CHANNEL + 0x100 * c];
            for (const Point &p : passing(passes[c])) {
                xs.insert(p.first);
            }
        }
        EXPECT_EQ(sent, expected) << wire.dumpcap->ending();
    }
}

// Two overlapping channels, x < 150 and x >= 100: each channel numbers its own samples from 1,
// so a reader linked to both (one without filter, one whose filter meets both) tells them apart
// by the writer's own numbering, and gets every sample once, in the order written, though the
// shapes of 100 <= x < 150 reach it on both channels.
TEST_F(ContentFilteredExchangeTest, AReaderLinkedToSeveralChannelsGetsEverySampleOnceInOrder) {
    sides.reserve(2);
    Side *readerSide = addParticipant();
    Side *writerSide = addParticipant();
    ASSERT_NE(readerSide, nullptr);
    ASSERT_NE(writerSide, nullptr);
    DDS_DataReader *plain = makeReader(readerSide, DDS_Topic_as_topicdescription(readerSide->topic));
    DDS_DataReader *beyond = makeFilteredReader(readerSide, "SquareBeyond", "x > 120");
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(beyond, nullptr);
    DDS_DataWriter *writer = makeWriter(writerSide, 0xCD0, {"x < 150", "x >= 100"});
    ASSERT_NE(writer, nullptr);
    ASSERT_TRUE(writerMatches(writer, 2));
    // A reader's first sample of a writer passes nothing over (a late joiner does not wait for what
    // came before it), so a first sample overtaken by a later one of the other channel would stay
    // hidden: both readers first take a shape that both channels carry.
    const std::vector<Point> anchor = {{130, 0}};
    ASSERT_NO_FATAL_FAILURE(write(writer, anchor));
    for (DDS_DataReader *reader : {plain, beyond}) {
        std::vector<Point> received;
        ASSERT_TRUE(eventually([&] {
            takeInto(reader, &received);
            return !received.empty();
        }));
        ASSERT_EQ(received, anchor);
    }

    const std::vector<Point> shapes = {{10, 1}, {150, 2}, {99, 3},  {120, 4},  {130, 5}, {250, 6},
                                       {0, 7},  {100, 8}, {140, 9}, {149, 10}, {60, 11}, {200, 12}};
    ASSERT_NO_FATAL_FAILURE(write(writer, shapes));
    const DDS_Duration_t bound = {static_cast<DDS_Long>(BOUND.count()), 0};
    ASSERT_EQ(DDS_DataWriter_wait_for_acknowledgments(writer, &bound), DDS_RETCODE_OK);
    std::vector<Point> beyond120;
    std::copy_if(shapes.begin(), shapes.end(), std::back_inserter(beyond120),
                 [](const Point &p) { return p.first > 120; });
    const std::pair<DDS_DataReader *, std::vector<Point>> cases[] = {{plain, shapes}, {beyond, beyond120}};
    for (const auto &readerCase : cases) {
        DDS_DataReader *reader = readerCase.first;
        const std::vector<Point> &expected = readerCase.second;
        std::vector<Point> received;
        ASSERT_TRUE(eventually([&] {
            takeInto(reader, &received);
            return received.size() >= expected.size();
        })) << received.size();
        takeInto(reader, &received);
        EXPECT_EQ(received, expected);
    }
}

// Channels x < 100 and x >= 100 of the SQL class, a reader of topic access scope (its record of
// what it showed counts the writer's numbers) on "x < %0" whose parameter first keeps it to the
// first channel: once the parameter opens the second channel, that channel is linked then, and
// its numbering is its own (a few samples), not the writer's (what the reader showed so far). The
// second channel's kept shape written before the change now passes the reader's filter and
// arrives; what is written after arrives whole, once, in order.
TEST_F(ContentFilteredExchangeTest, AChannelLinkedAfterTheReadersFilterChangedDeliversFromItsOwnStart) {
    sides.reserve(2);
    Side *readerSide = addParticipant();
    Side *writerSide = addParticipant();
    ASSERT_NE(readerSide, nullptr);
    ASSERT_NE(writerSide, nullptr);
    DDS_StringSeq parameters = StringSeq_of({"50"});
    DDS_ContentFilteredTopic *filtered = DDS_DomainParticipant_create_contentfilteredtopic(
        readerSide->participant, "SquareBelow", readerSide->topic, "x < %0", &parameters);
    DDS_StringSeq_finalize(&parameters);
    ASSERT_NE(filtered, nullptr);
    DDS_DataReader *reader = makeReader(readerSide, DDS_ContentFilteredTopic_as_topicdescription(filtered),
                                        DDS_TRANSIENT_LOCAL_DURABILITY_QOS, DDS_TOPIC_PRESENTATION_QOS);
    ASSERT_NE(reader, nullptr);
    DDS_DataWriter *writer =
        makeWriter(writerSide, 0xCC0, {"x < 100", "x >= 100"}, DDS_TRANSIENT_LOCAL_DURABILITY_QOS,
                   DDS_SQLFILTER_NAME, DDS_TOPIC_PRESENTATION_QOS);
    ASSERT_NE(writer, nullptr);
    ASSERT_TRUE(writerMatches(writer, 1));

    // The writer-wide numbers run far ahead of the second channel's own (one shape).
    const Point kept = {150, 3};
    std::vector<Point> before = {{10, 1}, {20, 2}, kept};
    for (int32_t y = 4; y <= 24; ++y) {
        before.emplace_back(y, y);
    }
    ASSERT_NO_FATAL_FAILURE(write(writer, before));
    std::vector<Point> low;
    std::copy_if(before.begin(), before.end(), std::back_inserter(low),
                 [](const Point &p) { return p.first < 50; });
    std::vector<Point> received;
    ASSERT_TRUE(eventually([&] {
        takeInto(reader, &received);
        return received.size() >= low.size();
    }));
    EXPECT_EQ(received, low);

    parameters = StringSeq_of({"1000"});
    ASSERT_EQ(DDS_ContentFilteredTopic_set_expression_parameters(filtered, &parameters), DDS_RETCODE_OK);
    DDS_StringSeq_finalize(&parameters);
    // The second channel's first shape after the change reaches the reader, from whenever the
    // channel is linked at both ends (it is kept), after the kept one before the change.
    const Point probe = {160, 100};
    ASSERT_NO_FATAL_FAILURE(write(writer, {probe}));
    received.clear();
    ASSERT_TRUE(eventually([&] {
        takeInto(reader, &received);
        return std::find(received.begin(), received.end(), probe) != received.end();
    })) << received.size();
    EXPECT_EQ(received, (std::vector<Point>{kept, probe}));

    const std::vector<Point> after = {{170, 101}, {30, 102}, {180, 103}, {190, 104}, {40, 105},
                                      {500, 106}, {99, 107}, {100, 108}, {0, 109},   {999, 110}};
    ASSERT_NO_FATAL_FAILURE(write(writer, after));
    const DDS_Duration_t bound = {static_cast<DDS_Long>(BOUND.count()), 0};
    ASSERT_EQ(DDS_DataWriter_wait_for_acknowledgments(writer, &bound), DDS_RETCODE_OK);
    received.clear();
    ASSERT_TRUE(eventually([&] {
        takeInto(reader, &received);
        return received.size() >= after.size();
    })) << received.size();
    takeInto(reader, &received);
    EXPECT_EQ(received, after);
}

// A square crossing the canvas, as the shapes program's publisher draws it: most of its positions
// lie outside the rectangle; it ends inside.
std::vector<Point> crossing() {
    std::vector<Point> points;
    for (int32_t x = 0; x < 300; x += 5) {
        points.emplace_back(x, 150);
    }
    points.emplace_back(150, 150);
    return points;
}

// The samples a reader's filter turns away are not lost: whichever end filters (our writer for
// our reader), with the shapes program's default QoS (a reliable writer keeping the last sample,
// a best-effort reader) and with both ends best-effort or both reliable, the reader's sample-lost
// count stays 0 while it gets every shape inside.
TEST_F(ContentFilteredExchangeTest, ShapesTheFilterTurnsAwayAreNotCountedLost) {
    const struct {
        const char *name;
        DDS_ReliabilityQosPolicyKind writer;
        DDS_HistoryQosPolicyKind writerHistory;
        DDS_ReliabilityQosPolicyKind reader;
    } cases[] = {
        {"shapes defaults", DDS_RELIABLE_RELIABILITY_QOS, DDS_KEEP_LAST_HISTORY_QOS,
         DDS_BEST_EFFORT_RELIABILITY_QOS},
        {"best-effort", DDS_BEST_EFFORT_RELIABILITY_QOS, DDS_KEEP_LAST_HISTORY_QOS,
         DDS_BEST_EFFORT_RELIABILITY_QOS},
        {"reliable", DDS_RELIABLE_RELIABILITY_QOS, DDS_KEEP_ALL_HISTORY_QOS, DDS_RELIABLE_RELIABILITY_QOS},
    };
    const std::vector<Point> points = crossing();
    const std::vector<Point> expected = inside(points, 100, 200);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        sides.reserve(2);
        Side *readerSide = addParticipant();
        Side *writerSide = addParticipant();
        ASSERT_NE(readerSide, nullptr);
        ASSERT_NE(writerSide, nullptr);
        DDS_ContentFilteredTopic *filtered = nullptr;
        DDS_DataReader *reader = makeRectangleReader(readerSide, &filtered, c.reader);
        ASSERT_NE(reader, nullptr);
        DDS_DataWriter *writer =
            makeWriter(writerSide, WRITER_OBJECT_ID, {}, DDS_VOLATILE_DURABILITY_QOS, nullptr,
                       DDS_INSTANCE_PRESENTATION_QOS, c.writer, c.writerHistory);
        ASSERT_NE(writer, nullptr);
        ASSERT_TRUE(writerMatches(writer, 1));
        ASSERT_TRUE(readerMatches(reader, 1));

        ASSERT_NO_FATAL_FAILURE(write(writer, points));
        std::vector<Point> received;
        ASSERT_TRUE(eventually([&] {
            takeInto(reader, &received);
            return received.size() >= expected.size();  // the last point is inside twice
        })) << received.size();
        EXPECT_EQ(received, expected);
        DDS_SampleLostStatus lost = {};
        ASSERT_EQ(DDS_DataReader_get_sample_lost_status(reader, &lost), DDS_RETCODE_OK);
        EXPECT_EQ(lost.total_count, 0);
        ASSERT_NO_FATAL_FAILURE(deleteSides());
    }
}

TEST_F(ContentFilteredExchangeTest, ACycloneWritersShapesAreFilteredAtOurReader) {
    if (disctest::ShapePeer_path().empty()) {
        GTEST_SKIP() << "the Cyclone DDS peer was not built";
    }
    Side *side = addParticipant();
    ASSERT_NE(side, nullptr);
    DDS_ContentFilteredTopic *filtered = nullptr;
    DDS_DataReader *reader = makeRectangleReader(side, &filtered);
    ASSERT_NE(reader, nullptr);
    // The peer moves BLUE by (5, 3) from (0, 0), x modulo 240 and y modulo 270.
    constexpr int SAMPLES = 50;
    disctest::ShapePeerProcess peer;
    ASSERT_TRUE(peer.start({"pub", "-r", "-i", std::to_string(DOMAIN_ID), "-k", "100", "-n",
                            std::to_string(SAMPLES), "-m", "1", "-p", "20", "-d", PEER_LIFETIME}));
    std::vector<Point> written;
    for (int i = 0; i < SAMPLES; ++i) {
        written.emplace_back(5 * i % 240, 3 * i % 270);
    }
    const std::vector<Point> expected = inside(written, 100, 200);
    ASSERT_FALSE(expected.empty());
    std::vector<Point> received;
    ASSERT_TRUE(eventually([&] {
        takeInto(reader, &received);
        return received.size() >= expected.size();
    })) << peer.transcript();
    ASSERT_FALSE(
        peer.waitForLine([](const std::string &l) { return l.rfind("wrote BLUE 5 147", 0) == 0; }, BOUND)
            .empty())
        << peer.transcript();
    takeInto(reader, &received);
    EXPECT_EQ(received, expected) << peer.transcript();
}

// A Fast DDS writer that knows ShapeType's description filters on its side for our reader and
// sends no GAP for what the filter turned away (to a best-effort reader at all, to a reliable one
// once its history of one sample no longer holds it): our reader still gets every shape inside,
// and its sample-lost count stays 0. The peer moves BLUE by (5, 3) from (0, 0), x modulo 240 and y
// modulo 270: of 200 positions, those of 34 to 39 and 124 to 135 lie inside, each run after many
// outside.
TEST_F(ContentFilteredExchangeTest, AFastDdsWriterThatFiltersForOurReaderLosesNothing) {
    if (disctest::FastddsPeer_path().empty()) {
        GTEST_SKIP() << "the Fast DDS peer was not built";
    }
    const struct {
        const char *name;
        const char *writer;
        DDS_ReliabilityQosPolicyKind reader;
    } cases[] = {
        {"best-effort", "-b", DDS_BEST_EFFORT_RELIABILITY_QOS},
        {"reliable writer, best-effort reader", "-r", DDS_BEST_EFFORT_RELIABILITY_QOS},
        {"reliable", "-r", DDS_RELIABLE_RELIABILITY_QOS},
    };
    constexpr int SAMPLES = 200;
    std::vector<Point> written;
    for (int i = 0; i < SAMPLES; ++i) {
        written.emplace_back(5 * i % 240, 3 * i % 270);
    }
    const std::vector<Point> expected = inside(written, 100, 200);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        sides.reserve(1);
        Side *side = addParticipant();
        ASSERT_NE(side, nullptr);
        DDS_ContentFilteredTopic *filtered = nullptr;
        DDS_DataReader *reader = makeRectangleReader(side, &filtered, c.reader);
        ASSERT_NE(reader, nullptr);
        disctest::ShapePeerProcess peer;
        ASSERT_TRUE(peer.startProgram(disctest::FastddsPeer_path(),
                                      {"pub", c.writer, "-F", "-i", std::to_string(DOMAIN_ID), "-n",
                                       std::to_string(SAMPLES), "-m", "1", "-p", "10", "-d", PEER_LIFETIME}));
        ASSERT_FALSE(
            peer.waitForLine([](const std::string &l) { return l.rfind("wrote BLUE 35 57", 0) == 0; }, BOUND)
                .empty())
            << peer.transcript();
        std::vector<Point> received;
        ASSERT_TRUE(eventually([&] {
            takeInto(reader, &received);
            return !received.empty() && received.back() == expected.back();
        })) << received.size()
            << "\n"
            << peer.transcript();
        // The first shapes inside may come before our reader knew the writer.
        ASSERT_LE(received.size(), expected.size());
        EXPECT_TRUE(std::equal(received.begin(), received.end(), expected.end() - (long)received.size()));
        EXPECT_GT(received.size(), expected.size() / 2);
        DDS_SampleLostStatus lost = {};
        ASSERT_EQ(DDS_DataReader_get_sample_lost_status(reader, &lost), DDS_RETCODE_OK);
        EXPECT_EQ(lost.total_count, 0);
        ASSERT_TRUE(peer.killAtOnce());
        ASSERT_NO_FATAL_FAILURE(deleteSides());
    }
}

// A filter class of the application: passes the shapes of even x, in the reader's own samples.
DDS_ReturnCode_t EvenX_compile(void *, void **compiled, const char *, const DDS_StringSeq *,
                               const DDS_TypeCode *, const char *, void *) {
    static int token;
    *compiled = &token;
    return DDS_RETCODE_OK;
}

DDS_Boolean EvenX_evaluate(void *, void *, const void *sample) {
    return static_cast<const ShapeType *>(sample)->x % 2 == 0;
}

// Whatever the type filters on: a class of the application has no evaluation of serialized
// samples, so a type whose filters run on the serialized form still has the class evaluate the
// reader's own samples.
TEST_F(ContentFilteredExchangeTest, AnApplicationsFilterClassDecidesWhatItsReaderGets) {
    for (const int32_t tag : {PRES_TYPEPLUGIN_TAG_DEFAULT, PRES_READER_QUEUE_SERIALIZED_FILTER_TAG}) {
        SCOPED_TRACE(tag);
        plugin.tag = tag;
        sides.reserve(2);
        Side *readerSide = addParticipant();
        Side *writerSide = addParticipant();
        ASSERT_NE(readerSide, nullptr);
        ASSERT_NE(writerSide, nullptr);
        // Only the reader's participant knows the class: the writer cannot filter for it.
        const DDS_ContentFilter evenX = {EvenX_compile, EvenX_evaluate, nullptr, nullptr};
        ASSERT_EQ(DDS_DomainParticipant_register_contentfilter(readerSide->participant, "EVEN_X", &evenX),
                  DDS_RETCODE_OK);
        DDS_StringSeq none = DDS_SEQUENCE_INITIALIZER;
        DDS_ContentFilteredTopic *filtered = DDS_DomainParticipant_create_contentfilteredtopic_with_filter(
            readerSide->participant, "SquareEven", readerSide->topic, "even x", &none, "EVEN_X");
        ASSERT_NE(filtered, nullptr);
        DDS_DataReader *reader =
            makeReader(readerSide, DDS_ContentFilteredTopic_as_topicdescription(filtered));
        ASSERT_NE(reader, nullptr);
        DDS_DataWriter *writer = makeWriter(writerSide);
        ASSERT_NE(writer, nullptr);
        ASSERT_TRUE(writerMatches(writer, 1));
        ASSERT_NO_FATAL_FAILURE(write(writer, {{1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}}));
        std::vector<Point> received;
        ASSERT_TRUE(eventually([&] {
            takeInto(reader, &received);
            return received.size() >= 3;
        }));
        EXPECT_EQ(received, (std::vector<Point>{{2, 0}, {4, 0}, {6, 0}}));
        EXPECT_NE(DDS_DomainParticipant_unregister_contentfilter(readerSide->participant, "EVEN_X"),
                  DDS_RETCODE_OK);
        ASSERT_EQ(DDS_Subscriber_delete_datareader(DDS_DataReader_get_subscriber(reader), reader),
                  DDS_RETCODE_OK);
        ASSERT_EQ(DDS_DomainParticipant_delete_contentfilteredtopic(readerSide->participant, filtered),
                  DDS_RETCODE_OK);
        EXPECT_EQ(DDS_DomainParticipant_unregister_contentfilter(readerSide->participant, "EVEN_X"),
                  DDS_RETCODE_OK);
        // The next round's participants must not meet these.
        ASSERT_NO_FATAL_FAILURE(deleteSides());
    }
}

}  // namespace

// Publishes ten temperatures of the built-in keyed string type on the topic "Temperatures", one
// instance per room, with the QoS of the profile Examples::Greetings (USER_QOS_PROFILES.xml, read
// from the working folder), once a subscriber has matched; exits 0 when the subscriber has
// acknowledged them all.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "dds_cpp/dds_cpp.h"

namespace {

// publish sets up the topic and writer, holds back until a reader has matched, writes the samples
// and then blocks until they are acknowledged. The first step found to fail makes it return false,
// and main turns that into the exit code. main deletes the entities in either case, so publish has
// no cleanup of its own.
constexpr int TEMPERATURES = 10;
constexpr int BOUND_SECONDS = 30;

// Polls the writer's matched status every 10 ms until at least one reader is matched at that
// moment, or gives up after about 30 seconds. The steady clock keeps the limit unaffected by
// changes to the system time.
bool wait_for_subscriber(DDSDataWriter *writer) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(BOUND_SECONDS);
    DDS_PublicationMatchedStatus matched{};
    while (std::chrono::steady_clock::now() < end) {
        if (writer->get_publication_matched_status(matched) == DDS_RETCODE_OK && matched.current_count > 0) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

bool publish(DDSDomainParticipant *participant) {
    const char *type = DDSKeyedStringTypeSupport::get_type_name();
    DDSKeyedStringTypeSupport::register_type(participant, type);
    DDSTopic *topic = participant->create_topic("Temperatures", type, DDS_TOPIC_QOS_DEFAULT_RECORD, nullptr,
                                                DDS_STATUS_MASK_NONE);
    DDSPublisher *publisher =
        participant->create_publisher(DDS_PUBLISHER_QOS_DEFAULT_RECORD, nullptr, DDS_STATUS_MASK_NONE);
    if (topic == nullptr || publisher == nullptr) {
        return false;
    }
    DDSKeyedStringDataWriter *writer = DDSKeyedStringDataWriter::narrow(publisher->create_datawriter_with_profile(
        topic, "Examples", "Greetings", nullptr, DDS_STATUS_MASK_NONE));
    if (writer == nullptr || !wait_for_subscriber(writer)) {
        return false;
    }
    for (int i = 0; i < TEMPERATURES; ++i) {
        // Even i goes to the kitchen and odd i to the cellar: i = 0 writes kitchen 18, i = 1
        // cellar 19 and i = 9 cellar 27, so each room gets five values.
        const std::string room = i % 2 == 0 ? "kitchen" : "cellar";
        const std::string celsius = std::to_string(18 + i);
        // With the nil handle the middleware works out the instance from the key, here the room.
        if (writer->write(room.c_str(), celsius.c_str(), DDS_HANDLE_NIL) != DDS_RETCODE_OK) {
            return false;
        }
    }
    // main deletes the writer right after this returns, and a deleted writer can no longer resend
    // a sample that was lost.
    return writer->wait_for_acknowledgments(DDS_Duration_t{BOUND_SECONDS, 0}) == DDS_RETCODE_OK;
}

}  // namespace

int main() {
    DDSDomainParticipantFactory *factory = DDSDomainParticipantFactory::get_instance();
    DDSDomainParticipant *participant =
        factory->create_participant(0, DDS_PARTICIPANT_QOS_DEFAULT_RECORD, nullptr, DDS_STATUS_MASK_NONE);
    if (participant == nullptr) {
        std::fprintf(stderr, "no participant\n");
        return 1;
    }
    const bool ok = publish(participant);
    std::printf("publisher: %s\n", ok ? "every temperature acknowledged" : "FAILED");
    // A participant that still contains entities cannot be deleted, so they go first.
    participant->delete_contained_entities();
    factory->delete_participant(participant);
    return ok ? 0 : 1;
}

// Publishes ten readings of the example's own type Reading (reading.h) on the topic "Readings",
// one instance per sensor, with the QoS of the profile Examples::Greetings (USER_QOS_PROFILES.xml,
// read from the working folder), once a subscriber has matched; exits 0 when the subscriber has
// acknowledged them all.
#include <chrono>
#include <cstdio>
#include <thread>

#include "dds_cpp/dds_cpp.h"
#include "reading.h"

namespace {

// publish registers the type, creates the topic and writer, waits for a matching reader, then
// writes typed records and blocks until they are acknowledged. The first failing step returns
// false, which main reports as FAILED with exit code 1. main owns the participant and deletes it,
// with everything created under it, whichever way publish ends.
constexpr int READINGS = 10;
constexpr int BOUND_SECONDS = 30;

// Checks the matched status every 10 ms against a deadline fixed on entry, so the whole wait lasts
// about 30 seconds at most. It counts current matches, so a reader that has already gone does not
// satisfy it.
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
    // Registration must succeed before the topic is created, because create_topic refers to the
    // type by this same name.
    if (ReadingTypeSupport::register_type(participant, ReadingTypeSupport::get_type_name()) !=
        DDS_RETCODE_OK) {
        return false;
    }
    DDSTopic *topic = participant->create_topic("Readings", ReadingTypeSupport::get_type_name(),
                                                DDS_TOPIC_QOS_DEFAULT_RECORD, nullptr, DDS_STATUS_MASK_NONE);
    DDSPublisher *publisher =
        participant->create_publisher(DDS_PUBLISHER_QOS_DEFAULT_RECORD, nullptr, DDS_STATUS_MASK_NONE);
    if (topic == nullptr || publisher == nullptr) {
        return false;
    }
    // narrow turns the untyped writer into one whose write accepts a Reading; a null result ends
    // the run as a failure.
    ReadingDataWriter *writer = ReadingDataWriter::narrow(publisher->create_datawriter_with_profile(
        topic, "Examples", "Greetings", nullptr, DDS_STATUS_MASK_NONE));
    if (writer == nullptr || !wait_for_subscriber(writer)) {
        return false;
    }
    for (int i = 0; i < READINGS; ++i) {
        // The first value alternates between 1 and 2, the second rises every two rounds, and the
        // third grows by 250 each round: i = 0 gives {1, 1, 18000}, i = 1 {2, 1, 18250}, i = 2 {1,
        // 2, 18500} and i = 9 {2, 5, 20250}.
        const Reading reading = {i % 2 + 1, i / 2 + 1, 18000 + 250 * i};
        if (writer->write(reading, DDS_HANDLE_NIL) != DDS_RETCODE_OK) {
            return false;
        }
    }
    // Returning true on the writes alone would let main delete the writer while samples were still
    // undelivered.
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
    std::printf("publisher: %s\n", ok ? "every reading acknowledged" : "FAILED");
    // Emptied first, because the factory refuses to delete a participant that still contains
    // entities.
    participant->delete_contained_entities();
    factory->delete_participant(participant);
    return ok ? 0 : 1;
}

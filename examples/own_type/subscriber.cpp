// Takes the readings of the example's own type Reading (reading.h) on the topic "Readings" in a
// listener, with the QoS of the profile Examples::Greetings (USER_QOS_PROFILES.xml, read from the
// working folder); exits 0 once it has taken ten.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "dds_cpp/dds_cpp.h"
#include "reading.h"

namespace {

constexpr int READINGS = 10;
// The longest main waits for samples; without a bound the program would hang when no publisher
// runs.
constexpr int BOUND_SECONDS = 30;

// Called on the middleware's receive thread whenever samples arrive.
class ReadingListener : public DDSDataReaderListener {
public:
    void on_data_available(DDSDataReader *untyped) override {
        ReadingDataReader *reader = ReadingDataReader::narrow(untyped);
        ReadingSeq readings = DDS_SEQUENCE_INITIALIZER;
        DDS_SampleInfoSeq infos = DDS_SEQUENCE_INITIALIZER;
        // Asks for whatever the reader holds in any state, so samples read before are not left
        // behind. A result other than OK, such as no data, brings no loan and so needs no
        // return_loan.
        if (reader->take(readings, infos, DDS_LENGTH_UNLIMITED, DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE,
                         DDS_ANY_INSTANCE_STATE) != DDS_RETCODE_OK) {
            return;
        }
        // Taken on loan: the sequence points at the reader's own samples until return_loan.
        int valid = 0;
        for (DDS_Long i = 0; i < readings.length; ++i) {
            // An entry without valid data tells of a change to the instance, such as its disposal,
            // and has no reading to print or count.
            if (DDS_SampleInfoSeq_get_reference(&infos, i)->valid_data) {
                const Reading *reading = readings.discontiguous_buffer[i];
                std::printf("subscriber: sensor %d, reading %d: %d.%03d degrees\n", reading->sensor,
                            reading->count, reading->millidegrees / 1000, reading->millidegrees % 1000);
                ++valid;
            }
        }
        // The loan ends before the lock is taken, which keeps the lock short. The reading pointers
        // must not be used after this; just the count is carried on.
        reader->return_loan(readings, infos);
        std::lock_guard<std::mutex> lock(mutex_);
        taken_ += valid;
        changed_.notify_all();
    }

    // The count is tested before the first wait, so readings taken earlier are not missed. The
    // test is for at least ten because one take can bring several; false means the time ran out
    // first.
    bool wait_for_all() {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(BOUND_SECONDS),
                                 [this] { return taken_ >= READINGS; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int taken_ = 0;
};

// The type has to be registered before create_topic names it. Samples may arrive as soon as the
// reader exists, before the wait begins; taken_ keeps their count.
bool subscribe(DDSDomainParticipant *participant, ReadingListener &listener) {
    if (ReadingTypeSupport::register_type(participant, ReadingTypeSupport::get_type_name()) !=
        DDS_RETCODE_OK) {
        return false;
    }
    DDSTopic *topic = participant->create_topic("Readings", ReadingTypeSupport::get_type_name(),
                                                DDS_TOPIC_QOS_DEFAULT_RECORD, nullptr, DDS_STATUS_MASK_NONE);
    DDSSubscriber *subscriber =
        participant->create_subscriber(DDS_SUBSCRIBER_QOS_DEFAULT_RECORD, nullptr, DDS_STATUS_MASK_NONE);
    if (topic == nullptr || subscriber == nullptr) {
        return false;
    }
    DDSDataReader *reader = subscriber->create_datareader_with_profile(topic, "Examples", "Greetings",
                                                                       &listener, DDS_DATA_AVAILABLE_STATUS);
    return reader != nullptr && listener.wait_for_all();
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
    // Declared here rather than in subscribe so that it outlives the reader that calls it.
    ReadingListener listener;
    const bool ok = subscribe(participant, listener);
    std::printf("subscriber: %s\n", ok ? "every reading taken" : "FAILED");
    // A participant that still has entities cannot be deleted. This also clears up what a failed
    // subscribe had already created.
    participant->delete_contained_entities();
    factory->delete_participant(participant);
    return ok ? 0 : 1;
}

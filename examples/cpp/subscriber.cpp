// Takes the temperatures of the built-in keyed string type on the topic "Temperatures" in a
// listener, with the QoS of the profile Examples::Greetings (USER_QOS_PROFILES.xml, read from the
// working folder); exits 0 once it has taken ten.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "dds_cpp/dds_cpp.h"

namespace {

// Samples are taken on the middleware's thread in TemperatureListener, while the main thread
// sleeps in wait_for_all. The two share only the count taken_, guarded by a mutex and signalled
// through a condition variable. subscribe attaches the listener as it creates the reader and then
// waits, so samples may be counted before the wait begins. The listener has to outlive the reader.
constexpr int TEMPERATURES = 10;
constexpr int BOUND_SECONDS = 30;

// Called on the middleware's receive thread whenever samples arrive.
class TemperatureListener : public DDSDataReaderListener {
public:
    void on_data_available(DDSDataReader *untyped) override {
        DDSKeyedStringDataReader *reader = DDSKeyedStringDataReader::narrow(untyped);
        DDS_KeyedStringSeq temperatures = DDS_SEQUENCE_INITIALIZER;
        DDS_SampleInfoSeq infos = DDS_SEQUENCE_INITIALIZER;
        // A failed take, including one that finds no data, lends nothing, so the callback can
        // leave without return_loan.
        if (reader->take(temperatures, infos, DDS_LENGTH_UNLIMITED, DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE,
                         DDS_ANY_INSTANCE_STATE) != DDS_RETCODE_OK) {
            return;
        }
        // Taken on loan: the sequence points at the reader's own samples until return_loan.
        int valid = 0;
        for (DDS_Long i = 0; i < temperatures.length; ++i) {
            // A sample without valid data only reports a change in its instance, so it is neither
            // printed nor counted.
            if (DDS_SampleInfoSeq_get_reference(&infos, i)->valid_data) {
                // The loaned sequence is reached through an array of pointers to samples, not one
                // contiguous block.
                const DDS_KeyedString *sample = temperatures.discontiguous_buffer[i];
                std::printf("subscriber: %s %s\n", sample->key, sample->value);
                ++valid;
            }
        }
        reader->return_loan(temperatures, infos);
        // Locked only now, so printing and returning the loan never hold up the waiting thread.
        std::lock_guard<std::mutex> lock(mutex_);
        taken_ += valid;
        changed_.notify_all();
    }

    bool wait_for_all() {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate is checked before sleeping and after each wake-up, so temperatures counted
        // earlier are not missed and spurious wake-ups do no harm. The 30 seconds cover all ten
        // together; on timeout the result is whether the count was reached.
        return changed_.wait_for(lock, std::chrono::seconds(BOUND_SECONDS), [this] { return taken_ >= TEMPERATURES; });
    }

private:
    // Guards taken_, which the receive thread writes and the main thread reads.
    std::mutex mutex_;
    std::condition_variable changed_;
    int taken_ = 0;
};

bool subscribe(DDSDomainParticipant *participant, TemperatureListener &listener) {
    const char *type = DDSKeyedStringTypeSupport::get_type_name();
    DDSKeyedStringTypeSupport::register_type(participant, type);
    DDSTopic *topic = participant->create_topic("Temperatures", type, DDS_TOPIC_QOS_DEFAULT_RECORD, nullptr,
                                                DDS_STATUS_MASK_NONE);
    DDSSubscriber *subscriber =
        participant->create_subscriber(DDS_SUBSCRIBER_QOS_DEFAULT_RECORD, nullptr, DDS_STATUS_MASK_NONE);
    if (topic == nullptr || subscriber == nullptr) {
        return false;
    }
    // The mask limits the listener to data-available callbacks, which can start before this call
    // returns.
    DDSDataReader *reader = subscriber->create_datareader_with_profile(topic, "Examples", "Greetings", &listener,
                                                                       DDS_DATA_AVAILABLE_STATUS);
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
    // Lives in main rather than in subscribe, so it still exists while the participant and its
    // reader are being deleted below.
    TemperatureListener listener;
    const bool ok = subscribe(participant, listener);
    std::printf("subscriber: %s\n", ok ? "every temperature taken" : "FAILED");
    participant->delete_contained_entities();
    factory->delete_participant(participant);
    return ok ? 0 : 1;
}

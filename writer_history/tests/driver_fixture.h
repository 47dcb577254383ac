#pragma once
// Test fixture for the writer history driver over the in-memory history: a small keyed type
// ("Reading", key id, one value), a clock the test sets, the driver property with test-sized
// defaults, and verbs that write, dispose and unregister and keep the returned loans until the
// test or the teardown gives them back.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "writer_history/driver/driver.h"
#include "writer_history/memory/memory_plugin.h"

namespace whdtest {

struct Reading {
    int32_t id;  // the key
    int32_t value;
};

// What the Reading type plug-in reads from its endpoint data; tests change it.
struct ReadingType {
    int32_t minSize = 8;         // serialized, without encapsulation header
    bool keyed = true;           // get_key_kind answers user key, else no key
    bool failSerialize = false;  // serialize fails
    int32_t tag = PRES_TYPEPLUGIN_TAG_DEFAULT;
    bool bigEndianChecksum = false;  // big-endian data carries one more word: sizes differ by encapsulation
    bool oddTail = false;            // the data ends with one more octet, 0x7F: the writer pads it
    // The largest serialized key the type answers, without header; above 16 octets its key hash
    // counts as a digest. The key itself always serializes as the id's 4 octets.
    int32_t keyMaxSize = 4;
    int32_t serializeCalls = 0;
};

// The table of the Reading type. keyless: get_key_kind answers no key.
PRESTypePlugin Reading_plugin(bool keyless = false);
// 16 octets: the id big-endian, then zeros, as the type's key hash.
MIGKeyHash Reading_keyHash(int32_t id);
// The Reading serialized with its encapsulation header, little-endian.
std::string Reading_serialized(int32_t id, int32_t value);
std::string Reading_serializedKey(int32_t id);

struct ManualClock {
    QAVClock clock;  // first: handed out as the QAVClock
    QAVClockTime now;
};
void ManualClock_init(ManualClock *clock);

inline QAVClockTime ms(int64_t milliseconds) {
    QAVClockTime time;
    time.sec = (int32_t)(milliseconds / 1000);
    time.frac = (uint32_t)(((uint64_t)(milliseconds % 1000) << 32) / 1000);
    return time;
}

inline REDASequenceNumber sn(int64_t value) {
    REDASequenceNumber number;
    REDASequenceNumber_fromInt64(&number, value);
    return number;
}

inline int64_t value(const REDASequenceNumber &number) {
    return REDASequenceNumber_toInt64(&number);
}

inline std::string octets(const char *pointer, int32_t length) {
    return std::string(pointer, pointer + length);
}

// One parameter of an inline QoS list: id, the length field and the value octets.
struct Parameter {
    uint16_t id;
    uint16_t length;
    std::string value;
};
// Walks a little-endian parameter list up to and including the sentinel (returned last with
// its length field). Fails the test on a list that overruns.
std::vector<Parameter> parseParameters(const char *list, int32_t length);

class DriverTest : public ::testing::Test {
protected:
    DriverTest();
    ~DriverTest() override;

    // Creates the driver (asserting success) from property and the fixture's settings.
    void create();
    PRESWriterHistoryDriver *tryCreate();

    // The verbs: 1 or 0 as the driver answers; the samples of the last call are kept on loan.
    int write(int32_t id, int32_t value, PRESInstanceHandle *handle = nullptr,
              const MIGOriginalWriterInfo *writerInfo = nullptr, int skipSendWindowCheck = 0);
    int dispose(int32_t id, PRESInstanceHandle *handle = nullptr);
    // byHandle: the instance named by its key hash alone, without a sample.
    int unregister(int32_t id, const QAVClockTime *sourceTimestamp = nullptr, bool byHandle = false);
    // Gives back every loan the verbs took.
    void finishAll();
    WriterHistorySample *last() const { return count > 0 ? samples[0] : nullptr; }

    int64_t firstNonReclaimable(int32_t session = 0);
    int32_t nonReclaimable(int32_t session = 0);

    PRESWriterHistoryDriverProperty property = PRES_WRITER_HISTORY_DRIVER_PROPERTY_DEFAULT;
    ReadingType type;
    PRESTypePlugin typePlugin;
    ManualClock clock{};
    WriterHistoryPlugin *plugin = nullptr;
    PRESWriterHistoryDriver *driver = nullptr;
    int32_t sessionCount = 1;
    std::vector<PRESPsServiceEncapsulationInfo> encapsulations;
    MIGGuid writerGuid = {{0x0A0B0C0D, 0x01020304, 0xCAFEF00D}, 0x00000102};

    // The out arrays of creation.
    REDASequenceNumber firstAvailable[4]{};
    REDASequenceNumber lastAvailable[4]{};
    REDASequenceNumber firstNonReclaimableAtStart[4]{};

    // What the last verb returned.
    int32_t failReason = 0;
    int32_t count = 0;
    WriterHistorySample *samples[8]{};
    int32_t sessionIndices[8]{};
    std::vector<WriterHistorySample *> loans;
    Reading readings[64]{};  // user samples must outlive their history samples
    int32_t readingCount = 0;
};

}  // namespace whdtest

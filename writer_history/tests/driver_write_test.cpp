// Writing through the driver into the in-memory history: the serialized data and inline QoS of
// writes, disposes and unregisters, the key-hash rules, the send window, instances by sample and
// by 16-octet handle, keys read back, coherent sets and writer-side filters.

#include <gtest/gtest.h>

#include "platform/tests/log_capture.h"
#include "writer_history/tests/driver_fixture.h"

namespace whdtest {
namespace {

// The casts keep the low eight bits of each shifted word, so the least significant octet comes
// first: 42 becomes 2A 00 00 00. Listing the four characters in braces keeps the zero octets,
// which would end a C string.
std::string le32(uint32_t word) {
    return std::string{(char)word, (char)(word >> 8), (char)(word >> 16), (char)(word >> 24)};
}

// The string is built from a pointer range of exactly 16 octets, because a small key such as 7
// gives a hash that is mostly zeros and a C string would stop at the first of them.
std::string keyHashOctets(int32_t id) {
    const MIGKeyHash keyHash = Reading_keyHash(id);
    return std::string(keyHash.value, keyHash.value + 16);
}

// The parsed list includes the closing sentinel as its last element, so callers expect one
// parameter more than those they name. The flag is checked with EXPECT because ASSERT cannot be
// used in a function that returns a value; parsing goes on after a failure.
std::vector<Parameter> inlineQosOf(const WriterHistorySample *sample) {
    EXPECT_NE(sample->flags & 0x2, 0u) << "the inline-QoS flag";
    return parseParameters(sample->inlineQos, sample->inlineQosLength);
}

// Takes the octets of the first serializedData element at the length the sample gives, so surplus
// octets at the end show up as a mismatch instead of being cut off.
std::string dataOf(const WriterHistorySample *sample) {
    return octets(sample->serializedData[0].buffer.pointer, sample->serializedData[0].buffer.length);
}

TEST_F(DriverTest, KeyedWriteCarriesItsDataAndTheKeyHashThenTheSentinel) {
    ASSERT_NO_FATAL_FAILURE(create());
    ASSERT_EQ(1, write(7, 70));
    ASSERT_EQ(1, count);
    const WriterHistorySample *sample = last();
    EXPECT_EQ(0x1u | 0x2u | 0x4u, sample->flags) << "little-endian, inline QoS, data";
    EXPECT_EQ(0u, sample->statusInfo);
    EXPECT_EQ(Reading_serialized(7, 70), dataOf(sample));
    const std::vector<Parameter> parameters = inlineQosOf(sample);
    // A plain write has status 0 and carries no status parameter, which leaves the key hash and
    // the sentinel.
    ASSERT_EQ(2u, parameters.size());
    EXPECT_EQ(0x70, parameters[0].id);
    EXPECT_EQ(16, parameters[0].length);
    EXPECT_EQ(keyHashOctets(7), parameters[0].value);
    EXPECT_EQ(1, parameters[1].id) << "sentinel";
    EXPECT_EQ(1, parameters[1].length) << "the sentinel's length field is 1";
    // The key hash parameter takes 2 octets of id, 2 of length and 16 of value, so the sentinel
    // begins at 4 + 16 = 20.
    EXPECT_EQ(20, sample->sentinelOffset);
    EXPECT_EQ(-1, sample->trimPosition);
}

// Data that ends between words is padded to a whole word with cleared octets; data that ends on
// a word boundary is left as it is (the test above).
TEST_F(DriverTest, DataEndingBetweenWordsIsPaddedWithZerosToAWholeWord) {
    // The type then adds one octet, 0x7F, to its 12 octets of header, id and value. The 13 octets
    // have to grow to 16, hence the three zeros expected below.
    type.oddTail = true;
    ASSERT_NO_FATAL_FAILURE(create());
    // The padding has to be cleared on each write, not just the first, since a buffer used again
    // may still hold older octets there.
    for (int32_t i = 0; i < 3; ++i) {
        ASSERT_EQ(1, write(7, 70 + i));
        EXPECT_EQ(Reading_serialized(7, 70 + i) + std::string("\x7F\0\0\0", 4), dataOf(last()));
    }
}

// The inline QoS follows the sample's byte order: a big-endian write frames its key hash and the
// sentinel most significant octet first and copies the key hash's octets as they are. Writes of
// one writer that change the order (the session's stream keeps the last one) each get their own.
TEST_F(DriverTest, EachWriteFramesItsInlineQosInItsOwnByteOrder) {
    ASSERT_NO_FATAL_FAILURE(create());
    // The lengths are passed to std::string explicitly because the literals contain zero octets.
    // Each expected frame is 24 octets: a 4-octet parameter header, the 16 of the hash, and a
    // 4-octet sentinel. The two frames differ in their headers alone, the hash being the same in
    // both.
    const std::string bigEndian =
        std::string("\x00\x70\x00\x10", 4) + keyHashOctets(7) + std::string("\x00\x01\x00\x01", 4);
    const std::string littleEndian =
        std::string("\x70\x00\x10\x00", 4) + keyHashOctets(7) + std::string("\x01\x00\x01\x00", 4);
    // byteOrder as add_sample takes it: 0 big-endian, 1 and -1 little-endian.
    const int32_t orders[] = {0, 1, 0, 0, -1, 1, 0};
    for (size_t i = 0; i < sizeof(orders) / sizeof(orders[0]); ++i) {
        SCOPED_TRACE("write " + std::to_string(i));
        // The reading goes into the fixture's ring of 64 so that it outlives this pass of the
        // loop; a local would be gone while the history may still refer to it.
        Reading *reading = &readings[readingCount++ % 64];
        *reading = {7, 70 + (int32_t)i};
        // The handle starts out nil on each pass, which lets the driver compute the key hash and,
        // on the first write, create the instance.
        PRESInstanceHandle computed = PRES_INSTANCE_HANDLE_NIL;
        const uint32_t masks[2] = {0, 0};
        // The driver is called directly here to pass orders[i] as the byte order.
        ASSERT_EQ(1, PRESWriterHistoryDriver_addWrite(driver, &failReason, nullptr, nullptr, samples, &count,
                                                      sessionIndices, orders[i], nullptr, nullptr, reading,
                                                      &computed, &clock.now, &clock.now, masks, nullptr, 0,
                                                      nullptr));
        ASSERT_EQ(1, count);
        // The direct call bypasses the fixture's write, so its sample has to be added to the loans
        // by hand for finishAll to give it back.
        loans.push_back(samples[0]);
        const WriterHistorySample *sample = samples[0];
        // Comparing with 0 puts both 1 and -1 on the little-endian side.
        const bool big = orders[i] == 0;
        EXPECT_EQ((big ? 0x0u : 0x1u) | 0x2u | 0x4u, sample->flags) << "byte order, inline QoS, data";
        EXPECT_EQ(big ? bigEndian : littleEndian, octets(sample->inlineQos, sample->inlineQosLength));
        EXPECT_EQ(20, sample->sentinelOffset);
        EXPECT_EQ(-1, sample->trimPosition);
    }
}

// A key hash that is a digest (the type's largest key exceeds 16 octets, whatever this key's
// size) cannot be turned back into the key: a dispose and an unregister then carry the key (key
// flag, payload) beside the key hash whatever disableSerializeKeyInDispose says, or a reader that
// does not know the instance by its hash never learns which one ended.
TEST_F(DriverTest, DisposeUnregisterAndTheirSwitchesSetStatusKeyAndFlags) {
    // Each row gives three driver switches, the operation, and what the resulting sample must
    // show. The row "unregister" sets disableInlineKeyHashInDispose and still expects the key
    // hash: that switch affects disposes, not unregisters.
    struct Case {
        const char *name;
        int32_t disposeAlsoUnregisters;
        int32_t disableSerializeKeyInDispose;
        int32_t disableInlineKeyHashInDispose;
        bool unregister;
        // Bit 0 stands for disposed and bit 1 for unregistered, so a dispose that also unregisters
        // gives 1 | 2 = 3.
        uint32_t status;
        // 0x8 says the payload is a serialized key, where a write has 0x4 for data. It must agree
        // with keyData, or a reader would look for a payload that is not there.
        uint32_t flags;
        bool keyHash;
        bool keyData;
        // 16 is the largest size at which the hash can hold the key itself, and 17 the first that
        // needs a digest. The key written is 9 in each row, so the type's limit alone makes the
        // difference.
        int32_t keyMaxSize;
    } cases[] = {
        {"dispose", 0, 0, 0, false, 1, 0x1 | 0x2 | 0x8, true, true, 4},
        {"dispose and unregister", 1, 0, 0, false, 3, 0x1 | 0x2 | 0x8, true, true, 4},
        {"dispose without key", 0, 1, 0, false, 1, 0x1 | 0x2, true, false, 4},
        {"dispose without key hash", 0, 0, 1, false, 1, 0x1 | 0x2 | 0x8, false, true, 4},
        {"unregister", 0, 0, 1, true, 2, 0x1 | 0x2, true, false, 4},
        {"16-octet key: dispose without key", 0, 1, 0, false, 1, 0x1 | 0x2, true, false, 16},
        {"16-octet key: unregister", 0, 0, 0, true, 2, 0x1 | 0x2, true, false, 16},
        {"digest: dispose with key all the same", 0, 1, 0, false, 1, 0x1 | 0x2 | 0x8, true, true, 17},
        {"digest: dispose and unregister", 1, 1, 0, false, 3, 0x1 | 0x2 | 0x8, true, true, 17},
        {"digest: unregister with key", 0, 1, 0, true, 2, 0x1 | 0x2 | 0x8, true, true, 17},
    };
    // An unregister by sample and one by handle alone (no sample to serialize the key from).
    std::vector<std::pair<const Case *, bool>> runs;
    // Three of the ten rows are unregisters and run twice, which makes 13 runs. The pointers into
    // cases stay valid because the array lives until the test ends.
    for (const Case &c : cases) {
        runs.push_back({&c, false});
        if (c.unregister) {
            runs.push_back({&c, true});
        }
    }
    for (const auto &[run, byHandle] : runs) {
        const Case &c = *run;
        SCOPED_TRACE(std::string(c.name) + (byHandle ? " by handle" : ""));
        // The switches and the key size are set before create, so each run needs a driver and a
        // history of its own.
        property.disposeAlsoUnregisters = c.disposeAlsoUnregisters;
        property.disableSerializeKeyInDispose = c.disableSerializeKeyInDispose;
        property.disableInlineKeyHashInDispose = c.disableInlineKeyHashInDispose;
        type.keyMaxSize = c.keyMaxSize;
        ASSERT_NO_FATAL_FAILURE(create());
        // The instance has to exist before it can be ended. For the digest unregister by handle
        // alone, this write is also where the history gets the serialized key that the sample must
        // carry.
        ASSERT_EQ(1, write(9, 90));
        ASSERT_EQ(1, c.unregister ? unregister(9, nullptr, byHandle) : dispose(9));
        const WriterHistorySample *sample = last();
        ASSERT_NE(sample, nullptr);
        EXPECT_EQ(c.status, sample->statusInfo);
        EXPECT_EQ(c.flags, sample->flags);
        EXPECT_EQ(c.keyData ? Reading_serializedKey(9) : std::string(), dataOf(sample))
            << "a dispose carries the instance's serialized key, and nothing past it";
        std::vector<Parameter> expected;
        if (c.keyHash) {
            expected.push_back({0x70, 16, keyHashOctets(9)});
        }
        // The status goes most significant octet first although the sample is flagged
        // little-endian: status 3 is 00 00 00 03. The explicit length 3 keeps the leading zeros.
        expected.push_back({0x71, 4, std::string("\0\0\0", 3) + (char)c.status});
        const std::vector<Parameter> parameters = inlineQosOf(sample);
        // The extra element is the sentinel. This has to be an ASSERT, because the loop below
        // indexes parameters by the size of expected.
        ASSERT_EQ(expected.size() + 1, parameters.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(expected[i].id, parameters[i].id);
            EXPECT_EQ(expected[i].value, parameters[i].value) << "status info most significant octet first";
        }
        // The order matters: the loans go back first, then the driver goes, then the plug-in under
        // it. The pointers are cleared at once so that nothing later in the fixture meets a
        // deleted object, and a new plug-in is ready for the next create.
        finishAll();
        PRESWriterHistoryDriver_delete(driver);
        driver = nullptr;
        plugin->destroy(plugin);
        plugin = nullptr;
        ASSERT_EQ(VORN_WriterHistory_MemoryPlugin_create(&plugin), WRITERHISTORY_RETCODE_OK);
    }
}

TEST_F(DriverTest, InlineQosOrderIsOriginalWriterCoherentSetKeyHashStatus) {
    property.disableInlineKeyHash = 1;
    ASSERT_NO_FATAL_FAILURE(create());
    // The first four words identify the original writer and the last pair is its sequence number
    // as high and low word, here 42.
    MIGOriginalWriterInfo writerInfo{{{0x11111111, 0x22222222, 0x33333333}, 0x000001c2}, {0, 42}};
    ASSERT_EQ(1, write(3, 30, nullptr, &writerInfo));
    std::vector<Parameter> parameters = inlineQosOf(last());
    ASSERT_EQ(2u, parameters.size()) << "no key hash with disableInlineKeyHash";
    EXPECT_EQ(0x61, parameters[0].id);
    // 24 is 16 octets of writer identity and 8 of sequence number. The identity goes most
    // significant octet first whatever the sample's order, while the two sequence number words
    // follow the sample and are little-endian here.
    EXPECT_EQ(24, parameters[0].length);
    EXPECT_EQ(std::string("\x11\x11\x11\x11\x22\x22\x22\x22\x33\x33\x33\x33\x00\x00\x01\xc2", 16) + le32(0) +
                  le32(42),
              parameters[0].value);

    // The driver is built again for the changed switch. The new history also starts numbering at
    // 1, on which the set's expected number below depends.
    property.disableInlineKeyHash = 0;
    finishAll();
    PRESWriterHistoryDriver_delete(driver);
    driver = nullptr;
    plugin->destroy(plugin);
    plugin = nullptr;
    ASSERT_EQ(VORN_WriterHistory_MemoryPlugin_create(&plugin), WRITERHISTORY_RETCODE_OK);
    ASSERT_NO_FATAL_FAILURE(create());
    ASSERT_EQ(1, write(3, 30));
    // Sample 1 is written and its loan returned before the set begins, so the set starts at a
    // number other than 1.
    finishAll();
    PRESWriterHistoryDriver_beginCoherentChanges(driver);
    EXPECT_EQ(1, driver->inCoherentSet);
    ASSERT_EQ(1, write(3, 31, nullptr, &writerInfo));
    parameters = inlineQosOf(last());
    // The original writer, the coherent set, the key hash and the sentinel.
    ASSERT_EQ(4u, parameters.size());
    EXPECT_EQ(0x61, parameters[0].id);
    EXPECT_EQ(0x56, parameters[1].id);
    EXPECT_EQ(le32(0) + le32(2), parameters[1].value)
        << "the set begins at the second sample: high, then low";
    EXPECT_EQ(0x70, parameters[2].id);
    // The dispose is given no original writer, so 0x61 is missing and the set's parameter moves to
    // the front; the status follows the key hash.
    ASSERT_EQ(1, dispose(3));
    parameters = inlineQosOf(last());
    ASSERT_EQ(4u, parameters.size());
    EXPECT_EQ(0x56, parameters[0].id);
    EXPECT_EQ(0x70, parameters[1].id);
    EXPECT_EQ(0x71, parameters[2].id);
    EXPECT_EQ(1, parameters[3].id);
    // The caller supplies the arrays and endCount says how many entries were filled. Each filled
    // entry is a loan like that of a written sample, so it is added to loans below.
    WriterHistorySample *ends[8]{};
    int32_t endCount = 0;
    int32_t sessions[8]{};
    ASSERT_EQ(1, PRESWriterHistoryDriver_endCoherentChanges(driver, &failReason, ends, &endCount, sessions));
    EXPECT_EQ(0, driver->inCoherentSet);
    for (int32_t i = 0; i < endCount; ++i) {
        EXPECT_EQ(WRITERHISTORY_SAMPLE_KIND_END_COHERENT_SET, ends[i]->kind);
        loans.push_back(ends[i]);
    }
}

TEST_F(DriverTest, OnlyAnUncomputedHandleMayCreateAnInstanceUnlessWritersAutoregister) {
    ASSERT_NO_FATAL_FAILURE(create());
    // The hash is right and the handle is marked valid, yet that is not enough: a handle that
    // claims to be computed must name an instance the history already has.
    PRESInstanceHandle given = {Reading_keyHash(5), 1};
    LogCapture capture(&QAVLog_g_maskPres);
    EXPECT_EQ(0, write(5, 50, &given));
    EXPECT_EQ(PRES_WRITER_HISTORY_DRIVER_FAIL_INSTANCE_NOT_FOUND, failReason);
    EXPECT_TRUE(capture.contains("PRESWriterHistoryDriver_addWrite:!instance not found\n"));

    // With a nil handle the driver computes the hash from the sample, may create the instance, and
    // writes the result back through the pointer.
    PRESInstanceHandle uncomputed = PRES_INSTANCE_HANDLE_NIL;
    ASSERT_EQ(1, write(5, 50, &uncomputed));
    EXPECT_EQ(0, memcmp(Reading_keyHash(5).value, uncomputed.keyHash.value, 16))
        << "computed into the caller's";
    ASSERT_EQ(1, write(5, 51, &given)) << "the instance exists now";

    property.autoregisterInstances = 1;
    finishAll();
    PRESWriterHistoryDriver_delete(driver);
    driver = nullptr;
    plugin->destroy(plugin);
    plugin = nullptr;
    ASSERT_EQ(VORN_WriterHistory_MemoryPlugin_create(&plugin), WRITERHISTORY_RETCODE_OK);
    ASSERT_NO_FATAL_FAILURE(create());
    // The new history has no instance 5, so this handle, refused at the start of the test, is
    // accepted here because of autoregisterInstances alone.
    EXPECT_EQ(1, write(5, 50, &given));
}

TEST_F(DriverTest, AFullSendWindowRefusesQuietlyUnlessTheCheckIsSkipped) {
    property.reliabilityKind = PRES_WRITER_HISTORY_DRIVER_RELIABLE;
    property.sendWindowLimit = 2;
    ASSERT_NO_FATAL_FAILURE(create());
    ASSERT_EQ(1, write(1, 1));
    ASSERT_EQ(1, write(1, 2));
    // Returning the loans does not open the window: nothing has been acknowledged, so both samples
    // still count against the limit of 2.
    finishAll();
    LogCapture capture(&QAVLog_g_maskPres);
    EXPECT_EQ(0, write(1, 3));
    EXPECT_EQ(PRES_WRITER_HISTORY_DRIVER_FAIL_SEND_WINDOW_FULL, failReason);
    EXPECT_TRUE(capture.lines().empty());
    // The last argument skips the window check. The sample still counts, so three are now
    // outstanding under a limit of 2.
    EXPECT_EQ(1, write(1, 3, nullptr, nullptr, 1));
    EXPECT_EQ(3, nonReclaimable());

    // A wider window for the session lets the next write through.
    int32_t minimum = 0;
    // Three outstanding samples are below the new limit of 10. The call also reports the resulting
    // minimum through its second argument.
    PRESWriterHistoryDriver_updateSendWindow(driver, &minimum, 10, 0);
    EXPECT_EQ(10, minimum);
    EXPECT_EQ(1, write(1, 4));
}

TEST_F(DriverTest, InstancesByHandleAndByKey) {
    ASSERT_NO_FATAL_FAILURE(create());
    PRESInstanceHandle handle = PRES_INSTANCE_HANDLE_NIL;
    Reading reading{4, 0};
    // Registering with a nil handle fills it in. The key comes from the reading's id, so its value
    // of 0 plays no part.
    ASSERT_EQ(1, PRESWriterHistoryDriver_registerInstance(driver, &failReason, &handle, &reading, &clock.now,
                                                          &clock.now, nullptr));
    EXPECT_EQ(1, handle.isValid);
    EXPECT_EQ(0, memcmp(Reading_keyHash(4).value, handle.keyHash.value, 16));

    PRESInstanceHandle found = PRES_INSTANCE_HANDLE_NIL;
    PRESWriterHistoryDriver_lookupInstance(driver, &reading, &found);
    EXPECT_EQ(1, found.isValid);

    // The 16-octet handle is the key hash with each group of four octets reversed.
    unsigned char handle16[16];
    // Key 4 hashes to octets that begin 0, 0, 0, 4; reversing that group gives 4, 0, 0, 0, so the
    // 4 lands at index 0 and a zero at index 3.
    ASSERT_EQ(1, PRESWriterHistoryDriver_getKeyX(driver, &failReason, handle16, &handle));
    EXPECT_EQ(4, handle16[0]) << "octet 3 of the key hash comes first";
    EXPECT_EQ(0, handle16[3]);
    PRESInstanceHandle byX = PRES_INSTANCE_HANDLE_NIL;
    PRESWriterHistoryDriver_lookupInstanceX(driver, handle16, &byX);
    EXPECT_EQ(1, byX.isValid);
    EXPECT_EQ(0, memcmp(handle.keyHash.value, byX.keyHash.value, 16));

    // The key read back from the instance's serialized key.
    ASSERT_EQ(1, write(4, 44));
    // The id starts at 0 so that the 4 expected below can come only from getKey.
    Reading key{0, -1};
    ASSERT_EQ(1, PRESWriterHistoryDriver_getKey(driver, &failReason, &key, &handle));
    EXPECT_EQ(4, key.id);

    // Unregistered: the lookups give the nil handle and getKey refuses.
    ASSERT_EQ(1, unregister(4));
    // byX still holds the valid handle of the earlier lookup, so the lookup has to overwrite it
    // with nil rather than leave it alone when it finds nothing.
    PRESWriterHistoryDriver_lookupInstanceX(driver, handle16, &byX);
    EXPECT_EQ(0, byX.isValid);
    EXPECT_EQ(0, memcmp(PRES_INSTANCE_HANDLE_NIL.keyHash.value, byX.keyHash.value, 16));
    LogCapture capture(&QAVLog_g_maskPres);
    // The handle still says it is valid, since ending an instance does not reach copies the caller
    // keeps. getKey therefore has to look the instance up instead of relying on the flag.
    EXPECT_EQ(0, PRESWriterHistoryDriver_getKey(driver, &failReason, &key, &handle));
    EXPECT_EQ(PRES_WRITER_HISTORY_DRIVER_FAIL_INSTANCE_NOT_FOUND, failReason);
    EXPECT_TRUE(capture.contains("PRESWriterHistoryDriver_getKey:!instance not found\n"));

    // By 16-octet handle, registered without a sample.
    unsigned char other[16] = {9, 0, 0, 0};  // key hash octets 0..3 = 0, 0, 0, 9
    PRESInstanceHandle registeredX = PRES_INSTANCE_HANDLE_NIL;
    ASSERT_EQ(1, PRESWriterHistoryDriver_registerInstanceX(driver, &failReason, &registeredX, other,
                                                           &clock.now, &clock.now, nullptr));
    EXPECT_EQ(9, registeredX.keyHash.value[3]);
}

// A sample the type plug-in refuses fails the write with one line: the plug-in's when it said why
// (the DataWriter's tests), else the driver's; the history adds none (nor does the writer above).
TEST_F(DriverTest, SerializationFailuresReachTheCallerAsErrors) {
    ASSERT_NO_FATAL_FAILURE(create());
    // Instance 1 is made while serializing still works, so the next write of it fails on the data
    // and not on the key.
    ASSERT_EQ(1, write(1, 1));
    finishAll();
    WriterHistoryStatistics before{};
    ASSERT_EQ(1, PRESWriterHistoryDriver_getStatistics(driver, &before));
    type.failSerialize = true;
    LogCapture capture;
    EXPECT_EQ(0, write(1, 2));
    EXPECT_EQ(PRES_WRITER_HISTORY_DRIVER_FAIL_NOT_SERIALIZED, failReason);
    // The whole list is compared, so a second line logged for the same failure would fail the test
    // where contains would let it through.
    EXPECT_EQ(capture.lines(),
              std::vector<std::string>{"PRESWriterHistoryDriver_initializeSample:!serialize\n"});
    WriterHistoryStatistics statistics{};
    ASSERT_EQ(1, PRESWriterHistoryDriver_getStatistics(driver, &statistics));
    EXPECT_EQ(before.sampleCount, statistics.sampleCount) << "the failed write left nothing";
    capture.clear();
    // Instance 2 is new, so its key has to be serialized before its data, and the failure comes
    // from initializeInstance this time.
    EXPECT_EQ(0, write(2, 2));
    EXPECT_TRUE(capture.contains("PRESWriterHistoryDriver_initializeInstance:!serializeKey\n"));
}

// Stored data read back (a durable history's row) is whole when the type reads it to its end, or
// to its end less the padding to a whole word (4 octets) that a write adds; anything longer or
// shorter would reach readers as another value, and is refused.
TEST_F(DriverTest, StoredDataIsWholeOnlyToItsEndOrItsWordPadding) {
    ASSERT_NO_FATAL_FAILURE(create());
    // These 12 octets already end on a word boundary, so no padding is due and even four more
    // octets are refused. Cutting at 10 leaves the id complete and the value with two of its four
    // octets.
    const std::string whole = Reading_serialized(3, 33);   // 12 octets: header, id, value
    const std::string keyOnly = Reading_serializedKey(3);  // 8 octets: header, id
    const struct {
        const char *what;
        uint32_t flags;  // 0x1 little endian, 0x4 data
        std::string data;
        bool accepted;
    } cases[] = {
        {"the data as written", 0x5, whole, true},
        {"four octets past its end, padding to 8 octets", 0x5, whole + std::string(4, '\0'), false},
        {"eight octets past its end", 0x5, whole + std::string(8, '\0'), false},
        {"cut inside the value", 0x5, whole.substr(0, 10), false},
        {"cut to the key alone", 0x5, keyOnly, false},
    };
    for (const auto &c : cases) {
        // A copy is needed because the buffer takes a pointer to mutable characters and the case
        // is const.
        std::string data = c.data;
        const WriterHistoryBuffer buffer = {static_cast<int32_t>(data.size()), data.data()};
        // The answer is null for data that is whole and otherwise a text naming the fault, which
        // is why the message below tests it before appending it.
        const char *fault = PRESWriterHistoryDriver_checkStoredData(&driver->callbacks, c.flags, 0, &buffer);
        EXPECT_EQ(c.accepted, fault == nullptr)
            << c.what << (fault != nullptr ? std::string(": ") + fault : "");
    }
}

TEST_F(DriverTest, OnDemandSerializationFillsAHistoryBuffer) {
    ASSERT_NO_FATAL_FAILURE(create());
    ASSERT_EQ(1, write(2, 22));
    // The buffer starts empty and the driver provides its storage. It has to go back through
    // returnSerializationBuffer, with the same encapsulation id, after its contents have been
    // compared.
    WriterHistoryBuffer buffer{0, nullptr};
    ASSERT_EQ(1, PRESWriterHistoryDriver_serializeSample(driver, nullptr, &buffer, last(),
                                                         QAVCdr_ENCAPSULATION_ID_CDR_LE, nullptr));
    EXPECT_EQ(Reading_serialized(2, 22), octets(buffer.pointer, buffer.length));
    EXPECT_EQ(1, PRESWriterHistoryDriver_returnSerializationBuffer(driver, nullptr, &buffer,
                                                                   QAVCdr_ENCAPSULATION_ID_CDR_LE, nullptr));
}

// ---- writer-side filters ----

struct FilterState {
    int sampleCalls = 0;
    int serializedCalls = 0;
};
// Both filter functions count here, which shows which form the driver chose. The fixture's
// constructor resets it, so counts do not carry over from one test to the next.
FilterState filterState;

// A filter handle is the smallest value that passes.
int passesSample(void *, void *filter, const void *sample) {
    ++filterState.sampleCalls;
    return static_cast<const Reading *>(sample)->value >= (int)(intptr_t)filter;
}

// Reads the id first and then the value, so the stream must start right after the encapsulation
// header. A read that fails counts as not passing.
int passesSerialized(void *, void *filter, QAVCdrStream *stream) {
    ++filterState.serializedCalls;
    int32_t id = 0;
    int32_t v = 0;
    return QAVCdrStream_deserializeLong(stream, &id) && QAVCdrStream_deserializeLong(stream, &v) &&
           v >= (int)(intptr_t)filter;
}

class DriverFilterTest : public DriverTest {
protected:
    // The policy is set in the constructor because it has to be in place before a test calls
    // create. Entries go by session index: session 0 passes everything, so its 100 is not
    // consulted, and session 1 passes values from 50 up and is not cacheable.
    DriverFilterTest() {
        filterState = {};
        entries[0] = {(void *)(intptr_t)100, 1, 1};
        entries[1] = {(void *)(intptr_t)50, 0, 0};
        policy = {passesSample, passesSerialized, 0, 0, 2, entries};
        property.filterPolicy = &policy;
        sessionCount = 2;
    }
    // The policy points at these entries and the property at the policy, so both are members that
    // last through the test.
    PRESWriterHistoryDriverFilterEntry entries[2];
    PRESWriterHistoryDriverFilterPolicy policy;
};

TEST_F(DriverFilterTest, EvaluationPassesAllWithoutLookingAndOtherwiseAsTheTypeSays) {
    ASSERT_NO_FATAL_FAILURE(create());
    ASSERT_NE(nullptr, driver->callbacks.evaluateSample);
    EXPECT_EQ(1, driver->historyProperty.nonCacheableSessionCount);
    EXPECT_EQ(1, driver->historyProperty.nonCacheableSessionIds[0]);
    Reading low{1, 10};
    // -1 is a value the evaluation does not produce, so it shows whether an output was written.
    int32_t pass = -1;
    int32_t cacheable = -1;
    // Success is 0 here, unlike the driver calls above that answer 1.
    ASSERT_EQ(0, PRESWriterHistoryDriver_evaluateSample(&driver->callbacks, &low, 0, &pass, &cacheable));
    EXPECT_EQ(1, pass);
    EXPECT_EQ(-1, cacheable) << "pass-all answers without a cacheable flag";
    EXPECT_EQ(0, filterState.sampleCalls + filterState.serializedCalls + type.serializeCalls);
    // Session 1 has the filter for 50, so 10 is refused after a single call.
    ASSERT_EQ(0, PRESWriterHistoryDriver_evaluateSample(&driver->callbacks, &low, 1, &pass, &cacheable));
    EXPECT_EQ(0, pass);
    EXPECT_EQ(0, cacheable);
    EXPECT_EQ(1, filterState.sampleCalls);
    // There are two sessions, so index 2 is out of range and gives an error.
    EXPECT_EQ(1, PRESWriterHistoryDriver_evaluateSample(&driver->callbacks, &low, 2, &pass, &cacheable));
}

TEST_F(DriverFilterTest, SerializedFormFiltersSerializeWithoutHeaderIntoTheirPool) {
    type.tag = PRES_TYPEPLUGIN_TAG_SERIALIZED_FILTER;
    ASSERT_NO_FATAL_FAILURE(create());
    ASSERT_NE(nullptr, driver->serializedSamplePool);
    EXPECT_EQ(1, PRESWriterHistoryDriver_isTypePluginTagged(driver));
    Reading high{1, 60};
    int32_t pass = 0;
    int32_t cacheable = -1;
    // 60 passes the filter for 50. Were the header left in the stream, the filter would take the
    // header for the id and the id, 1, for the value, and would refuse the sample.
    ASSERT_EQ(0, PRESWriterHistoryDriver_evaluateSample(&driver->callbacks, &high, 1, &pass, &cacheable));
    EXPECT_EQ(1, pass);
    EXPECT_EQ(1, filterState.serializedCalls);
    EXPECT_EQ(0, filterState.sampleCalls);
}

TEST_F(DriverFilterTest, RefilterMarksPendingWithoutAFilterAndDecidesWithOne) {
    ASSERT_NO_FATAL_FAILURE(create());
    ASSERT_EQ(1, write(1, 10));
    ASSERT_EQ(1, write(1, 70));
    // 10 passes in session 0 alone and 70 in both, so the list also holds a sample of session 1.
    // The loops below skip it because the refilter names session 0.
    std::vector<WriterHistorySample *> written(loans.begin(), loans.end());
    int32_t session0 = 0;
    // Index 3 corresponds to bit 1 << 3 = 0x8 in both masks. Without a filter nothing can be
    // decided, so the bit is set as pending.
    PRESWriterHistoryDriver_refilter(driver, 3, nullptr, 1, &session0);
    for (WriterHistorySample *sample : written) {
        if (sample->historySessionIndex == 0) {
            EXPECT_EQ(0x8u, PRESWriterHistoryDriver_pendingMask(sample));
        }
    }
    // With a filter at hand the pending bit is cleared and the outcome recorded: 10 is below 50
    // and gets the filtered-out bit, 70 does not.
    PRESWriterHistoryDriver_refilter(driver, 3, (void *)(intptr_t)50, 1, &session0);
    for (WriterHistorySample *sample : written) {
        if (sample->historySessionIndex != 0) {
            continue;
        }
        EXPECT_EQ(0u, PRESWriterHistoryDriver_pendingMask(sample));
        const bool low = static_cast<const Reading *>(sample->userSample)->value < 50;
        EXPECT_EQ(low ? 0x8u : 0u, PRESWriterHistoryDriver_filteredOutMask(sample));
    }
}

}  // namespace
}  // namespace whdtest

// Rows read back from a durable writer's tables, as a driver may report them: every length, NULL
// and number comes from the input. The fake row source is the history's own row buffers and
// length indicators, which a fetch fills; the target then runs what the history runs on a fetched
// row: the check of a sample row and of an instance row and, when they pass, the copies into a
// cached sample and instance whose buffers have exactly their columns' sizes (a copy past them is
// caught by the address sanitizer), and the range check of the numbers a restore continues from.
//
// Input: 2 octets of column sizes, then the indicators and fields in the order read below.

#include <cstdint>
#include <cstring>
#include <vector>

#include "odbc_history/plugin/odbc_history_internal.h"

namespace {

struct Input {
    const uint8_t *data;
    size_t size;
    size_t at = 0;

    uint32_t u32() {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            value = (value << 8) | (at < size ? data[at++] : 0);
        }
        return value;
    }
    uint8_t u8() { return at < size ? data[at++] : 0; }
    int64_t i64() { return static_cast<int64_t>((static_cast<uint64_t>(u32()) << 32) | u32()); }
    // An indicator: NULL, a length near the column's size, or anything at all.
    SQLLEN length(int32_t columnSize) {
        switch (u8() % 4) {
            case 0:
                return SQL_NULL_DATA;
            case 1:
                return static_cast<SQLLEN>(u8() % (columnSize + 2));
            case 2:
                return columnSize + static_cast<SQLLEN>(u8());  // the driver cut the value short
            default:
                return static_cast<SQLLEN>(static_cast<int32_t>(u32()));
        }
    }
    void fill(char *buffer, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            buffer[i] = static_cast<char>(u8());
        }
    }
};

// A heap block of exactly n octets (at least one, so that the pointer is never null).
char *block(std::vector<std::vector<char>> &blocks, size_t n) {
    blocks.emplace_back(n == 0 ? 1 : n);
    return blocks.back().data();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<uint8_t> copy(data, data + size);
    Input in = {copy.data(), copy.size()};
    std::vector<std::vector<char>> blocks;

    const int32_t sampleSize = in.u8() % 64;
    const int32_t keySize = in.u8() % 24;
    const int32_t inlineQosSize = 32;
    WriterHistoryOdbcEncapsulation encapsulation = {1, keySize, 1, sampleSize, 1};
    SQLLEN keyDataLength = in.length(keySize);
    SQLLEN userDataLength = in.length(sampleSize);

    WriterHistoryOdbcSample rowSample = {};
    WriterHistorySampleData rowData = {1, {sampleSize, block(blocks, static_cast<size_t>(sampleSize))}};
    rowSample.base.serializedData = &rowData;
    rowSample.base.inlineQos = block(blocks, inlineQosSize);
    WriterHistoryOdbcInstance rowInstance = {};
    WriterHistoryBuffer rowKey = {keySize, block(blocks, static_cast<size_t>(keySize))};
    rowInstance.base.keyData = &rowKey;

    WriterHistoryOdbcHistory h = {};
    h.encapsulationCount = 1;
    h.encapsulations = &encapsulation;
    h.keyDataLengths = &keyDataLength;
    h.userDataLengths = &userDataLength;
    h.property.keyless = in.u8() & 1;
    h.property.inlineQosMaxSize = inlineQosSize;
    h.odbcSample = &rowSample;
    h.odbcInstance = &rowInstance;
    h.protocolParametersLength = in.length(inlineQosSize);
    h.readerGuidLength = in.length(WriterHistoryOdbc_GUID_SIZE);
    h.keyHashLength = in.length(WriterHistoryOdbc_KEY_HASH_SIZE);

    // What a fetch leaves in the row buffers: within them, whatever the indicators say.
    in.fill(rowData.buffer.pointer, static_cast<size_t>(sampleSize));
    in.fill(rowSample.base.inlineQos, inlineQosSize);
    in.fill(rowKey.pointer, static_cast<size_t>(keySize));
    in.fill(reinterpret_cast<char *>(rowSample.base.keyHash.value), sizeof(rowSample.base.keyHash.value));
    rowSample.base.keyHash.length = in.u32();
    rowInstance.base.keyHash = rowSample.base.keyHash;
    in.fill(reinterpret_cast<char *>(rowSample.base.relatedIdentity), sizeof(rowSample.base.relatedIdentity));
    rowSample.base.sn = {static_cast<int32_t>(in.u32()), in.u32()};
    rowSample.base.kind = static_cast<int32_t>(in.u32());
    rowSample.sampleState = in.u8();

    if (WriterHistoryOdbcPlugin_checkSampleRow(&h) == nullptr) {
        WriterHistoryOdbcSample sample = {};
        WriterHistorySampleData data = {1, {0, block(blocks, static_cast<size_t>(sampleSize))}};
        sample.base.serializedData = &data;
        sample.base.inlineQos = block(blocks, inlineQosSize);
        WriterHistoryOdbcPlugin_copySampleFromRow(&sample, &h);
        if (data.buffer.length < 0 || data.buffer.length > sampleSize || sample.base.inlineQosLength < 0 ||
            sample.base.inlineQosLength > inlineQosSize) {
            __builtin_trap();
        }
    }
    if (WriterHistoryOdbcPlugin_checkInstanceRow(&h) == nullptr) {
        WriterHistoryOdbcInstance instance = {};
        WriterHistoryBuffer key = {0, block(blocks, static_cast<size_t>(keySize))};
        instance.base.keyData = &key;
        WriterHistoryOdbcPlugin_copyInstanceFromRow(&instance, &h);
        if (key.length < 0 || key.length > keySize || instance.base.keyHash.length > 16) {
            __builtin_trap();
        }
    }
    const int64_t high = in.i64();
    const int64_t low = in.i64();
    if (WriterHistoryOdbcRestore_storedSnInRange(high, low, in.u8() & 1)) {
        const REDASequenceNumber sn = {static_cast<int32_t>(high), static_cast<uint32_t>(low)};
        if (WriterHistoryOdbc_snCompare(WriterHistoryOdbc_snNext(sn), sn) <= 0) {
            __builtin_trap();  // a restored history would give an old number again
        }
    }
    return 0;
}

// Takes input-chosen serialized type codes as discovery receives them, walks every
// getter over what was taken, and checks that what reads whole serializes back to the
// same meaning.
//
// Input layout: [options] [octets...]. Options bit 0 is the byte order of the stream
// the type code is read from, bits 1-3 choose the pool's buffer size (7: no pool) and
// bits 4-5 how many octets precede the type code. The octets lie in a buffer of
// exactly their size, and every type code that is taken is moved into a heap block of
// exactly its own size before it is read, so any read past either end is caught by the
// address sanitizer.
//
// For a taken type code whose meaning can be read whole (CdrTypeCode_describe):
// - a native copy made from its getters serializes in both byte orders, no larger than
//   the original, and both forms taken back mean the same;
// - the little-endian form is a fixed point: its copy serializes to the same octets;
// - written into a stream of either byte order, the taken type code is copied as it is.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/reda/fast_buffer_pool.h"
#include "wire/cdr/stream.h"
#include "wire/cdr/typecode.h"
#include "wire/tests/cdr_typecode_meaning.h"

namespace {

constexpr int32_t POOL_BUFFER_SIZES[7] = {8, 16, 48, 256, 1024, 4096, 0x10008};
constexpr int32_t MAXIMUM_SIZE = QAVCdrTypeCode_MAX_BODY_LENGTH + QAVCdrTypeCode_HEADER_SIZE;

REDAFastBufferPool *poolOfSize(int index) {
    static REDAFastBufferPool *pools[7] = {};
    if (pools[index] == nullptr) {
        const REDAFastBufferPoolProperty property = REDAFastBufferPoolProperty_DEFAULT;
        pools[index] = REDAFastBufferPool_new(POOL_BUFFER_SIZES[index], 8, &property);
    }
    return pools[index];
}

void check(bool condition) {
    if (!condition) {
        abort();
    }
}

// A serialized type code in a heap block of exactly its size.
std::unique_ptr<char[]> exactCopy(const QAVCdrTypeCode *typeCode) {
    const int32_t size = QAVCdrTypeCode_getStreamLength(typeCode);
    check(size >= QAVCdrTypeCode_HEADER_SIZE);
    std::unique_ptr<char[]> copy(new char[size]);
    memcpy(copy.get(), typeCode, (size_t)size);
    return copy;
}

const QAVCdrTypeCode *asTypeCode(const std::unique_ptr<char[]> &block) {
    return reinterpret_cast<const QAVCdrTypeCode *>(block.get());
}

std::vector<char> serialize(const QAVCdrTypeCode *typeCode, uint8_t byteOrder, size_t room) {
    std::vector<char> buffer(room);
    QAVCdrStream stream{};
    QAVCdrStream_setBuffer(&stream, buffer.data(), (int32_t)room);
    QAVCdrStream_setByteOrder(&stream, byteOrder);
    int32_t maximumSize = MAXIMUM_SIZE;
    if (!QAVCdrTypeCode_serializeTypeCode(nullptr, typeCode, &stream, 0, 0, 0, &maximumSize)) {
        return {};
    }
    buffer.resize((size_t)QAVCdrStream_getCurrentPositionOffset(&stream));
    return buffer;
}

// Takes serialized octets back through the reader, into an exact copy.
std::unique_ptr<char[]> takeBack(std::vector<char> &octets, REDAFastBufferPool *pool) {
    QAVCdrStream stream{};
    QAVCdrStream_setBuffer(&stream, octets.data(), (int32_t)octets.size());
    QAVCdrStream_setByteOrder(&stream, QAVCdr_LITTLE_ENDIAN);
    QAVCdrTypeCode *taken = nullptr;
    check(QAVCdrTypeCode_deserializeTypeCode(nullptr, &taken, &stream, pool));
    std::unique_ptr<char[]> copy = exactCopy(taken);
    REDAFastBufferPool_returnBuffer(pool, taken);
    return copy;
}

// Every getter with indexes taken from the input: none may read outside the block.
void askEverything(const QAVCdrTypeCode *typeCode, const uint8_t *data, size_t size) {
    const uint32_t i = size > 1 ? data[size - 1] % 8 : 0;
    const uint32_t j = size > 2 ? data[size - 2] % 4 : 0;
    DDS_TCKind kind;
    uint32_t u32;
    int32_t s32;
    int16_t s16;
    uint16_t u16;
    uint8_t u8;
    int flag;
    QAVCdrTypeCode_getKind(typeCode, &kind);
    QAVCdrTypeCode_hasIndex(typeCode, &flag);
    QAVCdrTypeCode_getName(typeCode);
    QAVCdrTypeCode_getMemberCount(typeCode, &u32);
    QAVCdrTypeCode_getMemberName(typeCode, i);
    QAVCdrTypeCode_getMemberType(typeCode, i);
    QAVCdrTypeCode_getMemberLabelCount(typeCode, i, &u32);
    QAVCdrTypeCode_getMemberLabel(typeCode, i, j, &s32);
    QAVCdrTypeCode_getMemberOrdinal(typeCode, i, &s32);
    QAVCdrTypeCode_getMemberFlags(typeCode, i, &u8);
    QAVCdrTypeCode_isMemberKey(typeCode, i, &flag);
    QAVCdrTypeCode_isMemberRequired(typeCode, i, &flag);
    QAVCdrTypeCode_isMemberPointer(typeCode, i, &flag);
    QAVCdrTypeCode_getMemberBits(typeCode, i, &s16);
    QAVCdrTypeCode_getMemberVisibility(typeCode, i, &s16);
    QAVCdrTypeCode_getDiscriminatorType(typeCode);
    QAVCdrTypeCode_getLength(typeCode, &u32);
    QAVCdrTypeCode_getArrayDimensionCount(typeCode, &u32);
    QAVCdrTypeCode_getArrayDimension(typeCode, j, &u32);
    QAVCdrTypeCode_getContentType(typeCode);
    QAVCdrTypeCode_isAliasPointer(typeCode, &flag);
    QAVCdrTypeCode_getDefaultIndex(typeCode, &s32);
    QAVCdrTypeCode_getConcreteBaseType(typeCode);
    QAVCdrTypeCode_getTypeModifier(typeCode, &s16);
    QAVCdrTypeCode_getMemberAltCount(typeCode, i, &u16);
    QAVCdrTypeCode_getMemberAltId(typeCode, i, j, &u16);
    QAVCdrTypeCode_getMemberAltFlag(typeCode, i, j, &flag);
    QAVCdrTypeCode_getMemberAltBits(typeCode, i, j, &s16);
    QAVCdrTypeCode_getMemberAltType(typeCode, i, j);
}

void checkRoundTrip(const QAVCdrTypeCode *received, const std::string &meaning) {
    REDAFastBufferPool *pool = poolOfSize(6);
    const size_t room = (size_t)MAXIMUM_SIZE + 8;
    CdrTypeCodeArena arena;
    const DDS_TypeCode *copy = arena.rebuild(received);
    check(copy != nullptr);  // the getters that described it also read it whole

    std::vector<char> little = serialize(copy, QAVCdr_LITTLE_ENDIAN, room);
    std::vector<char> big = serialize(copy, QAVCdr_BIG_ENDIAN, room);
    check(!little.empty() && little.size() == big.size());
    check(little.size() <= (size_t)QAVCdrTypeCode_getStreamLength(received));
    for (std::vector<char> *form : {&little, &big}) {
        std::unique_ptr<char[]> taken = takeBack(*form, pool);
        std::string again;
        check(CdrTypeCode_describe(asTypeCode(taken), &again));
        check(again == meaning);
    }

    // The written form is canonical: read back and written again it does not change.
    std::unique_ptr<char[]> littleTaken = takeBack(little, pool);
    CdrTypeCodeArena secondArena;
    const DDS_TypeCode *secondCopy = secondArena.rebuild(asTypeCode(littleTaken));
    check(secondCopy != nullptr);
    check(serialize(secondCopy, QAVCdr_LITTLE_ENDIAN, room) == little);

    // A serialized type code keeps its own octets in a stream of either order.
    const int32_t total = QAVCdrTypeCode_getStreamLength(received);
    for (uint8_t order : {QAVCdr_LITTLE_ENDIAN, QAVCdr_BIG_ENDIAN}) {
        std::vector<char> copied = serialize(received, order, (size_t)total);
        check(copied.size() == (size_t)total && memcmp(copied.data(), received, (size_t)total) == 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > 0x20000) {
        return 0;
    }
    const uint8_t options = data[0];
    const size_t length = size - 1;
    std::unique_ptr<char[]> octets(new char[length == 0 ? 1 : length]);
    memcpy(octets.get(), data + 1, length);

    QAVCdrStream stream{};
    QAVCdrStream_setBuffer(&stream, octets.get(), (int32_t)length);
    QAVCdrStream_setByteOrder(&stream, (options & 1) ? QAVCdr_BIG_ENDIAN : QAVCdr_LITTLE_ENDIAN);
    const int swapBefore = stream.needByteSwap;
    QAVCdrStream_incrementCurrentPosition(&stream, (options >> 4) & 3);
    const int poolIndex = (options >> 1) & 7;
    REDAFastBufferPool *pool = poolIndex < 7 ? poolOfSize(poolIndex) : nullptr;

    QAVCdrTypeCode *taken = nullptr;
    const int ok = QAVCdrTypeCode_deserializeTypeCode(nullptr, &taken, &stream, pool);
    check(stream.needByteSwap == swapBefore);
    check(stream.buffer == octets.get() && stream.bufferLength == (int32_t)length);
    check(stream.currentPosition >= stream.buffer && stream.currentPosition <= stream.buffer + length);
    if (!ok) {
        check(taken == nullptr);
        return 0;
    }
    check(QAVCdrTypeCode_isSerialized(taken));
    check(QAVCdrTypeCode_getStreamLength(taken) <= REDAFastBufferPool_getBufferSize(pool));
    std::unique_ptr<char[]> received = exactCopy(taken);
    REDAFastBufferPool_returnBuffer(pool, taken);

    askEverything(asTypeCode(received), data, size);
    std::string meaning;
    if (CdrTypeCode_describe(asTypeCode(received), &meaning)) {
        checkRoundTrip(asTypeCode(received), meaning);
    }
    return 0;
}

// The default local writer and reader properties, and the pool operations of a writer's
// channel data: one pool buffer holds the filter name, the channel entries and the packed
// filter expressions; another the per-channel filter policy entries.

#include "pres/service/ps_endpoint_property.h"

#include <cstring>

#include "platform/reda/fast_buffer_pool.h"

namespace {

constexpr QAVClockTime PRES_TIME_ZERO = {0, 0};

// The flag of 1 goes together with a count of 0: the participant's default locators stand in while
// the endpoint lists none of its own. The loop covers the whole array, not just the counted
// entries, so no slot depends on what transport class id a zeroed locator would carry.
void PRESPsEndpointProperty_setDefaultUnicast(PRESPsUnicastLocatorBlock *block) {
    block->useParticipantDefault = 1;
    block->locators.count = 0;
    for (QAVNetioLocator &locator : block->locators.locators) {
        locator.transport = VORN_TRANSPORT_CLASSID_INVALID;
    }
}

PRESPsWriterProperty PRESPsWriterProperty_makeDefault() {
    PRESPsWriterProperty p;
    // Whatever is not assigned below stays zero, and several fields rely on that: null pointers
    // and empty sequences, shared ownership, and a virtual GUID of all zeros, which means the
    // writer's own GUID.
    memset(&p, 0, sizeof(p));
    p.serviceId = 1;
    PRESPsEndpointProperty_setDefaultUnicast(&p.unicastLocators);
    p.reliability.kind = PRES_RELIABILITY_BEST_EFFORT;
    p.expectsAcknowledgement = 1;
    p.ownershipStrength = 1;
    p.liveliness = {PRES_LIVELINESS_AUTOMATIC, QAVClockTime_INFINITE};
    p.durability = {PRES_DURABILITY_VOLATILE, 1};
    // The second word of a time counts 1/2^32 of a second: 0x19999999 is 429496729, and divided by
    // 4294967296 that gives 0.1.
    p.destinationOrder = {PRES_DESTINATION_ORDER_BY_RECEPTION, 0, {0, 0x19999999}};  // 0.1 s
    p.deadline = QAVClockTime_INFINITE;
    p.lifespan = QAVClockTime_INFINITE;
    // This flag also decides which member of the union at the end of the property is valid, here
    // the writer protocol filled below. A caller that switches to the anonymous flag has to fill
    // the anonymous member, because both share the same octets.
    p.writerFlags = PRES_ENDPOINT_FLAG_MATCHED;
    p.history = {PRES_HISTORY_KEEP_LAST, 1, 1};
    // As the reader's: unlimited samples and instances, room made for 32 samples and 8 instances
    // from the start. Limits of 0 would hold no sample, and every write would fail.
    p.resourceLimits = {32, -1, -1, 8, -1, -1, -1, 1};
    // These braced lists are matched by position: 1 and 4 are the initial and maximum blocking
    // threads, 32 the remote reader filters, 8 the initial batches. Reordering fields of equal
    // size would still compile, as the size assertions check only the total.
    p.writerResourceLimits = {1, 4, -1, 32, 8, -1, -1, 0, 0, 0};
    p.autodisposeUnregisteredInstances = 1;
    p.assertedAsRemote = 1;
    p.historySetting = -1;
    p.batch = {0, -1, -1, 1024, QAVClockTime_INFINITE, QAVClockTime_INFINITE, 1};

    PRESPsWriterProtocol &protocol = p.protocol;
    protocol.lowWatermark = 0;
    protocol.highWatermark = 1;
    protocol.heartbeatPeriod = {1, 0};
    // A negative second count makes the fast heartbeat follow the heartbeat period, so it starts
    // out as 1 s too.
    protocol.fastHeartbeatPeriod = {-1, 0};
    protocol.lateJoinerHeartbeatPeriod = {1, 0};
    protocol.maxHeartbeatRetries = 10;
    protocol.minNackResponseDelay = PRES_TIME_ZERO;
    protocol.maxNackResponseDelay = PRES_TIME_ZERO;
    protocol.nackSuppressionDuration = PRES_TIME_ZERO;
    protocol.heartbeatsPerMaxSamples = 1;
    protocol.maxBytesPerNackResponse = 9216;
    protocol.pushOnWrite = 1;
    protocol.inactivateNonprogressingReaders = 0;
    const int32_t furtherWords[5] = {0, 0, 0, 0, 1};
    // An array member cannot be assigned from a list after construction. The length is taken from
    // the local array, so its five words must keep matching the member's size.
    memcpy(protocol.furtherWords, furtherWords, sizeof(furtherWords));
    protocol.minSampleKeepDuration = {0, 0x418937};  // 1 ms
    protocol.maxSampleKeepDuration = {1, 0};
    protocol.sampleMinSeparation = {0, 0x68db8};  // 0.1 ms
    protocol.adaptiveKeepDuration = 1;
    protocol.adaptiveKeepDurationSecondFlag = 0;
    protocol.keepDurationIncreaseFactor = 150;
    protocol.keepDurationDecreaseFactor = 95;
    protocol.furtherTime = {3, 0};
    // -1 leaves the send window unlimited at both ends.
    protocol.minSendWindowSize = -1;
    protocol.maxSendWindowSize = -1;
    protocol.sendWindowUpdatePeriod = {1, 0};
    protocol.sendWindowIncreaseFactor = 105;
    protocol.sendWindowDecreaseFactor = 50;
    return p;
}

PRESPsReaderProperty PRESPsReaderProperty_makeDefault() {
    PRESPsReaderProperty p;
    // As for the writer, fields not named below stay zero. Among them is maxTotalInstances, where
    // 0 defers to the maximum instances of the resource limits.
    memset(&p, 0, sizeof(p));
    p.serviceId = 1;
    PRESPsEndpointProperty_setDefaultUnicast(&p.unicastLocators);
    // There is no participant default flag for multicast, so the count of 0 left by the memset
    // simply means no multicast locators.
    for (QAVNetioLocator &locator : p.multicastLocators.locators) {
        locator.transport = VORN_TRANSPORT_CLASSID_INVALID;
    }
    p.durability = {PRES_DURABILITY_VOLATILE, 1};
    p.reliability.kind = PRES_RELIABILITY_BEST_EFFORT;
    p.receiveQueueSize = 1;
    p.liveliness = {PRES_LIVELINESS_AUTOMATIC, QAVClockTime_INFINITE};
    // The source timestamp tolerance is 30 s here, against 0.1 s for a writer.
    p.destinationOrder = {PRES_DESTINATION_ORDER_BY_RECEPTION, 0, {30, 0}};
    p.deadline = QAVClockTime_INFINITE;
    p.readerFlags = PRES_ENDPOINT_FLAG_MATCHED;
    // The sizes a keyed reader queue starts from when nothing else is said: 32 samples and 8
    // instances at first, no maximum, one hash bucket (a queue cannot be made for no samples).
    p.resourceLimits = {32, -1, -1, 8, -1, -1, -1, 1};
    p.history = {PRES_HISTORY_KEEP_LAST, 1, 1};  // as a writer's: the newest sample of each instance
    // The limits a reader queue and its engine readers get when nothing else is said.
    PRESPsReaderResourceLimitsQosPolicy &limits = p.readerResourceLimits;
    limits.maxRemoteWriters = -1;
    limits.maxRemoteWritersPerInstance = -1;
    limits.maxSamplesPerRemoteWriter = -1;
    limits.maxInfos = -1;
    limits.initialRemoteWriters = 2;
    limits.initialRemoteWritersPerInstance = 1;
    limits.initialInfos = 32;
    limits.initialOutstandingReads = 1;
    limits.maxOutstandingReads = -1;
    limits.maxSamplesPerRead = 256;
    limits.maxFragmentedSamples = 1024;
    limits.initialFragmentedSamples = 4;
    limits.maxFragmentedSamplesPerRemoteWriter = 2;
    limits.maxFragmentsPerSample = 256;
    limits.maxRemoteVirtualWritersPerInstance = -1;
    limits.initialRemoteVirtualWritersPerInstance = 1;
    // For the increments -1 does not mean unlimited: it selects the growth step of the pool
    // itself.
    limits.remoteWritersIncrement = -1;
    limits.remoteWritersPerInstanceIncrement = -1;
    limits.remoteVirtualWritersPerInstanceIncrement = -1;
    limits.infosIncrement = -1;
    limits.outstandingReadsIncrement = -1;
    p.autopurgeNoWriterSamplesDelay = QAVClockTime_INFINITE;
    p.autopurgeDisposedSamplesDelay = QAVClockTime_INFINITE;
    p.assertedAsRemote = 1;
    p.protocol.protocolWord = 256;
    p.protocol.nackPeriod = {5, 0};
    p.protocol.protocolFlag = 1;
    p.protocol.heartbeatSuppressionDuration = {0, 0x10000000};  // 1/16 s
    return p;
}

// The channel entries start right after the filter name: 256 octets keep them aligned.
constexpr int32_t PRES_LOCATOR_FILTER_ENTRIES_OFFSET = PRES_LOCATOR_FILTER_NAME_MAX_LENGTH;
static_assert(PRES_LOCATOR_FILTER_ENTRIES_OFFSET % alignof(PRESLocatorFilter) == 0,
              "the channel entries follow the filter name aligned");

}  // namespace

// Both constants are filled by a function call at program start, so a static initializer in
// another source file may run earlier and read zeros. A plain struct copy is a valid starting
// point, since no pool buffer is attached to them.
const PRESPsWriterProperty PRES_PS_WRITER_PROPERTY_DEFAULT = PRESPsWriterProperty_makeDefault();
const PRESPsReaderProperty PRES_PS_READER_PROPERTY_DEFAULT = PRESPsReaderProperty_makeDefault();

// Each channel costs one entry plus its longest expression and a NUL. Two channels of up to 99
// characters need 256 + 2 x sizeof(PRESLocatorFilter) + 200 octets; zero channels still need the
// 256 for the name.
int32_t PRESLocatorFilterQosProperty_getPoolBufferSize(int32_t maximumChannels,
                                                       int32_t maximumExpressionLength) {
    if (maximumChannels < 0 || maximumExpressionLength < 0) {
        return -1;
    }
    // The sum is done in 64 bits, where even two INT32_MAX arguments fit, so a result too large
    // for int32_t is detected instead of wrapping. It then gives -1, as negative arguments do.
    const int64_t size = (int64_t)PRES_LOCATOR_FILTER_ENTRIES_OFFSET +
                         (int64_t)maximumChannels *
                             ((int64_t)sizeof(PRESLocatorFilter) + (int64_t)maximumExpressionLength + 1);
    return size > INT32_MAX ? -1 : (int32_t)size;
}

// Zero channels give a size of 0, which is valid; only -1 signals failure.
int32_t PRESSequenceLocatorFilterPolicy_getPoolBufferSize(int32_t maximumChannels) {
    if (maximumChannels < 0) {
        return -1;
    }
    const int64_t size = (int64_t)maximumChannels * (int64_t)sizeof(PRESLocatorFilterPolicy);
    return size > INT32_MAX ? -1 : (int32_t)size;
}

bool PRESLocatorFilterQosProperty_initializeFromPool(PRESLocatorFilterQosProperty *property,
                                                     REDAFastBufferPool *pool, int32_t maximumChannels,
                                                     int32_t maximumExpressionLength) {
    const int32_t needed =
        PRESLocatorFilterQosProperty_getPoolBufferSize(maximumChannels, maximumExpressionLength);
    // A size of -1 needs its own test, because any pool's buffer size would pass the comparison
    // with it. On failure the property is left untouched and no buffer is held.
    if (pool == nullptr || needed < 0 || REDAFastBufferPool_getBufferSize(pool) < needed) {
        return false;
    }
    char *buffer = static_cast<char *>(REDAFastBufferPool_getBuffer(pool));
    if (buffer == nullptr) {
        return false;
    }
    // Only the name is cleared, giving an empty string. The entries and expressions keep whatever
    // the pool buffer held, so only entries below length may be read.
    memset(buffer, 0, (size_t)PRES_LOCATOR_FILTER_ENTRIES_OFFSET);
    property->maximum = maximumChannels;
    property->length = 0;
    property->entries = reinterpret_cast<PRESLocatorFilter *>(buffer + PRES_LOCATOR_FILTER_ENTRIES_OFFSET);
    property->filterName = buffer;
    // This is the size of the layout, not of the possibly larger pool buffer. Since bufferUsed
    // starts behind the last entry, the room left is exactly maximumChannels x
    // (maximumExpressionLength + 1): 4 channels of 63 characters leave 256 octets.
    property->bufferSize = needed;
    // The expressions are packed after the last entry.
    property->bufferUsed =
        PRES_LOCATOR_FILTER_ENTRIES_OFFSET + maximumChannels * (int32_t)sizeof(PRESLocatorFilter);
    property->buffer = buffer;
    return true;
}

bool PRESSequenceLocatorFilterPolicy_initializeFromPool(PRESSequenceLocatorFilterPolicy *policy,
                                                        REDAFastBufferPool *pool, int32_t maximumChannels) {
    const int32_t needed = PRESSequenceLocatorFilterPolicy_getPoolBufferSize(maximumChannels);
    if (pool == nullptr || needed < 0 || REDAFastBufferPool_getBufferSize(pool) < needed) {
        return false;
    }
    void *buffer = REDAFastBufferPool_getBuffer(pool);
    if (buffer == nullptr) {
        return false;
    }
    // The callbacks are cleared but the entries are not, so an entry must be filled before length
    // is raised to include it.
    policy->evaluateSample = nullptr;
    policy->evaluateSerialized = nullptr;
    policy->finalize = nullptr;
    policy->maximum = maximumChannels;
    policy->length = 0;
    policy->entries = static_cast<PRESLocatorFilterPolicy *>(buffer);
    return true;
}

bool PRESLocatorFilterQosProperty_finalizeToPool(PRESLocatorFilterQosProperty *property,
                                                 REDAFastBufferPool *pool) {
    if (property->buffer != nullptr && pool != nullptr) {
        // The pool must be the one the buffer came from. The name, entries and expressions all lie
        // in this one buffer, so pointers to them end here; the memset then makes a second call
        // harmless, as it finds no buffer.
        REDAFastBufferPool_returnBuffer(pool, property->buffer);
    }
    memset(property, 0, sizeof(*property));
    return true;
}

bool PRESSequenceLocatorFilterPolicy_finalizeToPool(PRESSequenceLocatorFilterPolicy *policy,
                                                    REDAFastBufferPool *pool) {
    if (policy->entries != nullptr && pool != nullptr) {
        // There is no separate buffer field here: entries itself is what goes back, so it must
        // still point to the start of the pool buffer.
        REDAFastBufferPool_returnBuffer(pool, policy->entries);
    }
    memset(policy, 0, sizeof(*policy));
    return true;
}

bool PRESSequenceOctet_initializeWithMaximum(PRESSequenceOctet *sequence, REDAFastBufferPool *pool,
                                             int32_t maximum) {
    // A maximum of 0 is accepted and still takes a buffer from the pool.
    if (pool == nullptr || maximum < 0 || REDAFastBufferPool_getBufferSize(pool) < maximum) {
        return false;
    }
    void *buffer = REDAFastBufferPool_getBuffer(pool);
    if (buffer == nullptr) {
        return false;
    }
    sequence->buffer = static_cast<unsigned char *>(buffer);
    // The requested maximum is recorded even if the buffer is larger: asking for 100 octets from a
    // pool of 256-octet buffers gives a maximum of 100. The octets themselves are not cleared.
    sequence->maximum = maximum;
    sequence->length = 0;
    return true;
}

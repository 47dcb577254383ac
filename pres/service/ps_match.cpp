// The matching rules of the publish-subscribe service: eligibility of a pair of entity kinds,
// partitions, the intersection of a writer's channel filters with a reader's content filter,
// and the QoS tests that fill the incompatible-QoS statuses.

#include "pres/service/ps_match.h"

#include <cstring>

#include "platform/log/common_messages.h"
#include "pres/participant/participant_internal.h"
#include "pres/service/ps_service_internal.h"

namespace {

// The letters that end a template's name repeat the conversions of its text in order, d for a
// signed number, x for a hexadecimal one, s for a string. The arguments of each log call must
// follow that order, so a changed text needs its name and its calls changed with it. Times are
// printed as two hexadecimal halves, seconds then fraction.
const QAVLogMessageTemplate PRES_PS_MATCH_INCOMPATIBLE_RELIABILITY_dd = {
    0x020D7101, "incompatible reliability: writer %d reader %d\n"};
const QAVLogMessageTemplate PRES_PS_MATCH_INCOMPATIBLE_OWNERSHIP_dd = {
    0x020D7102, "incompatible ownership: writer %d reader %d\n"};
const QAVLogMessageTemplate PRES_PS_MATCH_INCOMPATIBLE_PRESENTATION_dddddd = {
    0x020D7103, "incompatible presentation: writer %d %d %d reader %d %d %d\n"};
const QAVLogMessageTemplate PRES_PS_MATCH_INCOMPATIBLE_LIVELINESS_dxxdxx = {
    0x020D7104, "incompatible liveliness: writer %d %x %x reader %d %x %x\n"};
const QAVLogMessageTemplate PRES_PS_MATCH_INCOMPATIBLE_DURABILITY_dd = {
    0x020D7105, "incompatible durability: writer %d reader %d\n"};
const QAVLogMessageTemplate PRES_PS_MATCH_INCOMPATIBLE_DEADLINE_xxxx = {
    0x020D7106, "incompatible deadline: writer %x %x reader %x %x\n"};
const QAVLogMessageTemplate PRES_PS_MATCH_INCOMPATIBLE_LATENCY_BUDGET_xxxx = {
    0x020D7107, "incompatible latency budget duration: writer %x %x reader %x %x\n"};
const QAVLogMessageTemplate PRES_PS_MATCH_INCOMPATIBLE_DESTINATION_ORDER_dd = {
    0x020D7108, "incompatible destination order kind: writer %d reader %d\n"};
const QAVLogMessageTemplate PRES_PS_MATCH_INCOMPATIBLE_DATA_REPRESENTATION_dd = {
    0x020D710C, "incompatible data representation: writer %d reader %d\n"};
// The number is the channel index while the channels are tested one by one, and 0 where the filter
// class names differ and no single channel is meant.
const QAVLogMessageTemplate PRES_PS_MATCH_SESSION_ds = {0x020D7109, "session %d %s\n"};
const QAVLogMessageTemplate PRES_PS_MATCH_NO_FILTER_INTERSECTION = {
    0x020D710A, "no intersection of writer filter and reader filter\n"};
const QAVLogMessageTemplate PRES_PS_MATCH_EXPRESSION_TOO_LONG_dd = {
    0x020D710B, "channel filter expression of %d characters exceeds %d\n"};

constexpr const char *PRES_PS_MATCH_LOCATOR_FILTER_POOL = "pres match locator filter";

// ---- eligibility ----

// The low six bits decide whether an endpoint is keyed.
bool PRESPsMatch_isKeyedKind(uint32_t kind) {
    // Masking drops bits 0x40 and 0x80, so kinds that differ only in those bits give the same
    // answer. Writers and readers share this test, which lets the eligibility check simply compare
    // the two results.
    const uint32_t low = kind & PRES_ENTITY_KIND_ROLE_MASK;
    return low == PRES_ENTITY_KIND_WRITER_WITH_KEY || low == PRES_ENTITY_KIND_READER_WITH_KEY ||
           low == PRES_ENTITY_KIND_VENDOR_READER_WITH_KEY;
}

// Readers of exactly these two kind octets are never linked; the same low six bits under the
// built-in or vendor bits name other kinds, which link like any reader.
bool PRESPsMatch_isUnlinkedReaderKind(uint32_t kindOctet) {
    // The whole octet is compared here, not the low six bits, so the caller must first cut an
    // object id down to its low octet.
    return kindOctet == PRES_ENTITY_KIND_VENDOR_READER_NO_KEY ||
           kindOctet == PRES_ENTITY_KIND_VENDOR_READER_WITH_KEY;
}

// ---- QoS ----

// What the tests compare of either side.
struct PRESPsMatchQos {
    // Both compatibility functions fill this struct by position. Neighbours of one type, such as
    // deadline and latencyBudget, would trade places without a compile error if the fields were
    // reordered here alone. Zero means best effort, anything else reliable.
    int32_t reliable;
    // Tested for equality, unlike the other kinds: neither ownership kind satisfies the other.
    int32_t ownershipKind;
    PRESPresentationQosPolicy presentation;
    // Ordered by strength, a larger kind promising more; durabilityKind, destinationOrderKind and
    // the access scope are compared the same way.
    int32_t livelinessKind;
    QAVClockTime leaseDuration;
    int32_t durabilityKind;
    QAVClockTime deadline;
    QAVClockTime latencyBudget;
    int32_t destinationOrderKind;
    PRESDataRepresentationQosPolicy dataRepresentation;
};

// Seconds as signed numbers, then fractions as unsigned ones; a fraction with its top bit set
// is the larger. Infinity is only the largest seconds value here, compared like any other.
// Vendors turn the same nanoseconds into fractions that differ by one unit (one rounds to the
// nearest, another up), so a writer is longer only by more than one unit: the exact durations
// behind two values one unit apart may be the same.
bool PRESPsMatch_isLonger(const QAVClockTime &writer, const QAVClockTime &reader) {
    // Seconds go to the upper 32 bits and the fraction to the lower, so one signed comparison
    // orders both: 1.5 seconds is 0x1_80000000. Joining them also lets the one-unit tolerance
    // reach across a second: {1, 0} against {0, 0xFFFFFFFF} differs by one unit and is not longer.
    const int64_t w = (static_cast<int64_t>(writer.sec) << 32) | writer.frac;
    const int64_t r = (static_cast<int64_t>(reader.sec) << 32) | reader.frac;
    // For 0.1 seconds, 0x1999999A against 0x19999999 differs by 1 and passes, while 0x1999999B
    // differs by 2 and counts as longer. The subtraction is unsigned because the gap between a
    // large positive and a negative time can exceed the signed range; since w > r is tested first,
    // the unsigned result is the true distance.
    return w > r && static_cast<uint64_t>(w) - static_cast<uint64_t>(r) > 1u;
}

// A writer writes in the first representation it lists; a reader takes those it lists. An empty
// list is XCDR alone on either side.
int16_t PRESPsMatch_writerRepresentation(const PRESDataRepresentationQosPolicy &writer) {
    // Later entries of a writer's list play no part: a writer listing {2, 0} is judged by 2 alone
    // and fails against a reader that takes only 0.
    return writer.count > 0 ? writer.value[0] : PRES_DATA_REPRESENTATION_XCDR;
}

bool PRESPsMatch_readerAccepts(const PRESDataRepresentationQosPolicy &reader, int16_t representation) {
    // A negative count is treated like an empty list.
    if (reader.count <= 0) {
        return representation == PRES_DATA_REPRESENTATION_XCDR;
    }
    // The count is capped at the size of the value array, so that a larger count cannot lead the
    // loop past its end.
    const int32_t count =
        reader.count < PRES_DATA_REPRESENTATION_MAX_COUNT ? reader.count : PRES_DATA_REPRESENTATION_MAX_COUNT;
    for (int32_t i = 0; i < count; ++i) {
        if (reader.value[i] == representation) {
            return true;
        }
    }
    return false;
}

// Runs every test even after a failure, so that one call reports all the policies that stand in
// the way. Neither the counts nor the last policy id are cleared first: they add up over calls on
// the same status, and resetting them is left to its owner.
bool PRESPsMatch_isCompatible(const PRESPsMatchQos &w, const PRESPsMatchQos &r,
                              PRESIncompatibleQosStatus *status, const char *methodName) {
    // The index of a test is also its index in status->policies and in
    // PRES_INCOMPATIBLE_QOS_POLICY_IDS. All three must keep one order, or a failure is counted
    // under another policy.
    bool failed[PRES_QOS_POLICY_COUNT] = {};
    // Reliability: best effort is below reliable.
    if (w.reliable == 0 && r.reliable != 0) {
        failed[0] = true;
        PRESPsService_log(QAVLog_LEVEL_WARNING, methodName, &PRES_PS_MATCH_INCOMPATIBLE_RELIABILITY_dd,
                          w.reliable, r.reliable);
    }
    if (w.ownershipKind != r.ownershipKind) {
        failed[1] = true;
        PRESPsService_log(QAVLog_LEVEL_WARNING, methodName, &PRES_PS_MATCH_INCOMPATIBLE_OWNERSHIP_dd,
                          w.ownershipKind, r.ownershipKind);
    }
    // Only a reader flag of exactly 1 asks for coherent or ordered access.
    if (w.presentation.access_scope < r.presentation.access_scope ||
        (w.presentation.coherent_access == 0 && r.presentation.coherent_access == 1) ||
        (w.presentation.ordered_access == 0 && r.presentation.ordered_access == 1)) {
        // Scope, coherent access and ordered access are parts of one policy, so a pair that fails
        // in two or three of them still counts once here.
        failed[2] = true;
        PRESPsService_log(QAVLog_LEVEL_WARNING, methodName, &PRES_PS_MATCH_INCOMPATIBLE_PRESENTATION_dddddd,
                          w.presentation.access_scope, w.presentation.coherent_access,
                          w.presentation.ordered_access, r.presentation.access_scope,
                          r.presentation.coherent_access, r.presentation.ordered_access);
    }
    // Either half is enough to fail: a writer of a stronger kind is still refused when its lease
    // is longer than the reader asks for, for example 10 seconds against 5.
    if (w.livelinessKind < r.livelinessKind || PRESPsMatch_isLonger(w.leaseDuration, r.leaseDuration)) {
        failed[3] = true;
        PRESPsService_log(QAVLog_LEVEL_WARNING, methodName, &PRES_PS_MATCH_INCOMPATIBLE_LIVELINESS_dxxdxx,
                          w.livelinessKind, w.leaseDuration.sec, w.leaseDuration.frac, r.livelinessKind,
                          r.leaseDuration.sec, r.leaseDuration.frac);
    }
    // Kind 0 against a requested 1 fails; kind 2 against 1 passes, since a writer may offer more
    // than is asked.
    if (w.durabilityKind < r.durabilityKind) {
        failed[4] = true;
        PRESPsService_log(QAVLog_LEVEL_WARNING, methodName, &PRES_PS_MATCH_INCOMPATIBLE_DURABILITY_dd,
                          w.durabilityKind, r.durabilityKind);
    }
    // A writer that promises a sample every 2 seconds fails a reader that expects one each second;
    // the reverse passes. An infinite period on the writer fails against a reader's period of a
    // few seconds.
    if (PRESPsMatch_isLonger(w.deadline, r.deadline)) {
        failed[5] = true;
        PRESPsService_log(QAVLog_LEVEL_WARNING, methodName, &PRES_PS_MATCH_INCOMPATIBLE_DEADLINE_xxxx,
                          w.deadline.sec, w.deadline.frac, r.deadline.sec, r.deadline.frac);
    }
    if (PRESPsMatch_isLonger(w.latencyBudget, r.latencyBudget)) {
        failed[6] = true;
        PRESPsService_log(QAVLog_LEVEL_WARNING, methodName, &PRES_PS_MATCH_INCOMPATIBLE_LATENCY_BUDGET_xxxx,
                          w.latencyBudget.sec, w.latencyBudget.frac, r.latencyBudget.sec,
                          r.latencyBudget.frac);
    }
    if (w.destinationOrderKind < r.destinationOrderKind) {
        failed[7] = true;
        PRESPsService_log(QAVLog_LEVEL_WARNING, methodName, &PRES_PS_MATCH_INCOMPATIBLE_DESTINATION_ORDER_dd,
                          w.destinationOrderKind, r.destinationOrderKind);
    }
    // Only one representation has to be found in the reader's list, because the writer's side is
    // reduced to a single value before the test.
    const int16_t representation = PRESPsMatch_writerRepresentation(w.dataRepresentation);
    if (!PRESPsMatch_readerAccepts(r.dataRepresentation, representation)) {
        failed[8] = true;
        // The log shows only the first representation of the reader, though all those within the
        // cap were tried.
        PRESPsService_log(
            QAVLog_LEVEL_WARNING, methodName, &PRES_PS_MATCH_INCOMPATIBLE_DATA_REPRESENTATION_dd,
            representation,
            r.dataRepresentation.count > 0 ? r.dataRepresentation.value[0] : PRES_DATA_REPRESENTATION_XCDR);
    }
    bool any = false;
    // With liveliness and deadline both failing, entries 3 and 5 each go up by one and
    // lastPolicyId ends as the deadline's: the highest failing index wins, whatever the id values
    // are.
    for (int32_t i = 0; i < PRES_QOS_POLICY_COUNT; ++i) {
        if (failed[i]) {
            any = true;
            ++status->policies[i].count;
            status->lastPolicyId = PRES_INCOMPATIBLE_QOS_POLICY_IDS[i];
        }
    }
    // The totals count refused pairs, not failed policies, so two failures in one call raise them
    // by one while two policy counts rise.
    if (any) {
        ++status->totalCount;
        ++status->totalCountChange;
    }
    return !any;
}

// ---- filters ----

// Where a string of a property that came from the network ends: the NUL within [text, end),
// else NULL.
const char *PRESPsMatch_endOfString(const char *text, const char *begin, const char *end) {
    // A pointer outside the buffer is turned down before it is read, and a NULL text counts as a
    // string without an end.
    if (text == nullptr || text < begin || text >= end) {
        return nullptr;
    }
    return static_cast<const char *>(memchr(text, '\0', static_cast<size_t>(end - text)));
}

// A reader's filter property is read only when its class name, expression and every parameter
// end inside its length, and its parameter count is within the filters' limit.
bool PRESPsMatch_isWellFormed(const PRESContentFilterProperty &filter) {
    // A maximumLength of 0 or less sets no bound, so only a positive one is held against length.
    // Bounding the parameter count here also bounds the loop below.
    if (filter.buffer == nullptr || filter.length < 1 ||
        (filter.maximumLength > 0 && filter.length > filter.maximumLength) || filter.parameterCount < 0 ||
        filter.parameterCount > PRES_CONTENT_FILTER_MAX_PARAMETERS) {
        return false;
    }
    const char *begin = filter.buffer;
    const char *end = begin + filter.length;
    // The expression must be present, while the class name may be absent and is checked only when
    // it is given.
    if (PRESPsMatch_endOfString(filter.filterExpression, begin, end) == nullptr ||
        (filter.filterClassName != nullptr &&
         PRESPsMatch_endOfString(filter.filterClassName, begin, end) == nullptr)) {
        return false;
    }
    // Parameters lie back to back, each with its own NUL, so the byte after one NUL starts the
    // next: the six bytes 10 NUL 25 NUL hold two. After the last one, next may equal end, which is
    // harmless unless a further parameter is claimed; then the search gives NULL and the property
    // is refused. With a count of 0 the pointer is not looked at.
    const char *next = filter.parameters;
    for (int32_t i = 0; i < filter.parameterCount; ++i) {
        const char *nul = PRESPsMatch_endOfString(next, begin, end);
        if (nul == nullptr) {
            return false;
        }
        next = nul + 1;
    }
    return true;
}

// The common exit for a pair that does not match by filter. A refusal logs its own error first, so
// its log shows two lines, the cause and then this one.
int32_t PRESPsMatch_noIntersection(const char *methodName) {
    PRESPsService_log(QAVLog_LEVEL_WARNING, methodName, &PRES_PS_MATCH_NO_FILTER_INTERSECTION);
    return PRES_PS_FILTER_NO_MATCH;
}

// Channel 3's flag starts at byte 96. Only the four bytes of the flag are written, in the
// machine's own byte order, and the rest of the channel's slot stays as it was. There is no bounds
// check here: the caller must have compared the channel count with the maximum. Copying bytes
// makes no demand on the alignment of the octet buffer.
void PRESPsMatch_setFlag(PRESSequenceOctet *state, int32_t channel, uint32_t flag) {
    memcpy(state->buffer + static_cast<size_t>(channel) * PRES_PS_SERVICE_CHANNEL_MATCH_STATE_SIZE, &flag,
           sizeof(flag));
}

}  // namespace

// The tests on the kinds come first, and the references are looked at only if all of them pass.
// Both pointers must then be valid, for they are read without a NULL test. Nothing here checks the
// roles, so the writer's kind has to be the first argument.
bool PRESPsService_isEligiblePair(uint32_t writerKind, uint32_t readerKind,
                                  const REDAWeakReference *writerTopicTypeWR,
                                  const REDAWeakReference *readerTopicTypeWR) {
    // An object id such as 0x00000102 is reduced to 0x02 here, and the tests below rely on the
    // upper bits being gone.
    const uint32_t w = writerKind & 0xffu;
    const uint32_t r = readerKind & 0xffu;
    if (PRESPsMatch_isUnlinkedReaderKind(r)) {
        return false;
    }
    if (PRESPsMatch_isKeyedKind(w) != PRESPsMatch_isKeyedKind(r)) {
        return false;
    }
    // Masking the same bit on both sides compares two single bits, whatever else the kinds hold.
    if ((w & PRES_ENTITY_KIND_BUILTIN_BIT) != (r & PRES_ENTITY_KIND_BUILTIN_BIT)) {
        return false;
    }
    // The four listed kinds are excused from the vendor bit alone. Having come this far they have
    // already passed the keyed and built-in tests, so writer 0x42, whose low six bits are 0x02,
    // still needs a reader that agrees with it in both.
    if (!(w == 0x42u || w == 0x43u || r == 0x44u || r == 0x47u ||
          (w & PRES_ENTITY_KIND_VENDOR_SPECIFIC_BIT) == (r & PRES_ENTITY_KIND_VENDOR_SPECIFIC_BIT))) {
        return false;
    }
    // A reference without a manager designates no record of the table, so it meets none.
    return writerTopicTypeWR->manager != nullptr &&
           writerTopicTypeWR->manager == readerTopicTypeWR->manager &&
           writerTopicTypeWR->index == readerTopicTypeWR->index;
}

bool PRESPsService_hasMatchingPartition(const REDAWeakReference *writerPartitionWR,
                                        const REDAWeakReference *readerPartitionWR, PRESPsService *service,
                                        REDAWorker *worker) {
    // The shortcut needs both sides to be without a partition. When only one has none, the table's
    // rule decides, so this is not a match by default.
    if (PRESPsService_isNoPartition(writerPartitionWR) && PRESPsService_isNoPartition(readerPartitionWR)) {
        return true;
    }
    // The partition names of a side are elements of one string, divided by commas.
    return PRESPsQosTable_hasMatchingStringElement(service, writerPartitionWR, readerPartitionWR, ',',
                                                   worker);
}

bool PRESPsService_filterExpressionsIntersect(const char *channelExpression, const char *readerExpression,
                                              int32_t termLimit,
                                              const REDAStringSQLParameters *readerParameters) {
    // An unfiltered reader is settled without calling the SQL test. An absent channel expression
    // has no such shortcut: it is passed on as an empty string.
    if (readerExpression == nullptr || readerExpression[0] == '\0') {
        return true;
    }
    // The limit is narrowed to char on this call, so a caller's value has to fit in one; the 32
    // used by the matching does.
    return REDAString_sqlExpressionsIntersect(channelExpression != nullptr ? channelExpression : "",
                                              readerExpression, static_cast<char>(termLimit),
                                              readerParameters) != 0;
}

// Cases that need no flags leave early, in a fixed order: no channels, no reader filter, different
// filter classes. Only then is the match state given a buffer and each channel tested. Callers
// must go by the result before reading the match state, since several results leave it as it was
// on entry.
int32_t PRESPsService_hasMatchingFilter(PRESPsService *service,
                                        const PRESLocatorFilterQosProperty *writerChannels,
                                        const PRESContentFilterProperty *readerFilter,
                                        PRESSequenceOctet *channelMatchState) {
    const char *const METHOD_NAME = "PRESPsService_hasMatchingFilter";
    if (writerChannels == nullptr || writerChannels->length <= 0) {
        return PRES_PS_FILTER_MATCH_NO_CHANNELS;
    }
    if (readerFilter == nullptr || readerFilter->filterExpression == nullptr) {
        // The reader may have had a filter on an earlier call, and its flags have no more use. A
        // later call with a filter takes a new buffer from the same pool. If the buffer cannot be
        // given back, the pair is reported as not matching, although the reader has no filter.
        if (channelMatchState->buffer != nullptr) {
            REDAFastBufferPool *pool = service->locatorFilterMatchStatusPool;
            if (pool == nullptr || !PRESSequenceOctet_finalizeToPool(channelMatchState, pool)) {
                PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &PRES_PARTICIPANT_RETURN_BUFFER_FAILURE_s,
                                  PRES_PS_MATCH_LOCATOR_FILTER_POOL);
                return PRESPsMatch_noIntersection(METHOD_NAME);
            }
        }
        return PRES_PS_FILTER_MATCH_UNFILTERED_READER;
    }
    // The reader's property came from discovery: nothing of it is read until it is known to lie
    // inside its own length.
    if (!PRESPsMatch_isWellFormed(*readerFilter)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_INVALID_s, "content filter property");
        return PRESPsMatch_noIntersection(METHOD_NAME);
    }
    // An absent class name is read as an empty one, so two absent names count as the same class
    // and their expressions are compared.
    const char *writerClass = writerChannels->filterName != nullptr ? writerChannels->filterName : "";
    const char *readerClass = readerFilter->filterClassName != nullptr ? readerFilter->filterClassName : "";
    // Expressions of different classes cannot be weighed against each other, so the pair matches
    // on every channel and no flags are written. Names that agree in their first
    // PRES_LOCATOR_FILTER_NAME_MAX_LENGTH characters count as equal.
    if (strncmp(writerClass, readerClass, PRES_LOCATOR_FILTER_NAME_MAX_LENGTH) != 0) {
        PRESPsService_log(QAVLog_LEVEL_CONTENT, METHOD_NAME, &PRES_PS_MATCH_SESSION_ds, 0,
                          "Set filter TRUE (different filter names)");
        return PRES_PS_FILTER_MATCH_DIFFERENT_CLASSES;
    }
    // A buffer from an earlier call is used again. It is sized for the service's largest channel
    // count rather than for this writer's, so at 32 bytes per channel a limit of 8 channels takes
    // 256 bytes.
    if (channelMatchState->buffer == nullptr) {
        const int32_t maximum = service->channelSeqMaxLength * PRES_PS_SERVICE_CHANNEL_MATCH_STATE_SIZE;
        if (service->locatorFilterMatchStatusPool == nullptr ||
            !PRESSequenceOctet_initializeWithMaximum(channelMatchState, service->locatorFilterMatchStatusPool,
                                                     maximum)) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &PRES_PARTICIPANT_GET_BUFFER_FAILURE_s,
                              PRES_PS_MATCH_LOCATOR_FILTER_POOL);
            return PRESPsMatch_noIntersection(METHOD_NAME);
        }
    }
    // A remote writer's channel count is the network's word: the flags are written only for as
    // many channels as the match state holds.
    const int32_t channels = writerChannels->length;
    // Dividing the maximum keeps the untrusted count out of any multiplication, which could
    // overflow. A maximum of 256 bytes allows 8 channels, and a ninth is refused.
    if (channels > channelMatchState->maximum / PRES_PS_SERVICE_CHANNEL_MATCH_STATE_SIZE ||
        writerChannels->entries == nullptr) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_PRECONDITION_FAILURE_s, "channel count");
        return PRESPsMatch_noIntersection(METHOD_NAME);
    }
    // The parameters are borrowed from the reader's property, not copied, so that property must
    // stay unchanged until the loop ends. Their layout was checked above.
    const REDAStringSQLParameters parameters = {readerFilter->parameters, readerFilter->parameterCount};
    const bool readerHasExpression = readerFilter->filterExpression[0] != '\0';
    // This length counts channels, while maximum counts bytes; the two must not be compared
    // directly.
    channelMatchState->length = channels;
    bool anyChannel = false;
    char expression[PRES_PS_MATCH_CHANNEL_EXPRESSION_MAX + 1];
    for (int32_t i = 0; i < channels; ++i) {
        const PRESLocatorFilterExpression &channel = writerChannels->entries[i].expression;
        // A channel with a length but no buffer, or the reverse, counts as having no expression.
        const bool channelHasExpression = channel.buffer != nullptr && channel.length > 0;
        uint32_t flag = 1;
        // If either side has no expression, nothing is filtered out and the flag keeps its initial
        // 1. The length limits are not applied then, as no text is copied.
        if (channelHasExpression && readerHasExpression) {
            if (channel.length > service->channelFilterExpressionMaxLength) {
                PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_INVALID_s,
                                  "channel filter expression");
                // Flags of earlier channels may already be written. Setting the length to 0 keeps
                // a reader of the match state from taking them for a complete result.
                channelMatchState->length = 0;
                return PRESPsMatch_noIntersection(METHOD_NAME);
            }
            // The service's limit may be set higher than the stack buffer allows, so passing the
            // test above is not enough. A length of 1023 fits, with its terminator in the last of
            // the 1024 bytes; 1024 is refused.
            if (channel.length > PRES_PS_MATCH_CHANNEL_EXPRESSION_MAX) {
                PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &PRES_PS_MATCH_EXPRESSION_TOO_LONG_dd,
                                  channel.length, PRES_PS_MATCH_CHANNEL_EXPRESSION_MAX);
                channelMatchState->length = 0;
                return PRESPsMatch_noIntersection(METHOD_NAME);
            }
            // Channel expressions are packed without terminators.
            memcpy(expression, channel.buffer, static_cast<size_t>(channel.length));
            // The buffer is shared by all channels, so the terminator also cuts off what a longer
            // expression left there before.
            expression[channel.length] = '\0';
            flag = PRESPsService_filterExpressionsIntersect(expression, readerFilter->filterExpression,
                                                            PRES_PS_FILTER_TERM_LIMIT, &parameters)
                       ? 1
                       : 0;
            PRESPsService_log(
                QAVLog_LEVEL_CONTENT, METHOD_NAME, &PRES_PS_MATCH_SESSION_ds, i,
                flag != 0 ? "Set filter TRUE (intersection)" : "Set filter FALSE (intersection)");
        } else {
            PRESPsService_log(QAVLog_LEVEL_CONTENT, METHOD_NAME, &PRES_PS_MATCH_SESSION_ds, i,
                              "Set filter TRUE (empty expressions)");
        }
        // A 0 is written out as well, because the buffer may still hold a 1 for this channel from
        // an earlier call.
        PRESPsMatch_setFlag(channelMatchState, i, flag);
        // The loop does not stop at the first match: the flags of the remaining channels are still
        // needed.
        anyChannel = anyChannel || flag != 0;
    }
    // Here the match state keeps its length and its flags, all 0, unlike after a refused
    // expression.
    if (!anyChannel) {
        return PRESPsMatch_noIntersection(METHOD_NAME);
    }
    return PRES_PS_FILTER_MATCH_SOME_CHANNELS;
}

bool PRESPsService_isLocalWriterRemoteReaderCompatible(const PRESPsServiceWriterRW *writer,
                                                       PRESIncompatibleQosStatus *status,
                                                       const PRESPsServiceRemoteReaderRO *remoteReaderRO,
                                                       const PRESPsServiceRemoteReaderRW *remoteReaderRW) {
    // The order follows the fields of PRESPsMatchQos. The representation is the fixed
    // PRES_DATA_REPRESENTATION_OWN, since it is not taken from the writer's record.
    const PRESPsMatchQos offered = {writer->reliable,
                                    writer->ownershipKind,
                                    writer->groupPresentation,
                                    writer->livelinessKind,
                                    writer->livelinessLeaseDuration,
                                    writer->durability.kind,
                                    writer->deadline,
                                    writer->latencyBudget,
                                    writer->destinationOrder.kind,
                                    PRES_DATA_REPRESENTATION_OWN};
    // Deadline and latency budget come from the remote reader's RW record and all the other values
    // from its RO record, so both must belong to the same reader.
    const PRESPsMatchQos requested = {remoteReaderRO->reliable,
                                      remoteReaderRO->ownership.kind,
                                      remoteReaderRO->presentation,
                                      remoteReaderRO->liveliness.kind,
                                      remoteReaderRO->liveliness.leaseDuration,
                                      remoteReaderRO->durability.kind,
                                      remoteReaderRW->deadline,
                                      remoteReaderRW->latencyBudget,
                                      remoteReaderRO->destinationOrderKind,
                                      remoteReaderRO->dataRepresentation};
    return PRESPsMatch_isCompatible(offered, requested, status,
                                    "PRESPsService_isLocalWriterRemoteReaderCompatible");
}

// The mirror of the function above: the remote side now makes the offer and the local one the
// request. Swapping the two structs would still compile but turn every ordered test around.
bool PRESPsService_isRemoteWriterLocalReaderCompatible(const PRESPsServiceReaderRW *reader,
                                                       PRESIncompatibleQosStatus *status,
                                                       const PRESPsServiceRemoteWriterRO *remoteWriterRO,
                                                       const PRESPsServiceRemoteWriterRW *remoteWriterRW) {
    // The first representation the remote writer announced decides here, and it must be among
    // those in PRES_DATA_REPRESENTATION_OWN.
    const PRESPsMatchQos offered = {remoteWriterRO->reliable,
                                    remoteWriterRO->ownership.kind,
                                    remoteWriterRO->presentation,
                                    remoteWriterRO->liveliness.kind,
                                    remoteWriterRO->liveliness.leaseDuration,
                                    remoteWriterRO->durability.kind,
                                    remoteWriterRW->deadline,
                                    remoteWriterRW->latencyBudget,
                                    remoteWriterRO->destinationOrderKind,
                                    remoteWriterRO->dataRepresentation};
    // The reader keeps its lease inside its liveliness policy, whereas the local writer has a
    // separate livelinessLeaseDuration field.
    const PRESPsMatchQos requested = {reader->reliable,
                                      reader->ownershipKind,
                                      reader->groupPresentation,
                                      reader->liveliness.kind,
                                      reader->liveliness.leaseDuration,
                                      reader->durability.kind,
                                      reader->deadline,
                                      reader->latencyBudget,
                                      reader->destinationOrder.kind,
                                      PRES_DATA_REPRESENTATION_OWN};
    return PRESPsMatch_isCompatible(offered, requested, status,
                                    "PRESPsService_isRemoteWriterLocalReaderCompatible");
}

// The channels of a multi-channel writer: the channel record, its sequence, equality, and the
// view of the channels that the presentation layer takes as the writer's locator-filter property.
//
// The view allocates only its entry array: names and expressions stay the policy's, which must
// outlive the property.

#include <climits>
#include <cstring>

#include "dds_c/dds_channel_settings.h"
#include "dds_c/dds_string.h"
#include "dds_c/qos/transport_qos_presentation.h"
#include "dds_c/types/dds_log.h"
#include "dds_c/types/locator_channel.h"
#include "dds_c/types/sequence_impl.h"
#include "platform/osapi/heap.h"

namespace {

#define DDSChannel_error(METHOD, TEMPLATE, ARG) \
    DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_ERROR, METHOD, &TEMPLATE, ARG)

// Shared by DDSChannel_toEntry and the public conversion, so errors from either are logged under
// the public function's name.
constexpr const char *DDS_CHANNEL_TO_PRESENTATION_METHOD = "DDS_ChannelSettingsSeq_to_presentation_sequence";

// A channel owns a nested sequence and a heap string, so its elements cannot be handled as plain
// bytes.
struct DDSChannelSettingsElement {
    static constexpr bool plain = false;
    static void initialize(DDS_ChannelSettings_t *e) {
        DDS_TransportMulticastSettingsSeq_initialize(&e->multicast_settings);
        // The old pointer is overwritten, not freed, because the storage may be raw. Null is what
        // lets a later replace or free start from a known state.
        e->filter_expression = nullptr;
    }
    static void copy(DDS_ChannelSettings_t *dst, const DDS_ChannelSettings_t *src) {
        DDS_ChannelSettings_t_copy(dst, src);
    }
    static void finalize(DDS_ChannelSettings_t *e) {
        DDS_TransportMulticastSettingsSeq_finalize(&e->multicast_settings);
        DDS_String_free(e->filter_expression);
        // Clearing the pointer keeps a second finalize from freeing the same string again.
        e->filter_expression = nullptr;
    }
};

// Null equals only null: a channel without an expression differs from one whose expression is "".
bool DDSChannel_expressionsEqual(const char *a, const char *b) {
    if (a == nullptr || b == nullptr) {
        return a == b;
    }
    return strcmp(a, b) == 0;
}

// Zeroing also makes the buffer pointer null, so a caller that releases it after an early failure
// does not free a leftover address.
void DDSChannel_clearProperty(PRESLocatorFilterQosProperty *property) {
    memset(property, 0, sizeof(*property));
}

// One channel into its entry: the locators of its multicast settings and its own expression.
DDS_ReturnCode_t DDSChannel_toEntry(DDS_ChannelSettings_t *channel, PRESLocatorFilter *entry,
                                    DDS_Long domainId, const DDS_RtpsWellKnownPorts_t *ports,
                                    const char *enabledTransports, QAVNetioConfigurator *configurator,
                                    REDAWorker *worker) {
    // Tested before any other work, since strlen below needs a string.
    if (channel->filter_expression == nullptr) {
        DDSChannel_error(DDS_CHANNEL_TO_PRESENTATION_METHOD, DDS_LOG_FAILURE_s, "missing filter_expression");
        return DDS_RETCODE_ERROR;
    }
    if (DDS_TransportMulticastSettingsSeq_to_locators(&channel->multicast_settings, &entry->locators,
                                                      PRES_LOCATOR_QOS_POLICY_MAX_COUNT, domainId, ports,
                                                      enabledTransports, configurator, false, worker,
                                                      DDS_CHANNEL_TO_PRESENTATION_METHOD) != DDS_RETCODE_OK) {
        DDSChannel_error(DDS_CHANNEL_TO_PRESENTATION_METHOD, DDS_LOG_FAILURE_s,
                         "DDS_TransportMulticastSettingsSeq_to_locators failure");
        return DDS_RETCODE_ERROR;
    }
    // The terminator is counted: "x > 5" has five characters and gives 6. The locator filter
    // conversion expects the same convention, as it looks for the terminator at length - 1.
    const size_t bytes = strlen(channel->filter_expression) + 1;
    // The entry stores its lengths as int32_t, so this test has to come before the casts.
    if (bytes > INT32_MAX) {
        DDSChannel_error(DDS_CHANNEL_TO_PRESENTATION_METHOD, DDS_LOG_FAILURE_s, "filter expression too long");
        return DDS_RETCODE_ERROR;
    }
    // The entry borrows the channel's string. Replacing or freeing the channel's expression leaves
    // the entry pointing at released memory.
    entry->expression.buffer = channel->filter_expression;
    entry->expression.maximum = static_cast<int32_t>(bytes);
    entry->expression.length = static_cast<int32_t>(bytes);
    return DDS_RETCODE_OK;
}

}  // namespace

DDS_SEQUENCE_DEFINE(DDS_ChannelSettingsSeq, DDS_ChannelSettings_t, DDSChannelSettingsElement);

// Copies the expression first and the multicast settings second. Null means the copy is not
// complete, and self may have changed already.
extern "C" DDS_ChannelSettings_t *DDS_ChannelSettings_t_copy(DDS_ChannelSettings_t *self,
                                                             const DDS_ChannelSettings_t *src) {
    static const char *const METHOD_NAME = "DDS_ChannelSettings_t_copy";
    if (self == nullptr || src == nullptr) {
        DDSChannel_error(METHOD_NAME, DDS_LOG_BAD_PARAMETER_s, self == nullptr ? "self" : "src");
        return nullptr;
    }
    DDS_String_replace(&self->filter_expression, src->filter_expression);
    if (self->filter_expression == nullptr) {
        return nullptr;  // a channel without an expression: the settings are not copied either
    }
    // By now self has the new expression, so a failure here leaves it beside settings that are not
    // a full copy of the source's.
    if (DDS_TransportMulticastSettingsSeq_copy(&self->multicast_settings, &src->multicast_settings) ==
        nullptr) {
        return nullptr;
    }
    return self;
}

// Channels are compared position by position, so the same channels in another order are unequal.
// Lengths count and maxima do not: two sequences of 2 equal channels match even if one has room
// for 8. Two null sequences are equal; null and an empty one are not.
extern "C" DDS_Boolean DDS_ChannelSettingsSeq_equals(DDS_ChannelSettingsSeq *a, DDS_ChannelSettingsSeq *b) {
    if (a == nullptr || b == nullptr) {
        return a == b ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
    }
    const DDS_Long length = DDS_ChannelSettingsSeq_get_length(a);
    if (length != DDS_ChannelSettingsSeq_get_length(b)) {
        return DDS_BOOLEAN_FALSE;
    }
    for (DDS_Long i = 0; i < length; ++i) {
        DDS_ChannelSettings_t *left = DDS_ChannelSettingsSeq_get_reference(a, i);
        DDS_ChannelSettings_t *right = DDS_ChannelSettingsSeq_get_reference(b, i);
        if (!DDS_TransportMulticastSettingsSeq_is_equalI(
                &left->multicast_settings, &right->multicast_settings, "DDS_ChannelSettingsSeq_equals") ||
            !DDSChannel_expressionsEqual(left->filter_expression, right->filter_expression)) {
            return DDS_BOOLEAN_FALSE;
        }
    }
    return DDS_BOOLEAN_TRUE;
}

// Turns the channels into a property in three steps: clear it, give it an entry array, then fill
// one entry per channel. Null arguments yield DDS_RETCODE_ERROR, not the bad-parameter code that
// the locator list conversion returns.
DDS_ReturnCode_t DDS_ChannelSettingsSeq_to_presentation_sequence(
    DDS_ChannelSettingsSeq *channels, char *filterName, PRESLocatorFilterQosProperty *property,
    DDS_Long domainId, const DDS_RtpsWellKnownPorts_t *ports, const char *enabledTransports,
    QAVNetioConfigurator *configurator, REDAWorker *worker) {
    if (channels == nullptr || property == nullptr) {
        DDSChannel_error(DDS_CHANNEL_TO_PRESENTATION_METHOD, DDS_LOG_BAD_PARAMETER_s,
                         channels == nullptr ? "self" : "dst");
        return DDS_RETCODE_ERROR;
    }
    const DDS_Long count = DDS_ChannelSettingsSeq_get_length(channels);
    // Cleared before anything else can fail, so an error up to and including the allocation leaves
    // zeros, not an earlier call's pointers.
    DDSChannel_clearProperty(property);
    if (count == 0) {
        return DDS_RETCODE_OK;
    }
    // The array is sized by the maximum, not the length: 3 channels in a sequence with room for 8
    // get 8 entries, of which the loop fills the first 3.
    const DDS_Long maximum = DDS_ChannelSettingsSeq_get_maximum(channels);
    // The product is computed in 64 bits so that a large maximum cannot wrap before it is compared
    // with INT32_MAX.
    const int64_t size = static_cast<int64_t>(maximum) * static_cast<int64_t>(sizeof(PRESLocatorFilter));
    PRESLocatorFilter *entries = nullptr;
    // The size is tested first, so an array too large for the property's int32_t size fields is
    // never requested from the heap.
    if (size > INT32_MAX || QAVOsapiHeap_allocateArray(&entries, maximum, PRESLocatorFilter) == nullptr) {
        DDSChannel_error(DDS_CHANNEL_TO_PRESENTATION_METHOD, DDS_LOG_FAILURE_s, "allocation failure");
        return DDS_RETCODE_ERROR;
    }
    *property = {maximum,
                 count,
                 entries,
                 filterName,
                 static_cast<int32_t>(size),
                 static_cast<int32_t>(size),
                 reinterpret_cast<char *>(entries)};
    // The property already holds the array here, so a failing channel needs no cleanup in the
    // loop: the caller can still reach and release the array through property->buffer. The length
    // covers every channel by then, including those not converted.
    for (DDS_Long i = 0; i < count; ++i) {
        if (DDSChannel_toEntry(DDS_ChannelSettingsSeq_get_reference(channels, i), &entries[i], domainId,
                               ports, enabledTransports, configurator, worker) != DDS_RETCODE_OK) {
            return DDS_RETCODE_ERROR;
        }
    }
    return DDS_RETCODE_OK;
}

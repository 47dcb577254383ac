#pragma once
// A multi-channel writer's channels as the presentation layer's locator-filter property.

#include "dds_c/dds_channel_settings.h"
#include "writer_history/pres_common/pres_sequence.h"

struct QAVNetioConfigurator;
struct REDAWorker;

// The property becomes a view of the channels: {channel maximum, channel count, entries,
// filterName, entry array size, the same size, entry array}. Each entry holds the channel's
// multicast settings as locators (at most four, found through the configurator; group addresses
// are not required) and points at the channel's own expression, so the property must not
// outlive the channels or the name. The entry array is a heap array the caller releases with
// QAVOsapiHeap_freeArray(property->buffer), also after a failure. No channels: all seven words 0.
// A channel without an expression is refused. 0 OK, 1 ERROR.
//
// The multi-channel policy's conversion passes its two fields, the channels and the filter name.
DDS_ReturnCode_t DDS_ChannelSettingsSeq_to_presentation_sequence(
    DDS_ChannelSettingsSeq *channels, char *filterName, PRESLocatorFilterQosProperty *property,
    DDS_Long domainId, const DDS_RtpsWellKnownPorts_t *ports, const char *enabledTransports,
    QAVNetioConfigurator *configurator, REDAWorker *worker);

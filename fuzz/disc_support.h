#pragma once
// What the discovery fuzz targets share: a reader's endpoint data of a type plug-in, attached
// as a participant's built-in reader would be with its pools sized by the target's limits, and
// the check that every pooled buffer of the discovery data types came back.

#include <cstdint>

#include "platform/reda/fast_buffer_pool.h"
#include "wire/cdr/type_plugin.h"

// The plug-in attached to a participant, then a reader of up to maxSamples samples under the
// limits; aborts when the plug-in is missing or refuses (a target that cannot start would find
// nothing).
PRESTypePluginEndpointData FuzzDisc_attachReader(PRESTypePlugin *plugin, const PRESPropertyEntry *limits,
                                                 int32_t limitCount, int32_t maxSamples);

// Whether the pool (none: true) holds all its buffers.
bool FuzzDisc_allBack(const REDAFastBufferPool *pool);

// Whether every pool of the participant, publication and subscription data readers' endpoint
// data holds all its buffers.
bool FuzzDisc_everyBufferBack(PRESTypePluginEndpointData participant, PRESTypePluginEndpointData publication,
                              PRESTypePluginEndpointData subscription);

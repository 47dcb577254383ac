#pragma once
/* One channel of a multi-channel writer: the multicast destinations that receive the samples its
 * filter expression passes. The sequence of channels and the channel operations are declared in
 * dds_c/dds_locator.h; the record is completed here, over the transport multicast settings. */

#include "dds_c/dds_locator.h"
#include "dds_c/dds_transport_qos.h"

#ifdef __cplusplus
extern "C" {
#endif

struct DDS_ChannelSettings_t {
    DDS_TransportMulticastSettingsSeq multicast_settings;
    char *filter_expression; /* owned */
};

#define DDS_ChannelSettings_t_INITIALIZER \
    { DDS_SEQUENCE_INITIALIZER, NULL }

#ifdef __cplusplus
}
#endif

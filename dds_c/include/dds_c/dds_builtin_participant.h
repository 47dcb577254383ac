#pragma once
/* The sample type of the built-in topic "DCPSParticipant": one sample per participant that
 * discovery found, keyed by the participant's GUID.
 *
 * A record made with initialize owns all its memory and is released with finalize. A sample of
 * the built-in reader instead holds buffers lent from the reader's pools by the converter (user
 * data, properties, locators, name); the reader takes them back when the sample is returned.
 * The conversions from the presentation layer and the type plug-in are internal to the
 * library. */

#include "dds_c/dds_basic.h"
#include "dds_c/dds_builtin_topic_key.h"
#include "dds_c/dds_data_qos.h"
#include "dds_c/dds_locator.h"
#include "dds_c/dds_property.h"
#include "dds_c/dds_registry.h"
#include "dds_c/dds_sequence.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The RTPS protocol version a participant speaks. */
typedef struct DDS_ProtocolVersion_t {
    DDS_Octet major;
    DDS_Octet minor;
} DDS_ProtocolVersion_t;

/* The RTPS vendor id of a participant's middleware. */
typedef struct DDS_VendorId_t {
    DDS_Octet vendorId[2];
} DDS_VendorId_t;

/* The discovery plug-in promiscuity kinds a participant announces. */
#define DDS_DISCOVERYPLUGIN_DISCOVER_MATCHING_REMOTE_ENTITIES_PROMISCUITY 1
#define DDS_DISCOVERYPLUGIN_DISCOVER_ALL_REMOTE_ENTITIES_PROMISCUITY 0xffff

typedef struct DDS_ParticipantBuiltinTopicData {
    DDS_BuiltinTopicKey_t key; /* the participant's GUID */
    DDS_UserDataQosPolicy user_data;
    DDS_PropertyQosPolicy property; /* the properties it propagates */
    DDS_ProtocolVersion_t protocol_version;
    DDS_VendorId_t vendor_id;
    DDS_UnsignedLong builtin_endpoint_mask; /* its built-in discovery endpoints */
    DDS_LocatorSeq metatraffic_unicast_locators;
    DDS_LocatorSeq metatraffic_multicast_locators;
    DDS_LocatorSeq default_unicast_locators;
    DDS_Duration_t lease_duration;
    DDS_ProductVersion_t product_version;
    DDS_Long plugin_promiscuity_kind;         /* 1 or 0xffff */
    DDS_EntityNameQosPolicy participant_name; /* NULL: no name */
} DDS_ParticipantBuiltinTopicData;

/* The initial values (zero key and versions, empty sequences, infinite lease, product version
 * 0.0.'0'.0, promiscuity 1, no name). A NULL sample is logged. */
void DDS_ParticipantBuiltinTopicData_initialize(DDS_ParticipantBuiltinTopicData *self);
/* Releases the sequences and the name. */
void DDS_ParticipantBuiltinTopicData_finalize(DDS_ParticipantBuiltinTopicData *self);
/* Deep copy into an initialized record, member by member; self, or NULL at the first member
 * that fails (the members before it stay copied). */
DDS_ParticipantBuiltinTopicData *DDS_ParticipantBuiltinTopicData_copy(
    DDS_ParticipantBuiltinTopicData *self, const DDS_ParticipantBuiltinTopicData *src);

/* Samples of the built-in participant reader, loaned or copied (elements initialized, copied and
 * finalized with the functions above). */
DDS_SEQUENCE_DECLARE(DDS_ParticipantBuiltinTopicDataSeq, DDS_ParticipantBuiltinTopicData);

#ifdef __cplusplus
}
#endif

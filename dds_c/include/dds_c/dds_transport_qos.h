#pragma once
/* The transport policies of data writers, data readers and the participant: which transports an
 * endpoint may use (selection), on which ports it receives unicast data (unicast) and on which
 * group addresses a reader listens (multicast), and, per transport, which encapsulations an
 * endpoint's locators announce (encapsulation).
 *
 * A transport is named by one of its aliases ("builtin.udpv4", "udpv4", ...). Everywhere an empty
 * alias list means every installed transport. A port of 0 means the well-known port that the
 * domain id (and for unicast the participant index) give through DDS_RtpsWellKnownPorts_t.
 *
 * These policies are immutable once their entity is enabled. Their conversions into locators
 * (through the participant's transports) are internal to the library. */

#include "dds_c/dds_basic.h"
#include "dds_c/dds_locator.h"
#include "dds_c/dds_sequence.h"
#include "dds_c/dds_string_seq.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- well-known ports ---- */

/* The port mapping of the wire protocol, seven 32-bit integers. With D the domain id and i the
 * participant index:
 *   user unicast port   = port_base + domain_id_gain * D + participant_id_gain * i + user_unicast_port_offset
 *   user multicast port = port_base + domain_id_gain * D + user_multicast_port_offset
 * and the built-in (discovery) ports likewise with the built-in offsets. */
typedef struct DDS_RtpsWellKnownPorts_t {
    DDS_Long port_base;
    DDS_Long domain_id_gain;
    DDS_Long participant_id_gain;
    DDS_Long builtin_multicast_port_offset;
    DDS_Long builtin_unicast_port_offset;
    DDS_Long user_multicast_port_offset;
    DDS_Long user_unicast_port_offset;
} DDS_RtpsWellKnownPorts_t;

/* The standard mapping: 7400, 250, 2, 0, 10, 1, 11. */
#define DDS_RTPS_WELL_KNOWN_PORTS_DEFAULT \
    { 7400, 250, 2, 0, 10, 1, 11 }

/* ---- transport selection ---- */

/* Characters of an alias list (the aliases joined with ','), the NUL not counted. */
#define DDS_TRANSPORT_ALIAS_LIST_LENGTH_MAX 128

typedef struct DDS_TransportSelectionQosPolicy {
    struct DDS_StringSeq enabled_transports; /* empty: every installed transport */
} DDS_TransportSelectionQosPolicy;

#define DDS_TransportSelectionQosPolicy_INITIALIZER \
    { DDS_SEQUENCE_INITIALIZER }

DDS_ReturnCode_t DDS_TransportSelectionQosPolicy_finalize(DDS_TransportSelectionQosPolicy *self);
DDS_TransportSelectionQosPolicy *DDS_TransportSelectionQosPolicy_copy(
    DDS_TransportSelectionQosPolicy *self, const DDS_TransportSelectionQosPolicy *from);
/* Joins the aliases with ',' into buffer (DDS_TRANSPORT_ALIAS_LIST_LENGTH_MAX + 1 octets). 0, or
 * 3 for a NULL alias, 5 for a list longer than DDS_TRANSPORT_ALIAS_LIST_LENGTH_MAX characters;
 * the buffer then holds the empty string. */
DDS_ReturnCode_t DDS_TransportSelectionQosPolicy_AliasList_from_StringSeq(char *buffer,
                                                                          struct DDS_StringSeq *aliases);
DDS_Boolean DDS_TransportSelectionQosPolicy_is_consistentI(DDS_TransportSelectionQosPolicy *self);
DDS_Boolean DDS_TransportSelectionQosPolicy_is_equalI(DDS_TransportSelectionQosPolicy *left,
                                                      DDS_TransportSelectionQosPolicy *right);

/* ---- unicast ---- */

typedef struct DDS_TransportUnicastSettings_t {
    struct DDS_StringSeq transports; /* the aliases this setting applies to; empty: all */
    DDS_Long receive_port;           /* 0: the well-known user unicast port */
} DDS_TransportUnicastSettings_t;

#define DDS_TransportUnicastSettings_t_INITIALIZER \
    { DDS_SEQUENCE_INITIALIZER, 0 }

DDS_SEQUENCE_DECLARE(DDS_TransportUnicastSettingsSeq, DDS_TransportUnicastSettings_t);

typedef struct DDS_TransportUnicastQosPolicy {
    struct DDS_TransportUnicastSettingsSeq value; /* empty: the participant's default unicast locators */
} DDS_TransportUnicastQosPolicy;

#define DDS_TransportUnicastQosPolicy_INITIALIZER \
    { DDS_SEQUENCE_INITIALIZER }

DDS_TransportUnicastSettings_t *DDS_TransportUnicastSettings_t_copy(
    DDS_TransportUnicastSettings_t *self, const DDS_TransportUnicastSettings_t *from);
DDS_Boolean DDS_TransportUnicastSettings_is_equal(const DDS_TransportUnicastSettings_t *left,
                                                  const DDS_TransportUnicastSettings_t *right);
DDS_TransportUnicastQosPolicy *DDS_TransportUnicastQosPolicy_copy(DDS_TransportUnicastQosPolicy *self,
                                                                  const DDS_TransportUnicastQosPolicy *from);
DDS_ReturnCode_t DDS_TransportUnicastQosPolicy_finalize(DDS_TransportUnicastQosPolicy *self);
DDS_Boolean DDS_TransportUnicastQosPolicy_is_consistentI(DDS_TransportUnicastQosPolicy *self);
DDS_Boolean DDS_TransportUnicastQosPolicy_is_equalI(DDS_TransportUnicastQosPolicy *left,
                                                    DDS_TransportUnicastQosPolicy *right);

/* ---- multicast ---- */

typedef struct DDS_TransportMulticastSettings_t {
    struct DDS_StringSeq transports; /* the aliases this setting applies to; empty: all */
    char *receive_address;           /* owned; the group address */
    DDS_Long receive_port;           /* 0: the well-known user multicast port */
} DDS_TransportMulticastSettings_t;

#define DDS_TransportMulticastSettings_t_INITIALIZER \
    { DDS_SEQUENCE_INITIALIZER, NULL, 0 }

DDS_SEQUENCE_DECLARE(DDS_TransportMulticastSettingsSeq, DDS_TransportMulticastSettings_t);

typedef struct DDS_TransportMulticastQosPolicy {
    struct DDS_TransportMulticastSettingsSeq value;
} DDS_TransportMulticastQosPolicy;

#define DDS_TransportMulticastQosPolicy_INITIALIZER \
    { DDS_SEQUENCE_INITIALIZER }

DDS_Boolean DDS_TransportMulticastSettings_is_equal(const DDS_TransportMulticastSettings_t *left,
                                                    const DDS_TransportMulticastSettings_t *right);
/* Element-wise equality; the messages carry methodName. */
DDS_Boolean DDS_TransportMulticastSettingsSeq_is_equalI(struct DDS_TransportMulticastSettingsSeq *left,
                                                        struct DDS_TransportMulticastSettingsSeq *right,
                                                        const char *methodName);
DDS_TransportMulticastQosPolicy *DDS_TransportMulticastQosPolicy_copy(
    DDS_TransportMulticastQosPolicy *self, const DDS_TransportMulticastQosPolicy *from);
DDS_ReturnCode_t DDS_TransportMulticastQosPolicy_finalize(DDS_TransportMulticastQosPolicy *self);
DDS_Boolean DDS_TransportMulticastQosPolicy_is_consistentI(DDS_TransportMulticastQosPolicy *self);
DDS_Boolean DDS_TransportMulticastQosPolicy_is_equalI(DDS_TransportMulticastQosPolicy *left,
                                                      DDS_TransportMulticastQosPolicy *right);

/* ---- encapsulations ---- */

/* At most this many encapsulation ids reach one locator; more are ignored with a warning. */
#define DDS_TRANSPORT_ENCAPSULATION_COUNT_MAX 8

typedef struct DDS_TransportEncapsulationSettings_t {
    struct DDS_StringSeq transports;              /* the aliases this setting applies to; empty: all */
    struct DDS_EncapsulationIdSeq encapsulations; /* announced on those transports' locators */
} DDS_TransportEncapsulationSettings_t;

#define DDS_TransportEncapsulationSettings_t_INITIALIZER \
    { DDS_SEQUENCE_INITIALIZER, DDS_SEQUENCE_INITIALIZER }

DDS_SEQUENCE_DECLARE(DDS_TransportEncapsulationSettingsSeq, DDS_TransportEncapsulationSettings_t);

typedef struct DDS_TransportEncapsulationQosPolicy {
    struct DDS_TransportEncapsulationSettingsSeq value;
} DDS_TransportEncapsulationQosPolicy;

#define DDS_TransportEncapsulationQosPolicy_INITIALIZER \
    { DDS_SEQUENCE_INITIALIZER }

DDS_TransportEncapsulationSettings_t *DDS_TransportEncapsulationSettings_t_copy(
    DDS_TransportEncapsulationSettings_t *self, const DDS_TransportEncapsulationSettings_t *from);
/* FALSE when a sequence could not be released (it is on loan). */
DDS_Boolean DDS_TransportEncapsulationSettings_t_finalize(DDS_TransportEncapsulationSettings_t *self);
/* Different transports are reported as an attempt to change an immutable policy; different ids
 * with the same transports are simply unequal. */
DDS_Boolean DDS_TransportEncapsulationSettings_is_equal(const DDS_TransportEncapsulationSettings_t *left,
                                                        const DDS_TransportEncapsulationSettings_t *right);
DDS_TransportEncapsulationQosPolicy *DDS_TransportEncapsulationQosPolicy_copy(
    DDS_TransportEncapsulationQosPolicy *self, const DDS_TransportEncapsulationQosPolicy *from);
DDS_ReturnCode_t DDS_TransportEncapsulationQosPolicy_finalize(DDS_TransportEncapsulationQosPolicy *self);
DDS_Boolean DDS_TransportEncapsulationQosPolicy_is_consistentI(DDS_TransportEncapsulationQosPolicy *self);
DDS_Boolean DDS_TransportEncapsulationQosPolicy_is_equalI(DDS_TransportEncapsulationQosPolicy *left,
                                                          DDS_TransportEncapsulationQosPolicy *right);

/* ---- multi-channel writers ---- */

/* The channels of a writer that sends different samples to different multicast destinations:
 * each channel (dds_c/dds_channel_settings.h) holds its destinations and the filter expression
 * that selects its samples. filter_name names the filter class; it is the built-in
 * DDS_STRINGMATCHFILTER_NAME initially and by default. A filter_name equal (as a pointer) to one
 * of the built-in names is never freed; any other is owned by the policy. The channel
 * expressions are always compiled as SQL expressions, whatever the name. */
typedef struct DDS_MultiChannelQosPolicy {
    struct DDS_ChannelSettingsSeq channels;
    char *filter_name;
} DDS_MultiChannelQosPolicy;

/* No channels, the built-in string-match filter name. The name is DDS_STRINGMATCHFILTER_NAME's
 * value, which C does not take as a constant: only records of automatic storage (a local
 * variable) take this initializer. */
#define DDS_MultiChannelQosPolicy_INITIALIZER \
    { DDS_SEQUENCE_INITIALIZER, (char *)DDS_STRINGMATCHFILTER_NAME }

/* No channels, the built-in string-match filter name. 0, or 3 for a NULL self. */
DDS_ReturnCode_t DDS_MultiChannelQosPolicy_initialize(DDS_MultiChannelQosPolicy *self);
/* The default, which is the initial value. */
DDS_ReturnCode_t DDS_MultiChannelQosPolicy_det_default(DDS_MultiChannelQosPolicy *self);
/* self, or NULL when an argument is NULL or the channels could not be copied. */
DDS_MultiChannelQosPolicy *DDS_MultiChannelQosPolicy_copy(DDS_MultiChannelQosPolicy *self,
                                                          const DDS_MultiChannelQosPolicy *from);
/* Frees an owned name; releases owned channels (a loaned channel sequence is only forgotten). */
DDS_ReturnCode_t DDS_MultiChannelQosPolicy_finalize(DDS_MultiChannelQosPolicy *self);
/* Names are compared only when both are set; then the channels. */
DDS_Boolean DDS_MultiChannelQosPolicy_is_equalI(const DDS_MultiChannelQosPolicy *left,
                                                const DDS_MultiChannelQosPolicy *right);

#ifdef __cplusplus
}
#endif

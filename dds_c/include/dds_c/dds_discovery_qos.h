#pragma once
/* How a participant finds its peers: the discovery policy of the participant QoS and the peer
 * descriptors it lists.
 *
 * Peer descriptor: "[N@]locator". N, at most 31 decimal digits and not negative, is the highest
 * participant index contacted on that peer (indexes 0 to N); without it, or with an empty prefix
 * before '@', N is 4. The locator is an alias list, "://" and an address (dotted IPv4, IPv6
 * groups or nothing): "builtin.udpv4://239.255.0.1", "2@builtin.udpv4://127.0.0.1",
 * "builtin.shmem://".
 *
 * The default peers come from a file named VORN_DISCOVERY_PEERS in the working directory when it
 * can be opened (blanks and line ends separate peers, ';' starts a comment that runs to the line
 * end), else from the environment variable of that name (peers separated by ','). When neither
 * gives a value the peers are DDS_DISCOVERY_BUILTIN_MULTICAST_PEER, then the local host over
 * UDPv4, then every participant of the host over shared memory; a file or variable that lists
 * nothing gives no peers. The multicast receive addresses default to the multicast peers among
 * them.
 *
 * The policy's conversions into the locators and discovery plug-in settings of a participant
 * are internal to the library. */

#include "dds_c/dds_basic.h"
#include "dds_c/dds_sequence.h"
#include "dds_c/dds_transport_qos.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- the discovery policy ---- */

typedef struct DDS_DiscoveryQosPolicy {
    struct DDS_StringSeq enabled_transports;          /* aliases carrying discovery; empty: every transport */
    struct DDS_StringSeq initial_peers;               /* peer descriptors announced to */
    struct DDS_StringSeq multicast_receive_addresses; /* locator strings, at most 4 */
    DDS_Long metatraffic_transport_priority;
    DDS_Boolean accept_unknown_peers; /* TRUE: participants outside the peer list are taken on */
} DDS_DiscoveryQosPolicy;

/* The initial values: three empty owned sequences, priority 0, unknown peers accepted. */
#define DDS_DiscoveryQosPolicy_INITIALIZER \
    { DDS_SEQUENCE_INITIALIZER, DDS_SEQUENCE_INITIALIZER, DDS_SEQUENCE_INITIALIZER, 0, DDS_BOOLEAN_TRUE }

/* The name of the peers file and of the environment variable. */
#define DDS_DISCOVERY_PEERS_NAME "VORN_DISCOVERY_PEERS"
/* The first built-in peer and the only built-in multicast receive address. */
#define DDS_DISCOVERY_BUILTIN_MULTICAST_PEER "builtin.udpv4://239.255.0.1"
/* N when a descriptor gives none. */
#define DDS_DISCOVERY_DEFAULT_MAX_PARTICIPANT_INDEX 4
/* Characters an N may have. */
#define DDS_DISCOVERY_PARTICIPANT_INDEX_LENGTH_MAX 31
/* Entries multicast_receive_addresses may hold in a consistent policy. */
#define DDS_DISCOVERY_MULTICAST_RECEIVE_ADDRESSES_MAX 4

/* The initial values, over whatever the record held. 0 OK, 3 for NULL. */
DDS_ReturnCode_t DDS_DiscoveryQosPolicy_initialize(DDS_DiscoveryQosPolicy *self);
/* Initializes, then fills initial_peers from the peers file or variable (else the built-in
 * list) and multicast_receive_addresses from the multicast peers among them. 0 OK; 3 for NULL;
 * 5 when a sequence cannot be sized (the policy is left as far as it got). */
DDS_ReturnCode_t DDS_DiscoveryQosPolicy_get_default(DDS_DiscoveryQosPolicy *self);
/* Frees the three sequences. 0 OK (a loaned sequence is logged and left to its lender), 3 for
 * NULL. */
DDS_ReturnCode_t DDS_DiscoveryQosPolicy_finalize(DDS_DiscoveryQosPolicy *self);
/* Deep copy into an initialized policy; self, or NULL when an argument is NULL or a sequence
 * cannot be copied. */
DDS_DiscoveryQosPolicy *DDS_DiscoveryQosPolicy_copy(DDS_DiscoveryQosPolicy *self,
                                                    const DDS_DiscoveryQosPolicy *from);
/* FALSE (with the reason as a warning) for a NULL or empty element of enabled_transports or of
 * multicast_receive_addresses, or more than 4 multicast receive addresses. The peers are
 * checked where they are used. */
DDS_Boolean DDS_DiscoveryQosPolicy_is_consistentI(DDS_DiscoveryQosPolicy *self);

/* Splits a peer descriptor: *max_participant_index gets N and *locator points into descriptor
 * after the "N@" prefix. A limit above 0 caps N (logged); 0 or less caps nothing. 0 on success;
 * 1 for a NULL argument, a prefix over 31 characters, a negative N, characters after its digits
 * or an N that does not fit 32 bits, and the outputs are then untouched. */
DDS_Long DDS_DiscoveryQosPolicy_parse_peer_descriptor_string(DDS_Long *max_participant_index,
                                                             const char **locator, const char *descriptor,
                                                             DDS_Long limit);
/* Writes "[index@]alias://[address]" into buffer, never more than capacity octets with the NUL:
 * the index only when it is 0 or more, the address only when not NULL. A capacity below 6
 * leaves the empty string (or nothing, for a capacity of 0). */
void DDS_DiscoveryQosPolicy_make_peer_descriptor_stringI(char *buffer, DDS_Long capacity,
                                                         DDS_Long participant_index, const char *alias,
                                                         const char *address);
/* The number of peers whose address is IPv4 multicast (224.0.0.0/4) or IPv6 multicast (ff00::/8);
 * peers that do not parse are not counted. */
DDS_Long DDS_DiscoveryQosPolicy_count_multicast_peersI(struct DDS_StringSeq *peers);
/* Makes addresses exactly the multicast peers' locator strings (without their "N@"), in order.
 * 0 OK; 3 for NULL; 5 when addresses cannot be sized (nothing is copied). */
DDS_ReturnCode_t DDS_DiscoveryQosPolicy_copy_multicast_addresses(struct DDS_StringSeq *peers,
                                                                 struct DDS_StringSeq *addresses);

#ifdef __cplusplus
}
#endif

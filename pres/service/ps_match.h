#pragma once
// When a writer and a reader of the publish-subscribe service match: the pairs of entity kinds
// that may meet on one topic and type, their partitions, the intersection of the writer's
// channel filters with the reader's content filter, and the eight QoS policies in which the
// writer's offer must satisfy the reader's request. A failed QoS test is counted in the
// incompatible-QoS status handed in.

#include <cstdint>

#include "platform/reda/string.h"
#include "platform/reda/weak_reference.h"
#include "pres/participant/content_filtered_topic.h"
#include "pres/service/ps_local_endpoint.h"
#include "pres/service/ps_remote_endpoint.h"
#include "pres/service/ps_service.h"
#include "pres/service/ps_status.h"
#include "writer_history/pres_common/pres_sequence.h"

struct REDAWorker;

// Results of PRESPsService_hasMatchingFilter; every one but NO_MATCH is a match.
constexpr int32_t PRES_PS_FILTER_NO_MATCH = 0;
constexpr int32_t PRES_PS_FILTER_MATCH_NO_CHANNELS = 1;        // the writer's single default channel
constexpr int32_t PRES_PS_FILTER_MATCH_UNFILTERED_READER = 2;  // every channel
constexpr int32_t PRES_PS_FILTER_MATCH_SOME_CHANNELS = 3;      // the channels whose flag is 1
constexpr int32_t PRES_PS_FILTER_MATCH_DIFFERENT_CLASSES = 4;  // every channel; flags not filled

// The term limit the matching hands to the SQL-expression intersection.
constexpr int32_t PRES_PS_FILTER_TERM_LIMIT = 32;

// The DDS policy ids of the tested policies.
constexpr int32_t PRES_QOS_POLICY_ID_DURABILITY = 2;
constexpr int32_t PRES_QOS_POLICY_ID_PRESENTATION = 3;
constexpr int32_t PRES_QOS_POLICY_ID_DEADLINE = 4;
constexpr int32_t PRES_QOS_POLICY_ID_LATENCY_BUDGET = 5;
constexpr int32_t PRES_QOS_POLICY_ID_OWNERSHIP = 6;
constexpr int32_t PRES_QOS_POLICY_ID_LIVELINESS = 8;
constexpr int32_t PRES_QOS_POLICY_ID_RELIABILITY = 11;
constexpr int32_t PRES_QOS_POLICY_ID_DESTINATION_ORDER = 12;

// Whether a writer of kind octet writerKind (an object id is accepted: its low octet counts)
// and a reader of kind readerKind may be paired at all: the reader is not one of the two
// kinds that are never linked, both are keyed or both keyless, both built-in or both user
// endpoints, both vendor-specific or neither (a vendor-specific writer 0x42 or 0x43, or a
// vendor-specific reader 0x44 or 0x47, meets either), and both designate the same record of
// the participant's topic-type table (manager and index; the epoch is not compared; a
// reference without a manager designates none).
bool PRESPsService_isEligiblePair(uint32_t writerKind, uint32_t readerKind,
                                  const REDAWeakReference *writerTopicTypeWR,
                                  const REDAWeakReference *readerTopicTypeWR);

// True when neither side has a partition, else as the partition table's rule decides, the
// writer's partition first; false after a failure of that rule.
bool PRESPsService_hasMatchingPartition(const REDAWeakReference *writerPartitionWR,
                                        const REDAWeakReference *readerPartitionWR, PRESPsService *service,
                                        REDAWorker *worker);

// The most characters of a channel's filter expression the intersection test takes: the
// expression is copied with a terminator into a buffer on the stack, so that matching a pair
// allocates nothing. A longer one (possible only with a service maximum above it) is refused
// like an expression over the service's maximum.
constexpr int32_t PRES_PS_MATCH_CHANNEL_EXPRESSION_MAX = 1023;

// One of PRES_PS_FILTER_*. writerChannels: the writer's channel property (NULL or length 0: no
// channels); readerFilter: the reader's content filter property (NULL or no expression:
// unfiltered). With result PRES_PS_FILTER_MATCH_SOME_CHANNELS the match state holds one 32-bit
// flag per channel, channel i's at byte 32 * i, and its length is the channel count; an
// unfiltered reader's match state gives its buffer back to "pres match locator filter". A reader
// property whose strings or parameters do not lie inside its length, or a channel expression
// longer than the service's maximum or PRES_PS_MATCH_CHANNEL_EXPRESSION_MAX, is refused with a
// log line (no match).
int32_t PRESPsService_hasMatchingFilter(PRESPsService *service,
                                        const PRESLocatorFilterQosProperty *writerChannels,
                                        const PRESContentFilterProperty *readerFilter,
                                        PRESSequenceOctet *channelMatchState);

// True when some sample could pass both the channel's expression (which has no parameters) and
// the reader's expression with its parameters; an empty or absent reader expression intersects
// every channel. termLimit is handed to the intersection test as it stands.
bool PRESPsService_filterExpressionsIntersect(const char *channelExpression, const char *readerExpression,
                                              int32_t termLimit,
                                              const REDAStringSQLParameters *readerParameters);

// The eight QoS tests of a local writer against a remote reader, and of a remote writer against
// a local reader, all run in the order reliability, ownership, presentation, liveliness,
// durability, deadline, latency budget, destination order. Each failing test is logged, counts
// in its entry of status and becomes status's last policy id; a pair with any failure raises
// total_count and total_count_change by one and gives false. A compatible pair leaves status
// untouched.
bool PRESPsService_isLocalWriterRemoteReaderCompatible(const PRESPsServiceWriterRW *writer,
                                                       PRESIncompatibleQosStatus *status,
                                                       const PRESPsServiceRemoteReaderRO *remoteReaderRO,
                                                       const PRESPsServiceRemoteReaderRW *remoteReaderRW);
bool PRESPsService_isRemoteWriterLocalReaderCompatible(const PRESPsServiceReaderRW *reader,
                                                       PRESIncompatibleQosStatus *status,
                                                       const PRESPsServiceRemoteWriterRO *remoteWriterRO,
                                                       const PRESPsServiceRemoteWriterRW *remoteWriterRW);

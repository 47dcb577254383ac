// The discovery policy record, its default peers and the peer descriptors.
//
// Peer descriptors come from outside (a file, an environment variable, the application's
// add_peer), so every parse is bounded: the index prefix is at most 31 characters of digits and
// is accumulated with an overflow check, never handed to an unchecked conversion.

#include <cstdio>
#include <cstring>

#include "dds_c/dds_discovery_qos.h"
#include "dds_c/dds_string.h"
#include "dds_c/dds_string_seq.h"
#include "dds_c/types/dds_log.h"
#include "dds_c/types/sequence_impl.h"
#include "platform/reda/string.h"
#include "wire/netio/address.h"
#include "wire/netio/alias_list.h"
#include "wire/netio/configurator.h"

// Builds, copies, checks and releases the discovery policy record, and reads and writes the peer
// descriptor strings it holds. A default starts from the static initializer, takes its peers from
// an environment variable or file or else from three built-in ones, and then derives the multicast
// receive addresses from those peers. One parser splits a descriptor into index and locator; the
// multicast test, the count and the address copy all rest on it, so they agree on what a
// descriptor means. The record holds three string sequences, so it is initialized before use and
// finalized after it.
const QAVLogMessageTemplate DDS_DISCOVERY_LOG_NO_PEERS_SETTING_s = {0x020F2700,
                                                                    "no environment variable or file %s\n"};
// The suffix of a template's name spells its arguments in order, s for a string and d for an
// integer; a call must pass them in that order.
const QAVLogMessageTemplate DDS_DISCOVERY_LOG_SEQUENCE_LENGTH_sd = {
    0x020F2701, "ERROR: error setting %s sequence length to %d\n"};
const QAVLogMessageTemplate DDS_DISCOVERY_LOG_SEQUENCE_MAXIMUM_sd = {
    0x020F2702, "ERROR: error setting %s sequence maximum to %d\n"};
const QAVLogMessageTemplate DDS_DISCOVERY_LOG_VALUE_OF_ss = {0x020F2703, "value of: %s=\"%s\"\n"};
const QAVLogMessageTemplate DDS_DISCOVERY_LOG_UNRECOGNIZED_FORMAT_ss = {
    0x020F2704, "%s format is unrecognized, string value = \"%s\"\n"};
// Goes with a parse that continues with the lowered index, unlike the unrecognized format above,
// which ends the parse.
const QAVLogMessageTemplate DDS_DISCOVERY_LOG_INDEX_OUT_OF_RANGE_sd = {
    0x020F2705,
    "locator \"%s\" specifies out of range max participant index, limiting to legal range [0,%d]\n"};

namespace {

const char *const DDS_DISCOVERY_BUILTIN_UDPV4_ALIAS = "builtin.udpv4";
const char *const DDS_DISCOVERY_BUILTIN_SHMEM_ALIAS = "builtin.shmem";
const char *const DDS_DISCOVERY_LOCAL_HOST_ADDRESS = "127.0.0.1";
// Used both to split a locator and to build one, so descriptors made here can be taken apart again
// by the multicast test.
const char *const DDS_DISCOVERY_LOCATOR_SEPARATOR = "://";
// Room for the joined sequences of the status report.
constexpr size_t DDS_DISCOVERY_REPORT_BUFFER_SIZE = 4096;
// Room for one built-in peer descriptor.
constexpr size_t DDS_DISCOVERY_PEER_BUFFER_SIZE = 64;
const char DDS_DISCOVERY_PEERS_DELIMITER = ',';
const char DDS_DISCOVERY_PEERS_COMMENT = ';';

#define DDSDiscovery_log(levelBit, ...) DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, levelBit, __VA_ARGS__)

// ---- peer descriptors ----

// N from a prefix of 1 to 31 characters: digits only, fitting a DDS_Long.
bool DDSDiscovery_parseParticipantIndex(DDS_Long *value, const char *prefix, int32_t length) {
    // Wider than the result on purpose: before each step the value is at most INT32_MAX, so ten
    // times it plus 9 still fits and the check below sees the true number.
    int64_t accumulated = 0;
    for (int32_t i = 0; i < length; ++i) {
        const char c = prefix[i];
        if (c < '0' || c > '9') {
            return false;
        }
        accumulated = accumulated * 10 + (c - '0');
        // "2147483647" passes, while "2147483648" is refused at its last digit. Leading zeros cost
        // nothing, so "007" gives 7. The output is written only after the whole prefix has passed.
        if (accumulated > INT32_MAX) {
            return false;
        }
    }
    *value = static_cast<DDS_Long>(accumulated);
    return true;
}

// The locator part of a descriptor, or NULL when the descriptor does not parse.
const char *DDSDiscovery_peerLocator(const char *descriptor) {
    // The parser insists on both outputs, so the index is received here and dropped. The limit of
    // 0 switches off its range check, which would otherwise log about an index nobody uses.
    DDS_Long index = 0;
    const char *locator = nullptr;
    if (DDS_DiscoveryQosPolicy_parse_peer_descriptor_string(&index, &locator, descriptor, 0) != 0) {
        return nullptr;
    }
    return locator;
}

// Parses the descriptor, splits its locator into alias and address, and tests the address.
// Whatever fails on the way, be it a bad index prefix, a locator without an address or text that
// is no numeric address, counts as not multicast rather than as an error.
bool DDSDiscovery_isMulticastPeer(const char *descriptor) {
    const char *locator = DDSDiscovery_peerLocator(descriptor);
    if (locator == nullptr) {
        return false;
    }
    const char *aliasPart = nullptr;
    const char *addressPart = nullptr;
    char aliasBuffer[QAVNetioAliasList_LENGTH_MAX + 1];
    // The split can succeed without finding an address, as an alias-only locator has none, so the
    // pointer is checked before it is converted.
    if (!QAVNetioConfigurator_splitLocatorString(&aliasPart, &addressPart, aliasBuffer, locator,
                                                 DDS_DISCOVERY_LOCATOR_SEPARATOR) ||
        addressPart == nullptr) {
        return false;
    }
    QAVNetioAddress address;
    return QAVNetioAddress_fromString(&address, addressPart) && QAVNetioAddress_isMulticast(&address);
}

// Appends text to buffer (holding *used characters), keeping room for the NUL.
void DDSDiscovery_appendBounded(char *buffer, size_t capacity, size_t *used, const char *text) {
    if (text == nullptr) {
        return;
    }
    // Needs *used to be at most capacity - 1, or the unsigned subtraction wraps. With capacity 64
    // and 16 characters used, room is 47, which leaves the last octet for the NUL.
    const size_t room = capacity - 1 - *used;
    size_t length = strlen(text);
    // Text that does not fit is cut without notice; later appends then find a room of 0 and add
    // nothing.
    if (length > room) {
        length = room;
    }
    memcpy(buffer + *used, text, length);
    *used += length;
    buffer[*used] = '\0';
}

// ---- the default ----

// The built-in peers: the discovery multicast group, the local host, the host's shared memory.
DDS_ReturnCode_t DDSDiscovery_setBuiltinPeers(DDS_StringSeq *peers) {
    // Logs under the name of the public operation that calls this helper, so that a reader of the
    // log can find it.
    const char *const METHOD_NAME = "DDS_DiscoveryQosPolicy_get_default";
    const DDS_Long count = 3;
    // The length is set first because the loop below writes through references to the elements,
    // which must exist by then.
    if (!DDS_StringSeq_ensure_length(peers, count, count)) {
        DDSDiscovery_log(QAVLog_LEVEL_WARNING, METHOD_NAME, &DDS_DISCOVERY_LOG_SEQUENCE_LENGTH_sd,
                         "initial_peers", count);
        return DDS_RETCODE_OUT_OF_RESOURCES;
    }
    char localHost[DDS_DISCOVERY_PEER_BUFFER_SIZE];
    char sharedMemory[DDS_DISCOVERY_PEER_BUFFER_SIZE];
    DDS_DiscoveryQosPolicy_make_peer_descriptor_stringI(localHost, sizeof(localHost), -1,
                                                        DDS_DISCOVERY_BUILTIN_UDPV4_ALIAS,
                                                        DDS_DISCOVERY_LOCAL_HOST_ADDRESS);
    DDS_DiscoveryQosPolicy_make_peer_descriptor_stringI(sharedMemory, sizeof(sharedMemory), -1,
                                                        DDS_DISCOVERY_BUILTIN_SHMEM_ALIAS, nullptr);
    // The two buffers end with this function, so the elements have to receive copies of the text
    // and not these pointers.
    const char *const builtin[] = {DDS_DISCOVERY_BUILTIN_MULTICAST_PEER, localHost, sharedMemory};
    for (DDS_Long i = 0; i < count; ++i) {
        if (DDS_String_replace(DDS_StringSeq_get_reference(peers, i), builtin[i]) == nullptr) {
            DDSDiscovery_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_OUT_OF_RESOURCES_s, "initial_peers");
            return DDS_RETCODE_OUT_OF_RESOURCES;
        }
    }
    return DDS_RETCODE_OK;
}

// Joins the whole sequence into a stack buffer for one log line. The caller tests the log level
// first, so this work is not done when nobody would see the result.
void DDSDiscovery_reportSequence(DDS_StringSeq *sequence, const char *name) {
    char text[DDS_DISCOVERY_REPORT_BUFFER_SIZE];
    DDS_StringSeq_to_delimited_string(sequence, text, sizeof(text), ',');
    DDSDiscovery_log(QAVLog_LEVEL_LOCAL, "DDS_DiscoveryQosPolicy_get_default", &DDS_DISCOVERY_LOG_VALUE_OF_ss,
                     name, text);
}

bool DDSDiscovery_finalizeSequence(DDS_StringSeq *sequence) {
    if (DDS_StringSeq_finalize(sequence)) {
        return true;
    }
    DDSDiscovery_log(QAVLog_LEVEL_ERROR, "DDS_DiscoveryQosPolicy_finalize", &DDS_LOG_SEQUENCE_NOT_OWNER);
    return false;
}

}  // namespace

// ---- the record ----

extern "C" DDS_ReturnCode_t DDS_DiscoveryQosPolicy_initialize(DDS_DiscoveryQosPolicy *self) {
    // A null self is the single way to fail here, which is why get_default can turn every failure
    // of this call into a bad parameter.
    if (self == nullptr) {
        DDSDiscovery_log(QAVLog_LEVEL_ERROR, "DDS_DiscoveryQosPolicy_initialize", &DDS_LOG_BAD_PARAMETER_s,
                         "self");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    // The assignment overwrites the sequences without releasing what they held, so a record
    // already in use must be finalized before it comes through here again.
    const DDS_DiscoveryQosPolicy initial = DDS_DiscoveryQosPolicy_INITIALIZER;
    *self = initial;
    return DDS_RETCODE_OK;
}

// Starts by initializing self, so the rule for reuse of a record holds here too. A later failure
// returns with the sequences filled so far still in the record, for the caller to finalize.
extern "C" DDS_ReturnCode_t DDS_DiscoveryQosPolicy_get_default(DDS_DiscoveryQosPolicy *self) {
    const char *const METHOD_NAME = "DDS_DiscoveryQosPolicy_get_default";
    if (DDS_DiscoveryQosPolicy_initialize(self) != DDS_RETCODE_OK) {
        return DDS_RETCODE_BAD_PARAMETER;
    }
    // The same name serves as the environment variable and as the file. Any result but OK leads to
    // the built-in peers, so a missing setting is no error and is logged at the local level only.
    if (DDS_StringSeq_from_environment_variable_or_file(
            &self->initial_peers, DDS_DISCOVERY_PEERS_NAME, DDS_DISCOVERY_PEERS_NAME,
            DDS_DISCOVERY_PEERS_DELIMITER, DDS_DISCOVERY_PEERS_COMMENT) != DDS_RETCODE_OK) {
        DDSDiscovery_log(QAVLog_LEVEL_LOCAL, METHOD_NAME, &DDS_DISCOVERY_LOG_NO_PEERS_SETTING_s,
                         DDS_DISCOVERY_PEERS_NAME);
        const DDS_ReturnCode_t result = DDSDiscovery_setBuiltinPeers(&self->initial_peers);
        if (result != DDS_RETCODE_OK) {
            return result;
        }
    }
    // Has to follow the choice of peers, since the receive addresses are picked out of that list:
    // a participant listens on the groups it announces to.
    const DDS_ReturnCode_t result = DDS_DiscoveryQosPolicy_copy_multicast_addresses(
        &self->initial_peers, &self->multicast_receive_addresses);
    if (result != DDS_RETCODE_OK) {
        return result;
    }
    if (QAVLog_isEnabled(QAVLog_g_maskDds, DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_LOCAL)) {
        DDSDiscovery_reportSequence(&self->initial_peers, "initial_peers");
        DDSDiscovery_reportSequence(&self->multicast_receive_addresses, "multicast_receive_addresses");
    }
    return DDS_RETCODE_OK;
}

// The three sequences are tried in turn even when one cannot be finalized. Such a failure is only
// logged, so an OK result tells that self was not null and no more.
extern "C" DDS_ReturnCode_t DDS_DiscoveryQosPolicy_finalize(DDS_DiscoveryQosPolicy *self) {
    if (self == nullptr) {
        DDSDiscovery_log(QAVLog_LEVEL_ERROR, "DDS_DiscoveryQosPolicy_finalize", &DDS_LOG_BAD_PARAMETER_s,
                         "self");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    DDSDiscovery_finalizeSequence(&self->enabled_transports);
    DDSDiscovery_finalizeSequence(&self->initial_peers);
    DDSDiscovery_finalizeSequence(&self->multicast_receive_addresses);
    return DDS_RETCODE_OK;
}

// Copies into an existing record, whose sequences must be initialized. When a sequence fails, NULL
// is returned with the ones before it already replaced and the two plain fields still holding
// their old values.
extern "C" DDS_DiscoveryQosPolicy *DDS_DiscoveryQosPolicy_copy(DDS_DiscoveryQosPolicy *self,
                                                               const DDS_DiscoveryQosPolicy *from) {
    const char *const METHOD_NAME = "DDS_DiscoveryQosPolicy_copy";
    if (self == nullptr || from == nullptr) {
        DDSDiscovery_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s,
                         self == nullptr ? "self" : "from");
        return nullptr;
    }
    struct Field {
        DDS_StringSeq *destination;
        const DDS_StringSeq *source;
        const char *name;
    };
    // The table pairs each destination with its source and its name for the log; a new string
    // sequence in the policy needs a row here as well as a line in finalize.
    const Field fields[] = {
        {&self->enabled_transports, &from->enabled_transports, "enabled_transports"},
        {&self->initial_peers, &from->initial_peers, "initial_peers"},
        {&self->multicast_receive_addresses, &from->multicast_receive_addresses,
         "multicast_receive_addresses"},
    };
    for (const Field &field : fields) {
        if (DDS_StringSeq_copy(field.destination, field.source) == nullptr) {
            DDSDiscovery_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_COPY_FAILURE_s, field.name);
            return nullptr;
        }
    }
    self->metatraffic_transport_priority = from->metatraffic_transport_priority;
    self->accept_unknown_peers = from->accept_unknown_peers;
    return self;
}

// The checks form one chain, so only the first problem found is reported. An inconsistent policy
// gives a warning, while a null self is logged as an error.
extern "C" DDS_Boolean DDS_DiscoveryQosPolicy_is_consistentI(DDS_DiscoveryQosPolicy *self) {
    const char *const METHOD_NAME = "DDS_DiscoveryQosPolicy_is_consistentI";
    const char *reason = nullptr;
    if (self == nullptr) {
        DDSDiscovery_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s, "self");
        return DDS_BOOLEAN_FALSE;
    }
    if (DDS_StringSeq_has_null_elementI(&self->enabled_transports)) {
        reason = "enabled_transports (null string)";
    } else if (DDS_StringSeq_has_empty_elementI(&self->enabled_transports)) {
        reason = "enabled_transports (empty string)";
    } else if (DDS_StringSeq_has_null_elementI(&self->multicast_receive_addresses)) {
        reason = "multicast_receive_addresses (null string)";
    } else if (DDS_StringSeq_has_empty_elementI(&self->multicast_receive_addresses)) {
        reason = "multicast_receive_addresses (empty string)";
    } else if (DDS_StringSeq_get_length(&self->multicast_receive_addresses) >
               DDS_DISCOVERY_MULTICAST_RECEIVE_ADDRESSES_MAX) {
        // A length equal to the maximum still passes; an empty sequence passes every check.
        reason = "multicast_receive_addresses length";
    }
    if (reason != nullptr) {
        DDSDiscovery_log(QAVLog_LEVEL_WARNING, METHOD_NAME, &DDS_LOG_INCONSISTENT_POLICY_s, reason);
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

// ---- peer descriptors ----

extern "C" DDS_Long DDS_DiscoveryQosPolicy_parse_peer_descriptor_string(DDS_Long *max_participant_index,
                                                                        const char **locator,
                                                                        const char *descriptor,
                                                                        DDS_Long limit) {
    const char *const METHOD_NAME = "DDS_DiscoveryQosPolicy_parse_peer_descriptor_string";
    // Nothing is written to the outputs on any failure, here or below, so a caller must look at
    // the result before it uses them.
    if (max_participant_index == nullptr || locator == nullptr || descriptor == nullptr) {
        DDSDiscovery_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s,
                         descriptor == nullptr ? "descriptor" : "output");
        return 1;
    }
    int32_t prefixLength = 0;
    const char *afterAt = REDAString_splitFirstToken(&prefixLength, descriptor, '@');
    DDS_Long index = DDS_DISCOVERY_DEFAULT_MAX_PARTICIPANT_INDEX;
    const char *locatorPart = descriptor;
    if (afterAt != nullptr) {
        if (prefixLength > DDS_DISCOVERY_PARTICIPANT_INDEX_LENGTH_MAX) {
            DDSDiscovery_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_AVAILABLE_SPACE_dd,
                             DDS_DISCOVERY_PARTICIPANT_INDEX_LENGTH_MAX, prefixLength);
            return 1;
        }
        if (prefixLength > 0 && !DDSDiscovery_parseParticipantIndex(&index, descriptor, prefixLength)) {
            DDSDiscovery_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_DISCOVERY_LOG_UNRECOGNIZED_FORMAT_ss,
                             "<participant_index_string>", descriptor);
            return 1;
        }
        locatorPart = afterAt;
    }
    // A limit of 0 or less means no limit. Otherwise the index is lowered and the parse still
    // succeeds: "20@..." with limit 9 gives 9. The default index passes through the same check.
    if (limit > 0 && index > limit) {
        DDSDiscovery_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_DISCOVERY_LOG_INDEX_OUT_OF_RANGE_sd,
                         descriptor, limit);
        index = limit;
    }
    *max_participant_index = index;
    *locator = locatorPart;
    return 0;
}

// The reverse of the parser: optional index, alias, separator, address, each appended within the
// capacity. There is no result, so a caller that cares about truncation must provide enough room.
extern "C" void DDS_DiscoveryQosPolicy_make_peer_descriptor_stringI(char *buffer, DDS_Long capacity,
                                                                    DDS_Long participant_index,
                                                                    const char *alias, const char *address) {
    if (buffer == nullptr || capacity < 1) {
        return;
    }
    // Terminated before the size test, so a buffer too small for a descriptor still comes back as
    // an empty string.
    buffer[0] = '\0';
    if (capacity < 6) {
        return;
    }
    const size_t size = static_cast<size_t>(capacity);
    size_t used = 0;
    if (participant_index >= 0) {
        // The longest index, 2147483647, takes 10 digits; with the '@' and the NUL that makes 12
        // octets.
        char index[16];
        snprintf(index, sizeof(index), "%d@", participant_index);
        DDSDiscovery_appendBounded(buffer, size, &used, index);
    }
    DDSDiscovery_appendBounded(buffer, size, &used, alias);
    DDSDiscovery_appendBounded(buffer, size, &used, DDS_DISCOVERY_LOCATOR_SEPARATOR);
    DDSDiscovery_appendBounded(buffer, size, &used, address);
}

// Null entries and descriptors that do not parse are passed over, and a null sequence counts as 0.
extern "C" DDS_Long DDS_DiscoveryQosPolicy_count_multicast_peersI(DDS_StringSeq *peers) {
    if (peers == nullptr) {
        return 0;
    }
    DDS_Long count = 0;
    const DDS_Long length = DDS_StringSeq_get_length(peers);
    for (DDS_Long i = 0; i < length; ++i) {
        const char *peer = DDS_StringSeq_get(peers, i);
        if (peer != nullptr && DDSDiscovery_isMulticastPeer(peer)) {
            ++count;
        }
    }
    return count;
}

// Works in two passes: the count sizes the destination, then the matching locators are stored
// without their index prefix, as a receive address has no use for one.
extern "C" DDS_ReturnCode_t DDS_DiscoveryQosPolicy_copy_multicast_addresses(DDS_StringSeq *peers,
                                                                            DDS_StringSeq *addresses) {
    const char *const METHOD_NAME = "DDS_DiscoveryQosPolicy_copy_multicast_addresses";
    if (peers == nullptr || addresses == nullptr) {
        DDSDiscovery_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s,
                         peers == nullptr ? "peers" : "addresses");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    const DDS_Long count = DDS_DiscoveryQosPolicy_count_multicast_peersI(peers);
    // With no multicast peer the count is 0, and the receive addresses are set to length 0 rather
    // than left as they were.
    if (!DDS_StringSeq_ensure_length(addresses, count, count)) {
        DDSDiscovery_log(QAVLog_LEVEL_WARNING, METHOD_NAME, &DDS_DISCOVERY_LOG_SEQUENCE_MAXIMUM_sd,
                         "multicast_receive_addresses", count);
        return DDS_RETCODE_OUT_OF_RESOURCES;
    }
    const DDS_Long length = DDS_StringSeq_get_length(peers);
    DDS_Long stored = 0;
    // Both passes apply the same test to the same list, so stored reaches count; the bound keeps a
    // write from passing the end of the destination.
    for (DDS_Long i = 0; i < length && stored < count; ++i) {
        const char *peer = DDS_StringSeq_get(peers, i);
        if (peer == nullptr || !DDSDiscovery_isMulticastPeer(peer)) {
            continue;
        }
        // The locator cannot be null at this point, because the multicast test has just parsed the
        // same descriptor.
        if (DDS_String_replace(DDS_StringSeq_get_reference(addresses, stored),
                               DDSDiscovery_peerLocator(peer)) == nullptr) {
            DDSDiscovery_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_OUT_OF_RESOURCES_s,
                             "multicast_receive_addresses");
            return DDS_RETCODE_OUT_OF_RESOURCES;
        }
        ++stored;
    }
    return DDS_RETCODE_OK;
}

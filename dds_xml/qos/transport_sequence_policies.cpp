// The policies that hold sequences of records: transport selection, unicast and default unicast,
// encapsulations, properties, a reader's multicast and a writer's channels.
//
// Depths named here are those a handler reads at an end tag: already lowered to the depth of the
// enclosing element, the policy element being 1. The current record of a sequence is always its
// last one; a record's slot is found again at every end tag, because growing a sequence moves
// its records.

#include <cstring>

#include "dds_c/dds_channel_settings.h"
#include "dds_c/dds_locator.h"
#include "dds_c/dds_participant_qos.h"
#include "dds_c/dds_property.h"
#include "dds_c/dds_reader_qos.h"
#include "dds_c/dds_string.h"
#include "dds_c/dds_string_seq.h"
#include "dds_c/dds_transport_qos.h"
#include "dds_c/dds_writer_qos.h"
#include "dds_xml/qos/extension_policies.h"
#include "dds_xml/qos/extension_policy_support.h"

namespace {

// Returns the slot being filled, or nullptr while the sequence is empty: of three records, the one
// at index 2. The pointer is good only until the sequence grows again.
template <typename Seq, typename T>
T *lastRecord(Seq *sequence, DDS_Long (*getLength)(Seq *), T *(*getReference)(Seq *, DDS_Long)) {
    const DDS_Long length = getLength(sequence);
    return length > 0 ? getReference(sequence, length - 1) : nullptr;
}

// The functions are given by position: set maximum, set length, get length, ensure length. The
// start templates below reach a sequence only through such a table.
const DDS_XMLQosRecordSequence<DDS_TransportUnicastSettingsSeq> kUnicastOps = {
    DDS_TransportUnicastSettingsSeq_set_maximum, DDS_TransportUnicastSettingsSeq_set_length,
    DDS_TransportUnicastSettingsSeq_get_length, DDS_TransportUnicastSettingsSeq_ensure_length};
const DDS_XMLQosRecordSequence<DDS_TransportEncapsulationSettingsSeq> kEncapsulationOps = {
    DDS_TransportEncapsulationSettingsSeq_set_maximum, DDS_TransportEncapsulationSettingsSeq_set_length,
    DDS_TransportEncapsulationSettingsSeq_get_length, DDS_TransportEncapsulationSettingsSeq_ensure_length};
// Serves both a reader's multicast settings and the settings inside each writer channel.
const DDS_XMLQosRecordSequence<DDS_TransportMulticastSettingsSeq> kMulticastOps = {
    DDS_TransportMulticastSettingsSeq_set_maximum, DDS_TransportMulticastSettingsSeq_set_length,
    DDS_TransportMulticastSettingsSeq_get_length, DDS_TransportMulticastSettingsSeq_ensure_length};
const DDS_XMLQosRecordSequence<DDS_ChannelSettingsSeq> kChannelOps = {
    DDS_ChannelSettingsSeq_set_maximum, DDS_ChannelSettingsSeq_set_length, DDS_ChannelSettingsSeq_get_length,
    DDS_ChannelSettingsSeq_ensure_length};
const DDS_XMLQosRecordSequence<DDS_PropertySeq> kPropertyOps = {
    DDS_PropertySeq_set_maximum, DDS_PropertySeq_set_length, DDS_PropertySeq_get_length,
    DDS_PropertySeq_ensure_length};

// Empties the policy's outer sequence once per holder element.
template <typename Seq>
bool startOuterSequence(const char *methodName, DDS_XMLQos *self, Seq *sequence,
                        const DDS_XMLQosRecordSequence<Seq> &ops, DDS_XMLContext *context) {
    // Later end tags of the same policy stop here and keep what was written so far. No handler
    // below sets the flag back to 0, so it must be 0 when a policy element begins; otherwise new
    // records would join the inherited ones.
    if (self->sequenceStarted) {
        return true;
    }
    if (!DDS_XMLQos_emptySequence(methodName, sequence, ops, context)) {
        return false;
    }
    self->sequenceStarted = 1;
    // An emptied sequence has no open record. With a flag left at 1, startRecord would skip the
    // growth, lastRecord would find nothing and the text would be dropped.
    self->itemStarted = 0;
    return true;
}

// Gives the current record its slot once per record element.
template <typename Seq>
bool startRecord(const char *methodName, DDS_XMLQos *self, Seq *sequence,
                 const DDS_XMLQosRecordSequence<Seq> &ops, DDS_XMLContext *context) {
    // The first end tag inside a record opens its slot, whichever child it is; the other children
    // share the slot until the handler clears the flag at the record's own end tag.
    if (self->itemStarted) {
        return true;
    }
    if (!DDS_XMLQos_growSequence(methodName, sequence, ops, context)) {
        return false;
    }
    self->itemStarted = 1;
    // Until now the flag spoke for the previous record's list.
    self->innerSequenceStarted = 0;
    return true;
}

// The record's own list of aliases (or ids) replaced once per record.
bool startInnerStrings(const char *methodName, DDS_XMLQos *self, DDS_StringSeq *list,
                       DDS_XMLContext *context) {
    // Alias elements end before the transports element around them, so the first alias empties the
    // list. Without this test the end of transports would then wipe the aliases just read.
    if (self->innerSequenceStarted) {
        return true;
    }
    if (!DDS_XMLQos_emptyStringSequence(methodName, list, context)) {
        return false;
    }
    self->innerSequenceStarted = 1;
    return true;
}

// ---- encapsulation ids ----

struct EncapsulationName {
    const char *name;
    DDS_EncapsulationId_t id;
};

// The native byte order of this host's encapsulation: CDR_LE on the little-endian hosts.
constexpr DDS_EncapsulationId_t kNativeCdr = (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__) ? 1 : 0;

// The CDR names are accepted with and without the DDS_ prefix, the METP names only as listed. A
// name and its number are equal in effect: ENCAPSULATION_ID_CDR_LE, 1 and 0x1 all give 1.
const EncapsulationName kEncapsulationNames[] = {
    {"DDS_ENCAPSULATION_ID_CDR_BE", 0},
    {"ENCAPSULATION_ID_CDR_BE", 0},
    {"DDS_ENCAPSULATION_ID_CDR_LE", 1},
    {"ENCAPSULATION_ID_CDR_LE", 1},
    {"DDS_ENCAPSULATION_ID_CDR_NATIVE", kNativeCdr},
    {"ENCAPSULATION_ID_CDR_NATIVE", kNativeCdr},
    {"METP_ENCAPSULATION_ID_SHMEM_BE", 128},
    {"METP_ENCAPSULATION_ID_SHMEM_LE", 129},
    {"METP_ENCAPSULATION_ID_SHMEM", 130},
    {"METP_ENCAPSULATION_ID_IB_RDMA_READ_BE", 131},
    {"METP_ENCAPSULATION_ID_IB_RDMA_READ_LE", 132},
    {"METP_ENCAPSULATION_ID_IB_RDMA_READ", 133},
};

// Returns the value of one digit, or -1 if it is none in this base: 'c' is 12 in base 16 and -1 in
// base 10. The end of the string also gives -1, which stops the caller's loop.
int digitValue(char c, int base) {
    int value = -1;
    if (c >= '0' && c <= '9') {
        value = c - '0';
    } else if (c >= 'a' && c <= 'f') {
        value = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
        value = c - 'A' + 10;
    }
    return value < base ? value : -1;
}

// An id by name, or an unsigned number of 0 to 65535 (base 16 after "0x"). No sign is taken: the
// numbers of the unsigned syntax would turn "-1" into 4294967295, which is no id either.
bool textToEncapsulationId(const char *text, DDS_EncapsulationId_t *id) {
    for (const EncapsulationName &entry : kEncapsulationNames) {
        if (DDS_XMLQos_tagIs(text, entry.name)) {
            *id = entry.id;
            return true;
        }
    }
    // Only 0x or 0X changes the base; a plain leading zero does not, so 010 is ten. 0x81 is read
    // as 8, then 8 * 16 + 1 = 129.
    int base = 10;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text += 2;
    }
    uint32_t value = 0;
    bool anyDigit = false;
    for (; digitValue(*text, base) >= 0; ++text) {
        anyDigit = true;
        value = value * static_cast<uint32_t>(base) + static_cast<uint32_t>(digitValue(*text, base));
        // Tested after each digit, so a step starts from at most 65535 and gives at most 65535 *
        // 16 + 15 = 1048575, which cannot wrap 32 bits. 65536 passes as 6553 and is refused at its
        // last digit.
        if (value > 0xffffu) {
            return false;
        }
    }
    // Empty text, a bare 0x and a leading minus sign have no digit. Without this test they would
    // come out as id 0, which is CDR_BE.
    if (!anyDigit) {
        return false;
    }
    *id = static_cast<DDS_EncapsulationId_t>(value);
    return true;
}

// The text is converted before the list grows, so a refused id leaves no slot behind. Null text
// counts as empty and is therefore reported, not skipped.
void appendEncapsulationId(const char *methodName, DDS_EncapsulationIdSeq *ids, const char *text,
                           DDS_XMLContext *context) {
    DDS_EncapsulationId_t id = 0;
    if (!textToEncapsulationId(text == nullptr ? "" : text, &id)) {
        DDS_XMLQos_reportParseError(methodName, context, "unsigned short expected");
        return;
    }
    const DDS_Long length = DDS_EncapsulationIdSeq_get_length(ids);
    if (!DDS_EncapsulationIdSeq_ensure_length(ids, length + 1, length + 1)) {
        DDS_XMLQos_reportInternalError(methodName, context, "failed to ensure sequence length");
        return;
    }
    *DDS_EncapsulationIdSeq_get_reference(ids, length) = id;
}

// The handlers test this before they touch a sequence, so the end of an unrelated tag neither
// empties the inherited list nor opens a record.
bool isSequenceTag(const char *tagName, const char *innerList) {
    return DDS_XMLQos_tagIs(tagName, "value") || DDS_XMLQos_tagIs(tagName, "element") ||
           DDS_XMLQos_tagIs(tagName, innerList);
}

// Lets one handler serve three kinds: the participant keeps these settings in default_unicast,
// writer and reader in unicast. For other kinds nullptr makes the handler return without effect.
DDS_TransportUnicastQosPolicy *unicastPolicy(DDS_XMLQos *self) {
    switch (self->qosKind) {
        case DDS_XMLQos_KIND_PARTICIPANT:
            return &self->qos.participant.default_unicast;
        case DDS_XMLQos_KIND_DATAWRITER:
            return &self->qos.datawriter.unicast;
        case DDS_XMLQos_KIND_DATAREADER:
            return &self->qos.datareader.unicast;
        default:
            return nullptr;
    }
}

// Picks the same policy from the writer or the reader record. The shared Policy parameter makes
// the compiler refuse two members of different types; nullptr means the record is of neither kind.
template <typename Policy>
Policy *writerOrReaderPolicy(DDS_XMLQos *self, Policy DDS_DataWriterQos::*writer,
                             Policy DDS_DataReaderQos::*reader) {
    switch (self->qosKind) {
        case DDS_XMLQos_KIND_DATAWRITER:
            return &(self->qos.datawriter.*writer);
        case DDS_XMLQos_KIND_DATAREADER:
            return &(self->qos.datareader.*reader);
        default:
            return nullptr;
    }
}

DDS_PropertyQosPolicy *propertyPolicy(DDS_XMLQos *self) {
    if (self->qosKind == DDS_XMLQos_KIND_PARTICIPANT) {
        return &self->qos.participant.property;
    }
    return writerOrReaderPolicy(self, &DDS_DataWriterQos::property, &DDS_DataReaderQos::property);
}

// Copies text into a property buffer; false with the message when it does not fit.
bool copyPropertyText(const char *methodName, char *buffer, const char *text, const char *tooLong,
                      DDS_XMLContext *context) {
    const char *source = (text == nullptr) ? "" : text;
    // The scan stops at the buffer size, so a result equal to it means no terminator was found in
    // time. The longest text accepted is one character shorter than the buffer, and length + 1
    // copies the terminator with it.
    const size_t length = strnlen(source, DDS_XMLQos_PROPERTY_BUFFER_SIZE);
    if (length >= static_cast<size_t>(DDS_XMLQos_PROPERTY_BUFFER_SIZE)) {
        DDS_XMLQos_reportParseError(methodName, context, tooLong);
        return false;
    }
    memcpy(buffer, source, length + 1);
    return true;
}

// The parts come from self, where the end tags of the property's children left them one at a time;
// the policy takes them together.
void addProperty(const char *methodName, DDS_XMLQos *self, DDS_PropertyQosPolicy *policy,
                 DDS_XMLContext *context) {
    const DDS_ReturnCode_t result = DDS_PropertyQosPolicyHelper_add_property(
        policy, self->propertyName, self->propertyValue, self->propertyPropagate ? 1 : 0);
    // A property the policy refuses would be lost without a word: a name given twice in one
    // list is reported like any other bad value.
    if (result == DDS_RETCODE_PRECONDITION_NOT_MET) {
        DDS_XMLQos_reportParseError(methodName, context, "duplicate property name");
    } else if (result != DDS_RETCODE_OK) {
        DDS_XMLQos_reportInternalError(methodName, context, "failed to add property");
    }
}

}  // namespace

// Fills the enabled transports of a writer or reader. Both tags run the start step, because an
// enabled_transports without children is seen only at its own end tag; only an element appends its
// text.
void DDS_XMLQos_onEndTransportSelectionElement(DDS_XMLQos *self, const char *tagName, const char *text,
                                               DDS_XMLContext *context) {
    static const char *const METHOD_NAME = "DDS_XMLQos_onEndTransportSelectionElement";
    DDS_TransportSelectionQosPolicy *policy = writerOrReaderPolicy(
        self, &DDS_DataWriterQos::transport_selection, &DDS_DataReaderQos::transport_selection);
    const bool isElement = DDS_XMLQos_tagIs(tagName, "element");
    if (policy == nullptr || (!isElement && !DDS_XMLQos_tagIs(tagName, "enabled_transports"))) {
        return;
    }
    if (DDS_XMLQos_startStringSequence(METHOD_NAME, self, &policy->enabled_transports, context) &&
        isElement) {
        DDS_XMLQos_appendStringItem(METHOD_NAME, &policy->enabled_transports, text, context);
    }
}

// Runs at each end tag inside the policy, children before parents. For one setting with one alias,
// the alias ends at depth 4: it empties the inherited settings, opens the record and is appended.
// The end of transports at depth 3 finds everything started, the setting's own end at depth 2
// closes the record, and the end of the value holder changes nothing more.
void DDS_XMLQos_onEndTransportUnicastElement(DDS_XMLQos *self, const char *tagName, const char *text,
                                             DDS_XMLContext *context) {
    static const char *const METHOD_NAME = "DDS_XMLQos_onEndTransportUnicastElement";
    DDS_TransportUnicastQosPolicy *policy = unicastPolicy(self);
    const bool isPort = DDS_XMLQos_tagIs(tagName, "receive_port");
    if (policy == nullptr || (!isPort && !isSequenceTag(tagName, "transports"))) {
        return;
    }
    DDS_TransportUnicastSettingsSeq *settings = &policy->value;
    // The order matters: the sequence is emptied first, and the value holder stops before it can
    // open a record. An empty holder thus leaves no settings instead of the inherited ones, while
    // an empty setting element still gets a record.
    if (!startOuterSequence(METHOD_NAME, self, settings, kUnicastOps, context) ||
        DDS_XMLQos_tagIs(tagName, "value") ||
        !startRecord(METHOD_NAME, self, settings, kUnicastOps, context)) {
        return;
    }
    DDS_TransportUnicastSettings_t *record = lastRecord(settings, DDS_TransportUnicastSettingsSeq_get_length,
                                                        DDS_TransportUnicastSettingsSeq_get_reference);
    if (record == nullptr) {
        return;
    }
    // Tested before the depth, because a port ends at depth 3 just as transports does and would
    // otherwise be taken for the alias list.
    if (isPort) {
        DDS_XMLQos_readUnsignedIntoLong(METHOD_NAME, &record->receive_port, text, context);
    } else if (self->depth == 2) {
        self->itemStarted = 0;  // the settings <element> ends: the next one gets a new record
    } else if ((self->depth == 3 || self->depth == 4) &&
               startInnerStrings(METHOD_NAME, self, &record->transports, context) && self->depth == 4) {
        DDS_XMLQos_appendStringItem(METHOD_NAME, &record->transports, text, context);
    }
}

// Follows the steps of the unicast handler, but each record has two lists: ids under
// encapsulations and aliases under transports. Items of both end as element at depth 4, so the
// code of the enclosing element decides which list takes the text.
void DDS_XMLQos_onEndTransportEncapsulationElement(DDS_XMLQos *self, const char *tagName, const char *text,
                                                   DDS_XMLContext *context) {
    static const char *const METHOD_NAME = "DDS_XMLQos_onEndTransportEncapsulationElement";
    DDS_TransportEncapsulationQosPolicy *policy =
        writerOrReaderPolicy(self, &DDS_DataWriterQos::encapsulation, &DDS_DataReaderQos::encapsulation);
    const bool isIds = DDS_XMLQos_tagIs(tagName, "encapsulations");
    if (policy == nullptr || (!isIds && !isSequenceTag(tagName, "transports"))) {
        return;
    }
    DDS_TransportEncapsulationSettingsSeq *settings = &policy->value;
    if (!startOuterSequence(METHOD_NAME, self, settings, kEncapsulationOps, context) ||
        DDS_XMLQos_tagIs(tagName, "value") ||
        !startRecord(METHOD_NAME, self, settings, kEncapsulationOps, context)) {
        return;
    }
    DDS_TransportEncapsulationSettings_t *record =
        lastRecord(settings, DDS_TransportEncapsulationSettingsSeq_get_length,
                   DDS_TransportEncapsulationSettingsSeq_get_reference);
    if (record == nullptr) {
        return;
    }
    if (self->depth == 2) {
        self->itemStarted = 0;
        return;
    }
    // A new record is empty: its ids and its aliases hold exactly what is written under it, so
    // only the aliases need the inherited-list rule.
    if (self->depth == 4 && DDS_XMLQos_codeAt(self, 4) == DDS_XMLQos_CODE_ENCAPSULATIONS) {
        appendEncapsulationId(METHOD_NAME, &record->encapsulations, text, context);
    } else if ((self->depth == 3 || self->depth == 4) && !isIds &&
               startInnerStrings(METHOD_NAME, self, &record->transports, context) && self->depth == 4) {
        // The end of encapsulations is kept out of this branch by !isIds: it needs only the record
        // opened above, which it gets even when it holds no ids.
        DDS_XMLQos_appendStringItem(METHOD_NAME, &record->transports, text, context);
    }
}

// Collects a property's parts in self and adds it when its element ends. For name a and value b,
// the end of name empties the inherited list and buffers a, the end of value buffers b, and the
// end of element adds the pair. The tag value also names the holder of the whole list, whose end
// comes last.
void DDS_XMLQos_onEndPropertyElement(DDS_XMLQos *self, const char *tagName, const char *text,
                                     DDS_XMLContext *context) {
    static const char *const METHOD_NAME = "DDS_XMLQos_onEndPropertyElement";
    DDS_PropertyQosPolicy *policy = propertyPolicy(self);
    const bool isName = DDS_XMLQos_tagIs(tagName, "name");
    const bool isValue = DDS_XMLQos_tagIs(tagName, "value");
    const bool isPropagate = DDS_XMLQos_tagIs(tagName, "propagate");
    const bool isElement = DDS_XMLQos_tagIs(tagName, "element");
    if (policy == nullptr || !(isName || isValue || isPropagate || isElement)) {
        return;
    }
    // Does not go through startOuterSequence: a property gets no slot before it is complete, so
    // itemStarted plays no part here.
    if (!self->sequenceStarted) {
        if (!DDS_XMLQos_emptySequence(METHOD_NAME, &policy->value, kPropertyOps, context)) {
            return;
        }
        self->sequenceStarted = 1;
    }
    if (isName) {
        copyPropertyText(METHOD_NAME, self->propertyName, text, "property name too long", context);
    } else if (isValue) {
        // The holder <value> ends after its elements with no text of its own: it empties the buffer.
        copyPropertyText(METHOD_NAME, self->propertyValue, text, "property value too long", context);
    } else if (isPropagate) {
        DDS_Boolean propagate = 0;
        if (DDS_XMLQos_readBoolean(METHOD_NAME, &propagate, text, context)) {
            self->propertyPropagate = propagate;
        }
    } else {
        addProperty(METHOD_NAME, self, policy, context);
    }
}

// Only a reader record has this policy, so qosKind is tested directly. The steps are those of the
// unicast handler, with the address as one more field of the record.
void DDS_XMLQos_onEndTransportMulticastElement(DDS_XMLQos *self, const char *tagName, const char *text,
                                               DDS_XMLContext *context) {
    static const char *const METHOD_NAME = "DDS_XMLQos_onEndTransportMulticastElement";
    const bool isAddress = DDS_XMLQos_tagIs(tagName, "receive_address");
    const bool isPort = DDS_XMLQos_tagIs(tagName, "receive_port");
    if (self->qosKind != DDS_XMLQos_KIND_DATAREADER ||
        (!isAddress && !isPort && !isSequenceTag(tagName, "transports"))) {
        return;
    }
    DDS_TransportMulticastSettingsSeq *settings = &self->qos.datareader.multicast.value;
    if (!startOuterSequence(METHOD_NAME, self, settings, kMulticastOps, context) ||
        DDS_XMLQos_tagIs(tagName, "value") ||
        !startRecord(METHOD_NAME, self, settings, kMulticastOps, context)) {
        return;
    }
    DDS_TransportMulticastSettings_t *record =
        lastRecord(settings, DDS_TransportMulticastSettingsSeq_get_length,
                   DDS_TransportMulticastSettingsSeq_get_reference);
    if (record == nullptr) {
        return;
    }
    if (isAddress) {
        DDS_XMLQos_replaceString(METHOD_NAME, &record->receive_address, text, context);
    } else if (isPort) {
        DDS_XMLQos_readUnsignedIntoLong(METHOD_NAME, &record->receive_port, text, context);
    } else if (self->depth == 2) {
        self->itemStarted = 0;
    } else if ((self->depth == 3 || self->depth == 4) &&
               startInnerStrings(METHOD_NAME, self, &record->transports, context) && self->depth == 4) {
        DDS_XMLQos_appendStringItem(METHOD_NAME, &record->transports, text, context);
    }
}

namespace {

// Depths at the end tags inside <multi_channel> (1) <channels> (2) <element> (3: a channel)
// <multicast_settings> (4) <element> (5: a setting) <transports> (6) <element> (7: an alias).
constexpr int32_t kChannelEnds = 2;
// A setting ends with depth 4 and not 5, because the depth is already that of multicast_settings.
// Channels, settings and aliases all end as element, so only these numbers tell them apart.
constexpr int32_t kSettingEnds = 4;
constexpr int32_t kAliasEnds = 6;

// Maps four spellings each of two built-in filters to the library's name constants. Other text
// comes back unchanged and is still the caller's string, so it has to be copied before it is kept.
const char *filterNameOf(const char *text) {
    static const char *const sqlNames[] = {"DDS_SQLFILTER_NAME", "SQLFILTER_NAME", "DDS_SQL_FILTER_NAME",
                                           "SQL_FILTER_NAME"};
    static const char *const stringMatchNames[] = {"DDS_STRINGMATCHFILTER_NAME", "STRINGMATCHFILTER_NAME",
                                                   "DDS_STRINGMATCH_FILTER_NAME", "STRINGMATCH_FILTER_NAME"};
    for (const char *name : sqlNames) {
        if (DDS_XMLQos_tagIs(text, name)) {
            return DDS_SQLFILTER_NAME;
        }
    }
    for (const char *name : stringMatchNames) {
        if (DDS_XMLQos_tagIs(text, name)) {
            return DDS_STRINGMATCHFILTER_NAME;
        }
    }
    return text;
}

// The policy owns its filter name unless it is one of the built-in name pointers.
void storeFilterName(const char *methodName, DDS_MultiChannelQosPolicy *policy, const char *text,
                     DDS_XMLContext *context) {
    // Copied before the old name is released, so a failed copy leaves the policy with its former
    // name. Built-in names are copied too.
    char *name = DDS_XMLQos_duplicateString(methodName, filterNameOf(text == nullptr ? "" : text), context);
    if (name == nullptr) {
        return;
    }
    // Compares addresses, not text: a copy that spells a built-in name is owned by the policy and
    // has to be freed.
    if (policy->filter_name != DDS_SQLFILTER_NAME && policy->filter_name != DDS_STRINGMATCHFILTER_NAME) {
        DDS_String_free(policy->filter_name);
    }
    policy->filter_name = name;
}

// The channel's current multicast setting, given its slot once per setting element.
DDS_TransportMulticastSettings_t *currentSetting(const char *methodName, DDS_XMLQos *self,
                                                 DDS_ChannelSettings_t *channel, DDS_XMLContext *context) {
    DDS_TransportMulticastSettingsSeq *settings = &channel->multicast_settings;
    // Does for a setting what startRecord does for a record, with a flag of its own because
    // itemStarted already stands for the open channel.
    if (!self->innerItemStarted) {
        if (!DDS_XMLQos_growSequence(methodName, settings, kMulticastOps, context)) {
            return nullptr;
        }
        self->innerItemStarted = 1;
    }
    return lastRecord(settings, DDS_TransportMulticastSettingsSeq_get_length,
                      DDS_TransportMulticastSettingsSeq_get_reference);
}

// transports, receive_port, receive_address and an alias element of the current setting.
void readSettingElement(const char *methodName, DDS_XMLQos *self, DDS_ChannelSettings_t *channel,
                        const char *tagName, const char *text, DDS_XMLContext *context) {
    // Fetched before the tag is looked at, so even an empty transports element opens a setting;
    // that tag matches no branch below and adds nothing else.
    DDS_TransportMulticastSettings_t *setting = currentSetting(methodName, self, channel, context);
    if (setting == nullptr) {
        return;
    }
    if (DDS_XMLQos_tagIs(tagName, "receive_address")) {
        DDS_XMLQos_replaceString(methodName, &setting->receive_address, text, context);
    } else if (DDS_XMLQos_tagIs(tagName, "receive_port")) {
        DDS_XMLQos_readLong(methodName, &setting->receive_port, text, context);
    } else if (DDS_XMLQos_tagIs(tagName, "element")) {
        DDS_XMLQos_appendStringItem(methodName, &setting->transports, text, context);
    }
}

}  // namespace

// Fills the writer's multi_channel policy, three sequences deep: channels, their multicast
// settings, and the aliases of each setting. itemStarted marks an open channel, innerItemStarted
// an open setting in it. For one channel with one setting and one alias, the alias end at depth 6
// opens both and is appended, the setting's end at depth 4 closes the setting, and the channel's
// end at depth 2 closes the channel.
void DDS_XMLQos_onEndLocatorFilterElement(DDS_XMLQos *self, const char *tagName, const char *text,
                                          DDS_XMLContext *context) {
    static const char *const METHOD_NAME = "DDS_XMLQos_onEndLocatorFilterElement";
    if (self->qosKind != DDS_XMLQos_KIND_DATAWRITER) {
        return;
    }
    DDS_MultiChannelQosPolicy *policy = &self->qos.datawriter.multi_channel;
    // The ends of channels and multi_channel must stop here. They come after the last channel has
    // closed, so going on would append an empty channel.
    if (!startOuterSequence(METHOD_NAME, self, &policy->channels, kChannelOps, context) ||
        DDS_XMLQos_tagIs(tagName, "channels") || DDS_XMLQos_tagIs(tagName, "multi_channel")) {
        return;
    }
    // The filter name belongs to the whole policy, so it is stored without opening a channel and
    // may stand before or after the channels.
    if (DDS_XMLQos_tagIs(tagName, "filter_name")) {
        storeFilterName(METHOD_NAME, policy, text, context);
        return;
    }
    if (!self->itemStarted) {
        // A new channel is empty: no settings and no expression.
        if (!DDS_XMLQos_growSequence(METHOD_NAME, &policy->channels, kChannelOps, context)) {
            return;
        }
        self->itemStarted = 1;
        // A setting left open in the previous channel must not count for this one, whose settings
        // list has to grow first.
        self->innerItemStarted = 0;
    }
    DDS_ChannelSettings_t *channel = lastRecord(&policy->channels, DDS_ChannelSettingsSeq_get_length,
                                                DDS_ChannelSettingsSeq_get_reference);
    if (channel == nullptr) {
        return;
    }
    const bool isElement = DDS_XMLQos_tagIs(tagName, "element");
    // A channel element without children has passed the growth above by now, so it still counts as
    // one channel.
    if (isElement && self->depth == kChannelEnds) {
        self->itemStarted = 0;
    } else if (DDS_XMLQos_tagIs(tagName, "multicast_settings")) {
        self->innerItemStarted = 0;
    } else if (DDS_XMLQos_tagIs(tagName, "transports") || DDS_XMLQos_tagIs(tagName, "receive_port") ||
               DDS_XMLQos_tagIs(tagName, "receive_address") || (isElement && self->depth == kAliasEnds)) {
        readSettingElement(METHOD_NAME, self, channel, tagName, text, context);
    } else if (isElement && self->depth == kSettingEnds) {
        self->innerItemStarted = 0;
    } else if (DDS_XMLQos_tagIs(tagName, "filter_expression")) {
        DDS_XMLQos_replaceString(METHOD_NAME, &channel->filter_expression, text, context);
    }
}

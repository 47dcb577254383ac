// The transport encapsulation policy: which encapsulation ids (data representations) an
// endpoint announces on the locators of each transport.
//
// A setting names transports by alias; the presentation layer knows them by plug-in and network
// address. So the policy is first resolved into an encapsulation list, one entry per alias with
// the installed plug-in it names, and a locator belongs to an entry when it is of the plug-in's
// transport class and its address lies in the plug-in's network (the octets the plug-in does not
// assign itself). An alias that names no installed transport is an error rather than a silent
// no-op: the user asked for an encapsulation that would otherwise never be announced.
//
// A locator carries at most eight ids; the ninth and later are dropped with a warning, once per
// setting entry that overflows, however many locators it overflows on.

#include <cstring>

#include "dds_c/dds_locator.h"
#include "dds_c/dds_string_seq.h"
#include "dds_c/dds_transport_qos.h"
#include "dds_c/qos/transport_qos_presentation.h"
#include "dds_c/qos/transport_settings_seq.h"
#include "dds_c/types/dds_log.h"
#include "dds_c/types/sequence_impl.h"
#include "platform/osapi/heap.h"

namespace {

// Its one argument is the slot capacity. Both places that can drop ids use it: merging ids into an
// entry, and marking locators with an entry's ids.
const QAVLogMessageTemplate DDS_TRANSPORT_LOG_ENCAPSULATION_CAPACITY_d = {
    0x020F4610,
    "exceeded internal encapsulation sequence capacity of %d encapsulation; ignoring extra "
    "encapsulations\n"};
const QAVLogMessageTemplate DDS_TRANSPORT_LOG_PLAIN_s = {0x020F4611, "%s\n"};

// What the sequence macro needs to handle its elements. A setting holds two sequences, so it is
// initialized, copied and finalized through functions rather than as plain bytes.
struct DDSTransportEncapsulationSettingsElement {
    static constexpr bool plain = false;
    static void initialize(DDS_TransportEncapsulationSettings_t *e) {
        const DDS_TransportEncapsulationSettings_t initial = DDS_TransportEncapsulationSettings_t_INITIALIZER;
        *e = initial;
    }
    static void copy(DDS_TransportEncapsulationSettings_t *dst,
                     const DDS_TransportEncapsulationSettings_t *src) {
        DDS_TransportEncapsulationSettings_t_copy(dst, src);
    }
    static void finalize(DDS_TransportEncapsulationSettings_t *e) {
        DDS_TransportEncapsulationSettings_t_finalize(e);
    }
};

// Appends the ids not yet held, up to the eight slots; true when one had to be dropped.
bool DDSEncapsulation_mergeIds(PRESPsEncapsulationSetting *entry, DDS_EncapsulationIdSeq *ids) {
    bool overflow = false;
    const DDS_Long length = DDS_EncapsulationIdSeq_get_length(ids);
    // Ids keep the order of the setting. An entry holding 0 and 1 that is given 1 and 2 ends as 0,
    // 1, 2, because the 1 is found and skipped.
    for (DDS_Long i = 0; i < length; ++i) {
        const uint16_t id = DDS_EncapsulationIdSeq_get(ids, i);
        bool held = false;
        for (int32_t j = 0; j < entry->encapsulationCount && !held; ++j) {
            held = entry->encapsulations[j] == id;
        }
        // Tested before the capacity, so a repeated id on a full entry is not reported as an
        // overflow.
        if (held) {
            continue;
        }
        // The loop goes on after a drop and the flag stays set, so the caller logs one warning for
        // the whole call, not one per id.
        if (entry->encapsulationCount >= QAVNetioLocator_ENCAPSULATION_COUNT_MAX) {
            overflow = true;
            continue;
        }
        entry->encapsulations[entry->encapsulationCount++] = id;
    }
    return overflow;
}

// An entry for the plug-in (NULL with allTransports), or the ids merged into the entry already
// made for it.
void DDSEncapsulation_addEntry(PRESPsEncapsulationSettingSeq *list, bool allTransports,
                               VORN_Transport_Plugin *plugin, const QAVNetioAddress &networkAddress,
                               DDS_EncapsulationIdSeq *ids, bool merge) {
    PRESPsEncapsulationSetting *entry = nullptr;
    // Without merge the loop does not run, and each call makes an entry of its own. With merge,
    // the search compares the all-transports flag and the plug-in pointer; the network address
    // plays no part, and an entry that is found keeps the address it was made with.
    for (int32_t i = 0; merge && i < list->length && entry == nullptr; ++i) {
        PRESPsEncapsulationSetting *candidate = &list->settings[i];
        if ((candidate->allTransports != 0) == allTransports && candidate->transportPlugin == plugin) {
            entry = candidate;
        }
    }
    if (entry == nullptr) {
        // No bound is tested here. The list must have been reserved with the count from
        // DDSEncapsulation_entriesNeeded, which allows for one new entry per call; merging can
        // only use fewer.
        entry = &list->settings[list->length++];
        // The array may be newly allocated or left from an earlier conversion, so the entry is
        // cleared. The merge below depends on encapsulationCount starting at 0.
        memset(entry, 0, sizeof(*entry));
        entry->allTransports = allTransports ? 1 : 0;
        entry->transportPlugin = plugin;
        entry->networkAddress = networkAddress;
    }
    if (DDSEncapsulation_mergeIds(entry, ids)) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_WARNING,
                     "DDS_TransportEncapsulationQosPolicy_to_presentation_qos_policy",
                     &DDS_TRANSPORT_LOG_ENCAPSULATION_CAPACITY_d, QAVNetioLocator_ENCAPSULATION_COUNT_MAX);
    }
}

// An upper bound on the entries the policy can produce, found without looking up a single alias.
// It must stay in step with DDSEncapsulation_addSetting, which appends without checking for room.
int32_t DDSEncapsulation_entriesNeeded(DDS_TransportEncapsulationQosPolicy *policy) {
    int32_t needed = 0;
    const DDS_Long length = DDS_TransportEncapsulationSettingsSeq_get_length(&policy->value);
    for (DDS_Long i = 0; i < length; ++i) {
        const DDS_Long aliases = DDS_StringSeq_get_length(
            &DDS_TransportEncapsulationSettingsSeq_get_reference(&policy->value, i)->transports);
        // A setting without aliases stands for all transports and takes one entry. Three settings
        // with 2, 0 and 3 aliases need 2 + 1 + 3 = 6.
        needed += aliases > 0 ? aliases : 1;
    }
    return needed;
}

// Room for needed entries, the list emptied. False when the array could not be had.
bool DDSEncapsulation_reserve(PRESPsEncapsulationSettingSeq *list, int32_t needed) {
    // Reset before the capacity test, so a list used for an earlier conversion starts empty even
    // when its array is kept.
    list->length = 0;
    if (needed <= list->maximum) {
        return true;
    }
    // The old array is freed rather than grown, since its entries are about to be rebuilt and
    // nothing in them has to be carried over.
    if (list->settings != nullptr) {
        QAVOsapiHeap_freeArray(list->settings);
        list->settings = nullptr;
    }
    // Set before the allocation, so a failure leaves a consistent empty list (no array, maximum 0,
    // length 0) that can be finalized or reserved again.
    list->maximum = 0;
    if (QAVOsapiHeap_allocateArray(&list->settings, needed, PRESPsEncapsulationSetting) == nullptr) {
        return false;
    }
    list->maximum = needed;
    return true;
}

// The installed plug-in one alias names; NULL for none (an empty or over-long alias names none:
// the configurator would read an empty list as "any").
VORN_Transport_Plugin *DDSEncapsulation_pluginOf(const char *alias, QAVNetioAddress *networkAddress,
                                                 QAVNetioConfigurator *configurator, REDAWorker *worker) {
    if (alias == nullptr || alias[0] == '\0' || strlen(alias) > DDS_TRANSPORT_ALIAS_LIST_LENGTH_MAX) {
        return nullptr;
    }
    // The network address is an output of the lookup, taken together with the plug-in;
    // DDSEncapsulation_matches later compares locators against it.
    return QAVNetioConfigurator_getTransportPluginFromAlias(configurator, networkAddress, alias, worker);
}

// One setting's entries; 1 when an alias names no installed transport.
DDS_ReturnCode_t DDSEncapsulation_addSetting(PRESPsEncapsulationSettingSeq *list,
                                             DDS_TransportEncapsulationSettings_t *setting, bool merge,
                                             QAVNetioConfigurator *configurator, REDAWorker *worker) {
    const DDS_Long aliases = DDS_StringSeq_get_length(&setting->transports);
    // No aliases means every transport. The entry has a null plug-in and a zero address, which is
    // sound because DDSEncapsulation_matches tests the flag before it reads either.
    if (aliases == 0) {
        DDSEncapsulation_addEntry(list, true, nullptr, QAVNetioAddress{}, &setting->encapsulations, merge);
        return DDS_RETCODE_OK;
    }
    for (DDS_Long a = 0; a < aliases; ++a) {
        // Declared inside the loop, so each alias starts from a zero address and takes nothing
        // over from the one before it.
        QAVNetioAddress networkAddress = {};
        VORN_Transport_Plugin *plugin = DDSEncapsulation_pluginOf(DDS_StringSeq_get(&setting->transports, a),
                                                                  &networkAddress, configurator, worker);
        // The first unknown alias ends the conversion. Entries added for earlier aliases stay in
        // the list, so after a failure the caller holds a partial list that it still has to
        // release.
        if (plugin == nullptr) {
            DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_ERROR,
                         "DDS_TransportEncapsulationQosPolicy_to_presentation_qos_policy", &DDS_LOG_FAILURE_s,
                         "transport with specified alias not found");
            return DDS_RETCODE_ERROR;
        }
        DDSEncapsulation_addEntry(list, false, plugin, networkAddress, &setting->encapsulations, merge);
    }
    return DDS_RETCODE_OK;
}

// Whether the locator lies in the entry's transport: its class, and the network part of its
// address (the octets above the plug-in's own address bits).
bool DDSEncapsulation_matches(const PRESPsEncapsulationSetting &entry, const QAVNetioLocator &locator) {
    // Has to come first: an all-transports entry has no plug-in, and the next statement
    // dereferences it.
    if (entry.allTransports != 0) {
        return true;
    }
    const VORN_Transport_Property *property = entry.transportPlugin->property;
    if (locator.transport != property->classid) {
        return false;
    }
    int32_t bits = property->address_bit_count;
    // Keeps the octet count below within 0 to 16. A bit count above 128 would otherwise give a
    // negative number, which becomes a huge length when cast to size_t.
    bits = bits < 0 ? 0 : (bits > 128 ? 128 : bits);
    // With 32 address bits, (128 - 32) / 8 = 12 leading octets are compared. With 128 bits none
    // are, memcmp over zero octets gives 0, and the class alone decides. The division rounds down,
    // so 20 bits compare 13 octets and leave out the 4 network bits of the next one.
    const size_t networkOctets = static_cast<size_t>((128 - bits) / 8);
    return memcmp(locator.address.octets, entry.networkAddress.octets, networkOctets) == 0;
}

// Marks every locator of both lists the entry matches; *matched tells whether any did, and the
// result whether an id had to be dropped on some locator.
bool DDSEncapsulation_markLocators(const PRESPsEncapsulationSetting &entry,
                                   PRESLocatorQosPolicy *const lists[2], bool *matched) {
    bool overflow = false;
    *matched = false;
    // The entry is tried on both lists, so an alias counts as matched when it has a locator in
    // either of them.
    for (int l = 0; l < 2; ++l) {
        const int32_t count = DDSTransportQos_locatorRoom(lists[l]->count);
        for (int32_t i = 0; i < count; ++i) {
            QAVNetioLocator *locator = &lists[l]->locators[i];
            if (!DDSEncapsulation_matches(entry, *locator)) {
                continue;
            }
            *matched = true;
            // Fresh for each locator and then folded into overflow, so a drop on one locator is
            // not lost when a later locator has room.
            bool dropped = false;
            QAVNetioLocator_addEncapsulations(locator, entry.encapsulationCount, entry.encapsulations,
                                              &dropped);
            overflow = overflow || dropped;
        }
    }
    return overflow;
}

}  // namespace

// Follows the element type it is built from and precedes the family that names the sequence. It
// stands outside the unnamed namespaces, so its functions are not confined to this source.
DDS_SEQUENCE_DEFINE(DDS_TransportEncapsulationSettingsSeq, DDS_TransportEncapsulationSettings_t,
                    DDSTransportEncapsulationSettingsElement);

namespace {

// Bundles the sequence type, its element type and the element equality for the shared policy
// templates. The copy, finalize, consistency and equality functions below all pass this one
// object.
const auto DDS_TRANSPORT_ENCAPSULATION_SETTINGS_FAMILY =
    DDS_TRANSPORT_SETTINGS_FAMILY(DDS_TransportEncapsulationSettingsSeq, DDS_TransportEncapsulationSettings_t,
                                  DDS_TransportEncapsulationSettings_is_equal);

}  // namespace

extern "C" DDS_TransportEncapsulationSettings_t *DDS_TransportEncapsulationSettings_t_copy(
    DDS_TransportEncapsulationSettings_t *self, const DDS_TransportEncapsulationSettings_t *from) {
    const char *const METHOD_NAME = "DDS_TransportEncapsulationSettings_t_copy";
    // Runs before self and from are dereferenced here, and a failure returns before the ids are
    // touched.
    if (!DDSTransportQos_copySettingTransports(self, from, METHOD_NAME)) {
        return nullptr;
    }
    // The transports have already been replaced at this point. When this copy fails, self holds
    // the new transports without a complete set of ids, so a NULL result does not mean self is
    // unchanged.
    if (DDS_EncapsulationIdSeq_copy(&self->encapsulations, &from->encapsulations) == nullptr) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_COPY_FAILURE_s,
                     "encapsulations");
        return nullptr;
    }
    return self;
}

extern "C" DDS_Boolean DDS_TransportEncapsulationSettings_t_finalize(
    DDS_TransportEncapsulationSettings_t *self) {
    const char *const METHOD_NAME = "DDS_TransportEncapsulationSettings_t_finalize";
    if (self == nullptr) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s,
                     "self");
        return DDS_BOOLEAN_FALSE;
    }
    // Both sequences are finalized even when the first one fails; the result is true only if both
    // succeeded.
    DDS_Boolean ok = DDS_BOOLEAN_TRUE;
    if (!DDS_StringSeq_finalize(&self->transports)) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_SEQUENCE, QAVLog_LEVEL_ERROR, METHOD_NAME,
                     &DDS_LOG_SEQUENCE_NOT_OWNER);
        ok = DDS_BOOLEAN_FALSE;
    }
    if (!DDS_EncapsulationIdSeq_finalize(&self->encapsulations)) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_SEQUENCE, QAVLog_LEVEL_ERROR, METHOD_NAME,
                     &DDS_LOG_SEQUENCE_NOT_OWNER);
        ok = DDS_BOOLEAN_FALSE;
    }
    return ok;
}

extern "C" DDS_Boolean DDS_TransportEncapsulationSettings_is_equal(
    const DDS_TransportEncapsulationSettings_t *left, const DDS_TransportEncapsulationSettings_t *right) {
    const char *const METHOD_NAME = "DDS_TransportEncapsulationSettings_is_equal";
    // Also covers two null pointers, which count as equal. Past the next test both pointers are
    // valid.
    if (left == right) {
        return DDS_BOOLEAN_TRUE;
    }
    if (left == nullptr || right == nullptr) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_ERROR, METHOD_NAME,
                     &DDS_TRANSPORT_LOG_IMMUTABLE_POLICY_s, "default_encapsulation value");
        return DDS_BOOLEAN_FALSE;
    }
    // The sequence functions take non-const pointers, hence the casts here and below; the
    // sequences are only read.
    if (!DDS_StringSeq_equalsI(const_cast<DDS_StringSeq *>(&left->transports),
                               const_cast<DDS_StringSeq *>(&right->transports))) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_ERROR, METHOD_NAME,
                     &DDS_TRANSPORT_LOG_IMMUTABLE_POLICY_s, "encapsulation value.transports");
        return DDS_BOOLEAN_FALSE;
    }
    DDS_EncapsulationIdSeq *leftIds = const_cast<DDS_EncapsulationIdSeq *>(&left->encapsulations);
    DDS_EncapsulationIdSeq *rightIds = const_cast<DDS_EncapsulationIdSeq *>(&right->encapsulations);
    const DDS_Long length = DDS_EncapsulationIdSeq_get_length(leftIds);
    // Settles the length first, so the loop can index both sequences with the same i.
    if (length != DDS_EncapsulationIdSeq_get_length(rightIds)) {
        return DDS_BOOLEAN_FALSE;
    }
    // The comparison is by position: ids 0, 1 and ids 1, 0 are different settings, although they
    // would announce the same set.
    for (DDS_Long i = 0; i < length; ++i) {
        if (DDS_EncapsulationIdSeq_get(leftIds, i) != DDS_EncapsulationIdSeq_get(rightIds, i)) {
            return DDS_BOOLEAN_FALSE;
        }
    }
    return DDS_BOOLEAN_TRUE;
}

extern "C" DDS_TransportEncapsulationQosPolicy *DDS_TransportEncapsulationQosPolicy_copy(
    DDS_TransportEncapsulationQosPolicy *self, const DDS_TransportEncapsulationQosPolicy *from) {
    return DDSTransportQos_copyPolicy(self, from, DDS_TRANSPORT_ENCAPSULATION_SETTINGS_FAMILY,
                                      "DDS_TransportEncapsulationQosPolicy_copy");
}

extern "C" DDS_ReturnCode_t DDS_TransportEncapsulationQosPolicy_finalize(
    DDS_TransportEncapsulationQosPolicy *self) {
    return DDSTransportQos_finalizePolicy(self, DDS_TRANSPORT_ENCAPSULATION_SETTINGS_FAMILY,
                                          "DDS_TransportEncapsulationQosPolicy_finalize");
}

// The callback is the place for checks special to one kind of setting, and returns the name of an
// offending member or NULL. Encapsulation settings add none, so the shared checks decide alone.
extern "C" DDS_Boolean DDS_TransportEncapsulationQosPolicy_is_consistentI(
    DDS_TransportEncapsulationQosPolicy *self) {
    return DDSTransportQos_settingsConsistent(
        &self->value, DDS_TRANSPORT_ENCAPSULATION_SETTINGS_FAMILY,
        "DDS_TransportEncapsulationQosPolicy_is_consistentI",
        [](DDS_TransportEncapsulationSettings_t *) -> const char * { return nullptr; });
}

extern "C" DDS_Boolean DDS_TransportEncapsulationQosPolicy_is_equalI(
    DDS_TransportEncapsulationQosPolicy *left, DDS_TransportEncapsulationQosPolicy *right) {
    // A policy equals itself without a walk over its settings. Two different pointers must both be
    // valid, as their values are taken next.
    if (left == right) {
        return DDS_BOOLEAN_TRUE;
    }
    return DDSTransportQos_settingsEqual(&left->value, &right->value,
                                         DDS_TRANSPORT_ENCAPSULATION_SETTINGS_FAMILY,
                                         "DDS_TransportEncapsulationQosPolicy_is_equalI");
}

// With merge, aliases that resolve to the same plug-in share one entry holding the union of their
// ids, up to eight. Without it, each alias gets its own entry, in the order of the settings.
// Whatever the result, the list owns its array and is released with
// DDS_TransportEncapsulationQosPolicy_finalize_presentation_qos_policyI.
DDS_ReturnCode_t DDS_TransportEncapsulationQosPolicy_to_presentation_qos_policy(
    DDS_TransportEncapsulationQosPolicy *self, PRESPsEncapsulationSettingSeq *list, bool merge,
    QAVNetioConfigurator *configurator, REDAWorker *worker) {
    const char *const METHOD_NAME = "DDS_TransportEncapsulationQosPolicy_to_presentation_qos_policy";
    // Picks the first null argument in this order; its name goes into the log message.
    const char *missing = self == nullptr           ? "self"
                          : list == nullptr         ? "dst"
                          : configurator == nullptr ? "configuratorIn"
                          : worker == nullptr       ? "worker"
                                                    : nullptr;
    if (missing != nullptr) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s,
                     missing);
        return DDS_RETCODE_BAD_PARAMETER;
    }
    // All the room is taken in one step before any entry is made, because
    // DDSEncapsulation_addEntry appends without growing the array. A policy without settings needs
    // 0 entries and passes without an allocation.
    if (!DDSEncapsulation_reserve(list, DDSEncapsulation_entriesNeeded(self))) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_FAILURE_s,
                     "allocation failure");
        return DDS_RETCODE_ERROR;
    }
    const DDS_Long length = DDS_TransportEncapsulationSettingsSeq_get_length(&self->value);
    for (DDS_Long i = 0; i < length; ++i) {
        const DDS_ReturnCode_t added = DDSEncapsulation_addSetting(
            list, DDS_TransportEncapsulationSettingsSeq_get_reference(&self->value, i), merge, configurator,
            worker);
        // Later settings are not looked at, and the entries made so far are left in the list.
        if (added != DDS_RETCODE_OK) {
            return added;
        }
    }
    return DDS_RETCODE_OK;
}

// Releases the array and resets all three fields, so a second call does nothing more and the list
// can be converted into again. The list pointer itself must be valid.
void DDS_TransportEncapsulationQosPolicy_finalize_presentation_qos_policyI(
    PRESPsEncapsulationSettingSeq *list) {
    if (list->settings != nullptr) {
        QAVOsapiHeap_freeArray(list->settings);
    }
    list->settings = nullptr;
    list->maximum = 0;
    list->length = 0;
}

DDS_ReturnCode_t DDS_TransportEncapsulationQosPolicy_to_presentation_locators(
    DDS_TransportEncapsulationQosPolicy *self, PRESLocatorQosPolicy *unicastLocators, int32_t maximum,
    PRESLocatorQosPolicy *multicastLocators, int32_t /*multicastMaximum*/, DDS_Long domainId,
    DDS_Long participantIndex, const DDS_RtpsWellKnownPorts_t *ports, const char *enabledTransports,
    QAVNetioConfigurator *configurator, REDAWorker *worker) {
    const char *const METHOD_NAME = "DDS_TransportEncapsulationQosPolicy_to_presentation_locators";
    const char *missing = self == nullptr                ? "self"
                          : unicastLocators == nullptr   ? "unicastLocatorInOut"
                          : multicastLocators == nullptr ? "multicastLocatorInOut"
                          : configurator == nullptr      ? "configuratorIn"
                          : worker == nullptr            ? "worker"
                                                         : nullptr;
    if (missing != nullptr) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s,
                     missing);
        return DDS_RETCODE_BAD_PARAMETER;
    }
    // Starts with no array and zero capacity, so the conversion allocates what it needs. It is
    // declared before the guard below and so outlives it: the guard's destructor still finds the
    // list.
    PRESPsEncapsulationSettingSeq entries = {0, 0, nullptr};
    // The entries are released on every path.
    struct Release {
        PRESPsEncapsulationSettingSeq *list;
        ~Release() { DDS_TransportEncapsulationQosPolicy_finalize_presentation_qos_policyI(list); }
    } release{&entries};
    // Done before either locator list is touched, so an unknown alias fails with the caller's
    // locators unchanged. Merging is off, which keeps one entry per alias of each setting and lets
    // the warnings below apply to each such pair.
    const DDS_ReturnCode_t converted = DDS_TransportEncapsulationQosPolicy_to_presentation_qos_policy(
        self, &entries, false, configurator, worker);
    if (converted != DDS_RETCODE_OK) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_FAILURE_s,
                     "convert to presentation qos policy");
        return converted;
    }
    // Ids can only be attached to locators that exist, so an empty unicast list is first filled
    // with the defaults. A list that already has locators is kept as given, and an empty multicast
    // list stays empty.
    if (unicastLocators->count <= 0 &&
        DDS_TransportUnicastQosPolicy_default_locatorsI(unicastLocators, maximum, domainId, participantIndex,
                                                        ports, enabledTransports, configurator, worker,
                                                        METHOD_NAME) != DDS_RETCODE_OK) {
        return DDS_RETCODE_ERROR;
    }
    PRESLocatorQosPolicy *const lists[2] = {unicastLocators, multicastLocators};
    // Entries are applied in the order of the settings, and one locator may match several of them.
    // The locator's slots are shared, so when they run out it is the later entries that lose ids.
    for (int32_t e = 0; e < entries.length; ++e) {
        bool matched = false;
        if (DDSEncapsulation_markLocators(entries.settings[e], lists, &matched)) {
            DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_WARNING, METHOD_NAME,
                         &DDS_TRANSPORT_LOG_ENCAPSULATION_CAPACITY_d,
                         QAVNetioLocator_ENCAPSULATION_COUNT_MAX);
        }
        // An entry whose transport is installed but has no locator in either list is only warned
        // about, and the result stays DDS_RETCODE_OK; an alias without an installed transport has
        // already failed above.
        if (!matched) {
            DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_WARNING, METHOD_NAME,
                         &DDS_TRANSPORT_LOG_PLAIN_s,
                         "did not find locators for specified transport-encapsulation pair");
        }
    }
    return DDS_RETCODE_OK;
}

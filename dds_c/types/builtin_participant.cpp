// The participant built-in topic data record: initialize, finalize, copy, and the conversion
// of a presentation participant property into a caller-owned record.

#include <cstring>

#include "dds_c/participant/version_internal.h"
#include "dds_c/qos/data_qos_presentation.h"
#include "dds_c/qos/qos_policy_presentation.h"
#include "dds_c/types/builtin_participant_plugin.h"
#include "dds_c/types/dds_log.h"
#include "dds_c/types/locator_presentation.h"
#include "dds_c/types/presentation_conversions.h"
#include "dds_c/types/property_presentation.h"
#include "dds_c/types/sequence_impl.h"

namespace {

// Keeps the participant built-in topic record from initialization through copying to finalization,
// and fills it from presentation properties. Each source layout is first reduced to a common view
// that mostly points into the source, so one routine can convert either presentation property; the
// discovery view and the fixed-member step also serve the type plug-in's converter. A record has
// to be initialized before it is copied into, converted into or finalized, because those steps
// work on the sequences and pointers it already holds. Copy and conversion stop at the first
// member that fails, log its name and leave the earlier members already overwritten.
void DDSParticipantData_log(const char *methodName, const QAVLogMessageTemplate &message,
                            const char *argument) {
    DDSLog_logIf(DDS_SUBMODULE_MASK_BUILTIN_TOPIC, QAVLog_LEVEL_ERROR, methodName, &message, argument);
}

// A caller-owned locator sequence is raised to hold the list before it is filled.
DDS_ReturnCode_t DDSParticipantData_locatorsFromList(DDS_LocatorSeq *seq, const PRESLocatorQosPolicy *list) {
    // An empty list skips the growth but still goes through the conversion below, so a count of 0
    // is also passed on to the sequence. For a count of 3, room for 3 locators is requested first,
    // and a nonzero result ends the call before anything is converted.
    if (list->count > 0 && DDS_LocatorSeq_ensure_maximumI(seq, list->count) != 0) {
        return DDS_RETCODE_ERROR;
    }
    return DDS_LocatorSeq_from_presentation_qos_policy(seq, list);
}

}  // namespace

// The view stores the addresses of the locator lists, user data and properties inside p, so it
// must not outlive p. The values are matched to the view's fields by position, so a change to the
// field order has to be repeated in all three builders.
DDSParticipantDiscoveredView DDSParticipantDiscoveredView_fromPresentation(
    const PRESRemoteParticipantProperty &p) {
    return {p.protocolVersion,
            p.vendorId,
            &p.metatrafficUnicastLocators,
            &p.metatrafficMulticastLocators,
            &p.defaultUnicastLocators,
            p.leaseDuration,
            &p.userData,
            &p.propertyList,
            p.productVersion,
            static_cast<uint32_t>(p.pluginPromiscuityKind),
            p.builtinEndpointMask,
            p.participantName};
}

// Same mapping for the other presentation property type. Keep it in step with the overload above,
// or the same setting would reach the record differently depending on its source.
DDSParticipantDiscoveredView DDSParticipantDiscoveredView_fromPresentation(const PRESParticipantProperty &p) {
    return {p.protocolVersion,
            p.vendorId,
            &p.metatrafficUnicastLocators,
            &p.metatrafficMulticastLocators,
            &p.defaultUnicastLocators,
            p.leaseDuration,
            &p.userData,
            &p.propertyList,
            p.productVersion,
            static_cast<uint32_t>(p.pluginPromiscuityKind),
            p.builtinEndpointMask,
            p.participantName};
}

// Three source fields are named differently here: property, participantVendorWord and
// builtinEndpoints. The vendor word is passed on unchanged, and fillFixedMembers later reduces it
// to one of two promiscuity kinds.
DDSParticipantDiscoveredView DDSParticipantDiscoveredView_fromDiscovery(const DISCParticipantParameter &p) {
    // Discovery carries the promiscuity in the participant's vendor word.
    return {p.protocolVersion,
            p.vendorId,
            &p.metatrafficUnicastLocators,
            &p.metatrafficMulticastLocators,
            &p.defaultUnicastLocators,
            p.leaseDuration,
            &p.userData,
            &p.property,
            p.productVersion,
            p.participantVendorWord,
            p.builtinEndpoints,
            p.participantName};
}

// Writes the members that are neither sequences nor strings and reports no failure. The key, name,
// user data, properties and locators are left to the callers, which handle them according to who
// owns the memory.
void DDSParticipantData_fillFixedMembers(DDS_ParticipantBuiltinTopicData *self,
                                         const DDSParticipantDiscoveredView &view) {
    // The high byte is the major number and the low byte the minor one: 0x0203 becomes major 2 and
    // minor 3.
    self->protocol_version.major = static_cast<DDS_Octet>(view.protocolVersion >> 8);
    self->protocol_version.minor = static_cast<DDS_Octet>(view.protocolVersion & 0xff);
    // The vendor word is split the same way, high byte first, so 0x010A gives the octets 1 and 10
    // whatever the host's byte order.
    self->vendor_id.vendorId[0] = static_cast<DDS_Octet>(view.vendorId >> 8);
    self->vendor_id.vendorId[1] = static_cast<DDS_Octet>(view.vendorId & 0xff);
    self->builtin_endpoint_mask = view.builtinEndpointMask;
    DDS_Duration_from_clock_time(&self->lease_duration, &view.leaseDuration);
    DDS_ProductVersion_from_presentation(&self->product_version, &view.productVersion);
    // A value other than the discover-all kind falls back to matching, so an unexpected word from
    // discovery cannot put an undefined kind into the record.
    self->plugin_promiscuity_kind =
        view.pluginPromiscuityKind == DDS_DISCOVERYPLUGIN_DISCOVER_ALL_REMOTE_ENTITIES_PROMISCUITY
            ? DDS_DISCOVERYPLUGIN_DISCOVER_ALL_REMOTE_ENTITIES_PROMISCUITY
            : DDS_DISCOVERYPLUGIN_DISCOVER_MATCHING_REMOTE_ENTITIES_PROMISCUITY;
}

// Overwrites the members without releasing what they held; a name pointer still in the record
// would be lost. Finalize a used record before initializing it again.
extern "C" void DDS_ParticipantBuiltinTopicData_initialize(DDS_ParticipantBuiltinTopicData *self) {
    if (self == nullptr) {
        DDSParticipantData_log("DDS_ParticipantBuiltinTopicData_initialize", DDS_LOG_BAD_PARAMETER_s, "self");
        return;
    }
    memset(&self->key, 0, sizeof(self->key));
    DDS_UserDataQosPolicy_initialize(&self->user_data);
    DDS_PropertyQosPolicy_initialize(&self->property);
    self->protocol_version = {0, 0};
    self->vendor_id = {{0, 0}};
    self->builtin_endpoint_mask = 0;
    DDS_LocatorSeq_initialize(&self->metatraffic_unicast_locators);
    DDS_LocatorSeq_initialize(&self->metatraffic_multicast_locators);
    DDS_LocatorSeq_initialize(&self->default_unicast_locators);
    // Until a source supplies a lease, the record reports an infinite one rather than a zero one
    // that would look already expired.
    self->lease_duration = {DDS_DURATION_INFINITE_SEC, DDS_DURATION_INFINITE_NSEC};
    // The third value is the character '0', not the number 0.
    self->product_version = {0, 0, '0', 0};
    self->plugin_promiscuity_kind = DDS_DISCOVERYPLUGIN_DISCOVER_MATCHING_REMOTE_ENTITIES_PROMISCUITY;
    // Null means that no name buffer is held. The plug-in depends on this: its name conversion
    // takes a pool buffer only when the pointer is null.
    self->participant_name.name = nullptr;
}

extern "C" void DDS_ParticipantBuiltinTopicData_finalize(DDS_ParticipantBuiltinTopicData *self) {
    // A null record is accepted silently here, while initialize logs it as a bad parameter.
    if (self == nullptr) {
        return;
    }
    DDS_UserDataQosPolicy_finalizeI(&self->user_data);
    DDS_PropertyQosPolicy_finalizeI(&self->property);
    DDS_LocatorSeq_finalize(&self->metatraffic_unicast_locators);
    DDS_LocatorSeq_finalize(&self->metatraffic_multicast_locators);
    DDS_LocatorSeq_finalize(&self->default_unicast_locators);
    // For pooled samples, the plug-in's returnSample first gives the name buffer back and clears
    // the pointer, so this call does not meet pool memory.
    DDS_EntityNameQosPolicy_finalizeI(&self->participant_name);
}

// Returns self on success and null on failure. A failure does not roll back: if the property copy
// fails, the key and user data already come from src while the later members keep their old
// values.
extern "C" DDS_ParticipantBuiltinTopicData *DDS_ParticipantBuiltinTopicData_copy(
    DDS_ParticipantBuiltinTopicData *self, const DDS_ParticipantBuiltinTopicData *src) {
    const char *const METHOD_NAME = "DDS_ParticipantBuiltinTopicData_copy";
    if (self == nullptr || src == nullptr) {
        DDSParticipantData_log(METHOD_NAME, DDS_LOG_BAD_PARAMETER_s, self == nullptr ? "self" : "src");
        return nullptr;
    }
    DDS_BuiltinTopicKey_copy(&self->key, &src->key);
    if (DDS_UserDataQosPolicy_copy(&self->user_data, &src->user_data) == nullptr) {
        DDSParticipantData_log(METHOD_NAME, DDS_LOG_COPY_FAILURE_s, "user_data");
        return nullptr;
    }
    if (DDS_PropertyQosPolicy_copy(&self->property, &src->property) == nullptr) {
        DDSParticipantData_log(METHOD_NAME, DDS_LOG_COPY_FAILURE_s, "property");
        return nullptr;
    }
    self->protocol_version = src->protocol_version;
    self->vendor_id = src->vendor_id;
    self->builtin_endpoint_mask = src->builtin_endpoint_mask;
    // Pairing each sequence with its name lets one loop do the copies and still log which of them
    // failed.
    const struct {
        DDS_LocatorSeq *to;
        const DDS_LocatorSeq *from;
        const char *name;
    } locators[] = {
        {&self->metatraffic_unicast_locators, &src->metatraffic_unicast_locators,
         "metatraffic_unicast_locators"},
        {&self->metatraffic_multicast_locators, &src->metatraffic_multicast_locators,
         "metatraffic_multicast_locators"},
        {&self->default_unicast_locators, &src->default_unicast_locators, "default_unicast_locators"},
    };
    for (const auto &seq : locators) {
        if (DDS_LocatorSeq_copy(seq.to, seq.from) == nullptr) {
            DDSParticipantData_log(METHOD_NAME, DDS_LOG_COPY_FAILURE_s, seq.name);
            return nullptr;
        }
    }
    self->lease_duration = src->lease_duration;
    DDS_ProductVersion_copy(&self->product_version, &src->product_version);
    self->plugin_promiscuity_kind = src->plugin_promiscuity_kind;
    if (DDS_EntityNameQosPolicy_copy(&self->participant_name, &src->participant_name) == nullptr) {
        DDSParticipantData_log(METHOD_NAME, DDS_LOG_COPY_FAILURE_s, "participant_name");
        return nullptr;
    }
    return self;
}

namespace {

// Fills a record whose sequences can grow, unlike the plug-in's converter, which lends them fixed
// pool buffers. The key and participant name stay as the caller left them.
DDS_ReturnCode_t DDSParticipantData_fromView(DDS_ParticipantBuiltinTopicData *self,
                                             const DDSParticipantDiscoveredView &view) {
    // Both public overloads end up here, so the log carries their name instead of this helper's.
    const char *const METHOD_NAME = "DDS_ParticipantBuiltinTopicData_copy_from_presentation_propertyI";
    DDS_ReturnCode_t result = DDS_RETCODE_OK;
    // A negative length is treated as 0 for the growth request only; the conversion still receives
    // the original sequence.
    const int32_t userDataLength = view.userData->length > 0 ? view.userData->length : 0;
    // The growth must come first, and the short-circuit keeps the conversion from running when it
    // fails.
    if (DDS_OctetSeq_ensure_maximumI(&self->user_data.value, userDataLength) != 0 ||
        DDS_OctetSeq_from_presentation_sequenceI(&self->user_data.value, view.userData) != 0) {
        DDSParticipantData_log(METHOD_NAME, DDS_LOG_GET_FAILURE_s, "user_data");
        return DDS_RETCODE_ERROR;
    }
    result = DDS_PropertyQosPolicy_from_presentation_qos_policy(&self->property, view.propertyList);
    if (result != DDS_RETCODE_OK) {
        DDSParticipantData_log(METHOD_NAME, DDS_LOG_GET_FAILURE_s, "property");
        return result;
    }
    const struct {
        DDS_LocatorSeq *to;
        const PRESLocatorQosPolicy *from;
        const char *name;
    } locators[] = {
        {&self->metatraffic_unicast_locators, view.metatrafficUnicastLocators,
         "metatraffic_unicast_locators"},
        {&self->metatraffic_multicast_locators, view.metatrafficMulticastLocators,
         "metatraffic_multicast_locators"},
        {&self->default_unicast_locators, view.defaultUnicastLocators, "default_unicast_locators"},
    };
    for (const auto &seq : locators) {
        result = DDSParticipantData_locatorsFromList(seq.to, seq.from);
        if (result != DDS_RETCODE_OK) {
            DDSParticipantData_log(METHOD_NAME, DDS_LOG_GET_FAILURE_s, seq.name);
            return result;
        }
    }
    // The fixed members come last, so a failure above leaves them with their earlier values.
    DDSParticipantData_fillFixedMembers(self, view);
    return DDS_RETCODE_OK;
}

}  // namespace

// The property must not be null, since it is dereferenced to build the view. That view is a
// temporary that lasts until the conversion returns.
DDS_ReturnCode_t DDS_ParticipantBuiltinTopicData_copy_from_presentation_propertyI(
    DDS_ParticipantBuiltinTopicData *self, const PRESRemoteParticipantProperty *property) {
    return DDSParticipantData_fromView(self, DDSParticipantDiscoveredView_fromPresentation(*property));
}

// Differs from the overload above only in the view builder that the property type selects.
DDS_ReturnCode_t DDS_ParticipantBuiltinTopicData_copy_from_presentation_propertyI(
    DDS_ParticipantBuiltinTopicData *self, const PRESParticipantProperty *property) {
    return DDSParticipantData_fromView(self, DDSParticipantDiscoveredView_fromPresentation(*property));
}

namespace {

// Gives the generated sequence its element operations. A record holds sequences and a name
// pointer, so copying its bytes would leave two elements sharing the same buffers; each element
// goes through the record's own functions instead.
struct DDS_ParticipantBuiltinTopicDataElement {
    static constexpr bool plain = false;
    static void initialize(DDS_ParticipantBuiltinTopicData *e) {
        DDS_ParticipantBuiltinTopicData_initialize(e);
    }
    static void copy(DDS_ParticipantBuiltinTopicData *dst, const DDS_ParticipantBuiltinTopicData *src) {
        DDS_ParticipantBuiltinTopicData_copy(dst, src);
    }
    static void finalize(DDS_ParticipantBuiltinTopicData *e) { DDS_ParticipantBuiltinTopicData_finalize(e); }
};

}  // namespace

DDS_SEQUENCE_DEFINE(DDS_ParticipantBuiltinTopicDataSeq, DDS_ParticipantBuiltinTopicData,
                    DDS_ParticipantBuiltinTopicDataElement);

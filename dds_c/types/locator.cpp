// Locators, their encapsulation ids and their sequence; the conversion of the presentation
// layer's locator lists.
//
// A presentation list has room for four locators and each locator for eight encapsulation ids:
// counts beyond those are refused before anything is read, whatever the list claims. The
// conversion never grows the destination (callers size it, see DDS_LocatorSeq_ensure_maximumI),
// so a destination too small is a failure and never a silent truncation.

#include <cstring>

#include "dds_c/dds_locator.h"
#include "dds_c/types/dds_log.h"
#include "dds_c/types/locator_presentation.h"
#include "dds_c/types/sequence_impl.h"

namespace {

// TEMPLATE is the template's bare name, since the macro takes its address. ARG fills a single %s,
// so only the _s templates fit.
#define DDSLocator_error(METHOD, TEMPLATE, ARG) \
    DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_ERROR, METHOD, &TEMPLATE, ARG)

// A locator holds a nested encapsulation sequence, so its elements go through the locator
// functions; copying them as raw bytes would leave two locators sharing one buffer.
struct DDSLocatorElement {
    static constexpr bool plain = false;
    static void initialize(DDS_Locator_t *e) { DDS_Locator_t_initialize(e); }
    static void copy(DDS_Locator_t *dst, const DDS_Locator_t *src) { DDS_Locator_t_copy(dst, src); }
    static void finalize(DDS_Locator_t *e) { DDS_Locator_t_finalize(e); }
};

// DDSLocator_fromPresentation copies an address as one block of octets, which is right only while
// both address types have the same size.
static_assert(sizeof(QAVNetioAddress) == DDS_LOCATOR_ADDRESS_LENGTH_MAX);
// The ids are assigned one at a time between the two types; equal widths keep an assignment from
// dropping bits.
static_assert(sizeof(DDS_EncapsulationId_t) == sizeof(QAVNetioLocator{}.encapsulations[0]));

}  // namespace

// The list's own count is tested first because the loop uses it to index the locators. With room
// for four, a count of 5 is refused at once; a count of 4 whose third locator claims 9
// encapsulation ids is refused at i = 2. Negative counts pass here, and the conversions treat them
// as empty. The locator filter conversion uses this check too.
bool DDSLocatorList_isWithinBounds(const PRESLocatorQosPolicy *list, const char *methodName) {
    if (list->count > PRES_LOCATOR_QOS_POLICY_MAX_COUNT) {
        DDSLocator_error(methodName, DDS_LOG_FAILURE_s, "locator count above the list's room");
        return false;
    }
    for (int32_t i = 0; i < list->count; ++i) {
        if (list->locators[i].encapsulationCount > QAVNetioLocator_ENCAPSULATION_COUNT_MAX) {
            DDSLocator_error(methodName, DDS_LOG_FAILURE_s, "encapsulation count above the locator's room");
            return false;
        }
    }
    return true;
}

namespace {

// One presentation locator, already checked, into an element of the sequence.
DDS_ReturnCode_t DDSLocator_fromPresentation(DDS_Locator_t *locator, const QAVNetioLocator *from,
                                             const char *methodName) {
    locator->kind = from->transport;
    locator->port = from->port;
    memcpy(locator->address, from->address.octets, sizeof(locator->address));
    const DDS_Long count = from->encapsulationCount;
    if (count <= 0) {
        return DDS_RETCODE_OK;
    }
    // The loop writes straight through each element reference, so the length has to be in place
    // first. Three ids ask for a length of 3 and a maximum of 3.
    if (!DDS_EncapsulationIdSeq_ensure_length(&locator->encapsulations, count, count)) {
        DDSLocator_error(methodName, DDS_LOG_FAILURE_s, "set encapsulation sequence maximum");
        return DDS_RETCODE_ERROR;
    }
    for (DDS_Long i = 0; i < count; ++i) {
        *DDS_EncapsulationIdSeq_get_reference(&locator->encapsulations, i) = from->encapsulations[i];
    }
    return DDS_RETCODE_OK;
}

}  // namespace

DDS_SEQUENCE_DEFINE(DDS_EncapsulationIdSeq, DDS_EncapsulationId_t, DDSPlainElement<DDS_EncapsulationId_t>);
DDS_SEQUENCE_DEFINE(DDS_LocatorSeq, DDS_Locator_t, DDSLocatorElement);

// Prepares only the encapsulation sequence; kind, port and address keep whatever the storage held
// until they are assigned.
extern "C" void DDS_Locator_t_initialize(DDS_Locator_t *self) {
    if (self == nullptr) {
        DDSLocator_error("DDS_Locator_t_initialize", DDS_LOG_BAD_PARAMETER_s, "self");
        return;
    }
    DDS_EncapsulationIdSeq_initialize(&self->encapsulations);
}

// Releases what the locator holds, not the locator itself, which stays the caller's storage.
extern "C" DDS_Boolean DDS_Locator_t_finalize(DDS_Locator_t *self) {
    static const char *const METHOD_NAME = "DDS_Locator_t_finalize";
    if (self == nullptr) {
        DDSLocator_error(METHOD_NAME, DDS_LOG_BAD_PARAMETER_s, "self");
        return DDS_BOOLEAN_FALSE;
    }
    if (!DDS_EncapsulationIdSeq_finalize(&self->encapsulations)) {
        DDSLocator_error(METHOD_NAME, DDS_LOG_SET_FAILURE_s, "maximum to 0");
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

// Returns self, or null on failure. The encapsulations come last, so when their copy fails, self
// already has the source's kind, port and address.
extern "C" DDS_Locator_t *DDS_Locator_t_copy(DDS_Locator_t *self, const DDS_Locator_t *src) {
    static const char *const METHOD_NAME = "DDS_Locator_t_copy";
    if (self == nullptr || src == nullptr) {
        DDSLocator_error(METHOD_NAME, DDS_LOG_BAD_PARAMETER_s, self == nullptr ? "self" : "src");
        return nullptr;
    }
    self->kind = src->kind;
    self->port = src->port;
    memcpy(self->address, src->address, sizeof(self->address));
    if (DDS_EncapsulationIdSeq_copy(&self->encapsulations, &src->encapsulations) == nullptr) {
        DDSLocator_error(METHOD_NAME, DDS_LOG_COPY_FAILURE_s, "encapsulations");
        return nullptr;
    }
    return self;
}

extern "C" void DDS_LocatorSeq_initialize_elementsI(DDS_Locator_t *locators, DDS_Long count) {
    // The null test sits in the loop condition, so a null array, like a count of 0 or less, makes
    // this a no-op.
    for (DDS_Long i = 0; locators != nullptr && i < count; ++i) {
        DDS_Locator_t_initialize(&locators[i]);
    }
}

extern "C" void DDS_LocatorSeq_finalize_elementsI(DDS_Locator_t *locators, DDS_Long count) {
    for (DDS_Long i = 0; locators != nullptr && i < count; ++i) {
        // The result is not looked at, so one locator that fails to finalize does not keep the
        // rest from being finalized.
        DDS_Locator_t_finalize(&locators[i]);
    }
}

// Returns 0 for success and 1 for failure, the reverse of a DDS_Boolean. It only grows: with a
// maximum of 4, asking for 2 changes nothing, while asking for 6 sets the maximum to 6.
extern "C" int DDS_LocatorSeq_ensure_maximumI(DDS_LocatorSeq *self, DDS_Long n) {
    if (DDS_LocatorSeq_get_maximum(self) < n && !DDS_LocatorSeq_set_maximum(self, n)) {
        return 1;
    }
    return 0;
}

DDS_ReturnCode_t DDS_LocatorSeq_from_presentation_qos_policy(DDS_LocatorSeq *self,
                                                             const PRESLocatorQosPolicy *list) {
    static const char *const METHOD_NAME = "DDS_LocatorSeq_from_presentation_qos_policy";
    if (self == nullptr || list == nullptr) {
        DDSLocator_error(METHOD_NAME, DDS_LOG_BAD_PARAMETER_s, self == nullptr ? "self" : "src");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    // An empty list empties the sequence: what it held describes some earlier endpoint.
    const DDS_Long count = list->count < 1 ? 0 : list->count;
    // This comes before the length is set, so a refused list leaves the sequence as it was.
    if (!DDSLocatorList_isWithinBounds(list, METHOD_NAME)) {
        return DDS_RETCODE_ERROR;
    }
    // A count above the sequence's maximum fails here, which is why callers make room beforehand.
    if (!DDS_LocatorSeq_set_length(self, count)) {
        DDSLocator_error(METHOD_NAME, DDS_LOG_SET_FAILURE_s, "length");
        return DDS_RETCODE_ERROR;
    }
    for (DDS_Long i = 0; i < count; ++i) {
        DDS_Locator_t *locator = DDS_LocatorSeq_get_reference(self, i);
        if (locator == nullptr) {
            DDSLocator_error(METHOD_NAME, DDS_LOG_GET_FAILURE_s, "locator reference");
            return DDS_RETCODE_ERROR;
        }
        if (DDSLocator_fromPresentation(locator, &list->locators[i], METHOD_NAME) != DDS_RETCODE_OK) {
            // The length is already the full count at this point: after a failure at index 2,
            // elements 0 and 1 are converted and the later ones are not, so the sequence should
            // not be used.
            return DDS_RETCODE_ERROR;
        }
    }
    return DDS_RETCODE_OK;
}

// The participant built-in topic data's converter from discovery and its type plug-in.

#include "dds_c/types/builtin_participant_plugin.h"

#include <cstring>

#include "dds_c/qos/qos_policy_presentation.h"
#include "dds_c/types/dds_log.h"
#include "dds_c/types/locator_presentation.h"
#include "dds_c/types/property_presentation.h"
#include "disc/builtin/type_plugins.h"
#include "platform/osapi/heap.h"

// Converts discovered participant data into a built-in topic record and supplies the plug-in
// functions that manage such samples for an endpoint. Attaching an endpoint reads its limits and
// creates pools sized from them; the converter then lends pool buffers to the sample's sequences
// and name instead of letting them grow. Returning the sample reverses this: buffers go back to
// their pools before the sample itself does. A conversion that fails part way leaves the buffers
// already lent in the sample, so it needs the same return step. Detaching rebuilds the pool
// descriptions from the endpoint data, which therefore has to keep its limits unchanged.
const char *const DDS_PARTICIPANT_BUILTIN_TOPIC_TYPE_NAME = "DDS_ParticipantBuiltinTopicData";

namespace {

const char *const TRANSFORM_METHOD_NAME = "DDS_ParticipantBuiltinTopicDataTransform";
// One byte more than the longest name, for the terminator: a limit of 255 characters needs a
// 256-byte buffer.
constexpr int32_t DDS_PARTICIPANT_NAME_BUFFER_SIZE = DDS_BUILTIN_TOPIC_NAME_MAX_LENGTH + 1;

void DDSParticipantTransform_fail(const char *what) {
    DDSLog_logIf(DDS_SUBMODULE_MASK_BUILTIN_TOPIC, QAVLog_LEVEL_ERROR, TRANSFORM_METHOD_NAME,
                 &DDS_LOG_FAILURE_s, what);
}

void DDSParticipantTransform_failGet(const char *member) {
    DDSLog_logIf(DDS_SUBMODULE_MASK_BUILTIN_TOPIC, QAVLog_LEVEL_ERROR, TRANSFORM_METHOD_NAME,
                 &DDS_LOG_GET_FAILURE_s, member);
}

// An empty pool is logged as a warning, whereas the other conversion failures are errors. The
// conversion is refused in both cases.
void DDSParticipantTransform_outOfResources(const char *what) {
    DDSLog_logIf(DDS_SUBMODULE_MASK_BUILTIN_TOPIC, QAVLog_LEVEL_WARNING, TRANSFORM_METHOD_NAME,
                 &DDS_LOG_OUT_OF_RESOURCES_s, what);
}

// Checks the length, borrows a buffer, lends it to the sequence and only then converts. Once the
// loan has succeeded the buffer belongs to the sample's state, so later failures do not return it
// here.
bool DDSParticipantTransform_userData(DDS_ParticipantBuiltinTopicData *sample,
                                      const PRESSequenceOctet *userData,
                                      DDS_ParticipantBuiltinTopicDataPluginEndpointData *data) {
    // Rejects a source sequence whose length contradicts its own maximum before the length is used
    // for anything else.
    if (userData->length < 0 || userData->length > userData->maximum) {
        DDSParticipantTransform_fail("unmatched user data max length");
        return false;
    }
    if (userData->length > 0) {
        // The pool is left out when the endpoint's user data limit is below 1, so even one octet
        // of user data is refused on such an endpoint.
        if (data->userDataPool == nullptr) {
            DDSParticipantTransform_fail("NULL userDataPool");
            return false;
        }
        // The capacity is asked of the pool itself, and before a buffer is taken, so this refusal
        // has nothing to give back. With 256-byte buffers, 256 octets fit and 257 are refused.
        const int32_t bufferSize = REDAFastBufferPool_getBufferSize(data->userDataPool);
        if (bufferSize < userData->length) {
            DDSParticipantTransform_fail("unmatched user data max length");
            return false;
        }
        void *buffer = REDAFastBufferPool_getBuffer(data->userDataPool);
        if (buffer == nullptr) {
            DDSParticipantTransform_outOfResources("user data");
            return false;
        }
        // The loan starts with length 0 and the whole buffer as maximum; the conversion below then
        // fills it within that maximum.
        if (!DDS_OctetSeq_loan_contiguous(&sample->user_data.value, static_cast<DDS_Octet *>(buffer), 0,
                                          bufferSize)) {
            // The sequence did not take the buffer, so returnSample could not find it later. This
            // is the last place that can give it back.
            REDAFastBufferPool_returnBuffer(data->userDataPool, buffer);
            DDSParticipantTransform_fail("loan user_data");
            return false;
        }
    }
    // Also runs for empty user data, with no buffer lent, so that the sample's sequence is set
    // from the source in that case too.
    if (DDS_OctetSeq_from_presentation_sequenceI(&sample->user_data.value, userData) != 0) {
        DDSParticipantTransform_failGet("user_data");
        return false;
    }
    return true;
}

bool DDSParticipantTransform_property(DDS_ParticipantBuiltinTopicData *sample,
                                      const PRESSequenceProperty *list,
                                      DDS_ParticipantBuiltinTopicDataPluginEndpointData *data) {
    // The sequence is reset without releasing anything. A loan left from an earlier use would be
    // forgotten, so a reused sample must have passed through returnSample first.
    DDS_PropertySeq_initialize(&sample->property.value);
    if (list->length != 0) {
        // A property list limit below 1 leaves this pool out, so a participant with any properties
        // is then refused.
        if (data->propertyPool == nullptr) {
            DDSParticipantTransform_fail("NULL propertyPool");
            return false;
        }
        void *buffer = REDAFastBufferPool_getBuffer(data->propertyPool);
        if (buffer == nullptr) {
            DDSParticipantTransform_outOfResources("property data");
            return false;
        }
        // The maximum is counted in elements, not bytes. The string allowance in the buffer size
        // adds no elements to it.
        if (!DDS_PropertySeq_loan_contiguous(&sample->property.value, static_cast<DDS_Property_t *>(buffer),
                                             0, data->propertyListMaxLength)) {
            REDAFastBufferPool_returnBuffer(data->propertyPool, buffer);
            DDSParticipantTransform_fail("loan contiguous propertyPool");
            return false;
        }
    }
    // Unlike the other lent members, the elements receive separately allocated strings here. If
    // this fails midway, the strings already set stay in the lent elements until returnProperties
    // frees them.
    if (DDS_PropertyQosPolicy_from_presentation_qos_policy(&sample->property, list) != DDS_RETCODE_OK) {
        DDSParticipantTransform_failGet("property");
        return false;
    }
    return true;
}

// The texts of one locator list's checks, in the order the converter logs them.
struct DDSParticipantLocatorStep {
    DDS_LocatorSeq *seq;
    const PRESLocatorQosPolicy *list;
    // May be null; that only matters when the list has entries, because an empty list borrows
    // nothing.
    REDAFastBufferPool *pool;
    const char *nullPool;
    const char *unmatched;
    const char *outOfResources;
    const char *loan;
    // The record's member name, logged when the conversion itself fails; the texts above belong to
    // the steps before it.
    const char *member;
};

// Follows the same check, borrow, lend and convert order as the user data, with the texts supplied
// by the step so that one body serves the three lists.
bool DDSParticipantTransform_locators(const DDSParticipantLocatorStep &step) {
    if (step.list->count > 0) {
        if (step.pool == nullptr) {
            DDSParticipantTransform_fail(step.nullPool);
            return false;
        }
        // Each locator pool has buffers for exactly this many elements, so the constant takes the
        // place of a buffer size query. A list that fills the buffer passes, and one more locator
        // is refused before a buffer is taken.
        if (step.list->count > DDS_PARTICIPANT_BUILTIN_TOPIC_LOCATORS_PER_BUFFER) {
            DDSParticipantTransform_fail(step.unmatched);
            return false;
        }
        void *buffer = REDAFastBufferPool_getBuffer(step.pool);
        if (buffer == nullptr) {
            DDSParticipantTransform_outOfResources(step.outOfResources);
            return false;
        }
        if (!DDS_LocatorSeq_loan_contiguous(step.seq, static_cast<DDS_Locator_t *>(buffer), 0,
                                            DDS_PARTICIPANT_BUILTIN_TOPIC_LOCATORS_PER_BUFFER)) {
            // A refused loan leaves the buffer unknown to the sample, so it has to go back to the
            // pool at once.
            REDAFastBufferPool_returnBuffer(step.pool, buffer);
            DDSParticipantTransform_fail(step.loan);
            return false;
        }
    }
    // An empty list comes straight here with nothing borrowed, and the sequence is still set from
    // it.
    if (DDS_LocatorSeq_from_presentation_qos_policy(step.seq, step.list) != DDS_RETCODE_OK) {
        DDSParticipantTransform_failGet(step.member);
        return false;
    }
    return true;
}

// Stops at the first list that fails. If the multicast list is refused, the unicast buffer stays
// lent to the sample and is recovered by returnSample.
bool DDSParticipantTransform_allLocators(DDS_ParticipantBuiltinTopicData *sample,
                                         const DDSParticipantDiscoveredView &view,
                                         DDS_ParticipantBuiltinTopicDataPluginEndpointData *data) {
    // Each row must pair a sequence with its own pool. returnSample holds the same pairing, and a
    // mismatch between the two would send a buffer back to the wrong pool.
    const DDSParticipantLocatorStep steps[] = {
        {&sample->metatraffic_unicast_locators, view.metatrafficUnicastLocators,
         data->metatrafficUnicastLocatorsPool, "NULL metatrafficUnicastLocatorsPool",
         "unmatched metatraffic unicast locators max length", "metatraffic unicast locators",
         "loan metatraffic_unicast_locators", "metatraffic_unicast_locators"},
        {&sample->metatraffic_multicast_locators, view.metatrafficMulticastLocators,
         data->metatrafficMulticastLocatorsPool, "NULL metatrafficMulticastLocatorsPool",
         "unmatched metatraffic multicast locators max length", "metatraffic multicast locators",
         "loan metatraffic_multicast_locators", "metatraffic_multicast_locators"},
        {&sample->default_unicast_locators, view.defaultUnicastLocators, data->defaultUnicastLocatorsPool,
         "NULL defaultUnicastLocatorsPool", "unmatched default unicast locators max length",
         "unicast locators", "loan default_unicast_locators", "default_unicast_locators"},
    };
    for (const DDSParticipantLocatorStep &step : steps) {
        if (!DDSParticipantTransform_locators(step)) {
            return false;
        }
    }
    return true;
}

bool DDSParticipantTransform_name(DDS_ParticipantBuiltinTopicData *sample, const char *name,
                                  DDS_ParticipantBuiltinTopicDataPluginEndpointData *data) {
    // A missing name needs neither pool nor buffer and goes straight to the copy below.
    if (name != nullptr) {
        if (data->participantNamePool == nullptr) {
            DDSParticipantTransform_fail("NULL participantNamePool");
            return false;
        }
        // Read no further than the name buffer could hold: a name without its terminator there
        // is as much too long as one with 256 characters.
        if (strnlen(name, DDS_PARTICIPANT_NAME_BUFFER_SIZE) > DDS_BUILTIN_TOPIC_NAME_MAX_LENGTH) {
            DDSParticipantTransform_fail("participant name exceeds max length");
            return false;
        }
        // A name buffer the sample already holds is used again; taking another would overwrite the
        // only pointer to the first.
        if (sample->participant_name.name == nullptr) {
            void *buffer = REDAFastBufferPool_getBuffer(data->participantNamePool);
            if (buffer == nullptr) {
                DDSParticipantTransform_outOfResources("participant name");
                return false;
            }
            sample->participant_name.name = static_cast<char *>(buffer);
            // This pool is not zeroed, so the buffer is made a valid empty string before the copy
            // treats it as a name.
            sample->participant_name.name[0] = '\0';
        }
    }
    // The cast only satisfies the policy's non-const field; this temporary is the source of the
    // copy and does not own the name.
    DDS_EntityNameQosPolicy from = {const_cast<char *>(name)};
    // The copy must not allocate, because returnSample hands this pointer to the name pool and a
    // heap string would not belong there.
    if (DDS_EntityNameQosPolicy_copy_no_allocI(&sample->participant_name, &from) != 0) {
        DDSParticipantTransform_failGet("participant_name");
        return false;
    }
    return true;
}

// ---- samples and pools ----

void *DDSParticipantPlugin_createSample(void) {
    DDS_ParticipantBuiltinTopicData *sample = nullptr;
    if (QAVOsapiHeap_allocateStructure(&sample, DDS_ParticipantBuiltinTopicData) == nullptr) {
        return nullptr;
    }
    // Clearing the whole structure first gives defined values to padding and to any member that
    // initialize does not set.
    memset(sample, 0, sizeof(*sample));
    DDS_ParticipantBuiltinTopicData_initialize(sample);
    return sample;
}

// Finalizes before freeing, since the members' own memory is reachable only through the sample.
// Pool buffers should already have gone back through returnSample.
void DDSParticipantPlugin_destroySample(void *sample) {
    if (sample == nullptr) {
        return;
    }
    DDS_ParticipantBuiltinTopicData_finalize(static_cast<DDS_ParticipantBuiltinTopicData *>(sample));
    QAVOsapiHeap_freeStructure(sample);
}

// Prepares every element of a new locator buffer, not just those a list will use. The count has to
// agree with the buffer size in poolSpecs, or this would write past the end or leave elements
// unprepared.
void DDSParticipantPlugin_initializeLocators(void *buffer, void *) {
    DDS_LocatorSeq_initialize_elementsI(static_cast<DDS_Locator_t *>(buffer),
                                        DDS_PARTICIPANT_BUILTIN_TOPIC_LOCATORS_PER_BUFFER);
}

// Counterpart of initializeLocators, which must cover the same number of elements.
void DDSParticipantPlugin_finalizeLocators(void *buffer, void *) {
    DDS_LocatorSeq_finalize_elementsI(static_cast<DDS_Locator_t *>(buffer),
                                      DDS_PARTICIPANT_BUILTIN_TOPIC_LOCATORS_PER_BUFFER);
}

// Sizes the arrays in attach, detach and poolSpecs alike. A new pool needs both a row in the list
// and a higher count; a count raised alone would leave a zeroed row with no pool field.
constexpr int32_t DDS_PARTICIPANT_PLUGIN_POOL_COUNT = 6;

// The pools in creation order; a size below 1 leaves a pool out.
void DDSParticipantPlugin_poolSpecs(DDS_ParticipantBuiltinTopicDataPluginEndpointData *data,
                                    DDSBuiltinTopicPoolSpec specs[DDS_PARTICIPANT_PLUGIN_POOL_COUNT]) {
    // The property elements come first in a property buffer, the names and values are allocated
    // by the conversion; the string allowance keeps room for a conversion that lends them too.
    const int64_t propertyBufferSize =
        data->propertyListMaxLength >= 1
            ? static_cast<int64_t>(sizeof(DDS_Property_t)) * data->propertyListMaxLength +
                  (data->propertyStringMaxLength > 0 ? data->propertyStringMaxLength : 0)
            : 0;
    // Widening before the multiplication keeps the arithmetic in 64 bits, as for the property
    // buffer above.
    const int64_t locatorBufferSize =
        static_cast<int64_t>(sizeof(DDS_Locator_t)) * DDS_PARTICIPANT_BUILTIN_TOPIC_LOCATORS_PER_BUFFER;
    const int32_t locatorAlignment = static_cast<int32_t>(alignof(DDS_Locator_t));
    // Each row holds the address of a pool field in data, so data must stay where it is while the
    // rows are in use. A property list limit of 0 gives a buffer size of 0 and no property pool,
    // even with a string allowance of 100. The locator and name pools have fixed sizes that do not
    // depend on the endpoint's limits.
    const DDSBuiltinTopicPoolSpec list[DDS_PARTICIPANT_PLUGIN_POOL_COUNT] = {
        {&data->userDataPool, data->userDataMaxLength, 1, "user data pool", nullptr, nullptr, 0},
        // Zeroed, so that an element's strings are NULL until the conversion sets them and the
        // return of the sample frees exactly those.
        {&data->propertyPool, propertyBufferSize, static_cast<int32_t>(alignof(DDS_Property_t)),
         "property pool", nullptr, nullptr, 1},
        {&data->metatrafficUnicastLocatorsPool, locatorBufferSize, locatorAlignment,
         "metatraffic unicast locators pool", DDSParticipantPlugin_initializeLocators,
         DDSParticipantPlugin_finalizeLocators, 0},
        {&data->metatrafficMulticastLocatorsPool, locatorBufferSize, locatorAlignment,
         "metatraffic multicast locators pool", DDSParticipantPlugin_initializeLocators,
         DDSParticipantPlugin_finalizeLocators, 0},
        {&data->defaultUnicastLocatorsPool, locatorBufferSize, locatorAlignment,
         "default unicast locators pool", DDSParticipantPlugin_initializeLocators,
         DDSParticipantPlugin_finalizeLocators, 0},
        {&data->participantNamePool, DDS_PARTICIPANT_NAME_BUFFER_SIZE, 1, "participant name pool", nullptr,
         nullptr, 0},
    };
    // Copies all rows at once. The specs parameter is really a plain pointer, so the caller's
    // array must have room for the full count.
    memcpy(specs, list, sizeof(list));
}

// A lent sequence buffer goes back to its pool; an owned one stays with the sample.
template <typename Seq, typename T>
void DDSParticipantPlugin_returnLoan(Seq *seq, REDAFastBufferPool *pool, bool (*ownership)(Seq *),
                                     T *(*buffer)(Seq *), DDS_Boolean (*unloan)(Seq *)) {
    // An owning sequence has nothing on loan, for example after an empty list, and is left
    // untouched.
    if (ownership(seq)) {
        return;
    }
    // The address must be read before the unloan, after which the sequence no longer refers to the
    // buffer.
    T *lent = buffer(seq);
    unloan(seq);
    if (lent != nullptr && pool != nullptr) {
        REDAFastBufferPool_returnBuffer(pool, lent);
    }
}

// This adapter and the two below turn the library's boolean into bool, so that their signatures
// match the function pointer returnLoan expects.
bool DDSParticipantPlugin_octetsOwned(DDS_OctetSeq *seq) {
    return DDS_OctetSeq_has_ownership(seq) != 0;
}
bool DDSParticipantPlugin_propertiesOwned(DDS_PropertySeq *seq) {
    return DDS_PropertySeq_has_ownership(seq) != 0;
}
bool DDSParticipantPlugin_locatorsOwned(DDS_LocatorSeq *seq) {
    return DDS_LocatorSeq_has_ownership(seq) != 0;
}

void DDSParticipantPlugin_returnProperties(DDS_PropertySeq *seq, REDAFastBufferPool *pool) {
    // Checked before the loop as well as in returnLoan, because the strings of an owning sequence
    // must not be freed here.
    if (DDS_PropertySeq_has_ownership(seq)) {
        return;
    }
    // The conversion allocated the names and values into the lent elements.
    DDS_Property_t *elements = DDS_PropertySeq_get_contiguous_bufferI(seq);
    // The walk goes up to the maximum rather than the length, since a conversion that failed
    // midway may have set strings that the length does not count. With a maximum of 32 and a
    // length of 0, all 32 elements are visited; untouched ones hold null strings because the pool
    // zeroes its buffers.
    const DDS_Long maximum = DDS_PropertySeq_get_maximum(seq);
    for (DDS_Long i = 0; elements != nullptr && i < maximum; ++i) {
        DDS_Property_t_finalize(&elements[i]);
    }
    // Only now may the buffer go back; once returned it could be lent again, and the string
    // pointers in it would be lost.
    DDSParticipantPlugin_returnLoan(seq, pool, DDSParticipantPlugin_propertiesOwned,
                                    DDS_PropertySeq_get_contiguous_bufferI, DDS_PropertySeq_unloan);
}

}  // namespace

// Takes untyped pointers, so the caller must pair a sample from this plug-in with participant
// discovery data and this plug-in's endpoint data. False means the sample is only partly filled.
bool DDS_ParticipantBuiltinTopicDataTransform(void *sampleIn, const void *discoveredData,
                                              void *endpointData) {
    auto *sample = static_cast<DDS_ParticipantBuiltinTopicData *>(sampleIn);
    const auto *discovered = static_cast<const DISCBuiltinTopicParticipantData *>(discoveredData);
    auto *data = static_cast<DDS_ParticipantBuiltinTopicDataPluginEndpointData *>(endpointData);
    if (sample == nullptr || discovered == nullptr || discovered->parameter == nullptr || data == nullptr) {
        DDSParticipantTransform_fail("NULL argument");
        return false;
    }
    const MIGGuid &guid = discovered->participantGuid;
    // The key is the participant GUID taken as four words: the three prefix parts, then the object
    // id. Keeping this order lets equal GUIDs give equal keys.
    sample->key = {{guid.prefix.hostId, guid.prefix.appId, guid.prefix.instanceId, guid.objectId}};
    // The view points into the discovery parameter, which has to stay unchanged until the
    // conversion ends.
    const DDSParticipantDiscoveredView view =
        DDSParticipantDiscoveredView_fromDiscovery(*discovered->parameter);
    if (!DDSParticipantTransform_userData(sample, view.userData, data) ||
        !DDSParticipantTransform_property(sample, view.propertyList, data)) {
        return false;
    }
    // Set before the locators and the name, so a failure in those leaves the fixed members already
    // updated.
    DDSParticipantData_fillFixedMembers(sample, view);
    // The short-circuit skips the name once a locator list has failed, so no further buffer is
    // borrowed for a sample that is being refused.
    return DDSParticipantTransform_allLocators(sample, view, data) &&
           DDSParticipantTransform_name(sample, view.participantName, data);
}

// Returns the endpoint data that the other plug-in functions receive, or null on failure. The two
// unnamed parameters are not used.
PRESTypePluginEndpointData DDS_ParticipantBuiltinTopicDataPlugin_onEndpointAttached(
    PRESTypePluginParticipantData participantData, const PRESTypePluginEndpointInfo *endpointInfo, int,
    void *) {
    const char *const METHOD_NAME = "DDS_ParticipantBuiltinTopicDataPlugin_onEndpointAttached";
    DDS_ParticipantBuiltinTopicDataPluginEndpointData *data = nullptr;
    if (endpointInfo == nullptr ||
        QAVOsapiHeap_allocateStructure(&data, DDS_ParticipantBuiltinTopicDataPluginEndpointData) == nullptr) {
        return nullptr;
    }
    // Zeroing makes every pool pointer null, so the converter can tell a pool that was left out
    // and a failed attach can be cleaned up.
    memset(data, 0, sizeof(*data));
    // The limits must be read before poolSpecs runs, because the user data and property buffer
    // sizes are computed from them.
    data->propertyListMaxLength =
        DISCBuiltinTopicDataPlugin_readLimit(endpointInfo, DISC_BUILTIN_PROPERTY_LIST_MAX_LENGTH_PROPERTY);
    data->propertyStringMaxLength =
        DISCBuiltinTopicDataPlugin_readLimit(endpointInfo, DISC_BUILTIN_PROPERTY_STRING_MAX_LENGTH_PROPERTY);
    data->userDataMaxLength =
        DISCBuiltinTopicDataPlugin_readLimit(endpointInfo, DISC_BUILTIN_USER_DATA_MAX_LENGTH_PROPERTY);
    DDSBuiltinTopicPoolSpec specs[DDS_PARTICIPANT_PLUGIN_POOL_COUNT];
    DDSParticipantPlugin_poolSpecs(data, specs);
    if (!DDSBuiltinTopicPlugin_attach(&data->base, participantData, endpointInfo,
                                      DDSParticipantPlugin_createSample, DDSParticipantPlugin_destroySample,
                                      specs, DDS_PARTICIPANT_PLUGIN_POOL_COUNT, METHOD_NAME)) {
        // Cleanup goes through the ordinary detach, which also frees data, so data must not be
        // touched afterwards. Detach therefore has to cope with pools that were never created.
        DDS_ParticipantBuiltinTopicDataPlugin_onEndpointDetached(data);
        return nullptr;
    }
    return data;
}

void DDS_ParticipantBuiltinTopicDataPlugin_onEndpointDetached(PRESTypePluginEndpointData endpointData) {
    if (endpointData == nullptr) {
        return;
    }
    auto *data = static_cast<DDS_ParticipantBuiltinTopicDataPluginEndpointData *>(endpointData);
    DDSBuiltinTopicPoolSpec specs[DDS_PARTICIPANT_PLUGIN_POOL_COUNT];
    // The rows are not stored at attach but computed again. They match the earlier ones because
    // the limits in data have not changed since.
    DDSParticipantPlugin_poolSpecs(data, specs);
    // Must come before the free below: both base and the pool pointers named by the rows live
    // inside data.
    DDSBuiltinTopicPlugin_detach(&data->base, specs, DDS_PARTICIPANT_PLUGIN_POOL_COUNT);
    QAVOsapiHeap_freeStructure(data);
}

// Turns the record copy's pointer result into a number: a member that fails to copy gives null,
// which differs from the destination and becomes 0, while success gives 1. The endpoint data is
// not needed, as the copy borrows nothing from the pools.
int DDS_ParticipantBuiltinTopicDataPlugin_copy(PRESTypePluginEndpointData, void *destination,
                                               const void *source) {
    return DDS_ParticipantBuiltinTopicData_copy(
               static_cast<DDS_ParticipantBuiltinTopicData *>(destination),
               static_cast<const DDS_ParticipantBuiltinTopicData *>(source)) == destination
               ? 1
               : 0;
}

// Sample handling is shared between built-in topics; the name passed along identifies this
// plug-in's function to the shared code.
void *DDS_ParticipantBuiltinTopicDataPlugin_getSample(PRESTypePluginEndpointData endpointData,
                                                      void **handle) {
    return DDSBuiltinTopicPlugin_getSample(endpointData, handle,
                                           "DDS_ParticipantBuiltinTopicDataPlugin_getSample");
}

// Undoes the conversion's loans and then gives up the sample. It also handles a partly converted
// sample, because each member is tested for itself and one that borrowed nothing is skipped.
void DDS_ParticipantBuiltinTopicDataPlugin_returnSample(PRESTypePluginEndpointData endpointData,
                                                        void *sampleIn, void *handle) {
    auto *data = static_cast<DDS_ParticipantBuiltinTopicDataPluginEndpointData *>(endpointData);
    auto *sample = static_cast<DDS_ParticipantBuiltinTopicData *>(sampleIn);
    if (data == nullptr || sample == nullptr) {
        return;
    }
    DDSParticipantPlugin_returnLoan(&sample->user_data.value, data->userDataPool,
                                    DDSParticipantPlugin_octetsOwned, DDS_OctetSeq_get_contiguous_bufferI,
                                    DDS_OctetSeq_unloan);
    // Properties need their own routine, since their strings must be freed before the buffer is
    // returned.
    DDSParticipantPlugin_returnProperties(&sample->property.value, data->propertyPool);
    // The pairing must match the one in allLocators, which lent these buffers.
    const struct {
        DDS_LocatorSeq *seq;
        REDAFastBufferPool *pool;
    } locators[] = {
        {&sample->metatraffic_unicast_locators, data->metatrafficUnicastLocatorsPool},
        {&sample->metatraffic_multicast_locators, data->metatrafficMulticastLocatorsPool},
        {&sample->default_unicast_locators, data->defaultUnicastLocatorsPool},
    };
    for (const auto &entry : locators) {
        DDSParticipantPlugin_returnLoan(entry.seq, entry.pool, DDSParticipantPlugin_locatorsOwned,
                                        DDS_LocatorSeq_get_contiguous_bufferI, DDS_LocatorSeq_unloan);
    }
    // A name has no ownership flag like a sequence, so any non-null pointer is taken to be a
    // buffer of this pool.
    if (sample->participant_name.name != nullptr && data->participantNamePool != nullptr) {
        REDAFastBufferPool_returnBuffer(data->participantNamePool, sample->participant_name.name);
        // Clearing the pointer makes the next conversion borrow a new buffer and keeps a later
        // finalize away from one that is back in the pool.
        sample->participant_name.name = nullptr;
    }
    // Has to be last: once returned, the sample may be handed out again, and its members must no
    // longer be touched here.
    DDSBuiltinTopicPlugin_returnSample(endpointData, sample, handle);
}

// The slots are filled by position, so their order must follow the slot structure. Attach and
// detach belong together, as do getSample and returnSample, since each second function releases
// what was obtained through the first.
PRESTypePlugin *DDS_ParticipantBuiltinTopicDataPlugin_new(void) {
    const DDSBuiltinTopicPluginTypeSlots slots = {
        DDS_ParticipantBuiltinTopicDataPlugin_onEndpointAttached,
        DDS_ParticipantBuiltinTopicDataPlugin_onEndpointDetached,
        DDS_ParticipantBuiltinTopicDataPlugin_copy,
        DDS_ParticipantBuiltinTopicDataPlugin_getSample,
        DDS_ParticipantBuiltinTopicDataPlugin_returnSample,
        DDS_PARTICIPANT_BUILTIN_TOPIC_TYPE_NAME,
    };
    return DDSBuiltinTopicPlugin_newTable(&slots);
}

// The participant's property after creation. A new property arrives whole: its immutable part
// must equal the participant's (a difference is refused, naming the first field that
// differs), its mutable part (user data, property list, autoenable, and the name until the
// participant is enabled) is copied into the participant's own pool buffers. Fields that are
// neither compared nor stored keep the values of the creation.
//
// Also here: the identity getters and the locators of endpoints that name none of their own.

#include <cstring>

#include "platform/log/common_messages.h"
#include "platform/osapi/heap.h"
#include "platform/reda/fast_buffer_pool.h"
#include "pres/participant/participant_internal.h"

namespace {

const char *const PRES_PARTICIPANT_WORD = "Participant";

// Reduces a difference to -1, 0 or 1, so -37 becomes -1 and 5 becomes 1. The 64-bit parameter lets
// callers pass a difference that would not fit in 32 bits.
int PRESParticipant_sign(int64_t value) {
    return value < 0 ? -1 : (value > 0 ? 1 : 0);
}

// 1 when the new value is larger, -1 when smaller.
int PRESParticipant_compareLimit(int32_t newValue, int32_t current) {
    // The cast widens before the subtraction. With 2147483647 against -1 the difference is
    // 2147483648, which overflows int32_t but fits int64_t, and the result is 1.
    return PRESParticipant_sign((int64_t)newValue - current);
}

// Compares the raw bytes of two objects. Zero means every byte matches. A nonzero sign follows the
// first differing byte, not the numeric value of the field it belongs to, so use it for equality
// rather than for ordering.
int PRESParticipant_compareOctets(const void *left, const void *right, size_t size) {
    return PRESParticipant_sign(memcmp(left, right, size));
}

// Null and the empty string both count as no name. The name comparison relies on this to treat a
// participant without a name buffer like one whose buffer is empty.
bool PRESParticipant_isEmptyName(const char *name) {
    return name == nullptr || name[0] == '\0';
}

// A copy of the participant's property without its variable-length parts.
bool PRESParticipant_getFixedProperty(PRESParticipant *participant, PRESParticipantProperty *property,
                                      REDAWorker *worker) {
    // The zeroing matters: PRESParticipant_getProperty copies user data, property list and name
    // only into buffers the caller supplies, and null pointers here make it skip all three. Left
    // uninitialized, those pointers would be taken for real buffers and written through.
    memset(property, 0, sizeof(*property));
    return PRESParticipant_getProperty(participant, property, worker);
}

}  // namespace

// ---- comparisons and copies ----

int PRESLocatorQosPolicy_compare(const PRESLocatorQosPolicy *newPolicy, const PRESLocatorQosPolicy *current) {
    // Lists of different length differ by their counts alone, so 3 against 1 gives 2 without
    // looking at a locator. Equal counts below 1 return 0 here, since there are no entries to
    // compare.
    if (newPolicy->count != current->count || newPolicy->count < 1) {
        return newPolicy->count - current->count;
    }
    // The cap keeps the loop inside the fixed locator array when both counts are equal but larger
    // than the array.
    const int32_t count = newPolicy->count > PRES_LOCATOR_QOS_POLICY_MAX_COUNT
                              ? PRES_LOCATOR_QOS_POLICY_MAX_COUNT
                              : newPolicy->count;
    for (int32_t i = 0; i < count; ++i) {
        // The order of the locators matters: the same locators in another sequence are a
        // difference, and the first unequal pair gives the result.
        const int result = QAVNetioLocator_compare(&newPolicy->locators[i], &current->locators[i], false);
        if (result != 0) {
            return result;
        }
    }
    return 0;
}

int PRESProductVersion_compare(const PRESProductVersion *left, const PRESProductVersion *right) {
    if (left->major != right->major) {
        return left->major - right->major;
    }
    if (left->minor != right->minor) {
        return left->minor - right->minor;
    }
    if (left->release != right->release) {
        return left->release - right->release;
    }
    return left->revision - right->revision;
}

// Orders two names, with a missing name before a present one: null against "" gives 0, null
// against "a" gives -1, and "a" against null gives 1. Real names are compared over at most
// PRES_PARTICIPANT_STRING_KEY_SIZE characters.
int PRESEntityNameQosPolicy_compare(const char *left, const char *right) {
    const bool leftEmpty = PRESParticipant_isEmptyName(left);
    const bool rightEmpty = PRESParticipant_isEmptyName(right);
    if (leftEmpty || rightEmpty) {
        return leftEmpty == rightEmpty ? 0 : (leftEmpty ? -1 : 1);
    }
    return PRESParticipant_sign(strncmp(left, right, PRES_PARTICIPANT_STRING_KEY_SIZE));
}

// Copies a name into a buffer whose capacity is not passed in, so the destination must have room
// for PRES_PARTICIPANT_NAME_MAX_LENGTH characters and the terminator. A null source clears the
// destination, and succeeds even when there is no destination.
bool PRESEntityNameQosPolicy_copy(char *destination, const char *source) {
    if (source == nullptr) {
        if (destination != nullptr) {
            destination[0] = '\0';
        }
        return true;
    }
    // A name that is too long is refused, not truncated, and the destination keeps its old
    // content. The length has to be tested before strcpy, which has no bound of its own. Any
    // non-null source, even an empty one, needs a destination.
    if (destination == nullptr ||
        strnlen(source, PRES_PARTICIPANT_STRING_KEY_SIZE) > PRES_PARTICIPANT_NAME_MAX_LENGTH) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, "PRESEntityNameQosPolicy_copy",
                            &PRES_PARTICIPANT_COPY_SEQUENCE_FAILURE_s, "Entity name");
        return false;
    }
    strcpy(destination, source);
    return true;
}

// ---- the property ----

bool PRESParticipant_getProperty(PRESParticipant *participant, PRESParticipantProperty *propertyOut,
                                 REDAWorker *worker) {
    // Works on a structure the caller has prepared: the buffers in userData, propertyList and
    // participantName must be either null, meaning that part is not wanted, or large enough for
    // the copy. Fixed-size fields are filled in either way. If a later copy fails, the result is
    // false although the fixed fields have already been written.
    const char *const METHOD_NAME = "PRESParticipant_getProperty";
    if (!PRESParticipant_enterArea(participant, METHOD_NAME, worker)) {
        return false;
    }
    // The caller's three buffer descriptions are set aside because the memcpy below overwrites the
    // whole structure, including these fields, with the participant's own pointers. Without the
    // restore, the caller would lose its buffers and hold pointers to memory that is only to be
    // read inside the area.
    const PRESSequenceOctet userData = propertyOut->userData;
    const PRESSequenceProperty propertyList = propertyOut->propertyList;
    char *participantName = propertyOut->participantName;
    memcpy(static_cast<void *>(propertyOut), &participant->property, sizeof(*propertyOut));
    propertyOut->userData = userData;
    propertyOut->propertyList = propertyList;
    propertyOut->participantName = participantName;
    bool ok = true;
    // The copies run while the area is still held, since PRESParticipant_setProperty can rewrite
    // the source buffers under the same area. After the first failure the remaining copies are
    // skipped through ok.
    if (propertyOut->userData.buffer != nullptr &&
        !PRESSequenceOctet_copy(&propertyOut->userData, &participant->property.userData)) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &PRES_PARTICIPANT_COPY_SEQUENCE_FAILURE_s,
                            PRES_PARTICIPANT_WORD);
        ok = false;
    }
    if (ok && propertyOut->propertyList.entries != nullptr &&
        !PRESSequenceProperty_copy(&propertyOut->propertyList, &participant->property.propertyList)) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "copyPropertyPolicy");
        ok = false;
    }
    if (ok && propertyOut->participantName != nullptr &&
        !PRESEntityNameQosPolicy_copy(propertyOut->participantName, participant->property.participantName)) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "copyParticipantName");
        ok = false;
    }
    // Reached after a failed copy as well, so the area is not left held. Failing to leave it also
    // turns the result into false.
    if (!PRESParticipant_leaveArea(participant, METHOD_NAME, worker)) {
        ok = false;
    }
    return ok;
}

// Checks the immutable part, then stores the mutable part under the participant's area. The result
// is false when the property is refused, the area cannot be entered or left, or storing fails.
// failReason may be null. The block of property list entries is released whether or not the
// property was accepted, so the caller must not use or free it after the call.
bool PRESParticipant_setProperty(PRESParticipant *participant, int32_t *failReason,
                                 const PRESParticipantProperty *property, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESParticipant_setProperty";
    // The general error is set first so that paths which fail without a more specific reason, such
    // as not entering the area, still report one. It is replaced by the immutable-policy code or
    // by OK further down.
    if (failReason != nullptr) {
        *failReason = PRES_RETCODE_ERROR;
    }
    bool ok = false;
    // This comes before any store, so a property that differs in its immutable part leaves the
    // participant as it was.
    if (PRESParticipant_compareImmutableProperty(participant, property) != 0) {
        if (failReason != nullptr) {
            *failReason = PRES_RETCODE_IMMUTABLE_POLICY;
        }
    } else if (PRESParticipant_enterArea(participant, METHOD_NAME, worker)) {
        bool changed = false;
        if (PRESParticipant_storeMutableProperty(participant, &changed, property)) {
            // The listener hears only about real changes of an enabled participant: setting an
            // identical property, or changing one before enabling, calls nothing. It runs with the
            // participant's area held and receives the caller's property, whose entries are still
            // valid because they are released only at the end of this method.
            if (changed && participant->state == PRES_PARTICIPANT_STATE_ENABLED &&
                participant->localParticipantConfigListener != nullptr &&
                participant->localParticipantConfigListener->onParticipantChanged != nullptr) {
                participant->localParticipantConfigListener->onParticipantChanged(
                    participant->localParticipantConfigListener, &participant->guid, property, worker);
            }
            if (failReason != nullptr) {
                *failReason = PRES_RETCODE_OK;
            }
            ok = true;
        }
        if (!PRESParticipant_leaveArea(participant, METHOD_NAME, worker)) {
            ok = false;
        }
    }
    // The caller handed the block of its property list's entries over with the call.
    QAVOsapiHeap_freeArray(property->propertyList.entries);
    return ok;
}

// Returns 0 when the immutable parts match, otherwise the result of the first differing step,
// whose word is logged as a warning. PRESParticipant_setProperty tests only for nonzero, since the
// size of the value has no common meaning: some steps give a sign, others a plain difference.
int PRESParticipant_compareImmutableProperty(const PRESParticipant *participant,
                                             const PRESParticipantProperty *property) {
    const char *const METHOD_NAME = "PRESParticipant_compareImmutableProperty";
    const PRESParticipantProperty &n = *property;
    const PRESParticipantProperty &c = participant->property;
    // One compared field: the word that names it in the log, and a result that is zero when both
    // sides agree.
    struct Step {
        const char *word;
        int result;
    };
    int keyResult = 0;
    // Clamps the new count to the range of the key array, so -1 compares no keys and an oversized
    // count stops at PRES_PARTICIPANT_MANAGER_KEY_MAX.
    const int32_t keyCount = n.managerKeyCount < 0 ? 0
                             : n.managerKeyCount > PRES_PARTICIPANT_MANAGER_KEY_MAX
                                 ? PRES_PARTICIPANT_MANAGER_KEY_MAX
                                 : n.managerKeyCount;
    // Only the new property's count bounds this loop. If it is 3 and the current count is 2, the
    // third key is compared with an entry outside the current list, which does no harm to the
    // outcome: the "manager key count" step stands before "manager key" and is already nonzero.
    for (int32_t i = 0; i < keyCount && keyResult == 0; ++i) {
        if (n.managerKeys[i] != c.managerKeys[i]) {
            keyResult = n.managerKeys[i] > c.managerKeys[i] ? 1 : -1;
        }
    }
    // Evaluated in order; the first difference decides.
    const Step steps[] = {
        {"protocol version", (int)n.protocolVersion - (int)c.protocolVersion},
        {"vendor ID", (int)n.vendorId - (int)c.vendorId},
        {"unicast locator",
         PRESLocatorQosPolicy_compare(&n.defaultUnicastLocators, &c.defaultUnicastLocators)},
        {"multicast locator",
         PRESLocatorQosPolicy_compare(&n.defaultMulticastLocators, &c.defaultMulticastLocators)},
        {"metatraffic unicast locator",
         PRESLocatorQosPolicy_compare(&n.metatrafficUnicastLocators, &c.metatrafficUnicastLocators)},
        {"metatraffic multicast locator",
         PRESLocatorQosPolicy_compare(&n.metatrafficMulticastLocators, &c.metatrafficMulticastLocators)},
        {"manager key count", n.managerKeyCount - c.managerKeyCount},
        {"manager key", keyResult},
        {"active facade property",
         PRESParticipant_compareOctets(&n.activeFacadeProperty, &c.activeFacadeProperty,
                                       sizeof(COMMENDFacadeProperty))},
        {"stringTable",
         PRESParticipant_compareOctets(&n.stringTable, &c.stringTable, sizeof(PRESTableSizing))},
        {"localTypeTable",
         PRESParticipant_compareOctets(&n.localTypeTable, &c.localTypeTable, sizeof(PRESTableSizing))},
        {"localTopicTable",
         PRESParticipant_compareOctets(&n.localTopicTable, &c.localTopicTable, sizeof(PRESTableSizing))},
        {"topic/type table",
         PRESParticipant_compareOctets(&n.topicTypeTable, &c.topicTypeTable, sizeof(PRESTableSizing))},
        {"remoteParticipantTable",
         PRESParticipant_compareOctets(&n.remoteParticipantTable, &c.remoteParticipantTable,
                                       sizeof(PRESTableSizing))},
        {"participant user data max",
         PRESParticipant_compareLimit(n.participantUserDataMaxLength, c.participantUserDataMaxLength)},
        {"topic data max", PRESParticipant_compareLimit(n.topicDataMaxLength, c.topicDataMaxLength)},
        {"participant user object size",
         PRESParticipant_compareLimit(n.participantUserObjectSize, c.participantUserObjectSize)},
        {"participant user object alignment",
         PRESParticipant_compareLimit(n.participantUserObjectAlignment, c.participantUserObjectAlignment)},
        {"topic user object size",
         PRESParticipant_compareLimit(n.topicUserObjectSize, c.topicUserObjectSize)},
        {"topic user object alignment",
         PRESParticipant_compareLimit(n.topicUserObjectAlignment, c.topicUserObjectAlignment)},
        {"product version", PRESProductVersion_compare(&n.productVersion, &c.productVersion)},
        {"plugin promiscuity kind", n.pluginPromiscuityKind - c.pluginPromiscuityKind},
        {"builtin endpoint mask", (int)(n.builtinEndpointMask - c.builtinEndpointMask)},
    };
    // All the comparisons have been made by the time this loop starts, so it only picks one. A new
    // field therefore needs just a new row, and the position of the row decides which field is
    // named when several differ.
    for (const Step &step : steps) {
        if (step.result != 0) {
            PRESParticipant_log(QAVLog_LEVEL_WARNING, METHOD_NAME, &PRES_PARTICIPANT_EQUAL_PROPERTY_FAILURE_s,
                                step.word);
            return step.result;
        }
    }
    return 0;
}

// Overwrites the whole property and then puts back the mutable parts, so that user data, property
// list and name still point to the participant's own buffers and not to the caller's. Everything
// else is taken over, including fields that PRESParticipant_compareImmutableProperty does not look
// at. A new mutable field must be saved and restored here too.
bool PRESParticipant_storeImmutableProperty(PRESParticipant *participant,
                                            const PRESParticipantProperty *property) {
    PRESParticipantProperty &own = participant->property;
    const PRESSequenceOctet userData = own.userData;
    const PRESSequenceProperty propertyList = own.propertyList;
    char *participantName = own.participantName;
    const int32_t autoenable = own.autoenableCreatedEntities;
    memcpy(static_cast<void *>(&own), property, sizeof(own));
    own.userData = userData;
    own.propertyList = propertyList;
    own.participantName = participantName;
    own.autoenableCreatedEntities = autoenable;
    return true;
}

// Brings user data, property list, autoenable and name up to date, in that order, and reports
// whether any of them differed. It does not enter the participant's area itself;
// PRESParticipant_setProperty calls it with the area held. changedOut may be null and is written
// only on success.
bool PRESParticipant_storeMutableProperty(PRESParticipant *participant, bool *changedOut,
                                          const PRESParticipantProperty *property) {
    const char *const METHOD_NAME = "PRESParticipant_storeMutableProperty";
    PRESParticipantProperty &own = participant->property;
    bool changed = false;
    // The buffer is taken from the pool on first use and then kept for later calls. With a maximum
    // length of 0 none is taken. This must precede the comparison and copy below, which work on
    // the participant's own sequence.
    if (own.participantUserDataMaxLength > 0 && own.userData.buffer == nullptr &&
        !PRESSequenceOctet_initializeFromPool(&own.userData,
                                              participant->remoteParticipantUserDataFastBufferPool)) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &PRES_LOG_GET_BUFFER_FAILURE_s,
                            PRES_PARTICIPANT_WORD);
        return false;
    }
    // Comparing before copying is what keeps changed false for identical data, and so keeps the
    // listener from being called for nothing.
    if (PRESSequenceOctet_compare(&property->userData, &own.userData) != 0) {
        if (!PRESSequenceOctet_copy(&own.userData, &property->userData)) {
            PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &PRES_PARTICIPANT_COPY_SEQUENCE_FAILURE_s,
                                PRES_PARTICIPANT_WORD);
            return false;
        }
        changed = true;
    }
    // As with the user data, the buffer is fetched once, and only if at least one property may be
    // stored. Both the list and string maximums come from the participant's own property, not from
    // the incoming one.
    if (own.participantPropertyListMaxLength >= 1 && own.propertyList.entries == nullptr &&
        !PRESSequenceProperty_initializeFromPool(own.participantPropertyListMaxLength,
                                                 own.participantPropertyStringMaxLength, &own.propertyList,
                                                 participant->remoteParticipantPropertyListFastBufferPool)) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &PRES_LOG_GET_BUFFER_FAILURE_s,
                            PRES_PARTICIPANT_WORD);
        return false;
    }
    if (PRESSequenceProperty_compare(&property->propertyList, &own.propertyList) != 0) {
        if (!PRESSequenceProperty_copy(&own.propertyList, &property->propertyList)) {
            PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "copyPropertyPolicy");
            return false;
        }
        changed = true;
    }
    if (property->autoenableCreatedEntities != own.autoenableCreatedEntities) {
        own.autoenableCreatedEntities = property->autoenableCreatedEntities;
        changed = true;
    }
    // Once enabled, the name may only be repeated. An unnamed participant accepts null or "",
    // while a participant named "sensor" refuses null as well as any other name, because null
    // against "sensor" compares as -1.
    if (participant->state == PRES_PARTICIPANT_STATE_ENABLED) {
        if (PRESEntityNameQosPolicy_compare(property->participantName, own.participantName) != 0) {
            PRESParticipant_log(QAVLog_LEVEL_WARNING, METHOD_NAME, &PRES_PARTICIPANT_MODIFY_IMMUTABLE_s,
                                PRES_PARTICIPANT_WORD);
            return false;
        }
    } else if (property->participantName != nullptr) {
        // The name buffer is fetched only when a name is first given, so until then
        // own.participantName stays null, which the comparison and the getter's copy both accept.
        if (own.participantName == nullptr) {
            own.participantName = static_cast<char *>(
                REDAFastBufferPool_getBuffer(participant->remoteParticipantParticipantNameFastBufferPool));
            if (own.participantName == nullptr) {
                PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &PRES_LOG_GET_BUFFER_FAILURE_s,
                                    PRES_PARTICIPANT_WORD);
                return false;
            }
            // The comparison that follows reads this buffer as a string, so it needs a terminator
            // before anything has been copied in. It also makes a first name of "" compare equal,
            // leaving changed as it was.
            own.participantName[0] = '\0';
        }
        if (PRESEntityNameQosPolicy_compare(property->participantName, own.participantName) != 0) {
            if (!PRESEntityNameQosPolicy_copy(own.participantName, property->participantName)) {
                PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME,
                                    &PRES_PARTICIPANT_COPY_SEQUENCE_FAILURE_s, PRES_PARTICIPANT_WORD);
                return false;
            }
            changed = true;
        }
    } else if (own.participantName != nullptr && own.participantName[0] != '\0') {
        // A null name before enabling removes the stored one. The buffer is kept, merely emptied,
        // so a later name reuses it instead of taking another from the pool.
        own.participantName[0] = '\0';
        changed = true;
    }
    if (changedOut != nullptr) {
        *changedOut = changed;
    }
    return true;
}

// ---- identity ----

void PRESParticipant_getGuid(const PRESParticipant *participant, MIGGuid *guidOut) {
    *guidOut = participant->guid;
}

uint32_t PRESParticipant_getAppId(const PRESParticipant *participant) {
    return participant->guid.prefix.appId;
}

uint32_t PRESParticipant_getInstanceId(const PRESParticipant *participant) {
    return participant->guid.prefix.instanceId;
}

// ---- endpoint locators ----

bool PRESParticipant_fillLocalEndpointUnicastLocator(PRESParticipant *participant, int32_t *countOut,
                                                     QAVNetioLocator *locatorsOut,
                                                     const PRESLocatorQosPolicy *endpointLocators,
                                                     MIGEntityId objectId, int32_t mode, REDAWorker *worker) {
    // Serves both modes in spite of its name. Locators given by the endpoint win; otherwise the
    // participant's property supplies them. In unicast mode locatorsOut needs room for
    // PRES_LOCATOR_QOS_POLICY_MAX_COUNT entries, in multicast mode at most one is written. An
    // unknown mode returns false without a log message.
    const char *const METHOD_NAME = "PRESParticipant_fillLocalEndpointUnicastLocator";
    if (mode != PRES_PARTICIPANT_LOCATOR_MODE_UNICAST && mode != PRES_PARTICIPANT_LOCATOR_MODE_MULTICAST) {
        return false;
    }
    if (endpointLocators != nullptr && endpointLocators->count >= 1) {
        // The caller passed the endpoint's own array as output, so the entries are already in
        // place. countOut is not written on this path.
        if (locatorsOut == endpointLocators->locators) {
            return true;
        }
        // A multicast endpoint gets a single locator: of three in the list, the first is copied
        // and the count becomes 1.
        if (mode == PRES_PARTICIPANT_LOCATOR_MODE_MULTICAST) {
            locatorsOut[0] = endpointLocators->locators[0];
            *countOut = 1;
            return true;
        }
        // A longer list is cut to the fixed maximum here, unlike the remote variant below, where
        // the copy refuses it.
        const int32_t count = endpointLocators->count > PRES_LOCATOR_QOS_POLICY_MAX_COUNT
                                  ? PRES_LOCATOR_QOS_POLICY_MAX_COUNT
                                  : endpointLocators->count;
        for (int32_t i = 0; i < count; ++i) {
            locatorsOut[i] = endpointLocators->locators[i];
        }
        *countOut = count;
        return true;
    }
    // Takes a snapshot under the participant's area and reads the lists from it afterwards, so the
    // area is not held while the output is filled. The call enters that area, which matters to
    // callers that already hold another one.
    PRESParticipantProperty property;
    if (!PRESParticipant_getFixedProperty(participant, &property, worker)) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_GET_FAILURE_s, "property");
        return false;
    }
    const bool builtin = (objectId & 0x80) != 0;
    if (mode == PRES_PARTICIPANT_LOCATOR_MODE_UNICAST) {
        const PRESLocatorQosPolicy &list =
            builtin ? property.metatrafficUnicastLocators : property.defaultUnicastLocators;
        // Clamped at both ends before it is used as a loop bound and reported: a count of -1
        // yields 0 locators.
        const int32_t count = list.count < 0 ? 0
                              : list.count > PRES_LOCATOR_QOS_POLICY_MAX_COUNT
                                  ? PRES_LOCATOR_QOS_POLICY_MAX_COUNT
                                  : list.count;
        for (int32_t i = 0; i < count; ++i) {
            locatorsOut[i] = list.locators[i];
        }
        *countOut = count;
        return true;
    }
    // Multicast for any other object writes neither output and still returns true, so the caller
    // must set the count beforehand to recognize that there is no locator.
    if (builtin) {
        locatorsOut[0] = property.metatrafficMulticastLocators.count > 0
                             ? property.metatrafficMulticastLocators.locators[0]
                             : property.defaultMulticastLocators.locators[0];
        *countOut = 1;
    }
    return true;
}

namespace {

// Finds the locators of an endpoint in one of three places: its own list, the property of the
// remote participant it belongs to, or this participant's property when the prefix is our own.
// fromParticipant is 0 for the first and 1 for the other two. On failure it is not set, so the
// result is to be used only when true is returned.
bool PRESParticipant_fillRemoteEndpointLocators(PRESParticipant *participant,
                                                PRESParticipantLocatorResult *resultOut,
                                                const PRESLocatorQosPolicy *endpointLocators,
                                                const MIGGuid *endpointGuid, int32_t mode,
                                                const char *methodName, REDAWorker *worker) {
    if (endpointLocators != nullptr && endpointLocators->count >= 1) {
        // Remote endpoints name their locators in announcements: a count past the list's room
        // is refused by the copy.
        if (!PRESLocatorQosPolicy_copy(&resultOut->locators, endpointLocators)) {
            PRESParticipant_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_GET_FAILURE_s, "property");
            return false;
        }
        resultOut->fromParticipant = 0;
        return true;
    }
    const MIGGuidPrefix &prefix = endpointGuid->prefix;
    const MIGGuidPrefix &own = participant->guid.prefix;
    // All three parts must match for the endpoint to be ours. One differing part, such as another
    // instanceId on the same host and application, sends the lookup to the remote participants.
    if (prefix.hostId != own.hostId || prefix.appId != own.appId || prefix.instanceId != own.instanceId) {
        PRESRemoteParticipantProperty remote;
        memset(&remote, 0, sizeof(remote));
        if (!PRESParticipant_getRemoteParticipantProperty(participant, &remote, &prefix, worker)) {
            PRESParticipant_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_GET_FAILURE_s, "property");
            return false;
        }
        const bool builtin = (endpointGuid->objectId & 0x40) != 0;
        if (mode == PRES_PARTICIPANT_LOCATOR_MODE_UNICAST) {
            resultOut->locators = builtin ? remote.metatrafficUnicastLocators : remote.defaultUnicastLocators;
        } else {
            resultOut->locators =
                builtin ? remote.metatrafficMulticastLocators : remote.defaultMulticastLocators;
        }
        resultOut->fromParticipant = 1;
        return true;
    }
    // Needed before the call: in multicast mode the local variant can succeed without touching the
    // count, and this zero is then what marks the list as empty.
    resultOut->locators.count = 0;
    // The null list makes the local variant go straight to the participant's property, as an
    // endpoint list with entries was already handled at the top.
    if (!PRESParticipant_fillLocalEndpointUnicastLocator(participant, &resultOut->locators.count,
                                                         resultOut->locators.locators, nullptr,
                                                         endpointGuid->objectId, mode, worker)) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_GET_FAILURE_s, "property");
        return false;
    }
    resultOut->fromParticipant = 1;
    return true;
}

}  // namespace

bool PRESParticipant_fillRemoteEndpointUnicastLocator(PRESParticipant *participant,
                                                      PRESParticipantLocatorResult *resultOut,
                                                      const PRESLocatorQosPolicy *endpointLocators,
                                                      const MIGGuid *endpointGuid, REDAWorker *worker) {
    // Differs from the multicast variant below only in the mode and in the method name, which is
    // passed along so that log messages name the public entry point and not the shared helper.
    return PRESParticipant_fillRemoteEndpointLocators(
        participant, resultOut, endpointLocators, endpointGuid, PRES_PARTICIPANT_LOCATOR_MODE_UNICAST,
        "PRESParticipant_fillRemoteEndpointUnicastLocator", worker);
}

bool PRESParticipant_fillRemoteEndpointMulticastLocatorQos(PRESParticipant *participant,
                                                           PRESParticipantLocatorResult *resultOut,
                                                           const PRESLocatorQosPolicy *endpointLocators,
                                                           const MIGGuid *endpointGuid, REDAWorker *worker) {
    // Success does not imply a locator: for an endpoint of this participant the list can come back
    // with a count of 0, so check the count before reading the first entry.
    return PRESParticipant_fillRemoteEndpointLocators(
        participant, resultOut, endpointLocators, endpointGuid, PRES_PARTICIPANT_LOCATOR_MODE_MULTICAST,
        "PRESParticipant_fillRemoteEndpointMulticastLocatorQos", worker);
}

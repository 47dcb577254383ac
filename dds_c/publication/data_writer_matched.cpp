// A data writer's protocol statistics (its own, one matched reader's, one destination's) as
// the application's 81-word record, the locators it sends to and the announced data of one
// matched reader.
//
// The presentation records are the engine's statistics records read as 32-bit words: 60 words
// of counters first (64-bit totals and changes), then fields that differ between the writer's
// and a matched reader's record, and nothing past 40 words in a destination's. The
// application's record places them at fixed words, so each conversion copies blocks of words
// and fills what its source has not.

#include <cstring>
#include <vector>

#include "dds_c/entity/matched_endpoint.h"
#include "dds_c/entity/topic_impl.h"
#include "dds_c/participant/participant_accessors.h"
#include "dds_c/participant/participant_impl.h"
#include "dds_c/participant/participant_lookup.h"
#include "dds_c/participant/participant_service.h"
#include "dds_c/publication/data_writer_impl.h"
#include "dds_c/types/builtin_publication_plugin.h"
#include "dds_c/types/dds_log.h"
#include "dds_c/types/presentation_conversions.h"
#include "pres/participant/ps_endpoint.h"
#include "pres/service/ps_local_endpoint.h"
#include "pres/service/ps_remote_endpoint.h"
#include "pres/writer/ps_writer_liveliness.h"
#include "pres/writer/ps_writer_status.h"
#include "wire/netio/locator.h"

// Binds the publication submodule mask, so a call gives the level, the method name and then a
// message template with its arguments.
#define DDSDataWriter_log(level, method, ...) \
    DDSLog_logIf(DDS_SUBMODULE_MASK_PUBLICATION, level, method, __VA_ARGS__)

namespace {

// The conversions below write to literal word numbers up to 80, so a record of another size must
// stop the build here.
static_assert(DDS_DATAWRITER_PROTOCOL_STATUS_WORDS == 81, "words 0 to 80");

// The highest word read from the writer's record is 78 (two words from 77), hence at least 79
// words.
static_assert(sizeof(COMMENDLocalWriterStatistics) / sizeof(int32_t) >= 79, "the writer's words fit");
// The highest word read from a matched reader's record is 77 (two words from 76), hence at least
// 78 words.
static_assert(sizeof(COMMENDMatchedSubscriptionStatistics) / sizeof(int32_t) >= 78, "a reader's words fit");

// Words [from, from + count) of the presentation record into words [to, ...) of the status.
void DDSProtocol_copy(DDS_DataWriterProtocolStatus *out, int32_t to, const int32_t *in, int32_t from,
                      int32_t count) {
    // Nothing is checked at run time: the callers pass constant ranges, which the size assertions
    // above cover. The count is in words, so 73 words move 292 bytes.
    memcpy(&out->words[to], &in[from], static_cast<size_t>(count) * sizeof(int32_t));
}

// Both ends are included, unlike DDSProtocol_copy, which takes a count: from 32 to 47 writes 16
// words.
void DDSProtocol_fill(DDS_DataWriterProtocolStatus *out, int32_t from, int32_t to, DDS_Long value) {
    for (int32_t i = from; i <= to; ++i) {
        out->words[i] = value;
    }
}

// Words 73 to 78: the handle of a GUID of four host-order words, each made network order.
void DDSProtocol_handleFromGuid(DDS_DataWriterProtocolStatus *out, const int32_t *guidWords) {
    DDS_InstanceHandle_t handle = DDS_HANDLE_NIL;
    // Becomes true at the first nonzero word and decides whether the handle is marked valid.
    bool any = false;
    for (int32_t i = 0; i < 4; ++i) {
        const uint32_t word = static_cast<uint32_t>(guidWords[i]);
        any = any || word != 0;
        for (int32_t octet = 0; octet < 4; ++octet) {
            // Shifting takes the most significant octet first, so the result does not depend on
            // the host's byte order. Word 1 holding 0x01020304 puts 1, 2, 3, 4 into value[4] to
            // value[7].
            handle.value[4 * i + octet] = static_cast<unsigned char>(word >> (24 - 8 * octet));
        }
    }
    // The length is 16 even for a GUID of zeros; is_valid alone tells the two cases apart.
    handle.length = 16;
    handle.is_valid = any ? 1 : 0;
    // Six words from 73 end at 78, so the two words that the callers place at 79 and 80 are not
    // overwritten.
    static_assert(sizeof(handle) == 6 * sizeof(int32_t), "the handle takes words 73 to 78");
    memcpy(&out->words[73], &handle, sizeof(handle));
}

// Takes the place of DDSProtocol_handleFromGuid for a source that has no GUID, and fills the same
// six words.
void DDSProtocol_handleNil(DDS_DataWriterProtocolStatus *out) {
    const DDS_InstanceHandle_t nil = DDS_HANDLE_NIL;
    memcpy(&out->words[73], &nil, sizeof(nil));
}

}  // namespace

// Source words 0 to 72 keep their places. The GUID's four words (73 to 76) grow into a handle of
// six, which moves the last two source words from 77 and 78 to 79 and 80. In all 73 + 6 + 2 words
// are written, the whole record of 81.
void DDS_DataWriterProtocolStatus_from_presentation_statusI(DDS_DataWriterProtocolStatus *out,
                                                            const COMMENDLocalWriterStatistics *in) {
    // The structure is copied into an array of words because reading it through an int32_t pointer
    // could break the language's aliasing rules.
    int32_t words[sizeof(*in) / sizeof(int32_t)];
    memcpy(words, in, sizeof(words));
    DDSProtocol_copy(out, 0, words, 0, 73);
    DDSProtocol_handleFromGuid(out, &words[73]);
    DDSProtocol_copy(out, 79, words, 77, 2);
}

// This source has no counterpart for status word 60, so from there on each source word sits one
// place lower than in the writer's record: 60 to 71 go to 61 to 72, the GUID is read at 72 to 75,
// and 76 and 77 go to 79 and 80.
void DDS_DataWriterProtocolStatus_from_presentation_matched_statusI(
    DDS_DataWriterProtocolStatus *out, const COMMENDMatchedSubscriptionStatistics *in) {
    int32_t words[sizeof(*in) / sizeof(int32_t)];
    memcpy(words, in, sizeof(words));
    DDSProtocol_copy(out, 0, words, 0, 60);
    // Written explicitly, because the status belongs to the caller and could hold an older value
    // here.
    out->words[60] = 0;
    DDSProtocol_copy(out, 61, words, 60, 12);
    DDSProtocol_handleFromGuid(out, &words[72]);
    DDSProtocol_copy(out, 79, words, 76, 2);
}

// Only source words 0 to 39 are used, in two blocks: 0 to 31 stay in place and 32 to 39 go to 48
// to 55. The rest is filled, so that every word of the status is written: 32 + 16 + 8 + 5 + 12 + 6
// + 2 = 81.
void DDS_DataWriterProtocolStatus_from_presentation_locator_statusI(
    DDS_DataWriterProtocolStatus *out, const COMMENDMatchedSubscriptionStatistics *in) {
    int32_t words[sizeof(*in) / sizeof(int32_t)];
    memcpy(words, in, sizeof(words));
    DDSProtocol_copy(out, 0, words, 0, 32);
    // These sixteen words lie between the two copied blocks. Zero stands for counters that the
    // destination's record does not carry.
    DDSProtocol_fill(out, 32, 47, 0);
    DDSProtocol_copy(out, 48, words, 32, 8);
    DDSProtocol_fill(out, 56, 60, 0);
    // Here the absent value is -1, not 0. Two neighbouring words filled this way also read as -1
    // when taken together as one 64-bit number.
    DDSProtocol_fill(out, 61, 72, -1);
    // One destination does not identify one reader, so no handle is given.
    DDSProtocol_handleNil(out);
    DDSProtocol_fill(out, 79, 80, -1);
}

namespace {

// Carries over the kind, the address and the port; all other fields of the engine's locator stay
// zero from the initializer.
QAVNetioLocator DDSProtocol_locatorFrom(const DDS_Locator_t &locator) {
    QAVNetioLocator out = {};
    out.transport = locator.kind;
    // The copy below is sized by the engine's array but reads from the application's, so a
    // difference in size would read past one or leave part of the other unset.
    static_assert(sizeof(out.address.octets) == DDS_LOCATOR_ADDRESS_LENGTH_MAX, "addresses of 16 octets");
    memcpy(out.address.octets, locator.address, sizeof(out.address.octets));
    out.port = locator.port;
    out.encapsulationCount = 0;
    return out;
}

// Whether the reader is one of the writer's matched readers now. The engine keeps no statistics
// of a reader it does not know and would answer zeros for it, as if it were a silent match.
DDS_ReturnCode_t DDSProtocol_checkMatched(DDS_DataWriter *self, const DDS_InstanceHandle_t *reader,
                                          const char *method, REDAWorker *worker) {
    // Set by the begin call, then needed by each step and by the end call. When begin fails the
    // function returns without an end call.
    REDACursor *iterator = nullptr;
    if (!PRESPsWriter_beginGetMatchingPsReaders(self->presentation_writer, &iterator, nullptr, worker)) {
        DDSDataWriter_log(QAVLog_LEVEL_ERROR, method, &DDS_LOG_GET_FAILURE_s,
                          "PRESPsWriter_beginGetMatchingPsReaders");
        return DDS_RETCODE_ERROR;
    }
    // Both sides go through the same handle-to-GUID conversion, so the comparison is between GUIDs
    // and not between the bytes of two handles.
    const MIGGuid wanted = DDS_DomainParticipant_guid_from_handleI(reader);
    bool found = false;
    PRESInstanceHandle next = {};
    // found is tested first, so the iterator does not advance past a match. The loop leaves
    // through its condition alone, so the end call after it runs whether or not the reader was
    // found.
    while (!found && PRESPsWriter_getNextMatchingPsReader(self->presentation_writer, nullptr, iterator, &next,
                                                          worker)) {
        // The iterator yields the engine's handle type, while the conversion takes the
        // application's. The bytes are copied across, which the assertion on equal sizes supports.
        DDS_InstanceHandle_t handle = {};
        static_assert(sizeof(handle) == sizeof(next), "the handles share their layout");
        memcpy(&handle, &next, sizeof(handle));
        const MIGGuid matched = DDS_DomainParticipant_guid_from_handleI(&handle);
        // MIGGuid_compare gives 0 for equal GUIDs.
        found = MIGGuid_compare(&matched, &wanted) == 0;
    }
    (void)PRESPsWriter_endGetMatchingPsReaders(self->presentation_writer, iterator, worker);
    // An unknown reader gets its own return code, so that a caller can tell it from the failed
    // iteration above, which gives DDS_RETCODE_ERROR.
    if (!found) {
        DDSDataWriter_log(QAVLog_LEVEL_ERROR, method, &DDS_LOG_GET_FAILURE_s, "matched subscription");
        return DDS_RETCODE_PRECONDITION_NOT_MET;
    }
    return DDS_RETCODE_OK;
}

// The steps every protocol getter shares after its own argument check.
// matchedReader (NULL for none): the reader whose statistics are asked, which must be matched.
template <typename Pres, typename Get, typename Convert>
DDS_ReturnCode_t DDSProtocol_get(DDS_DataWriter *self, DDS_DataWriterProtocolStatus *status,
                                 const DDS_InstanceHandle_t *matchedReader, Get get, Convert convert,
                                 const char *shortName, const char *method) {
    // Set by the query check and handed on to the match check and the getter, so neither may run
    // before that check has succeeded.
    REDAWorker *worker = nullptr;
    DDS_ReturnCode_t checked = DDS_DataWriter_check_queryI(self, status, "status", true, method, &worker);
    // Skipped for the writer's own statistics and for a query by locator, which both pass NULL.
    if (checked == DDS_RETCODE_OK && matchedReader != nullptr) {
        checked = DDSProtocol_checkMatched(self, matchedReader, method, worker);
    }
    // Catches a failure of either check. The code is passed on as it is, and no statistics have
    // been read yet.
    if (checked != DDS_RETCODE_OK) {
        return checked;
    }
    Pres pres = {};
    // The getter reports only success or failure, so every failure becomes DDS_RETCODE_ERROR, with
    // shortName telling in the log which query it was.
    if (!get(&pres, worker)) {
        DDSDataWriter_log(QAVLog_LEVEL_ERROR, method, &DDS_LOG_FAILURE_s, shortName);
        return DDS_RETCODE_ERROR;
    }
    // Runs only on a complete record, so a failed read does not reach the caller's status through
    // the conversion.
    convert(status, &pres);
    return DDS_RETCODE_OK;
}

// Looks at the flag alone: the length and the octets of the handle are not examined.
bool DDSProtocol_validHandle(const DDS_InstanceHandle_t *handle) {
    return handle != nullptr && handle->is_valid != 0;
}

// Steps 6 and 7 of the locator query: the destinations into the sequence, within its maximum.
DDS_ReturnCode_t DDSMatched_fillLocators(DDS_LocatorSeq *locators, const QAVNetioLocator *destinations,
                                         int32_t count, bool owned, const char *method) {
    // Read once, because nothing in the loop changes the capacity of the sequence.
    const DDS_Long maximum = DDS_LocatorSeq_get_maximum(locators);
    // Earlier elements are dropped first, so even when the loop stops early the sequence holds
    // only destinations from this call.
    DDS_LocatorSeq_set_length(locators, 0);
    for (int32_t index = 0; index < count; ++index) {
        // With a maximum of 2 and a count of 3, elements 0 and 1 are stored, and index 2 ends the
        // call with the length left at 2.
        if (index >= maximum) {
            // The caller has already grown an owned sequence to the count, so running out here
            // means that the two disagree, which is an error and not a matter of space.
            if (owned) {
                DDSDataWriter_log(QAVLog_LEVEL_ERROR, method, &DDS_LOG_FAILURE_s,
                                  "matchingDestinationsCount inconsistent with sequenceMaxLength");
                return DDS_RETCODE_ERROR;
            }
            // Memory lent by the application is not grown. It keeps the destinations that fitted,
            // and the return code tells that there were more.
            DDSDataWriter_log(QAVLog_LEVEL_WARNING, method, &DDS_LOG_FAILURE_s, "sequence out of space");
            return DDS_RETCODE_OUT_OF_RESOURCES;
        }
        // The length grows before the reference is taken, so that the element lies within the
        // sequence when it is written.
        DDS_LocatorSeq_set_length(locators, index + 1);
        DDS_Locator_t *element = DDS_LocatorSeq_get_reference(locators, index);
        element->kind = destinations[index].transport;
        element->port = destinations[index].port;
        // The size comes from the application's array; DDSProtocol_locatorFrom asserts that it
        // matches the engine's address of 16 octets.
        memcpy(element->address, destinations[index].address.octets, sizeof(element->address));
    }
    return DDS_RETCODE_OK;
}

// Steps 6 to 8 of the matched data query, once the property is read.
DDS_ReturnCode_t DDSMatched_copyData(DDS_SubscriptionBuiltinTopicData *data,
                                     const PRESPsRemoteReaderProperty &property,
                                     const DDS_MatchedEndpointBuffers &buffers, const MIGGuid &reader,
                                     const char *method) {
    // Nonzero means failure here. Room for four locators is arranged before the property is copied
    // into the record.
    if (DDS_LocatorSeq_ensure_maximumI(&data->unicast_locators, 4) != 0) {
        DDSDataWriter_log(QAVLog_LEVEL_ERROR, method, &DDS_LOG_GET_FAILURE_s, "unicast_locators");
        return DDS_RETCODE_ERROR;
    }
    if (DDS_LocatorSeq_ensure_maximumI(&data->multicast_locators, 4) != 0) {
        DDSDataWriter_log(QAVLog_LEVEL_ERROR, method, &DDS_LOG_GET_FAILURE_s, "multicast_locators");
        return DDS_RETCODE_ERROR;
    }
    const DDS_ReturnCode_t copied =
        DDS_SubscriptionBuiltinTopicData_copy_from_presentation_propertyI(data, &property);
    // The copy's own code is returned, unlike the two steps above, which answer DDS_RETCODE_ERROR.
    if (copied != DDS_RETCODE_OK) {
        DDSDataWriter_log(QAVLog_LEVEL_ERROR, method, &DDS_LOG_COPY_FAILURE_s, "subscription_data");
        return copied;
    }
    // The names come from the buffers prepared with the property, so the buffers must still exist
    // here, and the caller must already have provided both name strings.
    DDS_MatchedEndpointBuffers_copy_namesI(&buffers, data->topic_name, data->type_name);
    // All three keys are derived from the one GUID of the reader.
    DDS_BuiltinTopicKey_set_endpoint_keysI(&data->key, &data->participant_key, &data->subscriber_key, reader);
    return DDS_RETCODE_OK;
}

}  // namespace

// ---- protocol statistics ----

DDS_ReturnCode_t DDS_DataWriter_get_datawriter_protocol_status_ex(DDS_DataWriter *self,
                                                                  DDS_DataWriterProtocolStatus *status,
                                                                  DDS_Boolean clear_change) {
    // The record type is named because it cannot be deduced from the lambda. No matched reader is
    // passed, since these are the writer's own statistics.
    return DDSProtocol_get<COMMENDLocalWriterStatistics>(
        self, status, nullptr,
        [&](COMMENDLocalWriterStatistics *pres, REDAWorker *worker) {
            // The comparison turns any nonzero DDS_Boolean into true.
            return PRESPsWriter_getDataWriterProtocolStatus(self->presentation_writer, pres,
                                                            clear_change != DDS_BOOLEAN_FALSE, worker);
        },
        DDS_DataWriterProtocolStatus_from_presentation_statusI, "getDataWriterProtocolStatus",
        "DDS_DataWriter_get_datawriter_protocol_status_ex");
}

DDS_ReturnCode_t DDS_DataWriter_get_datawriter_protocol_status(DDS_DataWriter *self,
                                                               DDS_DataWriterProtocolStatus *status) {
    // Asks for the changes to be cleared by the read. A caller that wants to keep them uses the
    // _ex form with DDS_BOOLEAN_FALSE.
    return DDS_DataWriter_get_datawriter_protocol_status_ex(self, status, DDS_BOOLEAN_TRUE);
}

DDS_ReturnCode_t DDS_DataWriter_get_matched_subscription_datawriter_protocol_status_ex(
    DDS_DataWriter *self, DDS_DataWriterProtocolStatus *status,
    const DDS_InstanceHandle_t *subscription_handle, DDS_Boolean clear_change) {
    static const char *const METHOD_NAME =
        "DDS_DataWriter_get_matched_subscription_datawriter_protocol_status_ex";
    // A null self or status is left to the check inside DDSProtocol_get, so the handle is blamed
    // only when the other two arguments are present.
    if (self != nullptr && status != nullptr && !DDSProtocol_validHandle(subscription_handle)) {
        DDSDataWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s, "subscription_handle");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    // The handle goes in twice: as an argument, so that the match is checked first, and in the
    // lambda, which runs only after that check.
    return DDSProtocol_get<COMMENDMatchedSubscriptionStatistics>(
        self, status, subscription_handle,
        [&](COMMENDMatchedSubscriptionStatistics *pres, REDAWorker *worker) {
            const MIGGuid reader = DDS_DomainParticipant_guid_from_handleI(subscription_handle);
            return PRESPsWriter_getMatchedSubscriptionDataWriterProtocolStatus(
                self->presentation_writer, pres, &reader, clear_change != DDS_BOOLEAN_FALSE, worker);
        },
        DDS_DataWriterProtocolStatus_from_presentation_matched_statusI,
        "getMatchedSubscriptionDataWriterProtocolStatus", METHOD_NAME);
}

DDS_ReturnCode_t DDS_DataWriter_get_matched_subscription_datawriter_protocol_status(
    DDS_DataWriter *self, DDS_DataWriterProtocolStatus *status,
    const DDS_InstanceHandle_t *subscription_handle) {
    return DDS_DataWriter_get_matched_subscription_datawriter_protocol_status_ex(
        self, status, subscription_handle, DDS_BOOLEAN_TRUE);
}

DDS_ReturnCode_t DDS_DataWriter_get_matched_subscription_datawriter_protocol_status_by_locator_ex(
    DDS_DataWriter *self, DDS_DataWriterProtocolStatus *status, const DDS_Locator_t *locator,
    DDS_Boolean clear_change) {
    static const char *const METHOD_NAME =
        "DDS_DataWriter_get_matched_subscription_datawriter_protocol_status_by_locator_ex";
    // The locator must be tested here, because the lambda dereferences it and DDSProtocol_get
    // knows nothing of it.
    if (self != nullptr && status != nullptr && locator == nullptr) {
        DDSDataWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s, "locator");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    // NULL for the matched reader skips the match check: a locator names a destination, not one
    // reader.
    return DDSProtocol_get<COMMENDMatchedSubscriptionStatistics>(
        self, status, nullptr,
        [&](COMMENDMatchedSubscriptionStatistics *pres, REDAWorker *worker) {
            const QAVNetioLocator destination = DDSProtocol_locatorFrom(*locator);
            return PRESPsWriter_getMatchedSubscriptionDataWriterProtocolStatusByLocator(
                self->presentation_writer, pres, &destination, clear_change != DDS_BOOLEAN_FALSE, worker);
        },
        DDS_DataWriterProtocolStatus_from_presentation_locator_statusI,
        "getMatchedSubscriptionDataWriterProtocolStatusByLocator", METHOD_NAME);
}

DDS_ReturnCode_t DDS_DataWriter_get_matched_subscription_datawriter_protocol_status_by_locator(
    DDS_DataWriter *self, DDS_DataWriterProtocolStatus *status, const DDS_Locator_t *locator) {
    return DDS_DataWriter_get_matched_subscription_datawriter_protocol_status_by_locator_ex(
        self, status, locator, DDS_BOOLEAN_TRUE);
}

// ---- matched readers' locators and data ----

DDS_ReturnCode_t DDS_DataWriter_get_matched_subscription_locators(DDS_DataWriter *self,
                                                                  DDS_LocatorSeq *locators) {
    static const char *const METHOD_NAME = "DDS_DataWriter_get_matched_subscription_locators";
    REDAWorker *worker = nullptr;
    const DDS_ReturnCode_t checked =
        DDS_DataWriter_check_queryI(self, locators, "locators", true, METHOD_NAME, &worker);
    if (checked != DDS_RETCODE_OK) {
        return checked;
    }
    // Built only after the query check, because it uses self and the worker which that check
    // supplies.
    DDS_EntityActivityGuard activity(&self->as_entity, worker, &DDS_ACTIVITY_GET_MATCHED_s, 0, "Subs",
                                     DDS_DataWriter_get_topic_descriptionI(self));
    const bool owned = DDS_LocatorSeq_has_ownership(locators) != DDS_BOOLEAN_FALSE;
    // A null array asks for the number alone; the second call below fetches the destinations
    // themselves.
    const int32_t count = PRESPsWriter_getMatchedDestinations(self->presentation_writer, nullptr, worker);
    if (count == 0) {
        return DDS_RETCODE_OK;
    }
    // Only an owned sequence is enlarged: with 5 destinations and a maximum of 3 it grows to 5. A
    // lent one keeps its 3, and DDSMatched_fillLocators reports the shortage.
    if (owned && DDS_LocatorSeq_get_maximum(locators) < count &&
        !DDS_LocatorSeq_set_maximum(locators, count)) {
        DDSDataWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_SET_FAILURE_s, "maximum");
        return DDS_RETCODE_ERROR;
    }
    std::vector<QAVNetioLocator> destinations;
    destinations.resize(static_cast<size_t>(count));
    // Destinations may have been added since they were counted: only those that fit are read.
    const int32_t found =
        PRESPsWriter_getMatchedDestinations(self->presentation_writer, destinations.data(), worker);
    if (found < 1) {
        return DDS_RETCODE_OK;
    }
    // The smaller number limits the loop to the vector's elements: counted 3 and found 5 gives 3,
    // counted 3 and found 2 gives 2.
    return DDSMatched_fillLocators(locators, destinations.data(), found < count ? found : count, owned,
                                   METHOD_NAME);
}

DDS_ReturnCode_t DDS_DataWriter_get_matched_subscription_data(
    DDS_DataWriter *self, DDS_SubscriptionBuiltinTopicData *subscription_data,
    const DDS_InstanceHandle_t *subscription_handle) {
    static const char *const METHOD_NAME = "DDS_DataWriter_get_matched_subscription_data";
    // The same order of blame as in the statistics getters: a null self or record is left to the
    // query check that follows.
    if (self != nullptr && subscription_data != nullptr && !DDSProtocol_validHandle(subscription_handle)) {
        DDSDataWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s, "subscription_handle");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    REDAWorker *worker = nullptr;
    const DDS_ReturnCode_t checked =
        DDS_DataWriter_check_queryI(self, subscription_data, "subscription_data", true, METHOD_NAME, &worker);
    if (checked != DDS_RETCODE_OK) {
        return checked;
    }
    DDS_EntityActivityGuard activity(&self->as_entity, worker, &DDS_ACTIVITY_GET_MATCHED_DATA_s, 0, "Subs",
                                     DDS_DataWriter_get_topic_descriptionI(self));
    // Both names are passed by address, so that the strings can be put in place before
    // DDSMatched_copyData writes into them at the end.
    if (!DDS_MatchedEndpoint_ensure_namesI(&subscription_data->topic_name, &subscription_data->type_name,
                                           METHOD_NAME)) {
        return DDS_RETCODE_ERROR;
    }
    DDS_DomainParticipant *participant = self->as_entity.participant;
    PRESPsRemoteReaderProperty property = {};
    DDS_MatchedEndpointBuffers buffers;
    // Has to come before the property is read, since it sets up the property and the buffers
    // together. Both are locals, so they last until the data has been copied out.
    DDS_MatchedEndpointBuffers_prepareI(&buffers, &property, participant);
    const MIGGuid reader = DDS_DomainParticipant_guid_from_handleI(subscription_handle);
    int32_t failReason = PRES_RETCODE_OK;
    // The query names both ends, the writer's GUID and the reader's, so it asks about this match
    // and not just about a known reader.
    if (!PRESPsService_getRemoteReaderProperty(participant->service.service, &failReason, &property,
                                               &self->presentation_writer->head.guid, &reader, worker)) {
        DDSDataWriter_log(QAVLog_LEVEL_WARNING, METHOD_NAME, &DDS_LOG_GET_FAILURE_s, "subscription_data");
        // Not found: the reader is not matched with this writer.
        return failReason == PRES_RETCODE_NOT_FOUND
                   ? DDS_RETCODE_PRECONDITION_NOT_MET
                   : DDS_ReturnCode_from_presentation_return_codeI(failReason);
    }
    return DDSMatched_copyData(subscription_data, property, buffers, reader, METHOD_NAME);
}

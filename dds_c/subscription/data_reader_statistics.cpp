// A data reader's cache status and protocol statistics: the checks every statistics getter
// shares, the presentation reader's queue and engine counters read, and their conversion into the
// application's records.

#include "dds_c/dds_data_reader_statistics.h"

#include <cstring>

#include "commend/reader/reader_statistics.h"
#include "dds_c/participant/participant_accessors.h"
#include "dds_c/participant/participant_lookup.h"
#include "dds_c/subscription/data_reader_impl.h"
#include "dds_c/types/dds_log.h"
#include "pres/reader/ps_reader_delivery.h"
#include "pres/reader/ps_reader_historical.h"

// Answers three queries about a data reader, each in a short form and an _ex form that takes
// clear_change: its cache counts, its own protocol counters and those of one matched writer. A
// query first passes the shared admission, which also yields the caller's worker, then has the
// presentation reader fill a zeroed local record, and converts that into the application's record
// as the last step. The application's record is thus left untouched when a query fails. The short
// forms pass DDS_BOOLEAN_TRUE, so reading through them also asks for the protocol changes to be
// cleared.
#define DDSDataReaderStatistics_log(level, method, ...) \
    DDSLog_logIf(DDS_SUBMODULE_MASK_DATAREADER, level, method, __VA_ARGS__)

namespace {

// Arguments, enabling and the caller's thread, in that order; OK to go on.
DDS_ReturnCode_t DDSReaderStatistics_admit(DDS_DataReader *reader, const void *status, const char *methodName,
                                           REDAWorker **worker) {
    // Both pointers are tested before anything is read through reader. When both are null the line
    // names self, since reader is looked at first.
    if (reader == nullptr || status == nullptr) {
        DDSDataReaderStatistics_log(QAVLog_LEVEL_ERROR, methodName, &DDS_LOG_BAD_PARAMETER_s,
                                    reader == nullptr ? "self" : "status");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    DDS_Entity *entity = &reader->as_entity;
    // When an argument was null or the reader is not enabled, *worker has not been written, so a
    // caller may use its worker only after DDS_RETCODE_OK.
    if (!DDS_Entity_is_enabledI(entity)) {
        DDSDataReaderStatistics_log(QAVLog_LEVEL_ERROR, methodName, &DDS_LOG_NOT_ENABLED);
        return DDS_RETCODE_NOT_ENABLED;
    }
    *worker = DDS_DomainEntity_get_workerI(entity);
    // The legality test is asked about the calling thread, so the worker has to be fetched before
    // it.
    if (!DDS_DomainParticipant_is_operation_legalI(entity->participant, entity->exclusive_area,
                                                   DDS_BOOLEAN_FALSE, nullptr, *worker)) {
        DDSDataReaderStatistics_log(QAVLog_LEVEL_ERROR, methodName, &DDS_LOG_ILLEGAL_OPERATION);
        return DDS_RETCODE_ILLEGAL_OPERATION;
    }
    return DDS_RETCODE_OK;
}

DDS_DataReaderProtocolCount DDSReaderStatistics_count(const COMMENDStatisticsCounter &in) {
    return {static_cast<DDS_LongLong>(in.total), static_cast<DDS_LongLong>(in.change)};
}

DDS_DataReaderProtocolSequenceNumber DDSReaderStatistics_sn(const REDASequenceNumber &in) {
    return {in.high, in.low};
}

// High word -1 over a low word of all ones reads as one 64 bit value: -1 * 4294967296 + 4294967295
// = -1. It fills the sequence number fields that the reader-wide form does not answer.
constexpr DDS_DataReaderProtocolSequenceNumber DDS_READER_STATISTICS_SN_UNKNOWN = {-1, 0xffffffffu};

// The counters both forms share: the engine's of the reader or of one matched writer.
template <typename Engine>
void DDSReaderStatistics_fromEngine(DDS_DataReaderProtocolStatus *out, const Engine &in) {
    // The template works by field name, so both engine records need these fields spelled alike,
    // and a counter added here must exist in both. Fields the two forms do not share are left to
    // the callers, which reset the record before calling.
    out->received_sample_count = DDSReaderStatistics_count(in.receivedSampleCount);
    out->received_sample_bytes = DDSReaderStatistics_count(in.receivedSampleBytes);
    out->duplicate_sample_count = DDSReaderStatistics_count(in.duplicateSampleCount);
    out->duplicate_sample_bytes = DDSReaderStatistics_count(in.duplicateSampleBytes);
    out->received_heartbeat_count = DDSReaderStatistics_count(in.receivedHeartbeatCount);
    out->received_heartbeat_bytes = DDSReaderStatistics_count(in.receivedHeartbeatBytes);
    out->sent_ack_count = DDSReaderStatistics_count(in.sentAckCount);
    out->sent_ack_bytes = DDSReaderStatistics_count(in.sentAckBytes);
    out->sent_nack_count = DDSReaderStatistics_count(in.sentNackCount);
    out->sent_nack_bytes = DDSReaderStatistics_count(in.sentNackBytes);
    out->received_gap_count = DDSReaderStatistics_count(in.receivedGapCount);
    out->received_gap_bytes = DDSReaderStatistics_count(in.receivedGapBytes);
    out->rejected_sample_count = DDSReaderStatistics_count(in.rejectedSampleCount);
}

// The reader's own: the engine's counters, and the samples its queue's content and time filters
// passed over (their since-reset parts are the changes).
void DDSReaderStatistics_fromReader(DDS_DataReaderProtocolStatus *out,
                                    const PRESDataReaderProtocolStatus &in) {
    *out = DDS_DataReaderProtocolStatus{};
    // The reset comes before this, so a field not set in this function, such as
    // uncommitted_sample_count, reports its initial value and not what the caller's record held
    // before.
    DDSReaderStatistics_fromEngine(out, in.engine);
    const PRESCstReaderCollatorStatistics &q = in.queue;
    // Both filters are folded into one counter. With 5 samples passed over by content and 3 by
    // time, 2 and 1 of them since the reset, the result is a total of 8 and a change of 3.
    out->filtered_sample_count = {q.contentFilteredSamples + q.timeFilteredSamples,
                                  q.contentFilteredSamplesSinceReset + q.timeFilteredSamplesSinceReset};
    out->filtered_sample_bytes = {q.contentFilteredBytes + q.timeFilteredBytes,
                                  q.contentFilteredBytesSinceReset + q.timeFilteredBytesSinceReset};
    // Sequence numbers run per writer, and a reader may be matched with several, so the
    // reader-wide form has no single first, last or committed number to give.
    out->first_available_sample_sequence_number = DDS_READER_STATISTICS_SN_UNKNOWN;
    out->last_available_sample_sequence_number = DDS_READER_STATISTICS_SN_UNKNOWN;
    out->last_committed_sample_sequence_number = DDS_READER_STATISTICS_SN_UNKNOWN;
}

// Conversion for one matched writer, whose sequence numbers can be given because they belong to a
// single stream. The filtered counts are not set here and keep their reset value.
void DDSReaderStatistics_fromMatched(DDS_DataReaderProtocolStatus *out,
                                     const COMMENDMatchedPublicationStatistics &in) {
    *out = DDS_DataReaderProtocolStatus{};
    DDSReaderStatistics_fromEngine(out, in);
    out->first_available_sample_sequence_number = DDSReaderStatistics_sn(in.firstAvailableSn);
    out->last_available_sample_sequence_number = DDSReaderStatistics_sn(in.lastAvailableSn);
    out->last_committed_sample_sequence_number = DDSReaderStatistics_sn(in.lastCommittedSn);
    out->uncommitted_sample_count = static_cast<DDS_Long>(in.missingSampleCount);
}

// Whether the writer is one of the reader's matched writers now. The engine keeps no statistics
// of a writer it does not know and would answer zeros for it, as if it were a silent match.
DDS_ReturnCode_t DDSReaderStatistics_checkMatched(DDS_DataReader *reader, const MIGGuid &writer,
                                                  const char *methodName, REDAWorker *worker) {
    REDACursor *iterator = nullptr;
    int32_t sizeHint = 0;
    if (!PRESPsReader_beginGetMatchingPsWriters(reader->presentation_reader, &iterator, &sizeHint, worker)) {
        DDSDataReaderStatistics_log(QAVLog_LEVEL_ERROR, methodName, &DDS_LOG_GET_FAILURE_s,
                                    "PRESPsReader_beginGetMatchingPsWriters");
        return DDS_RETCODE_ERROR;
    }
    bool found = false;
    PRESInstanceHandle next = {};
    // found is tested first, so a match stops the walk before another handle overwrites next: if
    // the second of three writers matches, two are fetched. Both ways out of the loop lead through
    // the call that ends the iteration, so nothing may return from inside it.
    while (!found && PRESPsReader_getNextMatchingPsWriter(reader->presentation_reader, nullptr, iterator,
                                                          &next, worker)) {
        DDS_InstanceHandle_t handle = {};
        // The presentation handle is copied byte for byte into the API's type, which holds only
        // while the two have one layout. The assertion stops the build when their sizes part.
        static_assert(sizeof(handle) == sizeof(next), "the handles share their layout");
        memcpy(&handle, &next, sizeof(handle));
        const MIGGuid matched = DDS_DomainParticipant_guid_from_handleI(&handle);
        found = MIGGuid_compare(&matched, &writer) == 0;
    }
    (void)PRESPsReader_endGetMatchingPsWriters(reader->presentation_reader, iterator, worker);
    if (!found) {
        DDSDataReaderStatistics_log(QAVLog_LEVEL_ERROR, methodName, &DDS_LOG_GET_FAILURE_s,
                                    "matched publication");
        return DDS_RETCODE_PRECONDITION_NOT_MET;
    }
    return DDS_RETCODE_OK;
}

}  // namespace

// Reports the present and the peak number of samples in the reader's queue. clear_change has no
// effect here, so TRUE and FALSE give the same answer.
DDS_ReturnCode_t DDS_DataReader_get_datareader_cache_status_ex(DDS_DataReader *self,
                                                               DDS_DataReaderCacheStatus *status,
                                                               DDS_Boolean clear_change) {
    static const char *const METHOD_NAME = "DDS_DataReader_get_datareader_cache_status_ex";
    (void)clear_change;  // the cache counts are never reset
    REDAWorker *worker = nullptr;
    const DDS_ReturnCode_t admitted = DDSReaderStatistics_admit(self, status, METHOD_NAME, &worker);
    if (admitted != DDS_RETCODE_OK) {
        return admitted;
    }
    PRESCstReaderCollatorStatistics statistics = {};
    if (!PRESPsReader_getDataReaderCacheStatus(self->presentation_reader, &statistics, worker)) {
        DDSDataReaderStatistics_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_FAILURE_s,
                                    "getDataReaderCacheStatus");
        return DDS_RETCODE_ERROR;
    }
    // The queue keeps the present count first.
    status->sample_count_peak = statistics.peakSamples;
    status->sample_count = statistics.currentSamples;
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_DataReader_get_datareader_cache_status(DDS_DataReader *self,
                                                            DDS_DataReaderCacheStatus *status) {
    return DDS_DataReader_get_datareader_cache_status_ex(self, status, DDS_BOOLEAN_TRUE);
}

// Reader-wide protocol counters. The request to clear travels with the read in a single call, so
// there is no separate reset step here that would have to be kept in order with it.
DDS_ReturnCode_t DDS_DataReader_get_datareader_protocol_status_ex(DDS_DataReader *self,
                                                                  DDS_DataReaderProtocolStatus *status,
                                                                  DDS_Boolean clear_change) {
    static const char *const METHOD_NAME = "DDS_DataReader_get_datareader_protocol_status_ex";
    REDAWorker *worker = nullptr;
    const DDS_ReturnCode_t admitted = DDSReaderStatistics_admit(self, status, METHOD_NAME, &worker);
    if (admitted != DDS_RETCODE_OK) {
        return admitted;
    }
    PRESDataReaderProtocolStatus statistics = {};
    // The flag is compared with FALSE, so any other value counts as a request to clear, and a
    // plain bool is passed on.
    if (!PRESPsReader_getDataReaderProtocolStatus(self->presentation_reader, &statistics,
                                                  clear_change != DDS_BOOLEAN_FALSE, worker)) {
        DDSDataReaderStatistics_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_FAILURE_s,
                                    "getDataReaderProtocolStatus");
        return DDS_RETCODE_ERROR;
    }
    DDSReaderStatistics_fromReader(status, statistics);
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_DataReader_get_datareader_protocol_status(DDS_DataReader *self,
                                                               DDS_DataReaderProtocolStatus *status) {
    return DDS_DataReader_get_datareader_protocol_status_ex(self, status, DDS_BOOLEAN_TRUE);
}

// Protocol counters of one matched writer, named by its instance handle. The order of the steps
// matters: the handle must be known to be valid before it is turned into a GUID, and the walk over
// the matched writers and the read of the counters both need the worker that the admission yields.
DDS_ReturnCode_t DDS_DataReader_get_matched_publication_datareader_protocol_status_ex(
    DDS_DataReader *self, DDS_DataReaderProtocolStatus *status,
    const DDS_InstanceHandle_t *publication_handle, DDS_Boolean clear_change) {
    static const char *const METHOD_NAME =
        "DDS_DataReader_get_matched_publication_datareader_protocol_status_ex";
    // The handle is judged here only when self and status are present. With either of them null
    // this test is skipped, and the admission below refuses the call and names that argument
    // instead. Past both, publication_handle can be dereferenced.
    if (self != nullptr && status != nullptr &&
        (publication_handle == nullptr || !publication_handle->is_valid)) {
        DDSDataReaderStatistics_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s,
                                    "publication_handle");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    REDAWorker *worker = nullptr;
    const DDS_ReturnCode_t admitted = DDSReaderStatistics_admit(self, status, METHOD_NAME, &worker);
    if (admitted != DDS_RETCODE_OK) {
        return admitted;
    }
    const MIGGuid writer = DDS_DomainParticipant_guid_from_handleI(publication_handle);
    const DDS_ReturnCode_t matched = DDSReaderStatistics_checkMatched(self, writer, METHOD_NAME, worker);
    if (matched != DDS_RETCODE_OK) {
        return matched;
    }
    COMMENDMatchedPublicationStatistics statistics = {};
    if (!PRESPsReader_getMatchedPublicationDataReaderProtocolStatus(
            self->presentation_reader, &statistics, &writer, clear_change != DDS_BOOLEAN_FALSE, worker)) {
        DDSDataReaderStatistics_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_FAILURE_s,
                                    "getMatchedPublicationDataReaderProtocolStatus");
        return DDS_RETCODE_ERROR;
    }
    DDSReaderStatistics_fromMatched(status, statistics);
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_DataReader_get_matched_publication_datareader_protocol_status(
    DDS_DataReader *self, DDS_DataReaderProtocolStatus *status,
    const DDS_InstanceHandle_t *publication_handle) {
    return DDS_DataReader_get_matched_publication_datareader_protocol_status_ex(
        self, status, publication_handle, DDS_BOOLEAN_TRUE);
}

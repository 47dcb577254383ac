#pragma once
// The participant every C API benchmark and peer starts from: the default QoS, sending over the
// private namespace's loopback (its only interface), with the benchmarks' "Blob" type registered.

#include "bench/support/bench_blob.h"
#include "dds_c/dds_data_reader.h"
#include "dds_c/dds_data_writer.h"
#include "dds_c/dds_domain_participant.h"
#include "dds_c/dds_domain_participant_factory.h"
#include "dds_c/dds_sample_info_seq.h"
#include "wire/cdr/type_plugin.h"

namespace benchsupport {

struct CParticipantOptions {
    // UDPv4 alone, as raw UDP and ddsperf beside it: no shared-memory transport.
    bool udpv4Only = true;
    // Initial participant announcements every 50-100 ms instead of the default's pace.
    bool fastAnnouncements = false;
    // The participant's lease in milliseconds, asserted at a third of it; 0: the default.
    int32_t leaseMs = 0;
};

// A participant of `domain` with `plugin` registered as "Blob" (kept by the caller while the
// participant lives); NULL when the participant or the registration failed (nothing left then).
DDS_DomainParticipant *CParticipant_create(DDS_DomainParticipantFactory *factory, DDS_DomainId_t domain,
                                           PRESTypePlugin *plugin, const CParticipantOptions &options = {});

// Deletes the participant's entities and the participant; NULL is ignored.
void CParticipant_delete(DDS_DomainParticipantFactory *factory, DDS_DomainParticipant *participant);

// A reliable writer of "Blob" on topic `name` (the participant's, made on first use) in a
// publisher of its own: keep-last 1 when historySamples is 0 (the round trips), else keep-all
// within historySamples samples with a heartbeat every historySamples/16 samples and every 100 ms
// (the throughput). NULL on a failure.
DDS_DataWriter *CParticipant_writer(DDS_DomainParticipant *p, const char *name, int32_t historySamples);

// The matching reliable reader, with `listener` for `mask` (NULL and DDS_STATUS_MASK_NONE for none);
// keep-all readers answer heartbeats at once. NULL on a failure.
DDS_DataReader *CParticipant_reader(DDS_DomainParticipant *p, const char *name, int32_t historySamples,
                                    const DDS_DataReaderListener *listener, DDS_StatusMask mask);

// Takes on loan what `reader` holds (through `condition` when given) and hands every valid
// sample to use before the loan goes back: the number of valid samples, or -1 when the take or
// the return failed.
template <typename Use>
int32_t CParticipant_take(DDS_DataReader *reader, DDS_ReadCondition *condition, DDS_SampleInfoSeq *infos,
                          Use use) {
    DDS_Boolean isLoan = DDS_BOOLEAN_FALSE;
    void **samples = nullptr;
    DDS_Long count = 0;
    const DDS_ReturnCode_t result =
        condition != nullptr
            ? DDS_DataReader_read_or_take_w_condition_untypedI(
                  reader, &isLoan, &samples, &count, infos, 0, 0, DDS_BOOLEAN_TRUE, nullptr,
                  (DDS_Long)sizeof(BlobSample), DDS_LENGTH_UNLIMITED, condition, DDS_BOOLEAN_TRUE)
            : DDS_DataReader_read_or_take_untypedI(
                  reader, &isLoan, &samples, &count, infos, 0, 0, DDS_BOOLEAN_TRUE, nullptr,
                  (DDS_Long)sizeof(BlobSample), DDS_LENGTH_UNLIMITED, DDS_ANY_SAMPLE_STATE,
                  DDS_ANY_VIEW_STATE, DDS_ANY_INSTANCE_STATE, DDS_BOOLEAN_TRUE);
    if (result != DDS_RETCODE_OK) {
        return result == DDS_RETCODE_NO_DATA ? 0 : -1;
    }
    int32_t valid = 0;
    for (DDS_Long i = 0; i < count; ++i) {
        if (DDS_SampleInfoSeq_get_reference(infos, i)->valid_data) {
            ++valid;
            use(static_cast<const BlobSample *>(samples[i])->blob);
        }
    }
    return DDS_DataReader_return_loan_untypedI(reader, samples, count, infos) == DDS_RETCODE_OK ? valid : -1;
}

}  // namespace benchsupport

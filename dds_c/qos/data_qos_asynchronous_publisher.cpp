// The asynchronous publisher policy: the publisher's publishing and batch-flushing threads.
//
// A conversion that meets a value it cannot express still converts the rest, so that one bad
// field is reported once and the entity operation refuses the QoS as a whole.

#include "dds_c/qos/data_qos_presentation.h"
#include "dds_c/qos/thread_settings_presentation.h"
#include "dds_c/types/dds_log.h"

namespace {

// Logs the null self under the caller's name and hands back the code, so initialize and finalize
// can return this call directly.
DDS_ReturnCode_t DDSAsynchronousPublisher_badParameter(const char *methodName) {
    DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_ERROR, methodName, &DDS_LOG_BAD_PARAMETER_s, "self");
    return DDS_RETCODE_BAD_PARAMETER;
}

void DDSAsynchronousPublisher_unknownKind(const char *methodName) {
    DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_ERROR, methodName, &DDS_LOG_SET_FAILURE_s,
                 "blocking kind (unknown kind)");
}

// The three scalar fields are stored before the CPU list is converted, so they are set even when
// the function returns false. Only the CPU conversion can fail here; it takes the list and its
// rotation together and writes one bitmap.
bool DDSAsynchronousPublisher_threadToPresentation(const DDS_ThreadSettings_t &thread,
                                                   PRESPsThreadSettings *pres) {
    pres->priority = thread.priority;
    pres->stackSize = thread.stack_size;
    pres->mask = static_cast<int32_t>(thread.mask);
    return DDS_ThreadSettings_CpuListToBitmap(&pres->cpuBitmap, &thread.cpu_list, thread.cpu_rotation) ==
           DDS_RETCODE_OK;
}

// The reverse of the function above. One bitmap yields both the CPU list and the rotation, so both
// are outputs, and again only that step decides the result.
bool DDSAsynchronousPublisher_threadFromPresentation(DDS_ThreadSettings_t *thread,
                                                     const PRESPsThreadSettings &pres) {
    thread->priority = pres.priority;
    thread->stack_size = pres.stackSize;
    thread->mask = static_cast<DDS_ThreadSettingsKindMask>(pres.mask);
    return DDS_ThreadSettings_CpuListFromBitmap(&pres.cpuBitmap, &thread->cpu_list, &thread->cpu_rotation) ==
           DDS_RETCODE_OK;
}

// Both conversions ask this before storing a kind, so a value outside these two is never passed on
// in either direction. A newly supported kind has to be added here, or both conversions will
// refuse it.
bool DDSAsynchronousPublisher_isKnownKind(int32_t kind) {
    return kind == DDS_SEMAPHORE_BLOCKING_KIND || kind == DDS_SPIN_BLOCKING_KIND;
}

}  // namespace

extern "C" DDS_ReturnCode_t DDS_AsynchronousPublisherQosPolicy_initialize(
    DDS_AsynchronousPublisherQosPolicy *self) {
    if (self == nullptr) {
        return DDSAsynchronousPublisher_badParameter("DDS_AsynchronousPublisherQosPolicy_initialize");
    }
    // Both asynchronous paths start enabled, because the flags are phrased as disabling them.
    self->disable_asynchronous_write = DDS_BOOLEAN_FALSE;
    DDS_ThreadSettings_t_initialize(&self->thread);
    self->disable_asynchronous_batch = DDS_BOOLEAN_FALSE;
    DDS_ThreadSettings_t_initialize(&self->asynchronous_batch_thread);
    self->asynchronous_batch_blocking_kind = DDS_SEMAPHORE_BLOCKING_KIND;
    return DDS_RETCODE_OK;
}

extern "C" DDS_ReturnCode_t DDS_AsynchronousPublisherQosPolicy_finalize(
    DDS_AsynchronousPublisherQosPolicy *self) {
    if (self == nullptr) {
        return DDSAsynchronousPublisher_badParameter("DDS_AsynchronousPublisherQosPolicy_finalize");
    }
    // Only the two thread settings are finalized. The flags and the blocking kind are plain values
    // and keep what they held.
    DDS_ThreadSettings_t_finalize(&self->thread);
    DDS_ThreadSettings_t_finalize(&self->asynchronous_batch_thread);
    return DDS_RETCODE_OK;
}

// Neither pointer is checked, unlike in initialize and finalize, so the caller must pass both
// non-null.
DDS_ReturnCode_t AsynchronousPublisherQosPolicy_to_presentation_qos_policy(
    const DDS_AsynchronousPublisherQosPolicy *self, PRESAsynchronousPublisherQosPolicy *pres) {
    bool converted = true;
    // Only exactly 1 counts as true in this direction: a flag of 2 is stored as 0.
    pres->disableAsynchronousWrite = self->disable_asynchronous_write == 1 ? 1 : 0;
    // The compound assignment always evaluates its right side, so the batch thread below is still
    // converted after this one fails. Rewriting it as converted && call would skip the later
    // conversion.
    converted &=
        DDSAsynchronousPublisher_threadToPresentation(self->thread, &pres->asynchronousPublisherThread);
    pres->disableAsynchronousBatch = self->disable_asynchronous_batch == 1 ? 1 : 0;
    converted &= DDSAsynchronousPublisher_threadToPresentation(self->asynchronous_batch_thread,
                                                               &pres->asynchronousBatchThread);
    if (DDSAsynchronousPublisher_isKnownKind(self->asynchronous_batch_blocking_kind)) {
        pres->asynchronousBatchBlockingKind = self->asynchronous_batch_blocking_kind;
    } else {
        // An unknown kind is logged and the destination keeps the kind it had. A caller that gets
        // the failure code therefore must not read that field as converted.
        DDSAsynchronousPublisher_unknownKind("AsynchronousPublisherQosPolicy_to_presentation_qos_policy");
        converted = false;
    }
    return converted ? DDS_RETCODE_OK : DDS_RETCODE_BAD_PARAMETER;
}

DDS_ReturnCode_t AsynchronousPublisherQosPolicy_from_presentation_qos_policy(
    DDS_AsynchronousPublisherQosPolicy *self, const PRESAsynchronousPublisherQosPolicy *pres) {
    bool converted = true;
    // Any non-zero value counts as true in this direction, so 2 becomes 1.
    self->disable_asynchronous_write = pres->disableAsynchronousWrite != 0 ? 1 : 0;
    converted &=
        DDSAsynchronousPublisher_threadFromPresentation(&self->thread, pres->asynchronousPublisherThread);
    self->disable_asynchronous_batch = pres->disableAsynchronousBatch != 0 ? 1 : 0;
    converted &= DDSAsynchronousPublisher_threadFromPresentation(&self->asynchronous_batch_thread,
                                                                 pres->asynchronousBatchThread);
    if (DDSAsynchronousPublisher_isKnownKind(pres->asynchronousBatchBlockingKind)) {
        self->asynchronous_batch_blocking_kind = pres->asynchronousBatchBlockingKind;
    } else {
        DDSAsynchronousPublisher_unknownKind("AsynchronousPublisherQosPolicy_from_presentation_qos_policy");
        converted = false;
    }
    // One failed step or several give the same code. The fields that did convert stay written, and
    // nothing is rolled back.
    return converted ? DDS_RETCODE_OK : DDS_RETCODE_BAD_PARAMETER;
}

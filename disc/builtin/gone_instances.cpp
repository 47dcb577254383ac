/*
 * Collects, during one take, the handles of instances whose newest sample (rank 0) is not alive,
 * then has the reader forget them. The count returns to 0 afterwards, so the record can be reused.
 */
#include "disc/builtin/gone_instances.h"

#include "pres/reader/ps_reader_delivery.h"

void DISCGoneInstances_note(DISCGoneInstances *gone, const PRESSampleInfo &info) {
    if (info.instance_state == PRES_ALIVE_INSTANCE_STATE || info.sample_rank != 0 ||
        gone->count >= DISC_GONE_INSTANCES_TAKE_MAX) {
        return;
    }
    gone->handles[gone->count++] = DDS_InstanceHandle_to_presentationI(info.instance_handle);
}

void DISCGoneInstances_forget(DISCGoneInstances *gone, PRESPsReader *reader, REDAWorker *worker) {
    for (int32_t i = 0; i < gone->count; ++i) {
        (void)PRESPsReader_forgetInstance(reader, &gone->handles[i], worker);
    }
    gone->count = 0;
}

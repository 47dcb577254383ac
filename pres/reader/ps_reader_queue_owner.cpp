// Exclusive ownership of the keyless reader queue's implicit instance: which writer may take the
// owner's place, and the election among the writers when the owner goes.
#include "pres/reader/ps_reader_queue.h"
#include "pres/reader/ps_reader_queue_records.h"

namespace {

bool PRESPsReaderQueue_hasOwner(const PRESPsReaderQueue *queue) {
    const MIGGuid zero{};
    return MIGGuid_compare(&queue->ownerGuid, &zero) != 0;
}

}  // namespace

// A stronger writer wins; at equal strength the lower (or same) GUID, or anyone without owner.
int PRESPsReaderQueue_canTakeOwnership(PRESPsReaderQueue *queue,
                                       PRESPsReaderQueueRemoteWriterQueue *writerQueue) {
    if (writerQueue->ownershipStrength != queue->ownerStrength) {
        return writerQueue->ownershipStrength > queue->ownerStrength ? 1 : 0;
    }
    if (!PRESPsReaderQueue_hasOwner(queue)) {
        return 1;
    }
    return MIGGuid_compare(&writerQueue->writerGuid, &queue->ownerGuid) <= 0 ? 1 : 0;
}

void PRESPsReaderQueue_selectOwner(PRESPsReaderQueue *queue, int markOldOwner) {
    const MIGGuid oldOwner = queue->ownerGuid;
    const bool hadOwner = PRESPsReaderQueue_hasOwner(queue);
    queue->ownerGuid = MIGGuid{};
    queue->ownerStrength = PRES_PS_READER_QUEUE_NO_OWNER_STRENGTH;
    for (PRESPsReaderQueueRemoteWriterQueue *writer = queue->remoteWriterHead; writer != NULL;
         writer = writer->next) {
        if (markOldOwner && hadOwner && MIGGuid_compare(&writer->writerGuid, &oldOwner) == 0) {
            writer->deadlineMissed = 1;
            continue;
        }
        if (writer->alive && !writer->deadlineMissed && PRESPsReaderQueue_canTakeOwnership(queue, writer)) {
            queue->ownerGuid = writer->writerGuid;
            queue->ownerStrength = writer->ownershipStrength;
        }
    }
}

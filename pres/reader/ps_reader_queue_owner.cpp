// Exclusive ownership of the keyless reader queue's implicit instance: which writer may take the
// owner's place, and the election among the writers when the owner goes.
#include "pres/reader/ps_reader_queue.h"
#include "pres/reader/ps_reader_queue_records.h"

namespace {

// GUIDs in order word by word, each word unsigned, the prefix's first word most significant.
int PRESPsReaderQueue_compareGuid(const MIGGuid *left, const MIGGuid *right) {
    const uint32_t l[4] = {left->prefix.hostId, left->prefix.appId, left->prefix.instanceId, left->objectId};
    const uint32_t r[4] = {right->prefix.hostId, right->prefix.appId, right->prefix.instanceId, right->objectId};
    for (int i = 0; i < 4; ++i) {
        if (l[i] != r[i]) {
            return l[i] < r[i] ? -1 : 1;
        }
    }
    return 0;
}

bool PRESPsReaderQueue_hasOwner(const PRESPsReaderQueue *queue) {
    const MIGGuid zero{};
    return PRESPsReaderQueue_compareGuid(&queue->ownerGuid, &zero) != 0;
}

}  // namespace

// A stronger writer wins; at equal strength the lower (or same) GUID, or anyone without owner.
int PRESPsReaderQueue_canTakeOwnership(PRESPsReaderQueue *queue, PRESPsReaderQueueRemoteWriterQueue *writerQueue) {
    if (writerQueue->ownershipStrength != queue->ownerStrength) {
        return writerQueue->ownershipStrength > queue->ownerStrength ? 1 : 0;
    }
    if (!PRESPsReaderQueue_hasOwner(queue)) {
        return 1;
    }
    return PRESPsReaderQueue_compareGuid(&writerQueue->writerGuid, &queue->ownerGuid) <= 0 ? 1 : 0;
}

void PRESPsReaderQueue_selectOwner(PRESPsReaderQueue *queue, int markOldOwner) {
    const MIGGuid oldOwner = queue->ownerGuid;
    const bool hadOwner = PRESPsReaderQueue_hasOwner(queue);
    queue->ownerGuid = MIGGuid{};
    queue->ownerStrength = PRES_PS_READER_QUEUE_NO_OWNER_STRENGTH;
    for (PRESPsReaderQueueRemoteWriterQueue *writer = queue->remoteWriterHead; writer != NULL; writer = writer->next) {
        if (markOldOwner && hadOwner && PRESPsReaderQueue_compareGuid(&writer->writerGuid, &oldOwner) == 0) {
            writer->deadlineMissed = 1;
            continue;
        }
        if (writer->alive && !writer->deadlineMissed && PRESPsReaderQueue_canTakeOwnership(queue, writer)) {
            queue->ownerGuid = writer->writerGuid;
            queue->ownerStrength = writer->ownershipStrength;
        }
    }
}

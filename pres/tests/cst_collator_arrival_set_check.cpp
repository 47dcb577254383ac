// A stand-in of the coherent-set check for the arrival tests, until the keyed queue's own check
// lands with the rest of making entries visible: every set fits its instances. Remove this file
// (and its line in CMakeLists.txt) once PRESCstReaderCollator_isSetCommittable is defined in
// pres/reader.
#include "pres/reader/cst_reader_collator_records.h"

int PRESCstReaderCollator_isSetCommittable(PRESCstReaderCollator *, int32_t *reason,
                                           PRESCstReaderCollatorRemoteWriterQueue *,
                                           PRESCstReaderCollatorEntry *, REDASkiplistNode *,
                                           const QAVClockTime *, PRESQuerySlotChanges *) {
    *reason = 0;
    return 1;
}

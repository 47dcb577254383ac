// Deletion of the keyed reader queue (the steps are beside creation).
#include "pres/reader/cst_reader_collator_records.h"

void PRESCstReaderCollator_delete(PRESCstReaderCollator *collator) {
    PRESCstReaderCollator_deleteRecords(collator);
}

#pragma once
// What read, take and finish of the keyed reader queue share: how a sample and a visible entry
// leave the queue while a loan may still hold them. Private to the queue's read and finish files.

#include "pres/reader/cst_reader_collator_records.h"

// Takes a linked sample out of its entry in whatever state it is: its side of the entry's and
// the instance's read-condition counts and of its query slots, its slots' member queues, the
// visible sample count, the history count of a counted entry and the instance's pending
// not-alive mark. The sample is marked taken and stays allocated; freeing it is the caller's.
void PRESCstReaderCollator_withdrawSample(PRESCstReaderCollator *collator,
                                          PRESCstReaderCollatorSample *sample, PRESQuerySlotChanges *report);

// Takes a visible entry out of the queue. Without loans it is freed at once with its samples,
// and its instance goes too when that is left empty and not ALIVE; with loans its samples are
// unlinked and marked taken, those without a loan of their own are freed, and the rest and the
// entry wait for finish.
void PRESCstReaderCollator_removeVisibleEntry(PRESCstReaderCollator *collator,
                                              PRESCstReaderCollatorEntry *entry,
                                              PRESQuerySlotChanges *report);

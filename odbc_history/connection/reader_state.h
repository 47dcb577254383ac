#pragma once
// The durable reader state's tables: what a persistent virtual-writer list of the presentation
// layer writes and reads through its connection. RS<reader> holds one row per {virtual writer,
// instance key hash} with the last sequence number taken; RI<reader> one row per instance with
// its last source time (only for readers ordered by source time). Every value is stored as
// octets, most significant first, so rows read the same on any host.

#include "pres/reader/virtual_writer_list.h"

// The storage the connection group installs for the lists (see
// PRESReaderQueueVirtualWriterList_setStorage).
const PRESReaderQueueVirtualWriterListStorage *PRESOdbcReaderState_storage(void);

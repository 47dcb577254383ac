/*
 * Defines the log message templates that the plug-in header declares, and the lookup and cleanup
 * of attribute sequences. A value lookup goes through the attribute lookup, so both share its
 * matching and null handling.
 */
#include "writer_history/plugin/plugin.h"

#include "platform/osapi/heap.h"
#include "platform/reda/string.h"

// The header's extern declarations give these const objects external linkage; without that include
// each would be private to this source file.
const QAVLogMessageTemplate WRITERHISTORY_INSTANCE_NOT_FOUND = {0x02161000, "instance not found\n"};
const QAVLogMessageTemplate WRITERHISTORY_SAMPLE_NOT_FOUND = {0x02161001, "sample not found\n"};
const QAVLogMessageTemplate WRITERHISTORY_OUT_OF_ORDER = {0x02161002, "out of order\n"};
const QAVLogMessageTemplate WRITERHISTORY_LIFESPAN_EXPIRED = {0x02161003, "lifespan expired\n"};
const QAVLogMessageTemplate WRITERHISTORY_WRITER_HISTORY_FULL = {0x02161004, "writer history full\n"};
const QAVLogMessageTemplate WRITERHISTORY_RESOURCE_CONTENTION = {0x02161005, "resource contention\n"};
const QAVLogMessageTemplate WRITERHISTORY_OUT_OF_RESOURCES = {0x02161006, "out of resources\n"};
const QAVLogMessageTemplate WRITERHISTORY_EMPTY_COHERENT_SET = {0x02161007, "empty coherent set\n"};
const QAVLogMessageTemplate WRITERHISTORY_SAMPLE_DISCARDED = {0x02161008,
                                                              "Sample discarded (no matching sessions)\n"};
const QAVLogMessageTemplate WRITERHISTORY_EXCEEDED_MAX_ENTRIES = {0x02163000, "exceeded max entries\n"};
const QAVLogMessageTemplate WRITERHISTORY_LOANED_ENTRY = {0x02163001, "loaned entry\n"};
const QAVLogMessageTemplate WRITERHISTORY_UNREGISTERED_NOT_FULLY_ACKED = {
    0x02163002, "unregistered instances not fully acked\n"};
const QAVLogMessageTemplate WRITERHISTORY_NO_UNREGISTERED_INSTANCES = {0x02163003,
                                                                       "no unregistered instances\n"};

// Scans linearly and returns a pointer into the sequence's own array, which dangles once
// WriterHistoryAttributeSeq_finalize has run. With Depth=5 followed by depth=9, a search for DEPTH
// stops at index 0 and never reaches the 9.
const WriterHistoryAttribute *WriterHistoryAttributeSeq_findByName(const WriterHistoryAttributeSeq *seq,
                                                                   const char *name) {
    if (seq == nullptr || name == nullptr || seq->elements == nullptr) {
        return nullptr;
    }
    for (int32_t i = 0; i < seq->length; ++i) {
        const WriterHistoryAttribute *attribute = &seq->elements[i];
        // An entry without a name is skipped, so the comparison never receives a null string.
        if (attribute->name != nullptr && REDAString_compareNoCase(attribute->name, name) == 0) {
            return attribute;
        }
    }
    return nullptr;
}

// NULL is ambiguous here: the attribute may be absent, or present with a null value. Callers that
// must tell these apart need WriterHistoryAttributeSeq_findByName.
const char *WriterHistoryAttributeSeq_getValueByName(const WriterHistoryAttributeSeq *seq, const char *name) {
    const WriterHistoryAttribute *attribute = WriterHistoryAttributeSeq_findByName(seq, name);
    return attribute != nullptr ? attribute->value : nullptr;
}

void WriterHistoryAttributeSeq_finalize(WriterHistoryAttributeSeq *seq) {
    if (seq == nullptr) {
        return;
    }
    if (seq->elements != nullptr) {
        QAVOsapiHeap_freeArray(seq->elements);
    }
    // Clearing the pointer keeps a second call from freeing the array again, and makes later
    // lookups return NULL.
    seq->elements = nullptr;
    seq->maximum = 0;
    seq->length = 0;
}

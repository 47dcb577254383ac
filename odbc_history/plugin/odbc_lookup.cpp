// Finding and lending out what a history stores: a sample by sequence number, an instance by key
// hash, unregistering an instance, and the walks over every sample and every instance.
// A found object comes from the cache or is read from its table into the cache; a loan keeps it
// cached until it comes back. The walks hold an open cursor on the iteration connection, so the
// statements of the other slots run beside them; next and end give back the loan of what the walk
// yielded before.

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

#include "odbc_history/plugin/odbc_history_internal.h"
#include "odbc_history/plugin/odbc_log.h"

namespace {

// The cast is unchecked: history has to be a WriterHistoryOdbcHistory, since each slot below reads
// its fields straight away.
WriterHistoryOdbcHistory *WriterHistoryOdbcHistory_of(WriterHistoryPluginHistory *history) {
    return static_cast<WriterHistoryOdbcHistory *>(history);
}

// NULL for an end of a coherent set, which belongs to no instance, so callers test the result
// before they count on it. The cast back works because attachInstance stores the address of the
// instance's base, which has to stay at the very start of WriterHistoryOdbcInstance.
WriterHistoryOdbcInstance *WriterHistoryOdbc_instanceOf(const WriterHistoryOdbcSample *sample) {
    return sample->base.kind == WRITERHISTORY_SAMPLE_KIND_END_COHERENT_SET
               ? nullptr
               : reinterpret_cast<WriterHistoryOdbcInstance *>(sample->base.instance);
}

// Loans are counted on two levels: loanCount holds the loans of the sample, sampleLoanCount the
// samples of the instance that are on loan. A sample lent twice has loanCount 2 but raised
// sampleLoanCount once, at its first loan.
void WriterHistoryOdbc_lendSample(WriterHistoryOdbcSample *sample) {
    ++sample->loanCount;
    WriterHistoryOdbcInstance *instance = WriterHistoryOdbc_instanceOf(sample);
    if (sample->loanCount == 1 && instance != nullptr) {
        ++instance->sampleLoanCount;
    }
}

// A sample just read from its row joins its instance: the single one of a keyless topic, else
// the one of its key hash (read into the instance cache when it is not there). A dispose has no
// serialized data, so the listener sees it only now, with its instance.
int32_t WriterHistoryOdbc_attachInstance(WriterHistoryOdbcHistory *h, WriterHistoryOdbcSample *sample,
                                         const char *methodName) {
    // An end of a coherent set is done here: it gets no instance, and no instance counts it among
    // its cached samples.
    if (sample->base.kind == WRITERHISTORY_SAMPLE_KIND_END_COHERENT_SET) {
        return WRITERHISTORY_RETCODE_OK;
    }
    WriterHistoryOdbcInstance *instance = nullptr;
    // h->odbcInstance has two roles. For a keyless topic it is the single instance itself; for a
    // keyed one it is the buffer instance rows are fetched into (see fetchedInstance), so there it
    // must not be handed out as an instance.
    if (h->property.keyless) {
        instance = h->odbcInstance;
    } else if (WriterHistoryOdbcPlugin_instancePresent(&instance, h, &sample->base.keyHash) !=
                   WRITERHISTORY_RETCODE_OK ||
               instance == nullptr) {
        WriterHistoryOdbc_logText(methodName, "find instance");
        return WRITERHISTORY_RETCODE_ERROR;
    }
    sample->base.instance = &instance->base;
    // The listener fills in the dispose from its instance, so the instance has to be attached
    // before. When the listener fails, only the snapshot is left out: the sample still joins its
    // instance and the call succeeds.
    if (sample->base.kind == WRITERHISTORY_SAMPLE_KIND_DISPOSE ||
        sample->base.kind == WRITERHISTORY_SAMPLE_KIND_DISPOSE_UNREGISTER) {
        if (h->listener.initializeSample(&h->listener, &sample->base, &instance->base, 0, -1, nullptr,
                                         nullptr) == WRITERHISTORY_RETCODE_OK) {
            WriterHistoryOdbcPlugin_snapshotSample(sample);
        }
    }
    // Counted last, after the only failure return, so a caller that takes the sample out of the
    // cache again has no count to put back.
    ++instance->cachedSampleCount;
    return WRITERHISTORY_RETCODE_OK;
}

// The row just fetched into the row sample, into the cache with its instance. On failure the
// cache is as it was.
int32_t WriterHistoryOdbc_cacheFetchedSample(WriterHistoryOdbcSample **sampleOut, WriterHistoryOdbcHistory *h,
                                             const char *methodName) {
    *sampleOut = nullptr;
    WriterHistoryOdbcSample *sample = nullptr;
    if (WriterHistoryOdbcPlugin_sampleCacheAdd(&sample, h, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr,
                                               nullptr) != WRITERHISTORY_RETCODE_OK) {
        WriterHistoryOdbc_logText(methodName, "add sample to cache");
        return WRITERHISTORY_RETCODE_ERROR;
    }
    if (WriterHistoryOdbc_attachInstance(h, sample, methodName) != WRITERHISTORY_RETCODE_OK) {
        // Only the cache entry is undone. The failed attach raised no count and the row in the
        // table is not touched, so the plain removal of the node is enough.
        if (!WriterHistoryOdbcCache_removeNode(&h->sampleCache, sample)) {
            WriterHistoryOdbc_logText(methodName, "remove sample from cache (cache may be inconsistent)");
        }
        return WRITERHISTORY_RETCODE_ERROR;
    }
    *sampleOut = sample;
    return WRITERHISTORY_RETCODE_OK;
}

// What the driver finds wrong with the row sample's data: in every encapsulation with a column
// that holds a value, the type must read the data back to its stored length.
const char *WriterHistoryOdbc_checkRowData(WriterHistoryOdbcHistory *h) {
    // A type without this callback has no opinion on its data, and the row passes this check.
    if (h->listener.checkStoredData == nullptr) {
        return nullptr;
    }
    const WriterHistoryOdbcSample *row = h->odbcSample;
    for (int32_t e = 0; e < h->encapsulationCount; ++e) {
        const SQLLEN length = h->userDataLengths[e];
        // Both tests come before the buffer is built: without a column there is nothing fetched to
        // look at, and SQL_NULL_DATA is a marker in place of a length, not a count of octets.
        if (h->encapsulations[e].maxSampleSize == 0 || length == SQL_NULL_DATA) {
            continue;
        }
        // The buffer borrows the row sample's memory without a copy, so it is good only until the
        // next fetch overwrites the row.
        const WriterHistoryBuffer data = {static_cast<int32_t>(length),
                                          row->base.serializedData[e].buffer.pointer};
        const char *fault =
            h->listener.checkStoredData(&h->listener, static_cast<uint8_t>(row->flags), e, &data);
        if (fault != nullptr) {
            return fault;
        }
    }
    return nullptr;
}

// A sample row without its instance row (one a restore could not take, which stays stored until
// it is mended) has no instance to be sent as: NULL when the instance is there (or not needed).
const char *WriterHistoryOdbc_checkRowInstance(WriterHistoryOdbcHistory *h) {
    const WriterHistoryOdbcSample *row = h->odbcSample;
    if (h->property.keyless || row->base.kind == WRITERHISTORY_SAMPLE_KIND_END_COHERENT_SET) {
        return nullptr;
    }
    // The row holds the length of the key hash in network order, while the lookup takes host
    // order. Without ntohl a length of 16 would read as 268435456 on a little-endian machine, and
    // no instance would match. The conversion is done on a copy, so the row stays as it was
    // fetched.
    MIGKeyHash keyHash = {};
    memcpy(keyHash.value, row->base.keyHash.value, sizeof(keyHash.value));
    keyHash.length = ntohl(row->base.keyHash.length);
    // Only a definite "not found" is a fault of the row. Another failure of the lookup returns
    // NULL here, so that a passing database error does not get the number remembered as refused;
    // attachInstance then looks the instance up again and reports the error.
    return WriterHistoryOdbcPlugin_instancePresent(nullptr, h, &keyHash) ==
                   WRITERHISTORY_RETCODE_INSTANCE_NOT_FOUND
               ? "its instance row is missing"
               : nullptr;
}

// A fetched row the read-back check refuses (a value longer than its column, a reader GUID of
// another length, a kind or a state out of range, data the type does not read back to its stored
// length) is taken as not stored: a reader that asks for it is told it is gone (a GAP) and goes
// on, where a failure would have it ask again without end and take nothing after it, and where
// data sent as it is would give it a wrong value. Said once for each number (as far as the last
// few go): a number once refused stays so, its row not checked again, so that the type's own line
// about its data is not said again either.
int WriterHistoryOdbc_rowRefused(WriterHistoryOdbcHistory *h, const char *methodName) {
    // The number is read from the row sample, so callers run copySampleBigints on the fetched row
    // before they ask.
    const REDASequenceNumber sn = h->odbcSample->base.sn;
    // refusedRowCount counts the refusals, not the filled slots, so the search is bounded by the
    // smaller of it and the array's size. With an array of 8, 3 refusals give 3 slots to search,
    // and 10 refusals give 8.
    constexpr uint32_t REMEMBERED = sizeof(h->refusedRowSns) / sizeof(h->refusedRowSns[0]);
    const uint32_t remembered = h->refusedRowCount < REMEMBERED ? h->refusedRowCount : REMEMBERED;
    for (uint32_t i = 0; i < remembered; ++i) {
        if (WriterHistoryOdbc_snCompare(h->refusedRowSns[i], sn) == 0) {
            return 1;
        }
    }
    // The checks build on each other: the row's own lengths and kind come first, then the type
    // reads the data by those lengths, and last comes the instance lookup, which may need a
    // statement of its own. The first fault ends them and is the one that is logged.
    const char *fault = WriterHistoryOdbcPlugin_checkSampleRow(h);
    if (fault == nullptr) {
        fault = WriterHistoryOdbc_checkRowData(h);
    }
    if (fault == nullptr) {
        fault = WriterHistoryOdbc_checkRowInstance(h);
    }
    if (fault == nullptr) {
        return 0;
    }
    // The array is a ring: the count modulo its size picks the slot, so the oldest number is
    // overwritten first. With 8 slots the refusal after the 10th goes to slot 2. A number pushed
    // out is checked, and logged, again when its row is next fetched.
    h->refusedRowSns[h->refusedRowCount % REMEMBERED] = sn;
    ++h->refusedRowCount;
    char text[256];
    // The number is part of the text, so the once-a-second limit on equal lines keeps the refusals
    // of different samples apart. The fault stands near the end and snprintf cuts what does not
    // fit, so a very long fault is shortened rather than written past the buffer.
    snprintf(text, sizeof(text),
             "the stored row of sample (%d,%u) is refused (%s): it is taken as not stored, and a reader "
             "that asks for it is told it is gone",
             static_cast<int>(sn.high), static_cast<unsigned>(sn.low), fault);
    WriterHistoryOdbc_logText(methodName, text);
    return 1;
}

}  // namespace

// Reads one sample from its table into the cache, without lending it. A missing row and a refused
// one both give OK with a NULL sample; refusedOut, which may be NULL, tells them apart. An error
// is returned only when the database or the cache fails. The caller looks in the cache first,
// since this always adds a new entry.
int32_t WriterHistoryOdbc_readSample(WriterHistoryOdbcSample **sampleOut, WriterHistoryOdbcHistory *h,
                                     const REDASequenceNumber &sn, const char *methodName, int *refusedOut) {
    *sampleOut = nullptr;
    if (refusedOut != nullptr) {
        *refusedOut = 0;
    }
    // The statement takes its number from this shared field, so it has to be set before the
    // execute; the sample walk uses the same field for its start.
    h->parameters.sn = sn;
    if (!WriterHistoryOdbc_execute(h, WriterHistoryOdbc_findSampleStmt, methodName, "select sample")) {
        return WRITERHISTORY_RETCODE_ERROR;
    }
    int found = 0;
    const int fetched =
        WriterHistoryOdbc_fetch(h, WriterHistoryOdbc_findSampleStmt, &found, methodName, "fetch sample");
    // The cursor is closed before the result of the fetch is judged, so a failed fetch does not
    // leave it open for the next lookup. With the operands swapped the close would be skipped in
    // just that case. The fetched row stays in the row sample after the close.
    if (!WriterHistoryOdbc_closeCursor(h, WriterHistoryOdbc_findSampleStmt, methodName) || !fetched) {
        return WRITERHISTORY_RETCODE_ERROR;
    }
    if (!found) {
        return WRITERHISTORY_RETCODE_OK;
    }
    // This has to come before the check and the caching, which both take values such as the
    // sequence number from the row sample.
    WriterHistoryOdbcPlugin_copySampleBigints(h);
    if (WriterHistoryOdbc_rowRefused(h, methodName)) {
        if (refusedOut != nullptr) {
            *refusedOut = 1;
        }
        return WRITERHISTORY_RETCODE_OK;
    }
    return WriterHistoryOdbc_cacheFetchedSample(sampleOut, h, methodName);
}

namespace {

// An expired sample is not lent out; without in-memory state it also goes now.
int32_t WriterHistoryOdbc_dropExpired(WriterHistoryOdbcSample **sample, WriterHistoryOdbcHistory *h,
                                      const char *methodName) {
    // The pointer is passed in and out: a sample that is missing or still valid is left as it is,
    // an expired one becomes NULL, which findSample then answers as not found.
    if (*sample == nullptr || !WriterHistoryOdbc_lifespanExpired(h, *sample)) {
        return WRITERHISTORY_RETCODE_OK;
    }
    WriterHistoryOdbcSample *expired = *sample;
    *sample = nullptr;
    // With in-memory state the expired sample is only kept from the caller here; it stays cached
    // and stored, and no count changes.
    if (h->inMemoryState) {
        return WRITERHISTORY_RETCODE_OK;
    }
    WriterHistoryOdbcInstance *instance = WriterHistoryOdbc_instanceOf(expired);
    // Asked once, before the removal, and kept: the undo below must put back exactly what was
    // taken off here, and the sample may no longer exist to be asked again.
    const int nonReclaimable = WriterHistoryOdbcPlugin_isSampleNonReclaimable(h, expired);
    if (nonReclaimable) {
        --h->nonReclaimableCount;
        if (instance != nullptr) {
            --instance->nonReclaimableCount;
        }
    }
    int instanceRemoved = 0;
    int sampleRemoved = 0;
    if (!WriterHistoryOdbcPlugin_checkRemoveSample(expired, &instanceRemoved, &sampleRemoved, h, 1, 1)) {
        WriterHistoryOdbc_logText(methodName, "remove sample");
        // The counts go back up only if the sample is still there; if it went before the failure,
        // they are already right. The history's count and the instance's always move together.
        if (!sampleRemoved && nonReclaimable) {
            ++h->nonReclaimableCount;
            if (instance != nullptr) {
                ++instance->nonReclaimableCount;
            }
        }
        // The rollback undoes what the failed removal did in the database; the counts above live
        // in memory and are put back by hand.
        WriterHistoryOdbc_rollback(h, methodName);
        return WRITERHISTORY_RETCODE_ERROR;
    }
    return WRITERHISTORY_RETCODE_OK;
}

// The sequence number to ask for after sn: past the removed ones still cached, never below the
// first available one, never beyond the next one to be written.
REDASequenceNumber WriterHistoryOdbc_nextToAskFor(WriterHistoryOdbcHistory *h, const REDASequenceNumber &sn,
                                                  const REDASequenceNumber &first) {
    // For sn 4 with 5 and 6 cached as removed and 7 cached and alive, the answer is 7. When the
    // number reached is not cached, it is bounded: with first 10 and nextSn 20, sn 4 gives 10, sn
    // 12 gives 13 and sn 30 gives 20.
    REDASequenceNumber next = WriterHistoryOdbc_snNext(sn);
    WriterHistoryOdbcSample *cached = WriterHistoryOdbc_cachedSample(h, next);
    while (cached != nullptr && cached->sampleState == WriterHistoryOdbc_SAMPLE_STATE_REMOVED) {
        next = WriterHistoryOdbc_snNext(next);
        cached = WriterHistoryOdbc_cachedSample(h, next);
    }
    if (cached != nullptr) {
        return next;
    }
    // Tested before the lower bound, so a reader that has caught up is told the number still to be
    // written.
    if (WriterHistoryOdbc_snCompare(next, h->nextSn) >= 0) {
        return h->nextSn;
    }
    return WriterHistoryOdbc_snCompare(next, first) < 0 ? first : next;
}

// The number outputs of findSample are optional: NULL means that the caller does not want that
// one.
void WriterHistoryOdbc_setSn(REDASequenceNumber *out, const REDASequenceNumber &sn) {
    if (out != nullptr) {
        *out = sn;
    }
}

// The single instance of a keyless topic answers a key hash of equal length and octets.
int WriterHistoryOdbc_keylessMatches(const WriterHistoryOdbcHistory *h, const MIGKeyHash *keyHash) {
    const MIGKeyHash &own = h->odbcInstance->base.keyHash;
    // The whole value array is compared, whatever the length says, so octets past the length have
    // to agree as well. A history that has no instance yet matches nothing, and neither does a
    // NULL key hash.
    return h->instanceCount != 0 && keyHash != nullptr && own.length == keyHash->length &&
           memcmp(own.value, keyHash->value, sizeof(own.value)) == 0;
}

}  // namespace

// Only written samples expire; disposes and ends of coherent sets do not, and an infinite lifespan
// never does. The time is h->now, not a fresh clock reading, so samples judged against the same
// h->now are measured alike.
int WriterHistoryOdbc_lifespanExpired(const WriterHistoryOdbcHistory *h,
                                      const WriterHistoryOdbcSample *sample) {
    if (WriterHistoryOdbc_timeIsInfinite(h->property.lifespan) ||
        sample->base.kind != WRITERHISTORY_SAMPLE_KIND_WRITE) {
        return 0;
    }
    // With a lifespan of 10 s and now at 100 s the marker is 90 s: a sample stamped 90 s has
    // expired, one stamped 91 s has not.
    const QAVClockTime marker = WriterHistoryOdbc_timeSubtract(h->now, h->property.lifespan);
    return !WriterHistoryOdbc_timeBefore(marker, sample->writerTimestamp);
}

// ---- samples ----

int32_t WriterHistoryOdbcPlugin_findSample(WriterHistoryPlugin *, WriterHistorySample **sampleOut,
                                           REDASequenceNumber *firstSnOut, REDASequenceNumber *nextSnOut,
                                           REDASequenceNumber *firstVirtualSnOut,
                                           REDASequenceNumber *nextVirtualSnOut,
                                           WriterHistoryPluginHistory *history, int32_t,
                                           const REDASequenceNumber *sn, const QAVClockTime *now) {
    const char *const METHOD_NAME = "WriterHistoryOdbcPlugin_findSample";
    WriterHistoryOdbcHistory *h = WriterHistoryOdbcHistory_of(history);
    *sampleOut = nullptr;
    // On this return, as on the error returns below, the sample is NULL but the sequence number
    // outputs are not written, so callers read them only after OK or SAMPLE_NOT_FOUND.
    const int32_t begun = WriterHistoryOdbcPlugin_beginOperation(h, now, METHOD_NAME);
    if (begun != WRITERHISTORY_RETCODE_OK) {
        return begun;
    }
    REDASequenceNumber first;
    if (!WriterHistoryOdbcPlugin_computeFirstAvailableSn(&first, h)) {
        WriterHistoryOdbc_logText(METHOD_NAME, "compute first available sn");
        return WRITERHISTORY_RETCODE_ERROR;
    }
    // The cache is asked first, because the cached object carries the loans and the state; the
    // table is read only for a number that is not cached.
    WriterHistoryOdbcSample *sample = WriterHistoryOdbc_cachedSample(h, *sn);
    int refused = 0;
    if (sample == nullptr) {
        if (WriterHistoryOdbc_readSample(&sample, h, *sn, METHOD_NAME, &refused) !=
            WRITERHISTORY_RETCODE_OK) {
            return WRITERHISTORY_RETCODE_ERROR;
        }
    } else if (sample->sampleState == WriterHistoryOdbc_SAMPLE_STATE_REMOVED) {
        // A removed sample can stay cached for a while. It counts as gone without a look at the
        // table.
        sample = nullptr;
    }
    // A sample gone at the first available number moves that number on. A refused row is still
    // stored: it goes as the others do, when its time comes.
    if (sample == nullptr && !refused && WriterHistoryOdbc_snCompare(*sn, first) == 0) {
        // The first number is computed again after the advance so that the answer no longer names
        // the one just found missing. If 5 was first and is gone and 8 is the next one stored, the
        // reader gets first 8 and next 8. A failure here is logged, and the lookup still goes on
        // to its answer.
        if (!WriterHistoryOdbc_advanceFirstAvailableSn(h) ||
            !WriterHistoryOdbcPlugin_computeFirstAvailableSn(&first, h)) {
            WriterHistoryOdbc_logText(METHOD_NAME, "advance first available sn");
        }
    }
    // Expiry is judged for cached and freshly read samples alike, and before the loan, so that an
    // expired sample is dropped without a loan from this call on it.
    if (WriterHistoryOdbc_dropExpired(&sample, h, METHOD_NAME) != WRITERHISTORY_RETCODE_OK) {
        return WRITERHISTORY_RETCODE_ERROR;
    }
    const REDASequenceNumber next = WriterHistoryOdbc_nextToAskFor(h, *sn, first);
    // Set for a missing sample too: from first and next the caller learns where to go on. The
    // virtual numbers are the same as the real ones here.
    WriterHistoryOdbc_setSn(firstSnOut, first);
    WriterHistoryOdbc_setSn(firstVirtualSnOut, first);
    WriterHistoryOdbc_setSn(nextSnOut, next);
    WriterHistoryOdbc_setSn(nextVirtualSnOut, next);
    if (sample == nullptr) {
        return WRITERHISTORY_RETCODE_SAMPLE_NOT_FOUND;
    }
    // The loan is the last step, with no failure return after it that would have to give it back.
    WriterHistoryOdbc_lendSample(sample);
    *sampleOut = &sample->base;
    return WRITERHISTORY_RETCODE_OK;
}

int32_t WriterHistoryOdbcPlugin_beginSampleIteration(WriterHistoryPlugin *plugin,
                                                     WriterHistoryPluginHistory *history, int32_t,
                                                     const REDASequenceNumber *sn) {
    const char *const METHOD_NAME = "WriterHistoryOdbcPlugin_beginSampleIteration";
    WriterHistoryOdbcHistory *h = WriterHistoryOdbcHistory_of(history);
    const int32_t begun = WriterHistoryOdbcPlugin_beginOperation(h, nullptr, METHOD_NAME);
    if (begun != WRITERHISTORY_RETCODE_OK) {
        return begun;
    }
    // A walk begun again starts over: the old cursor and the old loan go.
    if (h->sampleIterationOpen) {
        if (h->iterationSample != nullptr) {
            WriterHistorySample *current = &h->iterationSample->base;
            // Cleared before the loan is returned, so that a failure cannot lead a later call to
            // return the same loan twice.
            h->iterationSample = nullptr;
            if (WriterHistoryOdbcPlugin_returnSampleLoan(plugin, nullptr, history, current, nullptr) !=
                WRITERHISTORY_RETCODE_OK) {
                WriterHistoryOdbc_logText(METHOD_NAME, "return sample loan");
                return WRITERHISTORY_RETCODE_ERROR;
            }
        }
        // An ODBC statement whose cursor is still open cannot be executed again, so the close has
        // to come before the execute below.
        WriterHistoryOdbc_closeCursor(h, WriterHistoryOdbc_selectSampleIterationStmt, METHOD_NAME);
        h->sampleIterationOpen = 0;
    }
    // Without a number the walk is given (0,0) as its start.
    h->parameters.sn = sn != nullptr ? *sn : REDASequenceNumber{0, 0};
    if (!WriterHistoryOdbc_execute(h, WriterHistoryOdbc_selectSampleIterationStmt, METHOD_NAME,
                                   "execute select samples statement")) {
        return WRITERHISTORY_RETCODE_ERROR;
    }
    h->iterationSample = nullptr;
    // Set only once the execute has succeeded. After a failed begin the walk counts as closed, and
    // nextSample yields nothing instead of fetching without a cursor.
    h->sampleIterationOpen = 1;
    return WRITERHISTORY_RETCODE_OK;
}

int32_t WriterHistoryOdbcPlugin_nextSample(WriterHistoryPlugin *plugin, WriterHistorySample **sampleOut,
                                           WriterHistoryPluginHistory *history, int32_t) {
    const char *const METHOD_NAME = "WriterHistoryOdbcPlugin_nextSample";
    WriterHistoryOdbcHistory *h = WriterHistoryOdbcHistory_of(history);
    *sampleOut = nullptr;
    const int32_t begun = WriterHistoryOdbcPlugin_beginOperation(h, nullptr, METHOD_NAME);
    if (begun != WRITERHISTORY_RETCODE_OK) {
        return begun;
    }
    // The sample yielded before is given back first, whatever comes next, so the caller must be
    // done with it when it asks for another.
    if (h->iterationSample != nullptr) {
        WriterHistorySample *current = &h->iterationSample->base;
        h->iterationSample = nullptr;
        if (WriterHistoryOdbcPlugin_returnSampleLoan(plugin, nullptr, history, current, nullptr) !=
            WRITERHISTORY_RETCODE_OK) {
            WriterHistoryOdbc_logText(METHOD_NAME, "return sample loan");
            return WRITERHISTORY_RETCODE_ERROR;
        }
    }
    // Without an open walk the answer is the same as at its end: OK with a NULL sample.
    if (!h->sampleIterationOpen) {
        return WRITERHISTORY_RETCODE_OK;
    }
    WriterHistoryOdbcSample *sample = nullptr;
    for (;;) {  // past the rows the read-back check refuses
        int found = 0;
        if (!WriterHistoryOdbc_fetch(h, WriterHistoryOdbc_selectSampleIterationStmt, &found, METHOD_NAME,
                                     "fetch sample")) {
            return WRITERHISTORY_RETCODE_ERROR;
        }
        // The end of the walk is no error. The cursor stays open until endSampleIteration, or a
        // new begin, closes it.
        if (!found) {
            return WRITERHISTORY_RETCODE_OK;
        }
        WriterHistoryOdbcPlugin_copySampleBigints(h);
        // A cached sample is taken in place of the row, so that each number has one object to
        // carry its loans and state. It is not checked for refusal, which is for rows about to
        // enter the cache.
        sample = WriterHistoryOdbc_cachedSample(h, h->odbcSample->base.sn);
        if (sample != nullptr || !WriterHistoryOdbc_rowRefused(h, METHOD_NAME)) {
            break;
        }
    }
    if (sample == nullptr &&
        WriterHistoryOdbc_cacheFetchedSample(&sample, h, METHOD_NAME) != WRITERHISTORY_RETCODE_OK) {
        return WRITERHISTORY_RETCODE_ERROR;
    }
    WriterHistoryOdbc_lendSample(sample);
    // Remembered so that the next call, the end or a new begin can return this loan; the caller
    // does not return it itself.
    h->iterationSample = sample;
    *sampleOut = &sample->base;
    return WRITERHISTORY_RETCODE_OK;
}

int32_t WriterHistoryOdbcPlugin_endSampleIteration(WriterHistoryPlugin *plugin,
                                                   WriterHistoryPluginHistory *history, int32_t) {
    const char *const METHOD_NAME = "WriterHistoryOdbcPlugin_endSampleIteration";
    WriterHistoryOdbcHistory *h = WriterHistoryOdbcHistory_of(history);
    const int32_t begun = WriterHistoryOdbcPlugin_beginOperation(h, nullptr, METHOD_NAME);
    if (begun != WRITERHISTORY_RETCODE_OK) {
        return begun;
    }
    // A loan that fails to come back does not stop the end: the cursor is still closed and the
    // walk marked closed, and the error is reported afterwards.
    int32_t code = WRITERHISTORY_RETCODE_OK;
    if (h->iterationSample != nullptr) {
        WriterHistorySample *current = &h->iterationSample->base;
        h->iterationSample = nullptr;
        if (WriterHistoryOdbcPlugin_returnSampleLoan(plugin, nullptr, history, current, nullptr) !=
            WRITERHISTORY_RETCODE_OK) {
            WriterHistoryOdbc_logText(METHOD_NAME, "return sample loan");
            code = WRITERHISTORY_RETCODE_ERROR;
        }
    }
    if (h->sampleIterationOpen &&
        !WriterHistoryOdbc_closeCursor(h, WriterHistoryOdbc_selectSampleIterationStmt, METHOD_NAME)) {
        code = WRITERHISTORY_RETCODE_ERROR;
    }
    h->sampleIterationOpen = 0;
    return code;
}

// ---- instances ----

int32_t WriterHistoryOdbcPlugin_findInstance(WriterHistoryPlugin *, WriterHistoryInstance **instanceOut,
                                             WriterHistoryPluginHistory *history, const MIGKeyHash *keyHash,
                                             int32_t withoutLoan) {
    const char *const METHOD_NAME = "WriterHistoryOdbcPlugin_findInstance";
    WriterHistoryOdbcHistory *h = WriterHistoryOdbcHistory_of(history);
    if (instanceOut != nullptr) {
        *instanceOut = nullptr;
    }
    const int32_t begun = WriterHistoryOdbcPlugin_beginOperation(h, nullptr, METHOD_NAME);
    if (begun != WRITERHISTORY_RETCODE_OK) {
        return begun;
    }
    WriterHistoryOdbcInstance *instance = nullptr;
    if (h->property.keyless) {
        if (!WriterHistoryOdbc_keylessMatches(h, keyHash)) {
            return WRITERHISTORY_RETCODE_INSTANCE_NOT_FOUND;
        }
        instance = h->odbcInstance;
    } else {
        // The code is passed on as it is, so the caller can tell an unknown instance from a failed
        // database.
        const int32_t code = WriterHistoryOdbcPlugin_instancePresent(&instance, h, keyHash);
        if (code != WRITERHISTORY_RETCODE_OK) {
            return code;
        }
    }
    if (!withoutLoan) {
        // The loan is counted even when instanceOut is NULL, so a caller that only asks whether
        // the instance exists has to pass withoutLoan, or return a loan it holds no pointer for.
        ++instance->loanCount;
    }
    if (instanceOut != nullptr) {
        *instanceOut = &instance->base;
    }
    return WRITERHISTORY_RETCODE_OK;
}

int32_t WriterHistoryOdbcPlugin_returnInstanceLoan(WriterHistoryPlugin *, int32_t *removedOut,
                                                   WriterHistoryPluginHistory *history,
                                                   WriterHistoryInstance *base) {
    WriterHistoryOdbcHistory *h = WriterHistoryOdbcHistory_of(history);
    auto *instance = reinterpret_cast<WriterHistoryOdbcInstance *>(base);
    // The loan is gone from here on, even if a later step fails, so a caller must not return the
    // same loan again after an error.
    --instance->loanCount;
    int removed = 0;
    // The last loan of an instance without samples or registration deletes its row.
    if (!h->property.keyless && instance->loanCount == 0 && instance->inDatabase &&
        !instance->base.registered && instance->sampleCount == instance->removedSampleCount &&
        !WriterHistoryOdbc_ensureConnected(h, "WriterHistoryOdbcPlugin_returnInstanceLoan")) {
        // Unlike the other slots this one does not begin an operation, so it checks the connection
        // itself, and only when a row is due to be deleted. Equal counts mean that no live sample
        // is left: 3 samples of which 3 are removed.
        return WRITERHISTORY_RETCODE_UNAVAILABLE;
    }
    // The single instance of a keyless topic is never removed here, however few loans it has.
    if (!h->property.keyless && instance->loanCount == 0 &&
        !WriterHistoryOdbcPlugin_checkRemoveInstance(instance, &removed, h, 0)) {
        WriterHistoryOdbc_logText("WriterHistoryOdbcPlugin_returnInstanceLoan", "check removal for instance");
        return WRITERHISTORY_RETCODE_ERROR;
    }
    if (removedOut != nullptr) {
        *removedOut = removed;
    }
    return WRITERHISTORY_RETCODE_OK;
}

int32_t WriterHistoryOdbcPlugin_unregisterInstance(WriterHistoryPlugin *, WriterHistoryPluginHistory *history,
                                                   const MIGKeyHash *keyHash,
                                                   const QAVClockTime *sourceTimestamp,
                                                   const QAVClockTime *now) {
    const char *const METHOD_NAME = "WriterHistoryOdbcPlugin_unregisterInstance";
    WriterHistoryOdbcHistory *h = WriterHistoryOdbcHistory_of(history);
    const int32_t begun = WriterHistoryOdbcPlugin_beginOperation(h, now, METHOD_NAME);
    if (begun != WRITERHISTORY_RETCODE_OK) {
        return begun;
    }
    // Within the tolerance an older timestamp passes; the newest one accepted stays the bound.
    if (sourceTimestamp != nullptr && h->property.bySourceTimestamp &&
        WriterHistoryOdbc_timeBefore(*sourceTimestamp, h->lastSourceTimestamp)) {
        // With the newest timestamp at 100 s and a tolerance of 10 s the limit is 90 s: 95 s and
        // 90 s pass, 89 s is out of order. An infinite tolerance puts the limit at zero, so that
        // no ordinary timestamp falls before it.
        const QAVClockTime limit = WriterHistoryOdbc_timeIsInfinite(h->property.sourceTimestampTolerance)
                                       ? QAVClockTime{0, 0}
                                       : WriterHistoryOdbc_timeSubtract(h->lastSourceTimestamp,
                                                                        h->property.sourceTimestampTolerance);
        if (WriterHistoryOdbc_timeBefore(*sourceTimestamp, limit)) {
            WriterHistoryOdbc_log(QAVLog_LEVEL_WARNING, METHOD_NAME, &WRITERHISTORY_OUT_OF_ORDER);
            return WRITERHISTORY_RETCODE_OUT_OF_ORDER;
        }
    }
    WriterHistoryOdbcInstance *instance = nullptr;
    if (h->property.keyless) {
        if (h->instanceCount == 0) {
            return WRITERHISTORY_RETCODE_INSTANCE_NOT_FOUND;
        }
        instance = h->odbcInstance;
    } else {
        const int32_t code = WriterHistoryOdbcPlugin_instancePresent(&instance, h, keyHash);
        if (code != WRITERHISTORY_RETCODE_OK) {
            return code;
        }
    }
    // Unregistering twice is harmless: the second call succeeds without touching the count, the
    // row or the lists.
    if (!instance->base.registered) {
        return WRITERHISTORY_RETCODE_OK;
    }
    const QAVClockTime oldAliveTime = instance->aliveTime;
    // The registration is taken off before the removal check, because a registered instance is
    // kept. Both failure paths below put back the flag, the count and the alive time together.
    instance->base.registered = 0;
    --h->registeredInstanceCount;
    instance->aliveTime = sourceTimestamp != nullptr ? *sourceTimestamp : h->lastSourceTimestamp;
    int removed = 0;
    if (!WriterHistoryOdbcPlugin_checkRemoveInstance(instance, &removed, h, 0)) {
        WriterHistoryOdbc_logText(METHOD_NAME, "check instance removal");
        instance->base.registered = 1;
        ++h->registeredInstanceCount;
        instance->aliveTime = oldAliveTime;
        return WRITERHISTORY_RETCODE_ERROR;
    }
    // The instance may no longer exist once it is removed, so nothing below may touch it, and
    // there is no row left to update.
    if (removed) {
        return WRITERHISTORY_RETCODE_OK;
    }
    if (!h->property.keyless) {
        // The update takes its values from the row buffer, so the changed instance is copied there
        // first. A keyless topic skips this, as its h->odbcInstance is the instance and not a
        // buffer.
        WriterHistoryOdbcPlugin_copyInstanceToRowForUpdate(h, instance);
        if (!WriterHistoryOdbc_execute(h, WriterHistoryOdbc_updateInstanceAutoStmt, METHOD_NAME,
                                       "update instance")) {
            instance->base.registered = 1;
            ++h->registeredInstanceCount;
            instance->aliveTime = oldAliveTime;
            return WRITERHISTORY_RETCODE_ERROR;
        }
    }
    if (h->inMemoryState) {
        // The instance has a single stateNode, so it has to leave its present list before it joins
        // another. The move waits until the update has succeeded, so the failure paths have no
        // list to restore. Appending keeps the list in the order of unregistration.
        WriterHistoryOdbcList_remove(&instance->stateNode);
        WriterHistoryOdbcList_append(&h->unregisteredInstances, &instance->stateNode);
    }
    return WRITERHISTORY_RETCODE_OK;
}

namespace {

// Begin, next and end share this to give back what the instance walk lent last. Nothing on loan
// counts as success, and the pointer is cleared first so that a failed return is not tried twice.
int32_t WriterHistoryOdbc_returnIterationInstance(WriterHistoryPlugin *plugin, WriterHistoryOdbcHistory *h,
                                                  const char *methodName) {
    if (h->iterationInstance == nullptr) {
        return WRITERHISTORY_RETCODE_OK;
    }
    WriterHistoryInstance *current = &h->iterationInstance->base;
    h->iterationInstance = nullptr;
    if (WriterHistoryOdbcPlugin_returnInstanceLoan(plugin, nullptr, h, current) != WRITERHISTORY_RETCODE_OK) {
        WriterHistoryOdbc_logText(methodName, "return instance loan");
        return WRITERHISTORY_RETCODE_ERROR;
    }
    return WRITERHISTORY_RETCODE_OK;
}

// The instance of the row just fetched: the cached one of its key hash, or a new cache entry.
int32_t WriterHistoryOdbc_fetchedInstance(WriterHistoryOdbcInstance **instanceOut,
                                          WriterHistoryOdbcHistory *h, const char *methodName) {
    // This instance serves only as a key for the cache search: nothing but its key hash is filled
    // in, with the length turned from the row's network order to host order as in
    // checkRowInstance.
    WriterHistoryInstance key = {};
    const MIGKeyHash &row = h->odbcInstance->base.keyHash;
    memcpy(key.keyHash.value, row.value, sizeof(key.keyHash.value));
    key.keyHash.length = ntohl(row.length);
    void *cached = nullptr;
    // An instance already cached is used as it stands and is not refreshed from the row, since its
    // counts and loans live in the cached object.
    if (WriterHistoryOdbcCache_find(&cached, &h->instanceCache, &key)) {
        *instanceOut = static_cast<WriterHistoryOdbcInstance *>(cached);
        return WRITERHISTORY_RETCODE_OK;
    }
    if (WriterHistoryOdbcPlugin_instanceCacheAdd(instanceOut, h, 0, nullptr, nullptr, 1) !=
        WRITERHISTORY_RETCODE_OK) {
        WriterHistoryOdbc_logText(methodName, "add instance to cache");
        return WRITERHISTORY_RETCODE_ERROR;
    }
    return WRITERHISTORY_RETCODE_OK;
}

}  // namespace

int32_t WriterHistoryOdbcPlugin_beginInstanceIteration(WriterHistoryPlugin *plugin,
                                                       WriterHistoryPluginHistory *history,
                                                       const MIGKeyHash *keyHash) {
    const char *const METHOD_NAME = "WriterHistoryOdbcPlugin_beginInstanceIteration";
    WriterHistoryOdbcHistory *h = WriterHistoryOdbcHistory_of(history);
    const int32_t begun = WriterHistoryOdbcPlugin_beginOperation(h, nullptr, METHOD_NAME);
    if (begun != WRITERHISTORY_RETCODE_OK) {
        return begun;
    }
    if (WriterHistoryOdbc_returnIterationInstance(plugin, h, METHOD_NAME) != WRITERHISTORY_RETCODE_OK) {
        return WRITERHISTORY_RETCODE_ERROR;
    }
    if (h->property.keyless) {
        // A keyless walk has no cursor; this flag takes its place and says whether the single
        // instance is still to be yielded. With a key hash that does not match, the walk opens but
        // is already at its end.
        h->keylessIterationDone =
            h->instanceCount == 0 || (keyHash != nullptr && !WriterHistoryOdbc_keylessMatches(h, keyHash));
        h->instanceIterationOpen = 1;
        return WRITERHISTORY_RETCODE_OK;
    }
    if (h->instanceIterationOpen) {
        // As in the sample walk, the old cursor has to go before the statement is executed again.
        WriterHistoryOdbc_closeCursor(h, WriterHistoryOdbc_selectInstanceIterationStmt, METHOD_NAME);
        h->instanceIterationOpen = 0;
    }
    // Without a key hash the walk starts at the smallest one, all zeros.
    WriterHistoryOdbc_setKeyHashParameter(h, keyHash != nullptr ? *keyHash : MIGKeyHash{});
    if (!WriterHistoryOdbc_execute(h, WriterHistoryOdbc_selectInstanceIterationStmt, METHOD_NAME,
                                   "select instances")) {
        return WRITERHISTORY_RETCODE_ERROR;
    }
    h->instanceIterationOpen = 1;
    return WRITERHISTORY_RETCODE_OK;
}

int32_t WriterHistoryOdbcPlugin_nextInstance(WriterHistoryPlugin *plugin, WriterHistoryInstance **instanceOut,
                                             WriterHistoryPluginHistory *history) {
    const char *const METHOD_NAME = "WriterHistoryOdbcPlugin_nextInstance";
    WriterHistoryOdbcHistory *h = WriterHistoryOdbcHistory_of(history);
    *instanceOut = nullptr;
    const int32_t begun = WriterHistoryOdbcPlugin_beginOperation(h, nullptr, METHOD_NAME);
    if (begun != WRITERHISTORY_RETCODE_OK) {
        return begun;
    }
    if (WriterHistoryOdbc_returnIterationInstance(plugin, h, METHOD_NAME) != WRITERHISTORY_RETCODE_OK) {
        return WRITERHISTORY_RETCODE_ERROR;
    }
    if (!h->instanceIterationOpen) {
        return WRITERHISTORY_RETCODE_OK;
    }
    WriterHistoryOdbcInstance *instance = nullptr;
    if (h->property.keyless) {
        if (h->keylessIterationDone) {
            return WRITERHISTORY_RETCODE_OK;
        }
        // Set before the instance is yielded, so the second call finds the walk at its end.
        h->keylessIterationDone = 1;
        instance = h->odbcInstance;
    } else {
        int found = 0;
        if (!WriterHistoryOdbc_fetch(h, WriterHistoryOdbc_selectInstanceIterationStmt, &found, METHOD_NAME,
                                     "fetch instance")) {
            return WRITERHISTORY_RETCODE_ERROR;
        }
        if (!found) {
            return WRITERHISTORY_RETCODE_OK;
        }
        // The row's values have to be in place before fetchedInstance, which may build a new cache
        // entry from the row.
        WriterHistoryOdbcPlugin_copyInstanceBigints(h);
        if (WriterHistoryOdbc_fetchedInstance(&instance, h, METHOD_NAME) != WRITERHISTORY_RETCODE_OK) {
            return WRITERHISTORY_RETCODE_ERROR;
        }
    }
    // The loan keeps the instance cached while the caller uses it; iterationInstance remembers it
    // for the next call to give back.
    ++instance->loanCount;
    h->iterationInstance = instance;
    *instanceOut = &instance->base;
    return WRITERHISTORY_RETCODE_OK;
}

int32_t WriterHistoryOdbcPlugin_endInstanceIteration(WriterHistoryPlugin *plugin,
                                                     WriterHistoryPluginHistory *history) {
    const char *const METHOD_NAME = "WriterHistoryOdbcPlugin_endInstanceIteration";
    WriterHistoryOdbcHistory *h = WriterHistoryOdbcHistory_of(history);
    const int32_t begun = WriterHistoryOdbcPlugin_beginOperation(h, nullptr, METHOD_NAME);
    if (begun != WRITERHISTORY_RETCODE_OK) {
        return begun;
    }
    int32_t code = WriterHistoryOdbc_returnIterationInstance(plugin, h, METHOD_NAME);
    // A keyless walk is open without a cursor, so there is nothing to close for it. The close is
    // tried even if the loan could not be returned, and either failure makes the result an error.
    if (!h->property.keyless && h->instanceIterationOpen &&
        !WriterHistoryOdbc_closeCursor(h, WriterHistoryOdbc_selectInstanceIterationStmt, METHOD_NAME)) {
        code = WRITERHISTORY_RETCODE_ERROR;
    }
    h->instanceIterationOpen = 0;
    return code;
}

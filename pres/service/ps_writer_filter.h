#pragma once
// Writer-side filtering of matched remote readers: a local writer evaluates a remote reader's
// content filter itself through one of its (at most 32) filter indexes, and the service keeps
// every (writer, remote reader) pair that owns an index in "pres filtered writer remote
// reader". Also what happens to the remote readers' compiled filters when a filter type goes
// away, and to a local reader when its own content filter changes.

#include <cstdint>

#include "platform/reda/weak_reference.h"
#include "pres/participant/service.h"
#include "pres/service/ps_local_endpoint.h"
#include "pres/service/ps_remote_endpoint.h"
#include "pres/service/ps_service.h"

struct REDAWorker;

// The filter index of a pair that has none.
constexpr int32_t PRES_PS_WRITER_FILTER_INDEX_NONE = 0x7fffffff;
// Indexes 0 to 31: one bit of a writer's filter-index mask and of a sample's filter results each.
constexpr int32_t PRES_PS_WRITER_FILTER_INDEX_COUNT = 32;

// The storage of the event that re-evaluates a local endpoint's matches after its content
// filter, group data or partition changed.
struct PRESPsServiceLocalEndpointEventStorage {
    REDAWeakReference endpointWR;
    uint32_t objectId;
};

// Whether a compatible (writer, remote reader) pair filters on the writer's side, and the index
// it then takes: the reader has no multicast locators, the writer has no channels (filterResult
// is PRES_PS_FILTER_MATCH_NO_CHANNELS), the reader has a compiled filter, the writer's lease is
// infinite, it does not batch, its type is not filtered only in serialized form unless the
// writer allows that, it has no flow controller, and an index is free. The writer's record is
// claimed by the caller. PRES_PS_WRITER_FILTER_INDEX_NONE when any condition fails.
int32_t PRESPsService_getWriterFilterIndexForRemoteReader(PRESPsServiceWriterRW *writer, int32_t filterResult,
                                                          const PRESPsServiceRemoteReaderRO *remoteReaderRO,
                                                          const PRESPsServiceRemoteReaderRW *remoteReaderRW);

// The lowest free index below the writer's maximum of filtered remote readers (at most 32),
// marked taken; the writer's history is then refiltered for it as its refilter setting asks
// (every sample evaluated with the reader's compiled filter, every sample marked unevaluated, or
// nothing now). False, with *indexOut PRES_PS_WRITER_FILTER_INDEX_NONE, when none is free. The
// writer's record is claimed by the caller.
bool PRESPsService_allocateWriterFilterIndex(PRESPsServiceWriterRW *writer,
                                             const PRESPsServiceRemoteReaderRW *remoteReader,
                                             int32_t *indexOut);
// Frees the index in the writer's mask; an index outside 0 to 31 is ignored.
void PRESPsService_freeWriterFilterIndex(PRESPsServiceWriterRW *writer, int32_t index);

// Records the pair with its index; false, logged "%s already created", when the pair has a
// record already.
bool PRESPsService_assertFilteredwrrRecord(PRESPsService *service, const PRESPsServiceEndpointKey *writerKey,
                                           const REDAWeakReference *remoteReaderWR, int32_t index,
                                           REDAWorker *worker);
// Removes the pair's record and gives its index (PRES_PS_WRITER_FILTER_INDEX_NONE when there was
// none; indexOut may be NULL). True also when there was no record.
bool PRESPsService_remoteFilteredwrrRecord(PRESPsService *service, const PRESPsServiceEndpointKey *writerKey,
                                           const REDAWeakReference *remoteReaderWR, int32_t *indexOut,
                                           REDAWorker *worker);
// Removes every record of the writer; the records of other writers stay.
bool PRESPsService_remoteAllFilteredwrrRecord(PRESPsService *service,
                                              const PRESPsServiceEndpointKey *writerKey, REDAWorker *worker);

// Service slot finalizeFilteredRemoteReader: the filter type is going away. Every remote reader
// whose compiled filter is of that type loses it, each writer that filtered for such a reader
// frees the pair's index and its record, and the reliability engine stops filtering for the
// reader. Failures are logged; the result is true.
bool PRESPsService_finalizeFilteredRemoteReader(PRESService *service, const REDAWeakReference *filterTypeWR,
                                                REDAWorker *worker);

// Service slot notifyOfContentFilterPolicyChange: reader is the PRESPsReader handle,
// filterPolicy a PRESContentFilterPolicy, filterProperty a PRESContentFilterProperty; the third
// argument is not read. The reader keeps copies of both and hands the compiled filter to its
// queue; an enabled reader then has its matches re-evaluated, is announced as changed and, when
// it is matched with the service's own writers, asserted again as a remote endpoint. True also
// for a reader being destroyed, which is left alone.
bool PRESPsService_notifyOfContentFilterPolicyChange(PRESService *service, void *reader, int32_t ignored,
                                                     const void *filterPolicy, const void *filterProperty,
                                                     REDAWorker *worker);

#pragma once
// What the tests of matching, linking and writer-side filtering build and read back alike:
// GUID equality, a reader's content filter property packed as discovery stores it, a remote
// endpoint's record written straight into its table as an assertion leaves it, and the pairs of
// "pres filtered writer remote reader".

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/reda/weak_reference.h"
#include "pres/participant/content_filtered_topic.h"
#include "pres/service/ps_remote_endpoint.h"
#include "pres/service/ps_service.h"
#include "wire/cdr/rtps_primitives.h"

struct REDAWorker;

namespace prestest {

bool PsMatch_sameGuid(const MIGGuid &a, const MIGGuid &b);

// The property of a reader of the content-filtered topic "Filtered" of "Topic": the two names,
// the filter class, the expression and each parameter, each with its terminator, packed into
// text (an empty parameter list keeps its one terminator). The length covers them, the maximum
// length also the terminator after them. The property points into text.
PRESContentFilterProperty PsMatch_filterProperty(std::string &text, const std::string &expression,
                                                 const std::vector<std::string> &parameters,
                                                 const std::string &className = "DDSSQL");

// Writes the record of a remote endpoint into one of the two remote endpoint tables, under the
// service's remote endpoint area, with the read-only area given; fill (when given) completes the
// read-write area. The record's reference; the invalid one, with a test failure, when it could
// not be written.
REDAWeakReference PsMatch_writeRemoteRecord(PRESPsService *service, const PRESPsServiceTable &table,
                                            const PRESPsServiceRemoteEndpointKey &key, const void *ro,
                                            const std::function<void(void *rw)> &fill, REDAWorker *worker);

// One record of "pres filtered writer remote reader".
struct PsMatchFilteredPair {
    uint32_t group;
    uint32_t writer;
    int32_t readerIndex;  // of the remote reader's reference
    int32_t filterIndex;
    bool operator==(const PsMatchFilteredPair &) const = default;
};
// Every record of the table, ordered by the writer's key and the reader's index.
std::vector<PsMatchFilteredPair> PsMatch_filteredPairs(PRESPsService *service, REDAWorker *worker);

}  // namespace prestest

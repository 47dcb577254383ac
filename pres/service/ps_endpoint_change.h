#pragma once
// Changing the property of a local writer or reader. Before enabling the new property simply
// replaces the record's; once enabled, immutable settings are refused (the record stays as it
// was) and every accepted change reaches the history, the engine's writers and readers, the
// deadline timer, the liveliness bookkeeping, the matches and endpoint discovery.

#include <cstdint>

#include "pres/participant/service.h"

struct PRESPsServiceWriterRW;
struct REDAWorker;

// Slot setLocalEndpointProperty: property is the endpoint's full new PRESPsWriterProperty or
// PRESPsReaderProperty. *failReason (when given) is PRES_RETCODE_ERROR on a failure and
// PRES_RETCODE_IMMUTABLE_POLICY when an immutable setting was changed.
bool PRESPsService_setLocalEndpointProperty(PRESService *service, int32_t *failReason,
                                            PRESLocalEndpoint *endpoint, const void *property,
                                            REDAWorker *worker);

// The watermarks of a reliable writer scaled to its effective send window (effectiveMaximum):
// the configured ones when the window is the maximum samples, else high x W / M and
// low x W / M (M the maximum samples, an unlimited or non-positive one counting as
// PRES_PS_SERVICE_UNLIMITED_AS_COUNT), the high one a step above the low one when both come
// out equal.
void PRESPsService_scaleWatermarks(PRESPsServiceWriterRW *writer);

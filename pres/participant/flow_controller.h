#pragma once
// Flow controllers: named token buckets of the facade's job dispatcher that release the send
// jobs of the writers attached to them. A PRESFlowController is the read-write area of its
// record in the participant's "flowController" table, keyed by the interned name.

#include <cstdint>

#include "platform/osapi/clock.h"
#include "pres/participant/participant.h"

struct REDACursor;

// 32 octets, copied as a whole. The six fields from isPassive on are the token bucket's.
struct PRESFlowControllerProperty {
    int32_t schedulingPolicy;       // 0: jobs in descending sequence-number order; 1: unordered
    int32_t isPassive;              // no refill period
    int32_t bytesPerToken;          // -1 unlimited
    int32_t maxTokens;              // -1 unlimited
    int32_t tokensAddedPerPeriod;   // -1 fills the bucket
    int32_t tokensLeakedPerPeriod;  // -1 all
    QAVClockTime period;
};

extern const PRESFlowControllerProperty PRES_FLOW_CONTROLLER_PROPERTY_DEFAULT;

struct PRESFlowControllerRW;
typedef PRESFlowControllerRW PRESFlowController;

PRESFlowController *PRESParticipant_createFlowController(PRESParticipant *participant, int32_t *failReason,
                                                         const char *name, int32_t isVendorSpecific,
                                                         const PRESFlowControllerProperty *property,
                                                         REDAWorker *worker);
bool PRESParticipant_destroyFlowController(PRESParticipant *participant, int32_t *failReason,
                                           PRESFlowController *flowController, REDAWorker *worker);
// The cursor stands on the record, the table locked and the record claimed.
bool PRESParticipant_destroyOneFlowControllerWithCursor(PRESParticipant *participant, int32_t *failReason,
                                                        REDACursor *cursor,
                                                        PRESFlowController *flowController,
                                                        REDAWorker *worker);
PRESFlowController *PRESParticipant_lookupFlowController(PRESParticipant *participant, int32_t *failReason,
                                                         const char *name, REDAWorker *worker);
bool PRESFlowController_getProperty(PRESFlowController *flowController,
                                    PRESFlowControllerProperty *propertyOut, REDAWorker *worker);
bool PRESFlowController_setProperty(PRESFlowController *flowController,
                                    const PRESFlowControllerProperty *property, REDAWorker *worker);
bool PRESFlowController_trigger(PRESFlowController *flowController, REDAWorker *worker);
// The start of the user-object area the layer above keeps its record in, or NULL when the
// participant's property gives flow controllers none.
void *PRESFlowController_getUserObject(PRESFlowController *flowController);
// The user object of the participant's first flow controller that accept takes (called with each
// non-NULL user object and data, the record released meanwhile), or NULL. The layer above finds
// its own records by address this way, reading nothing of an address that is none of them.
void *PRESParticipant_findFlowControllerUserObject(PRESParticipant *participant,
                                                   bool (*accept)(void *userObject, void *data), void *data,
                                                   REDAWorker *worker);
const char *PRESFlowController_getName(PRESFlowController *flowController, REDAWorker *worker);
bool PRESFlowController_changeWriterCount(PRESFlowController *flowController, int32_t delta,
                                          REDAWorker *worker);

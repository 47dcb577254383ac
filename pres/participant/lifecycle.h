#pragma once
// The participant's life after creation: enabling it and the entities made while it was
// disabled, destroying what the application left, and the steps of its deletion.

#include <cstdint>

#include "pres/participant/participant.h"

bool PRESParticipant_enable(PRESParticipant *participant, int32_t *autoenableOut,
                            const PRESLocatorQosPolicy *defaultUnicastLocators,
                            const PRESLocatorQosPolicy *metatrafficUnicastLocators,
                            const PRESLocatorQosPolicy *metatrafficMulticastLocators, REDAWorker *worker);
bool PRESParticipant_postEnable(PRESParticipant *participant, REDAWorker *worker);
bool PRESParticipant_enableAllEntities(PRESParticipant *participant, int32_t *failReason, REDAWorker *worker);
bool PRESParticipant_destroyAllEntities(PRESParticipant *participant, int32_t *failReason,
                                        REDAWorker *worker);
bool PRESParticipant_preShutdown(PRESParticipant *participant, REDAWorker *worker);
bool PRESParticipant_preShutdownWakeup(PRESParticipant *participant, int32_t *failReason, REDAWorker *worker);
bool PRESParticipant_hasTopic(PRESParticipant *participant, REDAWorker *worker);
// FALSE with PRECONDITION_NOT_MET, and nothing removed, while topics, flow controllers or
// services remain.
bool PRESParticipant_shutdown(PRESParticipant *participant, int32_t *failReason, REDAWorker *worker);
void PRESParticipant_cleanup(PRESParticipant *participant, REDAWorker *worker);

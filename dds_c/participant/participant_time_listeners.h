#pragma once
// The participant's clocks by name, its listener forwarding, monitoring listener and the
// participant index reserved before enabling. C++ only, inside the API's sources.

#include "dds_c/dds_domain_participant.h"

struct DDS_DomainParticipantGlobals;
struct DDS_DomainParticipantMonitoringListener;
struct QAVClock;
struct PRESParticipantListener;
struct PRESPsServiceListener;

// The first clock of a ','-separated list ("monotonic"; "realtime" or "system"; blanks around a
// name ignored; names compared exactly) that the globals have; NULL when none does.
QAVClock *DDS_DomainParticipant_select_clockI(DDS_DomainParticipantGlobals *globals, const char *clock_list);
// The clock "dds.clock.external_clock" ("dds.clock.internal_clock") of qos's property names
// (which may be none: NULL); the system clock without the property.
QAVClock *DDS_DomainParticipant_get_external_clockI(DDS_DomainParticipantGlobals *globals,
                                                    const DDS_DomainParticipantQos *qos);
QAVClock *DDS_DomainParticipant_get_internal_clockI(DDS_DomainParticipantGlobals *globals,
                                                    const DDS_DomainParticipantQos *qos);

// The records that carry the presentation participant's and the service's events to the
// participant's listener; installed (at creation or by set_listener) only while it has one.
extern PRESParticipantListener DDS_PARTICIPANT_FORWARDING_LISTENER;
extern PRESPsServiceListener DDS_PARTICIPANT_SERVICE_FORWARDING_LISTENER;

// TRUE when the topic, publisher and subscriber parts each pass their kind's check for mask.
DDS_Boolean DDS_DomainParticipantListener_check_maskI(const DDS_DomainParticipantListener *listener,
                                                      DDS_StatusMask mask);
// Installs the forwarding records (none for a NULL listener) in the presentation participant and
// the service with the presentation mask; both calls are made. 0, or 1 when either failed.
int DDS_DomainParticipant_refresh_presentation_listenerI(DDS_DomainParticipant *participant,
                                                         const DDS_DomainParticipantListener *listener,
                                                         DDS_StatusMask presentation_mask);

// Installs a copy of the monitoring support's listener: only once, and only before enabling
// (DDS_RETCODE_ERROR otherwise). Unsetting allows a new one.
DDS_ReturnCode_t DDS_DomainParticipant_set_monitoring_listener(
    DDS_DomainParticipant *self, const DDS_DomainParticipantMonitoringListener *monitoring_listener);
DDS_ReturnCode_t DDS_DomainParticipant_unset_monitoring_listener(DDS_DomainParticipant *self);

// The participant index, reserving one first while it is negative; negative when none could be.
DDS_Long DDS_DomainParticipant_get_participant_indexI(DDS_DomainParticipant *participant);
// Installs the transports a reservation needs before the participant is enabled (when the index
// is negative and they are not installed yet). Failures are only logged: the index tells.
DDS_ReturnCode_t DDS_DomainParticipant_before_get_participant_indexI(DDS_DomainParticipant *participant);

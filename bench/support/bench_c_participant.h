#pragma once
// The participant every C API benchmark and peer starts from: the default QoS, sending over the
// private namespace's loopback (its only interface), with the benchmarks' "Blob" type registered.

#include "dds_c/dds_domain_participant.h"
#include "dds_c/dds_domain_participant_factory.h"
#include "wire/cdr/type_plugin.h"

namespace benchsupport {

struct CParticipantOptions {
    // UDPv4 alone, as raw UDP and ddsperf beside it: no shared-memory transport.
    bool udpv4Only = true;
    // Initial participant announcements every 50-100 ms instead of the default's pace.
    bool fastAnnouncements = false;
};

// A participant of `domain` with `plugin` registered as "Blob" (kept by the caller while the
// participant lives); NULL when the participant or the registration failed (nothing left then).
DDS_DomainParticipant *CParticipant_create(DDS_DomainParticipantFactory *factory, DDS_DomainId_t domain,
                                           PRESTypePlugin *plugin, const CParticipantOptions &options = {});

// Deletes the participant's entities and the participant; NULL is ignored.
void CParticipant_delete(DDS_DomainParticipantFactory *factory, DDS_DomainParticipant *participant);

}  // namespace benchsupport

/*
 * Holds the process's single participant factory and gives access to its hooks and to the calling
 * thread's worker.
 */
#include "dds_c/entity/participant_factory_services.h"

#include "dds_c/participant/participant_globals.h"

namespace {

DDS_DomainParticipantFactory g_participantFactory = {};

}  // namespace

DDS_DomainParticipantFactory *DDS_DomainParticipantFactory_get_instance(void) {
    return &g_participantFactory;
}

REDAWorker *DDS_DomainParticipantFactory_get_workerI(DDS_DomainParticipantFactory *factory) {
    // A factory without globals of its own falls back to the shared instance, so this works before
    // they are set.
    return DDS_DomainParticipantGlobals_get_worker_per_threadI(
        factory->globals != nullptr ? factory->globals : DDS_DomainParticipantGlobals_get_instanceI());
}

DDS_EntityHookRecord *DDS_DomainParticipantFactory_get_participant_listener(
    DDS_DomainParticipantFactory *factory) {
    return &factory->hooks;
}

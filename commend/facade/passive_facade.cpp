// The passive facade: the same parts as the active one without a thread of its own. Its owner
// fires the passive event generator's events and receives; the receiver runs in its mode
// without receive threads and the job dispatcher's property says so. Deleting it shuts every
// part down, runs one database cleanup and frees them.

#include <cstring>

#include "commend/common/key.h"
#include "commend/common/log.h"
#include "commend/facade/facade.h"
#include "commend/facade/facade_internal.h"
#include "platform/log/common_messages.h"
#include "platform/osapi/heap.h"
#include "platform/reda/database.h"

// Builds a facade from its parts, passes entryport and destination calls on to them and tears them
// down. Creation makes the event generator, job dispatcher, sender, receiver, interpreter and
// message generator in that order, later ones taking earlier ones as arguments. A failure on the
// way goes through the same delete function as a finished facade, which tells by a NULL pointer
// which parts were never made. Callers hold only the head; as it sits at offset 0, a cast turns it
// back into the whole structure.
static_assert(offsetof(COMMENDPassiveFacade, parent) == 0, "a passive facade is handed out as its head");

namespace {

// Deletes whatever of the passive facade exists. Requires: its parts are shut down.
void COMMENDPassiveFacade_free(COMMENDPassiveFacade *facade, REDAWorker *worker) {
    COMMENDFacade *head = &facade->parent;
    // After a failed creation this pointer and the receiver's can be NULL here, so both delete
    // functions have to accept NULL.
    QAVNetioSender_delete(head->sender);
    QAVNetioReceiver_delete(head->receiver);
    if (head->interpreter != NULL) {
        MIGInterpreter_delete(head->interpreter, worker);
    }
    MIGGenerator_delete(head->generator);
    // The dispatcher was created on top of the event generator, so it goes first and the generator
    // after it.
    if (head->jobDispatcher != NULL) {
        QAVEventJobDispatcher_delete(head->jobDispatcher, worker);
    }
    QAVEventPassiveGenerator_delete(head->eventGenerator);
    // Last, because head points into this same block.
    QAVOsapiHeap_freeStructure(facade);
}

}  // namespace

// Returns the head, or NULL on failure. The worker factory, database, exclusive area, clocks and
// configurator are only borrowed: the facade keeps their pointers and its free function leaves
// them alone.
COMMENDFacade *COMMENDPassiveFacade_new(REDAWorkerFactory *workerFactory, REDADatabase *database,
                                        REDAExclusiveArea *exclusiveArea, QAVClock *clock,
                                        QAVClock *externalClock, const COMMENDFacadeProperty *property,
                                        QAVNetioConfigurator *configurator, REDAWorker *worker) {
    const char *const METHOD_NAME = "COMMENDPassiveFacade_new";
    // An instanceId of 0 passes, while a hostId or appId of 0 is refused.
    if (property == NULL || configurator == NULL || property->hostId == 0 || property->appId == 0 ||
        database == NULL || worker == NULL) {
        COMMENDFacade_preconditionFailed(COMMEND_SUBMODULE_PASSIVE_FACADE, METHOD_NAME);
        return NULL;
    }
    COMMENDPassiveFacade *facade = NULL;
    if (QAVOsapiHeap_allocateStructure(&facade, COMMENDPassiveFacade) == NULL) {
        COMMENDPassiveFacade_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVOSAPI_HEAP_STRUCTURE_FAILURE_d,
                                 (int)sizeof(COMMENDPassiveFacade));
        return NULL;
    }
    // The passive facade reads nothing after the sender's property.
    memcpy(&facade->property, property, offsetof(COMMENDFacadeProperty, activeEventGenerator));
    COMMENDFacade *head = &facade->parent;
    head->addEntryport = COMMENDPassiveFacade_addEntryport;
    head->removeEntryport = COMMENDPassiveFacade_removeEntryport;
    head->removeDestination = COMMENDPassiveFacade_removeDestination;
    // These are set before the first part is made because a failed creation deletes through head,
    // and that path needs the database for its cleanup pass.
    head->workerFactory = workerFactory;
    head->exclusiveArea = exclusiveArea;
    head->database = database;
    head->clock = clock;
    head->externalClock = externalClock;
    head->configurator = configurator;

    // Names the first part that could not be made, and each later step runs only while it is NULL.
    // If the receiver fails, for example, it becomes "receiver", the interpreter and message
    // generator are skipped, and delete shuts down just the dispatcher and sender.
    const char *failed = NULL;
    head->eventGenerator = QAVEventPassiveGenerator_new(clock, &facade->property.passiveEventGeneratorGrowth);
    if (head->eventGenerator == NULL) {
        failed = "eventGenerator";
    }
    if (failed == NULL) {
        // Written to the facade's own copy, so the caller's property stays as it was.
        facade->property.jobDispatcher.reserved = 1;
        head->jobDispatcher = QAVEventJobDispatcher_new(clock, head->eventGenerator, workerFactory, NULL,
                                                        NULL, COMMENDUtil_compareFourBytesOrNull, NULL, NULL,
                                                        &facade->property.jobDispatcher, worker);
        failed = head->jobDispatcher == NULL ? "jobDispatcher" : NULL;
    }
    if (failed == NULL) {
        head->sender = QAVNetioSender_new(clock, exclusiveArea, database, NULL, configurator,
                                          &facade->property.sender, worker);
        failed = head->sender == NULL ? "sender" : NULL;
    }
    if (failed == NULL) {
        // The receiver's mode without receive threads.
        facade->property.receiver.flags |= QAV_NETIO_RECEIVER_FLAG_LEAST_SERVICED;
        // The flag above is OR-ed in, which keeps the other receiver flags the caller chose.
        head->receiver = QAVNetioReceiver_new(clock, exclusiveArea, database, NULL, configurator,
                                              &facade->property.receiver, worker);
        failed = head->receiver == NULL ? "receiver" : NULL;
    }
    if (failed == NULL) {
        head->interpreter = MIGInterpreter_new(database, exclusiveArea, property->hostId, property->appId,
                                               property->instanceId, NULL,
                                               &facade->property.messageInterpreter, clock, worker);
        failed = head->interpreter == NULL ? "messageInterpreter" : NULL;
    }
    if (failed == NULL) {
        // Takes the sender, so it can only be made once the sender exists.
        head->generator =
            MIGGenerator_new(property->hostId, property->appId, property->instanceId, head->sender,
                             &facade->property.messageGenerator, clock, workerFactory);
        failed = head->generator == NULL ? "messageGenerator" : NULL;
    }
    if (failed == NULL) {
        return head;
    }
    COMMENDPassiveFacade_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_CREATION_FAILURE_s, failed);
    // What was made goes down the way delete takes it.
    COMMENDPassiveFacade_delete(head, worker);
    return NULL;
}

bool COMMENDPassiveFacade_addEntryport(COMMENDFacade *head, REDAWeakReference *entryportWR,
                                       const QAVNetioLocatorInfo *descriptor, REDAWorker *worker) {
    return QAVNetioReceiver_addEntryport(head->receiver, entryportWR, descriptor, worker);
}

void COMMENDPassiveFacade_removeEntryport(COMMENDFacade *head, const REDAWeakReference *entryportWR,
                                          REDAWorker *worker) {
    QAVNetioReceiver_removeEntryport(head->receiver, entryportWR, worker);
}

void COMMENDPassiveFacade_removeDestination(COMMENDFacade *head, QAVNetioDestinationGroup *group,
                                            const REDAWeakReference *destinationWR, REDAWorker *worker) {
    QAVNetioSender_removeDestination(head->sender, group, destinationWR, worker);
}

void COMMENDPassiveFacade_delete(COMMENDFacade *head, REDAWorker *worker) {
    const char *const METHOD_NAME = "COMMENDPassiveFacade_delete";
    if (head == NULL) {
        return;
    }
    COMMENDPassiveFacade *facade = reinterpret_cast<COMMENDPassiveFacade *>(head);
    const char *failed = NULL;
    // Each condition both performs a shutdown step and tests it: success, or a part that is NULL,
    // makes the condition false and control falls through to the next step. The first failure ends
    // the chain, so the steps after it do not run.
    if (head->jobDispatcher != NULL &&
        !QAVEventJobDispatcher_preShutdownWakeup(head->jobDispatcher, worker)) {
        failed = "dispatcher pre shutdown";
    } else if (head->jobDispatcher != NULL && !QAVEventJobDispatcher_shutdown(head->jobDispatcher, worker)) {
        failed = "dispatcher shutdown";
    } else if (head->interpreter != NULL && !MIGInterpreter_shutdown(head->interpreter, worker)) {
        failed = "interpreter";
    } else if (head->sender != NULL && !QAVNetioSender_shutdown(head->sender, worker)) {
        failed = "sender";
    } else if (head->receiver != NULL && (!QAVNetioReceiver_preShutdownWakeup(head->receiver, worker) ||
                                          !QAVNetioReceiver_shutdown(head->receiver, worker))) {
        failed = "receiver";
    }
    // Freeing requires every part to be shut down, so after a failed step nothing is freed and the
    // cleanup pass is skipped.
    if (failed != NULL) {
        COMMENDPassiveFacade_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_DELETION_FAILURE_s, failed);
        return;
    }
    // Without stop listeners nothing tells when the tables are finalized: one cleanup pass
    // finalizes them, as no cursor of theirs is started any more.
    REDADatabase_cleanup(head->database, NULL, worker);
    COMMENDPassiveFacade_free(facade, worker);
}

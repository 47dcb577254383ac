// The inter-participant liveliness channel: its topic, built-in writer and reader, the
// automatic-liveliness event chain, the manual messages, and the remote participants' channel
// endpoints. Every endpoint operation goes to the publish-subscribe service through the
// participant or through the endpoint's own service.

#include "pres/participant/inter_participant_channel.h"

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/log/common_messages.h"
#include "platform/osapi/heap.h"
#include "platform/reda/worker.h"
#include "pres/participant/participant_internal.h"
#include "pres/reader/ps_reader.h"

namespace {

// The period is a plain field of the channel, so the threads that share it go through this atomic
// view. The whole QAVClockTime is loaded or stored at once, which means the event callback can't
// combine the seconds of one period with the fraction of another. Read or write the field directly
// while other threads run and that guarantee is gone.
std::atomic_ref<QAVClockTime> PRESInterParticipant_period(PRESInterParticipant *channel) {
    return std::atomic_ref<QAVClockTime>(channel->automaticLivelinessPeriod);
}

// This counter identifies the current chain of automatic events. A rate change and a shutdown each
// add one, and an event that carries an older number ends itself when it next fires. Like the
// period, it must be reached through this view whenever another thread may touch it.
std::atomic_ref<uint32_t> PRESInterParticipant_epoch(PRESInterParticipant *channel) {
    return std::atomic_ref<uint32_t>(channel->livelinessEpoch);
}

}  // namespace

// The same two strings name the local topic and type and, through fillRemoteCommon, fill in the
// properties of the remote endpoints. Endpoints match by topic name and type name, so changing one
// of them would keep this participant from matching peers that still use the old one.
const char *const PRES_INTER_PARTICIPANT_TOPIC_NAME = "PRESInterParticipantTopic";
const char *const PRES_INTER_PARTICIPANT_TYPE_NAME = "PRESInterParticipantParameter";

namespace {

// Binds the log mask and the liveliness submodule bit, leaving the caller to pass the level, the
// method name, the address of a template and then whatever arguments that template's format takes.
#define PRESInterParticipant_log(level, methodName, ...) \
    QAVLog_logIf(QAVLog_g_maskPres, PRES_SUBMODULE_MASK_LIVELINESS, level, methodName, __VA_ARGS__)

// The one template in this group that takes an argument. Its %d expects an int, which is why the
// call sites cast sizeof before passing it.
const QAVLogMessageTemplate PRES_LIVELINESS_NO_HEAP_d = {0x020D5001,
                                                         "no space on heap for structure of size %d bytes\n"};
const QAVLogMessageTemplate PRES_LIVELINESS_NO_TYPE_PLUGIN = {0x020D5002, "Could not create type plugin\n"};
const QAVLogMessageTemplate PRES_LIVELINESS_REGISTER_TYPE = {0x020D5003, "Could not register type\n"};
const QAVLogMessageTemplate PRES_LIVELINESS_CREATE_TOPIC = {0x020D5004, "Could not create topic\n"};
const QAVLogMessageTemplate PRES_LIVELINESS_CREATE_READER = {0x020D5005, "!create reader"};
const QAVLogMessageTemplate PRES_LIVELINESS_CREATE_WRITER = {0x020D5006, "!create writer"};
const QAVLogMessageTemplate PRES_LIVELINESS_CREATE_GROUP = {0x020D5007, "Could not create group\n"};
const QAVLogMessageTemplate PRES_LIVELINESS_CREATE_ENDPOINT = {0x020D5008,
                                                               "Could not create local endpoint\n"};
const QAVLogMessageTemplate PRES_LIVELINESS_SET_CONFIG_LISTENER = {
    0x020D5009, "Registering local participant config listener failed\n"};
const QAVLogMessageTemplate PRES_LIVELINESS_ENABLE_TOPIC = {0x020D500A,
                                                            "Enabling builtin liveliness topic failed\n"};
const QAVLogMessageTemplate PRES_LIVELINESS_ENABLE_READER = {0x020D500B,
                                                             "Enabling builtin liveliness reader failed\n"};
const QAVLogMessageTemplate PRES_LIVELINESS_ENABLE_WRITER = {0x020D500C,
                                                             "Enabling builtin liveliness writer failed\n"};
const QAVLogMessageTemplate PRES_LIVELINESS_ENABLE_GROUP = {0x020D500D, "Could not enable local group\n"};
const QAVLogMessageTemplate PRES_LIVELINESS_ENABLE_ENDPOINT = {0x020D500E,
                                                               "Could not enable local endpoint\n"};
const QAVLogMessageTemplate PRES_LIVELINESS_COPY_SEQUENCE = {0x020D500F, "!copy sequence"};
const QAVLogMessageTemplate PRES_LIVELINESS_WRITE = {0x020D5010, "Write of liveliness VAR failed\n"};
const QAVLogMessageTemplate PRES_LIVELINESS_ASSERT_REMOTE = {0x020D5011,
                                                             "Could not assert remote endpoint\n"};
const QAVLogMessageTemplate PRES_LIVELINESS_TAKE = {0x020D5012, "Take failed\n"};
const QAVLogMessageTemplate PRES_LIVELINESS_UPDATE = {0x020D5013, "Updating liveliness failed\n"};
const QAVLogMessageTemplate PRES_LIVELINESS_SET_LISTENER = {0x020D5014,
                                                            "Could not set local endpoint listener\n"};
const QAVLogMessageTemplate PRES_LIVELINESS_DESTROY_ENDPOINT = {0x020D5015,
                                                                "Could not destroy local endpoint\n"};
const QAVLogMessageTemplate PRES_LIVELINESS_DESTROY_GROUP = {0x020D5016, "Could not destroy local group\n"};
const QAVLogMessageTemplate PRES_LIVELINESS_DESTROY_TOPIC = {0x020D5017,
                                                             "Could not destroy liveliness topic\n"};
const QAVLogMessageTemplate PRES_LIVELINESS_REMOVE_REMOTE = {0x020D5018,
                                                             "Could not remove remote endpoints\n"};

constexpr uint32_t PRES_INTER_PARTICIPANT_LISTENER_MASK = 0x6FFFF;
// The groups have no listener. A group mask with the data-on-readers bit would claim that status
// for the group and keep every message from the channel reader's own listener, so they get none.
constexpr uint32_t PRES_INTER_PARTICIPANT_GROUP_LISTENER_MASK = 0;
constexpr int32_t PRES_INTER_PARTICIPANT_SEND_QUEUE_MAX = 32;

// The fixed group properties of the two built-in groups: the service's group defaults, exempt
// from the deletion of all of a participant's entities (the channel's own shutdown deletes them).
PRESPsWriterGroupProperty PRESInterParticipant_makePublisherGroupProperty() {
    // Starting from all zeros means that a field not named here is zero, whatever a field added
    // later to the structure may need.
    PRESPsWriterGroupProperty property = {};
    property.isExempt = 1;
    property.asynchronousPublisher.asynchronousPublisherThread.mask = 18;
    property.asynchronousPublisher.disableAsynchronousBatch = 1;
    property.asynchronousPublisher.asynchronousBatchThread.mask = 18;
    property.autoenableCreatedEntities = 1;
    return property;
}
PRESPsReaderGroupProperty PRESInterParticipant_makeSubscriberGroupProperty() {
    PRESPsReaderGroupProperty property = {};
    property.isExempt = 1;
    property.autoenableCreatedEntities = 1;
    return property;
}
// Both properties are filled by a function call while static objects are initialised. Code that
// creates a channel from another file's static initialiser might run before that and hand zeroed
// properties to the groups.
const PRESPsWriterGroupProperty PRES_INTER_PARTICIPANT_PUBLISHER_GROUP_PROPERTY =
    PRESInterParticipant_makePublisherGroupProperty();
const PRESPsReaderGroupProperty PRES_INTER_PARTICIPANT_SUBSCRIBER_GROUP_PROPERTY =
    PRESInterParticipant_makeSubscriberGroupProperty();

// The participant knows only the slots structure, and enable registers the address of
// configListener.slots. Casting that address back to the enclosing type works only while slots is
// the first member, so nothing may be placed ahead of it. The listenerData that enable stores
// there then leads to the channel.
PRESInterParticipant *PRESInterParticipant_ofListener(PRESParticipantConfigListener *listener) {
    return reinterpret_cast<PRESInterParticipantConfigListener *>(listener)->listenerData;
}

// The participant calls void slots; the channel's functions report their result to tests and callers.
void PRESInterParticipant_manualSlot(PRESParticipantConfigListener *listener, REDAWorker *worker) {
    (void)PRESInterParticipantParticipantConfigListener_onManualLivelinessAsserted(listener, worker);
}
void PRESInterParticipant_creationSlot(PRESParticipantConfigListener *listener,
                                       const MIGGuidPrefix *guidPrefix,
                                       const PRESRemoteParticipantProperty *property, REDAWorker *worker) {
    (void)PRESInterParticipantConfigListener_onAfterRemoteParticipantCreation(listener, guidPrefix, property,
                                                                              worker);
}
void PRESInterParticipant_deletionSlot(PRESParticipantConfigListener *listener,
                                       const MIGGuidPrefix *guidPrefix, REDAWorker *worker) {
    (void)PRESInterParticipantConfigListener_onAfterRemoteParticipantDeletion(listener, guidPrefix, worker);
}

// Deliberately empty: the topic is created with a listener, and this fills the slot for an
// inconsistent topic without taking any action.
void PRESInterParticipant_onInconsistentTopic(PRESTopicListener *, PRESTopic *,
                                              const PRESInconsistentTopicStatus *, REDAWorker *) {}

// Shared by the topic, both local endpoints and both remote descriptions, so the two sides agree.
// The infinite lease means the channel's own endpoints never lapse for want of an assertion; the
// liveliness that matters here is the participant's, carried inside the messages.
void PRESInterParticipant_setLiveliness(PRESLivelinessQosPolicy *liveliness) {
    liveliness->kind = PRES_LIVELINESS_AUTOMATIC;
    liveliness->leaseDuration = QAVClockTime_INFINITE;
}

// At most PRES_TRANSPORT_ALIAS_MAX_LENGTH characters, zeros after them to the end of the
// destination's PRES_TRANSPORT_ALIAS_MAX_LENGTH + 1 octets (alias lists compare whole).
void PRESInterParticipant_copyAliases(char *destination, const char *source) {
    // strnlen stops at the limit, so a longer source is cut and no octet past the limit is read.
    // The memset length is then at least 1: a source of exactly the maximum length still gets its
    // terminating zero, and a shorter one has the rest of the array cleared too.
    const size_t length = strnlen(source, PRES_TRANSPORT_ALIAS_MAX_LENGTH);
    memcpy(destination, source, length);
    memset(destination + length, 0, PRES_TRANSPORT_ALIAS_MAX_LENGTH + 1 - length);
}

// Callers pass config->writerTemplate as the destination while the same structure is also the
// source. The result is therefore built in a local and stored last; writing to the destination
// directly would destroy template values before they were read. Only the two resource limits and
// the protocol settings survive from the template, everything else coming from the defaults or
// from the assignments below.
void PRESInterParticipant_fillWriterProperty(PRESPsWriterProperty *out,
                                             const PRESInterParticipantProperty *config) {
    const PRESPsWriterProperty &from = config->writerTemplate;
    PRESPsWriterProperty property = PRES_PS_WRITER_PROPERTY_DEFAULT;
    property.reliability = {PRES_RELIABILITY_RELIABLE, {0, 0}};
    // Reliable, transient-local and keep-last 1 work together: a participant that joins late still
    // receives the latest message of each instance. The key contains the kind, so automatic and
    // manual messages are separate instances and a new message of one kind does not push out the
    // stored message of the other.
    property.durability.kind = PRES_DURABILITY_TRANSIENT_LOCAL;
    property.history.kind = PRES_HISTORY_KEEP_LAST;
    property.history.depth = 1;
    PRESInterParticipant_setLiveliness(&property.liveliness);
    property.deadline = QAVClockTime_INFINITE;
    property.lifespan = QAVClockTime_INFINITE;
    property.autodisposeUnregisteredInstances = 1;
    property.resourceLimits = from.resourceLimits;
    property.writerResourceLimits = from.writerResourceLimits;
    property.writerResourceLimits.initialConcurrentBlockingThreads = 1;
    property.protocol = from.protocol;
    // The assignments to protocol from here on must stay below the copy of the template's
    // protocol, which would otherwise overwrite them.
    property.protocol.pushOnWrite = 1;
    property.protocol.keepDurationIncreaseFactor = 150;
    const int32_t furtherWords[5] = {0, 0, 0, 0, 1};
    memcpy(property.protocol.furtherWords, furtherWords, sizeof(furtherWords));
    property.protocol.furtherTime = {3, 0};
    property.transportPriority = config->transportPriority;
    PRESInterParticipant_copyAliases(property.transportAliasList, config->transportAliases);
    // Not asserted as a remote writer of its own participant: its own reader would match it and
    // the two would trade HEARTBEATs and ACKNACKs over the network for nothing.
    property.assertedAsRemote = 0;
    *out = property;
}

// As with the writer, destination and template are the same object, so a local is filled first.
// The protocol settings pass through unchanged, and the creation callback later reads protocolWord
// from this same template to size the remote writers' queues.
void PRESInterParticipant_fillReaderProperty(PRESPsReaderProperty *out,
                                             const PRESInterParticipantProperty *config) {
    const PRESPsReaderProperty &from = config->readerTemplate;
    PRESPsReaderProperty property = PRES_PS_READER_PROPERTY_DEFAULT;
    property.reliability = {PRES_RELIABILITY_RELIABLE, {0, 0}};
    property.durability.kind = PRES_DURABILITY_TRANSIENT_LOCAL;
    property.history.kind = PRES_HISTORY_KEEP_LAST;
    property.history.depth = 1;
    PRESInterParticipant_setLiveliness(&property.liveliness);
    property.deadline = QAVClockTime_INFINITE;
    property.resourceLimits = from.resourceLimits;
    property.readerResourceLimits = from.readerResourceLimits;
    property.protocol = from.protocol;
    property.transportPriority = config->transportPriority;
    PRESInterParticipant_copyAliases(property.transportAliasList, config->transportAliases);
    property.assertedAsRemote = 0;  // as the writer's
    *out = property;
}

// The caller must pair groupKind with the matching property type, because groupProperty is an
// untyped pointer and nothing here checks it: a writer-group property for the publisher kind, a
// reader-group property for the subscriber kind. NULL is returned after logging, and the cleanup
// is left to the caller.
PRESGroup *PRESInterParticipant_createGroup(PRESParticipant *participant,
                                            const PRESInterParticipantProperty *config, int32_t groupKind,
                                            const void *groupProperty, const char *methodName,
                                            REDAWorker *worker) {
    int32_t autoenable = 0;
    PRESGroup *group = PRESParticipant_createGroup(
        participant, nullptr, &autoenable, config->serviceId, groupKind, groupProperty, nullptr,
        PRES_INTER_PARTICIPANT_GROUP_LISTENER_MASK, nullptr, worker);
    if (group == nullptr) {
        PRESInterParticipant_log(QAVLog_LEVEL_ERROR, methodName, &PRES_LIVELINESS_CREATE_GROUP);
    }
    return group;
}

// Returns NULL only when the record itself can't be allocated. Any later failure returns a partly
// filled record, with the group or the writer still NULL, so a caller must test record->writer as
// well as the record. Shutdown understands both partial forms.
PRESInterParticipantWriter *PRESInterParticipantWriter_new(PRESParticipant *participant,
                                                           void *groupUserObject, PRESTopic *topic,
                                                           PRESInterParticipantProperty *config,
                                                           REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESInterParticipantWriter_new";
    PRESInterParticipantWriter *record = nullptr;
    QAVOsapiHeap_allocateStructure(&record, PRESInterParticipantWriter);
    if (record == nullptr) {
        PRESInterParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &PRES_LIVELINESS_NO_HEAP_d,
                                 (int)sizeof(PRESInterParticipantWriter));
        return nullptr;
    }
    record->participant = participant;
    record->groupUserObject = groupUserObject;
    record->group = PRESInterParticipant_createGroup(
        participant, config, PRES_INTER_PARTICIPANT_PUBLISHER_GROUP_KIND,
        &PRES_INTER_PARTICIPANT_PUBLISHER_GROUP_PROPERTY, METHOD_NAME, worker);
    if (record->group == nullptr) {
        return record;  // the caller deletes what was made
    }
    // Rewrites the channel's own copy of the template in place. The endpoint is then created from
    // that filled template, so this call has to come first.
    PRESInterParticipant_fillWriterProperty(&config->writerTemplate, config);
    int32_t autoenable = 0;
    record->writer = reinterpret_cast<PRESPsWriter *>(PRESParticipant_createLocalEndpoint(
        participant, nullptr, &autoenable, record->group, topic, PRES_INTER_PARTICIPANT_WRITER_OBJECT_ID,
        &config->writerTemplate, nullptr, 0, worker));
    if (record->writer == nullptr) {
        PRESInterParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &PRES_LIVELINESS_CREATE_ENDPOINT);
    }
    return record;
}

// Follows the same contract as the writer's constructor: NULL means no record at all, while a
// record whose reader is NULL still has to be shut down and deleted.
PRESInterParticipantReader *PRESInterParticipantReader_new(PRESParticipant *participant,
                                                           void *groupUserObject, PRESTopic *topic,
                                                           PRESInterParticipantProperty *config,
                                                           REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESInterParticipantReader_new";
    PRESInterParticipantReader *record = nullptr;
    QAVOsapiHeap_allocateStructure(&record, PRESInterParticipantReader);
    if (record == nullptr) {
        PRESInterParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &PRES_LIVELINESS_NO_HEAP_d,
                                 (int)sizeof(PRESInterParticipantReader));
        return nullptr;
    }
    record->participant = participant;
    record->groupUserObject = groupUserObject;
    // The listener is a member of the record, not a separate allocation. Its slot must be set
    // before the endpoint is created with its address, and the record must outlive the endpoint's
    // use of it. The data callback also relies on this layout, since it recovers the record from
    // the listener's address.
    record->listener.onDataAvailable = PRESInterParticipantReaderGroupListener_onDataAvailable;
    record->group = PRESInterParticipant_createGroup(
        participant, config, PRES_INTER_PARTICIPANT_SUBSCRIBER_GROUP_KIND,
        &PRES_INTER_PARTICIPANT_SUBSCRIBER_GROUP_PROPERTY, METHOD_NAME, worker);
    if (record->group == nullptr) {
        return record;
    }
    PRESInterParticipant_fillReaderProperty(&config->readerTemplate, config);
    // The one property-list entry: the bound on a message's data octets.
    char *strings = nullptr;
    PRESProperty *entries = nullptr;
    // Sixteen octets hold any 32-bit value: the longest, -2147483648, needs eleven characters and
    // a terminator.
    char value[16];
    snprintf(value, sizeof(value), "%d", config->maxDataLength);
    // Name and value share one buffer, each with its own terminator. The name has 33 characters,
    // so nameSize is 34; with a maxDataLength of 0 the value is "0" and the whole buffer takes 36
    // octets, the value starting at offset 34.
    const size_t nameSize = strlen(PRES_INTER_PARTICIPANT_DATA_MAX_LENGTH) + 1;
    const size_t stringsSize = nameSize + strlen(value) + 1;
    QAVOsapiHeap_allocateString(&strings, stringsSize);
    if (strings == nullptr) {
        PRESInterParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_CREATION_FAILURE_s,
                                 "property string buffer");
        return record;
    }
    QAVOsapiHeap_allocateStructure(&entries, PRESProperty);
    if (entries == nullptr) {
        PRESInterParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_CREATION_FAILURE_s,
                                 "property buffer");
        QAVOsapiHeap_freeString(strings);
        return record;
    }
    memcpy(strings, PRES_INTER_PARTICIPANT_DATA_MAX_LENGTH, nameSize);
    memcpy(strings + nameSize, value, strlen(value) + 1);
    entries->name = strings;
    entries->value = strings + nameSize;
    entries->propagate = 0;
    PRESSequenceProperty &list = config->readerTemplate.propertyList;
    // The list borrows both temporary buffers: one entry with capacity for one, then the string
    // buffer with its size given as both capacity and length. It lives in the channel's template,
    // so it must be emptied again before the buffers are freed.
    list = {1, 1, entries, (int32_t)stringsSize, (int32_t)stringsSize, strings};
    int32_t autoenable = 0;
    record->reader = reinterpret_cast<PRESPsReader *>(PRESParticipant_createLocalEndpoint(
        participant, nullptr, &autoenable, record->group, topic, PRES_INTER_PARTICIPANT_READER_OBJECT_ID,
        &config->readerTemplate, &record->listener, PRES_STATUS_DATA_AVAILABLE, worker));
    // There is no early return here, because the list must be reset and both buffers freed whether
    // or not the endpoint was made. The caller detects the failure by the NULL reader in the
    // record.
    if (record->reader == nullptr) {
        PRESInterParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &PRES_LIVELINESS_CREATE_ENDPOINT);
    }
    // The service keeps its own copy of the property list.
    list = {};
    QAVOsapiHeap_freeStructure(entries);
    QAVOsapiHeap_freeString(strings);
    return record;
}

bool PRESInterParticipant_enableEndpoint(PRESGroup *group, PRESLocalEndpoint *endpoint,
                                         const char *methodName, REDAWorker *worker) {
    // Covers a record whose creation stopped half-way: without a group or an endpoint there is
    // nothing to enable, and the service pointers below would be read through NULL.
    if (group == nullptr || endpoint == nullptr) {
        return false;
    }
    // The group goes first because DDS does not let an entity be enabled while the factory that
    // contains it is still disabled.
    if (!group->service->enableGroup(group->service, nullptr, group, worker)) {
        PRESInterParticipant_log(QAVLog_LEVEL_ERROR, methodName, &PRES_LIVELINESS_ENABLE_GROUP);
        return false;
    }
    if (!endpoint->service->enableLocalEndpoint(endpoint->service, nullptr, endpoint, worker)) {
        PRESInterParticipant_log(QAVLog_LEVEL_ERROR, methodName, &PRES_LIVELINESS_ENABLE_ENDPOINT);
        return false;
    }
    return true;
}

bool PRESInterParticipantWriter_enable(PRESInterParticipantWriter *record, REDAWorker *worker) {
    return PRESInterParticipant_enableEndpoint(record->group,
                                               reinterpret_cast<PRESLocalEndpoint *>(record->writer),
                                               "PRESInterParticipantWriter_enable", worker);
}

bool PRESInterParticipantReader_enable(PRESInterParticipantReader *record, REDAWorker *worker) {
    return PRESInterParticipant_enableEndpoint(record->group,
                                               reinterpret_cast<PRESLocalEndpoint *>(record->reader),
                                               "PRESInterParticipantReader_enable", worker);
}

// Destroys the endpoint and its group, then forgets the endpoint.
bool PRESInterParticipant_destroyEndpoint(PRESParticipant *participant, PRESGroup *group,
                                          PRESLocalEndpoint *endpoint, const char *methodName,
                                          REDAWorker *worker) {
    // The endpoint has to go before its group, since a group that still contains an endpoint can't
    // be deleted. The caller's pointers are not changed here; each shutdown function clears its
    // record only after this returns true.
    if (!PRESParticipant_destroyLocalEndpoint(participant, nullptr, group, endpoint, worker)) {
        PRESInterParticipant_log(QAVLog_LEVEL_ERROR, methodName, &PRES_LIVELINESS_DESTROY_ENDPOINT);
        return false;
    }
    if (!PRESParticipant_destroyGroup(participant, nullptr, group, worker)) {
        PRESInterParticipant_log(QAVLog_LEVEL_ERROR, methodName, &PRES_LIVELINESS_DESTROY_GROUP);
        return false;
    }
    return true;
}

// Takes the address of the record's group pointer so that it can clear it. A NULL group counts as
// success, which lets shutdown run on a record that never got a group or has already been shut
// down.
bool PRESInterParticipant_destroyGroupOnly(PRESParticipant *participant, PRESGroup **group,
                                           const char *methodName, REDAWorker *worker) {
    if (*group != nullptr && !PRESParticipant_destroyGroup(participant, nullptr, *group, worker)) {
        PRESInterParticipant_log(QAVLog_LEVEL_ERROR, methodName, &PRES_LIVELINESS_DESTROY_GROUP);
        return false;
    }
    *group = nullptr;
    return true;
}

// On success both pointers become NULL, so a second call takes the group-only path, finds nothing
// and returns true. The record's memory stays allocated until PRESInterParticipantWriter_delete.
bool PRESInterParticipantWriter_shutdown(PRESInterParticipantWriter *record, REDAWorker *worker) {
    if (record->writer == nullptr) {
        // A creation that failed after its group was made leaves the group alone in the record.
        return PRESInterParticipant_destroyGroupOnly(record->participant, &record->group,
                                                     "PRESInterParticipantWriter_shutdown", worker);
    }
    if (!PRESInterParticipant_destroyEndpoint(record->participant, record->group,
                                              reinterpret_cast<PRESLocalEndpoint *>(record->writer),
                                              "PRESInterParticipantWriter_shutdown", worker)) {
        return false;
    }
    record->writer = nullptr;
    record->group = nullptr;
    return true;
}

bool PRESInterParticipantReader_shutdown(PRESInterParticipantReader *record, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESInterParticipantReader_shutdown";
    if (record->reader == nullptr) {
        return PRESInterParticipant_destroyGroupOnly(record->participant, &record->group, METHOD_NAME,
                                                     worker);
    }
    auto *endpoint = reinterpret_cast<PRESLocalEndpoint *>(record->reader);
    // The listener is detached before the endpoint is destroyed because it is part of the record.
    // If this step fails, the function stops with the reader still in place, so the record must
    // not be freed while the endpoint may still call into it.
    if (!endpoint->service->setLocalEndpointListener(endpoint->service, nullptr, endpoint, nullptr, 0,
                                                     worker)) {
        PRESInterParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &PRES_LIVELINESS_SET_LISTENER);
        return false;
    }
    if (!PRESInterParticipant_destroyEndpoint(record->participant, record->group, endpoint, METHOD_NAME,
                                              worker)) {
        return false;
    }
    record->reader = nullptr;
    record->group = nullptr;
    return true;
}

// Every liveliness message leaves through this function, automatic or manual. The nil instance
// handle leaves the instance to be determined from the sample's key, so the sample must already
// hold the full key: the participant's prefix and the kind.
bool PRESInterParticipantWriter_writeSample(PRESInterParticipantWriter *record,
                                            const PRESInterParticipantParameter *sample, REDAWorker *worker) {
    PRESInstanceHandle instance = PRES_INSTANCE_HANDLE_NIL;  // sixteen zero octets, length 16
    const PRESPsWriterWriteParams params = {nullptr, nullptr, &instance};
    if (!PRESPsWriter_write(record->writer, nullptr, -1, nullptr, nullptr, sample, &params, worker)) {
        PRESInterParticipant_log(QAVLog_LEVEL_ERROR, "PRESInterParticipantWriter_writeSample",
                                 &PRES_LIVELINESS_WRITE);
        return false;
    }
    return true;
}

QAVClockTime PRESInterParticipant_clockNow(COMMENDFacade *facade) {
    QAVClockTime now = {0, 0};
    facade->clock->getTime(facade->clock, &now);
    return now;
}

// Frees memory only. The writer and its group are service objects and must have been destroyed by
// shutdown beforehand, since the record holds the pointers needed to reach them. NULL is accepted,
// for a channel whose creation stopped before the writer.
void PRESInterParticipantWriter_delete(PRESInterParticipantWriter *record) {
    if (record != nullptr) {
        memset(record, 0, sizeof(*record));
        QAVOsapiHeap_freeStructure(record);
    }
}

// The record contains the listener that the reader endpoint calls, so shutdown has to detach it
// before this frees the memory.
void PRESInterParticipantReader_delete(PRESInterParticipantReader *record) {
    if (record != nullptr) {
        memset(record, 0, sizeof(*record));
        QAVOsapiHeap_freeStructure(record);
    }
}

// A creation that failed half-way: nobody holds the channel, so what it made goes now.
void PRESInterParticipant_undo(PRESInterParticipant *channel, bool typeRegistered, REDAWorker *worker) {
    if (channel->reader != nullptr) {
        PRESInterParticipantReader_shutdown(channel->reader, worker);
    }
    if (channel->writer != nullptr) {
        PRESInterParticipantWriter_shutdown(channel->writer, worker);
    }
    if (channel->topic != nullptr &&
        !PRESParticipant_destroyTopic(channel->participant, nullptr, channel->topic, worker)) {
        PRESInterParticipant_log(QAVLog_LEVEL_ERROR, "PRESInterParticipant_new",
                                 &PRES_LIVELINESS_DESTROY_TOPIC);
    }
    channel->topic = nullptr;
    if (typeRegistered) {
        PRESParticipant_unregisterType(channel->participant, nullptr, PRES_INTER_PARTICIPANT_TYPE_NAME,
                                       worker);
    }
    PRESInterParticipant_delete(channel, worker);
}

}  // namespace

// ---- creation and deletion ----

PRESInterParticipant *PRESInterParticipant_new(PRESParticipant *participant, COMMENDFacade *facade,
                                               void *readerGroupUserObject, void *writerGroupUserObject,
                                               const PRESInterParticipantProperty *property,
                                               REDAWorker *worker) {
    // Returns a complete but not yet enabled channel, or NULL after undoing the steps already
    // taken. The channel belongs to the caller, who enables it, shuts it down and finally deletes
    // it.
    const char *const METHOD_NAME = "PRESInterParticipant_new";
    MIGGuid guid;
    PRESParticipant_getGuid(participant, &guid);
    PRESInterParticipant *channel = nullptr;
    QAVOsapiHeap_allocateStructure(&channel, PRESInterParticipant);
    if (channel == nullptr) {
        PRESInterParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &PRES_LIVELINESS_NO_HEAP_d,
                                 (int)sizeof(PRESInterParticipant));
        return nullptr;
    }
    // The channel comes from the heap as raw memory and no constructor runs for it, so the mutex
    // is constructed in place; delete calls its destructor by hand to match. The other fields
    // depend on the allocation being zeroed, because undo tests pointers that may never have been
    // assigned.
    new (&channel->timedWriteMutex) std::mutex();
    // The channel works on its own copy of the property, so the templates that the endpoint
    // constructors rewrite are not the caller's. The prefix is replaced straight afterwards with
    // the participant's real one, whatever the caller supplied; each outgoing key is built from
    // it.
    channel->property = *property;
    channel->property.guidPrefix = guid.prefix;
    channel->participant = participant;
    channel->facade = facade;
    channel->eventListener.listenerData = channel;
    channel->topicListener.onInconsistentTopic = PRESInterParticipant_onInconsistentTopic;
    // Infinite stands for no automatic messages. It remains so until the participant reports a
    // rate through the config listener.
    PRESInterParticipant_period(channel).store(QAVClockTime_INFINITE);

    // The channel owns this table and frees it in PRESInterParticipant_delete. Registration hands
    // the same pointer to the participant, so the table must stay alive while the type is in use.
    channel->typePlugin = PRESInterParticipantDataTypePlugin_new();
    if (channel->typePlugin == nullptr) {
        PRESInterParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &PRES_LIVELINESS_NO_TYPE_PLUGIN);
        PRESInterParticipant_undo(channel, false, worker);
        return nullptr;
    }
    if (!PRESParticipant_registerType(participant, nullptr, channel->typePlugin,
                                      PRES_INTER_PARTICIPANT_TYPE_NAME, nullptr, worker)) {
        PRESInterParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &PRES_LIVELINESS_REGISTER_TYPE);
        PRESInterParticipant_undo(channel, false, worker);
        return nullptr;
    }
    PRESTopicProperty topicProperty = PRES_TOPIC_PROPERTY_DEFAULT;
    // The middleware's own, like its groups: spared by the deletion of all of the participant's
    // entities, since the channel's writer and reader still use it.
    topicProperty.vendorSpecific = 1;
    // The topic's reliability and durability are weaker than those of the endpoints. The endpoints
    // don't take them from here: their fill functions set reliable and transient-local explicitly.
    // The brace list reads maxBlockingTime from the default before assigning, so that value is
    // kept.
    topicProperty.reliability = {PRES_RELIABILITY_BEST_EFFORT, topicProperty.reliability.maxBlockingTime};
    topicProperty.durability.kind = PRES_DURABILITY_VOLATILE;
    topicProperty.history = {PRES_HISTORY_KEEP_LAST, 1};
    PRESInterParticipant_setLiveliness(&topicProperty.liveliness);
    topicProperty.deadline = QAVClockTime_INFINITE;
    topicProperty.lifespan = QAVClockTime_INFINITE;
    int32_t autoenable = 0;
    channel->topic =
        PRESParticipant_createTopic(participant, nullptr, &autoenable, PRES_INTER_PARTICIPANT_TOPIC_NAME,
                                    PRES_INTER_PARTICIPANT_TYPE_NAME, PRES_TOPIC_KIND_BUILTIN, &topicProperty,
                                    &channel->topicListener, PRES_INTER_PARTICIPANT_LISTENER_MASK, worker);
    if (channel->topic == nullptr) {
        PRESInterParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &PRES_LIVELINESS_CREATE_TOPIC);
        PRESInterParticipant_undo(channel, true, worker);
        return nullptr;
    }
    channel->reader = PRESInterParticipantReader_new(participant, readerGroupUserObject, channel->topic,
                                                     &channel->property, worker);
    // Two tests are needed because the constructor reports failure in two ways: no record, or a
    // record without its endpoint. In the second case undo still finds the record and destroys a
    // group that was made.
    if (channel->reader == nullptr || channel->reader->reader == nullptr) {
        PRESInterParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &PRES_LIVELINESS_CREATE_READER);
        PRESInterParticipant_undo(channel, true, worker);
        return nullptr;
    }
    channel->writer = PRESInterParticipantWriter_new(participant, writerGroupUserObject, channel->topic,
                                                     &channel->property, worker);
    if (channel->writer == nullptr || channel->writer->writer == nullptr) {
        PRESInterParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &PRES_LIVELINESS_CREATE_WRITER);
        PRESInterParticipant_undo(channel, true, worker);
        return nullptr;
    }
    return channel;
}

// Releases memory only, so the endpoints and the topic must already be gone through shutdown or
// undo. NULL is accepted, and so is a channel that lacks records or a type plug-in, as after an
// early creation failure.
void PRESInterParticipant_delete(PRESInterParticipant *channel, REDAWorker *worker) {
    (void)worker;
    if (channel == nullptr) {
        return;
    }
    PRESInterParticipantReader_delete(channel->reader);
    PRESInterParticipantWriter_delete(channel->writer);
    if (channel->typePlugin != nullptr) {
        PRESInterParticipantDataTypePlugin_deleteTable(channel->typePlugin);
    }
    // The destructor must run before the memset, which would overwrite a live mutex. No thread may
    // hold or wait for it at this point, so no event callback may still be running on this
    // channel.
    channel->timedWriteMutex.~mutex();
    memset(static_cast<void *>(channel), 0, sizeof(*channel));
    QAVOsapiHeap_freeStructure(channel);
}

// ---- enabling and shutting down ----

bool PRESInterParticipant_enable(PRESInterParticipant *channel, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESInterParticipant_enable";
    channel->configListener.slots.onManualLivelinessRefresh = PRESInterParticipant_manualSlot;
    channel->configListener.slots.onLivelinessUpdateRateChanged =
        PRESLiveliness_onAutomaticLivelinessRateChanged;
    channel->configListener.slots.onAfterRemoteParticipantCreation = PRESInterParticipant_creationSlot;
    channel->configListener.slots.onAfterRemoteParticipantRemoval = PRESInterParticipant_deletionSlot;
    channel->configListener.listenerData = channel;
    if (!PRESParticipant_setParticipantConfigListener(channel->participant, &channel->configListener.slots,
                                                      worker)) {
        PRESInterParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &PRES_LIVELINESS_SET_CONFIG_LISTENER);
        return false;
    }
    channel->eventListener.onEvent = PRESInterParticipantEventGeneratorListener_onEvent;
    PRESInterParticipant_epoch(channel).store(0);
    // The topic is enabled before the endpoints that use it. Each failure returns at once and
    // leaves the earlier steps in force, so a false result does not mean that the channel is
    // untouched.
    if (!PRESTopic_enable(channel->topic, nullptr, worker)) {
        PRESInterParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &PRES_LIVELINESS_ENABLE_TOPIC);
        return false;
    }
    if (!PRESInterParticipantReader_enable(channel->reader, worker)) {
        PRESInterParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &PRES_LIVELINESS_ENABLE_READER);
        return false;
    }
    if (!PRESInterParticipantWriter_enable(channel->writer, worker)) {
        PRESInterParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &PRES_LIVELINESS_ENABLE_WRITER);
        return false;
    }
    return true;
}

bool PRESInterParticipant_shutdown(PRESInterParticipant *channel, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESInterParticipant_shutdown";
    // The config listener comes off before the epoch moves. A rate change arriving after that
    // increment would start a chain with the newest epoch, which the event callback would accept
    // as current while the writer is being destroyed.
    if (!PRESParticipant_setParticipantConfigListener(channel->participant, nullptr, worker)) {
        PRESInterParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &PRES_LIVELINESS_SET_CONFIG_LISTENER);
        return false;
    }
    {
        // Every pending automatic event is stale from here on; one already past its check
        // finishes its write first, on a writer that is still whole.
        std::lock_guard<std::mutex> timedWrites(channel->timedWriteMutex);
        PRESInterParticipant_epoch(channel).fetch_add(1);
    }
    if (channel->reader != nullptr && !PRESInterParticipantReader_shutdown(channel->reader, worker)) {
        return false;
    }
    if (channel->writer != nullptr && !PRESInterParticipantWriter_shutdown(channel->writer, worker)) {
        return false;
    }
    // The topic goes after both endpoints because they use it. Clearing the pointer lets a later
    // call skip this step.
    if (channel->topic != nullptr) {
        if (!PRESParticipant_destroyTopic(channel->participant, nullptr, channel->topic, worker)) {
            PRESInterParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &PRES_LIVELINESS_DESTROY_TOPIC);
            return false;
        }
        channel->topic = nullptr;
    }
    // Only an enabled participant is asked to drop remote endpoints. They are removed by object id
    // alone, which covers the channel endpoints of every remote participant in two calls: first
    // the remote writers, then the remote readers.
    if (PRESEntity_isEnabled(channel->participant)) {
        if (!PRESParticipant_removeRemoteEndpointsByObjectId(
                channel->participant, PRES_INTER_PARTICIPANT_WRITER_OBJECT_ID, worker) ||
            !PRESParticipant_removeRemoteEndpointsByObjectId(
                channel->participant, PRES_INTER_PARTICIPANT_READER_OBJECT_ID, worker)) {
            PRESInterParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &PRES_LIVELINESS_REMOVE_REMOTE);
            return false;
        }
    }
    return true;
}

// ---- writing ----

bool PRESInterParticipant_write(PRESInterParticipant *channel, uint32_t kind, const PRESSequenceOctet *data,
                                REDAWorker *worker) {
    // The key combines this participant's prefix with the kind, so the two kinds form two separate
    // instances on the topic. A failed copy of the data ends the call before anything is written.
    PRESInterParticipantParameter sample = {};
    sample.key = {channel->property.guidPrefix.hostId, channel->property.guidPrefix.appId,
                  channel->property.guidPrefix.instanceId, kind};
    if (!PRESSequenceOctet_copy(&sample.data, data)) {
        PRESInterParticipant_log(QAVLog_LEVEL_ERROR, "PRESInterParticipant_write",
                                 &PRES_LIVELINESS_COPY_SEQUENCE);
        return false;
    }
    return PRESInterParticipantWriter_writeSample(channel->writer, &sample, worker);
}

bool PRESInterParticipantParticipantConfigListener_onManualLivelinessAsserted(
    PRESParticipantConfigListener *listener, REDAWorker *worker) {
    PRESInterParticipant *channel = PRESInterParticipant_ofListener(listener);
    // The message carries no data, because the key alone says which participant is alive and in
    // which way.
    const PRESSequenceOctet empty = {0, 0, nullptr};
    return PRESInterParticipant_write(channel, PRES_INTER_PARTICIPANT_KIND_MANUAL, &empty, worker);
}

// ---- automatic liveliness ----

void PRESLiveliness_onAutomaticLivelinessRateChanged(PRESParticipantConfigListener *listener,
                                                     const QAVClockTime *period, REDAWorker *worker) {
    (void)worker;
    PRESInterParticipant *channel = PRESInterParticipant_ofListener(listener);
    // The new period is stored before the epoch moves. An event of the old chain that is just
    // finishing may pick up the new period for its next time, but it still carries the old epoch
    // and ends when it fires again.
    PRESInterParticipant_period(channel).store(*period);
    // fetch_add returns the value before the addition, so one is added to get this chain's own
    // number. With the counter at 4, it becomes 5 and the new event carries 5; a pending event
    // carrying 4 is stale from now on.
    const uint32_t epoch = PRESInterParticipant_epoch(channel).fetch_add(1) + 1;
    // An infinite period switches automatic messages off. The epoch has already moved, so the
    // pending chain dies and no new one is posted. Returning before the increment would leave the
    // old chain running.
    if (period->sec == QAVClockTime_INFINITE_SEC) {
        return;
    }
    // The first message of the new chain is due one full period after the change, not at once.
    const QAVClockTime time =
        PRESParticipant_addTime(PRESInterParticipant_clockNow(channel->facade), *period);
    const QAVClockTime snooze = {0, 0};
    unsigned char storage[QAVEventGenerator_STORAGE_SIZE] = {};
    // The epoch travels in the event's storage as raw octets. memcpy is used on both ends because
    // the storage is an octet array with no promised alignment for a uint32_t; the event callback
    // reads it back the same way.
    memcpy(storage, &epoch, sizeof(epoch));
    QAVEventGenerator *generator = channel->facade->eventGenerator;
    // An identity of no octets: a new chain never replaces the pending one, which ends stale.
    if (!generator->postEvent(generator, &time, &snooze, &channel->eventListener, storage, 0)) {
        PRESInterParticipant_log(QAVLog_LEVEL_ERROR, "PRESLiveliness_onAutomaticLivelinessRateChanged",
                                 &QAVLOG_ADD_FAILURE_s, "event");
    }
}

// One link of the automatic chain: check that the event is current, write the message, then ask
// for the next firing. Returning 1 with newTime set continues the chain, and returning 0 ends it.
int PRESInterParticipantEventGeneratorListener_onEvent(QAVEventGeneratorListener *listener,
                                                       QAVClockTime *newTime, QAVClockTime *newSnooze,
                                                       const QAVClockTime *now, const QAVClockTime *time,
                                                       const QAVClockTime *snooze, const void *storage,
                                                       REDAWorker *worker) {
    (void)time;
    (void)snooze;
    auto *channel = static_cast<PRESInterParticipant *>(listener->listenerData);
    uint32_t epoch = 0;
    memcpy(&epoch, storage, sizeof(epoch));
    {
        // The check and the write as one against shutdown, which would otherwise destroy the
        // writer between them.
        std::lock_guard<std::mutex> timedWrites(channel->timedWriteMutex);
        // The difference is taken as a signed number, so the test survives wrap-around of the
        // counter. An event with epoch 4 against a current 5 gives -1 and is stale; 0xFFFFFFFF
        // against 0 also gives -1, where a plain less-than would call it current. Equal epochs
        // give 0 and go on.
        if ((int32_t)(epoch - PRESInterParticipant_epoch(channel).load()) < 0) {
            return 0;
        }
        const PRESSequenceOctet empty = {0, 0, nullptr};
        (void)PRESInterParticipant_write(channel, PRES_INTER_PARTICIPANT_KIND_AUTOMATIC, &empty, worker);
    }
    *newTime = PRESParticipant_addTime(*now, PRESInterParticipant_period(channel).load());
    *newSnooze = {0, 0};
    return 1;
}

// ---- remote participants ----

namespace {

// What the two remote endpoints of a participant's channel share; Property is the remote
// writer or reader property.
template <typename Property>
void PRESInterParticipant_fillRemoteCommon(Property *property) {
    // Works for both property types because they name these fields alike. The names are constants
    // whose const is cast away only to fit the field type, so nobody may write to them or free
    // them through the property. The reliability and durability match those of the local
    // endpoints, without which the two sides would not be compatible.
    property->reserved = 0;
    property->unicastLocators.useParticipantDefault = 1;
    property->topicName = const_cast<char *>(PRES_INTER_PARTICIPANT_TOPIC_NAME);
    property->typeName = const_cast<char *>(PRES_INTER_PARTICIPANT_TYPE_NAME);
    property->reliability = {PRES_RELIABILITY_RELIABLE, {0, 0}};
    property->durability = {PRES_DURABILITY_TRANSIENT_LOCAL, 1};
    PRESInterParticipant_setLiveliness(&property->liveliness);
    property->deadline = QAVClockTime_INFINITE;
    property->latencyBudget = {0, 0};
    property->ownershipKind = PRES_OWNERSHIP_SHARED;
    property->protocolVersion = 0x0201;
    property->vendorId = 0;
    property->productVersion = {0, 0, 48, 0};
}

bool PRESInterParticipant_assertRemote(PRESInterParticipant *channel, const MIGGuid *key,
                                       const void *property, REDAWorker *worker) {
    // An endpoint that the participant has chosen to ignore also makes the call return false, but
    // it is an expected outcome and is not logged. The caller still gets false for it.
    int32_t failReason = PRES_RETCODE_OK;
    if (PRESParticipant_assertRemoteEndpoint(channel->participant, &failReason, channel->property.serviceId,
                                             key, property, worker)) {
        return true;
    }
    if (failReason != PRES_RETCODE_IGNORED) {
        PRESInterParticipant_log(QAVLog_LEVEL_ERROR,
                                 "PRESInterParticipantConfigListener_onAfterRemoteParticipantCreation",
                                 &PRES_LIVELINESS_ASSERT_REMOTE);
    }
    return false;
}

}  // namespace

// For a newly found participant, its channel endpoints are not awaited as announcements: they are
// asserted from fixed properties and well-known object ids. The remote writer is matched with the
// local reader and the remote reader with the local writer. Both are attempted, but the result
// tells only about the reader.
bool PRESInterParticipantConfigListener_onAfterRemoteParticipantCreation(
    PRESParticipantConfigListener *listener, const MIGGuidPrefix *guidPrefix,
    const PRESRemoteParticipantProperty *remoteParticipant, REDAWorker *worker) {
    PRESInterParticipant *channel = PRESInterParticipant_ofListener(listener);

    PRESPsRemoteWriterProperty writer = {};
    PRESInterParticipant_fillRemoteCommon(&writer);
    writer.lifespan = QAVClockTime_INFINITE;
    writer.destinationOrder = {PRES_DESTINATION_ORDER_BY_RECEPTION, 0, {0, 0x19999999}};
    writer.ownershipStrength = 1;
    writer.durabilityService.historyKind = PRES_HISTORY_KEEP_LAST;
    writer.durabilityService.historyDepth = 1;
    writer.durabilityService.maxSamples = -1;
    writer.durabilityService.maxInstances = -1;
    writer.durabilityService.maxSamplesPerInstance = -1;
    writer.expectsAcknowledgement = 1;
    writer.channelCount = 1;  // one channel, no last-available numbers announced
    // The queue size assumed for the remote writer comes from the local reader's template.
    // Negative values and values above 32 become 32, and the rest pass unchanged: -1 gives 32, 0
    // stays 0, 10 stays 10 and 40 gives 32.
    const int32_t queue = channel->property.readerTemplate.protocol.protocolWord;
    writer.sendQueueSize = (queue < 0 || queue > PRES_INTER_PARTICIPANT_SEND_QUEUE_MAX)
                               ? PRES_INTER_PARTICIPANT_SEND_QUEUE_MAX
                               : queue;
    const MIGGuid writerKey = {*guidPrefix, PRES_INTER_PARTICIPANT_WRITER_OBJECT_ID};
    (void)PRESInterParticipant_assertRemote(channel, &writerKey, &writer, worker);

    PRESPsRemoteReaderProperty reader = {};
    PRESInterParticipant_fillRemoteCommon(&reader);
    // This must follow fillRemoteCommon, which sets only the useParticipantDefault flag. The local
    // writer sends to the remote reader, so the addresses come from what the remote participant
    // announced for its metatraffic.
    reader.unicastLocators.locators = remoteParticipant->metatrafficUnicastLocators;
    reader.multicastLocators = remoteParticipant->metatrafficMulticastLocators;
    reader.timeBasedFilterMinimumSeparation = {0, 0};
    reader.destinationOrder = {PRES_DESTINATION_ORDER_BY_RECEPTION, 0, {30, 0}};
    reader.receiveQueueSize = 1;
    const MIGGuid readerKey = {*guidPrefix, PRES_INTER_PARTICIPANT_READER_OBJECT_ID};
    return PRESInterParticipant_assertRemote(channel, &readerKey, &reader, worker);
}

// Builds the same two GUIDs as the creation callback, from the prefix and the fixed object ids, so
// it removes exactly what that one asserted. The reader's removal is tried even if the writer's
// fails, and only the reader's result is returned.
bool PRESInterParticipantConfigListener_onAfterRemoteParticipantDeletion(
    PRESParticipantConfigListener *listener, const MIGGuidPrefix *guidPrefix, REDAWorker *worker) {
    PRESInterParticipant *channel = PRESInterParticipant_ofListener(listener);
    const MIGGuid writerGuid = {*guidPrefix, PRES_INTER_PARTICIPANT_WRITER_OBJECT_ID};
    const MIGGuid readerGuid = {*guidPrefix, PRES_INTER_PARTICIPANT_READER_OBJECT_ID};
    (void)PRESParticipant_removeRemoteEndpoint(channel->participant, nullptr, channel->property.serviceId,
                                               &writerGuid, worker);
    return PRESParticipant_removeRemoteEndpoint(channel->participant, nullptr, channel->property.serviceId,
                                                &readerGuid, worker);
}

// ---- reading ----

namespace {

// The participant prefix of the writer a publication handle names: its first three words, each
// most significant octet first.
MIGGuidPrefix PRESInterParticipant_publicationPrefix(const DDS_InstanceHandle_t &handle) {
    // Each word is assembled octet by octet, so the result does not depend on the host's byte
    // order: octets 01 02 03 04 give 0x01020304. The last four octets of the sixteen, which
    // identify the endpoint inside the participant, are left out because only the participant is
    // compared.
    uint32_t words[3];
    for (int32_t i = 0; i < 3; ++i) {
        const unsigned char *o = handle.value + 4 * i;
        words[i] = (uint32_t)o[0] << 24 | (uint32_t)o[1] << 16 | (uint32_t)o[2] << 8 | (uint32_t)o[3];
    }
    return {words[0], words[1], words[2]};
}

}  // namespace

void PRESInterParticipantReaderGroupListener_onDataAvailable(PRESPsReaderListener *listener,
                                                             PRESPsReader *reader, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESInterParticipantReaderGroupListener_onDataAvailable";
    // The listener lives inside the reader record: the record is found from it.
    auto *record = reinterpret_cast<PRESInterParticipantReader *>(
        reinterpret_cast<char *>(listener) - offsetof(PRESInterParticipantReader, listener));
    void **samples = nullptr;
    PRESSampleInfo **infos = nullptr;
    PRESPsReaderLoanToken loan = 0;
    int32_t count = 0;
    // A successful take lends the samples and infos to this function, and they must go back
    // through finish. After a failed take there is nothing to return, so it leaves directly.
    if (!PRESPsReader_take(reader, nullptr, &samples, &count, &infos, &loan, -1, PRES_ANY_STATE,
                           PRES_ANY_STATE, PRES_ANY_STATE, worker)) {
        PRESInterParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &PRES_LIVELINESS_TAKE);
        return;
    }
    // The channel's own writer does not match its reader; should a message in the participant's
    // own name reach it all the same, the participant's liveliness is not a remote participant's.
    MIGGuid own = {};
    PRESParticipant_getGuid(record->participant, &own);
    for (int32_t i = 0; i < count; ++i) {
        // A sample of no known writer (the nil publication handle) speaks for nobody.
        if (!infos[i]->valid_data || !infos[i]->publication_handle.is_valid) {
            continue;
        }
        const auto *sample = static_cast<const PRESInterParticipantParameter *>(samples[i]);
        const uint32_t kind = sample->key.kind;
        // Other vendors announce kinds of their own on this topic: they say nothing of ours.
        if (kind != PRES_INTER_PARTICIPANT_KIND_AUTOMATIC && kind != PRES_INTER_PARTICIPANT_KIND_MANUAL) {
            continue;
        }
        // A writer speaks only for its own participant.
        const MIGGuidPrefix prefix = {sample->key.hostId, sample->key.appId, sample->key.instanceId};
        // The key is only what the message claims, while the publication handle tells which writer
        // it came from. A message keyed {1, 2, 3} counts only if the handle's first three words
        // are 1, 2 and 3; otherwise one participant could keep another one looking alive.
        const MIGGuidPrefix sender = PRESInterParticipant_publicationPrefix(infos[i]->publication_handle);
        if (prefix.hostId != sender.hostId || prefix.appId != sender.appId ||
            prefix.instanceId != sender.instanceId) {
            continue;
        }
        if (prefix.hostId == own.prefix.hostId && prefix.appId == own.prefix.appId &&
            prefix.instanceId == own.prefix.instanceId) {
            continue;
        }
        // The flag separates the two kinds: true for a manual message, false for an automatic one.
        // A failed update is logged and the loop goes on, so one participant's failure does not
        // hold back the messages of the others.
        if (!PRESParticipant_updateRemoteParticipantLiveliness(
                record->participant, nullptr, &prefix, kind == PRES_INTER_PARTICIPANT_KIND_MANUAL, worker)) {
            PRESInterParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &PRES_LIVELINESS_UPDATE);
        }
    }
    // Returns the loan from take. It must be the last use of samples and infos, and each path
    // through the loop has to arrive here, or the reader would never get its samples back.
    PRESPsReader_finish(reader, samples, count, infos, loan, worker);
}

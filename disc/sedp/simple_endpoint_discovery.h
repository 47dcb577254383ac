#pragma once
// Simple endpoint discovery: the plug-in that exchanges the descriptions of writers and readers
// between participants that participant discovery has found. It owns the topics
// "DISCPublication" and "DISCSubscription", a writer group with the two announcers and a reader
// group with the two detectors (all reliable, transient-local, keep-last 1), registers with the
// plug-in manager as an endpoint discovery plug-in, announces the local participant's own writers
// and readers, asserts the built-in endpoints of every remote participant it accepts and turns
// what its detectors receive into remote writers and readers through the endpoint API.
//
// created (entities made, nothing enabled) -local participant enabled-> enabled
// -before local participant deleted-> local entities destroyed, enabled cleared. The record
// itself is released by its creator with DISCSimpleEndpointDiscoveryPlugin_delete.
//
// The process-wide publication and subscription type plug-ins are only borrowed: deleting a
// plug-in never frees them (the factory's finalization does, once, for the whole process).

#include <cstdint>

#include "disc/builtin/disc_parameter.h"
#include "disc/manager/disc_records.h"
#include "pres/participant/participant.h"
#include "pres/participant/ps_endpoint.h"
#include "pres/participant/topic.h"
#include "pres/service/ps_endpoint_property.h"
#include "pres/service/ps_status.h"
#include "wire/cdr/rtps_primitives.h"
#include "wire/cdr/type_plugin.h"

struct COMMENDFacade;
struct DISCPluginManager;
struct PRESGroup;
struct REDAExclusiveArea;
struct REDAWorker;

// The RTPS well-known ids of the four built-in endpoints.
constexpr MIGEntityId DISC_SEDP_PUBLICATION_WRITER_OBJECT_ID = 0x000003c2;
constexpr MIGEntityId DISC_SEDP_PUBLICATION_READER_OBJECT_ID = 0x000003c7;
constexpr MIGEntityId DISC_SEDP_SUBSCRIPTION_WRITER_OBJECT_ID = 0x000004c2;
constexpr MIGEntityId DISC_SEDP_SUBSCRIPTION_READER_OBJECT_ID = 0x000004c7;

constexpr int32_t DISC_SEDP_WRITER_GROUP_KIND = 200;
constexpr int32_t DISC_SEDP_READER_GROUP_KIND = 201;

// The built-in endpoint set bits the plug-in contributes: both announcers and both detectors.
constexpr uint32_t DISC_SEDP_BUILTIN_ENDPOINT_MASK =
    DISC_BUILTIN_ENDPOINT_PUBLICATION_ANNOUNCER | DISC_BUILTIN_ENDPOINT_PUBLICATION_DETECTOR |
    DISC_BUILTIN_ENDPOINT_SUBSCRIPTION_ANNOUNCER | DISC_BUILTIN_ENDPOINT_SUBSCRIPTION_DETECTOR;

// The send-queue size a remote announcer gets when the local detector's per-remote-writer limit
// is unlimited or larger.
constexpr int32_t DISC_SEDP_REMOTE_WRITER_SEND_QUEUE_MAX = 256;

extern const char *const DISC_PUBLICATION_TYPE_NAME;   // "DISCPublicationParameter"
extern const char *const DISC_SUBSCRIPTION_TYPE_NAME;  // "DISCSubscriptionParameter"

// The maximum lengths handed to the built-in endpoints as properties, so that the type plug-ins
// size their pools (a limit below 1 leaves that kind of value unreceivable).
struct DISCSimpleEndpointDiscoveryDataLimits {
    int32_t userDataMaxLength;
    int32_t topicDataMaxLength;
    int32_t groupDataMaxLength;
    int32_t partitionMaxLength;
    int32_t typeCodeMaxLength;
    int32_t propertyListMaxLength;  // entries
    int32_t propertyStringMaxLength;
    int32_t contentFilterPropertyMaxLength;
    int32_t maxPartitions;
    int32_t locatorFilterSeqMaxLength;
    int32_t locatorFilterExpMaxLength;
};

struct DISCSimpleEndpointDiscoveryPluginProperty {
    MIGGuidPrefix participantGuidPrefix;
    int32_t serviceId;  // the publish-subscribe service whose endpoints are announced
    DISCSimpleEndpointDiscoveryDataLimits limits;
    int32_t announcedOnly;  // non-zero: only participants announced to this one are taken on
    // The settings of the four endpoints; reliability, durability and history are overridden.
    // The detectors' readerResourceLimits.maxSamplesPerRemoteWriter also bounds the send-queue
    // size given to the remote announcers.
    PRESPsReaderProperty publicationReader;
    PRESPsReaderProperty subscriptionReader;
    PRESPsWriterProperty publicationWriter;
    PRESPsWriterProperty subscriptionWriter;
};

// The defaults for the participant of prefix in service serviceId: the service's default
// endpoint properties, modest data limits, announcedOnly clear.
DISCSimpleEndpointDiscoveryPluginProperty DISCSimpleEndpointDiscoveryPluginProperty_default(
    const MIGGuidPrefix &prefix, int32_t serviceId);

struct DISCSimpleEndpointDiscoveryPlugin {
    PRESParticipant *participant;
    COMMENDFacade *facade;  // its clock times the debug lines
    PRESTypePlugin *subscriptionTypePlugin;  // process-wide, borrowed
    PRESTypePlugin *publicationTypePlugin;
    PRESTopic *subscriptionTopic;
    PRESTopic *publicationTopic;
    PRESPsReaderListener subscriptionDetectorListener;  // listener data: found from the record
    PRESPsReaderListener publicationDetectorListener;
    PRESGroup *writerGroup;
    REDAExclusiveArea *writerGroupExclusiveArea;
    PRESGroup *readerGroup;
    REDAExclusiveArea *readerGroupExclusiveArea;
    PRESPsReader *publicationDetector;
    PRESPsReader *subscriptionDetector;
    PRESPsWriter *publicationAnnouncer;
    PRESPsWriter *subscriptionAnnouncer;
    DISCSimpleEndpointDiscoveryPluginProperty property;
    DISCEndpointDiscoveryPDFListener endpointDiscoveryListener;
    DISCEndpointDiscoveryPlugin *registration;
    int32_t enabled;
};

// ---- creation and deletion ----

// NULL on failure (logged); entities made before the failure are destroyed again. manager NULL:
// the plug-in is not registered and hears only the events its caller hands to its listener slots
// (its detectors then cannot assert what they receive).
DISCSimpleEndpointDiscoveryPlugin *DISCSimpleEndpointDiscoveryPlugin_new(
    PRESParticipant *participant, REDAExclusiveArea *readerGroupExclusiveArea,
    REDAExclusiveArea *writerGroupExclusiveArea, const DISCSimpleEndpointDiscoveryPluginProperty *property,
    DISCPluginManager *manager, REDAWorker *worker);
bool DISCSimpleEndpointDiscoveryPlugin_createDetectors(DISCSimpleEndpointDiscoveryPlugin *plugin,
                                                       REDAWorker *worker);
bool DISCSimpleEndpointDiscoveryPlugin_createAnnouncers(DISCSimpleEndpointDiscoveryPlugin *plugin,
                                                        REDAWorker *worker);
// Frees the record. Its entities must be gone (the participant's pre-deletion destroys them);
// NULL is ignored.
void DISCSimpleEndpointDiscoveryPlugin_delete(DISCSimpleEndpointDiscoveryPlugin *plugin);

// ---- the endpoint discovery listener slots ----

void DISCSimpleEndpointDiscoveryPluginPDFListener_getBuiltinEndpointMask(
    DISCEndpointDiscoveryPDFListener *listener, DISCEndpointDiscoveryPlugin *registration, uint32_t *mask,
    void *registrationData, REDAWorker *worker);
void DISCSimpleEndpointDiscoveryPluginPDFListener_onAfterLocalParticipantEnabled(
    DISCEndpointDiscoveryPDFListener *listener, DISCEndpointDiscoveryPlugin *registration,
    const DISCParticipantEvent *event, void *registrationData, REDAWorker *worker);
void DISCSimpleEndpointDiscoveryPluginPDFListener_onBeforeLocalParticipantDeleted(
    DISCEndpointDiscoveryPDFListener *listener, DISCEndpointDiscoveryPlugin *registration,
    const MIGGuid *participantGuid, void *registrationData, REDAWorker *worker);

void DISCSimpleEndpointDiscoveryPluginPDFListener_onAfterLocalWriterEnabled(
    DISCEndpointDiscoveryPDFListener *listener, DISCEndpointDiscoveryPlugin *registration,
    const DISCEndpointEvent *event, void *registrationData, REDAWorker *worker);
void DISCSimpleEndpointDiscoveryPluginPDFListener_onAfterLocalWriterChanged(
    DISCEndpointDiscoveryPDFListener *listener, DISCEndpointDiscoveryPlugin *registration,
    const DISCEndpointEvent *event, void *registrationData, REDAWorker *worker);
void DISCSimpleEndpointDiscoveryPluginPDFListener_onAfterLocalWriterDeleted(
    DISCEndpointDiscoveryPDFListener *listener, DISCEndpointDiscoveryPlugin *registration,
    const MIGGuid *endpointGuid, void *registrationData, REDAWorker *worker);
void DISCSimpleEndpointDiscoveryPluginPDFListener_onAfterLocalReaderEnabled(
    DISCEndpointDiscoveryPDFListener *listener, DISCEndpointDiscoveryPlugin *registration,
    const DISCEndpointEvent *event, void *registrationData, REDAWorker *worker);
void DISCSimpleEndpointDiscoveryPluginPDFListener_onAfterLocalReaderChanged(
    DISCEndpointDiscoveryPDFListener *listener, DISCEndpointDiscoveryPlugin *registration,
    const DISCEndpointEvent *event, void *registrationData, REDAWorker *worker);
void DISCSimpleEndpointDiscoveryPluginPDFListener_onAfterLocalReaderDeleted(
    DISCEndpointDiscoveryPDFListener *listener, DISCEndpointDiscoveryPlugin *registration,
    const MIGGuid *endpointGuid, void *registrationData, REDAWorker *worker);

// 1 accepted, 0 rejected.
int32_t DISCSimpleEndpointDiscoveryPluginPDFListener_onAfterRemoteParticipantEnabled(
    DISCEndpointDiscoveryPDFListener *listener, DISCEndpointDiscoveryPlugin *registration,
    const DISCBuiltinTopicParticipantData *participant, const DISCParticipantAssertFlags *flags,
    void *registrationData, REDAWorker *worker);
void DISCSimpleEndpointDiscoveryPluginPDFListener_onBeforeRemoteParticipantUnregistered(
    DISCEndpointDiscoveryPDFListener *listener, DISCEndpointDiscoveryPlugin *registration,
    const MIGGuid *participantGuid, int32_t accepted, int32_t fullyUnregistered,
    const DISCParticipantAssertFlags *flags, void *registrationData, REDAWorker *worker);
void DISCSimpleEndpointDiscoveryPluginPDFListener_onBeforeRemoteParticipantDeleted(
    DISCEndpointDiscoveryPDFListener *listener, DISCEndpointDiscoveryPlugin *registration,
    const MIGGuid *participantGuid, int32_t accepted, const DISCParticipantAssertFlags *flags,
    void *registrationData, REDAWorker *worker);

// ---- the local announcements, on their own ----
// What the listener slots do with the endpoint's GUID and the property the service announced.
// changed: announce a modification rather than a new endpoint. False when the announcer could
// not register or write (logged).
bool DISCSimpleEndpointDiscoveryPlugin_announceWriter(DISCSimpleEndpointDiscoveryPlugin *plugin,
                                                      const MIGGuid *writerGuid,
                                                      const PRESPsWriterProperty *property, bool changed,
                                                      REDAWorker *worker);
bool DISCSimpleEndpointDiscoveryPlugin_announceReader(DISCSimpleEndpointDiscoveryPlugin *plugin,
                                                      const MIGGuid *readerGuid,
                                                      const PRESPsReaderProperty *property, bool changed,
                                                      REDAWorker *worker);
bool DISCSimpleEndpointDiscoveryPlugin_announceWriterDeleted(DISCSimpleEndpointDiscoveryPlugin *plugin,
                                                             const MIGGuid *writerGuid, REDAWorker *worker);
bool DISCSimpleEndpointDiscoveryPlugin_announceReaderDeleted(DISCSimpleEndpointDiscoveryPlugin *plugin,
                                                             const MIGGuid *readerGuid, REDAWorker *worker);

// The publication (subscription) parameters of a local endpoint: every field the property
// carries; the name pointers borrow the property's buffers.
void DISCSimpleEndpointDiscoveryPlugin_fillPublicationParameter(DISCPublicationParameter *parameter,
                                                                const PRESPsWriterProperty *property);
void DISCSimpleEndpointDiscoveryPlugin_fillSubscriptionParameter(DISCSubscriptionParameter *parameter,
                                                                 const PRESPsReaderProperty *property);

// ---- the detectors' listeners ----

void DISCSimpleEndpointDiscoveryPlugin_publicationReaderListenerOnDataAvailable(PRESPsReaderListener *listener,
                                                                                PRESPsReader *reader,
                                                                                REDAWorker *worker);
void DISCSimpleEndpointDiscoveryPlugin_subscriptionReaderListenerOnDataAvailable(
    PRESPsReaderListener *listener, PRESPsReader *reader, REDAWorker *worker);
void DISCSimpleEndpointDiscoveryPlugin_publicationOnSampleLost(PRESPsReaderListener *listener,
                                                               PRESPsReader *reader,
                                                               const PRESCountStatus *status,
                                                               REDAWorker *worker);
void DISCSimpleEndpointDiscoveryPlugin_subscriptionOnSampleLost(PRESPsReaderListener *listener,
                                                                PRESPsReader *reader,
                                                                const PRESCountStatus *status,
                                                                REDAWorker *worker);
void DISCSimpleEndpointDiscoveryPlugin_publicationOnSampleRejected(PRESPsReaderListener *listener,
                                                                   PRESPsReader *reader,
                                                                   const PRESSampleRejectedStatus *status,
                                                                   REDAWorker *worker);
void DISCSimpleEndpointDiscoveryPlugin_subscriptionOnSampleRejected(PRESPsReaderListener *listener,
                                                                    PRESPsReader *reader,
                                                                    const PRESSampleRejectedStatus *status,
                                                                    REDAWorker *worker);

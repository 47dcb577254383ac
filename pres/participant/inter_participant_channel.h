#pragma once
// The inter-participant liveliness channel of one participant: the topic
// "PRESInterParticipantTopic", a built-in writer that announces the participant's automatic
// and manual liveliness, and a built-in reader that refreshes the remote participants'
// liveliness from what they announce. The channel also asserts each remote participant's
// channel endpoints so that both sides match.
//
// created -enable-> enabled (no automatic message yet) -> running (one chain of automatic
// events per finite period change) -shutdown-> shut down -delete->. livelinessEpoch tells the
// current chain from stale ones: every period change and the shutdown advance it.

#include <cstdint>
#include <mutex>

#include "commend/facade/facade.h"
#include "platform/event/event_generator.h"
#include "pres/participant/inter_participant.h"
#include "pres/participant/participant.h"
#include "pres/participant/ps_endpoint.h"
#include "pres/participant/topic.h"

constexpr MIGEntityId PRES_INTER_PARTICIPANT_WRITER_OBJECT_ID = 0x000200C2;
constexpr MIGEntityId PRES_INTER_PARTICIPANT_READER_OBJECT_ID = 0x000200C7;
constexpr int32_t PRES_INTER_PARTICIPANT_PUBLISHER_GROUP_KIND = 0xC8;
constexpr int32_t PRES_INTER_PARTICIPANT_SUBSCRIBER_GROUP_KIND = 0xC9;

extern const char *const PRES_INTER_PARTICIPANT_TOPIC_NAME;  // "PRESInterParticipantTopic"
extern const char *const PRES_INTER_PARTICIPANT_TYPE_NAME;   // "PRESInterParticipantParameter"

struct PRESInterParticipantProperty {
    PRESPsReaderProperty readerTemplate;  // the final reader property once the reader exists
    PRESPsWriterProperty writerTemplate;  // the final writer property once the writer exists
    int32_t transportPriority;
    char transportAliases[PRES_TRANSPORT_ALIAS_MAX_LENGTH + 1];
    int32_t serviceId;
    MIGGuidPrefix guidPrefix;  // filled by the channel
    int32_t maxDataLength;
};

struct PRESInterParticipant;

struct PRESInterParticipantWriter {
    PRESPsWriter *writer;
    PRESParticipant *participant;
    PRESGroup *group;
    void *groupUserObject;
};

struct PRESInterParticipantReader {
    PRESPsReader *reader;
    PRESParticipant *participant;
    PRESGroup *group;
    PRESPsReaderListener listener;  // onDataAvailable only; the callback finds this record from it
    void *groupUserObject;
};

// The configuration listener installed in the participant, followed by the channel.
struct PRESInterParticipantConfigListener {
    PRESParticipantConfigListener slots;
    PRESInterParticipant *listenerData;
};

struct PRESInterParticipant {
    PRESParticipant *participant;
    PRESInterParticipantConfigListener configListener;
    PRESInterParticipantReader *reader;
    PRESInterParticipantWriter *writer;
    PRESTopic *topic;
    PRESTypePlugin *typePlugin;
    PRESTopicListener topicListener;
    PRESInterParticipantProperty property;
    COMMENDFacade *facade;
    QAVEventGeneratorListener eventListener;  // listenerData: the channel
    // Both written by a rate change or shutdown on the caller's thread and read by the event
    // thread; only ever touched through atomic references (the period is read and written whole).
    alignas(8) QAVClockTime automaticLivelinessPeriod;
    uint32_t livelinessEpoch;
    // Held by a timed message from its epoch check to the end of its write, and by shutdown
    // while it makes the epoch stale: the writer is never destroyed under a timed write.
    std::mutex timedWriteMutex;
};

PRESInterParticipant *PRESInterParticipant_new(PRESParticipant *participant, COMMENDFacade *facade,
                                               void *readerGroupUserObject, void *writerGroupUserObject,
                                               const PRESInterParticipantProperty *property,
                                               REDAWorker *worker);
bool PRESInterParticipant_enable(PRESInterParticipant *channel, REDAWorker *worker);
bool PRESInterParticipant_shutdown(PRESInterParticipant *channel, REDAWorker *worker);
void PRESInterParticipant_delete(PRESInterParticipant *channel, REDAWorker *worker);

// kind: PRES_INTER_PARTICIPANT_KIND_*.
bool PRESInterParticipant_write(PRESInterParticipant *channel, uint32_t kind, const PRESSequenceOctet *data,
                                REDAWorker *worker);

// The configuration listener's slots (the listener's data is the channel).
bool PRESInterParticipantParticipantConfigListener_onManualLivelinessAsserted(
    PRESParticipantConfigListener *listener, REDAWorker *worker);
void PRESLiveliness_onAutomaticLivelinessRateChanged(PRESParticipantConfigListener *listener,
                                                     const QAVClockTime *period, REDAWorker *worker);
bool PRESInterParticipantConfigListener_onAfterRemoteParticipantCreation(
    PRESParticipantConfigListener *listener, const MIGGuidPrefix *guidPrefix,
    const PRESRemoteParticipantProperty *property, REDAWorker *worker);
bool PRESInterParticipantConfigListener_onAfterRemoteParticipantDeletion(
    PRESParticipantConfigListener *listener, const MIGGuidPrefix *guidPrefix, REDAWorker *worker);

int PRESInterParticipantEventGeneratorListener_onEvent(QAVEventGeneratorListener *listener,
                                                       QAVClockTime *newTime, QAVClockTime *newSnooze,
                                                       const QAVClockTime *now, const QAVClockTime *time,
                                                       const QAVClockTime *snooze, const void *storage,
                                                       REDAWorker *worker);
void PRESInterParticipantReaderGroupListener_onDataAvailable(PRESPsReaderListener *listener,
                                                             PRESPsReader *reader, REDAWorker *worker);

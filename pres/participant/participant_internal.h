#pragma once
// What the participant's source files share: its messages, the logging of its submodule, the
// areas of its tables and the way every operation reaches a table (the worker's own cursor,
// started, locked when asked, finished on every exit).

#include <cstdint>

#include "platform/log/log.h"
#include "platform/reda/weak_reference.h"
#include "pres/participant/content_filtered_topic.h"
#include "pres/participant/flow_controller.h"
#include "pres/participant/participant.h"
#include "pres/participant/topic.h"

struct REDACursor;

// ---- messages (module 0x0D, participant submodule) ----

extern const QAVLogMessageTemplate PRES_PARTICIPANT_NAME_NOT_UNIQUE_s;  // "name '%s' is not unique\n"
extern const QAVLogMessageTemplate PRES_PARTICIPANT_ALREADY_EXISTS_ss;  // "%s %s already exists\n"
extern const QAVLogMessageTemplate
    PRES_PARTICIPANT_FILTER_NOT_REGISTERED_s;  // "content filter type %s is..."
extern const QAVLogMessageTemplate
    PRES_PARTICIPANT_FILTER_HAS_USERS_d;  // "content filter type has %d users\n"
extern const QAVLogMessageTemplate PRES_PARTICIPANT_COPY_SEQUENCE_FAILURE_s;   // "!copy sequence for %s\n"
extern const QAVLogMessageTemplate PRES_PARTICIPANT_RETURN_BUFFER_FAILURE_s;   // "!return buffer for %s\n"
extern const QAVLogMessageTemplate PRES_PARTICIPANT_EQUAL_PROPERTY_FAILURE_s;  // "!equal property: %s\n"
extern const QAVLogMessageTemplate
    PRES_PARTICIPANT_MODIFY_IMMUTABLE_s;                           // "!modify immutable property of %s\n"
extern const QAVLogMessageTemplate PRES_PARTICIPANT_NO_SERVICE_d;  // "no service with ID %d\n"
extern const QAVLogMessageTemplate
    PRES_PARTICIPANT_SERVICE_EXISTS_d;  // "service with ID %d already exists\n"
extern const QAVLogMessageTemplate PRES_PARTICIPANT_SERVICE_HAS_GROUP;    // "service has group\n"
extern const QAVLogMessageTemplate PRES_PARTICIPANT_SERVICE_UPDATE_RATE;  // "service update rate error\n"
extern const QAVLogMessageTemplate PRES_PARTICIPANT_INVALID_TOPIC;        // "invalid topic\n"
extern const QAVLogMessageTemplate PRES_PARTICIPANT_TYPE_NOT_REGISTERED;  // "type is not registered\n"
extern const QAVLogMessageTemplate PRES_PARTICIPANT_ATTACH_FAILURE;       // "failed to attach participant..."
extern const QAVLogMessageTemplate PRES_PARTICIPANT_EXCEED_MAXIMUM_sd;    // "%s exceed maximum count %d\n"
extern const QAVLogMessageTemplate PRES_PARTICIPANT_DIFFERENT_RO_xxx;     // "!assert remote participant ..."
extern const QAVLogMessageTemplate PRES_PARTICIPANT_UPDATE_RW_xxx;        // "!update remote participant ..."
extern const QAVLogMessageTemplate
    PRES_PARTICIPANT_REMOVE_ENDPOINTS_ddd;                              // "!remove endpoints of remote ..."
extern const QAVLogMessageTemplate PRES_PARTICIPANT_REMOVE_REMOTE_ddd;  // "!remove remote participant ..."
// A warning: "remote participant %08X,%08X,%08X removed with its endpoints: nothing heard ..."
extern const QAVLogMessageTemplate PRES_PARTICIPANT_LEASE_LAPSED_xxxuu;
extern const QAVLogMessageTemplate PRES_PARTICIPANT_GET_WEAK_REFERENCE_FAILURE_s;  // "!getWeakReference %s\n"
extern const QAVLogMessageTemplate PRES_PARTICIPANT_GET_KEY_FAILURE_s;             // "!getKey %s\n"
extern const QAVLogMessageTemplate PRES_PARTICIPANT_GET_READ_ONLY_AREA_FAILURE_s;  // "!getReadOnlyArea %s\n"
extern const QAVLogMessageTemplate PRES_PARTICIPANT_TOPIC_HAS_ENDPOINTS_d;  // "has %d endpoints on topic\n"
extern const QAVLogMessageTemplate PRES_PARTICIPANT_NOT_ENABLED_s;          // "%s not enabled\n"
extern const QAVLogMessageTemplate PRES_PARTICIPANT_GET_BUFFER_FAILURE_s;   // "!get buffer for %s\n"
extern const QAVLogMessageTemplate PRES_PARTICIPANT_NO_WORKER_OBJECT;       // "!get worker-specific object\n"
extern const QAVLogMessageTemplate PRES_PARTICIPANT_NOTIFY_TOPIC_CHANGE;  // "!notify topic property change\n"
extern const QAVLogMessageTemplate PRES_PARTICIPANT_HAS_TOPICS_d;         // "has %d topics on participant\n"
extern const QAVLogMessageTemplate
    PRES_PARTICIPANT_HAS_FLOW_CONTROLLERS_d;  // "has %d flow controllers on participant\n"
extern const QAVLogMessageTemplate PRES_PARTICIPANT_HAS_SERVICES_d;  // "has %d services on participant\n"
extern const QAVLogMessageTemplate
    PRES_PARTICIPANT_FLOW_CONTROLLER_HAS_WRITERS_d;  // "has %d writers on flowcontroller\n"
extern const QAVLogMessageTemplate PRES_PARTICIPANT_GET_TYPE_PLUGIN_FAILURE;  // "!get type plug-in\n"
extern const QAVLogMessageTemplate
    PRES_PARTICIPANT_INVALID_CONTENT_FILTERED_TOPIC;  // "invalid content filtered topic\n"
extern const QAVLogMessageTemplate
    PRES_PARTICIPANT_CFT_HAS_ENDPOINTS_d;  // "has %d endpoints on contentfilteredtopic\n"
extern const QAVLogMessageTemplate
    PRES_PARTICIPANT_FILTER_COMPILE_ERROR_d;  // "content filter compile error %d\n"
extern const QAVLogMessageTemplate
    PRES_PARTICIPANT_FILTER_TOO_MANY_PARAMETERS_dd;  // "content filter has %d parameters, ..."

#define PRESParticipant_log(level, methodName, ...) \
    QAVLog_logIf(QAVLog_g_maskPres, PRES_SUBMODULE_MASK_PARTICIPANT, level, methodName, __VA_ARGS__)

// ---- table areas ----

// "localType": read-only and read-write areas.
struct PRESLocalTypeRO {
    PRESTypePlugin typePlugin;  // a copy; a built-in type's type code is the participant's
    void *registrationData;
};
struct PRESLocalTypeRW {
    int32_t localTopicCount;
    PRESTypePluginParticipantData participantData;
};

// "contentFilterType".
struct PRESContentFilterTypeRO {
    PRESContentFilterCompileFunction _compile;
    PRESContentFilterEvaluateFunction _evaluate;
    PRESContentFilterEvaluateOnSerializedFunction _evaluateOnSerialized;
    PRESContentFilterFourthFunction _fourthFunction;
    PRESContentFilterFinalizeFunction _finalize;
    void *_handle;  // the filter data
};
struct PRESContentFilterTypeRW {
    int32_t _referenceCount;  // content-filtered topics that use the type
    REDAWeakReference selfReference;
};

// "localTopic": the read-only area is the weak reference of the topic's "localType" record;
// the read-write area (the topic record) belongs to the local topics.
struct PRESLocalTopicRO {
    REDAWeakReference localTypeWR;
};

// "topicType".
struct PRESTopicTypeKey {
    REDAWeakReference topicStringWR;
    REDAWeakReference typeStringWR;
};
struct PRESTopicTypeRW {
    int32_t numRemoteEndpoints;
    REDAWeakReference localTopicWR;
    int32_t ignoreTopic;
};

// "localTopic"'s read-write area: the topic record, followed by the user-object area.
struct PRESLocalTopicRW {
    PRESTopic *topic;  // topicRecord below
    int32_t totalCount;
    int32_t totalCountChange;
    PRESTopicListener *listener;
    uint32_t listenerMask;
    PRESTopicProperty property;  // its topic data buffer is the record's, from the pool
    int32_t localEndpointCount;  // writers, readers and content-filtered topics on the topic
    int32_t findCount;           // handles of findTopic not yet destroyed
    PRESTopic topicRecord;
};

struct PRESFlowControllerRW {
    void *userObject;
    PRESParticipant *participant;
    void *tokenBucket;
    REDAWeakReference selfReference;
    int32_t writerCount;
    int32_t isVendorSpecific;
    PRESFlowControllerProperty property;
};

// "contentFilteredTopic": the read-only area owns the expression; the read-write area (the
// record below, then the user-object area) owns the parameter block.
struct PRESContentFilteredTopicRO {
    char *_filterExpression;
    void *filterData;
    REDAWeakReference filterClassWR;
    PRESTopic *_related_topic;
};
struct PRESContentFilteredTopicMutable {
    PRESContentFilterPolicy filterPolicy;
};
struct PRESContentFilteredTopicRW {
    PRESContentFilteredTopic *_topic;  // contentFilteredTopic below
    char **parameters;                 // the parameter block
    int32_t parameterCount;
    PRESContentFilterFunctions imutable;
    PRESContentFilteredTopicMutable mutable_;
    int32_t _numLocalEndpoint;  // associated readers
    PRESContentFilteredTopic contentFilteredTopic;
};

struct PRESContentFilteredGroupKey {
    REDAWeakReference contentFilteredTopicNameWR;
    REDAWeakReference contentFilteredTopicWR;
    void *reader;
};
struct PRESContentFilteredGroupRO {
    PRESService *service;
};

struct PRESTopicSemaphoreKey {
    REDAWeakReference topicNameWR;
    QAVOsapiSemaphore *semaphore;
};

// ---- functions of the tables' types ----

int32_t PRESParticipant_compareContentFilteredTopicRW(const void *left, const void *right);

int32_t PRESParticipant_compareContentFilterTypeRO(const void *left, const void *right);
void PRESParticipant_printContentFilterTypeRO(const void *area, const char *label, int indent);
void PRESParticipant_printContentFilterTypeRW(const void *area, const char *label, int indent);
int32_t PRESParticipant_compareRemoteParticipantRO(const void *left, const void *right);
int32_t PRESParticipant_compareRemoteParticipantRW(const void *left, const void *right);
void PRESParticipant_printRemoteParticipantKey(const void *key, const char *label, int indent);
void PRESParticipant_printRemoteParticipantRW(const void *area, const char *label, int indent);
// Registers "QAVSQLFILTER" with its placeholder functions.
bool PRESParticipant_registerSqlFilter(PRESParticipant *participant, REDAWorker *worker);

// ---- cursors ----

// Finishes the cursors it was given, the last first, when it goes out of scope.
class PRESParticipantCursorGuard {
public:
    PRESParticipantCursorGuard() = default;
    PRESParticipantCursorGuard(const PRESParticipantCursorGuard &) = delete;
    PRESParticipantCursorGuard &operator=(const PRESParticipantCursorGuard &) = delete;
    ~PRESParticipantCursorGuard() { finishAll(); }
    void push(REDACursor *cursor);
    void finishAll();

private:
    REDACursor *cursors_[4] = {};
    int32_t count_ = 0;
};

// The worker's cursor of the slot (PRES_PARTICIPANT_TABLE_* or the second cursors), started,
// locked when asked, and pushed on the guard; NULL, logged with "!start %s\n" or "!lock %s\n"
// and the table's name, when it cannot be.
REDACursor *PRESParticipant_startCursor(PRESParticipant *participant, PRESParticipantCursorGuard &guard,
                                        int32_t cursorIndex, bool lock, const char *methodName,
                                        REDAWorker *worker);
// The table name of a cursor slot.
const char *PRESParticipant_cursorTableName(int32_t cursorIndex);

// A weak reference that names a record: a manager and an index other than -1.
inline bool PRESParticipant_isValidWR(const REDAWeakReference *reference) {
    return reference->manager != nullptr && reference->index != -1;
}

// now + period, infinite when either is; the fraction's carry goes into the seconds.
QAVClockTime PRESParticipant_addTime(const QAVClockTime &now, const QAVClockTime &period);
// Seconds signed, then fraction unsigned: -1, 0 or 1.
int PRESParticipant_compareTime(const QAVClockTime &left, const QAVClockTime &right);
// The participant's clock's current time ({0, 0} when it cannot be read).
QAVClockTime PRESParticipant_now(const PRESParticipant *participant);
// The warning that a remote participant goes for its lease: how long nothing was heard from it
// (since livelinessTime) against its lease.
void PRESParticipant_logLeaseLapsed(const PRESParticipant *participant, const MIGGuidPrefix &prefix,
                                    const QAVClockTime &livelinessTime, const QAVClockTime &lease,
                                    const char *methodName);

// Enters or leaves the participant's exclusive area, logging "!take semaphore\n" or
// "!give semaphore\n" under methodName.
bool PRESParticipant_enterArea(PRESParticipant *participant, const char *methodName, REDAWorker *worker);
bool PRESParticipant_leaveArea(PRESParticipant *participant, const char *methodName, REDAWorker *worker);

#pragma once
// How simple participant discovery logs: under the discovery module's simple-plug-in submodule,
// with the operation's own name, and its message texts.

#include "disc/builtin/disc_log.h"

struct REDAWorker;

// The worker's name for "worker %s !EA\n"; never NULL.
const char *DISCSimpleParticipant_workerName(const REDAWorker *worker);

#define DISCSimpleParticipant_log(level, methodName, ...) \
    QAVLog_logIf(QAVLog_g_maskDisc, DISC_SUBMODULE_MASK_SIMPLE, level, methodName, __VA_ARGS__)

extern const QAVLogMessageTemplate
    DISC_SPDP_NO_HEAP_d;  // "no space on heap for structure of size %d bytes\n"
extern const QAVLogMessageTemplate DISC_SPDP_CREATE_TYPE;              // "!create type\n"
extern const QAVLogMessageTemplate DISC_SPDP_REGISTER_TYPE;            // "!register type\n"
extern const QAVLogMessageTemplate DISC_SPDP_CREATE_TOPIC;             // "!create topic\n"
extern const QAVLogMessageTemplate DISC_SPDP_CREATE_GROUP;             // "!create group\n"
extern const QAVLogMessageTemplate DISC_SPDP_CREATE_ENDPOINT;          // "!create local endpoint\n"
extern const QAVLogMessageTemplate DISC_SPDP_REGISTER_PLUGIN;          // "!register plugin\n"
extern const QAVLogMessageTemplate DISC_SPDP_ASSERT_COOKIE;            // "!assert cookie (PDF)\n"
extern const QAVLogMessageTemplate DISC_SPDP_ENABLE_TOPIC;             // "!enable topic\n"
extern const QAVLogMessageTemplate DISC_SPDP_ENABLE_GROUP;             // "!enable group\n"
extern const QAVLogMessageTemplate DISC_SPDP_ENABLE_ANNOUNCER;         // "!enable announcer\n"
extern const QAVLogMessageTemplate DISC_SPDP_ENABLE_ENDPOINT;          // "!enable endpoint\n"
extern const QAVLogMessageTemplate DISC_SPDP_ENABLE_DETECTOR;          // "!enable detector\n"
extern const QAVLogMessageTemplate DISC_SPDP_SET_WRITER_PROPERTY;      // "!set writer property\n"
extern const QAVLogMessageTemplate DISC_SPDP_REGISTER_INSTANCE;        // "!register instance\n"
extern const QAVLogMessageTemplate DISC_SPDP_INVALID_INSTANCE_HANDLE;  // "invalid instance handle\n"
extern const QAVLogMessageTemplate DISC_SPDP_WRITE;                    // "!write\n"
extern const QAVLogMessageTemplate DISC_SPDP_RESEND;                   // "!resend\n"
extern const QAVLogMessageTemplate DISC_SPDP_NOT_ENABLED;              // "plugin not enabled\n"
extern const QAVLogMessageTemplate DISC_SPDP_WORKER_NOT_EA_s;          // "worker %s !EA\n"
extern const QAVLogMessageTemplate DISC_SPDP_ADDING_PEER_xxx;          // "adding peer participant: host=..."
extern const QAVLogMessageTemplate DISC_SPDP_REANNOUNCING_s;  // "re-announcing participant self: %s\n"
extern const QAVLogMessageTemplate DISC_SPDP_DISPOSE;         // "!dispose\n"
extern const QAVLogMessageTemplate DISC_SPDP_REMOVE_REMOTE_ENDPOINT;     // "!remove remote endpoint\n"
extern const QAVLogMessageTemplate DISC_SPDP_DESTROY_ENDPOINT;           // "!destroy local endpoint\n"
extern const QAVLogMessageTemplate DISC_SPDP_DESTROY_GROUP;              // "!destroy group\n"
extern const QAVLogMessageTemplate DISC_SPDP_DESTROY_TOPIC;              // "!destroy topic\n"
extern const QAVLogMessageTemplate DISC_SPDP_REMOVE_REMOTE_PARTICIPANT;  // "!remove remote participant\n"
extern const QAVLogMessageTemplate
    DISC_SPDP_UNREGISTER_REMOTE_PARTICIPANT;                             // "!unregister remote participant\n"
extern const QAVLogMessageTemplate DISC_SPDP_REMOVE_COOKIE;              // "!remove cookie (PDF)\n"
extern const QAVLogMessageTemplate DISC_SPDP_EXCEEDED_MAX_s;             // "exceeded max %s\n"
extern const QAVLogMessageTemplate DISC_SPDP_TAKE;                       // "!take\n"
extern const QAVLogMessageTemplate DISC_SPDP_GET_KEY;                    // "!get key\n"
extern const QAVLogMessageTemplate DISC_SPDP_ASSERT_REMOTE_PARTICIPANT;  // "!assert remote participant\n"
extern const QAVLogMessageTemplate DISC_SPDP_ASSERT_REMOTE_ENDPOINT;     // "!assert remote endpoint\n"
extern const QAVLogMessageTemplate DISC_SPDP_SPDP_ONLY_IGNORED_xxx;
extern const QAVLogMessageTemplate DISC_SPDP_ZV_ONLY_IGNORED_xxx;
extern const QAVLogMessageTemplate DISC_SPDP_DISCOVERED_NEW_xxx;
extern const QAVLogMessageTemplate DISC_SPDP_DISCOVERED_MODIFIED_xxx;
extern const QAVLogMessageTemplate DISC_SPDP_DISCOVERED_DISPOSED_xxx;
extern const QAVLogMessageTemplate DISC_SPDP_DISCOVERED_UNREGISTERED_xxx;
extern const QAVLogMessageTemplate DISC_SPDP_IGNORED_REMOTE_xxx;

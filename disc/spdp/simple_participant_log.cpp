/*
 * Holds the log messages of simple participant discovery as constant templates, each pairing a
 * number with a printf-style text, plus a helper that yields a printable worker name. The detector
 * hands the address of a template and its arguments to DISCSimpleParticipant_log. Arguments must
 * therefore match the text's placeholders in number, order and type, and nothing here checks that.
 * The numbers rise by one per template from 0x020c4000, so a new message belongs at the end with
 * the next number.
 */
#include "disc/spdp/simple_participant_log.h"

#include "platform/reda/worker.h"

// Never returns null, so the result can go straight to a %s placeholder. The worker is tested
// before its name is read. A real name is the worker's own string, not a copy, and must not be
// used after the worker is gone.
const char *DISCSimpleParticipant_workerName(const REDAWorker *worker) {
    return worker != nullptr && worker->name != nullptr ? worker->name : "(unnamed)";
}

// The tail of a name gives its arguments: _d an int, _s a string, _xxx three hex words, and no
// tail none. Constants at namespace scope are local to their file in C++ unless first declared
// extern, which other files need to use them.
const QAVLogMessageTemplate DISC_SPDP_NO_HEAP_d = {0x020c4000,
                                                   "no space on heap for structure of size %d bytes\n"};
// A leading "!" means that the named step failed.
const QAVLogMessageTemplate DISC_SPDP_CREATE_TYPE = {0x020c4001, "!create type\n"};
const QAVLogMessageTemplate DISC_SPDP_REGISTER_TYPE = {0x020c4002, "!register type\n"};
const QAVLogMessageTemplate DISC_SPDP_CREATE_TOPIC = {0x020c4003, "!create topic\n"};
const QAVLogMessageTemplate DISC_SPDP_CREATE_GROUP = {0x020c4004, "!create group\n"};
const QAVLogMessageTemplate DISC_SPDP_CREATE_ENDPOINT = {0x020c4005, "!create local endpoint\n"};
const QAVLogMessageTemplate DISC_SPDP_REGISTER_PLUGIN = {0x020c4006, "!register plugin\n"};
const QAVLogMessageTemplate DISC_SPDP_ASSERT_COOKIE = {0x020c4007, "!assert cookie (PDF)\n"};
const QAVLogMessageTemplate DISC_SPDP_ENABLE_TOPIC = {0x020c4008, "!enable topic\n"};
const QAVLogMessageTemplate DISC_SPDP_ENABLE_GROUP = {0x020c4009, "!enable group\n"};
const QAVLogMessageTemplate DISC_SPDP_ENABLE_ANNOUNCER = {0x020c400a, "!enable announcer\n"};
const QAVLogMessageTemplate DISC_SPDP_ENABLE_ENDPOINT = {0x020c400b, "!enable endpoint\n"};
const QAVLogMessageTemplate DISC_SPDP_ENABLE_DETECTOR = {0x020c400c, "!enable detector\n"};
const QAVLogMessageTemplate DISC_SPDP_SET_WRITER_PROPERTY = {0x020c400d, "!set writer property\n"};
const QAVLogMessageTemplate DISC_SPDP_REGISTER_INSTANCE = {0x020c400e, "!register instance\n"};
const QAVLogMessageTemplate DISC_SPDP_INVALID_INSTANCE_HANDLE = {0x020c400f, "invalid instance handle\n"};
const QAVLogMessageTemplate DISC_SPDP_WRITE = {0x020c4010, "!write\n"};
const QAVLogMessageTemplate DISC_SPDP_RESEND = {0x020c4011, "!resend\n"};
const QAVLogMessageTemplate DISC_SPDP_NOT_ENABLED = {0x020c4012, "plugin not enabled\n"};
const QAVLogMessageTemplate DISC_SPDP_WORKER_NOT_EA_s = {0x020c4013, "worker %s !EA\n"};
// Each %08X takes a 32-bit unsigned value, zero-padded to eight digits: 0x1A prints as 0x0000001A.
const QAVLogMessageTemplate DISC_SPDP_ADDING_PEER_xxx = {
    0x020c4014, "adding peer participant: host=0x%08X, app=0x%08X, instance=0x%08X\n"};
const QAVLogMessageTemplate DISC_SPDP_REANNOUNCING_s = {0x020c4015, "re-announcing participant self: %s\n"};
const QAVLogMessageTemplate DISC_SPDP_DISPOSE = {0x020c4016, "!dispose\n"};
const QAVLogMessageTemplate DISC_SPDP_REMOVE_REMOTE_ENDPOINT = {0x020c4017, "!remove remote endpoint\n"};
const QAVLogMessageTemplate DISC_SPDP_DESTROY_ENDPOINT = {0x020c4018, "!destroy local endpoint\n"};
const QAVLogMessageTemplate DISC_SPDP_DESTROY_GROUP = {0x020c4019, "!destroy group\n"};
const QAVLogMessageTemplate DISC_SPDP_DESTROY_TOPIC = {0x020c401a, "!destroy topic\n"};
const QAVLogMessageTemplate DISC_SPDP_REMOVE_REMOTE_PARTICIPANT = {0x020c401b,
                                                                   "!remove remote participant\n"};
const QAVLogMessageTemplate DISC_SPDP_UNREGISTER_REMOTE_PARTICIPANT = {0x020c401c,
                                                                       "!unregister remote participant\n"};
const QAVLogMessageTemplate DISC_SPDP_REMOVE_COOKIE = {0x020c401d, "!remove cookie (PDF)\n"};
const QAVLogMessageTemplate DISC_SPDP_EXCEEDED_MAX_s = {0x020c401e, "exceeded max %s\n"};
const QAVLogMessageTemplate DISC_SPDP_TAKE = {0x020c401f, "!take\n"};
const QAVLogMessageTemplate DISC_SPDP_GET_KEY = {0x020c4020, "!get key\n"};
const QAVLogMessageTemplate DISC_SPDP_ASSERT_REMOTE_PARTICIPANT = {0x020c4021,
                                                                   "!assert remote participant\n"};
const QAVLogMessageTemplate DISC_SPDP_ASSERT_REMOTE_ENDPOINT = {0x020c4022, "!assert remote endpoint\n"};
// Chosen by modeRefuses when a server is met and we are no KDX client; the next one is for a
// participant that is no server while kdxOnly is set.
const QAVLogMessageTemplate DISC_SPDP_SPDP_ONLY_IGNORED_xxx = {
    0x020c4023, "SPDP-only mode, ignored ZV server participant: host=0x%08X, app=0x%08X, instance=0x%08X\n"};
const QAVLogMessageTemplate DISC_SPDP_ZV_ONLY_IGNORED_xxx = {
    0x020c4024, "ZV-only mode, ignored discovered participant: host=0x%08X, app=0x%08X, instance=0x%08X\n"};
const QAVLogMessageTemplate DISC_SPDP_DISCOVERED_NEW_xxx = {
    0x020c4025, "discovered new participant: host=0x%08X, app=0x%08X, instance=0x%08X\n"};
// Also logged for a plain refresh with unchanged content, since the choice between new and
// modified rests on the view state alone.
const QAVLogMessageTemplate DISC_SPDP_DISCOVERED_MODIFIED_xxx = {
    0x020c4026, "discovered modified participant: host=0x%08X, app=0x%08X, instance=0x%08X\n"};
const QAVLogMessageTemplate DISC_SPDP_DISCOVERED_DISPOSED_xxx = {
    0x020c4027, "discovered disposed participant: host=0x%08X, app=0x%08X, instance=0x%08X\n"};
const QAVLogMessageTemplate DISC_SPDP_DISCOVERED_UNREGISTERED_xxx = {
    0x020c4028, "discovered unregistered participant: host=0x%08X, app=0x%08X, instance=0x%08X\n"};
// Used when registration succeeded but reported the participant as ignored.
const QAVLogMessageTemplate DISC_SPDP_IGNORED_REMOTE_xxx = {
    0x020c4029, "ignored remote participant: host=0x%08X, app=0x%08X, instance=0x%08X\n"};

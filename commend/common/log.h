#pragma once
// The reliability engine's submodule bits of QAVLog_g_maskCommend and its own messages. Most
// statements use the common messages (platform/log/common_messages.h) and the REDA ones
// (table, worker, database); only the texts no other module has live here.
//
// Codes are 0x020BSNNN with S the submodule's digit: bit 1 << (S - 1) of the submodule mask.

#include <cstdint>

#include "platform/log/log.h"

// Submodule bits.
constexpr uint32_t COMMEND_SUBMODULE_FRAGMENTED_SAMPLE_TABLE = 0x1;  // digit 1
constexpr uint32_t COMMEND_SUBMODULE_LOCAL_READER = 0x2;             // digit 2: entry ports, ACKs
constexpr uint32_t COMMEND_SUBMODULE_PASSIVE_FACADE = 0x4;           // digit 3
constexpr uint32_t COMMEND_SUBMODULE_FACADE = 0x8;                   // digit 4
constexpr uint32_t COMMEND_SUBMODULE_BE_WRITER = 0x10;
constexpr uint32_t COMMEND_SUBMODULE_BE_READER = 0x20;
constexpr uint32_t COMMEND_SUBMODULE_SR_WRITER = 0x40;
constexpr uint32_t COMMEND_SUBMODULE_SR_READER = 0x80;
constexpr uint32_t COMMEND_SUBMODULE_ANON_WRITER = 0x100;  // digit 9
constexpr uint32_t COMMEND_SUBMODULE_ANON_READER = 0x200;  // digit 10

// "!add %s to MIG\n": a submessage the generator refused, or a listener the interpreter did.
extern const QAVLogMessageTemplate COMMEND_ADD_TO_MIG_FAILURE_s;  // 0x020B0000

// Facade and receive threads.
// "receive thread starting up: name=%s, priority=%d, stack=%dB\n"
extern const QAVLogMessageTemplate COMMEND_FACADE_RECEIVE_THREAD_STARTING_sdd;  // 0x020B4000
extern const QAVLogMessageTemplate COMMEND_FACADE_PARSING_MESSAGE_s;            // "%s parsing message\n"
extern const QAVLogMessageTemplate COMMEND_FACADE_DISOWNING_RESOURCE_s;         // 0x020B4002
extern const QAVLogMessageTemplate COMMEND_FACADE_GET_INTERPRETER_CONTEXT_FAILURE_s;  // 0x020B4003

// Anonymous writer.
extern const QAVLogMessageTemplate COMMEND_ANON_WRITER_PERIODIC_HEARTBEAT;  // "writing periodic heartbeat\n"
// "writing periodic unkeyed data: SN=0x%X%08X, %d bytes\n"
extern const QAVLogMessageTemplate COMMEND_ANON_WRITER_PERIODIC_UNKEYED_DATA_XXd;
// "writing periodic keyed data: SN=0x%X%08X, key=%s, %d bytes\n"
extern const QAVLogMessageTemplate COMMEND_ANON_WRITER_PERIODIC_KEYED_DATA_XXsd;

// Strict reliable writer: protocol traces (level 0x10), each beginning with the operation's
// name and the writer's object id; sequence numbers high word, then low word.
// "%s: writer oid 0x%x sends preemptive HB for sn (%#010X,%08X)-(%#010X,%08X)\n"
extern const QAVLogMessageTemplate COMMEND_SRW_PREEMPTIVE_HEARTBEAT_sxXXXX;  // 0x020B7000
// "%s: writer oid 0x%x sends periodic %s HB for sn (%#010X,%08X)-(%#010X,%08X)"
extern const QAVLogMessageTemplate COMMEND_SRW_PERIODIC_HEARTBEAT_sxsXXXX;  // 0x020B7001
// "%s: writer oid 0x%x preemptive GAP to reader (0x%x,0x%x,0x%x,0x%x), sn [(%#010X,%08X)-(%#010X,%08X)]"
extern const QAVLogMessageTemplate COMMEND_SRW_PERIODIC_PREEMPTIVE_GAP_sxxxxxXXXX;  // 0x020B7002
// "%s: writer oid 0x%x preemptive GAP to reader (0x%x,0x%x,0x%x,0x%x) of sn [(%#010X,%08X)-(%#010X,%08X]"
extern const QAVLogMessageTemplate COMMEND_SRW_LATE_JOINER_PREEMPTIVE_GAP_sxxxxxXXXX;  // 0x020B7003
// "%s: writer oid 0x%x liveliness piggyback HB for sn (%#010X,%08X)-(%#010X,%08X)"
extern const QAVLogMessageTemplate COMMEND_SRW_LIVELINESS_PIGGYBACK_HEARTBEAT_sxXXXX;  // 0x020B7004
// "%s: writer oid 0x%x sends liveliness HB for sn (%#010X,%08X)-(%#010X,%08X)"
extern const QAVLogMessageTemplate COMMEND_SRW_LIVELINESS_HEARTBEAT_sxXXXX;  // 0x020B7005

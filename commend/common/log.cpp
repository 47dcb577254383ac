/*
 * Defines the reliability engine's own log messages, each a numeric code with a printf-style text.
 * The lower-case and upper-case letters that end a name list the arguments of its text in order,
 * so a change to a text's conversions must go together with its name and with the calls that log
 * it.
 */
#include "commend/common/log.h"

const QAVLogMessageTemplate COMMEND_ADD_TO_MIG_FAILURE_s = {0x020B0000, "!add %s to MIG\n"};

// The code's fourth digit from the right gives the submodule: 4 here means bit 1 << 3, which is
// 0x8, the facade's.
const QAVLogMessageTemplate COMMEND_FACADE_RECEIVE_THREAD_STARTING_sdd = {
    0x020B4000, "receive thread starting up: name=%s, priority=%d, stack=%dB\n"};
const QAVLogMessageTemplate COMMEND_FACADE_PARSING_MESSAGE_s = {0x020B4001, "%s parsing message\n"};
const QAVLogMessageTemplate COMMEND_FACADE_DISOWNING_RESOURCE_s = {0x020B4002,
                                                                   "%s disowning receive resource\n"};
const QAVLogMessageTemplate COMMEND_FACADE_GET_INTERPRETER_CONTEXT_FAILURE_s = {
    0x020B4003, "!%s get interpreter context\n"};

const QAVLogMessageTemplate COMMEND_ANON_WRITER_PERIODIC_HEARTBEAT = {0x020B9000,
                                                                      "writing periodic heartbeat\n"};
// The high word is unpadded and the low word padded to eight digits, so the two read as one
// number: high 1 and low 5 print as 0x100000005.
const QAVLogMessageTemplate COMMEND_ANON_WRITER_PERIODIC_UNKEYED_DATA_XXd = {
    0x020B9001, "writing periodic unkeyed data: SN=0x%X%08X, %d bytes\n"};
const QAVLogMessageTemplate COMMEND_ANON_WRITER_PERIODIC_KEYED_DATA_XXsd = {
    0x020B9002, "writing periodic keyed data: SN=0x%X%08X, key=%s, %d bytes\n"};

// In %#010X the width of ten includes the 0X prefix, which printf leaves out for zero: sequence
// number 5 prints as (0000000000,00000005), and a high word of 1 as 0X00000001.
const QAVLogMessageTemplate COMMEND_SRW_PREEMPTIVE_HEARTBEAT_sxXXXX = {
    0x020B7000, "%s: writer oid 0x%x sends preemptive HB for sn (%#010X,%08X)-(%#010X,%08X)\n"};
const QAVLogMessageTemplate COMMEND_SRW_PERIODIC_HEARTBEAT_sxsXXXX = {
    0x020B7001, "%s: writer oid 0x%x sends periodic %s HB for sn (%#010X,%08X)-(%#010X,%08X)"};
const QAVLogMessageTemplate COMMEND_SRW_PERIODIC_PREEMPTIVE_GAP_sxxxxxXXXX = {
    0x020B7002,
    "%s: writer oid 0x%x preemptive GAP to reader (0x%x,0x%x,0x%x,0x%x), sn [(%#010X,%08X)-(%#010X,%08X)]"};
const QAVLogMessageTemplate COMMEND_SRW_LATE_JOINER_PREEMPTIVE_GAP_sxxxxxXXXX = {
    0x020B7003,
    "%s: writer oid 0x%x preemptive GAP to reader (0x%x,0x%x,0x%x,0x%x) of sn [(%#010X,%08X)-(%#010X,%08X]"};
const QAVLogMessageTemplate COMMEND_SRW_LIVELINESS_PIGGYBACK_HEARTBEAT_sxXXXX = {
    0x020B7004, "%s: writer oid 0x%x liveliness piggyback HB for sn (%#010X,%08X)-(%#010X,%08X)"};
const QAVLogMessageTemplate COMMEND_SRW_LIVELINESS_HEARTBEAT_sxXXXX = {
    0x020B7005, "%s: writer oid 0x%x sends liveliness HB for sn (%#010X,%08X)-(%#010X,%08X)"};

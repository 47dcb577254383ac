/*
 * Defines the shared log messages and the nil instance handle once; the header's extern
 * declarations give these const objects the external linkage that other files need.
 */
#include "writer_history/pres_common/pres_common.h"

const QAVLogMessageTemplate PRES_LOG_GET_BUFFER_FAILURE_s = {0x020D3000, "!get buffer for %s\n"};
const QAVLogMessageTemplate PRES_LOG_PLUGIN_NAME_ALREADY_REGISTERED = {
    0x020D4000, "A writer history plugin with the same name has already been registered\n"};
const QAVLogMessageTemplate PRES_LOG_PLUGIN_OBJECT_ALREADY_REGISTERED = {
    0x020D4001, "The writer history plugin object has already been registered\n"};

const PRESInstanceHandle PRES_INSTANCE_HANDLE_NIL = {{{0}, 16}, 0};

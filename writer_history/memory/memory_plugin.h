#pragma once
// The in-memory writer history: a WriterHistoryPlugin that keeps every entry, instance and
// session sample of a writer in pools of this process. The registry registers it under
// "dds.data_writer.history.memory_plugin.builtin".

#include <cstdint>

#include "writer_history/plugin/plugin.h"

// The name the plug-in registry knows this history by.
extern const char *const WRITERHISTORY_MEMORY_PLUGIN_NAME;

// Allocates the table, version 1, with the 41 operations; 0, or 2 when the heap has no room.
int32_t VORN_WriterHistory_MemoryPlugin_create(WriterHistoryPlugin **pluginOut);

// The instance index's bucket hash: h = h * 65599 + octet over the key's length octets (32-bit
// unsigned), modulo the bucket count.
int32_t WriterHistoryMemoryPlugin_hashKeyHash(const void *keyHash, int32_t bucketCount);

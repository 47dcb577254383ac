#pragma once
// The presentation service's list of writer-history plug-ins, registered by name.
//
// The service fills it with the built-in plug-ins when it is created, looks a writer's
// plug-in up by name when it enables the writer, and deletes the list (and every plug-in in
// it) when it is destroyed. Names are unique and a plug-in table is registered once. The
// list has no lock: the service calls it under its own exclusive area.
//
// The durable (ODBC) history is made by the create function odbc_history installs before main
// when a program links it (PRESPsWriterHistoryPluginList_setDurableCreateFunction); without it
// the list works with the in-memory plug-in alone and refuses only a request for the durable one,
// saying that the program was built without it.

#include <cstdint>

#include "platform/reda/inline_list.h"
#include "writer_history/plugin/plugin.h"
#include "writer_history/pres_common/pres_sequence.h"

struct REDAFastBufferPool;

// "dds.data_writer.history.odbc_plugin.builtin".
extern const char *const WRITERHISTORY_ODBC_PLUGIN_NAME;
// What a request for the durable history logs when the program has none.
extern const char *const WRITERHISTORY_ODBC_PLUGIN_UNAVAILABLE;

// Makes a plug-in table; WRITERHISTORY_RETCODE_OK with *pluginOut set, or an error.
typedef int32_t (*WriterHistoryPluginCreateFunction)(WriterHistoryPlugin **pluginOut);
// Installs the durable history's create function (NULL: none) and returns the one it replaces.
WriterHistoryPluginCreateFunction PRESPsWriterHistoryPluginList_setDurableCreateFunction(
    WriterHistoryPluginCreateFunction create);
// The installed create function, or NULL.
WriterHistoryPluginCreateFunction PRESPsWriterHistoryPluginList_getDurableCreateFunction(void);

struct PRESPsWriterHistoryPluginNode {
    REDAInlineListNode node;  // first
    char *name;               // a heap copy
    WriterHistoryPlugin *plugin;
};

struct PRESPsWriterHistoryPluginList {
    REDAFastBufferPool *nodePool;
    REDAInlineList list;  // in registration order
};

// 1, or 0 after logging "!create nodePool".
int PRESPsWriterHistoryPluginList_initialize(PRESPsWriterHistoryPluginList *list);
// Initializes the plug-in with the attributes under its name in propertyList and adds it.
// retcodeOut (may be NULL): PRES_RETCODE_OK, PRES_RETCODE_ERROR or PRES_RETCODE_ALREADY_EXISTS
// (the name, or the table, is registered already). A failed registration leaves the list as
// it was.
int PRESPsWriterHistoryPluginList_registerPlugin(PRESPsWriterHistoryPluginList *list, int32_t *retcodeOut,
                                                 const char *name, WriterHistoryPlugin *plugin,
                                                 const PRESSequenceProperty *propertyList);
// The table registered under exactly that name (octet by octet), or NULL.
WriterHistoryPlugin *PRESPsWriterHistoryPluginList_findPlugin(const PRESPsWriterHistoryPluginList *list,
                                                              const char *name);
// The in-memory plug-in, and the durable one when the participant's properties ask for it.
int PRESPsWriterHistoryPluginList_registerBuiltinPlugins(PRESPsWriterHistoryPluginList *list,
                                                         int32_t *retcodeOut,
                                                         const PRESSequenceProperty *participantPropertyList);
// Destroys every plug-in and the list. 1, or 0 when some plug-in failed to destroy itself
// (the others are destroyed all the same).
int PRESPsWriterHistoryPluginList_delete(PRESPsWriterHistoryPluginList *list);

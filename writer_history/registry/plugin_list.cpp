/*
 * Keeps plug-in tables in a linked list of pool-allocated nodes, each pairing a heap copy of a
 * name with a table. Initialization must come first, because registration takes its nodes from the
 * pool created there. Registration checks for duplicates, turns properties into attributes, lets
 * the plug-in initialize itself and only then links the node, which passes ownership of the table
 * to the list. Built-in registration uses that same path for the memory history and, on request,
 * for the durable one, whose create function sits in a process-wide atomic pointer. Deletion
 * destroys the tables and then the pool, so pointers returned by a find are valid only until then.
 */
#include "writer_history/registry/plugin_list.h"

#include <atomic>
#include <cstring>

#include "platform/log/common_messages.h"
#include "platform/osapi/heap.h"
#include "platform/reda/fast_buffer_pool.h"
#include "wire/cdr/type_plugin.h"
#include "writer_history/memory/memory_plugin.h"
#include "writer_history/pres_common/pres_common.h"

// Serves three purposes: the name the durable plug-in is registered under, the value that selects
// it in the history plug-in property, and the prefix under which its own properties are looked up.
const char *const WRITERHISTORY_ODBC_PLUGIN_NAME = "dds.data_writer.history.odbc_plugin.builtin";
const char *const WRITERHISTORY_ODBC_PLUGIN_UNAVAILABLE =
    "durable writer history unavailable: the ODBC durable state is not linked into this program (link "
    "Vorn::odbc_history, or pkg-config vorn-odbc-history; the libraries hold it when built where "
    "unixODBC's headers are found)";

namespace {

// Set before main by odbc_history's installation.
std::atomic<WriterHistoryPluginCreateFunction> WriterHistory_g_durableCreate{nullptr};

}  // namespace

WriterHistoryPluginCreateFunction PRESPsWriterHistoryPluginList_setDurableCreateFunction(
    WriterHistoryPluginCreateFunction create) {
    // Swapping in one atomic step returns exactly the pointer that was replaced, so a caller can
    // put it back later.
    return WriterHistory_g_durableCreate.exchange(create);
}

WriterHistoryPluginCreateFunction PRESPsWriterHistoryPluginList_getDurableCreateFunction(void) {
    return WriterHistory_g_durableCreate.load();
}

#define PRESPsWriterHistoryPluginList_logError(...) \
    QAVLog_logIf(QAVLog_g_maskPres, PRES_SUBMODULE_MASK_PLUGIN_REGISTRY, QAVLog_LEVEL_ERROR, __VA_ARGS__)

static PRESPsWriterHistoryPluginNode *PRESPsWriterHistoryPluginList_nodeOf(REDAInlineListNode *node) {
    return REDAInlineListNode_getRecord<PRESPsWriterHistoryPluginNode>(node);
}

int PRESPsWriterHistoryPluginList_initialize(PRESPsWriterHistoryPluginList *list) {
    REDAFastBufferPoolProperty property = REDAFastBufferPoolProperty_DEFAULT;
    property.growth = {4, -1, -1};
    // The list head is set up before the pool, so it is already an empty list if pool creation
    // fails.
    REDAInlineList_init(&list->list);
    // One pool buffer holds one node, with the node's size and alignment, which is what lets
    // registration cast a buffer straight to a node.
    list->nodePool = REDAFastBufferPool_new(static_cast<int32_t>(sizeof(PRESPsWriterHistoryPluginNode)),
                                            alignof(PRESPsWriterHistoryPluginNode), &property);
    if (list->nodePool == nullptr) {
        PRESPsWriterHistoryPluginList_logError("PRESPsWriterHistoryPluginList_initialize",
                                               &QAVLOG_CREATION_FAILURE_s, "nodePool");
        return 0;
    }
    return 1;
}

int PRESPsWriterHistoryPluginList_registerPlugin(PRESPsWriterHistoryPluginList *list, int32_t *retcodeOut,
                                                 const char *name, WriterHistoryPlugin *plugin,
                                                 const PRESSequenceProperty *propertyList) {
    const char *const METHOD_NAME = "PRESPsWriterHistoryPluginList_registerPlugin";
    // Presetting the error code covers the early returns below; only a duplicate and a success
    // overwrite it.
    if (retcodeOut != nullptr) {
        *retcodeOut = PRES_RETCODE_ERROR;
    }
    if (name == nullptr || plugin == nullptr) {
        PRESPsWriterHistoryPluginList_logError(METHOD_NAME, &QAVLOG_PRECONDITION_FAILURE);
        return 0;
    }
    // The scan runs before anything is allocated, so a refusal has nothing to undo. The same table
    // under a second name is refused too, because deletion destroys the table of each node and
    // would otherwise destroy it twice.
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&list->list); n != nullptr;
         n = REDAInlineListNode_getNext(n)) {
        const PRESPsWriterHistoryPluginNode *node = PRESPsWriterHistoryPluginList_nodeOf(n);
        const QAVLogMessageTemplate *refusal = nullptr;
        if (strcmp(node->name, name) == 0) {
            refusal = &PRES_LOG_PLUGIN_NAME_ALREADY_REGISTERED;
        } else if (node->plugin == plugin) {
            refusal = &PRES_LOG_PLUGIN_OBJECT_ALREADY_REGISTERED;
        }
        if (refusal != nullptr) {
            PRESPsWriterHistoryPluginList_logError(METHOD_NAME, refusal);
            if (retcodeOut != nullptr) {
                *retcodeOut = PRES_RETCODE_ALREADY_EXISTS;
            }
            return 0;
        }
    }

    PRESPsWriterHistoryPluginNode *node =
        static_cast<PRESPsWriterHistoryPluginNode *>(REDAFastBufferPool_getBuffer(list->nodePool));
    if (node == nullptr) {
        PRESPsWriterHistoryPluginList_logError(METHOD_NAME, &PRES_LOG_GET_BUFFER_FAILURE_s,
                                               "writer history plugin node");
        return 0;
    }
    memset(node, 0, sizeof(*node));
    // One octet more than strlen so that the memcpy below also carries the NUL: "abc" takes 4
    // octets.
    const size_t size = strlen(name) + 1;
    if (QAVOsapiHeap_allocateString(&node->name, size) == nullptr) {
        PRESPsWriterHistoryPluginList_logError(METHOD_NAME, &QAVLOG_CREATION_FAILURE_s, "pluginName");
        REDAFastBufferPool_returnBuffer(list->nodePool, node);
        return 0;
    }
    memcpy(node->name, name, size);

    // Starts zeroed because the conversion leaves the sequence untouched when there are no
    // properties, and it is finalized below in every case.
    WriterHistoryAttributeSeq attributes{};
    bool ok = true;
    // The registration name doubles as the property prefix. A plug-in without an initialize
    // function is accepted as it is; otherwise any nonzero result rejects it.
    if (!PRESSequenceProperty_to_writerHistoryAttributeSeq(&attributes, propertyList, nullptr, name)) {
        PRESPsWriterHistoryPluginList_logError(METHOD_NAME, &QAVLOG_ANY_FAILURE_s,
                                               "to_writerHistoryAttributeSeq");
        ok = false;
    } else if (plugin->initialize != nullptr && plugin->initialize(plugin, &attributes) != 0) {
        PRESPsWriterHistoryPluginList_logError(METHOD_NAME, &QAVLOG_INITIALIZATION_FAILURE_s,
                                               "writer history plugin");
        ok = false;
    }
    // Runs on success and on failure. The attribute array is gone after this, so a plug-in must
    // not keep a pointer to it from its initialize call.
    WriterHistoryAttributeSeq_finalize(&attributes);
    // The node was never linked, so freeing the name and returning the buffer restores the list.
    // The plug-in is not destroyed here: it still belongs to the caller.
    if (!ok) {
        QAVOsapiHeap_freeString(node->name);
        REDAFastBufferPool_returnBuffer(list->nodePool, node);
        return 0;
    }
    // From here the list owns the plug-in, and the caller must not destroy it.
    node->plugin = plugin;
    REDAInlineListNode_init(&node->node);
    REDAInlineList_addNodeToBack(&list->list, &node->node);
    if (retcodeOut != nullptr) {
        *retcodeOut = PRES_RETCODE_OK;
    }
    return 1;
}

WriterHistoryPlugin *PRESPsWriterHistoryPluginList_findPlugin(const PRESPsWriterHistoryPluginList *list,
                                                              const char *name) {
    if (name == nullptr) {
        return nullptr;
    }
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&list->list); n != nullptr;
         n = REDAInlineListNode_getNext(n)) {
        const PRESPsWriterHistoryPluginNode *node = PRESPsWriterHistoryPluginList_nodeOf(n);
        if (strcmp(node->name, name) == 0) {
            return node->plugin;
        }
    }
    return nullptr;
}

// The durable history is wanted when the participant names it as the writers' history, or
// gives it a data source in its own name space.
static bool PRESPsWriterHistoryPluginList_wantsDurable(const PRESSequenceProperty *propertyList) {
    const char *name =
        PRESSequenceProperty_getValue(propertyList, PRES_TYPEPLUGIN_HISTORY_PLUGIN_NAME_PROPERTY);
    if (name != nullptr && strcmp(name, WRITERHISTORY_ODBC_PLUGIN_NAME) == 0) {
        return true;
    }
    // The lookup also accepts the prefix's parent, so "dds.data_writer.history.odbc_plugin.dsn"
    // requests the durable history just as "dds.data_writer.history.odbc_plugin.builtin.dsn" does.
    // Only the presence of the entry counts, not its value.
    return PRESSequenceProperty_getValueByPrefixAndName(propertyList, WRITERHISTORY_ODBC_PLUGIN_NAME,
                                                        "dsn") != nullptr;
}

int PRESPsWriterHistoryPluginList_registerBuiltinPlugins(
    PRESPsWriterHistoryPluginList *list, int32_t *retcodeOut,
    const PRESSequenceProperty *participantPropertyList) {
    const char *const METHOD_NAME = "PRESPsWriterHistoryPluginList_registerBuiltinPlugins";
    if (retcodeOut != nullptr) {
        *retcodeOut = PRES_RETCODE_ERROR;
    }
    WriterHistoryPlugin *memory = nullptr;
    if (VORN_WriterHistory_MemoryPlugin_create(&memory) != WRITERHISTORY_RETCODE_OK || memory == nullptr) {
        PRESPsWriterHistoryPluginList_logError(METHOD_NAME, &QAVLOG_CREATION_FAILURE_s,
                                               "builtin memory writer history plugin");
        return 0;
    }
    // No return code is requested, so a duplicate name reaches this function's caller as the
    // general error. A second call on the same list therefore fails here, and the new table is
    // destroyed because the list did not take it.
    if (!PRESPsWriterHistoryPluginList_registerPlugin(list, nullptr, WRITERHISTORY_MEMORY_PLUGIN_NAME, memory,
                                                      participantPropertyList)) {
        PRESPsWriterHistoryPluginList_logError(METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "registerPlugin");
        memory->destroy(memory);
        return 0;
    }
    if (PRESPsWriterHistoryPluginList_wantsDurable(participantPropertyList)) {
        WriterHistoryPlugin *durable = nullptr;
        // Read once into a local, so the pointer tested is the one called even if another is
        // installed meanwhile.
        const WriterHistoryPluginCreateFunction create =
            PRESPsWriterHistoryPluginList_getDurableCreateFunction();
        // Failures from here on leave the memory plug-in registered; deleting the list releases
        // it.
        if (create == nullptr) {
            PRESPsWriterHistoryPluginList_logError(METHOD_NAME, &QAVLOG_ANY_s,
                                                   WRITERHISTORY_ODBC_PLUGIN_UNAVAILABLE);
            return 0;
        }
        if (create(&durable) != WRITERHISTORY_RETCODE_OK || durable == nullptr) {
            PRESPsWriterHistoryPluginList_logError(METHOD_NAME, &QAVLOG_CREATION_FAILURE_s,
                                                   "builtin odbc writer history plugin");
            return 0;
        }
        if (!PRESPsWriterHistoryPluginList_registerPlugin(list, nullptr, WRITERHISTORY_ODBC_PLUGIN_NAME,
                                                          durable, participantPropertyList)) {
            PRESPsWriterHistoryPluginList_logError(METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "registerPlugin");
            durable->destroy(durable);
            return 0;
        }
    }
    if (retcodeOut != nullptr) {
        *retcodeOut = PRES_RETCODE_OK;
    }
    return 1;
}

int PRESPsWriterHistoryPluginList_delete(PRESPsWriterHistoryPluginList *list) {
    int result = 1;
    // Takes the first node again on each pass, since the previous one has gone back to the pool.
    while (REDAInlineList_getFirst(&list->list) != nullptr) {
        REDAInlineListNode *n = REDAInlineList_getFirst(&list->list);
        PRESPsWriterHistoryPluginNode *node = PRESPsWriterHistoryPluginList_nodeOf(n);
        QAVOsapiHeap_freeString(node->name);
        node->name = nullptr;
        // A failed destroy only marks the result; the node is still removed, so the loop goes on
        // and ends.
        if (node->plugin != nullptr && node->plugin->destroy(node->plugin) != 0) {
            PRESPsWriterHistoryPluginList_logError("PRESPsWriterHistoryPluginList_delete", &QAVLOG_DELETED_s,
                                                   "plugin");
            result = 0;
        }
        // Unlinking comes before the buffer is returned because the link is stored inside that
        // buffer.
        REDAInlineList_removeNode(&list->list, n);
        REDAFastBufferPool_returnBuffer(list->nodePool, node);
    }
    // The pool goes last, as the nodes live in its buffers. The list needs initializing again
    // before further registrations.
    REDAFastBufferPool_delete(list->nodePool);
    list->nodePool = nullptr;
    return result;
}

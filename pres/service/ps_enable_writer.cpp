// Enabling a local writer: what the writer's own steps build between the common steps and the
// completion of enabling, and the reading of the per-encapsulation buffer settings its history
// serializes with.

#include "pres/service/ps_enable_writer.h"

#include <cstdlib>
#include <cstring>

#include "platform/log/common_messages.h"
#include "platform/osapi/heap.h"
#include "platform/reda/string.h"
#include "pres/participant/participant_internal.h"
#include "pres/service/ps_service_internal.h"
#include "writer_history/pres_common/pres_sequence.h"
#include "writer_history/registry/plugin_list.h"

// Defined by the durable history when the program links it; NULL otherwise.
int32_t VORN_WriterHistory_OdbcPlugin_create(WriterHistoryPlugin **pluginOut) __attribute__((weak));

const QAVLogMessageTemplate PRES_PS_SERVICE_WRITER_HISTORY_PLUGIN_MISSING = {
    0x020D6003, "Requested writer history plugin does not exist\n"};

namespace {

// Blank, parentheses and comma separate the ids and values of "(id,value),(id,value)".
constexpr const char *PRES_PS_ENCAPSULATION_PAIR_DELIMITERS = " (,)";

// The entry of an encapsulation id, or NULL when the writer does not serialize with it.
PRESPsServiceEncapsulationInfo *PRESPsEnableWriter_findEntry(PRESPsServiceEncapsulationInfo *entries,
                                                             int32_t entryCount, uint16_t id) {
    for (int32_t i = 0; i < entryCount; ++i) {
        if (entries[i].encapsulationId == id) {
            return &entries[i];
        }
    }
    return nullptr;
}

// IMMEDIATE or LAZY (any case): 1 with *lazy set, else 0.
bool PRESPsEnableWriter_parseMode(const char *text, bool *lazy) {
    if (text == nullptr) {
        return false;
    }
    if (REDAString_compareNoCase(text, "IMMEDIATE") == 0) {
        *lazy = false;
        return true;
    }
    if (REDAString_compareNoCase(text, "LAZY") == 0) {
        *lazy = true;
        return true;
    }
    return false;
}

enum class PRESPsEnableWriterModeField { GET, RETURN };

// Stores a mode in an entry: get mode lazy 1 and immediate 0, return mode immediate 1 and lazy 0.
void PRESPsEnableWriter_setMode(PRESPsServiceEncapsulationInfo *entry, PRESPsEnableWriterModeField field,
                                bool lazy) {
    if (field == PRESPsEnableWriterModeField::GET) {
        entry->getMode = lazy ? 1 : 0;
    } else {
        entry->returnMode = lazy ? 0 : 1;
    }
}

// One of the two mode properties, its value copied into the working buffer.
bool PRESPsEnableWriter_applyModeProperty(PRESPsServiceEncapsulationInfo *entries, int32_t entryCount,
                                          const char *value, char *work, PRESPsEnableWriterModeField field,
                                          const char *methodName) {
    if (value == nullptr) {
        return true;
    }
    bool lazy = false;
    if (PRESPsEnableWriter_parseMode(value, &lazy)) {
        for (int32_t i = 0; i < entryCount; ++i) {
            PRESPsEnableWriter_setMode(&entries[i], field, lazy);
        }
        return true;
    }
    const bool isGet = field == PRESPsEnableWriterModeField::GET;
    strcpy(work, value);
    char *cursor = nullptr;
    for (char *idToken = REDAString_nextToken(work, PRES_PS_ENCAPSULATION_PAIR_DELIMITERS, &cursor);
         idToken != nullptr;
         idToken = REDAString_nextToken(nullptr, PRES_PS_ENCAPSULATION_PAIR_DELIMITERS, &cursor)) {
        uint16_t id = 0;
        // The id's own parser logs an id that does not parse.
        if (!PRESTypePlugin_tokenToEncapsulationId(&id, idToken)) {
            return false;
        }
        const char *modeToken = REDAString_nextToken(nullptr, PRES_PS_ENCAPSULATION_PAIR_DELIMITERS, &cursor);
        if (!PRESPsEnableWriter_parseMode(modeToken, &lazy)) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ANY_FAILURE_s,
                              isGet ? "invalid get_mode property" : "invalid return_mode property");
            if (modeToken == nullptr) {
                break;
            }
            continue;
        }
        PRESPsServiceEncapsulationInfo *entry = PRESPsEnableWriter_findEntry(entries, entryCount, id);
        if (entry == nullptr) {
            if (isGet) {
                PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ANY_s,
                                  "unsupported encapsulation ID specified by buffer_get_mode property");
            }
            return false;
        }
        PRESPsEnableWriter_setMode(entry, field, lazy);
    }
    return true;
}

// The leading decimal number of a text, or false when it starts with none.
bool PRESPsEnableWriter_leadingDecimal(const char *text, int32_t *value) {
    if (text == nullptr) {
        return false;
    }
    char *end = nullptr;
    const long parsed = strtol(text, &end, 10);
    if (end == text) {
        return false;
    }
    *value = static_cast<int32_t>(parsed);
    return true;
}

bool PRESPsEnableWriter_applyZeroCopyProperty(PRESPsServiceEncapsulationInfo *entries, int32_t entryCount,
                                              const char *value, char *work) {
    if (value == nullptr) {
        return true;
    }
    int32_t all = 0;
    if (PRESPsEnableWriter_leadingDecimal(value, &all) && (all == 0 || all == 1)) {
        for (int32_t i = 0; i < entryCount; ++i) {
            entries[i].zeroCopy = all;
        }
        return true;
    }
    strcpy(work, value);
    char *cursor = nullptr;
    for (char *idToken = REDAString_nextToken(work, PRES_PS_ENCAPSULATION_PAIR_DELIMITERS, &cursor);
         idToken != nullptr;
         idToken = REDAString_nextToken(nullptr, PRES_PS_ENCAPSULATION_PAIR_DELIMITERS, &cursor)) {
        uint16_t id = 0;
        if (!PRESTypePlugin_tokenToEncapsulationId(&id, idToken)) {
            return false;
        }
        PRESPsServiceEncapsulationInfo *entry = PRESPsEnableWriter_findEntry(entries, entryCount, id);
        if (entry == nullptr) {
            return false;
        }
        int32_t zeroCopy = 0;
        // A pair without a number leaves the entry as it was.
        if (PRESPsEnableWriter_leadingDecimal(
                REDAString_nextToken(nullptr, PRES_PS_ENCAPSULATION_PAIR_DELIMITERS, &cursor), &zeroCopy)) {
            entry->zeroCopy = zeroCopy;
        }
    }
    return true;
}

}  // namespace

bool PRESPsService_getEncapsulationInfoFromProperties(PRESPsService *,
                                                      PRESPsServiceEncapsulationInfo *entries,
                                                      int32_t entryCount,
                                                      const PRESPsServiceWriterRW *writer) {
    static const char *const METHOD_NAME = "PRESPsService_getEncapsulationInfoFromProperties";
    const char *values[3] = {
        PRESSequenceProperty_getValue(&writer->propertyList, PRES_PS_WRITER_BUFFER_GET_MODE_PROPERTY),
        PRESSequenceProperty_getValue(&writer->propertyList, PRES_PS_WRITER_BUFFER_RETURN_MODE_PROPERTY),
        PRESSequenceProperty_getValue(&writer->propertyList, PRES_PS_WRITER_ZERO_COPY_PROPERTY),
    };
    size_t longest = 0;
    for (const char *value : values) {
        if (value != nullptr && strlen(value) > longest) {
            longest = strlen(value);
        }
    }
    char local[PRES_PS_ENCAPSULATION_PROPERTY_LOCAL_LENGTH + 1];
    char *heapWork = nullptr;
    if (longest > static_cast<size_t>(PRES_PS_ENCAPSULATION_PROPERTY_LOCAL_LENGTH)) {
        // The heap logs a failed allocation.
        if (QAVOsapiHeap_allocateString(&heapWork, static_cast<int32_t>(longest + 1)) == nullptr) {
            return false;
        }
    }
    char *work = heapWork != nullptr ? heapWork : local;
    const bool ok = PRESPsEnableWriter_applyModeProperty(entries, entryCount, values[0], work,
                                                         PRESPsEnableWriterModeField::GET, METHOD_NAME) &&
                    PRESPsEnableWriter_applyModeProperty(entries, entryCount, values[1], work,
                                                         PRESPsEnableWriterModeField::RETURN, METHOD_NAME) &&
                    PRESPsEnableWriter_applyZeroCopyProperty(entries, entryCount, values[2], work);
    if (heapWork != nullptr) {
        QAVOsapiHeap_freeString(heapWork);
    }
    return ok;
}

WriterHistoryPlugin *PRESPsService_getWriterHistoryPlugin(PRESPsService *service, const char **nameOut,
                                                          const PRESPsServiceWriterRW *writer,
                                                          const PRESPsServiceEncapsulationInfo *entries,
                                                          int32_t entryCount, const char *methodName) {
    const PRESSequenceProperty *participantProperties = &service->participant->property.propertyList;
    const char *name = PRESSequenceProperty_getValueWithFallback(participantProperties, &writer->propertyList,
                                                                 PRES_PS_WRITER_HISTORY_PLUGIN_NAME_PROPERTY);
    if (name == nullptr) {
        name = PRES_PS_WRITER_HISTORY_MEMORY_PLUGIN_NAME;
    }
    *nameOut = name;
    const bool durable = strcmp(name, PRES_PS_WRITER_HISTORY_ODBC_PLUGIN_NAME) == 0;
    const bool batching = writer->batch.enable != 0;
    if (batching && durable) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ANY_s,
                          "unsupported durable writer history and batching");
        return nullptr;
    }
    if (writer->locatorFilterPolicy.length > 0 && durable) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ANY_s,
                          "unsupported durable writer history and multi-channel");
        return nullptr;
    }
    bool lazyBuffers = false;
    for (int32_t i = 0; i < entryCount; ++i) {
        lazyBuffers = lazyBuffers || entries[i].getMode == 1 || entries[i].returnMode == 1;
    }
    if (batching && lazyBuffers) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ANY_FAILURE_s,
                          "Invalid allocation mode when batches are enabled");
        return nullptr;
    }
    if (durable && lazyBuffers) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ANY_FAILURE_s,
                          "Invalid allocation mode when ODBC plugin is used");
        return nullptr;
    }
    WriterHistoryPlugin *plugin =
        PRESPsWriterHistoryPluginList_findPlugin(&service->writerHistoryPluginList, name);
    if (plugin != nullptr) {
        return plugin;
    }
    if (!durable) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &PRES_PS_SERVICE_WRITER_HISTORY_PLUGIN_MISSING);
        return nullptr;
    }
    if (VORN_WriterHistory_OdbcPlugin_create == nullptr ||
        VORN_WriterHistory_OdbcPlugin_create(&plugin) != WRITERHISTORY_RETCODE_OK || plugin == nullptr) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_CREATION_FAILURE_s,
                          "builtin odbc writer history plugin");
        return nullptr;
    }
    if (!PRESPsWriterHistoryPluginList_registerPlugin(&service->writerHistoryPluginList, nullptr,
                                                      PRES_PS_WRITER_HISTORY_ODBC_PLUGIN_NAME, plugin,
                                                      participantProperties)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ANY_FAILURE_s, "registerPlugin");
        plugin->destroy(plugin);
        return nullptr;
    }
    return plugin;
}

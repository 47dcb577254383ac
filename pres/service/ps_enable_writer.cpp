// Enabling a local writer: what the writer's own steps build between the common steps and the
// completion of enabling, and the reading of the per-encapsulation buffer settings its history
// serializes with.

#include "pres/service/ps_enable_writer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "commend/anonymous/anon_writer_service.h"
#include "commend/facade/facade.h"
#include "commend/srw/srw_service.h"
#include "commend/writer/writer_property.h"
#include "platform/event/event_generator.h"
#include "platform/event/job_dispatcher.h"
#include "platform/event/timer.h"
#include "platform/log/common_messages.h"
#include "platform/osapi/heap.h"
#include "platform/osapi/semaphore.h"
#include "platform/reda/string.h"
#include "pres/participant/participant_internal.h"
#include "pres/participant/topic.h"
#include "pres/service/ps_enable.h"
#include "pres/service/ps_neighbours.h"
#include "pres/service/ps_reliable_queue.h"
#include "pres/service/ps_remote_endpoint.h"
#include "pres/service/ps_service_internal.h"
#include "wire/netio/configurator.h"
#include "writer_history/driver/driver.h"
#include "writer_history/pres_common/pres_sequence.h"
#include "writer_history/registry/plugin_list.h"

// Turns a created local writer into an enabled one: from the writer's record it builds the
// channels, the encapsulation list, the type plug-in attachment, the history driver and the engine
// writers, and then the properties that describe the writer to others.
// PRESPsService_enableLocalWriterWithCursor runs the steps in a fixed order over one
// PRESPsEnableWriterWork, which carries results from step to step. What the steps make is noted in
// a PRESPsEnableWriterMade, whose destructor undoes it when a step fails before the writer is
// marked enabled. The textual buffer settings are read into the encapsulation list before the
// history plug-in is chosen, because that choice depends on them.
const QAVLogMessageTemplate PRES_PS_SERVICE_WRITER_HISTORY_PLUGIN_MISSING = {
    0x020D6003, "Requested writer history plugin does not exist\n"};

namespace {

// Blank, parentheses and comma separate the ids and values of "(id,value),(id,value)".
constexpr const char *PRES_PS_ENCAPSULATION_PAIR_DELIMITERS = " (,)";

// The entry of an encapsulation id, or NULL when the writer does not serialize with it.
PRESPsServiceEncapsulationInfo *PRESPsEnableWriter_findEntry(PRESPsServiceEncapsulationInfo *entries,
                                                             int32_t entryCount, uint16_t id) {
    // A linear search that returns the first match. The encapsulation step uses this same search
    // to keep duplicates out of the writer's list, so an id has one entry there. With a count of 0
    // the loop does not run and the result is NULL.
    for (int32_t i = 0; i < entryCount; ++i) {
        if (entries[i].encapsulationId == id) {
            return &entries[i];
        }
    }
    return nullptr;
}

// IMMEDIATE or LAZY (any case): 1 with *lazy set, else 0.
bool PRESPsEnableWriter_parseMode(const char *text, bool *lazy) {
    // A null text is what the tokenizer gives when an id is the last token of a list, so it counts
    // as no mode. On a false result *lazy keeps its former value, so callers must test the result
    // before they use it.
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

// Selects which of an entry's two mode fields a property fills. The two fields number their modes
// in opposite senses, so the choice goes through PRESPsEnableWriter_setMode instead of storing one
// number in either field.
enum class PRESPsEnableWriterModeField { GET, RETURN };

// Stores a mode in an entry: get mode lazy 1 and immediate 0, return mode immediate 1 and lazy 0.
void PRESPsEnableWriter_setMode(PRESPsServiceEncapsulationInfo *entry, PRESPsEnableWriterModeField field,
                                bool lazy) {
    // With LAZY for both properties an entry ends with getMode 1 and returnMode 0; with IMMEDIATE
    // for both it ends with getMode 0 and returnMode 1. PRESPsService_getWriterHistoryPlugin tests
    // these numbers, so a change of the encoding has to be made there too.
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
    // An absent property is not an error: the entries keep the zeros the encapsulation step gave
    // them, which mean an immediate get mode and a lazy return mode.
    if (value == nullptr) {
        return true;
    }
    bool lazy = false;
    // The whole value is tried as a single mode first, so "LAZY" applies to each encapsulation of
    // the writer. A list such as "(1,LAZY)" does not compare equal to either word and falls
    // through to the reading by pairs.
    if (PRESPsEnableWriter_parseMode(value, &lazy)) {
        for (int32_t i = 0; i < entryCount; ++i) {
            PRESPsEnableWriter_setMode(&entries[i], field, lazy);
        }
        return true;
    }
    const bool isGet = field == PRESPsEnableWriterModeField::GET;
    // The tokenizer takes a writable text, while the value belongs to the writer's property list
    // and must stay as it is. The copy has no bound of its own: work has to hold the value and its
    // terminator, which the caller ensures by sizing it for the longest of the three properties.
    strcpy(work, value);
    char *cursor = nullptr;
    // Each round takes two tokens, the id here and its value in the body. "(1,LAZY),(0,IMMEDIATE)"
    // yields "1", "LAZY", "0" and "IMMEDIATE", so it makes two rounds. The null first argument
    // makes later calls go on from the cursor.
    for (char *idToken = REDAString_nextToken(work, PRES_PS_ENCAPSULATION_PAIR_DELIMITERS, &cursor);
         idToken != nullptr;
         idToken = REDAString_nextToken(nullptr, PRES_PS_ENCAPSULATION_PAIR_DELIMITERS, &cursor)) {
        // A bad id ends the reading with false, whereas a bad mode further down only skips its
        // pair. Pairs read before the failure have already been stored, but during enabling a
        // false result makes the caller give up and the list is freed.
        uint16_t id = 0;
        // The id's own parser logs an id that does not parse.
        if (!PRESTypePlugin_tokenToEncapsulationId(&id, idToken)) {
            return false;
        }
        const char *modeToken = REDAString_nextToken(nullptr, PRES_PS_ENCAPSULATION_PAIR_DELIMITERS, &cursor);
        // A pair whose mode is neither word is logged and its entry left alone. When the mode
        // token is missing altogether the text is used up, so the loop ends. In both cases the
        // function can still return true, so a bad mode by itself does not stop the enabling.
        if (!PRESPsEnableWriter_parseMode(modeToken, &lazy)) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ANY_FAILURE_s,
                              isGet ? "invalid get_mode property" : "invalid return_mode property");
            if (modeToken == nullptr) {
                break;
            }
            continue;
        }
        PRESPsServiceEncapsulationInfo *entry = PRESPsEnableWriter_findEntry(entries, entryCount, id);
        // An id that parses but is not in the writer's list makes the whole property fail, since
        // there is no entry to hold its mode. Of the two mode properties, the get mode logs this
        // here; the caller of the exported function logs a general failure for either.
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
    // strtol leaves end at the start of the text when it finds no number, and this tells "no
    // number" from a real 0. "1" gives 1, and "1x" gives 1 as well because what follows the digits
    // is not looked at; "(1,1)" gives false because it starts with a parenthesis.
    const long parsed = strtol(text, &end, 10);
    if (end == text) {
        return false;
    }
    *value = static_cast<int32_t>(parsed);
    return true;
}

// Works as the mode properties do, first as one value for all entries and then as pairs, but with
// numbers instead of words. It logs nothing itself apart from what the id parser does, so the
// enabling step's general message is what reports an unknown encapsulation.
bool PRESPsEnableWriter_applyZeroCopyProperty(PRESPsServiceEncapsulationInfo *entries, int32_t entryCount,
                                              const char *value, char *work) {
    if (value == nullptr) {
        return true;
    }
    int32_t all = 0;
    // Only 0 and 1 are taken as a value for all entries; any other leading number falls through
    // and is read as the first id of a list. The opening parenthesis of a list matters: "(1,0)"
    // sets entry 1 to 0, while "1,0" starts with the number 1 and sets each entry to 1.
    if (PRESPsEnableWriter_leadingDecimal(value, &all) && (all == 0 || all == 1)) {
        for (int32_t i = 0; i < entryCount; ++i) {
            entries[i].zeroCopy = all;
        }
        return true;
    }
    // As with the modes, the value is copied because tokenizing needs a writable text, and work
    // must have room for it with its terminator. The buffer may still hold the text of a mode
    // property, which is no longer needed by now.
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
        // Unlike a pair without a number, which is passed over, an id the writer does not
        // serialize with fails the whole property.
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

// Reads the three properties in the order get mode, return mode, zero copy, and writes the results
// straight into the entries. The && chain stops at the first property that fails, so on false the
// entries may be partly changed and should not be used. Absent properties leave the entries alone
// and count as success.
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
    // One working buffer serves all three properties in turn, so it is sized for the longest value
    // present. When none is present the length stays 0 and the local buffer is enough.
    size_t longest = 0;
    for (const char *value : values) {
        if (value != nullptr && strlen(value) > longest) {
            longest = strlen(value);
        }
    }
    char local[PRES_PS_ENCAPSULATION_PROPERTY_LOCAL_LENGTH + 1];
    char *heapWork = nullptr;
    // The local array has one octet more than the limit, so a value of exactly the limit still
    // fits with its terminator. A longer one goes to the heap with longest + 1 octets for the same
    // reason.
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
    // Reached whether the reading succeeded or failed, because the result was kept in ok instead
    // of being returned from the chain. An early return above this point would leak the heap
    // buffer.
    if (heapWork != nullptr) {
        QAVOsapiHeap_freeString(heapWork);
    }
    return ok;
}

// Settles the plug-in's name, refuses the combinations it cannot serve, and then looks the name up
// in the service's list. Only the ODBC plug-in is made on demand; any other name must already be
// registered. The encapsulation entries must hold their final buffer modes before the call. NULL
// means a failure that has been logged.
WriterHistoryPlugin *PRESPsService_getWriterHistoryPlugin(PRESPsService *service, const char **nameOut,
                                                          const PRESPsServiceWriterRW *writer,
                                                          const PRESPsServiceEncapsulationInfo *entries,
                                                          int32_t entryCount, const char *methodName) {
    const PRESSequenceProperty *participantProperties = &service->participant->property.propertyList;
    const char *name = PRESSequenceProperty_getValueWithFallback(participantProperties, &writer->propertyList,
                                                                 PRES_PS_WRITER_HISTORY_PLUGIN_NAME_PROPERTY);
    // With no name configured the in-memory history is used. *nameOut then points at that
    // constant, otherwise into one of the property lists, so the caller gets a borrowed text. It
    // is set before the checks and therefore has a value even when the result is NULL.
    if (name == nullptr) {
        name = PRES_PS_WRITER_HISTORY_MEMORY_PLUGIN_NAME;
    }
    *nameOut = name;
    const bool durable = strcmp(name, PRES_PS_WRITER_HISTORY_ODBC_PLUGIN_NAME) == 0;
    const bool batching = writer->batch.enable != 0;
    // The combinations are refused before the lookup, so an unsupported writer never causes the
    // ODBC plug-in to be created and registered in the service's list.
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
        // getMode 1 is a lazy get and returnMode 1 an immediate return, so an entry counts as soon
        // as it departs from the zeros it starts with. One such encapsulation is enough: modes
        // {0,0} and {1,0} give true. Neither batching nor the ODBC plug-in accepts that.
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
    // This is also the path of the second and later writers that ask for the ODBC plug-in, because
    // the first one registered it in the service's list. One plug-in thus serves them all.
    if (plugin != nullptr) {
        return plugin;
    }
    if (!durable) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &PRES_PS_SERVICE_WRITER_HISTORY_PLUGIN_MISSING);
        return nullptr;
    }
    // The durable plug-in comes through a function pointer that may be NULL, in which case its
    // support is not available to this process and enabling fails with the plug-in's own message.
    const WriterHistoryPluginCreateFunction create = PRESPsWriterHistoryPluginList_getDurableCreateFunction();
    if (create == nullptr) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ANY_s,
                          WRITERHISTORY_ODBC_PLUGIN_UNAVAILABLE);
        return nullptr;
    }
    // Both the return code and the pointer are checked. The pointer is still null from the failed
    // lookup above, so a create that reports success without giving a plug-in is caught here.
    if (create(&plugin) != WRITERHISTORY_RETCODE_OK || plugin == nullptr) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_CREATION_FAILURE_s,
                          "builtin odbc writer history plugin");
        return nullptr;
    }
    // The plug-in enters the list under the name the lookup uses, so later calls find it. If
    // registering fails the list does not hold it, and it has to be destroyed here because nothing
    // else refers to it.
    if (!PRESPsWriterHistoryPluginList_registerPlugin(&service->writerHistoryPluginList, nullptr,
                                                      PRES_PS_WRITER_HISTORY_ODBC_PLUGIN_NAME, plugin,
                                                      participantProperties)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ANY_FAILURE_s, "registerPlugin");
        plugin->destroy(plugin);
        return nullptr;
    }
    return plugin;
}

// ---- the writer's steps of enabling ----

namespace {

// Octets kept free for a message's headers when the participant gives no usable number of its own.
// It is taken off the smallest message size to find how much room is left for data.
constexpr int32_t PRES_PS_DEFAULT_RTPS_OVERHEAD = 512;

bool PRESPsEnableWriter_isKeyless(uint32_t objectId) {
    // Masking with 0x3f keeps the low six bits of the object id, where the entity kind is, and
    // drops the two bits above them that RTPS uses to tell user, vendor and built-in entities
    // apart. Writers of the same kind therefore compare equal whichever of these classes they are
    // in.
    const uint32_t kind = objectId & 0x3fu;
    return kind == PRES_ENTITY_KIND_WRITER_NO_KEY || kind == PRES_ENTITY_KIND_VENDOR_READER_NO_KEY;
}

// What the steps made, given back when a later step fails so that a writer that could not be
// enabled holds nothing of an enabled one.
struct PRESPsEnableWriterMade {
    // Set by the enabling method before the first step. A null writer makes the destructor do
    // nothing, so an object that was never filled in is harmless.
    PRESPsService *service = nullptr;
    PRESPsServiceWriterRW *writer = nullptr;
    REDAWorker *worker = nullptr;
    // Separate from the record's own attached field: it is set only after the type plug-in
    // accepted the endpoint in this enabling, and it decides whether the detach callback is due.
    bool attached = false;
    QAVEventJobDispatcherThread *publishingThread = nullptr;
    // The engine writers made so far: channel i's are keyed objectId + 256 * i, so counts name
    // them whatever the number of channels.
    uint32_t objectId = 0;
    bool anonymousWriter = false;
    // Each count goes up only after its engine writer was created. If channel 2 of 4 fails, the
    // count is 2 and the destructor destroys channels 1 and 0, leaving out the one that was never
    // made.
    int32_t reliableWriters = 0;
    int32_t bestEffortWriters = 0;
    // Set when the writer is marked enabled. From then on the destructor leaves everything in
    // place, even if building the discovery property fails afterwards.
    bool done = false;

    ~PRESPsEnableWriterMade() {
        // Runs at each return of the enabling method. Without done it takes the steps back roughly
        // in reverse: the users of a resource go before the resource itself, so the engine writers
        // and the publishing thread go before the history driver, and the driver before the pools
        // and the endpoint data it was given.
        if (done || writer == nullptr) {
            return;
        }
        // Engine writers go first because they were created with pointers to the sequence numbers
        // in writer->channels, which are finalized last. The keys are computed again from the
        // object id as they were at creation, so the two formulas have to stay the same.
        for (int32_t i = bestEffortWriters - 1; i >= 0; --i) {
            service->beWriterService->destroyWriter(service->beWriterService,
                                                    objectId + 256u * static_cast<uint32_t>(i), worker);
        }
        for (int32_t i = reliableWriters - 1; i >= 0; --i) {
            service->srWriterService->destroyWriter(service->srWriterService,
                                                    objectId + 256u * static_cast<uint32_t>(i), worker);
        }
        if (anonymousWriter) {
            service->anonWriterService->destroyWriter(service->anonWriterService, objectId, worker);
        }
        if (publishingThread != nullptr) {
            // Gives back what QAVEventJobDispatcher_assertThread obtained for this writer. The
            // record's pointer is cleared too, so the writer does not keep naming a thread it no
            // longer holds.
            QAVEventJobDispatcher_removeThread(service->facade->jobDispatcher, publishingThread, worker);
            writer->asynchronousPublishingAgent = nullptr;
        }
        // The driver was given the cookie pool and the type plug-in's endpoint data, so it is
        // deleted before either of them. It may still be null when an earlier step failed.
        PRESWriterHistoryDriver_delete(writer->historyDriver);
        writer->historyDriver = nullptr;
        writer->handle->writeWords[0] = 0;
        writer->handle->writeWords[1] = 0;
        // The pools are tested before deletion because failures before their step, or a writer
        // that keeps no cookies, leave them null. Clearing the pointers lets a later attempt to
        // enable the writer start from the same state.
        if (writer->cachedCookiePool != nullptr) {
            REDAFastBufferPool_delete(writer->cachedCookiePool);
            writer->cachedCookiePool = nullptr;
        }
        if (writer->waitForAcknowledgementPool != nullptr) {
            REDAFastBufferPool_delete(writer->waitForAcknowledgementPool);
            writer->waitForAcknowledgementPool = nullptr;
        }
        if (writer->encapsulationInfo != nullptr) {
            QAVOsapiHeap_freeArray(static_cast<PRESPsServiceEncapsulationInfo *>(writer->encapsulationInfo));
            writer->encapsulationInfo = nullptr;
        }
        // The callback is optional in a type plug-in, and it is called only for an attachment this
        // enabling made and that has endpoint data. It comes after the driver's deletion because
        // the driver was created with the same endpoint data.
        if (attached && writer->typePlugin->onEndpointDetached != nullptr &&
            writer->endpointData != nullptr) {
            writer->typePlugin->onEndpointDetached(writer->endpointData);
        }
        writer->endpointData = nullptr;
        writer->attached = 0;
        // Must come last, as the engine writers and the driver were handed pointers into these
        // arrays. It also runs when only some of the arrays were allocated, which is why the
        // channel step zeroes the structure first.
        PRESPsServiceWriterChannels_finalize(&writer->channels);
    }
};

// A heap array of the enabling's temporaries, freed when the enabling ends.
template <typename T>
T *PRESPsEnableWriter_temporaryArray(PRESPsServiceEndpointEnabling *enabling, int32_t count) {
    // Takes the first free slot of the enabling, which then owns the array; callers must not free
    // it. NULL means that the allocation failed or that no slot is free, so a new step that needs
    // a temporary also needs a slot for it.
    for (void *&slot : enabling->temporaries) {
        if (slot == nullptr) {
            T *array = nullptr;
            // At least one element is allocated, so a count of 0 still gives a non-null array and
            // is not mistaken for a failure by the caller.
            if (QAVOsapiHeap_allocateArray(&array, count > 0 ? count : 1, T) == nullptr) {
                return nullptr;
            }
            slot = array;
            return array;
        }
    }
    return nullptr;
}

// Adds the log message, with the count and element size, to one allocation of the channel step.
// Arrays made before a failure stay in writer->channels, where the failure path finalizes them
// together.
template <typename T>
bool PRESPsEnableWriter_allocateChannelArray(T **array, int32_t count, const char *methodName) {
    if (QAVOsapiHeap_allocateArray(array, count, T) == nullptr) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVOSAPI_HEAP_ARRAY_FAILURE_dd, count,
                          static_cast<int32_t>(sizeof(T)));
        return false;
    }
    return true;
}

// Step 2: the channel count and the per-channel arrays.
bool PRESPsEnableWriter_channels(PRESPsServiceWriterRW *writer, const char *methodName) {
    PRESPsServiceWriterChannels &c = writer->channels;
    // Zeroing comes before any allocation. If the third array fails, the remaining pointers are
    // null and not left-over values when the channels are finalized.
    memset(&c, 0, sizeof(c));
    // A writer without filters and one with a single filter both get one channel; three filters
    // give three channels. The count is therefore at least 1, and the loops over channels in later
    // steps rely on that.
    const int32_t count = writer->locatorFilterPolicy.length > 1 ? writer->locatorFilterPolicy.length : 1;
    c.count = count;
    // The common single-channel writer allocates nothing: its pointers refer to fields inside the
    // same structure. Later code can index the arrays either way, but the structure must not be
    // copied elsewhere octet by octet, as the copy's pointers would still refer to the original.
    if (count == 1) {
        c.engineWriters = &c.inlineEngineWriters;
        c.firstAvailableSn = &c.inlineFirstAvailableSn;
        c.lastAvailableSn = &c.inlineLastAvailableSn;
        c.sendSn = &c.inlineSendSn;
        c.firstNonReclaimableSn = &c.inlineFirstNonReclaimableSn;
        c.sendWords = &c.inlineSendWord;
        c.indexes = &c.inlineIndex;
    } else {
        if (!PRESPsEnableWriter_allocateChannelArray(&c.engineWriters, count, methodName) ||
            !PRESPsEnableWriter_allocateChannelArray(&c.firstAvailableSn, count, methodName) ||
            !PRESPsEnableWriter_allocateChannelArray(&c.lastAvailableSn, count, methodName) ||
            !PRESPsEnableWriter_allocateChannelArray(&c.sendSn, count, methodName) ||
            !PRESPsEnableWriter_allocateChannelArray(&c.firstNonReclaimableSn, count, methodName) ||
            !PRESPsEnableWriter_allocateChannelArray(&c.sendWords, count, methodName) ||
            !PRESPsEnableWriter_allocateChannelArray(&c.indexes, count, methodName)) {
            return false;
        }
    }
    for (int32_t i = 0; i < count; ++i) {
        // Both references start invalid because not every writer gets both kinds: a best-effort
        // writer never fills the reliable one, and an anonymous writer fills neither.
        c.engineWriters[i].bestEffort = REDA_WEAK_REFERENCE_INVALID;
        c.engineWriters[i].reliable = REDA_WEAK_REFERENCE_INVALID;
        c.indexes[i] = i;
    }
    writer->anonymousEngineWriter = REDA_WEAK_REFERENCE_INVALID;
    // Reset here because the encapsulation step only ever sets these two. Without the reset a
    // writer with no CDR encapsulation would keep whatever the record held before.
    writer->hasCdrEncapsulation = 0;
    writer->cdrEncapsulationIndex = 0;
    return true;
}

// Looks through the ids in use only, the first encapsulationCount of the fixed array. The rest of
// the array can hold copied values that are not part of the entry.
bool PRESPsEnableWriter_hasId(const COMMENDTransportEncapsulationInfo &entry, uint16_t id) {
    for (int32_t i = 0; i < entry.encapsulationCount; ++i) {
        if (entry.encapsulations[i] == id) {
            return true;
        }
    }
    return false;
}

// Step 3: the per-transport entries and the writer's encapsulation list (kept in the record).
bool PRESPsEnableWriter_encapsulations(PRESPsService *service, PRESPsServiceEndpointEnabling *enabling,
                                       PRESPsServiceWriterRW *writer,
                                       COMMENDTransportEncapsulationInfo **transportsOut,
                                       int32_t *transportCountOut, const char *methodName) {
    const int32_t installed = service->installedTransportCount;
    VORN_Transport_Plugin *const *plugins = service->installedTransports;
    const int32_t settingCount = writer->encapsulations.length;
    // installed + settingCount is an upper bound: each setting adds at most one entry and each
    // installed transport at most one more. With 2 transports and 1 setting naming one of them, 2
    // of the 3 elements are used. The array is a temporary of the enabling because the engine
    // writers' property points to it later.
    auto *entries = PRESPsEnableWriter_temporaryArray<COMMENDTransportEncapsulationInfo>(
        enabling, installed + settingCount);
    if (entries == nullptr) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVOSAPI_HEAP_ARRAY_FAILURE_dd,
                          installed + settingCount,
                          static_cast<int32_t>(sizeof(COMMENDTransportEncapsulationInfo)));
        return false;
    }
    int32_t entryCount = 0;
    PRESPsServiceEncapsulationInfo *list = nullptr;
    int32_t listCount = 0;
    // Without settings each installed transport gets encapsulation id 1 and the writer's list is
    // that single id with its modes at 0. The list exists even if no transport is installed, so
    // the writer has one encapsulation in any case.
    if (settingCount == 0) {
        for (int32_t i = 0; i < installed; ++i) {
            entries[entryCount] = {};
            entries[entryCount].transport = plugins[i];
            entries[entryCount].encapsulationCount = 1;
            entries[entryCount].encapsulations[0] = 1;
            ++entryCount;
        }
        // This list is on the heap on its own and not among the enabling's temporaries, because
        // the writer's record keeps it after the enabling has ended.
        if (QAVOsapiHeap_allocateArray(&list, 1, PRESPsServiceEncapsulationInfo) == nullptr) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVOSAPI_HEAP_ARRAY_FAILURE_dd, 1,
                              static_cast<int32_t>(sizeof(PRESPsServiceEncapsulationInfo)));
            return false;
        }
        list[0] = {1, 0, 0, 0};
        listCount = 1;
        writer->hasCdrEncapsulation = 1;
        writer->cdrEncapsulationIndex = 0;
    } else {
        const PRESPsEncapsulationSetting *defaultSetting = nullptr;
        for (int32_t s = 0; s < settingCount; ++s) {
            const PRESPsEncapsulationSetting &setting = writer->encapsulations.settings[s];
            // A setting for all transports makes no entry here; it is kept aside and merged in
            // once each transport has its entry. If several settings are of this kind, the last
            // one is used.
            if (setting.allTransports != 0) {
                defaultSetting = &setting;
                continue;
            }
            COMMENDTransportEncapsulationInfo &entry = entries[entryCount++];
            entry = {};
            entry.transport = setting.transportPlugin;
            entry.encapsulationCount = setting.encapsulationCount;
            // The whole fixed array is copied, whatever the count says, because the source and the
            // entry use arrays of the same size. Readers are bound by encapsulationCount.
            memcpy(entry.encapsulations, setting.encapsulations, sizeof(entry.encapsulations));
        }
        // Adds the installed transports that no setting names. Without a setting for all
        // transports they get id 1; with one they start with no id at all and receive theirs in
        // the merge below.
        for (int32_t i = 0; i < installed; ++i) {
            bool found = false;
            for (int32_t e = 0; e < entryCount && !found; ++e) {
                found = entries[e].transport == plugins[i];
            }
            if (found) {
                continue;
            }
            COMMENDTransportEncapsulationInfo &entry = entries[entryCount++];
            entry = {};
            entry.transport = plugins[i];
            if (defaultSetting == nullptr) {
                entry.encapsulationCount = 1;
                entry.encapsulations[0] = 1;
            }
        }
        // Counts what the list could need at most. Duplicates are counted here and dropped when
        // the list is filled, so the array may be larger than the final listCount.
        int32_t capacity = 0;
        for (int32_t e = 0; e < entryCount; ++e) {
            capacity += entries[e].encapsulationCount;
        }
        if (defaultSetting != nullptr) {
            // The default ids are added to each entry, also to transports with a setting of their
            // own, unless the id is already there or the entry is full. An id adds 1 to the
            // capacity however many entries take it. With transports A and B both empty and
            // default ids {1, 0}, the capacity goes from 0 to 2 and both entries get both ids.
            for (int32_t d = 0; d < defaultSetting->encapsulationCount; ++d) {
                bool appended = false;
                for (int32_t e = 0; e < entryCount; ++e) {
                    COMMENDTransportEncapsulationInfo &entry = entries[e];
                    if (!PRESPsEnableWriter_hasId(entry, defaultSetting->encapsulations[d]) &&
                        entry.encapsulationCount < COMMEND_TRANSPORT_ENCAPSULATION_ID_MAX) {
                        entry.encapsulations[entry.encapsulationCount++] = defaultSetting->encapsulations[d];
                        appended = true;
                    }
                }
                capacity += appended ? 1 : 0;
            }
        }
        // The capacity can be 0, for example when the settings carry no ids, and one element is
        // allocated even then so that a null result means a failed allocation and nothing else.
        if (QAVOsapiHeap_allocateArray(&list, capacity > 0 ? capacity : 1, PRESPsServiceEncapsulationInfo) ==
            nullptr) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVOSAPI_HEAP_ARRAY_FAILURE_dd, capacity,
                              static_cast<int32_t>(sizeof(PRESPsServiceEncapsulationInfo)));
            return false;
        }
        // Flattens the entries into one list without duplicates, in the order of first appearance.
        // Entries {1} and {1, 0} give the list 1, 0. The new elements start with their modes at 0,
        // which the buffer properties may change later.
        for (int32_t e = 0; e < entryCount; ++e) {
            for (int32_t k = 0; k < entries[e].encapsulationCount; ++k) {
                const uint16_t id = entries[e].encapsulations[k];
                if (PRESPsEnableWriter_findEntry(list, listCount, id) != nullptr || listCount >= capacity) {
                    continue;
                }
                list[listCount] = {id, 0, 0, 0};
                // Ids 0 and 1 both count as CDR. If the writer uses both, the index is that of the
                // one appended last: for the list 1, 0 it ends as 1.
                if (id == 0 || id == 1) {
                    writer->hasCdrEncapsulation = 1;
                    writer->cdrEncapsulationIndex = listCount;
                }
                ++listCount;
            }
        }
    }
    // The record takes the list over here, and from now on the failure path frees it through
    // writer->encapsulationInfo. There is no return between the allocation and this line, so the
    // list cannot be lost.
    writer->encapsulationInfo = list;
    writer->encapsulationCount = listCount;
    *transportsOut = entries;
    *transportCountOut = entryCount;
    return true;
}

// Step 4: the type plug-in attach with the writer's numbers, and the largest serialized size.
bool PRESPsEnableWriter_attach(PRESPsService *service, PRESPsServiceEndpointEnabling *enabling,
                               PRESPsServiceWriterRW *writer, bool keyed, int32_t enforceMaxDataBytes,
                               PRESPsEnableWriterMade &made, const char *methodName, REDAWorker *worker) {
    const int32_t channelCount = writer->channels.count;
    const auto *list = static_cast<const PRESPsServiceEncapsulationInfo *>(writer->encapsulationInfo);
    PRESTypePluginEndpointInfo info = {};
    PRESPsService_initializeEndpointInfo(&info, PRES_TYPEPLUGIN_ENDPOINT_WRITER, &enabling->guid,
                                         &writer->propertyList, writer->typeSupportData,
                                         writer->handle->userObject);
    info.initialSamples = writer->resourceLimits.initialSamples;
    info.maxSamples = writer->resourceLimits.maxSamples;
    // The key pool is asked for only by keyed writers; a keyless writer has a single instance and
    // no keys to hold.
    info.keyPoolEnabled = keyed ? 1 : 0;
    info.initialKeys = writer->resourceLimits.initialInstances;
    info.maxKeys = writer->resourceLimits.maxInstances;
    info.batchingEnabled = writer->batch.enable;
    info.batchEnforceMaxDataBytes = enforceMaxDataBytes;
    info.batchMaxSamples = writer->batch.maxSamples;
    info.batchMaxDataBytes = writer->batch.maxDataBytes;
    // One batch more than configured is asked for per channel: 8 initial batches on 2 channels
    // give 18.
    info.initialBatches = (writer->writerResourceLimits.initialBatches + 1) * channelCount;
    const int32_t maxBatches = writer->writerResourceLimits.maxBatches;
    // A value of 0 or below is passed on unchanged. Scaling it would turn an unlimited -1 into (-1
    // + 1) * channels, which is 0. A limit of 32 on 2 channels becomes 66.
    info.maxBatches = maxBatches <= 0 ? maxBatches : (maxBatches + 1) * channelCount;
    info.encapsulationCount = writer->encapsulationCount;
    info.encapsulations = list;
    void *endpointData = nullptr;
    if (!PRESPsService_attachEndpointToTypePlugin(service, writer->typePlugin, &writer->handle->topicWR,
                                                  &info, &endpointData, methodName, worker)) {
        return false;
    }
    // Noted before anything else can fail, so that each later failure detaches the endpoint again.
    // The flag in the record is a separate one.
    made.attached = true;
    writer->endpointData = endpointData;
    writer->attached = 1;
    uint32_t largest = 0;
    // The callback is optional and needs the endpoint data, so it is asked only after the attach.
    // The largest of the sizes over all encapsulations is kept; without the callback the size is
    // 0.
    if (writer->typePlugin->getSerializedSampleMaxSize != nullptr) {
        for (int32_t i = 0; i < writer->encapsulationCount; ++i) {
            const uint32_t size =
                writer->typePlugin->getSerializedSampleMaxSize(endpointData, 1, list[i].encapsulationId, 0);
            largest = size > largest ? size : largest;
        }
    }
    writer->maxSerializedSampleSize = static_cast<int32_t>(largest);
    return true;
}

// Step 5: the keep-duration quantum and threshold.
void PRESPsEnableWriter_keepDuration(PRESPsServiceWriterRW *writer) {
    // Counts what the history can hold, in batches when the writer batches with a limit and in
    // samples otherwise. If neither is limited n stays 0, and the quantum and threshold keep the
    // values set just below.
    int32_t n = 0;
    if (writer->batch.enable != 0 && writer->writerResourceLimits.maxBatches > 0) {
        n = writer->writerResourceLimits.maxBatches;
    } else if (writer->resourceLimits.maxSamples > 0) {
        n = writer->resourceLimits.maxSamples;
    }
    writer->keepDurationQuantum = {0, 0};
    writer->keepDurationThreshold = {-1, 0};
    if (n > 0) {
        const QAVClockTime &keep = writer->minSampleKeepDuration;
        // Works in 16.16 fixed point, the low half of the seconds above the high half of the
        // fraction, so that one unsigned division handles both. A keep duration of 2 s with n = 4
        // gives 0x20000 / 4 = 0x8000, which unpacks to 0 s and a fraction of 0x80000000, half a
        // second. The threshold is then 4 - 1 = 3, three quarters of n.
        const uint32_t packed = (static_cast<uint32_t>(keep.sec) << 16) | (keep.frac >> 16);
        const uint32_t quotient = packed / static_cast<uint32_t>(n);
        writer->keepDurationQuantum = {static_cast<int32_t>(quotient >> 16), quotient << 16};
        writer->keepDurationThreshold = {n - (n >> 2), 0};
    }
    writer->keepDurationCounters[0] = 0;
    writer->keepDurationCounters[1] = 0;
}

// Step 7: the three key-hash flags of the driver property.
void PRESPsEnableWriter_keyHash(const PRESParticipant *participant, const PRESPsServiceWriterRW *writer,
                                uint32_t objectId, PRESWriterHistoryDriverProperty *p) {
    const PRESSequenceProperty *participantList = &participant->property.propertyList;
    // Reads a boolean that falls back to a default. The stored value is used only when the call
    // succeeds, so a property that is absent or cannot be read gives the fallback even if the call
    // touched the variable.
    const auto boolean = [](const PRESSequenceProperty *list, const char *name, int32_t fallback) {
        int32_t value = fallback;
        return PRESSequenceProperty_getBooleanValue(list, &value, name) ? value : fallback;
    };
    // Three sources for the same three flags. A type keyed by GUID is treated as discovery data
    // and set by participant properties, the inter-participant writer has participant properties
    // of its own, and the other writers use their record and the data-writer property. The
    // defaults differ: the first case disables the inline key hash by default, the second does
    // not.
    if (writer->typePlugin->getKeyKind != nullptr &&
        writer->typePlugin->getKeyKind() == PRES_TYPEPLUGIN_GUID_KEY) {
        p->disableInlineKeyHash = boolean(
            participantList, "dds.participant.discovery_data_writer.protocol.disable_inline_keyhash", 1);
        p->disableInlineKeyHashInDispose =
            boolean(participantList,
                    "dds.participant.discovery_data_writer.protocol.disable_inline_keyhash_in_dispose", 0);
        p->disableSerializeKeyInDispose =
            boolean(participantList,
                    "dds.participant.discovery_data_writer.protocol.disable_serialize_key_in_dispose", 1);
    } else if (objectId == PRES_PS_INTER_PARTICIPANT_WRITER_OBJECT_ID) {
        p->disableInlineKeyHash =
            boolean(participantList,
                    "dds.participant.inter_participant_data_writer.protocol.disable_inline_keyhash", 0);
        p->disableInlineKeyHashInDispose = boolean(
            participantList,
            "dds.participant.inter_participant_data_writer.protocol.disable_inline_keyhash_in_dispose", 0);
        p->disableSerializeKeyInDispose = boolean(
            participantList,
            "dds.participant.inter_participant_data_writer.protocol.disable_serialize_key_in_dispose", 1);
    } else {
        p->disableInlineKeyHash = writer->disableInlineKeyHash;
        int32_t value = 0;
        p->disableInlineKeyHashInDispose = PRESSequenceProperty_getBooleanValueWithFallback(
                                               participantList, &writer->propertyList, &value,
                                               "dds.data_writer.protocol.disable_inline_keyhash_in_dispose")
                                               ? value
                                               : 0;
        // The record says whether to serialize the key while the driver asks whether not to, so
        // the value is inverted here.
        p->disableSerializeKeyInDispose = writer->serializeKeyWithDispose != 0 ? 0 : 1;
    }
}

// Step 9: effective send windows, history depth and scaled watermarks; the driver's window.
int32_t PRESPsEnableWriter_sendWindow(PRESPsServiceWriterRW *writer) {
    // Derives the limits the history, the engine writers and the reliable queue share. With
    // maxSamples 100, a maximum window of 256 and a minimum of 32, the results are a maximum of
    // 100, a minimum of 32, a depth of 100 and a driver window of 100. It must run before the
    // driver property and the reliable engine property are filled, since both take numbers from
    // it.
    const int32_t maxSamples = writer->resourceLimits.maxSamples;
    const int32_t maxWindow = writer->maxSendWindowSize;
    int32_t effectiveMax = maxWindow;
    if (maxSamples != -1 && (maxWindow == -1 || maxWindow > maxSamples)) {
        // A window larger than the sample limit is cut to that limit, as no more samples than that
        // can be held. An unlimited window stays -1 even when the samples are limited.
        effectiveMax = maxWindow == -1 ? -1 : maxSamples;
    }
    // Keeps the minimum from exceeding the maximum. With a maximum of 40, a minimum of 64 becomes
    // 40 and a minimum of 32 stays; an unlimited maximum leaves the minimum as it is.
    const int32_t effectiveMin = (effectiveMax == -1 || writer->minSendWindowSize < effectiveMax)
                                     ? writer->minSendWindowSize
                                     : effectiveMax;
    // When both windows equal the sample limit, the window adds no bound beyond that limit and the
    // driver gets 0. With 32 for all three it is 0; with a minimum of 16 it would be 32.
    const int32_t driverWindow =
        (maxSamples != -1 && maxSamples == effectiveMax && maxSamples == effectiveMin) ? 0 : effectiveMax;
    // An unlimited window leaves the sample limit as the depth, which can itself be -1. The depth
    // then equals maxSamples, so the watermarks below are used unscaled.
    const int32_t depth = effectiveMax != -1 ? effectiveMax : maxSamples;
    writer->effectiveSendWindows[0] = effectiveMax;
    writer->effectiveSendWindows[1] = effectiveMin;
    writer->effectiveSendWindows[2] = depth;
    // What the reliable queue watch counts the writer full at.
    writer->effectiveMaximum = depth;
    if (depth == maxSamples) {
        writer->effectiveLowWatermark = writer->lowWatermark;
        writer->effectiveHighWatermark = writer->highWatermark;
    } else {
        // The watermarks were given relative to the sample limit and are scaled to a smaller
        // depth, with a 64-bit product so that large limits do not overflow. With a base of 100, a
        // depth of 40 and watermarks 10 and 2, the high one becomes 400 / 100 + 1 = 5 and the low
        // one 80 / 100 = 0. The added 1 keeps the high mark above the low one when both round down
        // to the same number.
        const int64_t d = PRESPsService_getWatermarkScaleBase(maxSamples);
        writer->effectiveHighWatermark = static_cast<int32_t>(writer->highWatermark * int64_t{depth} / d + 1);
        writer->effectiveLowWatermark = static_cast<int32_t>(writer->lowWatermark * int64_t{depth} / d);
    }
    return driverWindow;
}

// Step 6 and 10: the history driver's property.
void PRESPsEnableWriter_driverProperty(const PRESParticipant *participant, PRESPsServiceWriterRW *writer,
                                       bool keyed, int32_t enforceMaxDataBytes, int32_t sendWindow,
                                       uint32_t objectId, PRESWriterHistoryDriverProperty *p) {
    *p = PRES_WRITER_HISTORY_DRIVER_PROPERTY_DEFAULT;
    // The property starts from its defaults, so each field not set below keeps a defined value.
    // This also means that anything set before this call is lost: the batch message room has to be
    // filled in afterwards.
    const PRESPsResourceLimitsQosPolicy &limits = writer->resourceLimits;
    p->initialSamples = limits.initialSamples;
    p->maxSamples = limits.maxSamples;
    p->samplesIncrement = limits.word1;
    // For a keyless writer the instance fields keep their defaults. Its single instance is made
    // when the writer is marked enabled.
    if (keyed) {
        p->maxSamplesPerInstance = limits.maxSamplesPerInstance;
        p->instanceHashBuckets = limits.instanceHashBuckets;
        p->initialInstances = limits.initialInstances;
        p->maxInstances = limits.maxInstances;
        p->instancesIncrement = limits.word2;
    }
    const PRESPsWriterResourceLimitsQosPolicy &writerLimits = writer->writerResourceLimits;
    p->concurrentBlockingThreads = {writerLimits.initialConcurrentBlockingThreads,
                                    writerLimits.maxConcurrentBlockingThreads, writerLimits.word1};
    // disposeAlsoUnregisters stays 0: a writer that disposes unregistered instances adds a dispose
    // sample and then an unregister sample; a dispose that also unregistered would leave its
    // unregister no instance (and unregister every instance a plain dispose touches).
    p->asynchronousPublication = writer->flowController != nullptr ? 1 : 0;
    // Follows the writer's own reliability. The kind of the engine writers is decided separately,
    // as a reliable writer also gets best-effort ones.
    p->reliabilityKind =
        writer->reliable ? PRES_WRITER_HISTORY_DRIVER_RELIABLE : PRES_WRITER_HISTORY_DRIVER_BEST_EFFORT;
    p->deadlinePeriod = writer->deadline;
    p->historyKind = writer->history.kind;
    p->historyRefilter = writer->history.refilterKind;
    p->historyDepth = writer->history.depth;
    p->durabilityKind = writer->durability.kind;
    p->durabilityFlag = writer->durability.directCommunication;
    p->destinationOrderKind = writer->destinationOrder.kind;
    p->sourceTimestampTolerance = writer->destinationOrder.sourceTimestampTolerance;
    p->serviceKind = writer->serviceKind;
    p->lifespan = writer->lifespan;
    p->typePluginQos = writer->typeSupportData;
    p->maxSerializedSampleSize = writer->historySetting;
    p->autoregisterInstances = writerLimits.autoregisterInstances;
    // The history keeps one session per channel, so this has to match the channel arrays and the
    // count later passed to the driver's constructor.
    p->sessionCount = writer->channels.count;
    // The channel filters choose the channels (the history's sessions) each sample goes to.
    p->filterPolicy = writer->locatorFilterPolicy.length > 0 ? &writer->locatorFilterPolicy : nullptr;
    p->batchEnable = writer->batch.enable;
    p->batchThreadSafeWrite = writer->batch.threadSafeWrite;
    p->batchMaxDataBytes = writer->batch.maxDataBytes;
    p->batchMaxMetaDataBytes = writer->batch.maxMetaDataBytes;
    p->batchMaxSamples = writer->batch.maxSamples;
    p->initialBatches = writerLimits.initialBatches;
    p->maxBatches = writerLimits.maxBatches;
    p->batchSourceTimestampResolution = writer->batch.sourceTimestampResolution;
    p->minSampleKeepDuration = writer->minSampleKeepDuration;
    p->maxSampleKeepDuration = writer->maxSampleKeepDuration;
    p->adaptiveSampleKeepDuration = writer->adaptiveKeepDuration;
    p->sampleMinSeparation = writer->sampleMinSeparation;
    p->cookieMaxLength = writerLimits.word2;
    p->instanceReplacement = writerLimits.instanceReplacementKind;
    p->replaceEmptyInstances = writerLimits.replaceEmptyInstances;
    PRESPsEnableWriter_keyHash(participant, writer, objectId, p);
    // The value PRESPsEnableWriter_sendWindow returned, where 0 stands for windows that equal the
    // sample limit.
    p->sendWindowLimit = sendWindow;
    // A local view of the writer's property list in the form the type plug-in's function takes. It
    // shares the entries and is used only for the call on the next line, so it needs no clean-up.
    PRESPropertyList properties = {writer->propertyList.length,
                                   reinterpret_cast<const PRESPropertyEntry *>(writer->propertyList.entries)};
    p->poolBufferMaxSize = PRESTypePlugin_getPoolBufferMaxSize(&properties);
    p->batchEnforceMaxDataBytes = enforceMaxDataBytes;
}

// A listener counts only if it is there and its mask holds the status bit. A mask set without a
// listener does not cause a callback.
bool PRESPsEnableWriter_listenerWants(const void *listener, uint32_t mask, uint32_t bit) {
    return listener != nullptr && (mask & bit) != 0;
}

}  // namespace

// The buffer holds the request record followed by one sequence number per channel. With 3 channels
// it is the record plus three numbers; a count below 1 is treated as 1, so there is room for at
// least one target.
int32_t PRESPsService_getWaitForAckBufferSize(int32_t channelCount) {
    const int32_t channels = channelCount > 1 ? channelCount : 1;
    return static_cast<int32_t>(sizeof(PRESPsServiceWaitForAckRequest)) +
           channels * static_cast<int32_t>(sizeof(REDASequenceNumber));
}

// Lays out a pool buffer of the size given by PRESPsService_getWaitForAckBufferSize. request + 1
// is the first octet after the record, where the targets start. The assertion ensures that this
// address is aligned for a sequence number when the buffer itself is, so the targets need no
// padding.
void *PRESPsService_initializeWaitForAckBuffer(void *buffer) {
    static_assert(sizeof(PRESPsServiceWaitForAckRequest) % alignof(REDASequenceNumber) == 0,
                  "the targets that follow the record are aligned");
    auto *request = static_cast<PRESPsServiceWaitForAckRequest *>(buffer);
    request->self = buffer;
    request->targets = reinterpret_cast<REDASequenceNumber *>(request + 1);
    return buffer;
}

namespace {

// Step 17: the publisher's batch event generator, made by its first batch-flushing writer.
bool PRESPsEnableWriter_batchFlushing(PRESPsService *service, PRESPsServiceEndpointEnabling *enabling,
                                      PRESPsServiceWriterRW *writer, const char *methodName) {
    // A null policy counts as one that allows asynchronous batches and leaves the thread settings
    // at their defaults further down.
    const PRESAsynchronousPublisherQosPolicy *policy = enabling->asynchronousPublisher;
    if (policy != nullptr && policy->disableAsynchronousBatch != 0) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ANY_s,
                          "asynchronous flushing is not enabled");
        return false;
    }
    // The publisher's thread flushes batches while user threads may be writing, so the batch needs
    // the protection that thread-safe writes bring. Without it the combination is refused.
    if (writer->batch.threadSafeWrite == 0) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ANY_s,
                          "asynchronous flushing and non protected write are not supported");
        return false;
    }
    // The generator belongs to the publisher and is shared by its writers, so the publisher counts
    // those that use it. The flag in the record remembers that this writer was counted.
    PRESPsWriterGroup *publisher = writer->handle->group;
    ++publisher->batchFlushingWriterCount;
    writer->batchFlushingCounted = 1;
    // The first such writer makes the generator; later writers of the same publisher stop here and
    // share it, together with the priority and stack size the first one's policy gave.
    if (publisher->batchEventGenerator != nullptr) {
        return true;
    }
    QAVEventTimer *timer = QAVEventSmartTimer_new();
    if (timer == nullptr) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_CREATION_FAILURE_s, "timer");
        return false;
    }
    QAVOsapiSemaphore *semaphore = QAVOsapiSemaphore_new(QAVOsapiSemaphore_KIND_BINARY, nullptr);
    if (semaphore == nullptr) {
        // From here on each failure deletes what was made before it, in reverse order. Nothing has
        // been stored in the publisher's timer, semaphore or generator fields yet.
        QAVEventSmartTimer_delete(timer);
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_CREATION_FAILURE_s, "binary semaphore");
        return false;
    }
    // The participant keeps no naming values of its own: its GUID prefix names the thread.
    char name[QAVEventActiveGenerator_NAME_SIZE_MAX];
    // Gives names such as "rBat000a000001i5" for host id 0x0a000001 and object id 5. snprintf cuts
    // a longer name to the buffer and still terminates it.
    snprintf(name, sizeof(name), "rBat%03d%xi%u", 0,
             static_cast<unsigned>(service->participant->guid.prefix.hostId),
             static_cast<unsigned>(publisher->head.guid.objectId));
    // The thread gives the semaphore as it stops, which may be after the publisher went.
    publisher->batchThreadListener = {PRESPsWriterGroup_onStoppedBatchEventGenerator, semaphore, nullptr,
                                      nullptr};
    // The listeners are fields of the publisher and not local variables, because the generator is
    // given an address among them and its thread runs on after this method has returned.
    publisher->batchFlushListener = {PRESPsWriter_onFlushBatch, publisher};
    QAVEventActiveGeneratorProperty property = QAVEventActiveGeneratorProperty_DEFAULT;
    property.eventPoolGrowth = {1, -1, -1};
    if (policy != nullptr) {
        property.threadSettings.priority = policy->asynchronousBatchThread.priority;
        property.threadSettings.stackSize = policy->asynchronousBatchThread.stackSize;
        property.threadSettings.options = static_cast<uint32_t>(policy->asynchronousBatchThread.mask);
    }
    // The generator is built on the timer just made, so the timer must outlive it. On failure the
    // semaphore and the timer are deleted here, as no thread exists to use them.
    QAVEventGenerator *generator =
        QAVEventActiveGenerator_new(name, service->workerFactory, service->facade->clock, timer,
                                    &publisher->batchThreadListener, &property, nullptr);
    if (generator == nullptr) {
        QAVOsapiSemaphore_delete(semaphore);
        QAVEventSmartTimer_delete(timer);
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_CREATION_FAILURE_s, "event generator");
        return false;
    }
    // Stored together and only after all three exist. A non-null batchEventGenerator therefore
    // implies a timer and a semaphore, which the shortcut above relies on.
    publisher->batchEventTimer = timer;
    publisher->batchSemaphore = semaphore;
    publisher->batchEventGenerator = generator;
    return true;
}

// What the headers of a message take beside a sample's data, from the participant's property.
int32_t PRESPsEnableWriter_rtpsOverhead(const PRESPsService *service) {
    int32_t overhead = PRES_PS_DEFAULT_RTPS_OVERHEAD;
    // An absent, unreadable or negative setting gives 512. The assignment in the body is needed
    // even for an absent one, because the call receives the same variable and may have changed it.
    if (!PRESSequenceProperty_getIntValue(&service->participant->property.propertyList, &overhead,
                                          "dds.participant.protocol.rtps_overhead") ||
        overhead < 0) {
        overhead = PRES_PS_DEFAULT_RTPS_OVERHEAD;
    }
    return overhead;
}

// Step 15 (the engine-property part) and the fields of the normal layout.
void PRESPsEnableWriter_normalProperty(PRESPsService *service, PRESPsServiceWriterRW *writer,
                                       COMMENDWriterProperty *p,
                                       const COMMENDTransportEncapsulationInfo *transports,
                                       int32_t transportCount,
                                       const COMMENDEncapsulationInfo *encapsulations) {
    const PRESSequenceProperty *participantList = &service->participant->property.propertyList;
    p->livelinessPeriod = writer->livelinessLeaseDuration;
    p->heartbeatBatchMode = writer->batch.enable;
    // Any locator filter turns the session mode on, even a single one, although a single filter
    // still makes only one channel.
    p->heartbeatSessionMode = writer->locatorFilterPolicy.length > 0 ? 1 : 0;
    int32_t largeData = 0;
    // The participant's and the writer's property lists are both consulted. If neither gives a
    // boolean the flag is 0.
    p->fragmentKeepDataFlag =
        PRESSequenceProperty_getBooleanValueWithFallback(participantList, &writer->propertyList, &largeData,
                                                         "dds.data_writer.protocol.use_43_large_data_format")
            ? largeData
            : 0;
    p->transportEncapsulationInfoCount = transportCount;
    // The property only points to this array and to the encapsulations below. Both are temporaries
    // of the enabling, so the property must not be used after the enabling has ended.
    p->transportEncapsulationInfo = transports;
    p->encapsulationInfoCount = writer->encapsulationCount;
    p->encapsulationInfo = encapsulations;
    p->rtpsOverhead = PRESPsEnableWriter_rtpsOverhead(service);
}

// Adds the reliable engine's settings to a property that already has the fields common to all
// kinds. It reads the effective send windows, so PRESPsEnableWriter_sendWindow must have run
// before it. The same property object is passed on afterwards to the best-effort writers.
void PRESPsEnableWriter_reliableProperty(PRESPsService *service, PRESPsServiceWriterRW *writer,
                                         uint32_t objectId, bool discoveryData, COMMENDWriterProperty *p) {
    const PRESSequenceProperty *participantList = &service->participant->property.propertyList;
    // Called first, so that the assignments below have the last word on any field both of them
    // set.
    PRESPsService_fillReliableWriterProperty(writer, p);
    p->pushOnWrite = writer->pushOnWrite;
    p->reserved1 = 0;
    p->nackSuppressionDuration = writer->nackSuppressionDuration;
    p->keptWord0 = writer->furtherTime.sec;
    p->keptWord1 = static_cast<int32_t>(writer->furtherTime.frac);
    int32_t value = 0;
    // Discovery writers always keep the preemptive heartbeat. The inter-participant writer takes
    // the choice from the participant's properties and the remaining writers from their own list;
    // in both cases the flag is 0 when the property is missing.
    if (discoveryData) {
        p->disablePreemptiveHeartbeat = 0;
    } else if (objectId == PRES_PS_INTER_PARTICIPANT_WRITER_OBJECT_ID) {
        p->disablePreemptiveHeartbeat =
            PRESSequenceProperty_getBooleanValue(
                participantList, &value,
                "dds.participant.inter_participant_data_writer.protocol.disable_preemptive_heartbeat")
                ? value
                : 0;
    } else {
        p->disablePreemptiveHeartbeat =
            PRESSequenceProperty_getBooleanValue(&writer->propertyList, &value,
                                                 "dds.data_writer.protocol.disable_preemptive_heartbeat")
                ? value
                : 0;
    }
    // The windows after clamping to the sample limit, not the configured ones. Otherwise the
    // engine could be told of a window larger than the history can fill.
    p->maxSendWindowSize = writer->effectiveSendWindows[0];
    p->minSendWindowSize = writer->effectiveSendWindows[1];
    p->sendWindowUpdatePeriod = writer->sendWindowUpdatePeriod;
    p->sendWindowIncreaseFactor = writer->sendWindowIncreaseFactor;
    p->sendWindowDecreaseFactor = writer->sendWindowDecreaseFactor;
    p->multicastPeriodicHeartbeats = PRESSequenceProperty_getBooleanValueWithFallback(
                                         participantList, &writer->propertyList, &value,
                                         "dds.data_writer.protocol.send_multicast_periodic_heartbeats")
                                         ? value
                                         : 0;
    // value is shared by the lookups in this method and may hold the result of an earlier one, so
    // it is read only when the call succeeds. Without the property the threshold is 2.
    p->multicastRepairThreshold =
        PRESSequenceProperty_getIntValue(&writer->propertyList, &value,
                                         "dds.data_writer.protocol.multicast_repair_threshold")
            ? value
            : 2;
    p->sendWindowRatioThreshold =
        PRESSequenceProperty_getIntValue(&writer->propertyList, &value,
                                         "dds.data_writer.protocol.dynamic_send_window_ratio_threshold")
            ? value
            : 2;
}

// The name under which the steps log. Passing one constant makes the messages of all steps name
// the enabling as a whole and not the helper that failed.
const char *const ENABLE_METHOD = "PRESPsService_enableLocalEndpointWithCursor";

// What the writer's steps of enabling share, beside what they made (given back on a failure).
struct PRESPsEnableWriterWork {
    // The fields without a default come first and are filled by position in the enabling method,
    // so their order must match the initializer there. The fields with defaults are filled in by
    // the steps.
    PRESPsService *service;
    PRESPsServiceEndpointEnabling *enabling;
    PRESPsServiceWriterRW *writer;
    REDAWorker *worker;
    // A reference, so what a step records here is seen by the destructor of the caller's object.
    // That object has to be declared before this one.
    PRESPsEnableWriterMade &made;
    uint32_t objectId;
    bool keyed;
    bool anonymous;
    COMMENDTransportEncapsulationInfo *transports = nullptr;  // the enabling's temporaries
    int32_t transportCount = 0;
    int32_t enforceMaxDataBytes = 0;
    // Zeroed until PRESPsEnableWriter_driverProperty assigns it. Steps that change single fields
    // must come after that, or their changes are overwritten.
    PRESWriterHistoryDriverProperty driverProperty = {};
    const char *pluginName = nullptr;
    WriterHistoryPlugin *plugin = nullptr;
    COMMENDWriterProperty normal = COMMEND_WRITER_PROPERTY_DEFAULT;
    COMMENDAnonWriterProperty anonymousProperty = COMMEND_ANON_WRITER_PROPERTY_DEFAULT;
    COMMENDEncapsulationInfo *engineEncapsulations = nullptr;  // the enabling's temporaries

    // The record holds the list as an untyped pointer. The result is usable only once the
    // encapsulation step has stored the list, and has encapsulationCount elements.
    PRESPsServiceEncapsulationInfo *encapsulations() const {
        return static_cast<PRESPsServiceEncapsulationInfo *>(writer->encapsulationInfo);
    }
};

// Step 4: the type plug-in, told whether the writer keeps batches within their data bytes.
bool PRESPsEnableWriter_attachTypePlugin(PRESPsEnableWriterWork &w) {
    // The reset in the body covers a failed lookup that may have touched the value. The flag is
    // kept in the work object because the driver property needs the same answer later.
    if (!PRESSequenceProperty_getBooleanValue(&w.writer->propertyList, &w.enforceMaxDataBytes,
                                              PRES_PS_WRITER_ENFORCE_MAX_DATA_BYTES_PROPERTY)) {
        w.enforceMaxDataBytes = 0;
    }
    return PRESPsEnableWriter_attach(w.service, w.enabling, w.writer, w.keyed, w.enforceMaxDataBytes, w.made,
                                     ENABLE_METHOD, w.worker);
}

// Step 8: the buffer modes of each encapsulation, from the writer's properties.
bool PRESPsEnableWriter_readBufferModes(PRESPsEnableWriterWork &w) {
    // Changes the list in the writer's record in place. It has to come before the history plug-in
    // is chosen, which rejects some modes, and before the engine's copy of the encapsulations is
    // made, which repeats them.
    if (!PRESPsService_getEncapsulationInfoFromProperties(w.service, w.encapsulations(),
                                                          w.writer->encapsulationCount, w.writer)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, ENABLE_METHOD, &QAVLOG_ANY_FAILURE_s,
                          "getSerializedBufferMemoryMgmtProperties");
        return false;
    }
    return true;
}

// Step 10: the pool of the writers waiting for acknowledgements, one target per channel.
bool PRESPsEnableWriter_createWaitForAckPool(PRESPsEnableWriterWork &w) {
    PRESPsServiceWriterRW *writer = w.writer;
    REDAFastBufferPoolProperty poolProperty = REDAFastBufferPoolProperty_DEFAULT;
    // The same three numbers the history driver gets for its blocking threads, so as many threads
    // can wait for acknowledgements as may block in a write.
    poolProperty.growth = {writer->writerResourceLimits.initialConcurrentBlockingThreads,
                           writer->writerResourceLimits.maxConcurrentBlockingThreads,
                           writer->writerResourceLimits.word1};
    // The buffer size depends on the channel count, so the channel step must come first. The
    // callback sets the pointers inside a buffer, and as they point into the buffer itself they
    // stay valid as long as it is not moved.
    writer->waitForAcknowledgementPool = REDAFastBufferPool_newWithNotification(
        PRESPsService_getWaitForAckBufferSize(writer->channels.count), 8,
        [](void *buffer, void *) { PRESPsService_initializeWaitForAckBuffer(buffer); }, nullptr, nullptr,
        nullptr, &poolProperty);
    if (writer->waitForAcknowledgementPool == nullptr) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, ENABLE_METHOD, &QAVLOG_CREATION_FAILURE_s,
                          "WaitForAcknowledgement BufferPool");
        return false;
    }
    return true;
}

// Step 10, for a batching writer: a batch goes out as one message, so its data and sample
// information together get at most what the smallest message of the writer's transports holds
// beside the headers (as a fragment does). Unbounded when the transports cannot tell.
void PRESPsEnableWriter_batchMessageRoom(PRESPsEnableWriterWork &w) {
    const COMMENDFacade *facade = w.service->facade;
    // Does nothing for a writer without batches, or when there is no configurator to ask. The
    // driver property then keeps its default for this bound.
    if (w.writer->batch.enable == 0 || facade == nullptr || facade->configurator == nullptr) {
        return;
    }
    int32_t messageSize = 0;
    // A failure here only warns. The batch is then not bounded by the message size, but the writer
    // can still be enabled.
    if (!QAVNetioConfigurator_getMinMaxMessageSize(facade->configurator, w.writer->transportAliasList,
                                                   &messageSize, w.worker)) {
        PRESPsService_log(QAVLog_LEVEL_WARNING, ENABLE_METHOD, &QAVLOG_ANY_FAILURE_s,
                          "get the message size of the writer's transports");
        return;
    }
    // A smallest message of 1500 octets with the default overhead of 512 leaves 988 for a batch.
    // If the headers would take the whole message the result is 0 or negative and the default is
    // kept instead.
    const int32_t room = messageSize - PRESPsEnableWriter_rtpsOverhead(w.service);
    if (room > 0) {
        w.driverProperty.batchMaxMessageBytes = room;
    }
}

// Step 10, for a synchronous reliable writer: the room one message leaves a sample (see
// synchronousSampleRoom), the same bound as the engine writer's fragment size.
void PRESPsEnableWriter_synchronousSampleRoom(PRESPsEnableWriterWork &w) {
    PRESPsServiceWriterRW *writer = w.writer;
    const COMMENDFacade *facade = w.service->facade;
    // Cleared first, so that each early return leaves 0 and not the room of an earlier enabling.
    writer->synchronousSampleRoom = 0;
    // Applies only to a reliable writer that sends in the writing thread. A flow-controlled writer
    // publishes from another thread, and batches have a bound of their own in the driver property.
    if (writer->reliable == 0 || writer->flowController != nullptr || writer->batch.enable != 0 ||
        facade == nullptr || facade->configurator == nullptr) {
        return;
    }
    int32_t messageSize = 0;
    if (!QAVNetioConfigurator_getMinMaxMessageSize(facade->configurator, writer->transportAliasList,
                                                   &messageSize, w.worker)) {
        return;
    }
    const int32_t room = messageSize - PRESPsEnableWriter_rtpsOverhead(w.service);
    // A transport whose message is smaller than the headers gives 0 instead of a negative room,
    // the same value as for a writer to which the bound does not apply.
    writer->synchronousSampleRoom = room > 0 ? room : 0;
}

// Step 11: the history plug-in.
bool PRESPsEnableWriter_findHistoryPlugin(PRESPsEnableWriterWork &w) {
    w.plugin = PRESPsService_getWriterHistoryPlugin(w.service, &w.pluginName, w.writer, w.encapsulations(),
                                                    w.writer->encapsulationCount, ENABLE_METHOD);
    return w.plugin != nullptr;
}

// Step 12: the cached cookie pool, when the writer keeps cookies.
bool PRESPsEnableWriter_createCookiePool(PRESPsEnableWriterWork &w) {
    // No pool is made for a writer that keeps no cookies, and this counts as success. The history
    // callbacks then receive a null pool.
    if (w.driverProperty.cookieMaxLength <= 0) {
        return true;
    }
    REDAFastBufferPoolProperty cookieProperty = REDAFastBufferPoolProperty_DEFAULT;
    cookieProperty.growth = {2, -1, -1};
    // Buffers are as long as the longest cookie the driver property allows and need no alignment,
    // as the 1 says. The pool must exist before the history driver, whose callback parameters
    // carry its pointer.
    w.writer->cachedCookiePool = REDAFastBufferPool_new(w.driverProperty.cookieMaxLength, 1, &cookieProperty);
    if (w.writer->cachedCookiePool == nullptr) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, ENABLE_METHOD, &QAVLOG_CREATION_FAILURE_s,
                          "cached cookie pool");
        return false;
    }
    return true;
}

// Whether the writer's, its publisher's or the service's listener takes a status.
bool PRESPsEnableWriter_anyListenerWants(const PRESPsService *service, const PRESPsServiceWriterRW *writer,
                                         uint32_t bit) {
    return PRESPsEnableWriter_listenerWants(writer->listener, writer->listenerMask, bit) ||
           PRESPsEnableWriter_listenerWants(writer->groupListener, writer->groupListenerMask, bit) ||
           PRESPsEnableWriter_listenerWants(service->serviceListener, service->serviceListenerMask, bit);
}

// Step 13: the history's callbacks, each only when some listener takes its status.
PRESWriterHistoryDriverWriterCallbacks PRESPsEnableWriter_historyCallbacks(PRESPsEnableWriterWork &w) {
    PRESPsService *service = w.service;
    PRESPsServiceWriterRW *writer = w.writer;
    // The service's own callback set is filled in on each enabling with the same two functions,
    // whatever the listeners ask for. Only the set returned for this writer depends on them.
    service->writerHistoryCallbacks.onSampleRemoved =
        PRESPsService_writerHistoryDriverListenerOnSampleRemoved;
    service->writerHistoryCallbacks.onInstanceReplaced =
        PRESPsService_writerHistoryDriverListenerOnInstanceReplaced;
    PRESWriterHistoryDriverWriterCallbacks callbacks = {
        PRESPsEnableWriter_anyListenerWants(service, writer, PRES_STATUS_SAMPLE_REMOVED)
            ? PRESPsService_writerHistoryDriverListenerOnSampleRemoved
            : nullptr,
        PRESPsEnableWriter_anyListenerWants(service, writer, PRES_STATUS_INSTANCE_REPLACED)
            ? PRESPsService_writerHistoryDriverListenerOnInstanceReplaced
            : nullptr};
    // The record keeps the function or null, matching what the driver is given, so it shows which
    // statuses this writer's history reports.
    writer->sampleRemovedCallback = reinterpret_cast<void *>(callbacks.onSampleRemoved);
    writer->instanceReplacedCallback = reinterpret_cast<void *>(callbacks.onInstanceReplaced);
    return callbacks;
}

// Step 14: the history driver, opening the coherent set the writer was created in.
bool PRESPsEnableWriter_createHistoryDriver(PRESPsEnableWriterWork &w,
                                            const PRESWriterHistoryDriverWriterCallbacks &callbacks) {
    PRESPsService *service = w.service;
    PRESPsServiceWriterRW *writer = w.writer;
    PRESPsServiceWriterChannels &channels = writer->channels;
    // The driver keeps the parameter array by value; the writer's reference lives in the record.
    const void *callbackParam[4] = {service, &writer->handle->recordWR, writer->cachedCookiePool, nullptr};
    // A virtual GUID of all zeros counts as not set, and one non-zero word is enough for it to be
    // used. Otherwise the history works under the writer's own GUID.
    const bool virtualGuidSet =
        writer->virtualGuid.prefix.hostId != 0 || writer->virtualGuid.prefix.appId != 0 ||
        writer->virtualGuid.prefix.instanceId != 0 || writer->virtualGuid.objectId != 0;
    // The driver gets pointers to the channels' sequence numbers, and the engine writers are later
    // created with pointers to the same ones, so both sides work on one set of numbers without
    // copying. A service without an external clock uses its internal clock in both places.
    writer->historyDriver = PRESWriterHistoryDriver_new(
        channels.firstAvailableSn, channels.lastAvailableSn, channels.firstNonReclaimableSn,
        &w.driverProperty, virtualGuidSet ? &writer->virtualGuid : &w.enabling->guid,
        &service->participant->property.propertyList, &writer->propertyList, writer->typePlugin,
        writer->endpointData, w.pluginName, w.plugin, channels.count, channels.indexes,
        service->facade->clock,
        service->facade->externalClock != nullptr ? service->facade->externalClock : service->facade->clock,
        writer->encapsulationCount, w.encapsulations(), &callbacks, callbackParam,
        w.enabling->recordExclusiveArea);
    if (writer->historyDriver == nullptr) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, ENABLE_METHOD, &QAVLOG_CREATION_FAILURE_s,
                          "WriterHistoryDriver");
        return false;
    }
    // Done as soon as the driver exists and before the writer is enabled, so the first sample
    // written already belongs to the coherent set.
    if (writer->createdInCoherentSet != 0) {
        PRESWriterHistoryDriver_beginCoherentChanges(writer->historyDriver);
    }
    return true;
}

// Step 15: the engine property's fields common to every engine writer.
void PRESPsEnableWriter_engineProperty(PRESPsEnableWriterWork &w) {
    PRESPsServiceWriterRW *writer = w.writer;
    COMMENDWriterProperty &normal = w.normal;
    // A sample larger than one message goes out in fragments; a synchronous reliable engine
    // writer refuses it with its own error ("Reliable large data requires asynchronous writer.").
    normal.fragmentationEnabled = 1;
    // Word 0: the writer batches, so every write, dispose and unregister goes to its batch, whether
    // or not writes are thread-safe. Word 1: the write path may use the history without its own
    // protection (batching with thread-safe writes off).
    writer->handle->writeWords[0] = writer->batch.enable != 0 ? 1 : 0;
    // Non-zero only for batching with thread-safe writes off: batching with thread-safe writes
    // gives words 1 and 0, and no batching gives 0 and 0.
    writer->handle->writeWords[1] = writer->batch.enable != 0 && writer->batch.threadSafeWrite == 0 ? 1 : 0;
    normal.keyedWriter = w.keyed ? 1 : 0;
    w.anonymousProperty.keyed = normal.keyedWriter;
    normal.transportPriority = writer->transportPriority;
    w.anonymousProperty.transportPriority = writer->transportPriority;
    static_assert(sizeof(normal.aliasList.value) == sizeof(writer->transportAliasList), "129 octets");
    // The array is copied as a block, which the assertion on equal sizes permits. The anonymous
    // property then takes the same list, so both kinds of engine writer see the same aliases.
    memcpy(normal.aliasList.value, writer->transportAliasList, sizeof(normal.aliasList.value));
    w.anonymousProperty.transportAliases = normal.aliasList;
    // The reliable engine's warnings name the writer's topic (step 22 reads it again for the
    // discovery property); an engine writer copies it at creation.
    PRESPsServiceEndpointEnabling *enabling = w.enabling;
    // A failure is tolerated here and only leaves the topic name at its default, since it serves
    // messages alone. The discovery step repeats the copy and does fail, because there the names
    // are required.
    if (PRESParticipant_copyStringsFromTopicType(
            w.service->participant, enabling->topicName, sizeof(enabling->topicName), enabling->typeName,
            sizeof(enabling->typeName), nullptr, &writer->handle->topicTypeWR, w.worker)) {
        normal.topicName = enabling->topicName;
    }
}

// Step 16: a flow-controlled writer publishes from its publisher's thread, through the flow
// controller's token bucket.
bool PRESPsEnableWriter_asynchronousPublishing(PRESPsEnableWriterWork &w) {
    PRESPsServiceWriterRW *writer = w.writer;
    COMMENDWriterProperty &normal = w.normal;
    // A writer without a flow controller publishes in the writing thread, so the three
    // asynchronous fields are cleared and no thread is asked for.
    if (writer->flowController == nullptr) {
        normal.tokenBucket = nullptr;
        normal.asynchronousThread = nullptr;
        normal.maxAsynchronousFragmentSize = 0;
        return true;
    }
    const PRESAsynchronousPublisherQosPolicy *policy = w.enabling->asynchronousPublisher;
    if (policy != nullptr && policy->disableAsynchronousWrite != 0) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, ENABLE_METHOD, &QAVLOG_CREATION_FAILURE_s,
                          "disabled asynchPubThread");
        return false;
    }
    // Without a policy the settings stay zeroed. They are passed with the request for the thread.
    QAVEventJobDispatcherThreadSettings settings = {};
    if (policy != nullptr) {
        settings.priority = policy->asynchronousPublisherThread.priority;
        settings.stackSize = policy->asynchronousPublisherThread.stackSize;
        settings.options = static_cast<uint32_t>(policy->asynchronousPublisherThread.mask);
    }
    // One publishing thread per publisher: the key is the publisher's handle. The thread enters
    // the publisher's area (which its writers' records share) before its own thread lock, as a
    // writing thread does before it schedules a job on it: the job functions enter the writers'
    // records, and taking the two the other way round could deadlock against a write.
    unsigned char key[QAVEventJobDispatcher_KEY_SIZE] = {};
    const PRESPsWriterGroup *publisher = writer->handle->group;
    // Copies the address of the publisher, not its contents, so writers of one publisher produce
    // the same key. The octets after the pointer are zero from the initializer, which keeps keys
    // comparable when the key is longer than a pointer.
    memcpy(key, &publisher, sizeof(publisher) < sizeof(key) ? sizeof(publisher) : sizeof(key));
    // Returns the thread for this key and makes it if there is none, so later writers of the
    // publisher share it. It is stored in made at once, so a failure in a later step gives it
    // back.
    w.made.publishingThread = QAVEventJobDispatcher_assertThread(
        w.service->facade->jobDispatcher, key, w.enabling->recordExclusiveArea, &settings, w.worker);
    if (w.made.publishingThread == nullptr) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, ENABLE_METHOD, &QAVLOG_CREATION_FAILURE_s, "asynchPubThread");
        return false;
    }
    writer->asynchronousPublishingAgent = w.made.publishingThread;
    normal.tokenBucket = static_cast<QAVEventJobDispatcherTokenBucket *>(writer->flowController->tokenBucket);
    normal.asynchronousThread = w.made.publishingThread;
    normal.maxAsynchronousFragmentSize = writer->flowController->property.bytesPerToken;
    // Allows 128 jobs for each sample the writer may hold: 32 samples give 4096. Without a sample
    // limit -1 is passed on, as a product would give -128.
    normal.jobGroupMaximalJobs =
        writer->resourceLimits.maxSamples == -1 ? -1 : writer->resourceLimits.maxSamples * 128;
    return true;
}

// Step 17: a batching writer with a finite flush delay is flushed by its publisher's thread.
bool PRESPsEnableWriter_asynchronousBatchFlushing(PRESPsEnableWriterWork &w) {
    const QAVClockTime &flushDelay = w.writer->batch.maxFlushDelay;
    // The delay is infinite only if both parts match the constant. A writer with an infinite delay
    // needs no thread to flush its batches.
    const bool finiteFlushDelay =
        !(flushDelay.sec == QAVClockTime_INFINITE.sec && flushDelay.frac == QAVClockTime_INFINITE.frac);
    if (w.writer->batch.enable == 1 && finiteFlushDelay) {
        return PRESPsEnableWriter_batchFlushing(w.service, w.enabling, w.writer, ENABLE_METHOD);
    }
    return true;
}

// Step 18: the writer's unicast locators.
bool PRESPsEnableWriter_locators(PRESPsEnableWriterWork &w) {
    // Fills the locators into the normal property whichever kind of engine writer follows. The
    // anonymous writer copies them from there as its reply locators, so this step has to come
    // before the engine writers.
    if (!PRESParticipant_fillLocalEndpointUnicastLocator(
            w.service->participant, &w.normal.unicastLocatorCount, w.normal.unicastLocator,
            &w.writer->unicastLocators.locators, w.objectId, PRES_PARTICIPANT_LOCATOR_MODE_UNICAST,
            w.worker)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, ENABLE_METHOD, &QAVLOG_ANY_FAILURE_s,
                          "fillLocalEndpointLocator");
        return false;
    }
    return true;
}

// Step 19, first: the encapsulations as the engine writers take them.
bool PRESPsEnableWriter_engineEncapsulations(PRESPsEnableWriterWork &w) {
    const int32_t count = w.writer->encapsulationCount;
    // A second array besides the list in the record, because the engine takes a different
    // structure. It belongs to the enabling and must not be freed here.
    w.engineEncapsulations = PRESPsEnableWriter_temporaryArray<COMMENDEncapsulationInfo>(w.enabling, count);
    if (w.engineEncapsulations == nullptr) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, ENABLE_METHOD, &QAVOSAPI_HEAP_ARRAY_FAILURE_dd, count,
                          static_cast<int32_t>(sizeof(COMMENDEncapsulationInfo)));
        return false;
    }
    const PRESPsServiceEncapsulationInfo *encapsulations = w.encapsulations();
    for (int32_t i = 0; i < count; ++i) {
        // The modes are the final ones, since the buffer properties were applied some steps
        // earlier. The second field of the engine's structure has no counterpart in the list and
        // is set to 0.
        w.engineEncapsulations[i] = {encapsulations[i].encapsulationId, 0, encapsulations[i].getMode,
                                     encapsulations[i].returnMode, encapsulations[i].zeroCopy};
    }
    return true;
}

// Step 19 for an anonymous writer: one engine writer, replying from the writer's locators.
bool PRESPsEnableWriter_createAnonymousWriter(PRESPsEnableWriterWork &w) {
    PRESPsService *service = w.service;
    PRESPsServiceWriterRW *writer = w.writer;
    PRESPsServiceWriterChannels &channels = writer->channels;
    COMMENDAnonWriterProperty &anonymousProperty = w.anonymousProperty;
    anonymousProperty.heartbeatPeriod = writer->livelinessLeaseDuration;
    static_assert(COMMEND_ANON_WRITER_REPLY_LOCATOR_COUNT_MAX == COMMEND_WRITER_PROPERTY_UNICAST_LOCATOR_MAX,
                  "the same locator room");
    // The whole array is copied, which the assertion on equal counts permits, and
    // replyLocatorCount tells how many of the locators are in use.
    memcpy(anonymousProperty.replyLocators, w.normal.unicastLocator, sizeof(anonymousProperty.replyLocators));
    anonymousProperty.replyLocatorCount = w.normal.unicastLocatorCount;
    anonymousProperty.push = writer->anonymousOption;
    // The flag in the writer's record turns the period into zero; without it the writer's minimum
    // NACK response delay is used.
    anonymousProperty.broadcastPeriod = (writer->writerFlags & PRES_WRITER_FLAG_CLEAR_ANONYMOUS_SETTINGS) != 0
                                            ? QAVClockTime{0, 0}
                                            : writer->minNackResponseDelay;
    anonymousProperty.responseByteLimit = writer->maxBytesPerNackResponse;
    const COMMENDPresHandle handle = {writer->handle->recordWR, 0};
    COMMENDWriterService *engine = service->anonWriterService;
    if (engine == nullptr) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, ENABLE_METHOD, &QAVLOG_CREATION_FAILURE_s,
                          "Writer in anonwService");
        return false;
    }
    // Created under the plain object id, with channel 0 in its handle and the sequence numbers of
    // the first channel. It gets the sample listener but null in place of the two other listeners
    // the reliable and best-effort writers receive.
    if (!engine->createWriter(engine, &writer->anonymousEngineWriter, w.objectId,
                              &service->writerSampleListener, nullptr, nullptr, &handle, &anonymousProperty,
                              channels.firstAvailableSn, channels.lastAvailableSn, channels.firstAvailableSn,
                              channels.lastAvailableSn, nullptr, w.enabling->recordExclusiveArea, w.worker)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, ENABLE_METHOD, &QAVLOG_CREATION_FAILURE_s,
                          "Writer in anonwService");
        return false;
    }
    // Set only after the creation succeeded, so the failure path does not try to destroy a writer
    // that does not exist.
    w.made.anonymousWriter = true;
    return true;
}

// Step 19 for a reliable writer: one reliable engine writer per channel, each with {the record's
// reference, its channel}.
bool PRESPsEnableWriter_createReliableWriters(PRESPsEnableWriterWork &w) {
    PRESPsService *service = w.service;
    PRESPsServiceWriterRW *writer = w.writer;
    PRESPsServiceWriterChannels &channels = writer->channels;
    // The same test the key-hash step uses to recognize discovery data. The callback is optional,
    // and without it the writer is treated as an ordinary one.
    const bool discoveryData = writer->typePlugin->getKeyKind != nullptr &&
                               writer->typePlugin->getKeyKind() == PRES_TYPEPLUGIN_GUID_KEY;
    PRESPsEnableWriter_reliableProperty(service, writer, w.objectId, discoveryData, &w.normal);
    COMMENDWriterService *engine = service->srWriterService;
    if (engine == nullptr) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, ENABLE_METHOD, &QAVLOG_CREATION_FAILURE_s,
                          "Writer in srwService");
        return false;
    }
    for (int32_t i = 0; i < channels.count; ++i) {
        const COMMENDPresHandle handle = {writer->handle->recordWR, i};
        // Steps of 256 leave the low octet alone, so each channel's key keeps the entity kind: for
        // object id 0x102 the keys are 0x102, 0x202 and 0x302. The clean-up computes them again in
        // the same way.
        const uint32_t key = w.objectId + 256u * static_cast<uint32_t>(i);
        if (!engine->createWriter(
                engine, &channels.engineWriters[i].reliable, key, &service->writerSampleListener,
                &service->writerActivityListener, &service->writerStatusListener, &handle, &w.normal,
                &channels.firstAvailableSn[i], &channels.lastAvailableSn[i], &channels.firstAvailableSn[i],
                &channels.lastAvailableSn[i], &channels.firstNonReclaimableSn[i],
                w.enabling->recordExclusiveArea, w.worker)) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, ENABLE_METHOD, &QAVLOG_CREATION_FAILURE_s,
                              "Writer in srwService");
            return false;
        }
        // Counted after each success and not after the loop, so that a failure on a later channel
        // destroys exactly those already made.
        w.made.reliableWriters = i + 1;
    }
    return true;
}

// Step 19 for every writer that is not anonymous: one best-effort engine writer per channel,
// asserting liveliness itself only for a finite lease that is not automatic.
bool PRESPsEnableWriter_createBestEffortWriters(PRESPsEnableWriterWork &w) {
    PRESPsService *service = w.service;
    PRESPsServiceWriterRW *writer = w.writer;
    PRESPsServiceWriterChannels &channels = writer->channels;
    const QAVClockTime &lease = writer->livelinessLeaseDuration;
    const bool infiniteLease =
        lease.sec == QAVClockTime_INFINITE.sec && lease.frac == QAVClockTime_INFINITE.frac;
    // An automatic kind or an infinite lease gives 0. The infinite case is tested on both parts of
    // the duration, as with the flush delay.
    w.normal.reserved0 = infiniteLease || writer->livelinessKind == PRES_LIVELINESS_AUTOMATIC ? 0 : 1;
    COMMENDWriterService *engine = service->beWriterService;
    if (engine == nullptr) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, ENABLE_METHOD, &QAVLOG_CREATION_FAILURE_s,
                          "Writer in bewService");
        return false;
    }
    // A reliable writer comes through here too, so each of its channels ends with both engine
    // writers. They use the same keys as the reliable ones but in another service, so the keys do
    // not collide. These writers get only the last available number; the places of the first
    // available and the first non-reclaimable one are null.
    for (int32_t i = 0; i < channels.count; ++i) {
        const COMMENDPresHandle handle = {writer->handle->recordWR, i};
        const uint32_t key = w.objectId + 256u * static_cast<uint32_t>(i);
        if (!engine->createWriter(engine, &channels.engineWriters[i].bestEffort, key,
                                  &service->writerSampleListener, &service->writerActivityListener,
                                  &service->writerStatusListener, &handle, &w.normal, nullptr,
                                  &channels.lastAvailableSn[i], nullptr, &channels.lastAvailableSn[i],
                                  nullptr, w.enabling->recordExclusiveArea, w.worker)) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, ENABLE_METHOD, &QAVLOG_CREATION_FAILURE_s,
                              "Writer in bewService");
            return false;
        }
        w.made.bestEffortWriters = i + 1;
    }
    return true;
}

// Step 19: the engine writers.
bool PRESPsEnableWriter_createEngineWriters(PRESPsEnableWriterWork &w) {
    // Done for anonymous writers as well, before the kinds part. The normal property below points
    // to its result, so it cannot be moved after that.
    if (!PRESPsEnableWriter_engineEncapsulations(w)) {
        return false;
    }
    if (w.anonymous) {
        return PRESPsEnableWriter_createAnonymousWriter(w);
    }
    PRESPsEnableWriter_normalProperty(w.service, w.writer, &w.normal, w.transports, w.transportCount,
                                      w.engineEncapsulations);
    // Reliable writers are made before best-effort ones, and the clean-up destroys them in the
    // opposite order. A failure here returns before any best-effort writer is made.
    if (w.writer->reliable && !PRESPsEnableWriter_createReliableWriters(w)) {
        return false;
    }
    return PRESPsEnableWriter_createBestEffortWriters(w);
}

// Steps 20 and 21: a keyless writer's single instance, then the enabled state; from here on the
// writer keeps what the steps made.
bool PRESPsEnableWriter_markEnabled(PRESPsEnableWriterWork &w) {
    PRESPsServiceWriterRW *writer = w.writer;
    PRESPsServiceEndpointEnabling *enabling = w.enabling;
    // A keyless writer has just one instance, so the driver is enabled with no key and the enable
    // time. For a keyed writer the call is skipped.
    if (!w.keyed &&
        !PRESWriterHistoryDriver_enable(writer->historyDriver, nullptr, nullptr, &enabling->enableTime)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, ENABLE_METHOD, &QAVLOG_ENABLE_FAILURE_s,
                          "Writer history driver");
        return false;
    }
    writer->enableTime = enabling->enableTime;
    // Liveliness is counted from the moment of enabling, so the time between creating and enabling
    // the writer does not use up its lease.
    writer->livelinessReferenceTime = enabling->enableTime;
    writer->handle->head.state = PRES_ENTITY_STATE_ENABLED;
    // The last act of the step, after the one call in it that can fail. Setting it earlier would
    // leave a writer whose driver could not be enabled with all its resources in place.
    w.made.done = true;
    return true;
}

// Step 22: the discovery property, with the topic's and the group's data.
bool PRESPsEnableWriter_discoveryProperty(PRESPsEnableWriterWork &w) {
    PRESPsService *service = w.service;
    PRESParticipant *participant = service->participant;
    PRESPsServiceWriterRW *writer = w.writer;
    PRESPsServiceEndpointEnabling *enabling = w.enabling;
    const uint32_t kind = enabling->entityKind & 0x3fu;
    // Writers of these two kinds are not announced, and the remote-endpoint step then also leaves
    // them unmatched.
    enabling->announce = kind != 0x3c && kind != 0x3d;
    PRESPsWriterProperty &property = enabling->writerProperty;
    // The order matters: defaults first, then the read-only part of the record, then the
    // changeable part, then the single fields. A later assignment overrides an earlier one.
    property = PRES_PS_WRITER_PROPERTY_DEFAULT;
    PRESPsServiceWriterRO_copyToProperty(enabling->readOnlyArea, &property);
    PRESPsServiceWriterRW_copyToProperty(writer, service, &property);
    property.userData = writer->userData;
    property.propertyList = writer->propertyList;
    property.locatorFilter = writer->locatorFilter;
    property.locatorFilterPolicy = writer->locatorFilterPolicy;
    // The property points to the enabling's buffers, which the call below fills. The pointers are
    // valid only as long as the enabling object, so the property cannot be kept beyond it without
    // copying the texts.
    property.topicName = enabling->topicName;
    property.typeName = enabling->typeName;
    if (!PRESParticipant_copyStringsFromTopicType(
            participant, enabling->topicName, sizeof(enabling->topicName), enabling->typeName,
            sizeof(enabling->typeName), nullptr, &writer->handle->topicTypeWR, w.worker)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, ENABLE_METHOD, &QAVLOG_ANY_FAILURE_s, "getType/TopicName");
        return false;
    }
    property.groupObjectId = enabling->key->groupObjectId;
    if (!PRESParticipant_copyTopicDataFromLocalTopic(participant, &property.topicData,
                                                     &writer->handle->topicWR, w.worker)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, ENABLE_METHOD, &QAVLOG_ANY_FAILURE_s, "get topicData");
        return false;
    }
    property.groupData = *enabling->groupData;
    property.partition = {};
    // A group without a partition leaves the empty value set just above. Otherwise the names are
    // copied into the enabling's buffer, whose size is given as the maximum so that the copy knows
    // its room.
    if (!PRESPsService_isNoPartition(enabling->groupPartitionWR)) {
        property.partition.maximum = static_cast<int32_t>(sizeof(enabling->partition));
        property.partition.buffer = enabling->partition;
        if (!PRESPsQosTable_copyPartitionString(service, &property.partition, enabling->groupPartitionWR,
                                                w.worker)) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, ENABLE_METHOD, &QAVLOG_ANY_FAILURE_s, "copy partition");
            return false;
        }
    }
    property.typeCode = writer->typePlugin->typeCode;
    property.disablePositiveAcks = writer->disablePositiveAcks;
    return true;
}

// Steps 23 and 24: what asserting the record among the service's remote endpoints needs, the
// lease and its kind.
void PRESPsEnableWriter_remoteProperty(PRESPsEnableWriterWork &w) {
    PRESPsServiceWriterRW *writer = w.writer;
    PRESPsServiceEndpointEnabling *enabling = w.enabling;
    // Asserting as remote needs the matched flag and a writer that is announced, and
    // assertedAsRemote on top of that. An unannounced writer therefore gets false for both.
    enabling->matched = (writer->writerFlags & PRES_ENDPOINT_FLAG_MATCHED) != 0 && enabling->announce;
    enabling->assertAsRemote = enabling->matched && writer->assertedAsRemote != 0;
    // Converts the property the discovery step has just filled, so this must come after it. The
    // channels' last available numbers are taken at this moment, after the engine writers exist.
    PRESPsRemoteWriterProperty_fromLocalProperty(&enabling->remoteWriterProperty, &enabling->writerProperty,
                                                 writer->channels.lastAvailableSn, writer->channels.count);
    // Points into the same enabling object, so the completion of enabling can treat it as a
    // generic endpoint property. It would be wrong after a copy of that object.
    enabling->remoteEndpointProperty = &enabling->remoteWriterProperty;
    enabling->livelinessLeaseDuration = writer->livelinessLeaseDuration;
    enabling->livelinessKind = writer->livelinessKind;
}

}  // namespace

// Entry point of the writer's part of enabling. False means a step failed; before the enabled
// state is set, that also undoes the earlier steps. On success the writer is enabled and the
// enabling object holds the discovery and remote properties, the lease and the flags for the
// common completion. The cursor is not used.
bool PRESPsService_enableLocalWriterWithCursor(PRESPsService *service,
                                               PRESPsServiceEndpointEnabling *enabling, REDACursor *,
                                               PRESPsServiceWriterRW *writer, REDAWorker *worker) {
    const uint32_t objectId = enabling->guid.objectId;
    // Declared before w, which refers to it, and local on purpose: its destructor runs at each
    // return below, so the steps only have to return false.
    PRESPsEnableWriterMade made;
    made.service = service;
    made.writer = writer;
    made.worker = worker;
    made.objectId = objectId;
    PRESPsEnableWriterWork w = {service,
                                enabling,
                                writer,
                                worker,
                                made,
                                objectId,
                                !PRESPsEnableWriter_isKeyless(objectId),
                                (writer->writerFlags & PRES_ENDPOINT_FLAG_ANONYMOUS) != 0};

    // 2-4. Channels, encapsulations and the type plug-in.
    if (!PRESPsEnableWriter_channels(writer, ENABLE_METHOD) ||
        !PRESPsEnableWriter_encapsulations(service, enabling, writer, &w.transports, &w.transportCount,
                                           ENABLE_METHOD) ||
        !PRESPsEnableWriter_attachTypePlugin(w)) {
        // The attach comes last of the three because it passes on the channel count and the
        // encapsulation list. At this point a failure has at most these to undo.
        return false;
    }
    // 5-10. Keep duration, the buffer modes, the send window, the driver property and the pool
    // of the writers waiting for acknowledgements.
    PRESPsEnableWriter_keepDuration(writer);
    if (!PRESPsEnableWriter_readBufferModes(w)) {
        return false;
    }
    // Before the driver property, which receives the returned window. The call also stores the
    // effective windows in the record, where the reliable engine property finds them.
    const int32_t driverSendWindow = PRESPsEnableWriter_sendWindow(writer);
    PRESPsEnableWriter_driverProperty(service->participant, writer, w.keyed, w.enforceMaxDataBytes,
                                      driverSendWindow, objectId, &w.driverProperty);
    // After the driver property, because filling that starts by resetting it to its defaults and
    // would wipe out the message room.
    PRESPsEnableWriter_batchMessageRoom(w);
    PRESPsEnableWriter_synchronousSampleRoom(w);
    // 11-14. The history plug-in, the cached cookie pool, the history's callbacks and driver.
    if (!PRESPsEnableWriter_createWaitForAckPool(w) || !PRESPsEnableWriter_findHistoryPlugin(w) ||
        !PRESPsEnableWriter_createCookiePool(w) ||
        !PRESPsEnableWriter_createHistoryDriver(w, PRESPsEnableWriter_historyCallbacks(w))) {
        return false;
    }
    // 15-19. The engine property, asynchronous publishing and batch flushing, the locators and
    // the engine writers.
    PRESPsEnableWriter_engineProperty(w);
    // The chain stops at the first failure. Publishing thread and locators must be settled before
    // the engine writers, which are created from the property these steps fill.
    if (!PRESPsEnableWriter_asynchronousPublishing(w) || !PRESPsEnableWriter_asynchronousBatchFlushing(w) ||
        !PRESPsEnableWriter_locators(w) || !PRESPsEnableWriter_createEngineWriters(w)) {
        return false;
    }
    // 20-24. The enabled state, the discovery property and what asserting the record needs.
    if (!PRESPsEnableWriter_markEnabled(w) || !PRESPsEnableWriter_discoveryProperty(w)) {
        // The two failures differ: if marking the writer enabled fails everything is undone, while
        // a failure in the discovery property leaves the writer enabled with what was made.
        return false;
    }
    PRESPsEnableWriter_remoteProperty(w);
    return true;
}

#pragma once
// Enabling a local writer: the writer's own steps between the common steps and the completion of
// enabling (history, encapsulations, engine writers, asynchronous publishing and flushing), and
// the reading of the per-encapsulation memory-management properties.

#include <cstdint>

#include "platform/reda/inline_list.h"
#include "platform/reda/sequence_number.h"
#include "pres/service/ps_local_endpoint.h"
#include "pres/service/ps_service.h"
#include "wire/cdr/type_plugin.h"
#include "writer_history/plugin/plugin.h"

// The writer-history plug-in names a writer may ask for.
constexpr const char *PRES_PS_WRITER_HISTORY_PLUGIN_NAME_PROPERTY = "dds.data_writer.history.plugin_name";
constexpr const char *PRES_PS_WRITER_HISTORY_MEMORY_PLUGIN_NAME =
    "dds.data_writer.history.memory_plugin.builtin";
constexpr const char *PRES_PS_WRITER_HISTORY_ODBC_PLUGIN_NAME = "dds.data_writer.history.odbc_plugin.builtin";

// The fast-pool properties read from the writer's own property list.
constexpr const char *PRES_PS_WRITER_BUFFER_GET_MODE_PROPERTY =
    "dds.data_writer.history.memory_manager.fast_pool.buffer_get_mode";
constexpr const char *PRES_PS_WRITER_BUFFER_RETURN_MODE_PROPERTY =
    "dds.data_writer.history.memory_manager.fast_pool.buffer_return_mode";
constexpr const char *PRES_PS_WRITER_ZERO_COPY_PROPERTY =
    "dds.data_writer.history.memory_manager.fast_pool.zero_copy";

// Values parsed in place up to this length; longer ones in a heap copy.
constexpr int32_t PRES_PS_ENCAPSULATION_PROPERTY_LOCAL_LENGTH = 512;

// Sets the get mode, return mode and zero-copy value of the entries from the writer's fast-pool
// properties. False (logged) for an id that does not parse, an id the writer does not serialize
// with (get and return mode, zero copy) or a failed allocation; a pair with an invalid mode is
// skipped.
bool PRESPsService_getEncapsulationInfoFromProperties(PRESPsService *service,
                                                      PRESPsServiceEncapsulationInfo *entries,
                                                      int32_t entryCount,
                                                      const PRESPsServiceWriterRW *writer);

// The writer-history plug-in the writer asks for ("dds.data_writer.history.plugin_name" of the
// writer, then of the participant, else the in-memory one), checked against the writer's
// batching, channels and encapsulation buffer modes; the durable plug-in is created and
// registered on first use. NULL (logged) when refused or missing; *nameOut is the name used.
WriterHistoryPlugin *PRESPsService_getWriterHistoryPlugin(PRESPsService *service, const char **nameOut,
                                                          const PRESPsServiceWriterRW *writer,
                                                          const PRESPsServiceEncapsulationInfo *entries,
                                                          int32_t entryCount, const char *methodName);

struct PRESPsServiceEndpointEnabling;
struct REDACursor;
struct REDAWorker;

// The writer property's key-hash settings: of the discovery data writers, of the
// inter-participant writer, and of every other writer.
constexpr const char *PRES_PS_WRITER_ENFORCE_MAX_DATA_BYTES_PROPERTY =
    "dds.data_writer.history.memory_manager.batch.enforce_max_data_bytes";
constexpr uint32_t PRES_PS_INTER_PARTICIPANT_WRITER_OBJECT_ID = 0x000200C2;

// One request of a thread waiting for a writer's acknowledgements (or asynchronous sends), as
// the buffers of the pool "WaitForAcknowledgement BufferPool" hold it: the node of the
// writer's request list, the buffer's own address in the fourth word, the callback run when no
// channel is left to wait for, and per channel the sequence number it waits to be passed
// ({0x7fffffff, 0xffffffff}: not waited for, or passed already). The per-channel targets follow
// the record in its buffer, one per channel of the writer the pool was made for. The list and
// the requests are read and changed only inside the writer's exclusive area.
struct PRESPsServiceWaitForAckRequest;
struct PRESPsServiceWaitForAckCallbackPair;
typedef void (*PRESPsServiceWaitForAckCallback)(PRESPsServiceWaitForAckRequest *request,
                                                PRESPsServiceWaitForAckCallbackPair *pair, void *storage,
                                                int32_t zero, REDAWorker *worker);
struct PRESPsServiceWaitForAckCallbackPair {
    PRESPsServiceWaitForAckCallback callback;
    void *data;  // the service, stored when the callback is called
};
struct PRESPsServiceWaitForAckRequest {
    REDAInlineListNode node;  // first: in the writer's request list
    void *self;
    PRESPsServiceWaitForAckCallbackPair pair;
    void *storage;            // the waiting thread's
    int32_t channelsAwaited;  // channels whose target was not passed yet
    int32_t channelCount;     // entries of targets
    REDASequenceNumber *targets;
    // 1 at registration; the callback acts only when it falls to 0, so that a request completed
    // twice wakes its thread once.
    int32_t remaining;
};

// The size of one buffer of the pool of a writer with channelCount channels (at least one).
int32_t PRESPsService_getWaitForAckBufferSize(int32_t channelCount);
// The initializer of the pool's buffers: stores the buffer's address in its fourth word and
// points the targets just past the record.
void *PRESPsService_initializeWaitForAckBuffer(void *buffer);


#pragma once
// Waiting for a writer's (or every writer of a publisher's) samples to be acknowledged by the
// reliable readers, or sent by the asynchronous publisher.
//
// A waiting call registers one request per writer in the writer's request list (the requests
// come from the writer's "WaitForAcknowledgement BufferPool"); the service's writer-sample
// listener completes a request once every session passed the sequence number it waited for,
// and the request's callback gives the waiting thread's semaphore, the per-worker semaphore of
// the service that a write waiting for room uses too. The waiting thread holds no record while
// it sleeps, and always takes its requests back after waking, whatever the outcome.

#include <cstdint>

#include "platform/osapi/clock.h"
#include "platform/reda/inline_list.h"
#include "platform/reda/weak_reference.h"
#include "pres/service/ps_enable_writer.h"

struct PRESPsService;
struct PRESPsServiceWriterRW;
struct PRESPsWriter;
struct PRESPsWriterGroup;
struct QAVOsapiSemaphore;
struct REDAWorker;

// What is waited for.
constexpr int32_t PRES_PS_WRITER_WAIT_FOR_ACKNOWLEDGMENTS = 0;
constexpr int32_t PRES_PS_WRITER_WAIT_FOR_ASYNCHRONOUS_PUBLISHING = 1;

// Who waits, as a request's storage word holds it: the publisher of a publisher-wide wait
// (invalid for a wait on one writer) and the waiting thread's semaphore. It lives on the
// waiting thread's stack for the length of the call.
struct PRESPsWriterWaiter {
    REDAWeakReference publisherWR;
    QAVOsapiSemaphore *semaphore;
};

// A publisher-wide wait in the publisher record's waiter list (a buffer of the service's
// "WriterGroup WaitFor BufferPool"): the writers whose requests are still open, and the
// semaphore that is given when none is left. Read and changed under the publisher's claim.
struct PRESPsWriterGroupWaiter {
    REDAInlineListNode node;  // first: in the publisher record's waiter list
    int32_t writerCount;
    QAVOsapiSemaphore *semaphore;
};

// Blocks the calling thread until what the writer wrote before the call is acknowledged (kind
// PRES_PS_WRITER_WAIT_FOR_ACKNOWLEDGMENTS) or sent (PRES_PS_WRITER_WAIT_FOR_ASYNCHRONOUS_
// PUBLISHING), or the timeout (infinite: none) passes, counted on the service's internal clock
// (a wait woken without ending sleeps again only for what is left of it). PRES_RETCODE_OK when
// done or when there is nothing to wait for, PRES_RETCODE_TIMEOUT, PRES_RETCODE_OUT_OF_RESOURCES
// when no request is available, PRES_RETCODE_ERROR otherwise.
int32_t PRESPsWriter_waitFor(PRESPsWriter *writer, int32_t kind, const QAVClockTime *timeout,
                             REDAWorker *worker);
int32_t PRESPsWriter_waitForAcknowledgments(PRESPsWriter *writer, const QAVClockTime *timeout,
                                            REDAWorker *worker);
int32_t PRESPsWriter_waitForAsynchronousPublishing(PRESPsWriter *writer, const QAVClockTime *timeout,
                                                   REDAWorker *worker);

// The same over every writer of the publisher: done when every writer concerned is done.
int32_t PRESPsWriterGroup_waitFor(PRESPsWriterGroup *publisher, int32_t kind, const QAVClockTime *timeout,
                                  REDAWorker *worker);
int32_t PRESPsWriterGroup_waitForAcknowledgments(PRESPsWriterGroup *publisher, const QAVClockTime *timeout,
                                                 REDAWorker *worker);
int32_t PRESPsWriterGroup_waitForAsynchronousPublishing(PRESPsWriterGroup *publisher,
                                                        const QAVClockTime *timeout, REDAWorker *worker);

// Registers a request of the waiter with the writer (record claimed by the caller): per session
// the highest number handed to the session's services (channels.sendSn) while the session has
// samples not yet reclaimable, else {0x7fffffff, 0xffffffff}; appended to the writer's request
// list. *countOut receives the
// writer's count of samples not yet reclaimable. PRES_RETCODE_OK when registered;
// PRES_RETCODE_ERROR for a writer that is not reliable or with nothing to wait for (count 0);
// PRES_RETCODE_OUT_OF_RESOURCES when the pool is empty.
int32_t PRESPsWriter_registerWaitForAckCallback(PRESPsServiceWriterRW *writer, PRESPsService *service,
                                                const PRESPsServiceWaitForAckCallbackPair *callback,
                                                PRESPsWriterWaiter *waiter, int32_t *countOut);
// Takes back the first request of the writer whose waiter has the waiter's semaphore (if any).
// PRES_RETCODE_OK.
int32_t PRESPsWriter_unregisterWaitForAckCallback(PRESPsServiceWriterRW *writer,
                                                  const PRESPsWriterWaiter *waiter);

// The callbacks of completed requests (storage: the PRESPsWriterWaiter): the writer wait's
// gives the waiter's semaphore; the publisher wait's counts the writer out of the publisher's
// waiter and gives the semaphore when it was the last one.
void PRESPsWriter_waitForUnblock(PRESPsServiceWaitForAckRequest *request,
                                 PRESPsServiceWaitForAckCallbackPair *pair, void *storage, int32_t zero,
                                 REDAWorker *worker);
void PRESPsWriterGroup_waitForUnblock(PRESPsServiceWaitForAckRequest *request,
                                      PRESPsServiceWaitForAckCallbackPair *pair, void *storage, int32_t zero,
                                      REDAWorker *worker);

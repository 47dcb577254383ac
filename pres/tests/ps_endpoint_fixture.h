#pragma once
// Local endpoints on a real enabled service (its reliability-engine services made, unless a
// test clears enableServiceAtSetUp): the service fixture, a registered type and a user topic
// "Topic", and helpers that make groups and endpoints through the service's table and reach
// an endpoint's record through its handle (the handle lives inside the record). Tear-down
// destroys every group with its endpoints so that the service can shut down.

#include <gtest/gtest.h>

#include <cstddef>
#include <utility>
#include <vector>

#include "platform/event/event_generator.h"
#include "platform/osapi/semaphore.h"
#include "pres/participant/topic.h"
#include "pres/service/ps_endpoint_property.h"
#include "pres/service/ps_group.h"
#include "pres/service/ps_local_endpoint.h"
#include "pres/tests/ps_group_fakes.h"
#include "pres/tests/ps_service_fixture.h"

namespace prestest {

// The largest serialized sample of the fixture's type, whatever the encapsulation, unless a test
// gives the plug-in its own size function in configure().
constexpr uint32_t PS_ENDPOINT_TEST_SAMPLE_MAX_SIZE = 100;

class PsEndpointTest : public ::testing::Test {
protected:
    // Tests change f.property here before the service is made.
    virtual void configure() {}
    void SetUp() override;
    void TearDown() override;

    PRESService *table() { return f.table(); }
    PRESPsService *service() { return f.service; }
    REDAWorker *worker() { return f.worker; }

    // A user publisher or subscriber with the given partition text ("" none).
    PRESGroup *writerGroup(const char *partition = "", int32_t autoenable = 1);
    PRESGroup *readerGroup(const char *partition = "", int32_t autoenable = 1);
    // A publisher or subscriber without partition, made without automatic enabling of its
    // endpoints and then enabled itself; NULL (a test failure) when either step fails.
    PRESGroup *enabledGroup(bool writers);
    PRESLocalEndpoint *create(PRESGroup *group, MIGEntityId kindOrObjectId, const void *property,
                              int32_t *failReason = nullptr, int32_t *autoenable = nullptr,
                              const void *listener = nullptr, uint32_t listenerMask = 0);

    static PRESPsServiceWriterRW *writerRecord(PRESLocalEndpoint *endpoint) {
        return reinterpret_cast<PRESPsServiceWriterRW *>(reinterpret_cast<char *>(endpoint) -
                                                         offsetof(PRESPsServiceWriterRW, handleStorage));
    }
    static PRESPsServiceReaderRW *readerRecord(PRESLocalEndpoint *endpoint) {
        return reinterpret_cast<PRESPsServiceReaderRW *>(reinterpret_cast<char *>(endpoint) -
                                                         offsetof(PRESPsServiceReaderRW, handleStorage));
    }
    // The group's record, found through its handle.
    static PRESPsWriterGroupRW *writerGroupRecord(PRESGroup *group) {
        return reinterpret_cast<PRESPsWriterGroupRW *>(reinterpret_cast<char *>(group) -
                                                       offsetof(PRESPsWriterGroupRW, handleStorage));
    }
    static PRESPsReaderGroupRW *readerGroupRecord(PRESGroup *group) {
        return reinterpret_cast<PRESPsReaderGroupRW *>(reinterpret_cast<char *>(group) -
                                                       offsetof(PRESPsReaderGroupRW, handleStorage));
    }

    // The 32 storage octets of one queued event.
    using EventStorage = std::vector<unsigned char>;
    // The queued events of that listener on the facade's passive generator, the first posted
    // first, taken off the queue; with timesOut, each one's {time, snooze} too.
    std::vector<EventStorage> takeEvents(
        QAVEventGeneratorListener *listener,
        std::vector<std::pair<QAVClockTime, QAVClockTime>> *timesOut = nullptr);

    // The record a writer operation keeps in "pres semaphore" while it waits: keyed and valued
    // by the waiting worker's semaphore. Its weak reference, {NULL, ...} when it could not be made.
    REDAWeakReference assertSemaphoreRecord(QAVOsapiSemaphore *semaphore, REDAWorker *waitingWorker);

    // The topic's count of local endpoints, read through the participant's table.
    int32_t topicEndpointCount();
    // The reference count of a partition record; -1 when the reference names none.
    int32_t partitionCount(const REDAWeakReference &reference);
    int32_t partitionRecords();
    // Records in "pres psWriter" (or "pres psReader"), removed ones not counted.
    int32_t endpointRecords(bool writers);

    PsServiceFixture f;
    // Set-up enables the service (its engine services, which a writer's enabling needs); tests of
    // what a disabled service does clear this in configure().
    bool enableService = true;
    PRESTypePlugin plugin = {};
    bool typeRegistered = false;
    PRESTopic *topic = nullptr;
};

}  // namespace prestest

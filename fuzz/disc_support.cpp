/*
 * Attaches a type plug-in directly, without a real participant, and then inspects the buffer pools
 * behind the endpoint data it returned. A target attaches its readers first, runs its input
 * through the plug-ins and returns what it took; a pool that is then not full points to a buffer
 * still held.
 */
#include "fuzz/disc_support.h"

#include <cstdio>
#include <cstdlib>

#include "disc/builtin/disc_parameter.h"

namespace {

// The cast is unchecked: the caller must name the pool type that belongs to the plug-in the
// endpoint data came from.
template <typename Pools>
const Pools *FuzzDisc_poolsOf(PRESTypePluginEndpointData endpointData) {
    return static_cast<const Pools *>(static_cast<DISCBuiltinTopicPluginEndpointData *>(endpointData)->pools);
}

}  // namespace

PRESTypePluginEndpointData FuzzDisc_attachReader(PRESTypePlugin *plugin, const PRESPropertyEntry *limits,
                                                 int32_t limitCount, int32_t maxSamples) {
    if (plugin == nullptr) {
        fputs("fuzz: no type plug-in\n", stderr);
        abort();
    }
    PRESTypePluginEndpointInfo info{};
    info.endpointKind = PRES_TYPEPLUGIN_ENDPOINT_READER;
    info.initialSamples = 1;
    info.maxSamples = maxSamples;
    info.properties.count = limitCount;
    info.properties.entries = limits;
    // The participant info is null, so the plug-in has to manage with its defaults; the limits
    // reach it through the endpoint info alone.
    PRESTypePluginParticipantData participantData =
        plugin->onParticipantAttached(nullptr, nullptr, 1, nullptr, nullptr);
    PRESTypePluginEndpointData endpointData = plugin->onEndpointAttached(participantData, &info, 1, nullptr);
    if (endpointData == nullptr) {
        fputs("fuzz: no endpoint data\n", stderr);
        abort();
    }
    return endpointData;
}

bool FuzzDisc_allBack(const REDAFastBufferPool *pool) {
    // The stack holds the free buffers, so its height is their number. With 8 buffers and 2 of
    // them out the height is 6, and the answer is false.
    return pool == nullptr || pool->freeStackTop - pool->freeStack == pool->bufferCount;
}

// The three arguments are of one type but not interchangeable, since each is cast to its own pool
// structure. A pool left null passes, but defaultEndpointData and its pools are followed without a
// check and must exist. A new pool in one of these structures has to be added to the list, or its
// buffers go unwatched.
bool FuzzDisc_everyBufferBack(PRESTypePluginEndpointData participantData,
                              PRESTypePluginEndpointData publicationData,
                              PRESTypePluginEndpointData subscriptionData) {
    const auto *participant = FuzzDisc_poolsOf<DISCParticipantDataPools>(participantData);
    const auto *publication = FuzzDisc_poolsOf<DISCPublicationDataPools>(publicationData);
    const auto *subscription = FuzzDisc_poolsOf<DISCSubscriptionDataPools>(subscriptionData);
    for (const REDAFastBufferPool *pool : {
             participant->defaultEndpointData->pools->samplePool,
             participant->parameterPool,
             participant->userDataPool,
             participant->propertyPool,
             participant->participantNamePool,
             publication->defaultEndpointData->pools->samplePool,
             publication->parameterPool,
             publication->topicNamePool,
             publication->typeNamePool,
             publication->userDataPool,
             publication->groupDataPool,
             publication->topicDataPool,
             publication->partitionPool,
             publication->typeCodePool,
             publication->propertyPool,
             publication->locatorFilterPool,
             subscription->defaultEndpointData->pools->samplePool,
             subscription->parameterPool,
             subscription->topicNamePool,
             subscription->typeNamePool,
             subscription->userDataPool,
             subscription->groupDataPool,
             subscription->topicDataPool,
             subscription->partitionPool,
             subscription->contentFilterPropertyPool,
             subscription->typeCodePool,
             subscription->propertyPool,
         }) {
        if (!FuzzDisc_allBack(pool)) {
            return false;
        }
    }
    return true;
}

#pragma once
// Test fixture of the publication and subscription lists: the plug-in's pools built by hand
// with small limits, samples taken from them and given back (every buffer, so a leak shows as a
// pool that does not fill up again), samples with every value set, a field-by-field comparison,
// and a small builder of received lists in either byte order.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "disc/builtin/disc_parameter.h"
#include "disc/builtin/endpoint_data.h"

struct REDAFastBufferPool;

// Small limits, so that tests can reach them.
constexpr int32_t DISC_TEST_DATA_MAX = 32;
constexpr int32_t DISC_TEST_PARTITION_MAX = 32;
constexpr int32_t DISC_TEST_MAX_PARTITIONS = 4;
constexpr int32_t DISC_TEST_TYPE_CODE_MAX = 64;
constexpr int32_t DISC_TEST_PROPERTY_LIST_MAX = 4;
constexpr int32_t DISC_TEST_PROPERTY_STRING_MAX = 64;
constexpr int32_t DISC_TEST_FILTER_SEQ_MAX = 2;
constexpr int32_t DISC_TEST_FILTER_EXP_MAX = 32;
constexpr int32_t DISC_TEST_CONTENT_FILTER_MAX = 96;
// Samples each pool holds; a test that takes more fails to get one.
constexpr int32_t DISC_TEST_POOL_BUFFERS = 4;

// The free buffers of a pool, to see that everything taken came back.
int32_t DISCTest_freeBuffers(const REDAFastBufferPool *pool);

// Both topics' pools, as the plug-in would build them for one discovery endpoint.
class DISCEndpointPoolsFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Samples with a parameter record and name buffers, every value at its default.
    DISCBuiltinTopicPublicationData *newPublication();
    DISCBuiltinTopicSubscriptionData *newSubscription();
    // Gives back the sample, its record and every buffer the record holds.
    void release(DISCBuiltinTopicPublicationData *sample);
    void release(DISCBuiltinTopicSubscriptionData *sample);

    // Every value set to something other than its default, pooled values included.
    void fillPublication(DISCBuiltinTopicPublicationData *sample);
    void fillSubscription(DISCBuiltinTopicSubscriptionData *sample);

    // Serializes with the encapsulation header in the byte order; empty when the writer fails.
    std::vector<char> serialize(const DISCBuiltinTopicPublicationData *sample, uint8_t byteOrder);
    std::vector<char> serialize(const DISCBuiltinTopicSubscriptionData *sample, uint8_t byteOrder);
    // Reads a whole serialized sample (with its encapsulation header) into sample.
    int deserialize(DISCBuiltinTopicPublicationData *sample, std::vector<char> octets);
    int deserialize(DISCBuiltinTopicSubscriptionData *sample, std::vector<char> octets);

    // Gives a sample's record its own buffers for every pooled value, as a copy destination needs.
    void giveBuffers(DISCBuiltinTopicPublicationData *sample);
    void giveBuffers(DISCBuiltinTopicSubscriptionData *sample);

    // Whether every pool has all its buffers back.
    void expectAllReturned() const;

    DISCPublicationDataPools publicationPools_ = {};
    DISCSubscriptionDataPools subscriptionPools_ = {};
    DISCBuiltinTopicPluginEndpointData publicationEndpoint_ = {};
    DISCBuiltinTopicPluginEndpointData subscriptionEndpoint_ = {};

private:
    std::vector<DISCBuiltinTopicPublicationData *> publications_;
    std::vector<DISCBuiltinTopicSubscriptionData *> subscriptions_;
    std::vector<REDAFastBufferPool *> allPools_;
    std::vector<int32_t> initialFree_;
};

// Field-by-field comparisons (every field but the type code pointer: its octets are compared).
void DISCTest_expectSamePublication(const DISCBuiltinTopicPublicationData *expected,
                                    const DISCBuiltinTopicPublicationData *actual);
void DISCTest_expectSameSubscription(const DISCBuiltinTopicSubscriptionData *expected,
                                     const DISCBuiltinTopicSubscriptionData *actual);

// A received list, parameter by parameter, in its byte order: encapsulation header first.
class DISCTestList {
public:
    explicit DISCTestList(bool bigEndian);
    // A parameter with these value octets (padded to 4; the length says the padded size).
    DISCTestList &parameter(uint16_t parameterId, const std::vector<uint8_t> &value);
    // A parameter whose length field says length, whatever the value octets.
    DISCTestList &parameterWithLength(uint16_t parameterId, uint16_t length,
                                      const std::vector<uint8_t> &value);
    DISCTestList &word(uint16_t parameterId, uint32_t value);
    DISCTestList &guid(uint16_t parameterId, const MIGGuid &guid);
    DISCTestList &twoOctets(uint16_t parameterId, uint8_t first, uint8_t second);
    DISCTestList &locator(uint16_t parameterId, int32_t kind, uint32_t port, uint8_t lastAddressOctet,
                          const std::vector<uint16_t> &encapsulations = {}, bool withEncapsulations = false);
    DISCTestList &string(uint16_t parameterId, const std::string &text);
    DISCTestList &sentinel();
    std::vector<char> octets() const { return octets_; }

    // A value's octets in the list's byte order.
    std::vector<uint8_t> wordOctets(uint32_t value) const;

private:
    bool bigEndian_;
    std::vector<char> octets_;
};

// The parameter ids of a serialized list in order, without the sentinel; empty on a malformed list.
std::vector<uint16_t> DISCTest_parameterIds(const std::vector<char> &octets);

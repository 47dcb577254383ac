// The publication and subscription built-in topic samples: their converters from discovery
// records into pooled samples (bounded by the reader's buffers, every buffer given back), their
// copies and their conversions from remote endpoint properties.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "dds_c/dds_builtin_publication.h"
#include "dds_c/dds_builtin_subscription.h"
#include "dds_c/dds_string.h"
#include "dds_c/dds_string_seq.h"
#include "dds_c/qos/qos_policy_presentation.h"
#include "dds_c/types/builtin_publication_plugin.h"
#include "platform/osapi/heap.h"
#include "platform/reda/fast_buffer_pool.h"
#include "platform/tests/log_capture.h"
#include "wire/cdr/disc_builtin.h"
#include "wire/cdr/typecode.h"

namespace {

// A substring match, so a test's expected reason needs only the distinctive part of the message.
bool logged(const LogCapture &log, const char *text) {
    return log.text().find(text) != std::string::npos;
}

// The standard policies' defaults in presentation form, as a discovery record or a remote
// endpoint property carries them.
template <class P>
void defaultPolicies(P &p) {
    // P may be a discovery parameter or a remote endpoint property; the template needs only that
    // they name these six members alike. A failed ASSERT in a helper returns from the helper
    // alone: the test is marked as failed but continues with the remaining policies unfilled.
    const DDS_DurabilityQosPolicy durability = DDS_DurabilityQosPolicy_INITIALIZER;
    const DDS_ReliabilityQosPolicy reliability = DDS_ReliabilityQosPolicy_INITIALIZER;
    const DDS_LivelinessQosPolicy liveliness = DDS_LivelinessQosPolicy_INITIALIZER;
    const DDS_PresentationQosPolicy presentation = DDS_PresentationQosPolicy_INITIALIZER;
    const DDS_DestinationOrderQosPolicy order = DDS_DestinationOrderQosPolicy_INITIALIZER;
    const DDS_ServiceQosPolicy service = DDS_ServiceQosPolicy_INITIALIZER;
    ASSERT_EQ(DDS_DurabilityQosPolicy_to_presentation_qos_policy(&durability, &p.durability), DDS_RETCODE_OK);
    ASSERT_EQ(DDS_ReliabilityQosPolicy_to_presentation_qos_policy(&reliability, &p.reliability),
              DDS_RETCODE_OK);
    ASSERT_EQ(LivelinessQosPolicy_to_presentation_qos_policy(&liveliness, &p.liveliness), DDS_RETCODE_OK);
    ASSERT_EQ(PresentationQosPolicy_to_presentation_qos_policy(&presentation, &p.presentation),
              DDS_RETCODE_OK);
    ASSERT_EQ(DDS_DestinationOrderQosPolicy_to_presentation_qos_policy(&order, &p.destinationOrder),
              DDS_RETCODE_OK);
    ASSERT_EQ(DDS_ServiceQosPolicy_to_presentation_qos_policy(&service, &p.serviceKind), DDS_RETCODE_OK);
}

// Separate from defaultPolicies because a discovery parameter holds the whole ownership policy,
// while a remote endpoint property holds just its kind. The property tests convert into a local
// policy and copy the kind across.
void defaultOwnership(PRESOwnershipQosPolicy *pres) {
    const DDS_OwnershipQosPolicy ownership = DDS_OwnershipQosPolicy_INITIALIZER;
    ASSERT_EQ(OwnershipQosPolicy_to_presentation_qos_policy(&ownership, pres), DDS_RETCODE_OK);
}

// Used for the writer side only, that is the publication parameter and the remote writer property;
// the subscription tests have no such member to fill.
void defaultDurabilityService(PRESPsDurabilityServiceQosPolicy *pres) {
    const DDS_DurabilityServiceQosPolicy service = DDS_DurabilityServiceQosPolicy_INITIALIZER;
    ASSERT_EQ(DDS_DurabilityServiceQosPolicy_to_presentation_qos_policy(&service, pres), DDS_RETCODE_OK);
}

// Finalizes a record on every way out of a test.
template <class T, void (*Finalize)(T *)>
struct Finalized {
    // Not initialized by the wrapper. A test must call one of the initialize functions on it
    // before it can leave scope, since the destructor finalizes whatever it finds.
    T record;
    Finalized() = default;
    // A copy would share the record's buffers, and both destructors would then finalize them.
    Finalized(const Finalized &) = delete;
    Finalized &operator=(const Finalized &) = delete;
    ~Finalized() { Finalize(&record); }
};
using PublicationRecord =
    Finalized<DDS_PublicationBuiltinTopicData, DDS_PublicationBuiltinTopicData_finalize>;
using SubscriptionRecord =
    Finalized<DDS_SubscriptionBuiltinTopicData, DDS_SubscriptionBuiltinTopicData_finalize>;

// Buffers of pool that are out (taken and not given back).
int32_t outstanding(const REDAFastBufferPool *pool) {
    // A pool that was not created counts as nothing lent, so a test can sum all pools even when
    // its reader was attached without some of them.
    if (pool == nullptr) {
        return 0;
    }
    // Free buffers lie on a stack between freeStack and freeStackTop, and whatever is not there
    // has been lent. With 4 buffers and 3 on the stack, 4 - 3 = 1 is out.
    return pool->bufferCount - static_cast<int32_t>(pool->freeStackTop - pool->freeStack);
}

// The sizing every fixture attaches its reader with.
constexpr int32_t USER_DATA_MAX = 8;
// The three octet limits differ (8, 6 and 5), so a limit that reached the wrong pool would make
// one of the bound cases fail.
constexpr int32_t GROUP_DATA_MAX = 6;
constexpr int32_t TOPIC_DATA_MAX = 5;
constexpr int32_t MAX_PARTITIONS = 64;
// Includes the terminator: a text of 255 characters is accepted and one of 256 is refused.
constexpr int32_t PARTITION_MAX = 256;
constexpr int32_t TYPE_CODE_MAX = 64;
constexpr int32_t PROPERTY_LIST_MAX = 2;
constexpr int32_t PROPERTY_STRING_MAX = 64;
constexpr int32_t FILTER_SEQ_MAX = 2;
// Counts characters without the terminator, unlike PARTITION_MAX: an expression of 10 characters
// is accepted even though its descriptor says 11.
constexpr int32_t FILTER_EXP_MAX = 10;
// Covers all filter strings together with their terminators. The names "c", "t" and "DDSSQL" take
// 2 + 2 + 7 = 11, which leaves 117 for the expression and its terminator.
constexpr int32_t CFT_MAX = 128;

// What a discovery record lends its pointers from: names, octets, partition, properties, type
// code, filters. Everything lives as long as the fixture.
struct DiscoveryStorage {
    // Larger than the longest accepted name, 255 characters, so a bound case can write one of 256
    // plus its terminator in place.
    char topicName[300] = "Square";
    char typeName[300] = "ShapeType";
    std::vector<unsigned char> userData, groupData, topicData;
    std::string partition;
    std::vector<std::string> propertyNames, propertyValues;
    std::vector<PRESProperty> properties;
    std::vector<PRESLocatorFilter> filters;
    std::vector<std::string> expressions;
    char filterName[PRES_LOCATOR_FILTER_NAME_MAX_LENGTH] = "DDSSQL";
    // Owned by this object: serializedTypeCode replaces it and the destructor frees it. The
    // pointer given to a parameter is only borrowed.
    char *typeCode = nullptr;

    ~DiscoveryStorage() { QAVOsapiHeap_freeArray(typeCode); }

    static PRESSequenceOctet octets(std::vector<unsigned char> &v) {
        // An empty vector becomes zero lengths and a NULL buffer, the form in which a record
        // carries an absent member.
        return {static_cast<int32_t>(v.size()), static_cast<int32_t>(v.size()),
                v.empty() ? nullptr : v.data()};
    }
    PRESPartitionQosPolicy partitionPolicy() {
        // The first number has room for the terminator and the second does not: "red,green" gives
        // 10 and 9.
        return {static_cast<int32_t>(partition.size() + 1), static_cast<int32_t>(partition.size()),
                partition.empty() ? nullptr : partition.data()};
    }
    PRESSequenceProperty propertyList() {
        // Rebuilt on each call, and the entries point into the name and value strings. Those must
        // stay unchanged until the conversion has run, and there must be a value for each name.
        properties.clear();
        for (size_t i = 0; i < propertyNames.size(); ++i) {
            properties.push_back({propertyNames[i].data(), propertyValues[i].data(), 1});
        }
        return {static_cast<int32_t>(properties.size()),
                static_cast<int32_t>(properties.size()),
                properties.empty() ? nullptr : properties.data(),
                0,
                0,
                nullptr};
    }
    // count filters, each with one locator and an expression of expressionLength characters.
    PRESLocatorFilterQosProperty locatorFilter(int32_t count, int32_t expressionLength) {
        // Both vectors get their full size before the loop takes pointers into them; growing them
        // inside the loop could move the elements and leave those pointers dangling.
        filters.assign(static_cast<size_t>(count), PRESLocatorFilter{});
        expressions.assign(static_cast<size_t>(count),
                           std::string(static_cast<size_t>(expressionLength), 'x'));
        for (int32_t i = 0; i < count; ++i) {
            PRESLocatorFilter &f = filters[static_cast<size_t>(i)];
            f.locators.count = 1;
            f.locators.locators[0].transport = 1;
            // Each filter gets its own port, 7400 for the first and 7401 for the second, so
            // filters can be told apart.
            f.locators.locators[0].port = 7400 + static_cast<uint32_t>(i);
            std::string &e = expressions[static_cast<size_t>(i)];
            // Here both numbers count the terminator: locatorFilter(1, 4) yields the expression
            // "xxxx" with 5 and 5.
            f.expression = {expressionLength + 1, expressionLength + 1, e.data()};
        }
        return {count, count, filters.empty() ? nullptr : filters.data(), filterName, 0, 0, nullptr};
    }
    // A serialized type code of size octets in all.
    DDS_TypeCode *serializedTypeCode(uint16_t size) {
        // The previous stream is released first, so a pointer obtained from an earlier call must
        // no longer be used.
        QAVOsapiHeap_freeArray(typeCode);
        typeCode = QAVCdrTypeCode_newStream(size);
        return reinterpret_cast<DDS_TypeCode *>(typeCode);
    }
};

// Locator i has port 7410 + i and a last address octet of i + 1, so the second one is port 7411
// with octet 2.
PRESLocatorQosPolicy locatorList(int32_t count) {
    PRESLocatorQosPolicy list = {};
    list.count = count;
    // The count is stored as asked, but writing stops at the array's capacity. This lets a test
    // present a count past the limit, such as 5, without writing outside the array.
    for (int32_t i = 0; i < count && i < PRES_LOCATOR_QOS_POLICY_MAX_COUNT; ++i) {
        list.locators[i].transport = 1;
        list.locators[i].port = 7410 + static_cast<uint32_t>(i);
        list.locators[i].address.octets[15] = static_cast<unsigned char>(i + 1);
    }
    return list;
}

// The returned entries point into the static strings, which outlive the call but are rewritten by
// the next one. Entries from an earlier call must not be used after that; the fixture replaces its
// own copy each time it attaches.
std::vector<PRESPropertyEntry> readerProperties(int32_t cftMax) {
    static std::vector<std::string> values;
    values = {std::to_string(TOPIC_DATA_MAX),
              std::to_string(GROUP_DATA_MAX),
              std::to_string(USER_DATA_MAX),
              std::to_string(PARTITION_MAX),
              std::to_string(MAX_PARTITIONS),
              std::to_string(TYPE_CODE_MAX),
              std::to_string(PROPERTY_LIST_MAX),
              std::to_string(PROPERTY_STRING_MAX),
              std::to_string(FILTER_SEQ_MAX),
              std::to_string(FILTER_EXP_MAX),
              std::to_string(cftMax)};
    // Paired with values by position: index 3, for example, joins 256 with
    // DiscBuiltinPartitionMaxLength. A limit added to one list needs its partner at the same place
    // in the other.
    const char *names[] = {"DiscBuiltinTopicDataMaxLength",
                           "DiscBuiltinTopicGroupDataMaxLength",
                           "DiscBuiltinUserDataMaxLength",
                           "DiscBuiltinPartitionMaxLength",
                           "DiscBuiltinMaxPartitions",
                           "DiscBuiltinTypeCodeMaxLength",
                           "DiscBuiltinPropertyListMaxLength",
                           "DiscBuiltinPropertyStringMaxLength",
                           "DiscBuiltinLocatorFilterSeqMaxLength",
                           "DiscBuiltinLocatorFilterExpMaxLength",
                           "DiscBuiltinCFTPropertyMaxLength"};
    std::vector<PRESPropertyEntry> entries;
    for (size_t i = 0; i < values.size(); ++i) {
        entries.push_back({names[i], values[i].c_str(), 0});
    }
    return entries;
}

// A built-in reader's endpoint data of one of the two types, attached and detached around the
// test, with the sample taken from its pool and returned.
template <class Sample, class Pools, class Discovered>
class BuiltinReaderFixture : public ::testing::Test {
protected:
    using Attach = PRESTypePluginEndpointData (*)(PRESTypePluginParticipantData,
                                                  const PRESTypePluginEndpointInfo *, int, void *);
    using Detach = void (*)(PRESTypePluginEndpointData);
    using Get = void *(*)(PRESTypePluginEndpointData, void **);
    using Return = void (*)(PRESTypePluginEndpointData, void *, void *);

    // Describes a reader to the plug-in under test and keeps the matching functions for later use.
    // It overwrites the pools and the participant data, so a test that wants another sizing must
    // call TearDown first.
    void attach(Attach attachFn, Detach detachFn, Get getFn, Return returnFn, int32_t maxSamples = 4,
                int32_t cftMax = CFT_MAX) {
        detach_ = detachFn;
        get_ = getFn;
        return_ = returnFn;
        entries_ = readerProperties(cftMax);
        participantData_ = PRESTypePluginDefaultParticipantData_new(nullptr);
        PRESTypePluginEndpointInfo info = {};
        info.endpointKind = PRES_TYPEPLUGIN_ENDPOINT_READER;
        info.initialSamples = 1;
        info.maxSamples = maxSamples;
        info.properties = {static_cast<int32_t>(entries_.size()), entries_.data()};
        pools_ = static_cast<Pools *>(attachFn(participantData_, &info, 1, nullptr));
    }

    void TearDown() override {
        // The order matters: the sample goes back to its pool, then the endpoint that holds the
        // pool is detached, and last the participant data it was attached with is deleted.
        giveBack();
        // The framework runs TearDown even after a failed ASSERT in SetUp, so the endpoint may be
        // NULL here.
        if (pools_ != nullptr) {
            detach_(pools_);
        }
        PRESTypePluginDefaultParticipantData_delete(participantData_);
    }

    Sample *take() {
        // At most one sample is out at a time. Returning the old one first also keeps its handle
        // from being overwritten while it is still needed.
        giveBack();
        sample_ = static_cast<Sample *>(get_(pools_, &handle_));
        return sample_;
    }

    void giveBack() {
        if (sample_ != nullptr) {
            return_(pools_, sample_, handle_);
            // Clearing the pointer makes repeated calls harmless: tests return the sample
            // themselves, and take and TearDown call this again.
            sample_ = nullptr;
        }
    }

    // Kept as a member because the endpoint info handed to the plug-in points at this array.
    std::vector<PRESPropertyEntry> entries_;
    PRESTypePluginParticipantData participantData_ = nullptr;
    Pools *pools_ = nullptr;
    Sample *sample_ = nullptr;
    void *handle_ = nullptr;
    Detach detach_ = nullptr;
    Get get_ = nullptr;
    Return return_ = nullptr;
    DiscoveryStorage storage_;
    Discovered discovered_ = {};
};

// ---- publications ----

class PublicationConverterTest
    : public BuiltinReaderFixture<DDS_PublicationBuiltinTopicData,
                                  DDS_PublicationBuiltinTopicDataPluginEndpointData,
                                  DISCBuiltinTopicPublicationData> {
protected:
    void SetUp() override {
        attach(&DDS_PublicationBuiltinTopicDataPlugin_onEndpointAttached,
               &DDS_PublicationBuiltinTopicDataPlugin_onEndpointDetached,
               &DDS_PublicationBuiltinTopicDataPlugin_getSample,
               &DDS_PublicationBuiltinTopicDataPlugin_returnSample);
        ASSERT_NE(pools_, nullptr);
        resetParameter(storage_);
        parameter_.sendQueueSize = 1;
        // The two GUIDs share their first three words and differ in the last, so the key checks
        // can tell the participant (0x1c1) from the endpoint (0x102).
        discovered_.participantGuid = {{0x01020304, 0x05060708, 0x090a0b0c}, 0x000001c1};
        discovered_.endpointGuid = {{0x01020304, 0x05060708, 0x090a0b0c}, 0x00000102};
        // The record points at the fixture's parameter, so whatever a test changes there is seen
        // by the next convert() without being set again.
        discovered_.parameter = &parameter_;
    }

    void resetParameter(DiscoveryStorage &storage) {
        // Assigning a zeroed value clears every optional member while the object stays at the
        // address the discovery record holds. The storage passed in must live until the conversion
        // is done, since the names are borrowed from it.
        parameter_ = DISCPublicationParameter{};
        parameter_.topicName = storage.topicName;
        parameter_.typeName = storage.typeName;
        defaultPolicies(parameter_);
        defaultOwnership(&parameter_.ownership);
        defaultDurabilityService(&parameter_.durabilityService);
    }

    // Every member filled within the reader's sizing.
    void fillEverything() {
        // The amounts stay under the limits: 3, 2 and 1 octets against 8, 6 and 5, then 2
        // partitions against 64, 1 property against 2, 1 filter against 2 with an expression of 4
        // against 10, and a type code of 16 against 64.
        storage_.userData = {1, 2, 3};
        storage_.groupData = {4, 5};
        storage_.topicData = {6};
        storage_.partition = "red,green";
        storage_.propertyNames = {"color"};
        storage_.propertyValues = {"blue"};
        parameter_.userData = DiscoveryStorage::octets(storage_.userData);
        parameter_.groupData = DiscoveryStorage::octets(storage_.groupData);
        parameter_.topicData = DiscoveryStorage::octets(storage_.topicData);
        parameter_.partition = storage_.partitionPolicy();
        parameter_.property = storage_.propertyList();
        parameter_.unicastLocators = locatorList(2);
        parameter_.locatorFilter = storage_.locatorFilter(1, 4);
        parameter_.typeCode = storage_.serializedTypeCode(16);
        // Differs from the endpoint's own 0x102, so the test can see that the publisher key ends
        // in this id and not in the writer's.
        parameter_.groupEntityId = 0x00000203;
        parameter_.ownershipStrength = 7;
        parameter_.typeMaxSizeSerialized = 1234;
        // The high byte is the major version and the low byte the minor one, so 0x0201 is expected
        // back as 2 and 1.
        parameter_.protocolVersion = 0x0201;
        parameter_.vendorId = 0x0101;
        // Expected back as disable_positive_acks; the flag on the next line is expected back as
        // has_unknown_parameters.
        parameter_.vendorFlag = 1;
        parameter_.unsupportedParameterFlag = 1;
    }

    // Adds up all ten pools a publication sample borrows from. A pool added to the endpoint data
    // has to be added here too, or a buffer not returned to it would go unnoticed.
    int32_t buffersOut() const {
        const DDS_PublicationBuiltinTopicDataPluginEndpointData *e = pools_;
        return outstanding(e->userDataPool) + outstanding(e->groupDataPool) + outstanding(e->topicDataPool) +
               outstanding(e->partitionPtrPool) + outstanding(e->partitionStringsPool) +
               outstanding(e->typeCodePool) + outstanding(e->propertyPool) +
               outstanding(e->unicastLocatorsPool) + outstanding(e->locatorFilterPool) +
               outstanding(e->locatorFilterLocatorsPool);
    }

    // Needs a sample from take() first. A false result means the record was refused; the sample is
    // still out and must be given back like an accepted one.
    bool convert() { return DDS_PublicationBuiltinTopicDataTransform(sample_, &discovered_, pools_); }

    DISCPublicationParameter parameter_ = {};
};

// Follows one sample through its whole life: filled from lent buffers, deep-copied for an
// application, returned, then taken and filled again. Counting the buffers at each stage shows
// whether one was lost.
TEST_F(PublicationConverterTest, FillsEveryMemberFromLentBuffersAndGivesThemAllBack) {
    fillEverything();
    ASSERT_NE(take(), nullptr);
    ASSERT_TRUE(convert());
    const DDS_PublicationBuiltinTopicData &s = *sample_;
    EXPECT_EQ(s.key.value[3], 0x102u);
    EXPECT_EQ(s.participant_key.value[0], 0x01020304u);
    // The publisher has no GUID of its own in the record; its key joins the GUID's first three
    // words with the group entity id.
    EXPECT_EQ(s.publisher_key.value[2], 0x090a0b0cu);
    EXPECT_EQ(s.publisher_key.value[3], 0x203u);
    EXPECT_STREQ(s.topic_name, "Square");
    EXPECT_STREQ(s.type_name, "ShapeType");
    EXPECT_EQ(s.type_max_size_serialized, 1234);
    EXPECT_EQ(s.ownership_strength.value, 7);
    ASSERT_EQ(s.user_data.value.length, 3);
    EXPECT_EQ(s.user_data.value.contiguous_buffer[2], 3);
    // Not owned means that the sequence sits on a pool buffer, which goes back to the pool with
    // the sample instead of being freed by the sequence.
    EXPECT_FALSE(s.user_data.value.owned);
    EXPECT_EQ(s.group_data.value.length, 2);
    EXPECT_EQ(s.topic_data.value.length, 1);
    ASSERT_EQ(s.partition.name.length, 2);
    EXPECT_STREQ(s.partition.name.contiguous_buffer[0], "red");
    EXPECT_STREQ(s.partition.name.contiguous_buffer[1], "green");
    ASSERT_EQ(s.property.value.length, 1);
    EXPECT_STREQ(s.property.value.contiguous_buffer[0].name, "color");
    EXPECT_STREQ(s.property.value.contiguous_buffer[0].value, "blue");
    ASSERT_EQ(s.unicast_locators.length, 2);
    // The second locator's port is 7410 + 1; finding it at index 1 shows that the order is kept.
    EXPECT_EQ(s.unicast_locators.contiguous_buffer[1].port, 7411u);
    ASSERT_EQ(s.locator_filter.locator_filters.length, 1);
    EXPECT_STREQ(s.locator_filter.locator_filters.contiguous_buffer[0].filter_expression, "xxxx");
    EXPECT_EQ(s.locator_filter.locator_filters.contiguous_buffer[0].locators.length, 1);
    ASSERT_NE(s.type_code, nullptr);
    EXPECT_EQ(QAVCdrTypeCode_getStreamLength(s.type_code), 16);
    EXPECT_EQ(s.protocol_version.major, 2);
    EXPECT_EQ(s.protocol_version.minor, 1);
    EXPECT_EQ(s.vendor_id.vendorId[0], 1);
    EXPECT_TRUE(s.disable_positive_acks);
    EXPECT_TRUE(s.has_unknown_parameters);
    // One buffer from each of the ten pools. The partition accounts for two of them, one for the
    // array of name pointers and one for the text.
    EXPECT_EQ(buffersOut(), 10);

    // What a read hands the application: a deep copy that owns everything, the type code
    // cloned out of its pool buffer.
    PublicationRecord copyRecord;
    DDS_PublicationBuiltinTopicData &copy = copyRecord.record;
    // The variant with names is needed because the copy writes into name buffers the destination
    // already has.
    DDS_PublicationBuiltinTopicData_initialize_with_namesI(&copy);
    ASSERT_EQ(DDS_PublicationBuiltinTopicDataPlugin_copy(pools_, &copy, sample_), 1);
    EXPECT_STREQ(copy.topic_name, "Square");
    // In contrast to the sample, the copy owns its octets and so stays usable after the sample's
    // buffers have gone back.
    EXPECT_TRUE(copy.user_data.value.owned);
    EXPECT_EQ(copy.partition.name.length, 2);
    ASSERT_NE(copy.type_code, nullptr);
    EXPECT_NE(copy.type_code, s.type_code);
    EXPECT_EQ(QAVCdrTypeCode_getStreamLength(copy.type_code), 16);
    EXPECT_EQ(copy.locator_filter.locator_filters.length, 1);
    EXPECT_EQ(copy.property.value.length, 1);

    giveBack();
    // Returning the sample gives back everything that was attached to it, without a call for each
    // member.
    EXPECT_EQ(buffersOut(), 0);
    // A second round through the same pooled sample works from the emptied record.
    ASSERT_NE(take(), nullptr);
    ASSERT_TRUE(convert());
    EXPECT_EQ(sample_->partition.name.length, 2);
    giveBack();
    EXPECT_EQ(buffersOut(), 0);
}

// The defaulted flag outranks the list: three locators are present in the record, yet the sample
// shows none and no buffer is borrowed for them.
TEST_F(PublicationConverterTest, AWriterWithoutItsOwnLocatorsGetsNoneWhateverTheCount) {
    parameter_.endpointLocatorsDefaulted = 1;
    parameter_.unicastLocators = locatorList(3);
    ASSERT_NE(take(), nullptr);
    ASSERT_TRUE(convert());
    EXPECT_EQ(sample_->unicast_locators.length, 0);
    EXPECT_EQ(buffersOut(), 0);
}

TEST_F(PublicationConverterTest, ATypeCodeLongerThanItsBuffersIsDroppedAndTheSampleKept) {
    // One octet too many, 65 against 64. Unlike the oversized members in the bound cases below,
    // this one costs the sample only its type code: the conversion still succeeds.
    parameter_.typeCode = storage_.serializedTypeCode(TYPE_CODE_MAX + 1);
    LogCapture log(&QAVLog_g_maskDds);
    ASSERT_NE(take(), nullptr);
    ASSERT_TRUE(convert());
    EXPECT_EQ(sample_->type_code, nullptr);
    EXPECT_TRUE(logged(log, "unmatched type code max serialized length")) << log.text();
    // Checked while the sample is still out, which shows that no type code buffer stays lent after
    // the drop.
    EXPECT_EQ(buffersOut(), 0);
}

// Each member at the most the reader was sized for is taken; one past it is refused with its
// reason, and whatever the refused conversion had lent goes back with the sample.
struct PublicationBoundCase {
    const char *name;
    // Changes the storage and then points the parameter at it again, because assigning a vector or
    // string may move its contents.
    std::function<void(DISCPublicationParameter &, DiscoveryStorage &)> fill;
    bool accepted;
    const char *reason;
};

TEST_F(PublicationConverterTest, MembersAreBoundedByTheirBuffers) {
    using P = DISCPublicationParameter;
    using S = DiscoveryStorage;
    auto octets = [](int32_t n) { return std::vector<unsigned char>(static_cast<size_t>(n), 0xab); };
    // names(3) gives "a,b,c", and the letters start over after 26. The names are one character
    // long to keep the text short: 64 of them take 64 + 63 = 127 characters, well under 256, so
    // those cases test the number of partitions and not the length of the text.
    auto names = [](int32_t n) {
        std::string text;
        for (int32_t i = 0; i < n; ++i) {
            text += (i == 0 ? "" : ",") + std::string(1, static_cast<char>('a' + i % 26));
        }
        return text;
    };
    const PublicationBoundCase cases[] = {
        {"user data at max",
         [&](P &p, S &s) {
             s.userData = octets(USER_DATA_MAX);
             p.userData = S::octets(s.userData);
         },
         true, nullptr},
        {"user data past max",
         [&](P &p, S &s) {
             s.userData = octets(USER_DATA_MAX + 1);
             p.userData = S::octets(s.userData);
         },
         false, "unmatched user data max length"},
        {"group data past max",
         [&](P &p, S &s) {
             // Seven octets would still fit the user data limit of 8, so a refusal shows that the
             // group data limit is the one applied.
             s.groupData = octets(GROUP_DATA_MAX + 1);
             p.groupData = S::octets(s.groupData);
         },
         false, "unmatched group data max length"},
        {"topic data past max",
         [&](P &p, S &s) {
             s.topicData = octets(TOPIC_DATA_MAX + 1);
             p.topicData = S::octets(s.topicData);
         },
         false, "unmatched topic data max length"},
        {"64 partitions",
         [&](P &p, S &s) {
             s.partition = names(MAX_PARTITIONS);
             p.partition = s.partitionPolicy();
         },
         true, nullptr},
        {"65 partitions",
         [&](P &p, S &s) {
             s.partition = names(MAX_PARTITIONS + 1);
             p.partition = s.partitionPolicy();
         },
         false, "unmatched partition max length"},
        {"partition text one short of max",
         [&](P &p, S &s) {
             // A single name of 255 characters and its terminator fill the 256 bytes exactly; the
             // next case has one character more and no room for the terminator.
             s.partition = std::string(PARTITION_MAX - 1, 'p');
             p.partition = s.partitionPolicy();
         },
         true, nullptr},
        {"partition text at max",
         [&](P &p, S &s) {
             s.partition = std::string(PARTITION_MAX, 'p');
             p.partition = s.partitionPolicy();
         },
         false, "unmatched partition max length"},
        {"properties at max",
         [&](P &p, S &s) {
             s.propertyNames = {"a", "b"};
             s.propertyValues = {"1", "2"};
             p.property = s.propertyList();
         },
         true, nullptr},
        {"properties past max",
         [&](P &p, S &s) {
             // Names and values are far below the string limit of 64, so only the number of
             // properties, 3 against 2, can be the cause.
             s.propertyNames = {"a", "b", "c"};
             s.propertyValues = {"1", "2", "3"};
             p.property = s.propertyList();
         },
         false, "unmatched property list max length"},
        {"four unicast locators", [&](P &p, S &) { p.unicastLocators = locatorList(4); }, true, nullptr},
        {"a count past four", [&](P &p, S &) { p.unicastLocators = locatorList(5); }, false,
         "unmatched unicast locators max length"},
        {"filters at max",
         [&](P &p, S &s) { p.locatorFilter = s.locatorFilter(FILTER_SEQ_MAX, FILTER_EXP_MAX); }, true,
         nullptr},
        {"filters past max", [&](P &p, S &s) { p.locatorFilter = s.locatorFilter(FILTER_SEQ_MAX + 1, 1); },
         false, "unmatched locator filter max length"},
        {"filter expression past max",
         [&](P &p, S &s) { p.locatorFilter = s.locatorFilter(1, FILTER_EXP_MAX + 1); }, false,
         "unmatched locator filter max length"},
        {"user data of a negative length",
         [&](P &p, S &s) {
             s.userData = octets(2);
             // The buffer is valid and -1 is below any maximum, so comparing with the upper limit
             // alone would let this length through.
             p.userData = {2, -1, s.userData.data()};
         },
         false, "unmatched user data max length"},
        {"partition length past its own text",
         [&](P &p, S &s) {
             s.partition = "a,b";
             // A length of 10 is well within the reader's 256, so the refusal must come from
             // comparing it with the record's own maximum of 3.
             p.partition = {3, 10, s.partition.data()};
         },
         false, "unmatched partition max length"},
        {"type code at max", [&](P &p, S &s) { p.typeCode = s.serializedTypeCode(TYPE_CODE_MAX); }, true,
         nullptr},
        {"topic name of 255",
         [&](P &, S &s) {
             // The parameter already points at this array, so overwriting it in place is enough
             // and the parameter argument goes unused.
             memset(s.topicName, 't', 255);
             s.topicName[255] = '\0';
         },
         true, nullptr},
        {"topic name of 256",
         [&](P &, S &s) {
             memset(s.topicName, 't', 256);
             s.topicName[256] = '\0';
         },
         false, "unmatched name max length"},
    };
    for (const PublicationBoundCase &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh storage for each case, so nothing carries over from the one before. The
        // parameter points into it and is valid only within this pass of the loop.
        DiscoveryStorage storage;
        resetParameter(storage);
        // Everything else filled, so that a refusal shows it gives back what was lent before it.
        storage.userData = {1};
        parameter_.userData = DiscoveryStorage::octets(storage.userData);
        storage.partition = "x";
        parameter_.partition = storage.partitionPolicy();
        // Applied after the common user data and partition, so a case about one of those replaces
        // the common value.
        c.fill(parameter_, storage);
        // Opened anew for each case, so a message from an earlier case cannot satisfy this one's
        // expected reason.
        LogCapture log(&QAVLog_g_maskDds);
        ASSERT_NE(take(), nullptr);
        EXPECT_EQ(convert(), c.accepted);
        if (c.reason != nullptr) {
            EXPECT_TRUE(logged(log, c.reason)) << log.text();
        }
        // Accepted and refused conversions are treated alike: after the return no buffer may be
        // out in either case.
        giveBack();
        EXPECT_EQ(buffersOut(), 0);
    }
}

TEST_F(PublicationConverterTest, AReaderSizedForNoSamplesHasNoPoolsAndRefusesVariableMembers) {
    // SetUp has already attached a reader with pools, so it is taken down by hand before another
    // is attached. The framework's own TearDown later detaches the second one.
    TearDown();
    // TearDown leaves the old pointer in place, so it is cleared here.
    pools_ = nullptr;
    attach(&DDS_PublicationBuiltinTopicDataPlugin_onEndpointAttached,
           &DDS_PublicationBuiltinTopicDataPlugin_onEndpointDetached,
           &DDS_PublicationBuiltinTopicDataPlugin_getSample,
           &DDS_PublicationBuiltinTopicDataPlugin_returnSample, 0);
    ASSERT_NE(pools_, nullptr);
    EXPECT_EQ(pools_->userDataPool, nullptr);
    EXPECT_EQ(pools_->unicastLocatorsPool, nullptr);
    // The sample is built locally instead of being taken from the endpoint, and the converter is
    // called on it directly.
    PublicationRecord record;
    DDS_PublicationBuiltinTopicData &sample = record.record;
    DDS_PublicationBuiltinTopicData_initialize_with_namesI(&sample);
    // One octet is well within the limit of 8, so the refusal can only come from the absent pool.
    storage_.userData = {1};
    parameter_.userData = DiscoveryStorage::octets(storage_.userData);
    LogCapture log(&QAVLog_g_maskDds);
    EXPECT_FALSE(DDS_PublicationBuiltinTopicDataTransform(&sample, &discovered_, pools_));
    EXPECT_TRUE(logged(log, "NULL userDataPool")) << log.text();
}

// ---- copies and the presentation property ----

TEST(PublicationBuiltinTopicData, CopyNeedsNameBuffersAndOtherwiseCopiesDeeply) {
    PublicationRecord sourceRecord, bareRecord, copyRecord;
    DDS_PublicationBuiltinTopicData &source = sourceRecord.record;
    DDS_PublicationBuiltinTopicData &bare = bareRecord.record;
    DDS_PublicationBuiltinTopicData &copy = copyRecord.record;
    DDS_PublicationBuiltinTopicData_initialize_with_namesI(&source);
    // Initialized without name buffers, which makes it the destination that the copy has to
    // refuse.
    DDS_PublicationBuiltinTopicData_initialize(&bare);
    DDS_PublicationBuiltinTopicData_initialize_with_namesI(&copy);
    strcpy(source.topic_name, "Circle");
    strcpy(source.type_name, "ShapeType");
    ASSERT_EQ(DDS_StringSeq_from_delimited_string(&source.partition.name, "p1,p2", ','), DDS_RETCODE_OK);
    ASSERT_TRUE(DDS_OctetSeq_ensure_length(&source.user_data.value, 2, 2));
    source.send_queue_size = 9;

    {
        LogCapture log(&QAVLog_g_maskDds);
        // The copy does not allocate names for its destination: it returns NULL and names the
        // first one it cannot store.
        EXPECT_EQ(DDS_PublicationBuiltinTopicData_copy(&bare, &source), nullptr);
        EXPECT_TRUE(logged(log, "ERROR: Bad parameter: topic_name")) << log.text();
    }

    ASSERT_EQ(DDS_PublicationBuiltinTopicData_copy(&copy, &source), &copy);
    EXPECT_STREQ(copy.topic_name, "Circle");
    EXPECT_EQ(copy.send_queue_size, 9);
    ASSERT_EQ(copy.partition.name.length, 2);
    // Different addresses show that the names themselves were duplicated, not just the array that
    // points at them.
    EXPECT_NE(copy.partition.name.contiguous_buffer[1], source.partition.name.contiguous_buffer[1]);
    EXPECT_EQ(copy.user_data.value.length, 2);
}

TEST(PublicationBuiltinTopicData, FromTheRemoteWriterPropertyLeavesPropertiesEmptyAndNoTypeCode) {
    PRESPsRemoteWriterProperty property = {};
    defaultPolicies(property);
    defaultDurabilityService(&property.durabilityService);
    PRESOwnershipQosPolicy ownership = {};
    defaultOwnership(&ownership);
    // The property has room for the kind alone, so the policy is converted into a local first.
    property.ownershipKind = ownership.kind;
    // Zero marks the locators as the writer's own; otherwise the participant's defaults would
    // stand for them and the list would come back empty, as in the remote reader test.
    property.unicastLocators.useParticipantDefault = 0;
    property.unicastLocators.locators = locatorList(2);
    property.groupObjectId = 0x303;
    property.maxSerializedSampleSize = 99;
    property.sendQueueSize = 3;
    PublicationRecord record;
    DDS_PublicationBuiltinTopicData &sample = record.record;
    DDS_PublicationBuiltinTopicData_initialize(&sample);
    ASSERT_EQ(DDS_PublicationBuiltinTopicData_copy_from_presentation_propertyI(&sample, &property),
              DDS_RETCODE_OK);
    EXPECT_EQ(sample.type_max_size_serialized, 99);
    EXPECT_EQ(sample.publisher_key.value[3], 0x303u);
    EXPECT_EQ(sample.unicast_locators.length, 2);
    // The property test sets neither properties nor a type code, and the sample initialized above
    // is expected to keep both empty.
    EXPECT_EQ(sample.property.value.length, 0);
    EXPECT_EQ(sample.type_code, nullptr);
    EXPECT_EQ(sample.send_queue_size, 3);
}

TEST(BuiltinTopicDataSeq, LendsRecordsAndTakesThemBack) {
    // Left uninitialized, since the sequence only passes their addresses around here and no test
    // step reads their contents.
    DDS_PublicationBuiltinTopicData records[2];
    DDS_PublicationBuiltinTopicData *pointers[2] = {&records[0], &records[1]};
    DDS_PublicationBuiltinTopicDataSeq seq = {
        DDS_BOOLEAN_TRUE, nullptr, nullptr,         0, 0, DDS_SEQUENCE_MAGIC_NUMBER,
        nullptr,          nullptr, DDS_BOOLEAN_TRUE};
    // Lends two pointers with a length of 1 and a maximum of 2, so the length can still be raised
    // by one.
    ASSERT_TRUE(DDS_PublicationBuiltinTopicDataSeq_loan_discontiguous(&seq, pointers, 1, 2));
    EXPECT_EQ(seq.discontiguous_buffer[0], &records[0]);
    EXPECT_TRUE(DDS_PublicationBuiltinTopicDataSeq_set_length(&seq, 2));
    // Lent storage cannot grow, so a length above the maximum of 2 is refused.
    EXPECT_FALSE(DDS_PublicationBuiltinTopicDataSeq_set_length(&seq, 3));
    // After the loan is returned the sequence is empty again with a maximum of 0, and the records
    // stay with the test.
    EXPECT_TRUE(DDS_PublicationBuiltinTopicDataSeq_unloan(&seq));
    EXPECT_EQ(seq.maximum, 0);
}

// ---- subscriptions ----

class SubscriptionConverterTest
    : public BuiltinReaderFixture<DDS_SubscriptionBuiltinTopicData,
                                  DDS_SubscriptionBuiltinTopicDataPluginEndpointData,
                                  DISCBuiltinTopicSubscriptionData> {
protected:
    void SetUp() override { attachWith(CFT_MAX); }

    // Shared by SetUp and the test that attaches with no filter maximum. It sets names and
    // policies but does not clear the rest of the parameter, so members a test has already filled
    // keep their values.
    void attachWith(int32_t cftMax) {
        attach(&DDS_SubscriptionBuiltinTopicDataPlugin_onEndpointAttached,
               &DDS_SubscriptionBuiltinTopicDataPlugin_onEndpointDetached,
               &DDS_SubscriptionBuiltinTopicDataPlugin_getSample,
               &DDS_SubscriptionBuiltinTopicDataPlugin_returnSample, 4, cftMax);
        ASSERT_NE(pools_, nullptr);
        parameter_.topicName = storage_.topicName;
        parameter_.typeName = storage_.typeName;
        defaultPolicies(parameter_);
        defaultOwnership(&parameter_.ownership);
        discovered_.participantGuid = {{1, 2, 3}, 0x000001c1};
        discovered_.endpointGuid = {{1, 2, 3}, 0x00000107};
        discovered_.parameter = &parameter_;
    }

    // A filter laid out as the discovery layer keeps it: the four names and the parameters one
    // after the other in one buffer.
    void setFilter(const std::vector<std::string> &strings, const std::vector<std::string> &parameters) {
        filterText_.clear();
        // Positions are collected first and turned into pointers only once the text is complete,
        // because each append may move the buffer.
        std::vector<size_t> offsets;
        for (const std::string &s : strings) {
            offsets.push_back(filterText_.size());
            filterText_ += s;
            filterText_.push_back('\0');
        }
        // For "cft", "Square", "DDSSQL" and "x > %0" the names start at 0, 4, 11 and 18, so the
        // parameters start at 25. Parameters "1" and "22" then take 2 + 3 bytes, for a total of
        // 30.
        const size_t parametersAt = filterText_.size();
        for (const std::string &p : parameters) {
            filterText_ += p;
            filterText_.push_back('\0');
        }
        PRESContentFilterProperty &f = parameter_.contentFilterProperty;
        f.maximumLength = static_cast<int32_t>(filterText_.size());
        f.length = static_cast<int32_t>(filterText_.size());
        f.buffer = filterText_.data();
        char **targets[] = {&f.contentFilteredTopicName, &f.relatedTopicName, &f.filterClassName,
                            &f.filterExpression};
        // Exactly four strings are expected. An empty one is presented as NULL, although its
        // terminator still takes a byte of the buffer and of the length.
        for (size_t i = 0; i < 4; ++i) {
            *targets[i] = strings[i].empty() ? nullptr : filterText_.data() + offsets[i];
        }
        // One pointer to the first parameter and a count are enough: the others are found by
        // stepping over the terminators.
        f.parameters = parameters.empty() ? nullptr : filterText_.data() + parametersAt;
        f.parameterCount = static_cast<int32_t>(parameters.size());
    }

    // Sums eleven pools. Compared with the publication side there are no locator filter pools;
    // multicast locators, filter strings and the pointers to filter parameters take their place.
    int32_t buffersOut() const {
        const DDS_SubscriptionBuiltinTopicDataPluginEndpointData *e = pools_;
        return outstanding(e->userDataPool) + outstanding(e->groupDataPool) + outstanding(e->topicDataPool) +
               outstanding(e->partitionPtrPool) + outstanding(e->partitionStringsPool) +
               outstanding(e->typeCodePool) + outstanding(e->propertyPool) +
               outstanding(e->unicastLocatorsPool) + outstanding(e->multicastLocatorsPool) +
               outstanding(e->contentFilterPropertyPool) + outstanding(e->expressionParametersPtrPool);
    }

    bool convert() { return DDS_SubscriptionBuiltinTopicDataTransform(sample_, &discovered_, pools_); }

    DISCSubscriptionParameter parameter_ = {};
    // Held by the fixture because the parameter's filter pointers refer into it until the
    // conversion has run.
    std::string filterText_;
};

TEST_F(SubscriptionConverterTest, FillsTheFilterAndLocatorsAndGivesEveryBufferBack) {
    storage_.userData = {9, 9};
    parameter_.userData = DiscoveryStorage::octets(storage_.userData);
    storage_.partition = "a";
    parameter_.partition = storage_.partitionPolicy();
    parameter_.unicastLocators = locatorList(1);
    parameter_.multicastLocators = locatorList(2);
    parameter_.typeCode = storage_.serializedTypeCode(12);
    storage_.propertyNames = {"k"};
    storage_.propertyValues = {"v"};
    parameter_.property = storage_.propertyList();
    // Two parameters of different lengths, so reading the second correctly shows that the
    // converter steps over the first one's terminator.
    setFilter({"cft", "Square", "DDSSQL", "x > %0"}, {"1", "22"});
    parameter_.expectsInlineQos = 1;
    parameter_.receiveQueueSize = 5;
    parameter_.groupEntityId = 0x404;
    ASSERT_NE(take(), nullptr);
    ASSERT_TRUE(convert());
    const DDS_SubscriptionBuiltinTopicData &s = *sample_;
    EXPECT_EQ(s.key.value[3], 0x107u);
    // The last word comes from the group entity id 0x404 and not from the reader's own 0x107.
    EXPECT_EQ(s.subscriber_key.value[3], 0x404u);
    EXPECT_EQ(s.unicast_locators.length, 1);
    EXPECT_EQ(s.multicast_locators.length, 2);
    EXPECT_STREQ(s.content_filter_property.content_filtered_topic_name, "cft");
    EXPECT_STREQ(s.content_filter_property.filter_expression, "x > %0");
    ASSERT_EQ(s.content_filter_property.expression_parameters.length, 2);
    EXPECT_STREQ(s.content_filter_property.expression_parameters.contiguous_buffer[1], "22");
    EXPECT_TRUE(s.expects_inline_qos);
    EXPECT_EQ(s.receive_queue_size, 5);
    EXPECT_NE(s.type_code, nullptr);
    // user data, partition (two), type code, property, unicast, multicast, filter strings and parameters
    EXPECT_EQ(buffersOut(), 9);
    giveBack();
    EXPECT_EQ(buffersOut(), 0);
}

TEST_F(SubscriptionConverterTest, AReaderWithoutOwnUnicastLocatorsKeepsItsMulticastOnes) {
    // The flag concerns the unicast list only. Both lists hold two locators here, so the
    // difference in the result comes from the flag alone.
    parameter_.endpointLocatorsDefaulted = 1;
    parameter_.unicastLocators = locatorList(2);
    parameter_.multicastLocators = locatorList(2);
    ASSERT_NE(take(), nullptr);
    ASSERT_TRUE(convert());
    EXPECT_EQ(sample_->unicast_locators.length, 0);
    EXPECT_EQ(sample_->multicast_locators.length, 2);
}

TEST_F(SubscriptionConverterTest, FiltersAreBoundedByTheirBuffers) {
    struct Case {
        const char *name;
        std::vector<std::string> strings;
        // With a parameterLength of 0 the parameters are empty strings that take just their
        // terminator, which lets many of them fit under the filter's size limit.
        size_t parameterCount;
        size_t parameterLength;
        bool accepted;
        const char *reason;
    };
    // Each case passes the other limits. The names and "x" take 13 bytes and 101 empty parameters
    // add 101, which makes 114 of 128, so only their number is refused. Without parameters, an
    // expression of 128 - 12 = 116 gives 11 + 117 = 128 and fits, while one of 117 gives 129 and
    // does not.
    const Case cases[] = {
        {"100 parameters", {"c", "t", "DDSSQL", "x"}, 100, 0, true, nullptr},
        {"101 parameters",
         {"c", "t", "DDSSQL", "x"},
         101,
         0,
         false,
         "unmatched expression parameters max length"},
        {"strings at the property maximum",
         {"c", "t", "DDSSQL", std::string(CFT_MAX - 12, 'e')},
         0,
         0,
         true,
         nullptr},
        {"strings past the property maximum",
         {"c", "t", "DDSSQL", std::string(CFT_MAX - 11, 'e')},
         0,
         0,
         false,
         "unmatched content filter property max length"},
        {"parameters without a topic name", {"", "t", "DDSSQL", "x"}, 1, 1, false, "content_filter_property"},
        {"multicast count past four",
         {"", "", "", ""},
         0,
         0,
         false,
         "unmatched multicastcast locators max length"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The multicast case is picked out by its name, so renaming it means changing this
        // comparison too. All other cases get one locator, which is within the limit.
        parameter_.multicastLocators =
            locatorList(std::string(c.name) == "multicast count past four" ? 5 : 1);
        // Rebuilds the whole filter for each case, so no pointer or count is left over from the
        // one before.
        setFilter(c.strings, std::vector<std::string>(c.parameterCount, std::string(c.parameterLength, 'p')));
        LogCapture log(&QAVLog_g_maskDds);
        ASSERT_NE(take(), nullptr);
        EXPECT_EQ(convert(), c.accepted);
        if (c.reason != nullptr) {
            EXPECT_TRUE(logged(log, c.reason)) << log.text();
        }
        giveBack();
        EXPECT_EQ(buffersOut(), 0);
    }
}

TEST_F(SubscriptionConverterTest, WithoutAFilterMaximumNoFilterPoolsExist) {
    TearDown();
    pools_ = nullptr;
    // Zero is passed as the filter maximum while the other sizes stay as they were, so only the
    // two filter pools are absent.
    attachWith(0);
    EXPECT_EQ(pools_->contentFilterPropertyPool, nullptr);
    EXPECT_EQ(pools_->expressionParametersPtrPool, nullptr);
    // No parameters are given, so the refusal comes from the filter's strings, for which there is
    // no pool.
    setFilter({"cft", "t", "DDSSQL", "x"}, {});
    LogCapture log(&QAVLog_g_maskDds);
    ASSERT_NE(take(), nullptr);
    EXPECT_FALSE(convert());
    EXPECT_TRUE(logged(log, "NULL contentFilterTopicNamePool")) << log.text();
}

TEST(SubscriptionBuiltinTopicData, FromTheRemoteReaderPropertyLeavesTheFilterAlone) {
    PRESPsRemoteReaderProperty property = {};
    defaultPolicies(property);
    PRESOwnershipQosPolicy ownership = {};
    defaultOwnership(&ownership);
    property.ownershipKind = ownership.kind;
    // Leaves the unicast list to the participant's defaults, so the sample must show none, while
    // the multicast list does not depend on this flag.
    property.unicastLocators.useParticipantDefault = 1;
    property.multicastLocators = locatorList(1);
    property.expectsInlineQos = 1;
    SubscriptionRecord record, copyRecord;
    DDS_SubscriptionBuiltinTopicData &sample = record.record;
    DDS_SubscriptionBuiltinTopicData &copy = copyRecord.record;
    DDS_SubscriptionBuiltinTopicData_initialize(&sample);
    DDS_SubscriptionBuiltinTopicData_initialize_with_namesI(&copy);
    // Set before the conversion as a marker: the remote reader property brings no filter, and
    // finding the text afterwards shows that the member was not touched.
    sample.content_filter_property.filter_expression = DDS_String_dup("kept");
    ASSERT_EQ(DDS_SubscriptionBuiltinTopicData_copy_from_presentation_propertyI(&sample, &property),
              DDS_RETCODE_OK);
    EXPECT_STREQ(sample.content_filter_property.filter_expression, "kept");
    EXPECT_EQ(sample.unicast_locators.length, 0);
    EXPECT_EQ(sample.multicast_locators.length, 1);
    EXPECT_TRUE(sample.expects_inline_qos);

    // The sample was initialized without names, so both are supplied here before it serves as the
    // source of a copy.
    sample.topic_name = DDS_String_dup("T");
    sample.type_name = DDS_String_dup("U");
    ASSERT_EQ(DDS_SubscriptionBuiltinTopicData_copy(&copy, &sample), &copy);
    // The copy carries the filter along, although the conversion from the property had nothing to
    // do with it.
    EXPECT_STREQ(copy.content_filter_property.filter_expression, "kept");
    EXPECT_EQ(copy.multicast_locators.length, 1);
}

// The two tables carry their own slots by type name; the shared slots are the key plug-in's.
TEST(BuiltinEndpointPlugin, TablesNameTheirTypesAndHoldTheirOwnSlots) {
    PRESTypePlugin *publication = DDS_PublicationBuiltinTopicDataPlugin_new();
    PRESTypePlugin *subscription = DDS_SubscriptionBuiltinTopicDataPlugin_new();
    ASSERT_NE(publication, nullptr);
    ASSERT_NE(subscription, nullptr);
    EXPECT_STREQ(publication->typeName, "DDS_PublicationBuiltinTopicData");
    EXPECT_STREQ(subscription->typeName, "DDS_SubscriptionBuiltinTopicData");
    // Each table must point at the functions of its own type, since a sample returned through the
    // other type's function would be treated as the wrong structure.
    EXPECT_EQ(publication->returnSample, &DDS_PublicationBuiltinTopicDataPlugin_returnSample);
    EXPECT_EQ(subscription->onEndpointAttached, &DDS_SubscriptionBuiltinTopicDataPlugin_onEndpointAttached);
    // Both tables hold the same function here, so a change to the shared key hash affects
    // publications and subscriptions together.
    EXPECT_EQ(publication->instanceToKeyHash, subscription->instanceToKeyHash);
    // Each call to a new function gives the test a table that it has to free itself.
    DISCBuiltin_freeStructure(publication);
    DISCBuiltin_freeStructure(subscription);
}

}  // namespace

/*
 * Builds publication and subscription endpoint samples from fixed buffer pools, runs them through
 * the discovery plugins' serialize and deserialize functions, and compares the results field by
 * field. SetUp must finish first, because it creates the pools that samples draw from and the two
 * endpoints that the plugin calls receive. A sample goes from newPublication or newSubscription to
 * a fill call when it is a source, or to giveBuffers when it is a target, and ends in release,
 * which puts its buffers back so that leaks show in the free counts. DISCTestList writes parameter
 * lists octet by octet in either byte order, and DISCTest_parameterIds reads the ids back out of a
 * list.
 */
#include "disc/tests/endpoint_data_fixture.h"

#include <cstring>

#include "disc/builtin/builtin_values.h"
#include "platform/reda/fast_buffer_pool.h"
#include "wire/cdr/disc_builtin.h"
#include "wire/cdr/typecode.h"

namespace {

// Gives every pool in the fixture the same growth settings, so pools differ only in buffer size
// and alignment. Record pools ask for alignment 8 and plain text pools for 1.
REDAFastBufferPool *DISCTest_newPool(int32_t bufferSize, int32_t alignment) {
    REDAFastBufferPoolProperty property = REDAFastBufferPoolProperty_DEFAULT;
    property.growth = {DISC_TEST_POOL_BUFFERS, DISC_TEST_POOL_BUFFERS, 0};
    return REDAFastBufferPool_new(bufferSize, alignment, &property);
}

// Sizes one buffer for the layout DISCTest_setLocatorFilter writes: one entry struct per filter,
// one name area of the full name limit, and for each filter an expression of the maximum length
// plus its terminating zero. Change the two functions together, or the strcpy calls there can run
// past the buffer.
int32_t DISCTest_locatorFilterBufferSize() {
    return DISC_TEST_FILTER_SEQ_MAX *
               (DISC_TEST_FILTER_EXP_MAX + static_cast<int32_t>(sizeof(PRESLocatorFilter)) + 1) +
           PRES_LOCATOR_FILTER_NAME_MAX_LENGTH;
}

// Accepts a null buffer so that release can hand over each pointer of a record without knowing
// which ones were filled. The buffer must go to the pool it came from.
void DISCTest_returnBuffer(REDAFastBufferPool *pool, void *buffer) {
    if (pool != nullptr && buffer != nullptr) {
        REDAFastBufferPool_returnBuffer(pool, buffer);
    }
}

// Sets only the first and last address octets after initialization. DISCTestList::locator writes
// the same 0xfe first octet, so a locator built here can be matched against one from a
// hand-written list.
QAVNetioLocator DISCTest_locator(int32_t transport, uint8_t lastOctet, uint32_t port) {
    QAVNetioLocator locator;
    QAVNetioLocator_initialize(&locator);
    locator.transport = transport;
    locator.address.octets[15] = lastOctet;
    locator.address.octets[0] = 0xfe;
    locator.port = port;
    return locator;
}

// Takes a buffer from the pool and copies the text without its terminating zero, so "user" gives
// length 4. The text must fit the pool's buffers, since the copy has no check. A failed ASSERT
// leaves this helper only, and the calling fill function carries on with its next line.
void DISCTest_setOctets(PRESSequenceOctet *sequence, REDAFastBufferPool *pool, const char *text) {
    ASSERT_TRUE(PRESSequenceOctet_initializeFromPool(sequence, pool));
    sequence->length = static_cast<int32_t>(strlen(text));
    memcpy(sequence->buffer, text, strlen(text));
}

// Stores the partition text with its terminating zero but leaves the zero out of the length:
// "A,B*" has length 4 and takes 5 octets. An empty text is valid and yields an owned buffer with
// length 0, which is how DISCTest_giveSharedBuffers prepares a target.
void DISCTest_setPartition(PRESPartitionQosPolicy *partition, REDAFastBufferPool *pool, const char *text) {
    partition->buffer = static_cast<char *>(REDAFastBufferPool_getBuffer(pool));
    ASSERT_NE(partition->buffer, nullptr);
    partition->maximum = REDAFastBufferPool_getBufferSize(pool);
    strcpy(partition->buffer, text);
    partition->length = static_cast<int32_t>(strlen(text));
}

// Appends name and value, each with its terminating zero, to the list's shared string area and
// points the next entry at them. The list must already have room for one more entry and both
// strings, because nothing here checks the limits.
void DISCTest_addProperty(PRESSequenceProperty *list, const char *name, const char *value) {
    char *names = list->stringArea + list->stringAreaUsed;
    strcpy(names, name);
    char *values = names + strlen(name) + 1;
    strcpy(values, value);
    // The 2 counts the two terminating zeros. "site.name" and "north" use 9 + 5 + 2 = 16 octets,
    // so the next name starts at offset 16, and "site.rack" with "7" brings the total to 28.
    list->stringAreaUsed += static_cast<int32_t>(strlen(name) + strlen(value) + 2);
    list->entries[list->length++] = {names, values, 1};
}

// The two limits passed here are the ones SetUp used to size the property pool, so the entries and
// the string area fit in one buffer.
void DISCTest_setProperty(PRESSequenceProperty *list, REDAFastBufferPool *pool) {
    ASSERT_TRUE(PRESSequenceProperty_initializeFromPool(DISC_TEST_PROPERTY_LIST_MAX,
                                                        DISC_TEST_PROPERTY_STRING_MAX, list, pool));
    DISCTest_addProperty(list, "site.name", "north");
    DISCTest_addProperty(list, "site.rack", "7");
}

// Makes a block with a real stream header and ten patterned octets as its body. The body is no
// meaningful type description; it only has to come back unchanged, because
// DISCTest_expectSameTypeCode compares raw octets.
void DISCTest_setTypeCode(DDS_TypeCode **typeCode, REDAFastBufferPool *pool) {
    char *block = static_cast<char *>(REDAFastBufferPool_getBuffer(pool));
    ASSERT_NE(block, nullptr);
    const int32_t size = QAVCdrTypeCode_HEADER_SIZE + 10;
    ASSERT_TRUE(QAVCdrTypeCode_initializeStreamHeader(block, size));
    // Starts behind the header so the size written there survives. Each octet depends on its
    // position, so a shifted body differs from the source.
    for (int32_t i = QAVCdrTypeCode_HEADER_SIZE; i < size; ++i) {
        block[i] = static_cast<char>(0x40 + i);
    }
    *typeCode = reinterpret_cast<DDS_TypeCode *>(block);
}

// One filter on two locators, as the filter reader lays it out: entries, name area, expressions.
void DISCTest_setLocatorFilter(PRESLocatorFilterQosProperty *filter, REDAFastBufferPool *pool) {
    filter->buffer = static_cast<char *>(REDAFastBufferPool_getBuffer(pool));
    ASSERT_NE(filter->buffer, nullptr);
    filter->bufferSize = REDAFastBufferPool_getBufferSize(pool);
    filter->maximum = DISC_TEST_FILTER_SEQ_MAX;
    filter->entries = reinterpret_cast<PRESLocatorFilter *>(filter->buffer);
    // The name area follows room for the maximum number of entries, not just the one in use, so
    // its place does not depend on how many filters are set.
    filter->filterName = filter->buffer + DISC_TEST_FILTER_SEQ_MAX * sizeof(PRESLocatorFilter);
    strcpy(filter->filterName, "channels");
    // Counts the whole name area as used although "channels" fills only part of it. The
    // expressions therefore start at a fixed offset, in step with the size from
    // DISCTest_locatorFilterBufferSize.
    filter->bufferUsed =
        static_cast<int32_t>(filter->filterName - filter->buffer) + PRES_LOCATOR_FILTER_NAME_MAX_LENGTH;
    PRESLocatorFilter &entry = filter->entries[0];
    // Clears the entry before its fields are set, because a buffer from the pool may still hold
    // data from an earlier use. Entries beyond the first are left as they are and lie outside the
    // length of 1.
    memset(&entry, 0, sizeof(entry));
    entry.locators.count = 2;
    entry.locators.locators[0] = DISCTest_locator(1, 21, 7411);
    entry.locators.locators[1] = DISCTest_locator(1, 22, 7412);
    const char *expression = "symbol MATCH 'A*'";
    entry.expression.buffer = filter->buffer + filter->bufferUsed;
    strcpy(entry.expression.buffer, expression);
    // The length includes the terminating zero here, unlike in the octet and partition helpers:
    // the 17 characters of the expression give length 18. The comparison in
    // DISCTest_expectSameLocatorFilter then covers the zero as well.
    entry.expression.length = static_cast<int32_t>(strlen(expression)) + 1;
    entry.expression.maximum = entry.expression.length;
    filter->bufferUsed += entry.expression.length;
    filter->length = 1;
}

// Packs six zero-terminated strings back to back into one buffer and points the filter's five text
// fields into it. Returning that buffer to its pool ends the life of all five pointers at once.
void DISCTest_setContentFilter(PRESContentFilterProperty *filter, REDAFastBufferPool *pool) {
    filter->buffer = static_cast<char *>(REDAFastBufferPool_getBuffer(pool));
    ASSERT_NE(filter->buffer, nullptr);
    filter->maximumLength = REDAFastBufferPool_getBufferSize(pool);
    const char *texts[] = {"FilteredSquares", "Square", "DDSSQL", "x > %0 AND y < %1", "10", "200"};
    char *position = filter->buffer;
    char **pointers[] = {&filter->contentFilteredTopicName, &filter->relatedTopicName,
                         &filter->filterClassName, &filter->filterExpression, &filter->parameters};
    for (int i = 0; i < 6; ++i) {
        // Only five pointers exist for six strings. The parameters pointer stays on "10", and
        // "200" is reached by stepping over the zero of "10", which is how
        // DISCTest_expectSameContentFilter walks them.
        if (i < 5) {
            *pointers[i] = position;
        }
        strcpy(position, texts[i]);
        position += strlen(texts[i]) + 1;
    }
    filter->parameterCount = 2;
    // The length is the total of all strings with their zeros: 16 + 7 + 7 + 18 + 3 + 4 = 55.
    filter->length = static_cast<int32_t>(position - filter->buffer);
}

// The parts every endpoint record has, set to values other than their defaults.
template <class Parameter>
void DISCTest_fillShared(Parameter *p) {
    p->endpointLocatorsDefaulted = 0;
    p->unicastLocators.count = 2;
    p->unicastLocators.locators[0] = DISCTest_locator(1, 11, 7410);
    p->unicastLocators.locators[1] = DISCTest_locator(5, 12, 7411);
    // Copies into name buffers that newPublication or newSubscription took from the name pools, so
    // the record must come from one of those and both pointers must be set.
    strcpy(p->topicName, "Square");
    strcpy(p->typeName, "ShapeType");
    p->groupEntityId = 0x00000108;
    p->reliability = {2, {1, 0x80000000}};
    p->liveliness = {1, {12, 34}};
    p->durability.kind = 1;
    p->ownership.kind = 1;
    p->presentation = {2, 1, 1};
    p->destinationOrder.kind = 1;
    p->deadline = {5, 6};
    p->latencyBudget = {0, 1000};
    // All sixteen octets differ, so a swapped word or a wrong byte order cannot compare equal by
    // chance.
    p->vendorGuid = {{0x01020304, 0x05060708, 0x090a0b0c}, 0x0d0e0f10};
    p->serviceKind = 3;
    p->protocolVersion = 0x0202;
    p->vendorId = MIG_RTPS_VENDOR_ID;
    p->productVersion = {4, 3, 'a', 2};
    p->vendorFlag = 1;
}

void DISCTest_expectSameTime(const QAVClockTime &expected, const QAVClockTime &actual, const char *what) {
    EXPECT_EQ(expected.sec, actual.sec) << what;
    EXPECT_EQ(expected.frac, actual.frac) << what;
}

// The count is asserted first, so a mismatch ends the helper before locators are paired up. The
// loop is also bounded by the array's capacity, which keeps it inside the policy even if both
// counts are too large.
void DISCTest_expectSameLocators(const PRESLocatorQosPolicy &expected, const PRESLocatorQosPolicy &actual,
                                 const char *what) {
    ASSERT_EQ(expected.count, actual.count) << what;
    for (int32_t i = 0; i < expected.count && i < PRES_LOCATOR_QOS_POLICY_MAX_COUNT; ++i) {
        EXPECT_EQ(0, QAVNetioLocator_compare(&expected.locators[i], &actual.locators[i], true))
            << what << " " << i;
    }
}

// Two empty sequences match whatever their buffer pointers are, so a source with no buffer equals
// a target that owns an unused one. The null check comes before memcmp, which must not be given a
// null pointer.
void DISCTest_expectSameOctets(const PRESSequenceOctet &expected, const PRESSequenceOctet &actual,
                               const char *what) {
    ASSERT_EQ(expected.length, actual.length) << what;
    if (expected.length > 0) {
        ASSERT_NE(actual.buffer, nullptr) << what;
        EXPECT_EQ(0, memcmp(expected.buffer, actual.buffer, static_cast<size_t>(expected.length))) << what;
    }
}

// Null and the empty string count as different here. Two null pointers match, and one null alone
// fails and ends the helper before the texts are compared.
void DISCTest_expectSameText(const char *expected, const char *actual, const char *what) {
    ASSERT_EQ(expected == nullptr, actual == nullptr) << what;
    if (expected != nullptr) {
        EXPECT_STREQ(expected, actual) << what;
    }
}

// Compares by position, so the same properties in another order are reported as different.
void DISCTest_expectSameProperty(const PRESSequenceProperty &expected, const PRESSequenceProperty &actual) {
    ASSERT_EQ(expected.length, actual.length);
    for (int32_t i = 0; i < expected.length; ++i) {
        EXPECT_STREQ(expected.entries[i].name, actual.entries[i].name);
        EXPECT_STREQ(expected.entries[i].value, actual.entries[i].value);
        EXPECT_EQ(expected.entries[i].propagate, actual.entries[i].propagate);
    }
}

// Two missing type codes match. Otherwise the stream lengths must agree before memcmp runs,
// because the length taken from the expected block decides how far both blocks are read.
void DISCTest_expectSameTypeCode(const DDS_TypeCode *expected, const DDS_TypeCode *actual) {
    ASSERT_EQ(expected == nullptr, actual == nullptr);
    if (expected == nullptr) {
        return;
    }
    const int32_t length = QAVCdrTypeCode_getStreamLength(expected);
    ASSERT_EQ(length, QAVCdrTypeCode_getStreamLength(actual));
    EXPECT_EQ(0, memcmp(expected, actual, static_cast<size_t>(length)));
}

// Covers the fields that publication and subscription records have in common, including the type
// code, which the fill functions set outside DISCTest_fillShared. Failures in the helpers are
// recorded, but the remaining fields are still checked, so one run can report several differences.
template <class Parameter>
void DISCTest_expectSameShared(const Parameter *e, const Parameter *a) {
    EXPECT_EQ(e->endpointLocatorsDefaulted, a->endpointLocatorsDefaulted);
    DISCTest_expectSameLocators(e->unicastLocators, a->unicastLocators, "unicast");
    DISCTest_expectSameText(e->topicName, a->topicName, "topic name");
    DISCTest_expectSameText(e->typeName, a->typeName, "type name");
    EXPECT_EQ(e->groupEntityId, a->groupEntityId);
    DISCTest_expectSameTypeCode(e->typeCode, a->typeCode);
    EXPECT_EQ(e->reliability.kind, a->reliability.kind);
    DISCTest_expectSameTime(e->reliability.maxBlockingTime, a->reliability.maxBlockingTime, "reliability");
    EXPECT_EQ(e->liveliness.kind, a->liveliness.kind);
    DISCTest_expectSameTime(e->liveliness.leaseDuration, a->liveliness.leaseDuration, "liveliness");
    EXPECT_EQ(e->durability.kind, a->durability.kind);
    EXPECT_EQ(e->durability.directCommunication, a->durability.directCommunication);
    EXPECT_EQ(e->ownership.kind, a->ownership.kind);
    EXPECT_EQ(e->presentation.access_scope, a->presentation.access_scope);
    EXPECT_EQ(e->presentation.coherent_access, a->presentation.coherent_access);
    EXPECT_EQ(e->presentation.ordered_access, a->presentation.ordered_access);
    EXPECT_EQ(e->destinationOrder.kind, a->destinationOrder.kind);
    EXPECT_EQ(e->destinationOrder.accessScope, a->destinationOrder.accessScope);
    DISCTest_expectSameTime(e->destinationOrder.sourceTimestampTolerance,
                            a->destinationOrder.sourceTimestampTolerance, "tolerance");
    DISCTest_expectSameTime(e->deadline, a->deadline, "deadline");
    DISCTest_expectSameTime(e->latencyBudget, a->latencyBudget, "latency budget");
    DISCTest_expectSameOctets(e->userData, a->userData, "user data");
    DISCTest_expectSameOctets(e->groupData, a->groupData, "group data");
    DISCTest_expectSameOctets(e->topicData, a->topicData, "topic data");
    // The length check does not stop the function, so the text check needs its own guard. An empty
    // expected partition has no text compared, and a missing buffer on the other side is skipped
    // instead of read.
    EXPECT_EQ(e->partition.length, a->partition.length);
    if (e->partition.length > 0 && a->partition.buffer != nullptr) {
        EXPECT_STREQ(e->partition.buffer, a->partition.buffer);
    }
    DISCTest_expectSameProperty(e->property, a->property);
    EXPECT_EQ(0, MIGGuid_compare(&e->vendorGuid, &a->vendorGuid));
    EXPECT_EQ(e->serviceKind, a->serviceKind);
    EXPECT_EQ(e->protocolVersion, a->protocolVersion);
    EXPECT_EQ(e->vendorId, a->vendorId);
    EXPECT_EQ(0, memcmp(&e->productVersion, &a->productVersion, sizeof(e->productVersion)));
    EXPECT_EQ(e->unsupportedParameterFlag, a->unsupportedParameterFlag);
    EXPECT_EQ(e->vendorFlag, a->vendorFlag);
}

// With no filters on either side the name is not compared, since it has no meaning without
// entries. For filters that are present, entries must match in order, and the expression octets
// are compared including their terminating zero.
void DISCTest_expectSameLocatorFilter(const PRESLocatorFilterQosProperty &e,
                                      const PRESLocatorFilterQosProperty &a) {
    ASSERT_EQ(e.length, a.length);
    if (e.length == 0) {
        return;
    }
    EXPECT_STREQ(e.filterName, a.filterName);
    for (int32_t i = 0; i < e.length; ++i) {
        DISCTest_expectSameLocators(e.entries[i].locators, a.entries[i].locators, "filter locators");
        ASSERT_EQ(e.entries[i].expression.length, a.entries[i].expression.length);
        EXPECT_EQ(0, memcmp(e.entries[i].expression.buffer, a.entries[i].expression.buffer,
                            static_cast<size_t>(e.entries[i].expression.length)));
    }
}

void DISCTest_expectSameContentFilter(const PRESContentFilterProperty &e,
                                      const PRESContentFilterProperty &a) {
    EXPECT_EQ(e.length, a.length);
    DISCTest_expectSameText(e.contentFilteredTopicName, a.contentFilteredTopicName, "filtered topic");
    DISCTest_expectSameText(e.relatedTopicName, a.relatedTopicName, "related topic");
    DISCTest_expectSameText(e.filterClassName, a.filterClassName, "filter class");
    DISCTest_expectSameText(e.filterExpression, a.filterExpression, "expression");
    ASSERT_EQ(e.parameterCount, a.parameterCount);
    const char *expected = e.parameters;
    const char *actual = a.parameters;
    // Walks two runs of packed strings side by side. Each pointer moves by the length of its own
    // string plus the zero, for example 3 octets past "10" to reach "200". The counts are asserted
    // equal above, so neither run is read beyond the number of parameters it declares.
    for (int32_t i = 0; i < e.parameterCount && expected != nullptr && actual != nullptr; ++i) {
        EXPECT_STREQ(expected, actual) << "parameter " << i;
        expected += strlen(expected) + 1;
        actual += strlen(actual) + 1;
    }
}

// Runs a plugin's serialize function on a local stream and returns the octets written. A failed
// call gives an empty vector, so callers can test for that instead of a separate status. The work
// buffer has a fixed 8192 octets, which limits the size of a sample that can be written.
template <class Sample>
std::vector<char> DISCTest_serialize(const void *endpoint, const Sample *sample, uint8_t byteOrder,
                                     PRESTypePluginSerializeFunction serialize) {
    std::vector<char> buffer(8192);
    QAVCdrStream stream = {};
    QAVCdrStream_setBuffer(&stream, buffer.data(), static_cast<int32_t>(buffer.size()));
    QAVCdrStream_setByteOrder(&stream, byteOrder);
    if (!serialize(const_cast<void *>(endpoint), sample, &stream, 1, 0, 1, nullptr)) {
        return {};
    }
    // Cuts the buffer down to what the stream actually wrote, so that the size of the result is
    // the size of the message. DISCTest_parameterIds relies on this when it checks that the
    // sentinel ends the list.
    buffer.resize(static_cast<size_t>(QAVCdrStream_getCurrentPositionOffset(&stream)));
    return buffer;
}

// The stream points straight into the given octets without a copy, so the vector must stay alive
// and unresized during the call. The plugin receives the address of a local pointer, so if it
// replaced that pointer the caller would not see it.
int DISCTest_deserialize(void *endpoint, void *sample, std::vector<char> &octets,
                         PRESTypePluginDeserializeFunction deserialize) {
    QAVCdrStream stream = {};
    QAVCdrStream_setBuffer(&stream, octets.data(), static_cast<int32_t>(octets.size()));
    QAVCdrStream_setByteOrder(&stream, QAVCdr_HOST_BYTE_ORDER);
    void *target = sample;
    return deserialize(endpoint, &target, nullptr, &stream, 1, 1, nullptr);
}

}  // namespace

// Uses the distance between the top and the base of the pool's free stack as the number of free
// buffers. A missing pool counts as 0.
int32_t DISCTest_freeBuffers(const REDAFastBufferPool *pool) {
    return pool != nullptr ? static_cast<int32_t>(pool->freeStackTop - pool->freeStack) : 0;
}

// Builds both sets of pools, copies the matching limits into them and links them to the endpoints.
// Buffer sizes and limits come from the same constants and must be changed together, since the
// plugins get the limits while the pools decide the real room.
void DISCEndpointPoolsFixture::SetUp() {
    DISCPublicationDataPools &pub = publicationPools_;
    pub.parameterPool = DISCTest_newPool(sizeof(DISCPublicationParameter), 8);
    pub.topicNamePool = DISCTest_newPool(DISC_BUILTIN_NAME_BUFFER_SIZE, 1);
    pub.typeNamePool = DISCTest_newPool(DISC_BUILTIN_NAME_BUFFER_SIZE, 1);
    pub.userDataPool = DISCTest_newPool(DISC_TEST_DATA_MAX, 1);
    pub.groupDataPool = DISCTest_newPool(DISC_TEST_DATA_MAX, 1);
    pub.topicDataPool = DISCTest_newPool(DISC_TEST_DATA_MAX, 1);
    pub.partitionPool = DISCTest_newPool(DISC_TEST_PARTITION_MAX, 1);
    pub.typeCodePool = DISCTest_newPool(DISC_TEST_TYPE_CODE_MAX, 4);
    pub.propertyPool = DISCTest_newPool(
        PRESSequenceProperty_getPoolBufferSize(DISC_TEST_PROPERTY_LIST_MAX, DISC_TEST_PROPERTY_STRING_MAX),
        8);
    pub.locatorFilterPool = DISCTest_newPool(DISCTest_locatorFilterBufferSize(), 8);
    pub.propertyListMaxLength = DISC_TEST_PROPERTY_LIST_MAX;
    pub.propertyStringMaxLength = DISC_TEST_PROPERTY_STRING_MAX;
    pub.userDataMaxLength = pub.groupDataMaxLength = pub.topicDataMaxLength = DISC_TEST_DATA_MAX;
    pub.maxPartitions = DISC_TEST_MAX_PARTITIONS;
    pub.partitionMaxLength = DISC_TEST_PARTITION_MAX;
    pub.propertyListMaxSerializedSize = DISCBuiltin_getPropertyQosPolicyMaxSizeSerialized(
        0, DISC_TEST_PROPERTY_LIST_MAX, DISC_TEST_PROPERTY_STRING_MAX);
    pub.typeCodeMaxLength = DISC_TEST_TYPE_CODE_MAX;
    pub.locatorFilterSeqMaxLength = DISC_TEST_FILTER_SEQ_MAX;
    pub.locatorFilterExpMaxLength = DISC_TEST_FILTER_EXP_MAX;

    DISCSubscriptionDataPools &sub = subscriptionPools_;
    sub.parameterPool = DISCTest_newPool(sizeof(DISCSubscriptionParameter), 8);
    sub.topicNamePool = DISCTest_newPool(DISC_BUILTIN_NAME_BUFFER_SIZE, 1);
    sub.typeNamePool = DISCTest_newPool(DISC_BUILTIN_NAME_BUFFER_SIZE, 1);
    sub.userDataPool = DISCTest_newPool(DISC_TEST_DATA_MAX, 1);
    sub.groupDataPool = DISCTest_newPool(DISC_TEST_DATA_MAX, 1);
    sub.topicDataPool = DISCTest_newPool(DISC_TEST_DATA_MAX, 1);
    sub.partitionPool = DISCTest_newPool(DISC_TEST_PARTITION_MAX, 1);
    sub.contentFilterPropertyPool = DISCTest_newPool(DISC_TEST_CONTENT_FILTER_MAX, 8);
    sub.typeCodePool = DISCTest_newPool(DISC_TEST_TYPE_CODE_MAX, 4);
    // Reuses the buffer size of the publication property pool, so that pool has to be created
    // before this line. Both records then hold property lists of the same capacity.
    sub.propertyPool = DISCTest_newPool(pub.propertyPool->bufferSize, 8);
    sub.propertyListMaxLength = DISC_TEST_PROPERTY_LIST_MAX;
    sub.propertyStringMaxLength = DISC_TEST_PROPERTY_STRING_MAX;
    sub.propertyListMaxSerializedSize = pub.propertyListMaxSerializedSize;
    sub.typeCodeMaxLength = DISC_TEST_TYPE_CODE_MAX;
    sub.userDataMaxLength = sub.groupDataMaxLength = sub.topicDataMaxLength = DISC_TEST_DATA_MAX;
    sub.maxPartitions = DISC_TEST_MAX_PARTITIONS;
    sub.partitionMaxLength = DISC_TEST_PARTITION_MAX;
    sub.contentFilterPropertyMaxLength = DISC_TEST_CONTENT_FILTER_MAX;

    publicationEndpoint_.pools = &publicationPools_;
    subscriptionEndpoint_.pools = &subscriptionPools_;
    // The order fixes the numbers that expectAllReturned prints: 0 to 9 are the publication pools
    // and 10 to 19 the subscription pools, so "pool 17" is the content filter pool. A new pool
    // must be added here too, or it is neither counted nor deleted.
    allPools_ = {pub.parameterPool,     pub.topicNamePool, pub.typeNamePool,
                 pub.userDataPool,      pub.groupDataPool, pub.topicDataPool,
                 pub.partitionPool,     pub.typeCodePool,  pub.propertyPool,
                 pub.locatorFilterPool, sub.parameterPool, sub.topicNamePool,
                 sub.typeNamePool,      sub.userDataPool,  sub.groupDataPool,
                 sub.topicDataPool,     sub.partitionPool, sub.contentFilterPropertyPool,
                 sub.typeCodePool,      sub.propertyPool};
    for (REDAFastBufferPool *pool : allPools_) {
        ASSERT_NE(pool, nullptr);
        // Recorded before a sample exists, at the same index as the pool in allPools_. This is the
        // level that each pool must return to.
        initialFree_.push_back(DISCTest_freeBuffers(pool));
    }
}

// Releases the samples a test has left over, then deletes the pools. That order is needed because
// release returns buffers to the pools and looks up pointers in records that live inside them.
void DISCEndpointPoolsFixture::TearDown() {
    // Loops over a copy, because release erases the sample from publications_ and would invalidate
    // the iterators of a loop over the member itself.
    for (DISCBuiltinTopicPublicationData *sample :
         std::vector<DISCBuiltinTopicPublicationData *>(publications_)) {
        release(sample);
    }
    for (DISCBuiltinTopicSubscriptionData *sample :
         std::vector<DISCBuiltinTopicSubscriptionData *>(subscriptions_)) {
        release(sample);
    }
    for (REDAFastBufferPool *pool : allPools_) {
        REDAFastBufferPool_delete(pool);
    }
}

// Meaningful only once the test has released its samples, since a sample still alive holds at
// least its parameter buffer. A count below the recorded one means that a buffer was not returned,
// and a higher one that too many were.
void DISCEndpointPoolsFixture::expectAllReturned() const {
    for (size_t i = 0; i < allPools_.size(); ++i) {
        EXPECT_EQ(initialFree_[i], DISCTest_freeBuffers(allPools_[i])) << "pool " << i;
    }
}

// Creates a sample whose parameter record and two name buffers come from the pools. The result is
// null if the sample cannot be created, and it has no parameter record if the parameter pool is
// exhausted. Data buffers are left to fillPublication or giveBuffers.
DISCBuiltinTopicPublicationData *DISCEndpointPoolsFixture::newPublication() {
    auto *sample =
        static_cast<DISCBuiltinTopicPublicationData *>(DISCBuiltinTopicEndpointData_createSample());
    if (sample == nullptr) {
        return nullptr;
    }
    // Registered before the parameter is fetched, so TearDown also frees a sample that leaves by
    // the early return below.
    publications_.push_back(sample);
    auto *p = static_cast<DISCPublicationParameter *>(
        REDAFastBufferPool_getBuffer(publicationPools_.parameterPool));
    if (p == nullptr) {
        return sample;
    }
    // Pool memory may hold an old record. Zeroing it makes each buffer pointer null, which is how
    // release tells the buffers that were never taken.
    memset(p, 0, sizeof(*p));
    p->topicName = static_cast<char *>(REDAFastBufferPool_getBuffer(publicationPools_.topicNamePool));
    p->typeName = static_cast<char *>(REDAFastBufferPool_getBuffer(publicationPools_.typeNamePool));
    sample->parameter = p;
    DISCBuiltinTopicPublicationDataPlugin_initializeSample(sample);
    return sample;
}

// Works like newPublication, but with the subscription pools and plugin. The sample is registered
// first, the record is zeroed next, and the name buffers are in place before the plugin
// initializes the sample.
DISCBuiltinTopicSubscriptionData *DISCEndpointPoolsFixture::newSubscription() {
    auto *sample =
        static_cast<DISCBuiltinTopicSubscriptionData *>(DISCBuiltinTopicEndpointData_createSample());
    if (sample == nullptr) {
        return nullptr;
    }
    subscriptions_.push_back(sample);
    auto *p = static_cast<DISCSubscriptionParameter *>(
        REDAFastBufferPool_getBuffer(subscriptionPools_.parameterPool));
    if (p == nullptr) {
        return sample;
    }
    memset(p, 0, sizeof(*p));
    p->topicName = static_cast<char *>(REDAFastBufferPool_getBuffer(subscriptionPools_.topicNamePool));
    p->typeName = static_cast<char *>(REDAFastBufferPool_getBuffer(subscriptionPools_.typeNamePool));
    sample->parameter = p;
    DISCBuiltinTopicSubscriptionDataPlugin_initializeSample(sample);
    return sample;
}

void DISCEndpointPoolsFixture::release(DISCBuiltinTopicPublicationData *sample) {
    // Taking the sample off the list first keeps TearDown from releasing it a second time after a
    // test has done so itself. The sample must not be null, as its parameter is read next.
    std::erase(publications_, sample);
    DISCPublicationParameter *p = sample->parameter;
    if (p != nullptr) {
        const DISCPublicationDataPools &pools = publicationPools_;
        DISCTest_returnBuffer(pools.topicNamePool, p->topicName);
        DISCTest_returnBuffer(pools.typeNamePool, p->typeName);
        DISCTest_returnBuffer(pools.userDataPool, p->userData.buffer);
        DISCTest_returnBuffer(pools.groupDataPool, p->groupData.buffer);
        DISCTest_returnBuffer(pools.topicDataPool, p->topicData.buffer);
        DISCTest_returnBuffer(pools.partitionPool, p->partition.buffer);
        DISCTest_returnBuffer(pools.typeCodePool, p->typeCode);
        // The entries pointer stands for the whole property buffer, because the strings lie in the
        // same buffer behind it. The locator filter likewise needs one return for its entries,
        // name and expressions.
        DISCTest_returnBuffer(pools.propertyPool, p->property.entries);
        DISCTest_returnBuffer(pools.locatorFilterPool, p->locatorFilter.buffer);
        // Goes last, since the pointers returned above are stored in this record and must not be
        // read once the pool has it back.
        REDAFastBufferPool_returnBuffer(pools.parameterPool, p);
    }
    DISCBuiltin_freeStructure(sample);
}

// Mirrors the publication overload with the subscription pools. The content filter takes the place
// of the locator filter and needs a single return, as its strings share one buffer.
void DISCEndpointPoolsFixture::release(DISCBuiltinTopicSubscriptionData *sample) {
    std::erase(subscriptions_, sample);
    DISCSubscriptionParameter *p = sample->parameter;
    if (p != nullptr) {
        const DISCSubscriptionDataPools &pools = subscriptionPools_;
        DISCTest_returnBuffer(pools.topicNamePool, p->topicName);
        DISCTest_returnBuffer(pools.typeNamePool, p->typeName);
        DISCTest_returnBuffer(pools.userDataPool, p->userData.buffer);
        DISCTest_returnBuffer(pools.groupDataPool, p->groupData.buffer);
        DISCTest_returnBuffer(pools.topicDataPool, p->topicData.buffer);
        DISCTest_returnBuffer(pools.partitionPool, p->partition.buffer);
        DISCTest_returnBuffer(pools.contentFilterPropertyPool, p->contentFilterProperty.buffer);
        DISCTest_returnBuffer(pools.typeCodePool, p->typeCode);
        DISCTest_returnBuffer(pools.propertyPool, p->property.entries);
        REDAFastBufferPool_returnBuffer(pools.parameterPool, p);
    }
    DISCBuiltin_freeStructure(sample);
}

// Fills a source sample for a round trip. Call it once for a sample from newPublication and do not
// combine it with giveBuffers: both take new buffers and overwrite the pointers, so the earlier
// buffers would never reach their pools again.
void DISCEndpointPoolsFixture::fillPublication(DISCBuiltinTopicPublicationData *sample) {
    sample->endpointGuid = {{0xc0a80105, 0x00001234, 0x00000001}, 0x00000102};
    DISCPublicationParameter *p = sample->parameter;
    ASSERT_NE(p, nullptr);
    // Needs the two name buffers but takes none itself. The pool-backed fields are filled
    // separately below, because each record type has its own pools.
    DISCTest_fillShared(p);
    const DISCPublicationDataPools &pools = publicationPools_;
    DISCTest_setTypeCode(&p->typeCode, pools.typeCodePool);
    p->expectsAcknowledgement = 0;
    p->sendQueueSize = 17;
    p->typeMaxSizeSerialized = 1024;
    p->ownershipStrength = 9;
    p->persistence = {3, 4};
    p->durabilityService.serviceCleanupDelay = {60, 0};
    p->durabilityService.historyKind = 1;
    p->durabilityService.historyDepth = 5;
    p->durabilityService.maxSamples = 100;
    p->durabilityService.maxInstances = 10;
    p->durabilityService.maxSamplesPerInstance = 20;
    p->lifespan = {7, 8};
    DISCTest_setOctets(&p->userData, pools.userDataPool, "user");
    DISCTest_setOctets(&p->groupData, pools.groupDataPool, "group!");
    DISCTest_setOctets(&p->topicData, pools.topicDataPool, "topic data");
    DISCTest_setPartition(&p->partition, pools.partitionPool, "A,B*");
    DISCTest_setProperty(&p->property, pools.propertyPool);
    DISCTest_setLocatorFilter(&p->locatorFilter, pools.locatorFilterPool);
}

void DISCEndpointPoolsFixture::fillSubscription(DISCBuiltinTopicSubscriptionData *sample) {
    sample->endpointGuid = {{0xc0a80105, 0x00001234, 0x00000001}, 0x00000207};
    DISCSubscriptionParameter *p = sample->parameter;
    ASSERT_NE(p, nullptr);
    // Must run before the encapsulation ids are set, because it replaces both unicast locators as
    // a whole and would wipe them out.
    DISCTest_fillShared(p);
    const DISCSubscriptionDataPools &pools = subscriptionPools_;
    DISCTest_setTypeCode(&p->typeCode, pools.typeCodePool);
    // One unicast locator carries encapsulation ids, so 0x8007 travels too.
    p->unicastLocators.locators[1].encapsulationCount = 2;
    p->unicastLocators.locators[1].encapsulations[0] = 1;
    p->unicastLocators.locators[1].encapsulations[1] = 3;
    p->multicastLocators.count = 1;
    p->multicastLocators.locators[0] = DISCTest_locator(1, 239, 7401);
    p->multicastLocators.locators[0].encapsulationCount = 1;
    p->multicastLocators.locators[0].encapsulations[0] = 2;
    p->expectsInlineQos = 0;  // read, never written
    p->receiveQueueSize = 33;
    p->timeBasedFilter = {0, 0x40000000};
    DISCTest_setOctets(&p->userData, pools.userDataPool, "reader user");
    DISCTest_setOctets(&p->groupData, pools.groupDataPool, "sub");
    DISCTest_setOctets(&p->topicData, pools.topicDataPool, "td");
    DISCTest_setPartition(&p->partition, pools.partitionPool, "sensors,plant.*");
    DISCTest_setProperty(&p->property, pools.propertyPool);
    DISCTest_setContentFilter(&p->contentFilterProperty, pools.contentFilterPropertyPool);
}

// Gives a record empty but writable octet sequences, partition and property list, so that a
// deserializer has somewhere to put its data. No buffer is handed out for the type code, and the
// name buffers are already there from the creation of the sample.
template <class Parameter, class Pools>
void DISCTest_giveSharedBuffers(Parameter *p, const Pools &pools) {
    ASSERT_TRUE(PRESSequenceOctet_initializeFromPool(&p->userData, pools.userDataPool));
    ASSERT_TRUE(PRESSequenceOctet_initializeFromPool(&p->groupData, pools.groupDataPool));
    ASSERT_TRUE(PRESSequenceOctet_initializeFromPool(&p->topicData, pools.topicDataPool));
    DISCTest_setPartition(&p->partition, pools.partitionPool, "");
    ASSERT_TRUE(PRESSequenceProperty_initializeFromPool(
        DISC_TEST_PROPERTY_LIST_MAX, DISC_TEST_PROPERTY_STRING_MAX, &p->property, pools.propertyPool));
}

// Prepares a publication sample as a target for deserialize. The same restriction holds as for
// fillPublication: a second call on one sample would lose the buffers of the first.
void DISCEndpointPoolsFixture::giveBuffers(DISCBuiltinTopicPublicationData *sample) {
    ASSERT_NE(sample->parameter, nullptr);
    DISCTest_giveSharedBuffers(sample->parameter, publicationPools_);
    PRESLocatorFilterQosProperty &filter = sample->parameter->locatorFilter;
    // Borrows the filling helper because it also sets up the entries and name pointers inside the
    // buffer. Setting the length to 0 and the name to an empty string afterwards makes the filter
    // count as empty while the layout stays.
    DISCTest_setLocatorFilter(&filter, publicationPools_.locatorFilterPool);
    filter.length = 0;
    filter.filterName[0] = '\0';
}

// Prepares a subscription sample as a target. The content filter gets only a buffer and its
// capacity; its text pointers stay as newSubscription left them.
void DISCEndpointPoolsFixture::giveBuffers(DISCBuiltinTopicSubscriptionData *sample) {
    ASSERT_NE(sample->parameter, nullptr);
    DISCTest_giveSharedBuffers(sample->parameter, subscriptionPools_);
    PRESContentFilterProperty &filter = sample->parameter->contentFilterProperty;
    filter.buffer =
        static_cast<char *>(REDAFastBufferPool_getBuffer(subscriptionPools_.contentFilterPropertyPool));
    ASSERT_NE(filter.buffer, nullptr);
    filter.maximumLength = DISC_TEST_CONTENT_FILTER_MAX;
}

std::vector<char> DISCEndpointPoolsFixture::serialize(const DISCBuiltinTopicPublicationData *sample,
                                                      uint8_t byteOrder) {
    return DISCTest_serialize(&publicationEndpoint_, sample, byteOrder,
                              DISCBuiltinTopicPublicationDataPlugin_serialize);
}

std::vector<char> DISCEndpointPoolsFixture::serialize(const DISCBuiltinTopicSubscriptionData *sample,
                                                      uint8_t byteOrder) {
    return DISCTest_serialize(&subscriptionEndpoint_, sample, byteOrder,
                              DISCBuiltinTopicSubscriptionDataPlugin_serialize);
}

// Takes the octets by value, because the stream needs writable memory. The caller's vector stays
// unchanged and can be read again, for instance into a second sample.
int DISCEndpointPoolsFixture::deserialize(DISCBuiltinTopicPublicationData *sample, std::vector<char> octets) {
    return DISCTest_deserialize(&publicationEndpoint_, sample, octets,
                                DISCBuiltinTopicPublicationDataPlugin_deserialize);
}

int DISCEndpointPoolsFixture::deserialize(DISCBuiltinTopicSubscriptionData *sample,
                                          std::vector<char> octets) {
    return DISCTest_deserialize(&subscriptionEndpoint_, sample, octets,
                                DISCBuiltinTopicSubscriptionDataPlugin_deserialize);
}

// Compares a whole publication. The guid lies outside the parameter record and is checked even
// when a record is missing; the rest needs both records and stops if either is null.
void DISCTest_expectSamePublication(const DISCBuiltinTopicPublicationData *expected,
                                    const DISCBuiltinTopicPublicationData *actual) {
    EXPECT_EQ(0, MIGGuid_compare(&expected->endpointGuid, &actual->endpointGuid));
    const DISCPublicationParameter *e = expected->parameter;
    const DISCPublicationParameter *a = actual->parameter;
    ASSERT_TRUE(e != nullptr && a != nullptr);
    DISCTest_expectSameShared(e, a);
    EXPECT_EQ(e->expectsAcknowledgement, a->expectsAcknowledgement);
    EXPECT_EQ(e->sendQueueSize, a->sendQueueSize);
    EXPECT_EQ(e->typeMaxSizeSerialized, a->typeMaxSizeSerialized);
    EXPECT_EQ(e->ownershipStrength, a->ownershipStrength);
    DISCTest_expectSameTime(e->persistence, a->persistence, "persistence");
    // Compares the struct as raw octets, so any padding inside it counts as well. Both records
    // start zeroed in newPublication, which keeps such octets from holding leftovers of the pool.
    EXPECT_EQ(0, memcmp(&e->durabilityService, &a->durabilityService, sizeof(e->durabilityService)));
    DISCTest_expectSameTime(e->lifespan, a->lifespan, "lifespan");
    DISCTest_expectSameLocatorFilter(e->locatorFilter, a->locatorFilter);
}

// Compares a whole subscription along the same path as a publication, with the multicast locators
// and the content filter in addition to the shared part.
void DISCTest_expectSameSubscription(const DISCBuiltinTopicSubscriptionData *expected,
                                     const DISCBuiltinTopicSubscriptionData *actual) {
    EXPECT_EQ(0, MIGGuid_compare(&expected->endpointGuid, &actual->endpointGuid));
    const DISCSubscriptionParameter *e = expected->parameter;
    const DISCSubscriptionParameter *a = actual->parameter;
    ASSERT_TRUE(e != nullptr && a != nullptr);
    DISCTest_expectSameShared(e, a);
    DISCTest_expectSameLocators(e->multicastLocators, a->multicastLocators, "multicast");
    EXPECT_EQ(e->expectsInlineQos, a->expectsInlineQos);
    EXPECT_EQ(e->receiveQueueSize, a->receiveQueueSize);
    DISCTest_expectSameTime(e->timeBasedFilter, a->timeBasedFilter, "time-based filter");
    DISCTest_expectSameContentFilter(e->contentFilterProperty, a->contentFilterProperty);
}

// ---- received lists ----

DISCTestList::DISCTestList(bool bigEndian) : bigEndian_(bigEndian) {
    // The four octets of the encapsulation header, where the second one tells the reader the byte
    // order of the list: 2 for big endian, 3 for little endian. The header itself is written the
    // same way in both cases.
    octets_ = {0, static_cast<char>(bigEndian ? 2 : 3), 0, 0};
}

// Produces the four octets of a word in the list's byte order. For 0x01020304 the first pass takes
// 0x01 and stores it at index 0 for big endian or index 3 for little endian.
std::vector<uint8_t> DISCTestList::wordOctets(uint32_t value) const {
    std::vector<uint8_t> octets(4);
    for (int i = 0; i < 4; ++i) {
        octets[bigEndian_ ? i : 3 - i] = static_cast<uint8_t>(value >> (24 - 8 * i));
    }
    return octets;
}

// Writes the length exactly as given, even if it does not fit the value, so a test can build a
// list whose declared length is wrong. Use parameter for a length that matches.
DISCTestList &DISCTestList::parameterWithLength(uint16_t parameterId, uint16_t length,
                                                const std::vector<uint8_t> &value) {
    const uint16_t header[2] = {parameterId, length};
    for (uint16_t field : header) {
        const char high = static_cast<char>(field >> 8);
        const char low = static_cast<char>(field & 0xff);
        octets_.push_back(bigEndian_ ? high : low);
        octets_.push_back(bigEndian_ ? low : high);
    }
    octets_.insert(octets_.end(), value.begin(), value.end());
    // Pads with zeros until the whole list is a multiple of four. The encapsulation header and
    // each parameter header take four octets, so this also aligns the value. The padding is not
    // added to the declared length here.
    while ((octets_.size() % 4) != 0) {
        octets_.push_back(0);
    }
    return *this;
}

DISCTestList &DISCTestList::parameter(uint16_t parameterId, const std::vector<uint8_t> &value) {
    // Rounds the length up to a multiple of four so that it includes the padding: 2 octets give 4,
    // 11 give 12 and 0 stays 0. Values above 65532 octets must not be passed, as the rounded
    // length no longer fits in 16 bits.
    return parameterWithLength(parameterId, static_cast<uint16_t>((value.size() + 3) & ~size_t{3}), value);
}

DISCTestList &DISCTestList::word(uint16_t parameterId, uint32_t value) {
    return parameter(parameterId, wordOctets(value));
}

// Writes the four words with the highest octet first whatever the byte order of the list is,
// because a guid travels as a plain run of 16 octets. That is why wordOctets is not used here.
DISCTestList &DISCTestList::guid(uint16_t parameterId, const MIGGuid &guid) {
    std::vector<uint8_t> value;
    for (uint32_t word : {guid.prefix.hostId, guid.prefix.appId, guid.prefix.instanceId, guid.objectId}) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            value.push_back(static_cast<uint8_t>(word >> shift));
        }
    }
    return parameter(parameterId, value);
}

// The two octets keep their order in both byte orders. With padding the value takes four octets,
// and the declared length is 4.
DISCTestList &DISCTestList::twoOctets(uint16_t parameterId, uint8_t first, uint8_t second) {
    return parameter(parameterId, {first, second});
}

// Writes kind and port in the list's byte order, then 16 address octets, 24 octets in all. With
// withEncapsulations set, a count and two octets per id follow, so one id gives 30 octets and a
// declared length of 32. An empty list then still writes a count of 0, and without the flag the
// ids are ignored.
DISCTestList &DISCTestList::locator(uint16_t parameterId, int32_t kind, uint32_t port,
                                    uint8_t lastAddressOctet, const std::vector<uint16_t> &encapsulations,
                                    bool withEncapsulations) {
    std::vector<uint8_t> value = wordOctets(static_cast<uint32_t>(kind));
    const std::vector<uint8_t> portOctets = wordOctets(port);
    value.insert(value.end(), portOctets.begin(), portOctets.end());
    for (int i = 0; i < 15; ++i) {
        value.push_back(i == 0 ? 0xfe : 0);
    }
    value.push_back(lastAddressOctet);
    if (withEncapsulations) {
        const std::vector<uint8_t> count = wordOctets(static_cast<uint32_t>(encapsulations.size()));
        value.insert(value.end(), count.begin(), count.end());
        for (uint16_t id : encapsulations) {
            const uint8_t high = static_cast<uint8_t>(id >> 8);
            const uint8_t low = static_cast<uint8_t>(id & 0xff);
            value.push_back(bigEndian_ ? high : low);
            value.push_back(bigEndian_ ? low : high);
        }
    }
    return parameter(parameterId, value);
}

DISCTestList &DISCTestList::string(uint16_t parameterId, const std::string &text) {
    // The length in front of the text includes the terminating zero. "Square" is written as 7
    // followed by 7 octets, which makes 11 octets and a declared length of 12 after padding.
    std::vector<uint8_t> value = wordOctets(static_cast<uint32_t>(text.size() + 1));
    value.insert(value.end(), text.begin(), text.end());
    value.push_back(0);
    return parameter(parameterId, value);
}

DISCTestList &DISCTestList::sentinel() {
    return parameterWithLength(DISC_PID_SENTINEL, 0, {});
}

// Lists the parameter ids in the order they appear, without the sentinel. A list that is malformed
// gives an empty result, and so does one holding nothing but a sentinel, so a test that expects no
// ids cannot tell the two apart.
std::vector<uint16_t> DISCTest_parameterIds(const std::vector<char> &octets) {
    std::vector<uint16_t> ids;
    // Also catches the empty vector that serialize returns on failure, before the byte order octet
    // is read.
    if (octets.size() < 4 || (octets[1] != 2 && octets[1] != 3)) {
        return {};
    }
    const bool bigEndian = octets[1] == 2;
    size_t position = 4;
    while (position + 4 <= octets.size()) {
        // Goes through uint8_t first, because a plain char may be signed and an octet such as 0x80
        // would otherwise spread its sign into the upper half of the id or length.
        const auto at = [&](size_t i) { return static_cast<uint16_t>(static_cast<uint8_t>(octets[i])); };
        const uint16_t id = bigEndian ? static_cast<uint16_t>(at(position) << 8 | at(position + 1))
                                      : static_cast<uint16_t>(at(position + 1) << 8 | at(position));
        const uint16_t length = bigEndian ? static_cast<uint16_t>(at(position + 2) << 8 | at(position + 3))
                                          : static_cast<uint16_t>(at(position + 3) << 8 | at(position + 2));
        if (id == DISC_PID_SENTINEL) {
            // The sentinel has to be the last four octets. Anything behind it makes the whole
            // result empty instead of returning the ids found so far.
            return position + 4 == octets.size() ? ids : std::vector<uint16_t>{};
        }
        ids.push_back(id);
        // Steps over the header and the declared length. From position 4 a parameter of length 4
        // leads to position 12. A length that points beyond the end finishes the loop and falls
        // through to the empty result.
        position += 4 + length;
    }
    return {};
}

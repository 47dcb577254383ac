// The presentation layer's sequences and property lookups: pool-backed octet and property
// sequences, their copies and orders, the value lookups, and the conversion of a writer's
// property lists into its history plug-in's attributes.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/reda/fast_buffer_pool.h"
#include "platform/tests/log_capture.h"
#include "writer_history/pres_common/pres_sequence.h"

namespace {

// A property list over caller-owned entries, for lookups that only read.
class PropertyList {
public:
    // The strings are all stored before the first pointer to them is taken. Growing a vector moves
    // its strings, and a short string keeps its characters inside the object, so pointers taken
    // during the first loop could dangle. The entries array is likewise published only after its
    // last push_back.
    PropertyList(std::initializer_list<std::pair<const char *, const char *>> pairs) {
        for (const auto &p : pairs) {
            names_.emplace_back(p.first);
            values_.emplace_back(p.second);
        }
        for (size_t i = 0; i < names_.size(); ++i) {
            entries_.push_back({names_[i].data(), values_[i].data(), 0});
        }
        list_.maximum = list_.length = static_cast<int32_t>(entries_.size());
        list_.entries = entries_.data();
    }
    // A copied list_ would still point at the entries and strings of the object it was copied
    // from.
    PropertyList(const PropertyList &) = delete;
    const PRESSequenceProperty *get() const { return &list_; }
    // The mutable form lets a test set a propagate flag, which the constructor leaves at 0 for
    // every entry.
    PRESSequenceProperty *get() { return &list_; }

private:
    std::vector<std::string> names_;
    std::vector<std::string> values_;
    std::vector<PRESProperty> entries_;
    // Holds raw pointers into the vectors above, so those must not grow once the constructor has
    // finished.
    PRESSequenceProperty list_{};
};

// Deletes the pool on every way out of a test, including an early return from a failed ASSERT.
struct PoolDeleter {
    void operator()(REDAFastBufferPool *pool) const { REDAFastBufferPool_delete(pool); }
};
using Pool = std::unique_ptr<REDAFastBufferPool, PoolDeleter>;

// maximal caps how many buffers can be out at once; a further request then fails instead of
// growing the pool. The result is null if the pool cannot be created, so callers check it before
// use.
Pool makePool(int32_t bufferSize, int32_t maximal) {
    REDAFastBufferPoolProperty property = REDAFastBufferPoolProperty_DEFAULT;
    property.growth = {1, maximal, 1};
    return Pool(REDAFastBufferPool_new(bufferSize, 8, &property));
}

// Borrows the vector's storage without copying it: the sequence is valid while the vector lives
// and is not resized, and must not be returned to a pool.
PRESSequenceOctet octets(std::vector<unsigned char> &storage) {
    return PRESSequenceOctet{static_cast<int32_t>(storage.size()), static_cast<int32_t>(storage.size()),
                             storage.data()};
}

// Length is compared before content, so {1, 2} comes before {0, 0, 0} although its first octet is
// larger. The empty pair has no octets to read, and its buffer pointer may be null.
TEST(PresSequenceOctet, ComparesByUnsignedLengthThenOctets) {
    std::vector<unsigned char> twelve{1, 2}, thirteen{1, 3}, three{0, 0, 0}, high{0xFF, 0}, empty;
    struct Case {
        std::vector<unsigned char> *a;
        std::vector<unsigned char> *b;
        int expected;
    } cases[] = {
        {&twelve, &three, -1},     // the shorter is smaller whatever its octets
        {&three, &twelve, 1},      //
        {&twelve, &thirteen, -1},  // first difference decides
        {&high, &twelve, 1},       // octets compared unsigned
        {&empty, &empty, 0},       //
        {&twelve, &twelve, 0},
    };
    for (const Case &c : cases) {
        PRESSequenceOctet a = octets(*c.a), b = octets(*c.b);
        EXPECT_EQ(c.expected, PRESSequenceOctet_compare(&a, &b));
    }
    // A negative length read as unsigned is longer than any real one.
    PRESSequenceOctet a = octets(twelve), b = octets(three);
    // The storage still has two octets; the result has to come from the lengths, before any octet
    // is read.
    a.length = -1;
    EXPECT_EQ(1, PRESSequenceOctet_compare(&a, &b));
}

// The pool's one buffer of 8 octets sets the sequence's maximum and makes its ownership visible: a
// second sequence can get a buffer only after the first has given its own back.
TEST(PresSequenceOctet, PoolBufferCopyAndReturn) {
    Pool pool = makePool(8, 1);
    ASSERT_TRUE(pool);
    PRESSequenceOctet sequence{};
    ASSERT_TRUE(PRESSequenceOctet_initializeFromPool(&sequence, pool.get()));
    EXPECT_EQ(8, sequence.maximum);
    EXPECT_EQ(0, sequence.length);
    PRESSequenceOctet second{};
    EXPECT_FALSE(PRESSequenceOctet_initializeFromPool(&second, pool.get())) << "the pool holds one buffer";

    std::vector<unsigned char> data{9, 8, 7};
    PRESSequenceOctet source = octets(data);
    ASSERT_TRUE(PRESSequenceOctet_copy(&sequence, &source));
    EXPECT_EQ(0, PRESSequenceOctet_compare(&sequence, &source));

    // Nine octets against a maximum of 8. The refused copy leaves the earlier three octets' length
    // in place, so the destination keeps its previous value.
    std::vector<unsigned char> tooLong(9, 1);
    PRESSequenceOctet longSource = octets(tooLong);
    EXPECT_FALSE(PRESSequenceOctet_copy(&sequence, &longSource)) << "no write past the buffer";
    EXPECT_EQ(3, sequence.length);

    // Returning the buffer also clears the pointer and the maximum, so the sequence no longer
    // refers to memory that the pool may lend to another.
    EXPECT_TRUE(PRESSequenceOctet_finalizeToPool(&sequence, pool.get()));
    EXPECT_EQ(nullptr, sequence.buffer);
    EXPECT_EQ(0, sequence.maximum);
    EXPECT_TRUE(PRESSequenceOctet_initializeFromPool(&second, pool.get())) << "the buffer is back";
    PRESSequenceOctet_finalizeToPool(&second, pool.get());
}

// One pool buffer holds both the array of entries and, directly behind it, the characters of all
// names and values. The copy packs the strings there and points the entries at them, so the
// destination does not depend on the source's strings.
TEST(PresSequenceProperty, CopyPacksStringsIntoThePoolBufferAndComparesEqual) {
    const int32_t maxEntries = 3, maxStrings = 20;
    Pool pool = makePool(PRESSequenceProperty_getPoolBufferSize(maxEntries, maxStrings), 2);
    ASSERT_TRUE(pool);
    PRESSequenceProperty destination{};
    ASSERT_TRUE(PRESSequenceProperty_initializeFromPool(maxEntries, maxStrings, &destination, pool.get()));
    EXPECT_EQ(maxEntries, destination.maximum);
    // The string limit counts characters without terminators; two NULs per entry are added on top,
    // giving 20 + 2 * 3 = 26 octets.
    EXPECT_EQ(maxStrings + 2 * maxEntries, destination.stringAreaSize);
    EXPECT_EQ(reinterpret_cast<char *>(destination.entries + maxEntries), destination.stringArea);

    PropertyList source{{"a", "1"}, {"bc", "23"}, {"d", ""}};
    source.get()->entries[1].propagate = 1;
    ASSERT_TRUE(PRESSequenceProperty_copy(&destination, source.get()));
    ASSERT_EQ(3, destination.length);
    // Terminators included, the strings take "a" 2, "1" 2, "bc" 3, "23" 3, "d" 2 and the empty
    // value 1, 13 octets in all.
    EXPECT_EQ(2 + 2 + 3 + 3 + 2 + 1, destination.stringAreaUsed);
    EXPECT_EQ(destination.stringArea, destination.entries[0].name);
    EXPECT_STREQ("bc", destination.entries[1].name);
    EXPECT_STREQ("23", destination.entries[1].value);
    EXPECT_EQ(1, destination.entries[1].propagate);
    EXPECT_EQ(0, PRESSequenceProperty_compare(&destination, source.get()));

    // Too many entries, or strings past the area: refused, destination left empty.
    PropertyList fourEntries{{"a", ""}, {"b", ""}, {"c", ""}, {"d", ""}};
    EXPECT_FALSE(PRESSequenceProperty_copy(&destination, fourEntries.get()));
    EXPECT_EQ(0, destination.length);
    // Two entries fit the array, so here the string area decides: 11 + 11 + 3 + 2 = 27. The used
    // count must go back to 0 as well, so that no part of the failed copy remains.
    PropertyList longStrings{{"0123456789", "0123456789"}, {"xy", "z"}};  // 27 octets with NULs, 26 fit
    EXPECT_FALSE(PRESSequenceProperty_copy(&destination, longStrings.get()));
    EXPECT_EQ(0, destination.length);
    EXPECT_EQ(0, destination.stringAreaUsed);

    EXPECT_TRUE(PRESSequenceProperty_finalizeToPool(&destination, pool.get()));
    EXPECT_EQ(nullptr, destination.entries);

    // A pool whose buffers are smaller than the layout is refused rather than overrun.
    Pool small = makePool(PRESSequenceProperty_getPoolBufferSize(maxEntries, maxStrings) - 16, 1);
    EXPECT_FALSE(PRESSequenceProperty_initializeFromPool(maxEntries, maxStrings, &destination, small.get()));
}

// Each list differs from base in a way that isolates one step of the order. longer has the smaller
// names yet compares greater, so length comes first; smallerName has the larger value yet compares
// smaller, so names come before values.
TEST(PresSequenceProperty, ComparesLengthsThenNamesValuesAndPropagate) {
    PropertyList base{{"b", "2"}};
    PropertyList longer{{"a", "1"}, {"a", "1"}};
    PropertyList smallerName{{"a", "9"}};
    PropertyList largerValue{{"b", "3"}};
    PropertyList propagated{{"b", "2"}};
    propagated.get()->entries[0].propagate = 1;
    EXPECT_EQ(-1, PRESSequenceProperty_compare(base.get(), longer.get()));
    EXPECT_EQ(1, PRESSequenceProperty_compare(longer.get(), base.get()));
    EXPECT_EQ(1, PRESSequenceProperty_compare(base.get(), smallerName.get()));
    EXPECT_EQ(-1, PRESSequenceProperty_compare(base.get(), largerValue.get()));
    // Different flags are -1 both ways.
    EXPECT_EQ(-1, PRESSequenceProperty_compare(base.get(), propagated.get()));
    EXPECT_EQ(-1, PRESSequenceProperty_compare(propagated.get(), base.get()));
    EXPECT_EQ(0, PRESSequenceProperty_compare(base.get(), base.get()));
}

// The fallback lookups take the participant's list first but search the endpoint's list first; the
// participant supplies what the endpoint lacks. Names must match whole, so "share" does not find
// "shared", and a null list is treated as having no entries.
TEST(PresSequenceProperty, ValueLookupsAndFallbacks) {
    PropertyList participant{{"shared", "p"}, {"onlyP", "pv"}, {"flag", "no"}, {"both", "true"}};
    PropertyList endpoint{{"shared", "e"}, {"flag", "maybe"}, {"both", "0"}};
    EXPECT_STREQ("p", PRESSequenceProperty_getValue(participant.get(), "shared"));
    EXPECT_EQ(nullptr, PRESSequenceProperty_getValue(participant.get(), "share"));
    EXPECT_EQ(nullptr, PRESSequenceProperty_getValue(nullptr, "shared"));
    EXPECT_STREQ("e", PRESSequenceProperty_getValueWithFallback(participant.get(), endpoint.get(), "shared"));
    EXPECT_STREQ("pv", PRESSequenceProperty_getValueWithFallback(participant.get(), endpoint.get(), "onlyP"));
    EXPECT_EQ(nullptr, PRESSequenceProperty_getValueWithFallback(participant.get(), endpoint.get(), "none"));

    int32_t value = -7;
    EXPECT_TRUE(
        PRESSequenceProperty_getBooleanValueWithFallback(participant.get(), endpoint.get(), &value, "both"));
    EXPECT_EQ(0, value) << "the endpoint's word wins";
    // The endpoint has "maybe" under this name, which is no boolean, so the search goes on to the
    // participant's "no" and yields 0. Finding a name is therefore not enough to stop the
    // fallback; its value must also parse.
    EXPECT_TRUE(
        PRESSequenceProperty_getBooleanValueWithFallback(participant.get(), endpoint.get(), &value, "flag"));
    EXPECT_EQ(0, value) << "an endpoint value that is no boolean falls back to the participant's";
    // Without a participant list the endpoint's alone is read, here giving "true".
    EXPECT_TRUE(PRESSequenceProperty_getBooleanValueWithFallback(nullptr, participant.get(), &value, "both"));
    EXPECT_EQ(1, value);
}

// Integers are read leniently: a 0x prefix means hexadecimal, a leading 0 octal, and text after
// the digits is ignored, so "12abc" is 12. Numbers out of range are clamped: 4294967296 is 2 to
// the power 32 and becomes INT32_MAX, where cutting it to 32 bits would give 0.
TEST(PresSequenceProperty, IntegerAndBooleanWords) {
    struct IntCase {
        const char *text;
        bool ok;
        int32_t value;
    } ints[] = {
        {"0x10", true, 16},
        {"010", true, 8},
        {"42", true, 42},
        {"-5", true, -5},
        {"12abc", true, 12},
        {"abc", false, 0},
        {"", false, 0},
        {"x1", false, 0},
        {"4294967296", true, INT32_MAX},
        {"-4294967296", true, INT32_MIN},
    };
    for (const IntCase &c : ints) {
        PropertyList list{{"n", c.text}};
        // No case expects 12345, so a successful lookup must have written the value.
        int32_t value = 12345;
        EXPECT_EQ(c.ok, PRESSequenceProperty_getIntValue(list.get(), &value, "n")) << c.text;
        if (c.ok) {
            EXPECT_EQ(c.value, value) << c.text;
        }
    }
    int32_t unused = 0;
    PropertyList none{{"m", "1"}};
    EXPECT_FALSE(PRESSequenceProperty_getIntValue(none.get(), &unused, "n"));

    // Booleans are stricter than integers: the whole text has to be one of the words, in either
    // case, or a single 1 or 0. "yes " fails for its trailing blank and "01" for its extra digit.
    struct BoolCase {
        const char *text;
        bool ok;
        int32_t value;
    } words[] = {
        {"true", true, 1},  {"TRUE", true, 1},  {"YES", true, 1}, {"yEs", true, 1}, {"1", true, 1},
        {"false", true, 0}, {"No", true, 0},    {"0", true, 0},   {"2", false, 0},  {"10", false, 0},
        {"", false, 0},     {"yes ", false, 0}, {"01", false, 0},
    };
    for (const BoolCase &c : words) {
        PropertyList list{{"b", c.text}};
        int32_t value = -1;
        EXPECT_EQ(c.ok, PRESSequenceProperty_getBooleanValue(list.get(), &value, "b")) << c.text;
        if (c.ok) {
            EXPECT_EQ(c.value, value) << c.text;
        }
    }
    // The list holds just "m", so a missing name is reported as failure, as it is for integers.
    EXPECT_FALSE(PRESSequenceProperty_getBooleanValue(none.get(), &unused, "b"));
}

// An entry matches when its name is the prefix, a dot and the name asked for, or the same with the
// prefix cut at its last dot. For this prefix the parent ends in odbc_plugin, so both
// odbc_plugin.builtin.dsn and odbc_plugin.dsn answer to "dsn".
TEST(PresSequenceProperty, PrefixAndNameLookupReadsUnderThePrefixOrItsParent) {
    const char *prefix = "dds.data_writer.history.odbc_plugin.builtin";
    PropertyList underPrefix{{"dds.data_writer.history.odbc_plugin.builtin.dsn", "byPrefix"}};
    PropertyList underParent{{"dds.data_writer.history.odbc_plugin.dsn", "byParent"}};
    PropertyList elsewhere{{"dds.other.dsn", "x"}, {"dsn", "bare"}};
    PropertyList first{{"dds.data_writer.history.odbc_plugin.dsn", "first"},
                       {"dds.data_writer.history.odbc_plugin.builtin.dsn", "second"}};
    PropertyList exact{{"dds.data_writer.history.odbc_plugin.builtin", "whole"}};
    EXPECT_STREQ("byPrefix", PRESSequenceProperty_getValueByPrefixAndName(underPrefix.get(), prefix, "dsn"));
    EXPECT_STREQ("byParent", PRESSequenceProperty_getValueByPrefixAndName(underParent.get(), prefix, "dsn"));
    EXPECT_EQ(nullptr, PRESSequenceProperty_getValueByPrefixAndName(elsewhere.get(), prefix, "dsn"));
    // List order decides when both forms are present: the entry under the parent wins because it
    // stands first, not the one under the fuller prefix.
    EXPECT_STREQ("first", PRESSequenceProperty_getValueByPrefixAndName(first.get(), prefix, "dsn"));
    // An entry named by the prefix alone is an empty name under it, read without overrunning.
    EXPECT_EQ(nullptr, PRESSequenceProperty_getValueByPrefixAndName(exact.get(), prefix, "dsn"));
    EXPECT_STREQ("whole", PRESSequenceProperty_getValueByPrefixAndName(exact.get(), prefix, ""));
    // An empty prefix, or one without a parent, reads whole names.
    EXPECT_STREQ("bare", PRESSequenceProperty_getValueByPrefixAndName(elsewhere.get(), "", "dsn"));
    EXPECT_STREQ("bare", PRESSequenceProperty_getValueByPrefixAndName(elsewhere.get(), "nodots", "dsn"));
    // The only dot is the first character, so cutting there leaves an empty parent, which again
    // means whole names.
    EXPECT_STREQ("bare", PRESSequenceProperty_getValueByPrefixAndName(elsewhere.get(), ".leading", "dsn"));
}

// The match runs opposite to a usual prefix search: an entry's name has to be a leading part of
// the key. "Disc" therefore answers for the long key and, standing first, hides the exact entry
// behind it, while a name one character longer than the key does not match.
TEST(PresSequenceProperty, LeadingNameLookupTakesTheFirstEntryThatLeadsTheKey) {
    PropertyList exact{{"DiscBuiltinTopicDataMaxLength", "512"}};
    PropertyList shortFirst{{"Disc", "short"}, {"DiscBuiltinTopicDataMaxLength", "512"}};
    PropertyList longer{{"DiscBuiltinTopicDataMaxLengthX", "no"}};
    const char *key = "DiscBuiltinTopicDataMaxLength";
    EXPECT_STREQ("512",
                 PRESSequenceProperty_getValueByLeadingName(exact.get()->length, exact.get()->entries, key));
    EXPECT_STREQ("short", PRESSequenceProperty_getValueByLeadingName(shortFirst.get()->length,
                                                                     shortFirst.get()->entries, key));
    EXPECT_EQ(nullptr,
              PRESSequenceProperty_getValueByLeadingName(longer.get()->length, longer.get()->entries, key));
    // With a count of 0 the array is not read, so it may be null.
    EXPECT_EQ(nullptr, PRESSequenceProperty_getValueByLeadingName(0, nullptr, key));
}

// The participant's list is converted first and the writer's is merged over it. Entries outside
// the prefix and its parent are dropped, and what remains of a name after the prefix becomes the
// attribute's name.
TEST(PresSequenceProperty, WriterHistoryAttributesFromTwoListsUnderAPrefix) {
    const char *prefix = "dds.data_writer.history.memory_plugin.builtin";
    PropertyList participant{
        {"dds.data_writer.history.memory_plugin.builtin.depth", "participantDepth"},
        {"dds.data_writer.history.memory_plugin.mode", "participantMode"},
        {"dds.data_reader.something", "skipped"},
        {"dds.data_writer.history.memory_plugin.builtin.only", "kept"},
    };
    PropertyList writer{
        {"dds.data_writer.history.memory_plugin.builtin.DEPTH", "writerDepth"},
        {"dds.data_writer.history.memory_plugin.extra", "added"},
        {"unrelated", "skipped"},
    };
    WriterHistoryAttributeSeq attributes{};
    ASSERT_TRUE(PRESSequenceProperty_to_writerHistoryAttributeSeq(&attributes, participant.get(),
                                                                  writer.get(), prefix));
    // Room is made for all entries of both lists, 4 + 3, before filtering leaves four.
    EXPECT_EQ(7, attributes.maximum);
    ASSERT_EQ(4, attributes.length);
    std::vector<std::pair<std::string, std::string>> got;
    for (int32_t i = 0; i < attributes.length; ++i) {
        got.emplace_back(attributes.elements[i].name, attributes.elements[i].value);
    }
    // "DEPTH" matches "depth" without regard to case: the writer's value replaces the
    // participant's, while the name keeps its first spelling and position. "extra" has no
    // counterpart and is appended.
    const std::vector<std::pair<std::string, std::string>> expected{
        {"depth", "writerDepth"}, {"mode", "participantMode"}, {"only", "kept"}, {"extra", "added"}};
    EXPECT_EQ(expected, got);
    // Names and values point into the lists' own strings.
    EXPECT_EQ(participant.get()->entries[0].name + strlen(prefix) + 1, attributes.elements[0].name);
    EXPECT_EQ(writer.get()->entries[0].value, attributes.elements[0].value);

    // A large enough array is reused; two empty lists leave the attributes as they were.
    WriterHistoryAttribute *array = attributes.elements;
    PropertyList one{{"dds.data_writer.history.memory_plugin.builtin.a", "1"}};
    ASSERT_TRUE(PRESSequenceProperty_to_writerHistoryAttributeSeq(&attributes, one.get(), nullptr, prefix));
    EXPECT_EQ(array, attributes.elements);
    EXPECT_EQ(1, attributes.length);
    // Empty braces reach the initializer-list constructor, giving a list of length 0. A caller
    // that reuses attributes for such a list still sees the previous result.
    PropertyList empty{};
    ASSERT_TRUE(PRESSequenceProperty_to_writerHistoryAttributeSeq(&attributes, empty.get(), nullptr, prefix));
    EXPECT_EQ(1, attributes.length);
    EXPECT_STREQ("a", attributes.elements[0].name);

    // Without a prefix every whole name is an attribute.
    ASSERT_TRUE(PRESSequenceProperty_to_writerHistoryAttributeSeq(&attributes, writer.get(), nullptr, ""));
    ASSERT_EQ(3, attributes.length);
    EXPECT_STREQ("unrelated", attributes.elements[2].name);
    // Releases the array alone; the names and values belong to the property lists.
    WriterHistoryAttributeSeq_finalize(&attributes);
    EXPECT_EQ(nullptr, attributes.elements);
    EXPECT_EQ(0, attributes.maximum);
}

// The copy appends the expressions to a character area shared by all entries, starting at
// bufferUsed, and points each destination entry at its own piece. Expressions carry a length and
// are stored without a terminating NUL.
TEST(PresLocatorData, LocatorFilterCopyPacksExpressionsAndKeepsNameWhenEmpty) {
    char sourceName[PRES_LOCATOR_FILTER_NAME_MAX_LENGTH] = "filterA";
    char expressionA[] = "x > 1";
    char expressionB[] = "y";
    PRESLocatorFilter sourceEntries[2]{};
    sourceEntries[0].locators.count = 1;
    sourceEntries[0].locators.locators[0].port = 7400;
    sourceEntries[0].expression = {5, 5, expressionA};
    sourceEntries[1].locators.count = 0;
    sourceEntries[1].expression = {1, 1, expressionB};
    PRESLocatorFilterQosProperty source{2, 2, sourceEntries, sourceName, 0, 0, nullptr};

    char destinationName[PRES_LOCATOR_FILTER_NAME_MAX_LENGTH] = "previous";
    char area[16] = {};
    PRESLocatorFilter destinationEntries[2]{};
    // The area has 16 octets, of which 4 already count as used, so the copy must leave those
    // alone.
    PRESLocatorFilterQosProperty destination{2, 0, destinationEntries, destinationName, 16, 4, area};

    PRESLocatorFilterQosProperty emptySource = source;
    emptySource.length = 0;
    // A length of 1 beforehand shows that an empty source really resets it, though the name is
    // kept.
    destination.length = 1;
    ASSERT_TRUE(PRESLocatorFilterQosProperty_copy(&destination, &emptySource));
    EXPECT_EQ(0, destination.length);
    EXPECT_STREQ("previous", destination.filterName);

    ASSERT_TRUE(PRESLocatorFilterQosProperty_copy(&destination, &source));
    ASSERT_EQ(2, destination.length);
    EXPECT_STREQ("filterA", destination.filterName);
    EXPECT_EQ(1, destinationEntries[0].locators.count);
    EXPECT_EQ(7400u, destinationEntries[0].locators.locators[0].port);
    // The first expression takes octets 4 to 8 and the second octet 9, so the used count ends at 4
    // + 5 + 1 = 10.
    EXPECT_EQ(area + 4, destinationEntries[0].expression.buffer);
    EXPECT_EQ(5, destinationEntries[0].expression.maximum);
    EXPECT_EQ(0, memcmp("x > 1", destinationEntries[0].expression.buffer, 5));
    EXPECT_EQ(area + 9, destinationEntries[1].expression.buffer);
    EXPECT_EQ(10, destination.bufferUsed);

    // The area keeps one octet free: after 4 + 5 octets of 16, seven more no longer fit.
    char longer[] = "abcdefg";
    // source points at these entries, so changing one changes what the next copy reads. The sum 4
    // + 5 + 7 is exactly 16, which would fill the area and is refused.
    sourceEntries[1].expression = {7, 7, longer};
    // The successful copy left the count at 10, so it is put back to repeat the same starting
    // point.
    destination.bufferUsed = 4;
    EXPECT_FALSE(PRESLocatorFilterQosProperty_copy(&destination, &source));

    sourceEntries[0].locators.count = 5;
    destination.bufferUsed = 4;
    EXPECT_FALSE(PRESLocatorFilterQosProperty_copy(&destination, &source)) << "a locator list of five";
}

// The policy copy is shallow: it takes over the filter pointers, flags and finalize function, and
// does not duplicate the filters.
TEST(PresLocatorData, PolicySequenceCopyAndFourByteOrder) {
    // Only the addresses of these are used, as two distinct filter pointers; their values are
    // never read.
    int filters[2];
    PRESLocatorFilterPolicy sourceEntries[2] = {{&filters[0], 0, 1}, {&filters[1], 1, 0}};
    const PRESLocatorFilterFinalizeFunction finalize = [](void *, void *) {};
    PRESSequenceLocatorFilterPolicy source{nullptr, nullptr, finalize, 2, 2, sourceEntries};
    PRESLocatorFilterPolicy destinationEntries[2]{};
    PRESSequenceLocatorFilterPolicy destination{nullptr, nullptr, nullptr, 2, 0, destinationEntries};
    ASSERT_TRUE(PRESSequenceLocatorFilterPolicy_copy(&destination, &source));
    EXPECT_EQ(2, destination.length);
    EXPECT_EQ(finalize, destination.finalize);
    EXPECT_EQ(&filters[1], destinationEntries[1].filter);
    EXPECT_EQ(1, destinationEntries[1].passAll);
    EXPECT_EQ(1, destinationEntries[0].cacheable);
    // Two policies no longer fit a maximum of 1, so the copy is refused.
    destination.maximum = 1;
    EXPECT_FALSE(PRESSequenceLocatorFilterPolicy_copy(&destination, &source));

    // The first differing octet decides, compared unsigned: a is below b because 4 is less than
    // 0xFF, and above c because 1 exceeds 0, whatever follows.
    const unsigned char a[4] = {1, 2, 3, 4}, b[4] = {1, 2, 3, 0xFF}, c[4] = {0, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(-1, PRESUtil_compareFourBytes(a, b));
    EXPECT_EQ(1, PRESUtil_compareFourBytes(a, c));
    EXPECT_EQ(0, PRESUtil_compareFourBytes(a, a));
}

// An indent of 1 prints three blanks. A null name drops the label and its colon, and a null value
// is printed as the word NULL.
TEST(PresLocatorData, StringRecordPrinter) {
    LogCapture capture;
    PRESParticipant_printStringRecord("topicA", "name", 1);
    PRESParticipant_printStringRecord(nullptr, nullptr, 0);
    EXPECT_EQ("   name: topicA\nNULL\n", capture.text());
}

}  // namespace

// The QoS and sequence value classes: copies are deep (destroying the original first would free
// the copy's memory twice under the address sanitizer), assignments free what they replace, and
// nothing leaks.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dds_c/dds_string.h"
#include "dds_cpp/dds_qos.h"
#include "platform/tests/leak_check.h"

namespace {

// Puts the C++ sequence and QoS classes through one shared routine of copies and assignments, then
// checks some sequence rules one by one. A table row pairs a function that fills a value with one
// that turns its content into a string; runValueCase watches for leaks while exerciseValue
// compares the string of each copy with that of the original. The small helpers do the filling and
// printing, and a null string prints as "(null)", so a lost string shows up as a difference.
std::string text(const char *s) {
    return s == nullptr ? "(null)" : s;
}

// Closes each element with a semicolon so that element borders count in the comparison: "a" and
// "b" give "a;b;", while a single "ab" gives "ab;". It reads the contiguous buffer only.
std::string strings(const DDS_StringSeq &seq) {
    std::string out;
    for (DDS_Long i = 0; i < seq.length; ++i) {
        out += text(seq.contiguous_buffer[i]) + ";";
    }
    return out;
}

// Goes by length, since octets carry no terminating zero.
std::string octets(const DDS_OctetSeq &seq) {
    return std::string(reinterpret_cast<const char *>(seq.contiguous_buffer), seq.length);
}

// Leaves exactly two elements, each a fresh copy owned by the sequence. It returns void because
// ASSERT_TRUE needs that; a failure there ends only this helper, not the calling test.
void fillStrings(DDS_StringSeq &seq, const char *a, const char *b) {
    ASSERT_TRUE(DDS_StringSeq_ensure_length(&seq, 2, 2));
    // The elements may hold strings from before, and overwriting the pointers without freeing them
    // would leak.
    DDS_String_free(seq.contiguous_buffer[0]);
    DDS_String_free(seq.contiguous_buffer[1]);
    seq.contiguous_buffer[0] = DDS_String_dup(a);
    seq.contiguous_buffer[1] = DDS_String_dup(b);
}

// The size comes from the text without its terminator, so "abc" gives three octets.
void fillOctets(DDS_OctetSeq &seq, const char *value) {
    ASSERT_TRUE(DDS_OctetSeq_from_array(&seq, reinterpret_cast<const DDS_Octet *>(value),
                                        static_cast<DDS_Long>(std::string(value).size())));
}

// Leaves one property whose name and value are both owned copies; the old pair is freed first, for
// the same reason as in fillStrings.
void fillProperties(DDS_PropertySeq &seq, const char *name, const char *value) {
    ASSERT_TRUE(DDS_PropertySeq_ensure_length(&seq, 1, 1));
    DDS_String_free(seq.contiguous_buffer[0].name);
    DDS_String_free(seq.contiguous_buffer[0].value);
    seq.contiguous_buffer[0].name = DDS_String_dup(name);
    seq.contiguous_buffer[0].value = DDS_String_dup(value);
}

// Name and value are joined by an equals sign, so the pair "k" and "v" gives "k=v;".
std::string properties(const DDS_PropertySeq &seq) {
    std::string out;
    for (DDS_Long i = 0; i < seq.length; ++i) {
        out += text(seq.contiguous_buffer[i].name) + "=" + text(seq.contiguous_buffer[i].value) + ";";
    }
    return out;
}

// One class of the table: how to put owned memory into a value (variant 0 or 1, so that an
// assignment replaces one content with another) and how to read that content back.
template <class V>
struct ValueCase {
    // The two variants have to give different content; otherwise an assignment that did nothing
    // would go unnoticed.
    std::function<void(V &, int variant)> fill;
    // Has to give a non-empty string for variant 0 and should cover what fill sets, because only
    // what it prints is compared.
    std::function<std::string(const V &)> content;
};

const char *pick(int variant, const char *a, const char *b) {
    return variant == 0 ? a : b;
}

// Copy construction from the value and from the C record, assignment over an empty and over a
// filled value, self-assignment; then every value is destroyed, originals before copies.
template <class V, class C>
void exerciseValue(const ValueCase<V> &c) {
    // Values are held by pointer so that the original can be destroyed at a chosen moment, while
    // its copies live on.
    auto original = std::make_unique<V>();
    c.fill(*original, 0);
    const std::string expected = c.content(*original);
    // With an empty string a copy that lost everything would still compare equal.
    ASSERT_FALSE(expected.empty());

    std::vector<std::unique_ptr<V>> copies;
    copies.push_back(std::make_unique<V>(*original));
    // The cast to the C record selects construction from the plain C type instead of the copy
    // constructor of the class.
    copies.push_back(std::make_unique<V>(static_cast<const C &>(*original)));
    copies.push_back(std::make_unique<V>());
    *copies.back() = *original;
    copies.push_back(std::make_unique<V>());
    // Filled with variant 1 first, so the assignment below has memory to release: for OctetSeq
    // "wxyz" gives way to "abc".
    c.fill(*copies.back(), 1);
    *copies.back() = *original;
    // A second name for the same object, so the next line assigns the value to itself. An
    // assignment that freed its target before copying would destroy its own source here.
    V &self = *copies.back();
    self = *copies.back();

    // The original goes first: a copy that shared its memory would now read freed memory.
    original.reset();
    // Reads the copies in full after the original is gone, which is when shared memory would show.
    for (const auto &copy : copies) {
        EXPECT_EQ(c.content(*copy), expected);
    }
}

// C does not appear in the parameters and cannot be deduced, so each call has to name both the C++
// class and its C record.
template <class V, class C>
void runValueCase(const char *name, const ValueCase<V> &c) {
    // Adds the class name to any failure below, since all rows share the same assertions.
    SCOPED_TRACE(name);
    // Asked before the row runs: if a leak is reported already, the check afterwards is skipped,
    // so that an older leak is not charged to this class.
    bool leakCheck = !leakedSinceLastCheck();
    exerciseValue<V, C>(c);
    // exerciseValue has destroyed all its values by the time it returns, so memory still lost now
    // was lost by the class under test.
    if (leakCheck) {
        EXPECT_FALSE(leakedSinceLastCheck()) << "memory leaked";
    }
}

TEST(QosValues, EveryClassCopiesAssignsAndDestroysWithoutSharingOrLeaking) {
    runValueCase<DDS::OctetSeq, DDS_OctetSeq>(
        "OctetSeq", {[](DDS::OctetSeq &v, int n) { fillOctets(v, pick(n, "abc", "wxyz")); },
                     [](const DDS::OctetSeq &v) { return octets(v); }});
    runValueCase<DDS::LongSeq, DDS_LongSeq>("LongSeq",
                                            {[](DDS::LongSeq &v, int n) {
                                                 // Variant 0 has two elements and variant 1 three, so
                                                 // the assignment over a filled value also has to
                                                 // shorten it. The expected content is "2:7,-1"; the
                                                 // third element of variant 1 is never read.
                                                 ASSERT_TRUE(DDS_LongSeq_ensure_length(&v, 2 + n, 2 + n));
                                                 v[0] = 7 + n;
                                                 v[1] = -1;
                                             },
                                             [](const DDS::LongSeq &v) {
                                                 return std::to_string(v.length) + ":" +
                                                        std::to_string(v[0]) + "," + std::to_string(v[1]);
                                             }});
    runValueCase<DDS::StringSeq, DDS_StringSeq>(
        "StringSeq", {[](DDS::StringSeq &v, int n) { fillStrings(v, pick(n, "a", "c"), pick(n, "b", "d")); },
                      [](const DDS::StringSeq &v) { return strings(v); }});
    // Only the name differs between the variants: "k=v;" replaces "j=v;".
    runValueCase<DDS::PropertySeq, DDS_PropertySeq>(
        "PropertySeq", {[](DDS::PropertySeq &v, int n) { fillProperties(v, pick(n, "k", "j"), "v"); },
                        [](const DDS::PropertySeq &v) { return properties(v); }});
    runValueCase<DDS::TransportUnicastSettingsSeq, DDS_TransportUnicastSettingsSeq>(
        "TransportUnicastSettingsSeq",
        {[](DDS::TransportUnicastSettingsSeq &v, int n) {
             ASSERT_TRUE(DDS_TransportUnicastSettingsSeq_ensure_length(&v, 1, 1));
             // The strings sit in a sequence inside an element of the outer sequence, so a copy
             // that is deep at the first level only would share them. Variant 0 reads
             // "udpv4;udpv6;7400".
             fillStrings(v[0].transports, pick(n, "udpv4", "shmem"), "udpv6");
             v[0].receive_port = 7400 + n;
         },
         [](const DDS::TransportUnicastSettingsSeq &v) {
             return strings(v[0].transports) + std::to_string(v[0].receive_port);
         }});
    runValueCase<DDS::TransportMulticastSettingsSeq, DDS_TransportMulticastSettingsSeq>(
        "TransportMulticastSettingsSeq",
        {[](DDS::TransportMulticastSettingsSeq &v, int n) {
             ASSERT_TRUE(DDS_TransportMulticastSettingsSeq_ensure_length(&v, 1, 1));
             fillStrings(v[0].transports, "udpv4", pick(n, "udpv6", "shmem"));
             // The element may already own an address, which has to be freed before the pointer is
             // replaced.
             DDS_String_free(v[0].receive_address);
             v[0].receive_address = DDS_String_dup(pick(n, "239.255.0.2", "239.255.0.3"));
         },
         [](const DDS::TransportMulticastSettingsSeq &v) {
             return strings(v[0].transports) + text(v[0].receive_address);
         }});
    runValueCase<DDS::TransportEncapsulationSettingsSeq, DDS_TransportEncapsulationSettingsSeq>(
        "TransportEncapsulationSettingsSeq",
        {[](DDS::TransportEncapsulationSettingsSeq &v, int n) {
             ASSERT_TRUE(DDS_TransportEncapsulationSettingsSeq_ensure_length(&v, 1, 1));
             fillStrings(v[0].transports, pick(n, "udpv4", "shmem"), "udpv6");
             // A second nested sequence beside the transports; both have to be copied separately.
             ASSERT_TRUE(DDS_EncapsulationIdSeq_ensure_length(&v[0].encapsulations, 1, 1));
             v[0].encapsulations.contiguous_buffer[0] = static_cast<DDS_EncapsulationId_t>(1 + n);
         },
         [](const DDS::TransportEncapsulationSettingsSeq &v) {
             return strings(v[0].transports) + std::to_string(v[0].encapsulations.contiguous_buffer[0]);
         }});
    runValueCase<DDS::ChannelSettingsSeq, DDS_ChannelSettingsSeq>(
        "ChannelSettingsSeq",
        {[](DDS::ChannelSettingsSeq &v, int n) {
             ASSERT_TRUE(DDS_ChannelSettingsSeq_ensure_length(&v, 1, 1));
             DDS_String_free(v[0].filter_expression);
             v[0].filter_expression = DDS_String_dup(pick(n, "x > 1", "y < 2"));
             // The deepest row: a string inside a multicast setting, inside a sequence, inside a
             // channel. The address is the same in both variants, so the filter expression is what
             // tells them apart.
             ASSERT_TRUE(DDS_TransportMulticastSettingsSeq_ensure_length(&v[0].multicast_settings, 1, 1));
             DDS_String_free(v[0].multicast_settings.contiguous_buffer[0].receive_address);
             v[0].multicast_settings.contiguous_buffer[0].receive_address = DDS_String_dup("239.255.0.9");
         },
         [](const DDS::ChannelSettingsSeq &v) {
             return text(v[0].filter_expression) +
                    text(v[0].multicast_settings.contiguous_buffer[0].receive_address);
         }});
    runValueCase<DDS::SampleInfoSeq, DDS_SampleInfoSeq>(
        "SampleInfoSeq", {[](DDS::SampleInfoSeq &v, int n) {
                              // Here variant 1 is the shorter one, two elements against three, so
                              // the assignment has to lengthen its target. The expected content is
                              // "3valid".
                              ASSERT_TRUE(DDS_SampleInfoSeq_ensure_length(&v, 3 - n, 3 - n));
                              v[0].valid_data = DDS_BOOLEAN_TRUE;
                          },
                          [](const DDS::SampleInfoSeq &v) {
                              return std::to_string(v.length) + (v[0].valid_data ? "valid" : "invalid");
                          }});
}

// Each row sets and prints a few members of its record, and the members left out are not compared.
// To cover a new member that owns memory, add it to both functions of the row.
TEST(QosValues, EveryQosRecordCopiesAssignsAndDestroysWithoutSharingOrLeaking) {
    runValueCase<DDS::DomainParticipantQos, DDS_DomainParticipantQos>(
        "DomainParticipantQos", {[](DDS::DomainParticipantQos &v, int n) {
                                     fillOctets(v.user_data.value, pick(n, "user", "data"));
                                     fillStrings(v.discovery.initial_peers,
                                                 pick(n, "udpv4://127.0.0.1", "shmem://"),
                                                 "builtin.udpv4://127.0.0.2");
                                     fillProperties(v.property.value, "dds.a", pick(n, "1", "2"));
                                     // Releases what the name policy holds before a new string is
                                     // stored in it.
                                     DDS_EntityNameQosPolicy_finalize(&v.participant_name);
                                     v.participant_name.name = DDS_String_dup(pick(n, "shapes", "other"));
                                     // A plain number next to the owned members shows that these
                                     // are copied too: 3 in variant 0, 4 in variant 1.
                                     v.wire_protocol.participant_id = 3 + n;
                                 },
                                 [](const DDS::DomainParticipantQos &v) {
                                     return octets(v.user_data.value) + strings(v.discovery.initial_peers) +
                                            properties(v.property.value) + text(v.participant_name.name) +
                                            std::to_string(v.wire_protocol.participant_id);
                                 }});
    runValueCase<DDS::DataWriterQos, DDS_DataWriterQos>(
        "DataWriterQos",
        {[](DDS::DataWriterQos &v, int n) {
             // The texts differ in length as well: the assignment replaces the one octet of "w" by
             // the six of "writer", so the old buffer size does not do.
             fillOctets(v.user_data.value, pick(n, "writer", "w"));
             fillStrings(v.transport_selection.enabled_transports, "udpv4", pick(n, "shmem", "x"));
             fillProperties(v.property.value, "dds.w", pick(n, "1", "2"));
             v.history.depth = 5 + n;
         },
         [](const DDS::DataWriterQos &v) {
             return octets(v.user_data.value) + strings(v.transport_selection.enabled_transports) +
                    properties(v.property.value) + std::to_string(v.history.depth);
         }});
    runValueCase<DDS::DataReaderQos, DDS_DataReaderQos>(
        "DataReaderQos", {[](DDS::DataReaderQos &v, int n) {
                              fillOctets(v.user_data.value, pick(n, "reader", "r"));
                              fillProperties(v.property.value, "dds.r", pick(n, "1", "2"));
                          },
                          [](const DDS::DataReaderQos &v) {
                              return octets(v.user_data.value) + properties(v.property.value);
                          }});
    runValueCase<DDS::PublisherQos, DDS_PublisherQos>(
        "PublisherQos",
        {[](DDS::PublisherQos &v, int n) {
             // Variant 0 reads "A;B;group" and variant 1 "C;B;g", so both the partition names and
             // the group data have to change.
             fillStrings(v.partition.name, pick(n, "A", "C"), "B");
             fillOctets(v.group_data.value, pick(n, "group", "g"));
         },
         [](const DDS::PublisherQos &v) { return strings(v.partition.name) + octets(v.group_data.value); }});
    runValueCase<DDS::SubscriberQos, DDS_SubscriberQos>(
        "SubscriberQos",
        {[](DDS::SubscriberQos &v, int n) { fillStrings(v.partition.name, pick(n, "A", "C"), "B"); },
         [](const DDS::SubscriberQos &v) { return strings(v.partition.name); }});
    runValueCase<DDS::TopicQos, DDS_TopicQos>(
        "TopicQos", {[](DDS::TopicQos &v, int n) { fillOctets(v.topic_data.value, pick(n, "topic", "t")); },
                     [](const DDS::TopicQos &v) { return octets(v.topic_data.value); }});
    runValueCase<DDS::ProfileQosPolicy, DDS_ProfileQosPolicy>(
        "ProfileQosPolicy",
        {[](DDS::ProfileQosPolicy &v, int n) {
             fillStrings(v.url_profile, pick(n, "file:///a.xml", "file:///c.xml"), "file:///b.xml");
             // These strings and the flag below are the same in both variants, so losing them
             // shows only in the copies that did not start out filled.
             fillStrings(v.string_profile, "<dds/>", "<dds></dds>");
             v.skip_env_var = DDS_BOOLEAN_TRUE;
         },
         [](const DDS::ProfileQosPolicy &v) {
             return strings(v.url_profile) + strings(v.string_profile) + (v.skip_env_var ? "skip" : "");
         }});
    runValueCase<DDS::DomainParticipantFactoryQos, DDS_DomainParticipantFactoryQos>(
        "DomainParticipantFactoryQos",
        {[](DDS::DomainParticipantFactoryQos &v, int n) {
             // The lists lie one level down, in the profile policy inside the factory record, so
             // the record's copy has to reach into its nested policy.
             fillStrings(v.profile.url_profile, pick(n, "file:///a.xml", "file:///c.xml"), "file:///b.xml");
             v.resource_limits.max_objects_per_thread = 100 + n;
         },
         [](const DDS::DomainParticipantFactoryQos &v) {
             return strings(v.profile.url_profile) + std::to_string(v.resource_limits.max_objects_per_thread);
         }});
}

TEST(QosValues, ASequenceStartsEmptyAndOwnedWithTheRoomAskedFor) {
    DDS::StringSeq empty;
    EXPECT_EQ(empty.owned, DDS_BOOLEAN_TRUE);
    EXPECT_EQ(empty.length, 0);
    EXPECT_EQ(empty.maximum, 0);
    EXPECT_EQ(empty.contiguous_buffer, nullptr);
    // The C functions work on this same record, so the constructor has to leave the C layer's mark
    // of an initialized sequence in it.
    EXPECT_EQ(empty.init_magic, static_cast<DDS_UnsignedLong>(DDS_SEQUENCE_MAGIC_NUMBER));

    // The argument is the maximum, not the length: 16 places are allocated and none is in use.
    DDS::LongSeq sized(16);
    EXPECT_EQ(sized.maximum, 16);
    EXPECT_EQ(sized.length, 0);
    EXPECT_NE(sized.contiguous_buffer, nullptr);
}

TEST(QosValues, StringSeqSettersReportFailureAndSetElementKeepsThePointerItself) {
    DDS::StringSeq seq;
    // The maximum is still 0, and set_length does not grow the buffer.
    EXPECT_FALSE(seq.set_length(1)) << "beyond the maximum";
    EXPECT_EQ(seq.set_element(0, nullptr), nullptr) << "beyond the length";
    // Unlike set_length this makes room: length 2 with a maximum of 4.
    ASSERT_TRUE(seq.ensure_length(2, 4));
    EXPECT_EQ(seq.maximum, 4);

    // The sequence takes over this string without copying it, so the test must not free it.
    char *mine = DDS_String_dup("RED");
    char **element = seq.set_element(1, mine);
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(*element, mine);
    EXPECT_EQ(seq[1], mine);

    // Shrinking the room from 4 to 2 is allowed because the two elements still fit.
    EXPECT_TRUE(seq.set_maximum(2));
    // Refused, as 3 is more than the new maximum of 2.
    EXPECT_FALSE(seq.set_length(3));
    // The dropped element is number 1, the string behind mine, so that pointer must not be used
    // from here on.
    EXPECT_TRUE(seq.set_length(1)) << "shrinking frees the dropped element";
    EXPECT_FALSE(seq.set_maximum(-1));
}

TEST(QosValues, ASequenceOnLoanIsLeftToItsLender) {
    // These strings belong to the test throughout; the sequence below only borrows the array.
    char *lent[2] = {DDS_String_dup("a"), DDS_String_dup("b")};
    {
        DDS::StringSeq seq;
        // The loan is not ended by hand, so the destructor meets a sequence that still does not
        // own its buffer.
        ASSERT_TRUE(DDS_StringSeq_loan_contiguous(&seq, lent, 2, 2));
        // Copying a borrowed sequence has to give an owner with its own strings, not a second
        // borrower.
        DDS::StringSeq copy(seq);
        EXPECT_EQ(copy.owned, DDS_BOOLEAN_TRUE);
        ASSERT_EQ(copy.length, 2);
        EXPECT_NE(copy[0], lent[0]);
        EXPECT_EQ(std::string(copy[0]), "a");
    }
    // Both sequences are destroyed by now; had the borrower freed its elements, this would read
    // freed memory and the calls below would free it twice.
    EXPECT_EQ(std::string(lent[1]), "b");
    DDS_String_free(lent[0]);
    DDS_String_free(lent[1]);
}

}  // namespace

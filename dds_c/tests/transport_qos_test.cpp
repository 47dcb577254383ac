// The transport policies: alias lists, equality and consistency messages, and the locators the
// policies give through a real network configurator over a REDA database. The transports are
// small fakes (class name, receive interfaces, address texts); nothing is opened or sent.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "dds_c/dds_channel_settings.h"
#include "dds_c/dds_string.h"
#include "dds_c/dds_transport_qos.h"
#include "dds_c/qos/transport_qos_presentation.h"
#include "dds_c/tests/configurator_fixture.h"
#include "platform/osapi/heap.h"
#include "platform/tests/log_capture.h"
#include "platform/tests/reda_database_fixture.h"
#include "wire/netio/configurator.h"

namespace {

// Collects what the DDS log mask prints at error and warning level while the object lives. Tests
// that need a clean capture create a new one inside the loop or block, so lines from an earlier
// case cannot satisfy a later expectation.
struct DdsLog : LogCapture {
    DdsLog() : LogCapture(&QAVLog_g_maskDds, QAVLog_LEVEL_ERROR | QAVLog_LEVEL_WARNING) {}
    // Looks for the method name, a colon, the message and the line end in one piece. The newline
    // pins the end of the message, so expecting "value.receive_port" does not match a line that
    // goes on after those words.
    bool has(const std::string &method, const std::string &message) const {
        return contains(method + ":" + message + "\n");
    }
};

// A string sequence owned by the test, filled from a list (nullptr stands for a NULL element).
void setStrings(DDS_StringSeq *seq, std::initializer_list<const char *> strings) {
    // The sequence gets exactly the list's size as both length and maximum. ASSERT_TRUE in a void
    // helper returns from the helper alone: the test that called it carries on, with a recorded
    // fatal failure.
    ASSERT_TRUE(DDS_StringSeq_ensure_length(seq, (DDS_Long)strings.size(), (DDS_Long)strings.size()));
    DDS_Long i = 0;
    for (const char *s : strings) {
        char **slot = DDS_StringSeq_get_reference(seq, i++);
        // The slot may already hold a string, for example when one sequence is refilled case after
        // case, so it is released before the new pointer replaces it.
        DDS_String_free(*slot);
        *slot = s != nullptr ? DDS_String_dup(s) : nullptr;
    }
}

// Finalizes the sequence on scope exit, also when a fatal assertion returns from the test body
// early.
struct StringSeqGuard {
    DDS_StringSeq seq = DDS_SEQUENCE_INITIALIZER;
    ~StringSeqGuard() { DDS_StringSeq_finalize(&seq); }
};

// Owns a unicast policy for the length of a scope. Tests build it with add, one setting per call,
// and reach into the elements through at. The destructor finalizes the policy, so a test that
// finalizes it explicitly relies on a second finalize being harmless.
struct UnicastPolicy {
    DDS_TransportUnicastQosPolicy policy = DDS_TransportUnicastQosPolicy_INITIALIZER;
    ~UnicastPolicy() { DDS_TransportUnicastQosPolicy_finalize(&policy); }
    // Appends one setting. The old length n is the index of the new element: with two settings
    // present, the length becomes 3 and index 2 is filled. Growing may move the buffer, so a
    // pointer taken from at should not be kept across a later add.
    void add(std::initializer_list<const char *> transports, DDS_Long port) {
        const DDS_Long n = DDS_TransportUnicastSettingsSeq_get_length(&policy.value);
        ASSERT_TRUE(DDS_TransportUnicastSettingsSeq_ensure_length(&policy.value, n + 1, n + 1));
        DDS_TransportUnicastSettings_t *s = DDS_TransportUnicastSettingsSeq_get_reference(&policy.value, n);
        setStrings(&s->transports, transports);
        s->receive_port = port;
    }
    DDS_TransportUnicastSettings_t *at(DDS_Long i) {
        return DDS_TransportUnicastSettingsSeq_get_reference(&policy.value, i);
    }
};

// The multicast counterpart of UnicastPolicy, with a receive address per setting. A null address
// is stored as null and not as an empty string, because the equality and consistency checks treat
// a missing address as a case of its own.
struct MulticastPolicy {
    DDS_TransportMulticastQosPolicy policy = DDS_TransportMulticastQosPolicy_INITIALIZER;
    ~MulticastPolicy() { DDS_TransportMulticastQosPolicy_finalize(&policy); }
    void add(std::initializer_list<const char *> transports, const char *address, DDS_Long port) {
        const DDS_Long n = DDS_TransportMulticastSettingsSeq_get_length(&policy.value);
        ASSERT_TRUE(DDS_TransportMulticastSettingsSeq_ensure_length(&policy.value, n + 1, n + 1));
        DDS_TransportMulticastSettings_t *s =
            DDS_TransportMulticastSettingsSeq_get_reference(&policy.value, n);
        setStrings(&s->transports, transports);
        // The new element's address is released before being replaced, so whatever the sequence
        // put there when it grew does not leak. The duplicate belongs to the setting and goes with
        // it when the policy is finalized.
        DDS_String_free(s->receive_address);
        s->receive_address = address != nullptr ? DDS_String_dup(address) : nullptr;
        s->receive_port = port;
    }
    DDS_TransportMulticastSettings_t *at(DDS_Long i) {
        return DDS_TransportMulticastSettingsSeq_get_reference(&policy.value, i);
    }
};

// ---- alias lists and the selection policy ----

TEST(TransportSelectionQos, AliasListJoinsUpTo128CharactersAndRefusesMore) {
    // The lengths are picked around the separator: 64 + 1 + 63 gives 128 characters, which still
    // fits, while 64 + 1 + 64 gives 129, the first length that is refused.
    const std::string a64(64, 'a');
    const std::string b63(63, 'b');
    const std::string b64(64, 'b');
    struct Case {
        // The pointers into a64, b63 and b64 stay valid because those strings are declared before
        // the table and outlive it.
        std::vector<const char *> aliases;
        DDS_ReturnCode_t result;
        std::string buffer;
        bool capacityWarning;
    };
    const std::string joined128 = a64 + "," + b63;
    const Case cases[] = {
        {{}, DDS_RETCODE_OK, "", false},
        {{"udpv4"}, DDS_RETCODE_OK, "udpv4", false},
        {{"udpv4", "shmem", "builtin.udpv6"}, DDS_RETCODE_OK, "udpv4,shmem,builtin.udpv6", false},
        {{a64.c_str(), b63.c_str()}, DDS_RETCODE_OK, joined128, false},        // 128 characters
        {{a64.c_str(), b64.c_str()}, DDS_RETCODE_OUT_OF_RESOURCES, "", true},  // 129
        {{"udpv4", nullptr}, DDS_RETCODE_BAD_PARAMETER, "", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.buffer + " / " + std::to_string(c.aliases.size()) + " aliases");
        StringSeqGuard aliases;
        // Filled by hand because setStrings takes an initializer list and the case holds a vector.
        // The pointers are duplicated, so the guard can free them without touching the literals or
        // the local strings.
        ASSERT_TRUE(DDS_StringSeq_ensure_length(&aliases.seq, (DDS_Long)c.aliases.size(),
                                                (DDS_Long)c.aliases.size()));
        for (size_t i = 0; i < c.aliases.size(); ++i) {
            *DDS_StringSeq_get_reference(&aliases.seq, (DDS_Long)i) =
                c.aliases[i] != nullptr ? DDS_String_dup(c.aliases[i]) : nullptr;
        }
        // One byte more than the longest list, for the terminator that the 128-character case
        // needs.
        char buffer[DDS_TRANSPORT_ALIAS_LIST_LENGTH_MAX + 1];
        // Filled with a non-zero byte so that the conversion itself has to terminate the text. In
        // the refused cases the expected empty string proves that the buffer was reset and no
        // half-written list was left behind.
        memset(buffer, 'x', sizeof(buffer));
        DdsLog log;
        EXPECT_EQ(DDS_TransportSelectionQosPolicy_AliasList_from_StringSeq(buffer, &aliases.seq), c.result);
        EXPECT_EQ(std::string(buffer), c.buffer);
        // Compared with the flag instead of merely expected, so the warning must also be absent
        // where it does not belong. The null alias fails with a different return code and without
        // this warning.
        EXPECT_EQ(
            log.has("DDS_TransportSelectionQosPolicy_AliasList_from_StringSeq",
                    "exceeded internal alias list capacity of 128 characters; using \"\" ignoring the rest"),
            c.capacityWarning)
            << log.text();
    }
}

TEST(TransportSelectionQos, ConsistencyEqualityAndTheEndpointAliasList) {
    DDS_TransportSelectionQosPolicy a = DDS_TransportSelectionQosPolicy_INITIALIZER;
    DDS_TransportSelectionQosPolicy b = DDS_TransportSelectionQosPolicy_INITIALIZER;
    struct Case {
        // The arrays behind these lists live as long as the table, because Case is an aggregate
        // initialized in place. Giving Case a constructor would end that lifetime extension and
        // leave the lists dangling in the loop.
        std::initializer_list<const char *> aliases;
        const char *problem;  // nullptr: consistent
    };
    // The third row has a null at index 1 and an empty string at index 2; the null one must be
    // reported. An empty sequence is consistent, since it is how a policy names no transport in
    // particular.
    const Case cases[] = {
        {{}, nullptr},
        {{"udpv4", "shmem"}, nullptr},
        {{"udpv4", nullptr, ""}, "enabled_transports (null string)"},
        {{"udpv4", ""}, "enabled_transports (empty string)"},
    };
    for (const Case &c : cases) {
        // The same policy object is refilled for each row, so this loop also runs through growing
        // and shrinking the sequence: its length goes 0, 2, 3, 2.
        setStrings(&a.enabled_transports, c.aliases);
        DdsLog log;
        EXPECT_EQ(DDS_TransportSelectionQosPolicy_is_consistentI(&a), c.problem == nullptr ? 1 : 0);
        if (c.problem != nullptr) {
            EXPECT_TRUE(log.has("DDS_TransportSelectionQosPolicy_is_consistentI",
                                std::string("inconsistent QoS policy: ") + c.problem))
                << log.text();
        }
    }

    setStrings(&a.enabled_transports, {"udpv4", "shmem"});
    // The copy functions return their destination on success and null on a bad argument, so the
    // result is compared with the address of b.
    ASSERT_EQ(DDS_TransportSelectionQosPolicy_copy(&b, &a), &b);
    EXPECT_TRUE(DDS_TransportSelectionQosPolicy_is_equalI(&a, &b));
    // Dropping "shmem" makes the lists differ in length. The difference is reported as an attempt
    // to change an immutable policy, because that is the situation in which the comparison is
    // used.
    setStrings(&b.enabled_transports, {"udpv4"});
    {
        DdsLog log;
        EXPECT_FALSE(DDS_TransportSelectionQosPolicy_is_equalI(&a, &b));
        EXPECT_TRUE(log.has("DDS_TransportSelectionQosPolicy_is_equalI",
                            "ERROR: Trying to change immutable policy enabled_transports"));
        EXPECT_EQ(DDS_TransportSelectionQosPolicy_copy(nullptr, &a), nullptr);
        EXPECT_TRUE(log.has("DDS_TransportSelectionQosPolicy_copy", "ERROR: Bad parameter: self"));
        EXPECT_EQ(DDS_TransportSelectionQosPolicy_copy(&a, nullptr), nullptr);
        EXPECT_TRUE(log.has("DDS_TransportSelectionQosPolicy_copy", "ERROR: Bad parameter: from"));
    }

    // The same conversion is run for a writer and for a reader property. Both receive the
    // comma-joined text produced by the alias list function tested above.
    PRESPsWriterProperty writer = PRES_PS_WRITER_PROPERTY_DEFAULT;
    EXPECT_EQ(DDS_TransportSelectionQosPolicy_to_presentation_qos_policy(&a, &writer), DDS_RETCODE_OK);
    EXPECT_STREQ(writer.transportAliasList, "udpv4,shmem");
    PRESPsReaderProperty reader = PRES_PS_READER_PROPERTY_DEFAULT;
    // Old text is planted first to show that the conversion replaces the list. If it appended, the
    // result would begin with "stale".
    strcpy(reader.transportAliasList, "stale");
    EXPECT_EQ(DDS_TransportSelectionQosPolicy_to_presentation_qos_policy(&b, &reader), DDS_RETCODE_OK);
    EXPECT_STREQ(reader.transportAliasList, "udpv4");

    // These two policies have no guard object, so they are finalized by hand, and the return code
    // is checked on the way.
    EXPECT_EQ(DDS_TransportSelectionQosPolicy_finalize(&a), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_TransportSelectionQosPolicy_finalize(&b), DDS_RETCODE_OK);
}

// ---- settings, their sequences, equality and consistency ----

TEST(TransportUnicastQos, SettingsCopyDeeplyAndSurviveRegrowth) {
    // The first setting has two aliases and a port, the second has neither, so the copy is
    // exercised on a filled and on an empty element.
    UnicastPolicy source;
    source.add({"udpv4", "shmem"}, 7555);
    source.add({}, 0);
    UnicastPolicy copy;
    ASSERT_EQ(DDS_TransportUnicastQosPolicy_copy(&copy.policy, &source.policy), &copy.policy);
    ASSERT_EQ(DDS_TransportUnicastSettingsSeq_get_length(&copy.policy.value), 2);
    EXPECT_TRUE(DDS_TransportUnicastQosPolicy_is_equalI(&copy.policy, &source.policy));
    // Deep: the copy's strings are its own.
    EXPECT_NE(DDS_StringSeq_get(&copy.at(0)->transports, 0), DDS_StringSeq_get(&source.at(0)->transports, 0));
    // Changing the source after the copy is the second half of the deep-copy check: different
    // pointers alone would not show that the copy's text stays put.
    setStrings(&source.at(0)->transports, {"udpv6"});
    EXPECT_STREQ(DDS_StringSeq_get(&copy.at(0)->transports, 0), "udpv4");

    // Growing the buffer keeps the elements already there (moved by the element copy).
    ASSERT_TRUE(DDS_TransportUnicastSettingsSeq_set_maximum(&copy.policy.value, 10));
    ASSERT_EQ(DDS_TransportUnicastSettingsSeq_get_length(&copy.policy.value), 2);
    EXPECT_EQ(copy.at(0)->receive_port, 7555);
    EXPECT_STREQ(DDS_StringSeq_get(&copy.at(0)->transports, 1), "shmem");
    // Shrinking below the length finalizes what no longer fits (checked by the sanitizer).
    ASSERT_TRUE(DDS_TransportUnicastSettingsSeq_set_maximum(&copy.policy.value, 1));
    // Setting the maximum to 1 on a sequence of two elements also cuts the length to 1, so the
    // length never exceeds the maximum. The dropped element is the one without aliases or port.
    EXPECT_EQ(DDS_TransportUnicastSettingsSeq_get_length(&copy.policy.value), 1);

    DdsLog log;
    // Holds no strings at any time, since both copies below fail on their null argument, so it is
    // not finalized.
    DDS_TransportUnicastSettings_t one = DDS_TransportUnicastSettings_t_INITIALIZER;
    EXPECT_EQ(DDS_TransportUnicastSettings_t_copy(&one, nullptr), nullptr);
    EXPECT_TRUE(log.has("DDS_TransportUnicastSettings_t_copy", "ERROR: Bad parameter: from"));
    EXPECT_EQ(DDS_TransportUnicastSettings_t_copy(nullptr, &one), nullptr);
    EXPECT_TRUE(log.has("DDS_TransportUnicastSettings_t_copy", "ERROR: Bad parameter: self"));
}

// Releasing a settings buffer finalizes every element; a transports list on loan is left to its
// lender and reported under the element's finalizer.
TEST(TransportQosSettingsSeq, AnElementWhoseTransportsAreLoanedIsReportedWhenReleased) {
    // The lender's storage: one slot, declared outside the inner blocks so that it outlives both
    // policies that borrow it.
    char *lent[1] = {nullptr};
    DdsLog log;
    {
        UnicastPolicy unicast;
        unicast.add({}, 1);
        // The element was added with an empty alias list, so its sequence holds no strings of its
        // own when it takes the loan. Length 0 with maximum 1 is enough: what counts is that the
        // buffer is borrowed, not that it has contents.
        ASSERT_TRUE(DDS_StringSeq_loan_contiguous(&unicast.at(0)->transports, lent, 0, 1));
        // The return code stays OK although the element's finalizer logs an error, so a caller
        // learns of the loan from the log alone. The explicit call makes the return code visible;
        // the destructor would discard it.
        EXPECT_EQ(DDS_TransportUnicastQosPolicy_finalize(&unicast.policy), DDS_RETCODE_OK);
    }
    EXPECT_TRUE(
        log.has("DDS_TransportUnicastSettings_t_finalize", "ERROR: Sequence does not own element buffer"))
        << log.text();
    {
        MulticastPolicy multicast;
        multicast.add({}, "239.255.0.1", 0);
        // The loan is handed to the second policy from the same storage, which is possible because
        // the first finalize left the lent slot to its lender.
        ASSERT_TRUE(DDS_StringSeq_loan_contiguous(&multicast.at(0)->transports, lent, 0, 1));
        EXPECT_EQ(DDS_TransportMulticastQosPolicy_finalize(&multicast.policy), DDS_RETCODE_OK);
    }
    EXPECT_TRUE(
        log.has("DDS_TransportMulticastSettings_t_finalize", "ERROR: Sequence does not own element buffer"))
        << log.text();
}

// Each row differs from {"udpv4"} on port 7555 in a chosen field. The last row differs in both,
// port 1 and transports "shmem", and expects the port message, which fixes the order of
// comparison: port first, then transports.
TEST(TransportUnicastQos, EqualityNamesTheFirstDifference) {
    UnicastPolicy a;
    a.add({"udpv4"}, 7555);
    struct Case {
        const char *what;
        std::initializer_list<const char *> transports;
        DDS_Long port;
        const char *message;  // nullptr: equal
    };
    const Case cases[] = {
        {"same", {"udpv4"}, 7555, nullptr},
        {"port", {"udpv4"}, 7556, "default_unicast value.receive_port"},
        {"transports", {"shmem"}, 7555, "default_unicast value.transports"},
        {"port before transports", {"shmem"}, 1, "default_unicast value.receive_port"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Built afresh for each row, so the policy under comparison has exactly one setting.
        UnicastPolicy b;
        b.add(c.transports, c.port);
        DdsLog log;
        EXPECT_EQ(DDS_TransportUnicastQosPolicy_is_equalI(&a.policy, &b.policy),
                  c.message == nullptr ? 1 : 0);
        if (c.message != nullptr) {
            EXPECT_TRUE(log.has("DDS_TransportUnicastSettings_is_equal",
                                std::string("ERROR: Trying to change immutable policy ") + c.message))
                << log.text();
        }
    }
    DdsLog log;
    // A null on one side counts as a difference and is logged without a field name, since there is
    // no field to point at.
    EXPECT_FALSE(DDS_TransportUnicastSettings_is_equal(a.at(0), nullptr));
    EXPECT_TRUE(log.has("DDS_TransportUnicastSettings_is_equal",
                        "ERROR: Trying to change immutable policy default_unicast value"));
    EXPECT_TRUE(DDS_TransportUnicastSettings_is_equal(a.at(0), a.at(0)));
    UnicastPolicy longer;
    // The first element equals the one in a, so the number of settings is the sole difference and
    // the message must speak of the sequence length.
    longer.add({"udpv4"}, 7555);
    longer.add({"udpv4"}, 7555);
    EXPECT_FALSE(DDS_TransportUnicastQosPolicy_is_equalI(&a.policy, &longer.policy));
    EXPECT_TRUE(log.has("DDS_TransportUnicastQosPolicy_is_equalI",
                        "ERROR: Trying to change immutable policy sequence length"));
}

TEST(TransportMulticastQos, EqualityComparesPortAddressThenTransports) {
    MulticastPolicy a;
    a.add({"udpv4"}, "239.255.0.2", 0);
    struct Case {
        const char *what;
        std::initializer_list<const char *> transports;
        const char *address;
        DDS_Long port;
        const char *message;  // nullptr: equal
    };
    const Case cases[] = {
        {"same", {"udpv4"}, "239.255.0.2", 0, nullptr},
        {"port", {"udpv4"}, "239.255.0.2", 7000, "default_unicast value.receive_port"},
        {"address", {"udpv4"}, "239.255.0.3", 0, "default_unicast value.receive_address"},
        {"missing address", {"udpv4"}, nullptr, 0, "default_unicast value.receive_address"},
        {"transports", {}, "239.255.0.2", 0, "default_unicast value.transports"},
        {"address before transports", {}, "239.255.0.9", 0, "default_unicast value.receive_address"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        MulticastPolicy b;
        b.add(c.transports, c.address, c.port);
        DdsLog log;
        EXPECT_EQ(DDS_TransportMulticastQosPolicy_is_equalI(&a.policy, &b.policy),
                  c.message == nullptr ? 1 : 0);
        if (c.message != nullptr) {
            EXPECT_TRUE(log.has("DDS_TransportMulticastSettings_is_equal",
                                std::string("ERROR: Trying to change immutable policy ") + c.message))
                << log.text();
        }
    }
    // Two settings that both lack an address are the same setting.
    MulticastPolicy n1;
    n1.add({}, nullptr, 0);
    MulticastPolicy n2;
    n2.add({}, nullptr, 0);
    EXPECT_TRUE(DDS_TransportMulticastQosPolicy_is_equalI(&n1.policy, &n2.policy));

    DdsLog log;
    EXPECT_FALSE(DDS_TransportMulticastSettingsSeq_is_equalI(&a.policy.value, &n1.policy.value, "caller"));
    EXPECT_FALSE(log.has("caller", "ERROR: Trying to change immutable policy sequence length"));
    MulticastPolicy empty;
    // One element against none. The length difference is logged under the method name given by the
    // caller, so the policy and the multi-channel code can share this function and still report
    // under their own names.
    EXPECT_FALSE(DDS_TransportMulticastSettingsSeq_is_equalI(&a.policy.value, &empty.policy.value, "caller"));
    EXPECT_TRUE(log.has("caller", "ERROR: Trying to change immutable policy sequence length"));

    // The copy duplicates the address and keeps a missing one missing.
    MulticastPolicy copy;
    // The destination starts with two addresses of its own. Copying a one-element policy over it
    // has to shorten the sequence and release the old addresses, including the one that is
    // replaced by null.
    copy.add({"x"}, "224.1.1.1", 5);
    copy.add({"y"}, "224.1.1.2", 6);
    ASSERT_EQ(DDS_TransportMulticastQosPolicy_copy(&copy.policy, &n1.policy), &copy.policy);
    ASSERT_EQ(DDS_TransportMulticastSettingsSeq_get_length(&copy.policy.value), 1);
    EXPECT_EQ(copy.at(0)->receive_address, nullptr);
    // Now the opposite direction: an element whose address is null receives one. The pointers must
    // differ and the text must match, which shows that the address was duplicated.
    ASSERT_EQ(DDS_TransportMulticastQosPolicy_copy(&copy.policy, &a.policy), &copy.policy);
    ASSERT_NE(copy.at(0)->receive_address, nullptr);
    EXPECT_NE(copy.at(0)->receive_address, a.at(0)->receive_address);
    EXPECT_STREQ(copy.at(0)->receive_address, "239.255.0.2");
}

// Rows break several rules at once to pin down the order of checks. The null-alias row also has no
// address and port -1, yet the alias is reported. Without aliases, multicast reports the missing
// address before the port, while unicast, which has no address, goes straight to the port.
TEST(TransportQosConsistency, EachRuleInOrderElementByElement) {
    struct Case {
        const char *what;
        std::initializer_list<const char *> transports;
        const char *address;
        DDS_Long port;
        const char *unicastProblem;    // nullptr: consistent
        const char *multicastProblem;  // nullptr: consistent
    };
    // In the "no address" row the two policies report different problems for the same input. The
    // "negative port" row then supplies an address, so that multicast also gets as far as the port
    // rule.
    const Case cases[] = {
        {"fine", {"udpv4"}, "239.255.0.1", 0, nullptr, nullptr},
        {"null alias",
         {"udpv4", nullptr},
         nullptr,
         -1,
         "value[i].transports (null string)",
         "value[i].transports (null string)"},
        {"empty alias",
         {""},
         nullptr,
         -1,
         "value[i].transports (empty string)",
         "value[i].transports (empty string)"},
        {"no address", {}, nullptr, -1, "value[i].receive_port<0", "value[i].receive_address (null address)"},
        {"negative port", {}, "239.255.0.1", -1, "value[i].receive_port<0", "value[i].receive_port<0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A good first element, the case second: the check walks every element.
        UnicastPolicy unicast;
        // Port 7000 and a good alias keep the first element from tripping any rule. A check that
        // stopped after index 0 would pass the bad second element and fail the test.
        unicast.add({"shmem"}, 7000);
        unicast.add(c.transports, c.port);
        MulticastPolicy multicast;
        multicast.add({"shmem"}, "239.255.0.9", 7000);
        multicast.add(c.transports, c.address, c.port);
        DdsLog log;
        EXPECT_EQ(DDS_TransportUnicastQosPolicy_is_consistentI(&unicast.policy), c.unicastProblem == nullptr);
        EXPECT_EQ(DDS_TransportMulticastQosPolicy_is_consistentI(&multicast.policy),
                  c.multicastProblem == nullptr);
        if (c.unicastProblem != nullptr) {
            EXPECT_TRUE(log.has("DDS_TransportUnicastQosPolicy_is_consistentI",
                                std::string("inconsistent QoS policy: ") + c.unicastProblem))
                << log.text();
        }
        if (c.multicastProblem != nullptr) {
            EXPECT_TRUE(log.has("DDS_TransportMulticastQosPolicy_is_consistentI",
                                std::string("inconsistent QoS policy: ") + c.multicastProblem))
                << log.text();
        }
    }
}

// ---- locators through the configurator ----

constexpr int32_t FAKE_INTERFACE_MAX = 8;

// Standard layout, the table first: the configurator hands the table pointer back.
struct FakeTransport {
    // Must stay the first member: fakeOf casts a plugin pointer back to the whole fake, which is
    // valid just because both share one address.
    VORN_Transport_Plugin plugin;
    VORN_Transport_Property property;
    const char *className;
    // Room for FAKE_INTERFACE_MAX addresses. initFake appends without counting against that limit,
    // so the caller must keep its list within eight; the longest list used here has six.
    QAVNetioAddress interfaces[FAKE_INTERFACE_MAX];
    int32_t interfaceCount;
};

// Valid for plugins that are the first member of a FakeTransport, which holds for the ones
// installed by this fixture.
FakeTransport *fakeOf(VORN_Transport_Plugin *plugin) {
    return reinterpret_cast<FakeTransport *>(plugin);
}

const char *fakeClassName(VORN_Transport_Plugin *plugin) {
    return fakeOf(plugin)->className;
}

// Returns false for text that does not parse as an address. The row with "not an address" in the
// multicast test depends on this to reach the path where no transport accepts the address.
bool fakeStringToAddress(VORN_Transport_Plugin *, QAVNetioAddress *address, const char *text) {
    return QAVNetioAddress_fromString(address, text);
}

// Reports the interfaces currently stored in the fake, each tagged with the fake's class id.
// Nothing is cached, so a test can refill the fake after installing it and later queries see the
// new addresses.
bool fakeGetReceiveInterfaces(VORN_Transport_Plugin *plugin, bool *overflow, int32_t *count,
                              VORN_Transport_Interface *interfaces, int32_t capacity) {
    FakeTransport *fake = fakeOf(plugin);
    // Limits the copy to the caller's array: six stored interfaces with a capacity of four give
    // four entries and a count of 4.
    const int32_t n = std::min(fake->interfaceCount, capacity);
    for (int32_t i = 0; i < n; ++i) {
        interfaces[i].transport_classid = fake->property.classid;
        interfaces[i].address = fake->interfaces[i];
    }
    *count = n;
    *overflow = false;
    return true;
}

// Makes a fake ready to install, or refills one already in use. It wires the property into the
// plugin table, sets the callbacks and stores the interface addresses in the given order.
void initFake(FakeTransport *fake, const char *className, int32_t classid, int32_t addressBitCount,
              std::initializer_list<QAVNetioAddress> interfaces) {
    // Besides clearing the unused callbacks, this resets interfaceCount to 0. The loop at the end
    // appends, so without it a second call on the same fake would add to the old addresses.
    memset(fake, 0, sizeof(*fake));
    fake->property.classid = classid;
    fake->property.address_bit_count = addressBitCount;
    fake->property.gather_send_buffer_count_max = 16;
    fake->property.message_size_max = 9216;
    // Points into the same object, so a fake must not be copied or moved after this call: the
    // copy's plugin would still refer to the property of the original.
    fake->plugin.property = &fake->property;
    fake->plugin.unshare_recvresource_rrEA = VORN_Transport_Plugin_unshareRecvResourceTrue;
    fake->plugin.unshare_sendresource_srEA = VORN_Transport_Plugin_unshareSendResourceTrue;
    fake->plugin.get_class_name_cEA = fakeClassName;
    fake->plugin.string_to_address_cEA = fakeStringToAddress;
    fake->plugin.get_receive_interfaces_cEA = fakeGetReceiveInterfaces;
    fake->plugin.reserved = VORN_Transport_Plugin_reservedTrue;
    fake->className = className;
    for (const QAVNetioAddress &address : interfaces) {
        fake->interfaces[fake->interfaceCount++] = address;
    }
}

// The network address of the shared-memory fake: nothing an IPv4 address falls into.
QAVNetioAddress shmemNetworkAddress() {
    QAVNetioAddress address = {};
    address.octets[1] = 2;
    address.octets[2] = 6;
    return address;
}

// A configurator with a UDPv4 fake (two interfaces) and a shared-memory fake (one), installed
// with their default routes as a participant installs its built-in transports.
class TransportLocatorTest : public ConfiguratorFixture {
protected:
    // Sets up in dependency order: the base fixture first, since install needs its configurator
    // and worker, then both fakes, and the default routes last, when both transports are there to
    // be routed.
    void SetUp() override {
        ConfiguratorFixture::SetUp();
        // A fatal assertion inside the base SetUp returns from that function alone. This check
        // stops here as well, so that no transport is installed into a configurator that was not
        // created.
        ASSERT_FALSE(HasFatalFailure());
        initFake(&udpv4, "udpv4", VORN_TRANSPORT_CLASSID_UDPv4, 32,
                 {ipv4Address(10, 0, 0, 1), ipv4Address(192, 168, 1, 5)});
        // The single interface has an all-zero address, so what the expected shared-memory
        // locators show is the network address under which the fake is installed.
        initFake(&shmem, "shmem", VORN_TRANSPORT_CLASSID_SHMEM, 0, {QAVNetioAddress{}});
        install(udpv4, "builtin.udpv4", QAVNetioAddress{});
        install(shmem, "builtin.shmem", shmemNetworkAddress());
        ASSERT_TRUE(QAVNetioConfigurator_addDefaultRoutes(configurator, worker));
        memset(&list, 0x5a, sizeof(list));  // stale content every conversion must discard
    }

    // Deletes the configurator before the database fixture is torn down, because the configurator
    // works on that database. The base class two levels up is called directly, since the
    // configurator part is done here. The fakes are members, so they are still alive while the
    // configurator lets go of its plugin pointers.
    void TearDown() override {
        deleteConfigurator();
        REDADatabaseFixture::TearDown();
    }

    // Installs the fake under one alias, such as "builtin.udpv4". Tests also select it as "udpv4",
    // which is its class name, so both spellings have to lead to the same transport. The
    // configurator gets a pointer to the fake's own plugin table, not a copy made here.
    void install(FakeTransport &fake, const char *aliases, const QAVNetioAddress &networkAddress) {
        QAVNetioAliasList aliasList;
        memset(&aliasList, 0, sizeof(aliasList));
        strncpy(aliasList.value, aliases, QAVNetioAliasList_LENGTH_MAX);
        ASSERT_TRUE(QAVNetioConfigurator_installTransportPlugin(configurator, nullptr, &fake.plugin,
                                                                &aliasList, &networkAddress, worker));
    }

    // Reduces the list to transport class, address text and port, which can be compared and
    // printed without the rest of the locator.
    std::vector<Located> located() const { return locatedOf(list); }

    // Converts into the shared list with the defaults most tests want: no restriction on
    // transports, up to four locators, domain 0 and participant index 0. The result is left in
    // list, so a test reads it before the next conversion.
    DDS_ReturnCode_t unicast(DDS_TransportUnicastQosPolicy *policy, const char *enabled = "",
                             int32_t maximum = 4, DDS_Long domainId = 0, DDS_Long participantIndex = 0) {
        return DDS_TransportUnicastQosPolicy_to_default_locators(
            policy, &list, maximum, domainId, participantIndex, &ports, enabled, configurator, worker);
    }

    // The same shortcut for multicast. The maximum defaults to 1, so a policy with several groups
    // runs into the limit unless the test asks for more.
    DDS_ReturnCode_t multicast(DDS_TransportMulticastQosPolicy *policy, const char *enabled = "",
                               int32_t maximum = 1, DDS_Long domainId = 0) {
        return DDS_TransportMulticastQosPolicy_to_locators(policy, &list, maximum, domainId, &ports, enabled,
                                                           configurator, worker);
    }

    FakeTransport udpv4;
    FakeTransport shmem;
    const DDS_RtpsWellKnownPorts_t ports = DDS_RTPS_WELL_KNOWN_PORTS_DEFAULT;
    // Shared by the conversions of one test and filled with a byte pattern beforehand, its count
    // included. A conversion that failed to reset the count would leave a value no test expects.
    PRESLocatorQosPolicy list;
};

// Formats the network address with the library's own function, so the expected text follows its
// notation instead of repeating it here.
std::string shmemText() {
    char text[QAVNetioAddress_STRING_SIZE];
    const QAVNetioAddress address = shmemNetworkAddress();
    QAVNetioAddress_toString(&address, text, sizeof(text));
    return text;
}

// With no settings the policy falls back to the interfaces of the enabled transports, and an empty
// enabled list restricts nothing. The port comes from the well-known formula: 7400 + 250 * domain
// + 2 * participant index + 11, so domain 0 and index 0 give 7411.
TEST_F(TransportLocatorTest, AnEmptyPolicyGivesEveryEnabledInterfaceOnTheUserUnicastPort) {
    UnicastPolicy empty;
    struct Case {
        const char *enabled;
        DDS_Long domainId;
        DDS_Long participantIndex;
        std::vector<Located> expected;
    };
    const Located udpA = {VORN_TRANSPORT_CLASSID_UDPv4, addressText("10.0.0.1"), 7411};
    const Located udpB = {VORN_TRANSPORT_CLASSID_UDPv4, addressText("192.168.1.5"), 7411};
    const Located shm = {VORN_TRANSPORT_CLASSID_SHMEM, shmemText(), 7411};
    const Case cases[] = {
        {"", 0, 0, {udpA, udpB, shm}},
        {"udpv4", 0, 0, {udpA, udpB}},
        {"builtin.shmem", 0, 0, {shm}},
        {"udpv4,shmem", 0, 0, {udpA, udpB, shm}},
        // 7400 + 250 + 2 * 3 + 11
        {"shmem", 1, 3, {{VORN_TRANSPORT_CLASSID_SHMEM, shmemText(), 7667}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.enabled) + " domain " + std::to_string(c.domainId));
        memset(&list, 0x5a, sizeof(list));
        DdsLog log;
        EXPECT_EQ(unicast(&empty.policy, c.enabled, 4, c.domainId, c.participantIndex), DDS_RETCODE_OK);
        std::vector<Located> got = located();
        std::vector<Located> expected = c.expected;
        // Both sides are sorted by address because the test makes no claim about the order in
        // which the configurator lists interfaces.
        auto byAddress = [](const Located &x, const Located &y) { return x.address < y.address; };
        std::sort(got.begin(), got.end(), byAddress);
        std::sort(expected.begin(), expected.end(), byAddress);
        EXPECT_EQ(got, expected);
        // An ordinary conversion must be silent; a warning here would mean that a limit or a
        // fallback was hit.
        EXPECT_TRUE(log.lines().empty()) << log.text();
    }
}

// A port of 0 in a setting means the well-known port, here with participant index 1: 7400 + 2 * 1
// + 11 = 7413. A non-zero port such as 7555 is taken as it stands, for both UDPv4 interfaces.
TEST_F(TransportLocatorTest, SettingsChooseTransportsAndPortsInOrder) {
    UnicastPolicy policy;
    policy.add({"shmem"}, 0);
    policy.add({"udpv4"}, 7555);
    ASSERT_EQ(unicast(&policy.policy, "", 4, 0, 1), DDS_RETCODE_OK);
    const std::vector<Located> expected = {{VORN_TRANSPORT_CLASSID_SHMEM, shmemText(), 7413},
                                           {VORN_TRANSPORT_CLASSID_UDPv4, addressText("10.0.0.1"), 7555},
                                           {VORN_TRANSPORT_CLASSID_UDPv4, addressText("192.168.1.5"), 7555}};
    std::vector<Located> got = located();
    // Fatal because the lines below index three elements and sort from the second one on.
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], expected[0]);
    // The order of settings is part of the contract, so the shared-memory locator must come first
    // and is left out of the sort. The two UDPv4 interfaces come from one setting, and their
    // mutual order is not fixed.
    std::sort(got.begin() + 1, got.end(),
              [](const Located &x, const Located &y) { return x.address < y.address; });
    EXPECT_EQ(got[1], expected[1]);
    EXPECT_EQ(got[2], expected[2]);

    // The enabled list still restricts what a setting names.
    DdsLog log;
    // The first setting names "shmem", which the enabled list excludes, so it yields nothing and
    // the conversion ends in an error. The count is 0 although the second setting names an enabled
    // transport: it is not reached.
    EXPECT_EQ(DDS_TransportUnicastQosPolicy_to_locators_without_default(
                  configurator, worker, &list, &policy.policy, 4, 0, 0, &ports, "udpv4"),
              DDS_RETCODE_ERROR);
    EXPECT_EQ(list.count, 0);
    EXPECT_TRUE(log.has("DDS_TransportUnicastQosPolicy_to_locators_without_default",
                        "no unicast locators for: transports = \"shmem\", enabled_transports = \"udpv4\""))
        << log.text();
}

// Runs the limits and failures through one call. An empty policy logs under the default-locators
// function, while a policy with settings logs under the function without defaults. Each row
// therefore names the method as well as the message.
TEST_F(TransportLocatorTest, UnicastFailuresAndLimits) {
    // One character above the 128 that an alias list can hold, so a single alias is enough to
    // overflow it.
    const std::string tooLong(129, 'a');
    struct Case {
        const char *what;
        std::vector<std::pair<const char *, DDS_Long>> settings;  // one alias per setting ("" none)
        int32_t maximum;
        DDS_Long domainId;
        DDS_Long participantIndex;
        DDS_ReturnCode_t result;
        // What remains in the list, also after an error. For the unknown alias it is 2: the
        // locators of the earlier "udpv4" setting stay, so a caller has to go by the return code
        // and not by the count.
        int32_t count;
        const char *method;
        std::string message;
    };
    const char *const DEFAULT = "DDS_TransportUnicastQosPolicy_to_default_locators";
    const char *const OWN = "DDS_TransportUnicastQosPolicy_to_locators_without_default";
    // Domain 233 overflows the port range: 7400 + 250 * 233 is already 65650, above 65535. Port
    // 65536 is the first value past that range. A maximum of 1 is no error: the list keeps one
    // locator and a warning tells of the rest, so in the second row "nosuch" is never looked up.
    const Case cases[] = {
        {"maximum reached",
         {},
         1,
         0,
         0,
         DDS_RETCODE_OK,
         1,
         DEFAULT,
         "too many (> 1) unicast transport locators, ignoring some; transports = \"\", enabled_transports = "
         "\"\""},
        {"maximum reached by a setting, the rest skipped",
         {{"udpv4", 0}, {"nosuch", 0}},
         1,
         0,
         0,
         DDS_RETCODE_OK,
         1,
         OWN,
         "too many (> 1) unicast transport locators, ignoring some; transports = \"udpv4\", "
         "enabled_transports = "
         "\"\""},
        {"unknown alias",
         {{"udpv4", 0}, {"nosuch", 0}},
         4,
         0,
         0,
         DDS_RETCODE_ERROR,
         2,
         OWN,
         "no unicast locators for: transports = \"nosuch\", enabled_transports = \"\""},
        {"alias list too long",
         {{tooLong.c_str(), 0}},
         4,
         0,
         0,
         DDS_RETCODE_OUT_OF_RESOURCES,
         0,
         OWN,
         "!determine enabled transport plugins"},
        {"negative index goes on",
         {},
         4,
         0,
         -1,
         DDS_RETCODE_OK,
         3,
         DEFAULT,
         "INTERNAL ERROR: precondition not met"},
        {"domain beyond the port range",
         {},
         4,
         233,
         0,
         DDS_RETCODE_ERROR,
         0,
         DEFAULT,
         "!determine unicast transport locators, transports = \"\", enabled_transports = \"\""},
        {"port beyond the range",
         {{"udpv4", 65536}},
         4,
         0,
         0,
         DDS_RETCODE_ERROR,
         0,
         OWN,
         "!determine unicast transport locators, transports = \"udpv4\", enabled_transports = \"\""},
        {"maximum above the list's room", {}, 9, 0, 0, DDS_RETCODE_OK, 3, DEFAULT, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        UnicastPolicy policy;
        for (const auto &setting : c.settings) {
            if (setting.first[0] == '\0') {
                policy.add({}, setting.second);
            } else {
                policy.add({setting.first}, setting.second);
            }
        }
        // Restores the stale pattern for each row, so the expected count of 0 in the failing rows
        // must have been written by the conversion.
        memset(&list, 0x5a, sizeof(list));
        DdsLog log;
        EXPECT_EQ(unicast(&policy.policy, "", c.maximum, c.domainId, c.participantIndex), c.result);
        EXPECT_EQ(list.count, c.count);
        // The last row has no expected message: a maximum above the list's room is accepted
        // quietly as long as the three locators fit.
        if (!c.message.empty()) {
            EXPECT_TRUE(log.has(c.method, c.message)) << log.text();
        }
    }
}

TEST_F(TransportLocatorTest, UnicastOverflowNeverWritesPastTheList) {
    // Six interfaces for four slots, asked for more than four.
    initFake(&udpv4, "udpv4", VORN_TRANSPORT_CLASSID_UDPv4, 32,
             {ipv4Address(10, 0, 0, 1), ipv4Address(10, 0, 0, 2), ipv4Address(10, 0, 0, 3),
              ipv4Address(10, 0, 0, 4), ipv4Address(10, 0, 0, 5), ipv4Address(10, 0, 0, 6)});
    // The fake was refilled in place after SetUp installed it. The configurator still refers to
    // the same plugin, so this conversion sees the six new interfaces.
    UnicastPolicy empty;
    DdsLog log;
    EXPECT_EQ(unicast(&empty.policy, "udpv4", 100), DDS_RETCODE_OK);
    // The list stops at its own capacity although the caller allowed 100. The warning still quotes
    // the caller's number, so its figure does not tell how many locators were kept.
    EXPECT_EQ(list.count, PRES_LOCATOR_QOS_POLICY_MAX_COUNT);
    EXPECT_TRUE(log.has("DDS_TransportUnicastQosPolicy_to_default_locators",
                        "too many (> 100) unicast transport locators, ignoring some; transports = \"\", "
                        "enabled_transports = \"udpv4\""))
        << log.text();
}

TEST_F(TransportLocatorTest, AConfiguratorThatFailsIsReported) {
    // Makes the configurator's own lookups fail, which is a different path from finding no match:
    // the expected messages start with "!determine" and not with "no unicast locators for".
    ASSERT_TRUE(QAVNetioConfigurator_disableTables(configurator, worker));
    UnicastPolicy empty;
    MulticastPolicy group;
    // The multicast conversion needs a setting to have something to look up, while the unicast one
    // falls back to its defaults for an empty policy.
    group.add({}, "239.255.0.1", 0);
    DdsLog log;
    EXPECT_EQ(unicast(&empty.policy, "udpv4"), DDS_RETCODE_ERROR);
    EXPECT_TRUE(
        log.has("DDS_TransportUnicastQosPolicy_to_default_locators",
                "!determine unicast transport locators, transports = \"\", enabled_transports = \"udpv4\""))
        << log.text();
    EXPECT_EQ(multicast(&group.policy), DDS_RETCODE_ERROR);
    EXPECT_TRUE(log.has("DDS_TransportMulticastQosPolicy_to_locators",
                        "!determine multicast transport locators, multicast address = \"239.255.0.1\", "
                        "transports = \"\", enabled_transports = \"\""))
        << log.text();
}

// Calls the sequence function directly, because it takes two things the policy function does not
// expose: whether the address must be a multicast one, and the name to log under. Channels of a
// multi-channel writer may use unicast destinations, hence the flag.
TEST_F(TransportLocatorTest, MulticastSettingsBecomeGroupLocators) {
    struct Case {
        const char *what;
        const char *address;
        std::initializer_list<const char *> transports;
        DDS_Long port;
        DDS_Long domainId;
        bool multicastRequired;
        DDS_ReturnCode_t result;
        std::vector<Located> expected;
        std::string message;
    };
    const char *const METHOD = "caller";
    const Case cases[] = {
        // 7400 + 250 * 1 + 1: the address falls only into the UDPv4 range.
        {"well-known port",
         "239.255.0.2",
         {},
         0,
         1,
         true,
         DDS_RETCODE_OK,
         {{VORN_TRANSPORT_CLASSID_UDPv4, addressText("239.255.0.2"), 7651}},
         ""},
        {"own port",
         "239.255.0.2",
         {"udpv4"},
         8000,
         0,
         true,
         DDS_RETCODE_OK,
         {{VORN_TRANSPORT_CLASSID_UDPv4, addressText("239.255.0.2"), 8000}},
         ""},
        {"a unicast address is dropped when groups are required",
         "10.0.0.7",
         {},
         0,
         0,
         true,
         DDS_RETCODE_OK,
         {},
         ""},
        {"a channel may name a unicast destination",
         "10.0.0.7",
         {},
         0,
         0,
         false,
         DDS_RETCODE_OK,
         {{VORN_TRANSPORT_CLASSID_UDPv4, addressText("10.0.0.7"), 7401}},
         ""},
        {"named transports without a locator",
         "10.0.0.7",
         {"udpv4"},
         0,
         0,
         true,
         DDS_RETCODE_ERROR,
         {},
         "no multicast locators for: multicast address = \"10.0.0.7\", transports = \"udpv4\", "
         "enabled_transports = \"\""},
        {"an address no transport reads", "not an address", {}, 0, 0, true, DDS_RETCODE_OK, {}, ""},
        {"no address",
         nullptr,
         {},
         0,
         0,
         true,
         DDS_RETCODE_ERROR,
         {},
         "!determine multicast transport locators, multicast address = \"\", transports = \"\", "
         "enabled_transports = \"\""},
        {"domain beyond the port range",
         "239.255.0.2",
         {},
         0,
         300,
         true,
         DDS_RETCODE_ERROR,
         {},
         "!determine multicast transport locators, multicast address = \"239.255.0.2\", transports = \"\", "
         "enabled_transports = \"\""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        MulticastPolicy policy;
        policy.add(c.transports, c.address, c.port);
        memset(&list, 0x5a, sizeof(list));
        DdsLog log;
        EXPECT_EQ(DDS_TransportMulticastSettingsSeq_to_locators(&policy.policy.value, &list, 1, c.domainId,
                                                                &ports, "", configurator, c.multicastRequired,
                                                                worker, METHOD),
                  c.result);
        // Checked for the failing rows too: with the stale pattern in the list beforehand, an
        // empty result shows that the count was reset before the error.
        EXPECT_EQ(located(), c.expected);
        if (!c.message.empty()) {
            EXPECT_TRUE(log.has(METHOD, c.message)) << log.text();
        }
    }
}

// The first group fills the single slot on port 7400 + 1 = 7401. The second finds the list full,
// which is a warning that names its address, and the conversion stops with OK.
TEST_F(TransportLocatorTest, MulticastStopsAtTheMaximumWithAWarning) {
    MulticastPolicy policy;
    policy.add({}, "239.255.0.2", 0);
    policy.add({}, "239.255.0.3", 0);          // finds no room
    policy.add({"nosuch"}, "239.255.0.4", 0);  // never reached, so no error for it
    DdsLog log;
    EXPECT_EQ(multicast(&policy.policy, "udpv4", 1), DDS_RETCODE_OK);
    EXPECT_EQ(located(),
              (std::vector<Located>{{VORN_TRANSPORT_CLASSID_UDPv4, addressText("239.255.0.2"), 7401}}));
    EXPECT_TRUE(log.has("DDS_TransportMulticastQosPolicy_to_locators",
                        "too many (> 1) multicast transport locators, ignoring some; multicast address = "
                        "\"239.255.0.3\", transports = \"\", enabled_transports = \"udpv4\""))
        << log.text();
    // The third setting would fail with an error if it were looked up, so its alias must not
    // appear anywhere in the log.
    EXPECT_EQ(log.text().find("nosuch"), std::string::npos) << log.text();
}

// ---- encapsulations ----

struct EncapsulationPolicy {
    // Owned by this object and finalized by its destructor, in the same way as the unicast and
    // multicast helpers. Both nested sequences of a setting, aliases and ids, are released with
    // it.
    DDS_TransportEncapsulationQosPolicy policy = DDS_TransportEncapsulationQosPolicy_INITIALIZER;
    ~EncapsulationPolicy() { DDS_TransportEncapsulationQosPolicy_finalize(&policy); }
    // Appends one setting. It takes vectors instead of initializer lists because the tables below
    // store their rows as vectors, and so it fills the aliases itself instead of calling
    // setStrings. An empty transports list stands for all transports.
    void add(const std::vector<const char *> &transports, const std::vector<uint16_t> &ids) {
        const DDS_Long n = DDS_TransportEncapsulationSettingsSeq_get_length(&policy.value);
        ASSERT_TRUE(DDS_TransportEncapsulationSettingsSeq_ensure_length(&policy.value, n + 1, n + 1));
        DDS_TransportEncapsulationSettings_t *s =
            DDS_TransportEncapsulationSettingsSeq_get_reference(&policy.value, n);
        ASSERT_TRUE(DDS_StringSeq_ensure_length(&s->transports, (DDS_Long)transports.size(),
                                                (DDS_Long)transports.size()));
        for (size_t i = 0; i < transports.size(); ++i) {
            char **slot = DDS_StringSeq_get_reference(&s->transports, (DDS_Long)i);
            DDS_String_free(*slot);
            *slot = transports[i] != nullptr ? DDS_String_dup(transports[i]) : nullptr;
        }
        ASSERT_TRUE(DDS_EncapsulationIdSeq_ensure_length(&s->encapsulations, (DDS_Long)ids.size(),
                                                         (DDS_Long)ids.size()));
        for (size_t i = 0; i < ids.size(); ++i) {
            *DDS_EncapsulationIdSeq_get_reference(&s->encapsulations, (DDS_Long)i) = ids[i];
        }
    }
    DDS_TransportEncapsulationSettings_t *at(DDS_Long i) {
        return DDS_TransportEncapsulationSettingsSeq_get_reference(&policy.value, i);
    }
};

// Reads the announced ids of a locator in order. The loop is bounded by the array size as well as
// by the count, so a count that was never set properly cannot lead it past the array.
std::vector<uint16_t> idsOf(const QAVNetioLocator &locator) {
    std::vector<uint16_t> ids;
    for (int32_t i = 0; i < locator.encapsulationCount && i < QAVNetioLocator_ENCAPSULATION_COUNT_MAX; ++i) {
        ids.push_back(locator.encapsulations[i]);
    }
    return ids;
}

// Covers the policy without a configurator: deep copy, equality and consistency. Differing ids
// make two policies unequal without a log line, while differing transports are logged; the table
// records both the result and the silence.
TEST(TransportEncapsulationQos, CopyEqualityAndConsistency) {
    EncapsulationPolicy a;
    a.add({"udpv4"}, {1, 2});
    EncapsulationPolicy b;
    ASSERT_EQ(DDS_TransportEncapsulationQosPolicy_copy(&b.policy, &a.policy), &b.policy);
    EXPECT_TRUE(DDS_TransportEncapsulationQosPolicy_is_equalI(&a.policy, &b.policy));
    EXPECT_NE(DDS_StringSeq_get(&b.at(0)->transports, 0), DDS_StringSeq_get(&a.at(0)->transports, 0));

    struct Case {
        const char *what;
        std::vector<const char *> transports;
        std::vector<uint16_t> ids;
        const char *message;  // logged when unequal; nullptr: equal or unequal in silence
        bool equal;
    };
    const Case cases[] = {
        {"same", {"udpv4"}, {1, 2}, nullptr, true},
        {"other ids", {"udpv4"}, {1, 3}, nullptr, false},
        {"fewer ids", {"udpv4"}, {1}, nullptr, false},
        {"other transports", {"shmem"}, {1, 2}, "encapsulation value.transports", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EncapsulationPolicy other;
        other.add(c.transports, c.ids);
        DdsLog log;
        EXPECT_EQ(DDS_TransportEncapsulationQosPolicy_is_equalI(&a.policy, &other.policy), c.equal);
        if (c.message != nullptr) {
            EXPECT_TRUE(log.has("DDS_TransportEncapsulationSettings_is_equal",
                                std::string("ERROR: Trying to change immutable policy ") + c.message))
                << log.text();
        } else {
            // Asserts the silence itself, so adding a message for differing ids would show up
            // here.
            EXPECT_TRUE(log.lines().empty()) << log.text();
        }
    }
    DdsLog log;
    EXPECT_FALSE(DDS_TransportEncapsulationSettings_is_equal(a.at(0), nullptr));
    EXPECT_TRUE(log.has("DDS_TransportEncapsulationSettings_is_equal",
                        "ERROR: Trying to change immutable policy default_encapsulation value"));
    // The first elements are still equal after the copy above, so the extra setting leaves the
    // length as the difference to report.
    b.add({}, {3});
    EXPECT_FALSE(DDS_TransportEncapsulationQosPolicy_is_equalI(&a.policy, &b.policy));
    EXPECT_TRUE(log.has("DDS_TransportEncapsulationQosPolicy_is_equalI",
                        "ERROR: Trying to change immutable policy sequence length"));

    // The second setting has no aliases at all, which is allowed and different from having an
    // empty alias.
    EXPECT_TRUE(DDS_TransportEncapsulationQosPolicy_is_consistentI(&b.policy));
    // The bad alias is the second one of the third setting, so the check has to go through the
    // settings and through the aliases inside each.
    b.add({"udpv4", ""}, {1});
    EXPECT_FALSE(DDS_TransportEncapsulationQosPolicy_is_consistentI(&b.policy));
    EXPECT_TRUE(log.has("DDS_TransportEncapsulationQosPolicy_is_consistentI",
                        "inconsistent QoS policy: value[i].transports (empty string)"));
    a.add({nullptr}, {1});
    EXPECT_FALSE(DDS_TransportEncapsulationQosPolicy_is_consistentI(&a.policy));
    EXPECT_TRUE(log.has("DDS_TransportEncapsulationQosPolicy_is_consistentI",
                        "inconsistent QoS policy: value[i].transports (null string)"));
}

// Conversion makes one entry per alias, or one for a setting without aliases: 1 + 2 + 1 + 1 = 5.
// With merging, entries for the same transport are joined and repeated ids dropped, leaving three.
TEST_F(TransportLocatorTest, EncapsulationListResolvesAliasesAndMergesOnRequest) {
    EncapsulationPolicy policy;
    policy.add({"udpv4"}, {1});
    policy.add({"builtin.udpv4", "shmem"}, {2, 1});
    policy.add({}, {3});
    policy.add({}, {4});
    PRESPsEncapsulationSettingSeq entries = {0, 0, nullptr};
    // Releases the entries on every way out of the test, including a fatal assertion between the
    // conversions. The presentation list has its own finalizer because it is not part of the
    // policy.
    struct Release {
        PRESPsEncapsulationSettingSeq *list;
        ~Release() { DDS_TransportEncapsulationQosPolicy_finalize_presentation_qos_policyI(list); }
    } release{&entries};

    ASSERT_EQ(DDS_TransportEncapsulationQosPolicy_to_presentation_qos_policy(&policy.policy, &entries, false,
                                                                             configurator, worker),
              DDS_RETCODE_OK);
    EXPECT_EQ(entries.maximum, 5);  // one per alias, one per setting without aliases
    ASSERT_EQ(entries.length, 5);
    // Index 1 would be the same plugin again, reached through "builtin.udpv4" in the second
    // setting. Index 2 is "shmem", from the same setting.
    EXPECT_EQ(entries.settings[0].transportPlugin, &udpv4.plugin);
    EXPECT_EQ(entries.settings[2].transportPlugin, &shmem.plugin);
    const QAVNetioAddress shmemNetwork = shmemNetworkAddress();
    EXPECT_EQ(memcmp(&entries.settings[2].networkAddress, &shmemNetwork, sizeof(QAVNetioAddress)), 0);
    // An entry for all transports is marked by the flag and carries no plugin pointer, so code
    // that reads entries must test the flag before it uses the pointer.
    EXPECT_EQ(entries.settings[3].allTransports, 1);
    EXPECT_EQ(entries.settings[3].transportPlugin, nullptr);

    // Merged: the UDPv4 entries become one with {1, 2}, the all-transports ones one with {3, 4};
    // the array already has room and is reused.
    PRESPsEncapsulationSetting *array = entries.settings;
    ASSERT_EQ(DDS_TransportEncapsulationQosPolicy_to_presentation_qos_policy(&policy.policy, &entries, true,
                                                                             configurator, worker),
              DDS_RETCODE_OK);
    EXPECT_EQ(entries.settings, array);
    ASSERT_EQ(entries.length, 3);
    // Entries keep the order of first appearance, and so do the ids: UDPv4 has {1} and then gains
    // {2, 1}, giving {1, 2}, while shared memory keeps {2, 1} from its one setting.
    const std::vector<std::vector<uint16_t>> merged = {{1, 2}, {2, 1}, {3, 4}};
    for (int32_t i = 0; i < entries.length; ++i) {
        const PRESPsEncapsulationSetting &e = entries.settings[i];
        EXPECT_EQ(std::vector<uint16_t>(e.encapsulations, e.encapsulations + e.encapsulationCount),
                  merged[(size_t)i])
            << "entry " << i;
    }

    DdsLog log;
    EXPECT_EQ(DDS_TransportEncapsulationQosPolicy_to_presentation_qos_policy(&policy.policy, &entries, true,
                                                                             nullptr, worker),
              DDS_RETCODE_BAD_PARAMETER);
    EXPECT_TRUE(log.has("DDS_TransportEncapsulationQosPolicy_to_presentation_qos_policy",
                        "ERROR: Bad parameter: configuratorIn"));
    // The first alias of this setting resolves and the second does not. One unknown alias is
    // enough to fail the whole conversion, even though the settings before it are good.
    policy.add({"udpv4", "nosuch"}, {7});
    EXPECT_EQ(DDS_TransportEncapsulationQosPolicy_to_presentation_qos_policy(&policy.policy, &entries, true,
                                                                             configurator, worker),
              DDS_RETCODE_ERROR);
    EXPECT_TRUE(log.has("DDS_TransportEncapsulationQosPolicy_to_presentation_qos_policy",
                        "!transport with specified alias not found"));
}

// Which ids each locator announces after the conversion: the default unicast locators (two
// UDPv4, one shared memory) and one UDPv4 multicast locator.
TEST_F(TransportLocatorTest, EncapsulationsMapOntoLocators) {
    struct Setting {
        std::vector<const char *> transports;
        std::vector<uint16_t> ids;
    };
    struct Case {
        const char *what;
        std::vector<Setting> settings;
        DDS_ReturnCode_t result;
        // One expectation serves three locators, the two unicast interfaces and the multicast
        // group, since ids are assigned per transport.
        std::vector<uint16_t> udp;  // each UDPv4 locator, unicast and multicast
        std::vector<uint16_t> shm;
        std::vector<std::string> messages;
    };
    const char *const METHOD = "DDS_TransportEncapsulationQosPolicy_to_presentation_locators";
    const std::string CAPACITY =
        "exceeded internal encapsulation sequence capacity of 8 encapsulation; ignoring extra encapsulations";
    // In the ordering row, UDPv4 takes {1, 4} from the general setting and then 5. Shared memory
    // starts with 4 from its own setting, adds 1 but not the repeated 4, and ends with 5. In the
    // capacity row UDPv4 would collect nine ids and keeps 1 to 8, while shared memory stays at
    // five.
    const Case cases[] = {
        {"no settings", {}, DDS_RETCODE_OK, {}, {}, {}},
        {"every transport", {{{}, {1}}}, DDS_RETCODE_OK, {1}, {1}, {}},
        {"one transport", {{{"udpv4"}, {2, 3}}}, DDS_RETCODE_OK, {2, 3}, {}, {}},
        {"by a further alias", {{{"builtin.shmem"}, {4}}}, DDS_RETCODE_OK, {}, {4}, {}},
        {"in setting order, without duplicates",
         {{{"shmem"}, {4}}, {{}, {1, 4}}, {{"udpv4", "shmem"}, {5}}},
         DDS_RETCODE_OK,
         {1, 4, 5},
         {4, 1, 5},
         {}},
        {"nine distinct ids keep eight",
         {{{}, {1, 2, 3, 4, 5}}, {{"udpv4"}, {6, 7, 8, 9}}},
         DDS_RETCODE_OK,
         {1, 2, 3, 4, 5, 6, 7, 8},
         {1, 2, 3, 4, 5},
         {CAPACITY}},
        {"an alias of no installed transport",
         {{{}, {1}}, {{"nosuch"}, {2}}},
         DDS_RETCODE_ERROR,
         {},
         {},
         {"!convert to presentation qos policy"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EncapsulationPolicy policy;
        for (const Setting &setting : c.settings) {
            policy.add(setting.transports, setting.ids);
        }
        // Left empty on purpose: a unicast list with count 0 is filled with the default locators,
        // which gives the three checked below.
        PRESLocatorQosPolicy unicastList;
        memset(&unicastList, 0, sizeof(unicastList));
        PRESLocatorQosPolicy multicastList;
        memset(&multicastList, 0, sizeof(multicastList));
        // The multicast locator is supplied by hand, because the conversion adds ids to the
        // multicast list but is not asked to produce its locators.
        multicastList.count = 1;
        multicastList.locators[0].transport = VORN_TRANSPORT_CLASSID_UDPv4;
        QAVNetioAddress_fromString(&multicastList.locators[0].address, "239.255.0.1");
        multicastList.locators[0].port = 7401;
        DdsLog log;
        EXPECT_EQ(
            DDS_TransportEncapsulationQosPolicy_to_presentation_locators(
                &policy.policy, &unicastList, 4, &multicastList, 1, 0, 0, &ports, "", configurator, worker),
            c.result);
        if (c.result != DDS_RETCODE_OK) {
            EXPECT_EQ(unicastList.count, 0);  // the conversion failed before filling anything
            EXPECT_TRUE(idsOf(multicastList.locators[0]).empty());
        } else {
            // Fatal, because the loop below would otherwise pass on an empty list without having
            // checked anything.
            ASSERT_EQ(unicastList.count, 3);
            for (int32_t i = 0; i < unicastList.count; ++i) {
                const QAVNetioLocator &l = unicastList.locators[i];
                EXPECT_EQ(idsOf(l), l.transport == VORN_TRANSPORT_CLASSID_SHMEM ? c.shm : c.udp)
                    << "unicast " << i;
            }
            EXPECT_EQ(idsOf(multicastList.locators[0]), c.udp) << "multicast";
        }
        // Three UDPv4 locators overflow in the capacity row, yet the warning may be logged at most
        // once per conversion.
        int capacityWarnings = 0;
        for (const std::string &line : log.lines()) {
            capacityWarnings += line.find("exceeded internal encapsulation") != std::string::npos ? 1 : 0;
        }
        EXPECT_LE(capacityWarnings, 1) << log.text();
        for (const std::string &message : c.messages) {
            // Accepts the message from either of the two functions, since the alias conversion
            // runs as a step of the locator conversion and the table does not record which of them
            // reports.
            EXPECT_TRUE(log.has(METHOD, message) ||
                        log.has("DDS_TransportEncapsulationQosPolicy_to_presentation_qos_policy", message))
                << message << "\n"
                << log.text();
        }
    }
}

// A locator belongs to a transport by its class and by the network part of its address: the
// shared memory of another host (same class, another network address) is not ours.
TEST_F(TransportLocatorTest, EncapsulationsKeepAGivenUnicastListAndMatchTheNetworkAddress) {
    EncapsulationPolicy policy;
    policy.add({"shmem"}, {9});
    QAVNetioAddress foreignShmem = shmemNetworkAddress();
    // One octet of the network address differs from the installed shared-memory transport (3
    // instead of 2), while the transport class stays the same.
    foreignShmem.octets[1] = 3;
    // Starts from an initialized locator so that the fields not set here, such as the id list,
    // begin in their initial state.
    auto locator = [](int32_t transport, const QAVNetioAddress &address, uint32_t port) {
        QAVNetioLocator l;
        QAVNetioLocator_initialize(&l);
        l.transport = transport;
        l.address = address;
        l.port = port;
        return l;
    };
    PRESLocatorQosPolicy unicastList;
    memset(&unicastList, 0, sizeof(unicastList));
    unicastList.count = 3;
    // Port 9999 acts as a marker: default locators would carry 7411, so finding 9999 afterwards
    // proves that the given list was kept.
    unicastList.locators[0] = locator(VORN_TRANSPORT_CLASSID_UDPv4, ipv4Address(10, 0, 0, 1), 9999);
    unicastList.locators[1] = locator(VORN_TRANSPORT_CLASSID_SHMEM, foreignShmem, 9999);
    unicastList.locators[2] = locator(VORN_TRANSPORT_CLASSID_SHMEM, shmemNetworkAddress(), 9999);
    PRESLocatorQosPolicy multicastList;
    memset(&multicastList, 0, sizeof(multicastList));
    {
        DdsLog log;
        EXPECT_EQ(
            DDS_TransportEncapsulationQosPolicy_to_presentation_locators(
                &policy.policy, &unicastList, 4, &multicastList, 1, 0, 0, &ports, "", configurator, worker),
            DDS_RETCODE_OK);
        ASSERT_EQ(unicastList.count, 3);  // given, so not replaced by the defaults
        EXPECT_EQ(unicastList.locators[0].port, 9999u);
        EXPECT_TRUE(idsOf(unicastList.locators[0]).empty());
        EXPECT_TRUE(idsOf(unicastList.locators[1]).empty());
        // The setting names "shmem" alone, so id 9 goes to the one locator that matches in both
        // class and network address.
        EXPECT_EQ(idsOf(unicastList.locators[2]), std::vector<uint16_t>{9});
        EXPECT_TRUE(log.lines().empty()) << log.text();
    }

    // Lowering the count hides the matching locator at index 2 from the conversion. The setting
    // then applies to nothing, which is reported in the log but still returns OK.
    unicastList.count = 2;  // only the foreign one left
    unicastList.locators[1].encapsulationCount = 0;
    DdsLog log;
    EXPECT_EQ(DDS_TransportEncapsulationQosPolicy_to_presentation_locators(
                  &policy.policy, &unicastList, 4, &multicastList, 1, 0, 0, &ports, "", configurator, worker),
              DDS_RETCODE_OK);
    EXPECT_TRUE(idsOf(unicastList.locators[1]).empty());
    EXPECT_TRUE(log.has("DDS_TransportEncapsulationQosPolicy_to_presentation_locators",
                        "did not find locators for specified transport-encapsulation pair"))
        << log.text();

    EXPECT_EQ(DDS_TransportEncapsulationQosPolicy_to_presentation_locators(
                  &policy.policy, &unicastList, 4, nullptr, 1, 0, 0, &ports, "", configurator, worker),
              DDS_RETCODE_BAD_PARAMETER);
    EXPECT_TRUE(log.has("DDS_TransportEncapsulationQosPolicy_to_presentation_locators",
                        "ERROR: Bad parameter: multicastLocatorInOut"));
}

// ---- multi-channel writers ----

struct MultiChannel {
    // Set up by the constructor through the library's initialize function, so a new object already
    // carries the built-in filter name by pointer. name and the destructor have to cope with both
    // that constant and an owned string.
    DDS_MultiChannelQosPolicy policy;
    MultiChannel() { DDS_MultiChannelQosPolicy_initialize(&policy); }
    ~MultiChannel() { DDS_MultiChannelQosPolicy_finalize(&policy); }
    // A channel with the expression (nullptr: none) and `destinations` group addresses.
    void add(const char *expression, int destinations = 1) {
        const DDS_Long n = DDS_ChannelSettingsSeq_get_length(&policy.channels);
        ASSERT_TRUE(DDS_ChannelSettingsSeq_ensure_length(&policy.channels, n + 1, n + 1));
        DDS_ChannelSettings_t *channel = DDS_ChannelSettingsSeq_get_reference(&policy.channels, n);
        DDS_String_free(channel->filter_expression);
        channel->filter_expression = expression != nullptr ? DDS_String_dup(expression) : nullptr;
        ASSERT_TRUE(DDS_TransportMulticastSettingsSeq_ensure_length(&channel->multicast_settings,
                                                                    destinations, destinations));
        for (int i = 0; i < destinations; ++i) {
            DDS_TransportMulticastSettings_t *m =
                DDS_TransportMulticastSettingsSeq_get_reference(&channel->multicast_settings, i);
            const std::string address = "239.255.1." + std::to_string(i + 1);
            DDS_String_replace(&m->receive_address, address.c_str());
        }
    }
    void name(const char *text) {
        // The built-in names are shared constants recognized by their address and must not be
        // freed. Other values are owned by the policy and are released before being replaced; null
        // may also arrive here.
        if (policy.filter_name != DDS_SQLFILTER_NAME && policy.filter_name != DDS_STRINGMATCHFILTER_NAME) {
            DDS_String_free(policy.filter_name);
        }
        policy.filter_name = text != nullptr ? DDS_String_dup(text) : nullptr;
    }
};

// The filter name has two forms: a pointer to a built-in constant, or a string owned by the
// policy. The test follows it through initialize, defaults, copy and finalize, comparing pointers
// where ownership matters and text where it does not.
TEST(MultiChannelQos, InitialValueAndTheBuiltinNameThroughCopies) {
    MultiChannel initial;
    EXPECT_EQ(DDS_ChannelSettingsSeq_get_length(&initial.policy.channels), 0);
    EXPECT_EQ(initial.policy.filter_name, DDS_STRINGMATCHFILTER_NAME);
    DDS_MultiChannelQosPolicy byDefault;
    // Cleared first so that filling in the defaults does not start from indeterminate pointers.
    memset(&byDefault, 0, sizeof(byDefault));
    EXPECT_EQ(DDS_MultiChannelQosPolicy_det_default(&byDefault), DDS_RETCODE_OK);
    EXPECT_EQ(byDefault.filter_name, DDS_STRINGMATCHFILTER_NAME);
    EXPECT_TRUE(DDS_MultiChannelQosPolicy_is_equalI(&initial.policy, &byDefault));
    EXPECT_EQ(DDS_MultiChannelQosPolicy_finalize(&byDefault), DDS_RETCODE_OK);
    EXPECT_EQ(byDefault.filter_name, nullptr);  // the built-in name was let go, not freed

    // The built-in name copied over an owned one: the owned one is freed, the copy owns its name
    // (the sanitizer sees a leak or a bad free otherwise).
    MultiChannel owned;
    owned.name("custom");
    ASSERT_EQ(DDS_MultiChannelQosPolicy_copy(&owned.policy, &initial.policy), &owned.policy);
    ASSERT_NE(owned.policy.filter_name, nullptr);
    // The copy holds the same text but its own string, so finalizing the copy can free it without
    // touching the constant.
    EXPECT_NE(owned.policy.filter_name, DDS_STRINGMATCHFILTER_NAME);
    EXPECT_STREQ(owned.policy.filter_name, "DDSSTRINGMATCH");

    // Equal names: the destination keeps its own string.
    MultiChannel sql;
    sql.name("DDSSQL");
    sql.add("x > 1");
    MultiChannel sameName;
    sameName.name("DDSSQL");
    // Remembered to show that a copy between equal names leaves the destination's string in place.
    // The channels are still copied: the destination goes from none to one.
    char *kept = sameName.policy.filter_name;
    ASSERT_EQ(DDS_MultiChannelQosPolicy_copy(&sameName.policy, &sql.policy), &sameName.policy);
    EXPECT_EQ(sameName.policy.filter_name, kept);
    ASSERT_EQ(DDS_ChannelSettingsSeq_get_length(&sameName.policy.channels), 1);
    EXPECT_TRUE(DDS_MultiChannelQosPolicy_is_equalI(&sameName.policy, &sql.policy));

    DdsLog log;
    EXPECT_EQ(DDS_MultiChannelQosPolicy_copy(nullptr, &sql.policy), nullptr);
    EXPECT_TRUE(log.has("DDS_MultiChannelQosPolicy_copy", "!bad parameter"));
    EXPECT_EQ(DDS_MultiChannelQosPolicy_initialize(nullptr), DDS_RETCODE_BAD_PARAMETER);
    EXPECT_TRUE(log.has("DDS_MultiChannelQosPolicy_initialize", "!bad parameter"));
    EXPECT_EQ(DDS_MultiChannelQosPolicy_det_default(nullptr), DDS_RETCODE_BAD_PARAMETER);
    EXPECT_TRUE(log.has("DDS_MultiChannelQosPolicy_det_default", "ERROR: Bad parameter: self"));
}

// The name is compared when both sides have one, so null against "other" still counts as equal.
// Filter expressions are compared character by character, which makes "x > 1" and "X > 1"
// different.
TEST(MultiChannelQos, EqualityComparesNamesOnlyWhenBothAreSet) {
    struct Case {
        const char *what;
        const char *leftName;
        const char *rightName;
        const char *rightExpression;
        bool equal;
    };
    const Case cases[] = {
        {"same", "DDSSQL", "DDSSQL", "x > 1", true},
        {"names differ", "DDSSQL", "other", "x > 1", false},
        {"a missing name is not compared", nullptr, "other", "x > 1", true},
        {"expressions differ in case", "DDSSQL", "DDSSQL", "X > 1", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        MultiChannel left;
        left.name(c.leftName);
        left.add("x > 1");
        MultiChannel right;
        right.name(c.rightName);
        right.add(c.rightExpression);
        EXPECT_EQ(DDS_MultiChannelQosPolicy_is_equalI(&left.policy, &right.policy), c.equal);
    }
    MultiChannel one;
    // Two null policies are equal and a null against a real one is not, so the function can be
    // called without checking its arguments first.
    EXPECT_TRUE(DDS_MultiChannelQosPolicy_is_equalI(nullptr, nullptr));
    EXPECT_FALSE(DDS_MultiChannelQosPolicy_is_equalI(&one.policy, nullptr));
}

TEST(MultiChannelQos, ConsistencyAgainstTheParticipantLimits) {
    // At most 2 channels, and filter expressions of at most 10 characters. The ten-digit
    // expression below is therefore accepted and the eleven-character one refused.
    const DDSMultiChannelLimits limits = {2, 10};
    const std::string name255(255, 'n');
    const std::string name256(256, 'n');
    struct Case {
        const char *what;
        std::vector<const char *> expressions;  // one channel each
        const char *name;
        int destinations;
        const char *problem;  // nullptr: consistent
    };
    // Some limits are fixed and not taken from the participant: a filter name may have 255
    // characters but not 256, and a channel may have four destinations but not five. A missing
    // name is accepted as long as there are no channels to filter.
    const Case cases[] = {
        {"no channels, no name", {}, nullptr, 1, nullptr},
        {"within the limits", {"x > 1", "0123456789"}, "DDSSQL", 4, nullptr},
        {"more channels than allowed", {"a", "b", "c"}, "DDSSQL", 1, "too many locators"},
        {"no name", {"a"}, nullptr, 1, "filter name NULL"},
        {"a 255-character name", {"a"}, name255.c_str(), 1, nullptr},
        {"a 256-character name", {"a"}, name256.c_str(), 1, "filter name too long"},
        {"a channel without expression", {"a", nullptr}, "DDSSQL", 1, "bad structure"},
        {"five destinations", {"a"}, "DDSSQL", 5, "too many locators"},
        {"a long expression", {"01234567890"}, "DDSSQL", 1, "filter expression too long"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        MultiChannel policy;
        policy.name(c.name);
        for (const char *expression : c.expressions) {
            policy.add(expression, c.destinations);
        }
        DdsLog log;
        // Each row breaks at most one rule, so the expected message identifies the check that
        // refused the policy.
        EXPECT_EQ(DDS_MultiChannelQosPolicy_is_consistentI(&policy.policy, &limits), c.problem == nullptr);
        if (c.problem != nullptr) {
            EXPECT_TRUE(log.has("DDS_MultiChannelQosPolicy_is_consistentI", std::string("!") + c.problem))
                << log.text();
        }
    }
    MultiChannel any;
    DdsLog log;
    // Without limits there is nothing to check against, so the call is refused even though the
    // freshly initialized policy has no channels.
    EXPECT_FALSE(DDS_MultiChannelQosPolicy_is_consistentI(&any.policy, nullptr));
    EXPECT_TRUE(log.has("DDS_MultiChannelQosPolicy_is_consistentI", "ERROR: Bad parameter: self"));
}

TEST_F(TransportLocatorTest, MultiChannelBecomesTheWritersLocatorFilterProperty) {
    MultiChannel policy;
    policy.name("DDSSQL");
    policy.add("x > 1", 2);
    policy.add("", 1);
    PRESLocatorFilterQosProperty property;
    // The property is pure output: the conversion must overwrite the pattern and must not read or
    // free the old buffer pointer.
    memset(&property, 0x5a, sizeof(property));
    ASSERT_EQ(DDS_MultiChannelQosPolicy_to_presentation_qos_property(&policy.policy, &property, 1, &ports, "",
                                                                     configurator, worker),
              DDS_RETCODE_OK);
    // Declared after the fatal check on purpose. If the conversion failed, the test has already
    // returned, and the destructor never sees a buffer pointer that still holds the byte pattern.
    struct Release {
        PRESLocatorFilterQosProperty *p;
        ~Release() {
            if (p->buffer != nullptr) {
                QAVOsapiHeap_freeArray(p->buffer);
            }
        }
    } release{&property};
    ASSERT_EQ(property.length, 2);
    // Because the name is borrowed, the policy has to outlive the property, and the release above
    // frees the buffer but not the name.
    EXPECT_EQ(property.filterName, policy.policy.filter_name);  // a view, not a copy
    ASSERT_EQ(property.entries[0].locators.count, 2);
    // Computed as 7400 + 250 * 1 + 1 = 7651, because the destinations leave their port at 0. The
    // second destination is inspected to show that the port is set beyond the first locator.
    EXPECT_EQ(property.entries[0].locators.locators[1].port, 7651u);  // the user multicast port of domain 1
    EXPECT_EQ(property.entries[1].locators.count, 1);

    DdsLog log;
    EXPECT_EQ(DDS_MultiChannelQosPolicy_to_presentation_qos_property(&policy.policy, nullptr, 1, &ports, "",
                                                                     configurator, worker),
              DDS_RETCODE_BAD_PARAMETER);
    EXPECT_TRUE(
        log.has("DDS_MultiChannelQosPolicy_to_presentation_qos_property", "ERROR: Bad parameter: dst"));
}

}  // namespace

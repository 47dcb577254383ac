// The discovery policy: its default peers (file, variable or built-in), peer descriptors,
// multicast peers, consistency, copying, the well-known port mapping, and the locators and
// discovery plug-in settings the policy gives.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "dds_c/dds_discovery_qos.h"
#include "dds_c/dds_string.h"
#include "dds_c/qos/discovery_qos_presentation.h"
#include "dds_c/qos/transport_qos_presentation.h"
#include "dds_c/tests/configurator_fixture.h"
#include "dds_c/tests/scratch_directory_fixture.h"
#include "disc/sedp/simple_endpoint_discovery.h"
#include "disc/spdp/simple_participant_plugin.h"
#include "platform/tests/log_capture.h"
#include "platform/tests/reda_database_fixture.h"
#include "wire/netio/configurator.h"
#include "wire/transports/udpv4.h"

namespace {

// Copies the elements into plain strings, so whole sequences compare by value and in order. A NULL
// element becomes "<NULL>", because building a std::string from a null pointer is undefined
// behaviour.
std::vector<std::string> elementsOf(DDS_StringSeq *seq) {
    std::vector<std::string> out;
    for (DDS_Long i = 0; i < DDS_StringSeq_get_length(seq); ++i) {
        const char *s = DDS_StringSeq_get(seq, i);
        out.push_back(s == nullptr ? "<NULL>" : s);
    }
    return out;
}

// Elements given as strings; nullptr stands for a NULL element.
void fill(DDS_StringSeq *seq, const std::vector<const char *> &strings) {
    // Sets the length to exactly the number of strings given, so filling a sequence already in use
    // also drops surplus elements, and an empty list empties it. The loops over cases below rely
    // on this to reset a shared policy.
    const DDS_Long length = static_cast<DDS_Long>(strings.size());
    // A fatal assertion returns from this function alone: the calling test carries on, with the
    // failure recorded and the sequence not filled.
    ASSERT_TRUE(DDS_StringSeq_ensure_length(seq, length, length));
    for (DDS_Long i = 0; i < length; ++i) {
        // Works on the slot itself rather than on the string in it, so a string left by an earlier
        // fill is replaced and a nullptr can be stored as a NULL element.
        DDS_String_replace(DDS_StringSeq_get_reference(seq, i), strings[static_cast<size_t>(i)]);
    }
}

// A policy finalized on every path.
struct Policy {
    DDS_DiscoveryQosPolicy policy = DDS_DiscoveryQosPolicy_INITIALIZER;
    Policy() = default;
    // A member-wise copy would hold the same sequence buffers, and both destructors would then
    // finalize them.
    Policy(const Policy &) = delete;
    Policy &operator=(const Policy &) = delete;
    // Runs after a failed ASSERT too, since that is an ordinary return from the test body. The
    // result is ignored here; the tests that care about it call finalize themselves.
    ~Policy() { DDS_DiscoveryQosPolicy_finalize(&policy); }
};

// The same ownership as Policy for a bare sequence. The constructor leaves the filling to fill(),
// since gtest's ASSERT macros cannot be used directly in a constructor.
struct StringSeq {
    DDS_StringSeq seq = DDS_SEQUENCE_INITIALIZER;
    StringSeq() = default;
    explicit StringSeq(const std::vector<const char *> &strings) { fill(&seq, strings); }
    StringSeq(const StringSeq &) = delete;
    StringSeq &operator=(const StringSeq &) = delete;
    ~StringSeq() { DDS_StringSeq_finalize(&seq); }
};

const std::vector<std::string> BUILTIN_PEERS = {"builtin.udpv4://239.255.0.1", "builtin.udpv4://127.0.0.1",
                                                "builtin.shmem://"};

// ---------------------------------------------------------------- default peers

// Runs in a fresh temporary working directory without the peers variable; puts back the
// directory and the variable.
class DiscoveryQosDefault : public ScratchDirectoryFixture {
protected:
    // One name serves as both the environment variable and the file in the working directory, so a
    // test chooses the source by setting one, the other or both.
    static constexpr const char *kName = "VORN_DISCOVERY_PEERS";
    DiscoveryQosDefault() : ScratchDirectoryFixture(kName, "discovery-qos") {}
    void writePeersFile(const std::string &content) {
        // The relative path puts the file into the scratch directory. The stream closes when the
        // function returns, so the content is on disk before the default policy is asked for.
        std::ofstream file(kName);
        file << content;
    }
};

TEST_F(DiscoveryQosDefault, WithoutFileOrVariableTheBuiltinPeersAndTheirMulticastAddress) {
    // Opened before the call under test, since the messages checked further down are logged while
    // the default policy is being built.
    LogCapture capture(&QAVLog_g_maskDds);
    Policy p;
    ASSERT_EQ(DDS_DiscoveryQosPolicy_get_default(&p.policy), DDS_RETCODE_OK);
    EXPECT_EQ(elementsOf(&p.policy.initial_peers), BUILTIN_PEERS);
    EXPECT_EQ(elementsOf(&p.policy.multicast_receive_addresses),
              std::vector<std::string>{"builtin.udpv4://239.255.0.1"});
    EXPECT_EQ(DDS_StringSeq_get_length(&p.policy.enabled_transports), 0);
    EXPECT_EQ(p.policy.metatraffic_transport_priority, 0);
    EXPECT_EQ(p.policy.accept_unknown_peers, DDS_BOOLEAN_TRUE);
    // The defaults have to pass the policy's own consistency check, or an untouched policy would
    // be refused.
    EXPECT_TRUE(DDS_DiscoveryQosPolicy_is_consistentI(&p.policy));

    const std::string method = "DDS_DiscoveryQosPolicy_get_default:";
    EXPECT_TRUE(capture.contains(method + "no environment variable or file VORN_DISCOVERY_PEERS\n"))
        << capture.text();
    EXPECT_TRUE(capture.contains(method +
                                 "value of: initial_peers=\"builtin.udpv4://239.255.0.1,builtin.udpv4://"
                                 "127.0.0.1,builtin.shmem://\"\n"))
        << capture.text();
    EXPECT_TRUE(
        capture.contains(method + "value of: multicast_receive_addresses=\"builtin.udpv4://239.255.0.1\"\n"))
        << capture.text();
}

TEST_F(DiscoveryQosDefault, TheFileComesFirstWithCommentsAndBlanksDropped) {
    // A peer that is missing from the file, so that its absence from the result proves the file
    // won over the variable.
    setenv(kName, "builtin.udpv4://10.9.9.9", 1);
    // A leading comment line must not turn into an empty first peer.
    writePeersFile(
        "; peers of the test bench\n"
        "  2@builtin.udpv4://127.0.0.1   ; this host\n"
        "\n"
        "builtin.udpv4://239.255.0.7\tbuiltin.shmem://\n"
        "; trailing comment\n");
    Policy p;
    ASSERT_EQ(DDS_DiscoveryQosPolicy_get_default(&p.policy), DDS_RETCODE_OK);
    // Spaces, tabs and line ends separate peers, and a semicolon drops the rest of its line. The
    // "2@" index prefix belongs to the peer and stays in this list.
    EXPECT_EQ(elementsOf(&p.policy.initial_peers),
              (std::vector<std::string>{"2@builtin.udpv4://127.0.0.1", "builtin.udpv4://239.255.0.7",
                                        "builtin.shmem://"}));
    EXPECT_EQ(elementsOf(&p.policy.multicast_receive_addresses),
              std::vector<std::string>{"builtin.udpv4://239.255.0.7"});
}

TEST_F(DiscoveryQosDefault, WithoutAFileTheVariableIsSplitAtCommas) {
    // The middle peer holds colons of its own, which must not split it. The first two addresses
    // are multicast and the third is not, so three peers give two receive addresses.
    setenv(kName, "3@builtin.udpv4://239.255.0.2,builtin.udpv6://ff02::1,builtin.udpv4://10.1.2.3", 1);
    Policy p;
    ASSERT_EQ(DDS_DiscoveryQosPolicy_get_default(&p.policy), DDS_RETCODE_OK);
    EXPECT_EQ(elementsOf(&p.policy.initial_peers),
              (std::vector<std::string>{"3@builtin.udpv4://239.255.0.2", "builtin.udpv6://ff02::1",
                                        "builtin.udpv4://10.1.2.3"}));
    // The index prefix is not part of a receive address.
    EXPECT_EQ(elementsOf(&p.policy.multicast_receive_addresses),
              (std::vector<std::string>{"builtin.udpv4://239.255.0.2", "builtin.udpv6://ff02::1"}));
}

TEST_F(DiscoveryQosDefault, AnEmptySettingGivesNoPeers) {
    // A value that is there but lists nothing is taken as it is: no peers, not the built-in ones.
    writePeersFile("; every peer commented out\n");
    Policy p;
    ASSERT_EQ(DDS_DiscoveryQosPolicy_get_default(&p.policy), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_StringSeq_get_length(&p.policy.initial_peers), 0);
    EXPECT_EQ(DDS_StringSeq_get_length(&p.policy.multicast_receive_addresses), 0);
}

// ---------------------------------------------------------------- peer descriptors

TEST(DiscoveryQosPeerDescriptor, ParsingTable) {
    // Both strings have the value 7 and differ in length alone: thirty zeros and a 7 make 31
    // characters, which is accepted, while one more zero is refused for lack of space before the
    // value matters.
    const std::string digits31 = std::string(30, '0') + "7";
    const std::string digits32 = std::string(31, '0') + "7";
    struct Case {
        std::string descriptor;
        // The highest index allowed. As the cases show, 0 and -1 both leave the index unlimited:
        // "7@" gives 7 with either.
        DDS_Long limit;
        DDS_Long result;
        DDS_Long index;       // when accepted
        const char *locator;  // when accepted
        std::string message;  // logged, after the method name; empty: none expected
    };
    // Going over the limit is not a refusal: index 7 with limit 2 is accepted as 2, the result is
    // still 0, and this message is logged.
    const std::string range =
        "locator \"7@builtin.udpv4://1.2.3.4\" specifies out of range max participant "
        "index, limiting to legal range [0,2]\n";
    // The message quotes the whole descriptor, locator included, not just the index part that
    // failed to parse.
    const auto unrecognized = [](const std::string &d) {
        return "<participant_index_string> format is unrecognized, string value = \"" + d + "\"\n";
    };
    // Index 4 stands in when there is no "@" or nothing before it. The first "@" ends the index,
    // so "1@2@x" gives index 1 and locator "2@x". Signs, blanks and trailing letters are refused,
    // and so is a value past the 32-bit range: 2147483647 passes, 2147483648 does not.
    const Case cases[] = {
        {"7@builtin.udpv4://1.2.3.4", 0, 0, 7, "builtin.udpv4://1.2.3.4", ""},
        {"@builtin.shmem://", 0, 0, 4, "builtin.shmem://", ""},
        {"builtin.udpv4://239.255.0.1", 0, 0, 4, "builtin.udpv4://239.255.0.1", ""},
        {"0@x", 0, 0, 0, "x", ""},
        {"1@2@x", 0, 0, 1, "2@x", ""},
        {digits31 + "@x", 0, 0, 7, "x", ""},
        {"2147483647@x", 0, 0, INT32_MAX, "x", ""},
        {"7@builtin.udpv4://1.2.3.4", 2, 0, 2, "builtin.udpv4://1.2.3.4", range},
        {"7@x", -1, 0, 7, "x", ""},
        {"7@x", 7, 0, 7, "x", ""},
        {digits32 + "@x", 0, 1, 0, nullptr, "available space 31 < 32\n"},
        {"-1@x", 0, 1, 0, nullptr, unrecognized("-1@x")},
        {"7a@x", 0, 1, 0, nullptr, unrecognized("7a@x")},
        {"+7@x", 0, 1, 0, nullptr, unrecognized("+7@x")},
        {" 7@x", 0, 1, 0, nullptr, unrecognized(" 7@x")},
        {"2147483648@x", 0, 1, 0, nullptr, unrecognized("2147483648@x")},
        {"9999999999999999999999999999999@x", 0, 1, 0, nullptr,
         unrecognized("9999999999999999999999999999999@x")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.descriptor + " limit " + std::to_string(c.limit));
        LogCapture capture(&QAVLog_g_maskDds);
        // Neither this value nor the text below is expected from an accepted descriptor, so a
        // write to the outputs on a refusal shows up.
        DDS_Long index = -99;
        const char *locator = "untouched";
        // The string passed in belongs to the case, which outlives the checks. That matters
        // because the returned locator is a pointer into it, not a copy.
        EXPECT_EQ(DDS_DiscoveryQosPolicy_parse_peer_descriptor_string(&index, &locator, c.descriptor.c_str(),
                                                                      c.limit),
                  c.result);
        if (c.result == 0) {
            EXPECT_EQ(index, c.index);
            EXPECT_STREQ(locator, c.locator);
            EXPECT_GE(locator, c.descriptor.c_str()) << "the locator points into the descriptor";
        } else {
            EXPECT_EQ(index, -99) << "a refused descriptor leaves the outputs";
            EXPECT_STREQ(locator, "untouched");
        }
        // Silence is checked as well: an accepted descriptor within its limit must log nothing.
        if (c.message.empty()) {
            EXPECT_TRUE(capture.lines().empty()) << capture.text();
        } else {
            // Compares the complete list of lines, so a second message for the same descriptor
            // would fail too.
            EXPECT_EQ(
                capture.lines(),
                std::vector<std::string>{"DDS_DiscoveryQosPolicy_parse_peer_descriptor_string:" + c.message});
        }
    }
}

TEST(DiscoveryQosPeerDescriptor, NullArgumentsAreRefused) {
    LogCapture capture(&QAVLog_g_maskDds);
    DDS_Long index = 0;
    const char *locator = nullptr;
    // Each call passes null for one of the three pointers and valid values for the other two, so
    // each check is exercised by itself.
    EXPECT_EQ(DDS_DiscoveryQosPolicy_parse_peer_descriptor_string(&index, &locator, nullptr, 0), 1);
    EXPECT_EQ(DDS_DiscoveryQosPolicy_parse_peer_descriptor_string(nullptr, &locator, "x", 0), 1);
    EXPECT_EQ(DDS_DiscoveryQosPolicy_parse_peer_descriptor_string(&index, nullptr, "x", 0), 1);
    EXPECT_TRUE(capture.contains(
        "DDS_DiscoveryQosPolicy_parse_peer_descriptor_string:ERROR: Bad parameter: descriptor\n"));
}

TEST(DiscoveryQosPeerDescriptor, MakingStaysInsideTheBuffer) {
    struct Case {
        // Counts the terminator: capacity 10 leaves room for the nine characters "builtin.u".
        DDS_Long capacity;
        DDS_Long index;
        const char *alias;
        const char *address;
        const char *expected;
    };
    const Case cases[] = {
        {64, -1, "builtin.udpv4", "127.0.0.1", "builtin.udpv4://127.0.0.1"},
        {64, 3, "builtin.shmem", nullptr, "3@builtin.shmem://"},
        {64, 0, "udpv6", "ff02::1", "0@udpv6://ff02::1"},
        {10, -1, "builtin.udpv4", "127.0.0.1", "builtin.u"},
        {12, 25, "udpv4", "1.2.3.4", "25@udpv4://"},
        {6, -1, "abc", "1.2.3.4", "abc:/"},
        {5, -1, "abc", "1.2.3.4", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected);
        // Larger than the largest capacity in the table, 64, so reading the byte just past the
        // capacity stays within the array.
        char buffer[80];
        memset(buffer, 'Z', sizeof(buffer));
        DDS_DiscoveryQosPolicy_make_peer_descriptor_stringI(buffer, c.capacity, c.index, c.alias, c.address);
        EXPECT_STREQ(buffer, c.expected);
        EXPECT_EQ(buffer[c.capacity], 'Z') << "nothing written past the capacity";
    }
    // With capacity 0 there is no room even for a terminator, so the single byte must keep its
    // value.
    char untouched = 'Z';
    DDS_DiscoveryQosPolicy_make_peer_descriptor_stringI(&untouched, 0, 1, "a", "b");
    EXPECT_EQ(untouched, 'Z');
}

TEST(DiscoveryQosMulticastPeers, OnlyMulticastAddressesCountAndAreCopiedInOrder) {
    StringSeq peers({
        "builtin.udpv4://224.0.0.1",        // lowest IPv4 multicast
        "builtin.udpv4://223.255.255.255",  // just below
        "builtin.udpv4://127.0.0.1",
        "5@builtin.udpv6://ff02::1",        // IPv6 multicast, index prefix dropped
        "builtin.udpv4://239.255.255.255",  // highest IPv4 multicast
        "builtin.udpv4://240.0.0.1",        // just above
        "builtin.shmem://",                 // no address
        nullptr,
        "x@builtin.udpv4://239.1.1.1",  // malformed index: skipped
        "builtin.udpv6://fe80::1",
    });
    LogCapture capture(&QAVLog_g_maskDds);  // the malformed peer is reported, not counted
    EXPECT_EQ(DDS_DiscoveryQosPolicy_count_multicast_peersI(&peers.seq), 3);
    // Five old entries against three results: the copy has to shorten the target as well as
    // overwrite it.
    StringSeq addresses({"stale", "stale", "stale", "stale", "stale"});
    ASSERT_EQ(DDS_DiscoveryQosPolicy_copy_multicast_addresses(&peers.seq, &addresses.seq), DDS_RETCODE_OK);
    EXPECT_EQ(elementsOf(&addresses.seq),
              (std::vector<std::string>{"builtin.udpv4://224.0.0.1", "builtin.udpv6://ff02::1",
                                        "builtin.udpv4://239.255.255.255"}));

    StringSeq none({"builtin.udpv4://10.0.0.1"});
    // Uses the target that still holds three addresses. Finding no multicast peer is a success
    // that empties it, not a reason to leave the old addresses there.
    ASSERT_EQ(DDS_DiscoveryQosPolicy_copy_multicast_addresses(&none.seq, &addresses.seq), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_StringSeq_get_length(&addresses.seq), 0);
}

// ---------------------------------------------------------------- record operations

TEST(DiscoveryQosRecord, ConsistencyRulesInOrder) {
    struct Case {
        std::vector<const char *> transports;
        std::vector<const char *> addresses;
        const char *reason;  // nullptr: consistent
    };
    // Repeated to reach a given length. Four copies are accepted and five are not, so the limit is
    // on the number of addresses, and duplicates are no inconsistency.
    const char *m = "builtin.udpv4://239.255.0.1";
    // Two cases break a rule in both lists, and the transport is the one named: the transports are
    // checked first and the first violation ends the check. The second case also pairs two
    // transports with four addresses, so the two lengths need not match.
    const Case cases[] = {
        {{}, {}, nullptr},
        {{"udpv4", "shmem"}, {m, m, m, m}, nullptr},
        {{"udpv4", nullptr}, {nullptr}, "enabled_transports (null string)"},
        {{"", "udpv4"}, {nullptr}, "enabled_transports (empty string)"},
        {{"udpv4"}, {m, nullptr}, "multicast_receive_addresses (null string)"},
        {{"udpv4"}, {""}, "multicast_receive_addresses (empty string)"},
        {{}, {m, m, m, m, m}, "multicast_receive_addresses length"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reason == nullptr ? "consistent" : c.reason);
        Policy p;
        fill(&p.policy.enabled_transports, c.transports);
        fill(&p.policy.multicast_receive_addresses, c.addresses);
        // Opened after the lists are filled, so the exact comparison below sees nothing but the
        // output of the check.
        LogCapture capture(&QAVLog_g_maskDds);
        EXPECT_EQ(DDS_DiscoveryQosPolicy_is_consistentI(&p.policy),
                  c.reason == nullptr ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE);
        if (c.reason != nullptr) {
            EXPECT_EQ(capture.lines(), std::vector<std::string>{
                                           std::string("DDS_DiscoveryQosPolicy_is_consistentI:inconsistent "
                                                       "QoS policy: ") +
                                           c.reason + "\n"});
        }
    }
}

TEST(DiscoveryQosRecord, CopyIsDeepAndNullArgumentsAreNamed) {
    Policy source;
    fill(&source.policy.enabled_transports, {"udpv4"});
    fill(&source.policy.initial_peers, {"1@builtin.udpv4://127.0.0.1", "builtin.shmem://"});
    fill(&source.policy.multicast_receive_addresses, {"builtin.udpv4://239.255.0.9"});
    source.policy.metatraffic_transport_priority = 12;
    source.policy.accept_unknown_peers = DDS_BOOLEAN_FALSE;

    Policy copy;
    // The target starts with three peers and the source has two, so a copy that only overwrote
    // elements would leave a third "old" behind.
    fill(&copy.policy.initial_peers, {"old", "old", "old"});
    // The copy returns its target on success and nullptr on failure, unlike initialize and
    // finalize, which return codes.
    ASSERT_EQ(DDS_DiscoveryQosPolicy_copy(&copy.policy, &source.policy), &copy.policy);
    // Changes the source after the copy. If the two policies shared their strings, "changed" would
    // appear in the copy as well.
    DDS_String_replace(DDS_StringSeq_get_reference(&source.policy.initial_peers, 0), "changed");
    EXPECT_EQ(elementsOf(&copy.policy.enabled_transports), std::vector<std::string>{"udpv4"});
    EXPECT_EQ(elementsOf(&copy.policy.initial_peers),
              (std::vector<std::string>{"1@builtin.udpv4://127.0.0.1", "builtin.shmem://"}));
    EXPECT_EQ(elementsOf(&copy.policy.multicast_receive_addresses),
              std::vector<std::string>{"builtin.udpv4://239.255.0.9"});
    EXPECT_EQ(copy.policy.metatraffic_transport_priority, 12);
    EXPECT_EQ(copy.policy.accept_unknown_peers, DDS_BOOLEAN_FALSE);

    LogCapture capture(&QAVLog_g_maskDds);
    // The four calls below run in the order of the expected lines, since the log is compared as a
    // whole. Each must name the argument that was null, "self" or "from".
    EXPECT_EQ(DDS_DiscoveryQosPolicy_copy(nullptr, &source.policy), nullptr);
    EXPECT_EQ(DDS_DiscoveryQosPolicy_copy(&copy.policy, nullptr), nullptr);
    EXPECT_EQ(DDS_DiscoveryQosPolicy_initialize(nullptr), DDS_RETCODE_BAD_PARAMETER);
    EXPECT_EQ(DDS_DiscoveryQosPolicy_finalize(nullptr), DDS_RETCODE_BAD_PARAMETER);
    EXPECT_EQ(capture.lines(),
              (std::vector<std::string>{"DDS_DiscoveryQosPolicy_copy:ERROR: Bad parameter: self\n",
                                        "DDS_DiscoveryQosPolicy_copy:ERROR: Bad parameter: from\n",
                                        "DDS_DiscoveryQosPolicy_initialize:ERROR: Bad parameter: self\n",
                                        "DDS_DiscoveryQosPolicy_finalize:ERROR: Bad parameter: self\n"}));
}

TEST(DiscoveryQosRecord, FinalizingALoanedSequenceIsReportedAndLeavesTheCallersStrings) {
    // An array on the stack, so freeing it as if the sequence owned it would be an error. It and
    // the pointer buffer are declared before the policy and therefore outlive it.
    char peer[] = "builtin.shmem://";
    char *buffer[1] = {peer};
    Policy p;
    // After the loan the sequence refers to the caller's buffer of one pointer without owning it,
    // which is the state finalize has to recognize.
    ASSERT_TRUE(DDS_StringSeq_loan_contiguous(&p.policy.initial_peers, buffer, 1, 1));
    LogCapture capture(&QAVLog_g_maskDds);
    // The loan is reported in the log but does not fail the call: the result is still OK.
    EXPECT_EQ(DDS_DiscoveryQosPolicy_finalize(&p.policy), DDS_RETCODE_OK);
    EXPECT_TRUE(
        capture.contains("DDS_DiscoveryQosPolicy_finalize:ERROR: Sequence does not own element buffer\n"))
        << capture.text();
    EXPECT_STREQ(buffer[0], "builtin.shmem://");
    // Ends the loan before the policy's destructor finalizes the same sequence a second time.
    DDS_StringSeq_unloan(&p.policy.initial_peers);
}

// ---------------------------------------------------------------- well-known ports

// The four ports of the mapping: the discovery ones here, the user ones with the transports.
struct PortRow {
    // Wide enough for any port and for the -1 that the two discovery functions give when they
    // refuse.
    int64_t builtinMulticast, builtinUnicast, userMulticast, userUnicast;
    bool operator==(const PortRow &o) const {
        return builtinMulticast == o.builtinMulticast && builtinUnicast == o.builtinUnicast &&
               userMulticast == o.userMulticast && userUnicast == o.userUnicast;
    }
};

// Lets gtest print the four ports when a comparison fails, instead of the raw bytes of the struct.
std::ostream &operator<<(std::ostream &out, const PortRow &r) {
    return out << "{" << r.builtinMulticast << ", " << r.builtinUnicast << ", " << r.userMulticast << ", "
               << r.userUnicast << "}";
}

// The multicast ports depend on the domain alone, as participants of a domain share them. The
// unicast ports take the participant index too, which keeps participants on one host apart.
PortRow portsOf(const DDS_RtpsWellKnownPorts_t *ports, DDS_Long domain, DDS_Long index) {
    return {DDS_RtpsWellKnownPorts_builtinMulticastPortI(ports, domain),
            DDS_RtpsWellKnownPorts_builtinUnicastPortI(ports, domain, index),
            DDS_RtpsWellKnownPorts_userMulticastPortI(ports, domain),
            DDS_RtpsWellKnownPorts_userUnicastPortI(ports, domain, index)};
}

TEST(DiscoveryQosPorts, ThePortFormulas) {
    const DDS_RtpsWellKnownPorts_t defaults = DDS_RTPS_WELL_KNOWN_PORTS_DEFAULT;
    // Distinct values for every field, so that a formula taking the wrong one shows.
    const DDS_RtpsWellKnownPorts_t custom = {10000, 300, 7, 3, 20, 5, 40};
    struct Case {
        const DDS_RtpsWellKnownPorts_t *ports;
        DDS_Long domain;
        DDS_Long index;
        PortRow expected;
    };
    // With the custom mapping, domain 2 and index 3 start from 10000 + 300*2 = 10600. Adding 3 and
    // 5 gives the multicast ports 10603 and 10605; adding 7*3 and then 20 or 40 gives the unicast
    // ports 10641 and 10661. The row for domain 232 and index 62 ends at 65535, the highest port
    // there is.
    const Case cases[] = {
        // PB + DG*D + d0, PB + DG*D + PG*i + d1, PB + DG*D + d2, PB + DG*D + PG*i + d3
        {&defaults, 0, 0, {7400, 7410, 7401, 7411}},        {&defaults, 0, 1, {7400, 7412, 7401, 7413}},
        {&defaults, 1, 0, {7650, 7660, 7651, 7661}},        {&defaults, 1, 119, {7650, 7898, 7651, 7899}},
        {&defaults, 232, 62, {65400, 65534, 65401, 65535}}, {&custom, 2, 3, {10603, 10641, 10605, 10661}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("domain " + std::to_string(c.domain) + " index " + std::to_string(c.index));
        EXPECT_EQ(portsOf(c.ports, c.domain, c.index), c.expected);
    }
}

TEST(DiscoveryQosPorts, DiscoveryPortsOutsideTheRangeAreRefused) {
    const DDS_RtpsWellKnownPorts_t defaults = DDS_RTPS_WELL_KNOWN_PORTS_DEFAULT;
    // The unicast sum comes to 2^63 - 2^32, which fits a signed 64-bit integer but is far beyond
    // 32 bits. Arithmetic in 32 bits would overflow and could land on a port that looks valid.
    const DDS_RtpsWellKnownPorts_t huge = {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, 0, 0};
    // Base 100 with offset -200 gives -100 for domain 0, so the lower end of the range is checked
    // although both ids are valid.
    const DDS_RtpsWellKnownPorts_t below = {100, 250, 2, -200, -200, -200, -200};
    struct Case {
        const char *name;
        const DDS_RtpsWellKnownPorts_t *ports;
        DDS_Long domain;
        DDS_Long index;
        int64_t multicast;  // -1: refused
        int64_t unicast;
    };
    // Domain 233 starts at 7400 + 250*233 = 65650, beyond 65535. In domain 232, index 63 gives
    // 65400 + 126 + 10 = 65536, one too many, while its multicast port is still good. Negative ids
    // are refused for themselves: domain -1 would compute to 7150, which is within the range. The
    // multicast port ignores the index, so index -1 leaves it at 7400.
    const Case cases[] = {
        {"domain 233 leaves the range", &defaults, 233, 0, -1, -1},
        {"index 63 of domain 232 leaves it", &defaults, 232, 63, 65400, -1},
        {"negative domain", &defaults, -1, 0, -1, -1},
        {"negative index", &defaults, 0, -1, 7400, -1},
        {"largest domain id", &defaults, INT32_MAX, 0, -1, -1},
        {"largest gains and ids", &huge, INT32_MAX, INT32_MAX, -1, -1},
        {"below zero", &below, 0, 0, -1, -1},
        {"no mapping", nullptr, 0, 0, -1, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DDS_RtpsWellKnownPorts_builtinMulticastPortI(c.ports, c.domain), c.multicast);
        EXPECT_EQ(DDS_RtpsWellKnownPorts_builtinUnicastPortI(c.ports, c.domain, c.index), c.unicast);
    }
}

// ---------------------------------------------------------------- locators

bool inPrivateNamespace() {
    // Relies on the environment to say so and does not inspect the namespace itself. An unset
    // variable or any value other than "1" counts as outside.
    const char *flag = getenv("VORN_IN_PRIVATE_NETNS");
    return flag != nullptr && strcmp(flag, "1") == 0;
}

// An alias list of 129 characters: one more than any alias list may hold.
std::vector<const char *> overlongTransports() {
    // Static because the returned vector holds bare pointers into these strings, which must stay
    // valid after the return. Joined by a comma they make 64 + 1 + 64 = 129 characters.
    static const std::string first(64, 'a');
    static const std::string second(64, 'b');
    return {first.c_str(), second.c_str()};
}

// The real UDPv4 transport installed in a configurator under "builtin.udpv4" with its default
// routes, as a participant installs it; inside the private namespace its only interface is the
// loopback one.
class DiscoveryQosLocators : public ConfiguratorFixture {
protected:
    void SetUp() override {
        // Comes before the base SetUp, so a skipped test creates nothing. gtest still calls
        // TearDown after a skip, which is why that function tests its pointers.
        if (!inPrivateNamespace()) {
            GTEST_SKIP() << "opens sockets: run inside scripts/netns (scripts/test does so)";
        }
        ConfiguratorFixture::SetUp();
        // A fatal failure in the base SetUp returns from that function alone. Without this check
        // the code below would go on with a configurator that may not exist.
        ASSERT_FALSE(HasFatalFailure());
        udpv4 = VORN_Transport_UDPv4_newI(nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(udpv4, nullptr);
        QAVNetioAliasList aliases{};
        QAVNetioAliasList_append(&aliases, "builtin.udpv4");
        const QAVNetioAddress networkAddress{};
        ASSERT_TRUE(QAVNetioConfigurator_installTransportPlugin(configurator, &handle, udpv4, &aliases,
                                                                &networkAddress, worker));
        ASSERT_TRUE(QAVNetioConfigurator_addDefaultRoutes(configurator, worker));
        memset(&list, 0x5a, sizeof(list));  // stale content every conversion must discard
    }

    void TearDown() override {
        // Takes things down in the reverse order of SetUp: the plugin leaves the configurator, the
        // configurator goes, then the transport it was using, and the database last. Deleting the
        // transport earlier would leave the configurator with a dangling plugin.
        if (configurator != nullptr) {
            QAVNetioConfigurator_uninstallTransportPlugin(configurator, &handle, worker);
        }
        deleteConfigurator();
        if (udpv4 != nullptr) {
            udpv4->delete_cEA(udpv4, worker);
        }
        if (database != nullptr) {
            // Calls the database fixture's TearDown directly, because the configurator has already
            // been deleted above, ahead of the transport.
            REDADatabaseFixture::TearDown();
        }
    }

    // Both helpers return 0 on success and write to the shared list and aliasList, so a second
    // call replaces what the first one gave. The maximum is the number of locators allowed in the
    // list.
    int unicast(DDS_Long domain, DDS_Long index, int32_t maximum = 4) {
        return DDS_DiscoveryQosPolicy_to_unicast_locators(&policy.policy, &list, aliasList, &ports, maximum,
                                                          domain, index, configurator, worker);
    }
    int multicast(DDS_Long domain, int32_t maximum = 1) {
        return DDS_DiscoveryQosPolicy_to_multicast_locators(&policy.policy, &list, aliasList, &ports, maximum,
                                                            domain, configurator, worker);
    }

    std::vector<Located> located() const { return locatedOf(list); }

    // Null until SetUp has created it, so TearDown can tell how far SetUp got.
    VORN_Transport_Plugin *udpv4 = nullptr;
    REDAWeakReference handle = REDA_WEAK_REFERENCE_INVALID;
    const DDS_RtpsWellKnownPorts_t ports = DDS_RTPS_WELL_KNOWN_PORTS_DEFAULT;
    Policy policy;
    PRESLocatorQosPolicy list;
    // An output of both conversions: the names of the enabled transports joined by commas, or an
    // empty string when the policy names none.
    char aliasList[PRES_TRANSPORT_ALIAS_LIST_SIZE];
};

// One unicast locator per UDPv4 interface: the loopback one here, and whatever IPv4 interface
// another test may have added to the shared namespace meanwhile.
void expectUnicastOnEveryInterface(const std::vector<Located> &found, uint32_t port) {
    // The loopback locator must be there. The loop below then accepts further addresses, but holds
    // each of them to the same transport and port.
    EXPECT_NE(std::find(found.begin(), found.end(),
                        Located{VORN_TRANSPORT_CLASSID_UDPv4, addressText("127.0.0.1"), port}),
              found.end())
        << ::testing::PrintToString(found);
    for (const Located &l : found) {
        EXPECT_EQ(l.transport, VORN_TRANSPORT_CLASSID_UDPv4) << l;
        EXPECT_EQ(l.port, port) << l;
    }
}

TEST_F(DiscoveryQosLocators, DomainZeroIndexOneReceivesDiscoveryOn7412And7400) {
    // 7400 + 2*1 + 10 = 7412. The policy names no transport, which means no restriction, so the
    // installed UDPv4 plugin is used and the alias list is empty.
    ASSERT_EQ(unicast(0, 1), 0);
    expectUnicastOnEveryInterface(located(), 7412);
    EXPECT_STREQ(aliasList, "");

    fill(&policy.policy.multicast_receive_addresses, {DDS_DISCOVERY_BUILTIN_MULTICAST_PEER});
    ASSERT_EQ(multicast(0), 0);
    EXPECT_EQ(located(),
              (std::vector<Located>{{VORN_TRANSPORT_CLASSID_UDPv4, addressText("239.255.0.1"), 7400}}));

    // Another domain moves both ports by the domain gain.
    ASSERT_EQ(unicast(1, 0), 0);
    expectUnicastOnEveryInterface(located(), 7660);
    ASSERT_EQ(multicast(1), 0);
    EXPECT_EQ(located(),
              (std::vector<Located>{{VORN_TRANSPORT_CLASSID_UDPv4, addressText("239.255.0.1"), 7650}}));
}

TEST_F(DiscoveryQosLocators, UnicastOutcomesAndTheirMessages) {
    struct Case {
        const char *name;
        std::vector<const char *> transports;
        DDS_Long domain;
        int32_t maximum;
        // Separate from the count, because an empty result is not in itself a failure: with no
        // matching transport or no room, the call succeeds with 0 locators and logs why.
        bool failed;
        int32_t count;  // -1: one or more
        const char *aliasList;
        std::string message;  // after the method name; empty: none
    };
    const std::string method = "DDS_DiscoveryQosPolicy_to_unicast_locators:";
    const Case cases[] = {
        {"named transport", {"builtin.udpv4"}, 0, 4, false, -1, "builtin.udpv4", ""},
        {"no installed transport named",
         {"builtin.shmem"},
         0,
         4,
         false,
         0,
         "builtin.shmem",
         "no unicast locators for: transports = \"builtin.shmem\", enabled_transports = \"\"\n"},
        {"no room",
         {},
         0,
         0,
         false,
         0,
         "",
         "too many (> 0) unicast transport locators, ignoring some; transports = \"\", enabled_transports = "
         "\"\"\n"},
        {"alias list too long", overlongTransports(), 0, 4, true, 0, "",
         "!determine enabled transport plugins\n"},
        {"domain beyond the mapping",
         {},
         233,
         4,
         true,
         0,
         "",
         "ERROR: domain id 233 and participant index 0 give no discovery port in 0..65535\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The policy belongs to the fixture and is shared by the cases, so each one has to set its
        // transports, including the empty list that removes the previous names.
        fill(&policy.policy.enabled_transports, c.transports);
        memset(&list, 0x5a, sizeof(list));
        // Fills the whole array, leaving no terminator. Each outcome, failures included, therefore
        // has to write the alias list for the comparison below to hold.
        memset(aliasList, 'x', sizeof(aliasList));
        LogCapture capture(&QAVLog_g_maskDds);
        EXPECT_EQ(unicast(c.domain, 0, c.maximum) != 0, c.failed);
        if (c.count < 0) {
            // No exact number here, as an interface added by another test would give a further
            // locator.
            EXPECT_GE(list.count, 1);
        } else {
            EXPECT_EQ(list.count, c.count);
        }
        EXPECT_STREQ(aliasList, c.aliasList) << "the alias list is handed out whatever the result";
        if (c.message.empty()) {
            EXPECT_TRUE(capture.lines().empty()) << capture.text();
        } else {
            EXPECT_TRUE(capture.contains(method + c.message)) << capture.text();
        }
    }
}

TEST_F(DiscoveryQosLocators, MulticastEntriesThatGiveNothingAreSkippedAndTheMaximumStopsTheWalk) {
    const std::string method = "DDS_DiscoveryQosPolicy_to_multicast_locators:";
    fill(&policy.policy.multicast_receive_addresses,
         {"builtin.shmem://239.255.0.1", "builtin.udpv4://10.0.0.1", "builtin.udpv4://",
          "builtin.udpv4://239.255.0.1", "builtin.udpv4://239.255.0.2", "builtin.udpv4://239.255.0.3"});
    LogCapture capture(&QAVLog_g_maskDds);
    ASSERT_EQ(multicast(0, 1), 0);
    EXPECT_EQ(located(),
              (std::vector<Located>{{VORN_TRANSPORT_CLASSID_UDPv4, addressText("239.255.0.1"), 7400}}));
    for (const char *skipped :
         {"builtin.shmem://239.255.0.1", "builtin.udpv4://10.0.0.1", "builtin.udpv4://"}) {
        EXPECT_TRUE(capture.contains(method + "no multicast locators for: multicast address = \"" + skipped +
                                     "\", transports = \"\", enabled_transports = \"\"\n"))
            << skipped << "\n"
            << capture.text();
    }
    EXPECT_TRUE(
        capture.contains(method +
                         "too many (> 1) multicast transport locators, ignoring some; multicast address = "
                         "\"builtin.udpv4://239.255.0.2\", transports = \"\", enabled_transports = \"\"\n"))
        << capture.text();
    EXPECT_EQ(capture.text().find("239.255.0.3"), std::string::npos) << "the walk stops at the maximum";
}

TEST_F(DiscoveryQosLocators, MulticastFailuresKeepWhatWasAdded) {
    const std::string method = "DDS_DiscoveryQosPolicy_to_multicast_locators:";
    {
        // An entry the configurator cannot read ends the walk; the locator before it stays counted.
        fill(&policy.policy.multicast_receive_addresses,
             {"builtin.udpv4://239.255.0.1", "://239.255.0.2", "239.255.0.3"});
        LogCapture capture(&QAVLog_g_maskDds);
        // There is room for four locators, so it is the unreadable second entry that stops the
        // walk, not the maximum. The call fails, yet the list stays usable with its one locator.
        EXPECT_EQ(multicast(0, 4), 1);
        EXPECT_EQ(located(),
                  (std::vector<Located>{{VORN_TRANSPORT_CLASSID_UDPv4, addressText("239.255.0.1"), 7400}}));
        EXPECT_TRUE(capture.contains(method +
                                     "!determine multicast transport locators, multicast address = "
                                     "\"://239.255.0.2\", transports = \"\", enabled_transports = \"\"\n"))
            << capture.text();
    }
    {
        // Restricted to the enabled transports.
        fill(&policy.policy.enabled_transports, {"builtin.shmem"});
        // The address names no transport, so the installed UDPv4 plugin could have served it. The
        // policy enables just "builtin.shmem", which is not installed, so nothing is left and the
        // call still succeeds.
        fill(&policy.policy.multicast_receive_addresses, {"239.255.0.1"});
        LogCapture capture(&QAVLog_g_maskDds);
        EXPECT_EQ(multicast(0, 4), 0);
        EXPECT_EQ(list.count, 0);
        EXPECT_STREQ(aliasList, "builtin.shmem");
    }
    // The elements of a braced list in a range-for must have one common type, hence the explicit
    // std::string and vector in the tuples.
    for (const auto &[transports, domain, message] :
         {std::tuple{overlongTransports(), 0, std::string("!determine enabled transport plugins\n")},
          std::tuple{std::vector<const char *>{}, 233,
                     std::string("ERROR: domain id 233 gives no discovery port in 0..65535\n")}}) {
        SCOPED_TRACE(message);
        // Also removes the "builtin.shmem" left by the block above. The second case needs an empty
        // list here, so that its port is the thing that fails.
        fill(&policy.policy.enabled_transports, transports);
        // Stale bytes again, so the count of 0 shows that the list is reset even when the
        // conversion fails early.
        memset(&list, 0x5a, sizeof(list));
        LogCapture capture(&QAVLog_g_maskDds);
        EXPECT_NE(multicast(domain, 4), 0);
        EXPECT_EQ(list.count, 0);
        EXPECT_TRUE(capture.contains(method + message)) << capture.text();
    }
}

// ---------------------------------------------------------------- discovery plug-in settings

TEST(DiscoveryQosPluginSettings, ThePolicyReachesEveryDiscoveryEndpoint) {
    Policy p;
    fill(&p.policy.enabled_transports, {"builtin.udpv4", "builtin.shmem"});
    p.policy.metatraffic_transport_priority = 9;
    p.policy.accept_unknown_peers = DDS_BOOLEAN_FALSE;

    DISCSimpleParticipantDiscoveryPluginProperty spdp;
    // Fills the struct with a pattern that matches none of the expected values, so a field the
    // conversion left out would not pass by chance.
    memset(&spdp, 0x5a, sizeof(spdp));
    // Set to the opposite of the policy's value, so the 0 below must have come from the
    // conversion.
    spdp.acceptUnknownPeers = 1;
    ASSERT_EQ(DDS_DiscoveryQosPolicy_to_spdp_property(&p.policy, &spdp), 0);
    EXPECT_EQ(spdp.acceptUnknownPeers, 0);
    EXPECT_EQ(spdp.metatrafficTransportPriority, 9);
    EXPECT_EQ(spdp.participantStateWriter.transportPriority, 9);
    // The transports reach the plugin's own setting as well as its writer and its reader. The
    // priority is checked on the plugin and the writer, which is the side that sends.
    for (const char *aliases : {spdp.enabledTransports, spdp.participantStateWriter.transportAliasList,
                                spdp.participantProxyReader.transportAliasList}) {
        EXPECT_STREQ(aliases, "builtin.udpv4,builtin.shmem");
    }

    DISCSimpleEndpointDiscoveryPluginProperty sedp;
    memset(&sedp, 0x5a, sizeof(sedp));
    ASSERT_EQ(DDS_DiscoveryQosPolicy_to_sedp_property(&p.policy, &sedp), 0);
    // Publications and subscriptions each have a reader and a writer, and all four must get the
    // same transports. A missed one could use transports the policy had not enabled.
    for (const char *aliases :
         {sedp.publicationReader.transportAliasList, sedp.subscriptionReader.transportAliasList,
          sedp.publicationWriter.transportAliasList, sedp.subscriptionWriter.transportAliasList}) {
        EXPECT_STREQ(aliases, "builtin.udpv4,builtin.shmem");
    }
    EXPECT_EQ(sedp.publicationWriter.transportPriority, 9);
    EXPECT_EQ(sedp.subscriptionWriter.transportPriority, 9);
}

TEST(DiscoveryQosPluginSettings, AnAliasListTooLongStopsBeforeThePriorities) {
    Policy p;
    fill(&p.policy.enabled_transports, overlongTransports());
    // Differs from the zeros the structs start with, so a priority copied before the failure would
    // be visible.
    p.policy.metatraffic_transport_priority = 9;
    LogCapture capture(&QAVLog_g_maskDds);

    DISCSimpleParticipantDiscoveryPluginProperty spdp;
    memset(&spdp, 0, sizeof(spdp));
    EXPECT_NE(DDS_DiscoveryQosPolicy_to_spdp_property(&p.policy, &spdp), 0);
    EXPECT_TRUE(
        capture.contains("DDS_DiscoveryQosPolicy_to_spdp_property:!determine enabled transport plugins\n"))
        << capture.text();

    DISCSimpleEndpointDiscoveryPluginProperty sedp;
    memset(&sedp, 0, sizeof(sedp));
    EXPECT_NE(DDS_DiscoveryQosPolicy_to_sedp_property(&p.policy, &sedp), 0);
    EXPECT_TRUE(
        capture.contains("DDS_DiscoveryQosPolicy_to_sedp_property:!determine enabled transport plugins\n"))
        << capture.text();
    // Still the zeros from the memset: the alias list is worked out first, and its failure ends
    // the conversion before the policy's 9 reaches either writer.
    EXPECT_EQ(sedp.publicationWriter.transportPriority, 0);
    EXPECT_EQ(sedp.subscriptionWriter.transportPriority, 0);
}

}  // namespace

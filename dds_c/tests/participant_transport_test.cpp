// Transport property records read from properties, their release, plug-ins created from
// properties, named create functions, and the public operations' argument checks.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "dds_c/dds_transport_support.h"
#include "dds_c/participant/transport_support.h"
#include "dds_c/tests/support/property_policy.h"
#include "dds_c/types/dds_log.h"
#include "platform/tests/log_capture.h"

namespace {

// Captures errors and warnings of the DDS log. A check for an empty text therefore says nothing
// about messages of lower levels.
struct DdsLog : LogCapture {
    DdsLog() : LogCapture(&QAVLog_g_maskDds, QAVLog_LEVEL_ERROR | QAVLog_LEVEL_WARNING) {}
};

// A record read from properties, its owned lists released with the object.
template <typename Record>
struct ReadRecord {
    Record record;
    // Starts with no list marked as owned. The reading sets a flag for each list it allocates, and
    // the release frees by these flags.
    VORN_Transport_ListOwnership flags = {};
    explicit ReadRecord(const Record &start) : record(start) {}
    // Releases through `parent`, the part that the UDPv4, UDPv6 and shared memory records have in
    // common, so one destructor serves the three.
    ~ReadRecord() { DDS_DomainParticipantConfigurator_finalizeTransportProperty(&record.parent, &flags); }
    // A copy would hold the same list pointers and flags, and the lists would be freed twice.
    ReadRecord(const ReadRecord &) = delete;
    ReadRecord &operator=(const ReadRecord &) = delete;
};

// Turns a C list into a vector that can be compared with `==`. A null list gives an empty vector
// whatever the length says, and a null element becomes "(null)", since a `std::string` can't be
// built from a null pointer.
std::vector<std::string> listOf(char **list, int32_t length) {
    std::vector<std::string> out;
    for (int32_t i = 0; list != nullptr && i < length; ++i) {
        out.push_back(list[i] != nullptr ? list[i] : "(null)");
    }
    return out;
}

const char *const SETUP_PARENT = "DDS_DomainParticipantConfigurator_setupParentTransportProperty:";

// The check gets the record, the ownership flags and the log of the reading, as a rule may show in
// any of the three.
struct UdpCase {
    const char *name;
    std::vector<std::pair<std::string, std::string>> properties;
    std::function<void(const VORN_Transport_UDPv4_Property &, const VORN_Transport_ListOwnership &,
                       const DdsLog &)>
        check;
};

TEST(TransportPropertyReader, HeadAndUdpv4KeysAsTheReadingRulesGiveThem) {
    const UdpCase cases[] = {
        {"class id by its name",
         {{"parent.classid", "VORN_TRANSPORT_CLASSID_UDPv6"}},
         [](auto &p, auto &, auto &) { EXPECT_EQ(p.parent.classid, 5); }},
        {"class id in hexadecimal",
         {{"parent.classid", "0x10"}},
         [](auto &p, auto &, auto &) { EXPECT_EQ(p.parent.classid, 16); }},
        {"a word that names no class id reads as 0",
         {{"parent.classid", "UDPv6"}},
         [](auto &p, auto &, auto &) { EXPECT_EQ(p.parent.classid, 0); }},
        {"octal, a sign, trailing text",
         {{"parent.message_size_max", "010"}, {"multicast_ttl", "-3x"}, {"send_socket_buffer_size", "12abc"}},
         [](auto &p, auto &, auto &) {
             // Numbers are read as `strtol` does with base 0: the leading zero makes "010" octal,
             // hence 8, and reading stops at the first character that doesn't fit, so "-3x" gives
             // -3 and "12abc" gives 12. No failure is expected for the trailing text.
             EXPECT_EQ(p.parent.message_size_max, 8);
             EXPECT_EQ(p.multicast_ttl, -3);
             EXPECT_EQ(p.send_socket_buffer_size, 12);
         }},
        {"the priority mask reads unsigned",
         {{"transport_priority_mask", "0xffffffff"}},
         [](auto &p, auto &, auto &) { EXPECT_EQ(p.transport_priority_mask, 0xffffffffu); }},
        {"the short list key wins over the _list key",
         {{"parent.allow_interfaces", "eth0"}, {"parent.allow_interfaces_list", "lo,eth1"}},
         [](auto &p, auto &f, auto &) {
             // With both keys present the `_list` value isn't merged in: the result has the one
             // element "eth0", and neither "lo" nor "eth1".
             EXPECT_EQ(listOf(p.parent.allow_interfaces_list, p.parent.allow_interfaces_list_length),
                       std::vector<std::string>{"eth0"});
             // Fatal, because the next line indexes into the list. That line shows that the array
             // has one slot more than its count, closed by a null pointer.
             ASSERT_NE(p.parent.allow_interfaces_list, nullptr);
             EXPECT_EQ(p.parent.allow_interfaces_list[1], nullptr);
             // The flags go by position: slot 0 is for `allow_interfaces` and slot 1 for
             // `deny_interfaces`. Nothing was given for the second, so nothing may be marked for
             // release there.
             EXPECT_TRUE(f.owned[0]);
             EXPECT_FALSE(f.owned[1]);
         }},
        {"a _length that disagrees is reported, the count stays",
         {{"parent.deny_multicast_interfaces_list", "lo,eth1"},
          {"parent.deny_multicast_interfaces_list_length", "3"}},
         [](auto &p, auto &f, auto &log) {
             // The property claims 3 while the text holds two names. The count is taken from the
             // parsed text, so code that walks the list by its length stays inside it.
             EXPECT_EQ(listOf(p.parent.deny_multicast_interfaces_list,
                              p.parent.deny_multicast_interfaces_list_length),
                       (std::vector<std::string>{"lo", "eth1"}));
             EXPECT_TRUE(f.owned[3]);
             EXPECT_TRUE(
                 log.contains(std::string(SETUP_PARENT) +
                              "!ERROR: Specified deny_multicast_interfaces_list_length different from "
                              "number of elements in deny_multicast_interfaces_list\n"))
                 << log.text();
         }},
        {"a _length that agrees is silent",
         {{"parent.allow_interfaces_list", "lo,eth1"}, {"parent.allow_interfaces_list_length", "2"}},
         [](auto &p, auto &, auto &log) {
             // Two names and a stated length of 2: the same check as in the previous case passes
             // without a message.
             EXPECT_EQ(p.parent.allow_interfaces_list_length, 2);
             EXPECT_EQ(log.text(), "");
         }},
        {"UDPv4 does not read enable_v4mapped",
         {{"enable_v4mapped", "1"}},
         [](auto &p, auto &, auto &) {
             // The record began as a copy of the defaults, so comparing the whole of it shows that
             // the key changed no field at all, and not just that one field was spared.
             EXPECT_EQ(memcmp(&p, &VORN_TRANSPORT_UDPv4_PROPERTY_DEFAULT, sizeof(p)), 0);
         }},
        {"UDPv4 reads send_ping",
         {{"send_ping", "0"}},
         [](auto &p, auto &, auto &) { EXPECT_EQ(p.send_ping, 0); }},
    };
    for (const UdpCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Opened before the reading so that the messages of this case are captured, and closed
        // with the pass so that they don't reach the next case.
        DdsLog log;
        Properties properties({});
        for (const auto &[name, value] : c.properties) {
            ASSERT_EQ(DDS_PropertyQosPolicyHelper_add_property(&properties.policy, name.c_str(),
                                                               value.c_str(), DDS_BOOLEAN_FALSE),
                      DDS_RETCODE_OK);
        }
        // Starts from the defaults, so a difference found by a check comes from the keys of its
        // case. Lists read in this pass are released when the object leaves the loop body, after
        // the check has run.
        ReadRecord<VORN_Transport_UDPv4_Property> read(VORN_TRANSPORT_UDPv4_PROPERTY_DEFAULT);
        VORN_Transport_setupUDPv4Property(&read.record, &read.flags, &properties.policy);
        c.check(read.record, read.flags, log);
    }
}

TEST(TransportPropertyReader, AnEmptyListValueKeepsThePointerAndCountsZero) {
    char lo[] = "lo";
    // Declared before `read`, so the list still exists when the destructor of `read` releases the
    // record.
    char *callerList[] = {lo, nullptr};
    Properties properties({{"parent.deny_interfaces", ""}});
    ReadRecord<VORN_Transport_UDPv4_Property> read(VORN_TRANSPORT_UDPv4_PROPERTY_DEFAULT);
    read.record.parent.deny_interfaces_list = callerList;
    read.record.parent.deny_interfaces_list_length = 1;
    VORN_Transport_setupUDPv4Property(&read.record, &read.flags, &properties.policy);
    // The pointer stays while the count falls from 1 to 0. Code that uses the list has to go by
    // the length, since a non-null pointer doesn't mean that there are elements.
    EXPECT_EQ(read.record.parent.deny_interfaces_list, callerList);
    EXPECT_EQ(read.record.parent.deny_interfaces_list_length, 0);
    // Must stay false: the list lives on the stack, and a set flag would make the destructor of
    // `read` free it.
    EXPECT_FALSE(read.flags.owned[1]);
}

TEST(TransportPropertyReader, Udpv6ReadsEnableV4mappedAndNotSendPing) {
    Properties properties(
        {{"send_ping", "0"}, {"enable_v4mapped", "1"}, {"parent.classid", "VORN_TRANSPORT_CLASSID_UDPv4"}});
    ReadRecord<VORN_Transport_UDPv6_Property> read(VORN_TRANSPORT_UDPv6_PROPERTY_DEFAULT);
    VORN_Transport_setupUDPv6Property(&read.record, &read.flags, &properties.policy);
    // The expected record is the default with two fields changed. `send_ping` was given too but
    // isn't changed here, so the comparison fails if the UDPv6 reading takes it.
    VORN_Transport_UDPv6_Property expected = VORN_TRANSPORT_UDPv6_PROPERTY_DEFAULT;
    expected.enable_v4mapped = 1;
    expected.parent.classid = 1;
    EXPECT_EQ(memcmp(&read.record, &expected, sizeof(expected)), 0);
}

TEST(TransportPropertyReader, SnifferAddressFillsTheLastOctetsAndTooManyElementsStopTheReading) {
    {
        Properties properties(
            {{"snifferAddress.network_ordered_value", "192,168,1,5"}, {"snifferPort", "7000"}});
        ReadRecord<VORN_Transport_Shmem_Property> read(VORN_TRANSPORT_SHMEM_PROPERTY_DEFAULT);
        // The octets in front of the given ones keep what they held before, so they are cleared
        // first to make the comparison below well defined.
        memset(read.record.snifferAddress.octets, 0, sizeof(read.record.snifferAddress.octets));
        VORN_Transport_setupShmemProperty(&read.record, &read.flags, &properties.policy);
        // Fewer than 16 elements are aligned to the end: four elements start at 16 - 4 = 12 and
        // take octets 12 to 15.
        const uint8_t expected[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 192, 168, 1, 5};
        EXPECT_EQ(memcmp(read.record.snifferAddress.octets, expected, sizeof(expected)), 0);
        EXPECT_EQ(read.record.snifferPort, 7000);
    }
    {
        DdsLog log;
        // Seventeen elements are one more than the 16 octets can hold. The other three keys are
        // there to show which fields were read before the reading stopped.
        Properties properties(
            {{"snifferAddress.network_ordered_value", "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17"},
             {"snifferPort", "7000"},
             {"maxAllowedWriterDurationMillisec", "5"},
             {"segmentKeyFactor", "3"}});
        ReadRecord<VORN_Transport_Shmem_Property> read(VORN_TRANSPORT_SHMEM_PROPERTY_DEFAULT);
        VORN_Transport_setupShmemProperty(&read.record, &read.flags, &properties.policy);
        VORN_Transport_Shmem_Property expected = VORN_TRANSPORT_SHMEM_PROPERTY_DEFAULT;
        expected.segmentKeyFactor = 3;  // read before the address
        // `snifferPort` and `maxAllowedWriterDurationMillisec` keep their defaults although values
        // were given: they come after the address, where the reading ended. The address is
        // untouched too, so none of the 17 elements was stored before the count was refused.
        EXPECT_EQ(memcmp(&read.record, &expected, sizeof(expected)), 0);
        EXPECT_TRUE(
            log.contains("VORN_Transport_setupShmemProperty:!too many elements for network_ordered_value\n"))
            << log.text();
    }
}

TEST(TransportPropertyReader, FinalizeFreesExactlyTheFlaggedLists) {
    char eth[] = "eth9";
    char *callerList[] = {eth, nullptr};
    Properties properties({{"parent.allow_interfaces", "a,b"}, {"parent.deny_interfaces_list", "c"}});
    // Held as plain locals and not as a `ReadRecord`, since the test calls the release itself and
    // looks at the record afterwards.
    VORN_Transport_UDPv4_Property record = VORN_TRANSPORT_UDPv4_PROPERTY_DEFAULT;
    VORN_Transport_ListOwnership flags = {};
    record.parent.allow_multicast_interfaces_list = callerList;
    record.parent.allow_multicast_interfaces_list_length = 1;
    VORN_Transport_setupUDPv4Property(&record, &flags, &properties.policy);
    // Makes sure that there was a list to free, so that the null pointer checked after the release
    // means something.
    ASSERT_NE(record.parent.allow_interfaces_list, nullptr);
    DDS_DomainParticipantConfigurator_finalizeTransportProperty(&record.parent, &flags);
    EXPECT_EQ(record.parent.allow_interfaces_list, nullptr);
    EXPECT_EQ(record.parent.allow_interfaces_list_length, 0);
    EXPECT_EQ(record.parent.deny_interfaces_list, nullptr);
    EXPECT_EQ(record.parent.allow_multicast_interfaces_list, callerList);  // the caller's stays
    EXPECT_EQ(record.parent.allow_multicast_interfaces_list_length, 1);
    // The flags are cleared along with the lists, so a second release with the same flags has
    // nothing left to free.
    for (DDS_Boolean owned : flags.owned) {
        EXPECT_FALSE(owned);
    }
    DDS_DomainParticipantConfigurator_finalizeTransportProperty(nullptr, &flags);  // nothing to do
}

TEST(TransportPluginFromProperties, StartsFromTheDefaultsAndLeavesTheAddressAlone) {
    Properties properties(
        {{"parent.message_size_max", "4096"}, {"send_ping", "0"}, {"parent.allow_interfaces", "lo"}});
    QAVNetioAddress address;
    // An unlikely pattern in place of zeros: a function that cleared or filled the address would
    // be noticed in the loop below.
    memset(&address, 0xab, sizeof(address));
    VORN_Transport_Plugin *plugin = VORN_Transport_UDPv4_new_from_properties(&address, &properties.policy);
    ASSERT_NE(plugin, nullptr);
    // The plug-in exposes its property through the common type. The cast holds because this
    // plug-in was made by the UDPv4 function, and the shared memory plug-in below needs its own
    // record type for the same reason.
    const VORN_Transport_UDPv4_Property *made =
        reinterpret_cast<const VORN_Transport_UDPv4_Property *>(plugin->property);
    EXPECT_EQ(made->parent.message_size_max, 4096);
    EXPECT_EQ(made->send_ping, 0);
    // No key was given for `send_blocking`, so it shows that the plug-in's record started from the
    // defaults.
    EXPECT_EQ(made->send_blocking, VORN_TRANSPORT_UDPv4_PROPERTY_DEFAULT.send_blocking);
    EXPECT_EQ(made->parent.allow_interfaces_list, nullptr);  // the read list is gone with the reading
    for (uint8_t octet : address.octets) {
        EXPECT_EQ(octet, 0xab);
    }
    // The caller owns the plug-in and deletes it through the plug-in's own function pointer. This
    // has to come after the last use of `made`, which points into it.
    plugin->delete_cEA(plugin, nullptr);

    Properties shmem({{"received_message_count_max", "8"}});
    plugin = VORN_Transport_Shmem_new_from_properties(&address, &shmem.policy);
    ASSERT_NE(plugin, nullptr);
    EXPECT_EQ(
        reinterpret_cast<const VORN_Transport_Shmem_Property *>(plugin->property)->received_message_count_max,
        8);
    plugin->delete_cEA(plugin, nullptr);

    Properties broken({{"parent.gather_send_buffer_count_max", "1"}});
    // A property set that the transport doesn't accept gives a null pointer, and then there is
    // nothing to delete.
    EXPECT_EQ(VORN_Transport_UDPv4_new_from_properties(&address, &broken.policy), nullptr);
}

// This function and the next do the same, but they are two functions with different addresses. The
// tests compare the registered pointers and don't call them.
VORN_Transport_Plugin *createNothing(QAVNetioAddress *, DDS_PropertyQosPolicy *) {
    return nullptr;
}
VORN_Transport_Plugin *createNothingElse(QAVNetioAddress *, DDS_PropertyQosPolicy *) {
    return nullptr;
}

// The functions take no participant, so the table is shared by the whole process. The test removes
// what it registers, as the one after it counts on free slots.
TEST(TransportCreateFunctions, RegisteredByNameReplacedAndRemoved) {
    EXPECT_EQ(VORN_Transport_Support_register_create_function("test.create", createNothing), DDS_RETCODE_OK);
    EXPECT_EQ(VORN_Transport_Support_lookup_create_functionI("test.create"), createNothing);
    // Registering a name that is already there replaces the function and succeeds. This differs
    // from type registration on a participant, where the first plug-in stays.
    EXPECT_EQ(VORN_Transport_Support_register_create_function("test.create", createNothingElse),
              DDS_RETCODE_OK);
    EXPECT_EQ(VORN_Transport_Support_lookup_create_functionI("test.create"), createNothingElse);
    EXPECT_EQ(VORN_Transport_Support_lookup_create_functionI("test.other"), nullptr);
    EXPECT_EQ(VORN_Transport_Support_lookup_create_functionI(nullptr), nullptr);
    // A null function removes the entry. Doing so again fails with `PRECONDITION_NOT_MET`, because
    // the name is no longer in the table.
    EXPECT_EQ(VORN_Transport_Support_register_create_function("test.create", nullptr), DDS_RETCODE_OK);
    EXPECT_EQ(VORN_Transport_Support_lookup_create_functionI("test.create"), nullptr);
    EXPECT_EQ(VORN_Transport_Support_register_create_function("test.create", nullptr),
              DDS_RETCODE_PRECONDITION_NOT_MET);
    EXPECT_EQ(VORN_Transport_Support_register_create_function("", createNothing), DDS_RETCODE_BAD_PARAMETER);
    EXPECT_EQ(VORN_Transport_Support_register_create_function(std::string(128, 'x').c_str(), createNothing),
              DDS_RETCODE_BAD_PARAMETER);
}

TEST(TransportCreateFunctions, TheTableHasRoomForSixteenNames) {
    std::vector<std::string> names;
    DDS_ReturnCode_t last = DDS_RETCODE_OK;
    // Stops at the first refusal. With 16 slots the passes 0 to 15 succeed and pass 16 is refused.
    // The name is stored before the call, so `names` then has 17 entries, the refused one
    // included.
    for (int i = 0; i < 17 && last == DDS_RETCODE_OK; ++i) {
        names.push_back("test.full." + std::to_string(i));
        last = VORN_Transport_Support_register_create_function(names.back().c_str(), createNothing);
    }
    EXPECT_EQ(last, DDS_RETCODE_OUT_OF_RESOURCES);
    // An entry left by another test would bring the refusal forward and make this count smaller,
    // so it also checks that the table was empty at the start.
    EXPECT_EQ(names.size(), 17u);
    // Frees the slots for whatever runs next in this process. The last name was never entered, so
    // removing it fails, and for that reason the results aren't checked.
    for (const std::string &name : names) {
        VORN_Transport_Support_register_create_function(name.c_str(), nullptr);
    }
}

TEST(TransportSupport, NullArgumentsAreRefusedWithTheirMessages) {
    // One log serves the three calls. That is enough here because the expected lines begin with
    // the name of the function that wrote them.
    DdsLog log;
    QAVNetioAddress address = {};
    DDS_StringSeq aliases = DDS_SEQUENCE_INITIALIZER;
    const VORN_Transport_Handle handle =
        VORN_Transport_Support_register_transport(nullptr, nullptr, &aliases, &address);
    // This function returns a handle and not a return code, so a refusal shows as the nil handle,
    // whose reference index is -1.
    EXPECT_TRUE(VORN_Transport_Handle_is_nil(&handle));
    EXPECT_EQ(handle.reference.index, -1);
    VORN_Transport_UDPv4_Property record = VORN_TRANSPORT_UDPv4_PROPERTY_DEFAULT;
    EXPECT_EQ(VORN_Transport_Support_get_builtin_transport_property(nullptr, DDS_TRANSPORTBUILTIN_UDPv4,
                                                                    &record.parent),
              DDS_RETCODE_BAD_PARAMETER);
    EXPECT_EQ(VORN_Transport_Support_set_builtin_transport_property(nullptr, DDS_TRANSPORTBUILTIN_UDPv4,
                                                                    &record.parent),
              DDS_RETCODE_BAD_PARAMETER);
    // The two spaces before "non-NULL" belong to the message and have to be kept for the
    // comparison to match.
    EXPECT_TRUE(log.contains(
        "VORN_Transport_Support_register_transport:ERROR: Bad parameter: participant_in must be  "
        "non-NULL\n"))
        << log.text();
    EXPECT_TRUE(
        log.contains("VORN_Transport_Support_set_builtin_transport_property:ERROR: Bad parameter: "
                     "participant_in must be  non-NULL\n"));
}

}  // namespace

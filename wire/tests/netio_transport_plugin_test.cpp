/*
 * Pins the binary layout of the transport plugin table at compile time, then checks the property
 * verifier and the constant-result entries at run time. The verifier tests build a property with
 * propertyWith, run the check under a log capture, and compare both the result and the logged
 * lines. They share the global transport log mask, which decides whether the verifier's warnings
 * appear at all, so each test hands that mask to its capture before calling the verifier.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "platform/tests/log_capture.h"
#include "wire/netio/transport_plugin.h"

namespace {

// Transports loaded from libraries fill the table by position: the slot order is the ABI.
static_assert(offsetof(VORN_Transport_Plugin, property) == 0 * sizeof(void *));
// Offsets are counted in pointer sizes, so the checks hold for 32-bit and 64-bit builds alike;
// with 8-byte pointers send sits at byte 8 and delete_cEA at byte 136. A slot inserted or moved
// stops the build here instead of making a loaded library's functions answer to the wrong names.
static_assert(offsetof(VORN_Transport_Plugin, send) == 1 * sizeof(void *));
static_assert(offsetof(VORN_Transport_Plugin, receive_rEA) == 2 * sizeof(void *));
static_assert(offsetof(VORN_Transport_Plugin, return_receive_loan_rEA) == 3 * sizeof(void *));
static_assert(offsetof(VORN_Transport_Plugin, unblock_receive_rrEA) == 4 * sizeof(void *));
static_assert(offsetof(VORN_Transport_Plugin, create_recvresource_rrEA) == 5 * sizeof(void *));
static_assert(offsetof(VORN_Transport_Plugin, destroy_recvresource_rrEA) == 6 * sizeof(void *));
static_assert(offsetof(VORN_Transport_Plugin, share_recvresource_rrEA) == 7 * sizeof(void *));
static_assert(offsetof(VORN_Transport_Plugin, unshare_recvresource_rrEA) == 8 * sizeof(void *));
static_assert(offsetof(VORN_Transport_Plugin, create_sendresource_srEA) == 9 * sizeof(void *));
static_assert(offsetof(VORN_Transport_Plugin, destroy_sendresource_srEA) == 10 * sizeof(void *));
static_assert(offsetof(VORN_Transport_Plugin, share_sendresource_srEA) == 11 * sizeof(void *));
static_assert(offsetof(VORN_Transport_Plugin, unshare_sendresource_srEA) == 12 * sizeof(void *));
static_assert(offsetof(VORN_Transport_Plugin, get_class_name_cEA) == 13 * sizeof(void *));
static_assert(offsetof(VORN_Transport_Plugin, string_to_address_cEA) == 14 * sizeof(void *));
static_assert(offsetof(VORN_Transport_Plugin, get_receive_interfaces_cEA) == 15 * sizeof(void *));
static_assert(offsetof(VORN_Transport_Plugin, reserved) == 16 * sizeof(void *));
static_assert(offsetof(VORN_Transport_Plugin, delete_cEA) == 17 * sizeof(void *));
// These two are plain byte offsets, independent of pointer size: 16 bytes lie between the start of
// address and reserved.
static_assert(offsetof(VORN_Transport_Interface, address) == 4);
static_assert(offsetof(VORN_Transport_Interface, reserved) == 20);

// All three parameters are int32_t, so swapping the last two compiles silently: the gather limit
// comes before the bit count. Fields not set here stay zero.
VORN_Transport_Property propertyWith(int32_t classid, int32_t gatherMax, int32_t addressBitCount) {
    VORN_Transport_Property property = {};
    property.classid = classid;
    property.address_bit_count = addressBitCount;
    property.gather_send_buffer_count_max = gatherMax;
    property.message_size_max = 9216;
    return property;
}

// lines holds the exact log output expected, in the order the verifier emits it; a sound property
// must log nothing.
struct VerifyCase {
    int32_t classid;
    int32_t gatherMax;
    int32_t addressBitCount;
    bool sound;
    std::vector<std::string> lines;
};

const std::string CLASSID_LINE = "VORN_Transport_Property_verify:!invalid classid\n";
// Has no newline at the end, unlike its two neighbours; the comparison is exact, so the difference
// matters.
const std::string GATHER_LINE = "VORN_Transport_Property_verify: gather_send_buffer_count_max 2 < min 3";
const std::string BIT_COUNT_LINE = "VORN_Transport_Property_verify:invalid address_bit_count\n";

TEST(TransportPluginTest, PropertyCheckRunsEveryCheckAndReportsEachProblem) {
    // The rows sit on both sides of each limit: gather 3 passes and 2 fails, bit counts 0 and 128
    // pass while -1 and 129 fail. The last row breaks all three rules and expects three lines,
    // which proves that the verifier does not stop at the first problem.
    const VerifyCase cases[] = {
        {VORN_TRANSPORT_CLASSID_UDPv4, 3, 32, true, {}},
        {VORN_TRANSPORT_CLASSID_ANY, 16, 0, true, {}},
        {VORN_TRANSPORT_CLASSID_UDPv6, 16, 128, true, {}},
        {VORN_TRANSPORT_CLASSID_UDPv4, 2, 32, false, {GATHER_LINE}},
        {VORN_TRANSPORT_CLASSID_UDPv4, 16, 129, false, {BIT_COUNT_LINE}},
        {VORN_TRANSPORT_CLASSID_UDPv4, 16, -1, false, {BIT_COUNT_LINE}},
        {VORN_TRANSPORT_CLASSID_INVALID, 16, 32, false, {CLASSID_LINE}},
        {VORN_TRANSPORT_CLASSID_INVALID, 16, 200, false, {CLASSID_LINE, BIT_COUNT_LINE}},
        {VORN_TRANSPORT_CLASSID_INVALID, 2, 200, false, {CLASSID_LINE, GATHER_LINE, BIT_COUNT_LINE}},
    };
    for (const VerifyCase &c : cases) {
        LogCapture capture(&QAVLog_g_maskTransport);
        const VORN_Transport_Property property = propertyWith(c.classid, c.gatherMax, c.addressBitCount);
        EXPECT_EQ(VORN_Transport_Property_verify(&property), c.sound)
            << c.classid << " " << c.gatherMax << " " << c.addressBitCount;
        EXPECT_EQ(capture.lines(), c.lines) << c.classid << " " << c.gatherMax << " " << c.addressBitCount;
    }
}

TEST(TransportPluginTest, PropertyWarningsFollowTheTransportMask) {
    LogCapture capture;
    // Must precede the assignments below, which overwrite a global that the previous test relies
    // on too.
    capture.preserveMask(&QAVLog_g_maskTransport);
    // The same values log three lines in the previous test, so silence here comes from the mask
    // and not from the property.
    const VORN_Transport_Property property = propertyWith(VORN_TRANSPORT_CLASSID_INVALID, 2, 200);

    QAVLog_g_maskTransport = {0xffff, QAVLog_LEVEL_ERROR};  // warnings off
    EXPECT_FALSE(VORN_Transport_Property_verify(&property));
    EXPECT_TRUE(capture.lines().empty());

    // The level admits warnings again, so only the cleared submodule bit can keep the log empty.
    // The result stays false: the mask affects reporting, not the verdict.
    QAVLog_g_maskTransport = {~VORN_TRANSPORT_PLUGIN_SUBMODULE, QAVLog_LEVEL_WARNING};  // other submodules
    EXPECT_FALSE(VORN_Transport_Property_verify(&property));
    EXPECT_TRUE(capture.lines().empty());
}

TEST(TransportPluginTest, AlwaysTrueEntriesAcceptAnything) {
    QAVNetioAddress address = {};
    EXPECT_TRUE(VORN_Transport_Plugin_unshareSendResourceTrue(nullptr, nullptr, &address, 7400, 3));
    EXPECT_TRUE(VORN_Transport_Plugin_unshareRecvResourceTrue(nullptr, nullptr, 7400, nullptr, 0));
    EXPECT_TRUE(VORN_Transport_Plugin_reservedTrue(nullptr));
}

}  // namespace

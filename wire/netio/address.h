#pragma once
// Transport addresses: 16 octets in network order. An IPv4 address occupies the last four
// octets with the first twelve zero; an IPv6 address uses all sixteen. Text forms are
// dotted decimal (IPv4) and colon-separated hexadecimal groups with one optional "::" and an
// optional dotted-decimal tail (IPv6). Printing always uses the full eight-group form.
//
// An address range {address, mask} holds A when (A[i] & mask[i]) == address[i] for every
// octet; the routing tables of the configurator match locator addresses against ranges.

#include <cstdint>

constexpr int32_t QAVNetioAddress_LENGTH = 16;  // octets
constexpr int32_t QAVNetioAddress_BIT_COUNT = 128;
// Room QAVNetioAddress_toString needs: eight groups of four digits, seven ':' and a NUL.
constexpr int32_t QAVNetioAddress_STRING_SIZE = 40;

struct QAVNetioAddress {
    uint8_t octets[16];  // network order
};

struct QAVNetioAddressRange {
    QAVNetioAddress address;  // already masked: address AND mask
    QAVNetioAddress mask;
};

// Zeroes the address, then tries the IPv4 form (into octets 12 to 15), then the IPv6 form.
// On failure the address stays all zero.
bool QAVNetioAddress_fromString(QAVNetioAddress *address, const char *text);
// out: 4 octets, written only on success.
bool QAVNetioAddress_fromIpv4String(const char *text, uint8_t *out);
// out: 16 octets, written only on success.
bool QAVNetioAddress_fromIpv6String(const char *text, uint8_t *out);
// false without writing when bufferSize is below QAVNetioAddress_STRING_SIZE.
bool QAVNetioAddress_toString(const QAVNetioAddress *address, char *buffer, int32_t bufferSize);
// Octets 12 to 15 read big-endian: the IPv4 address as a host number.
uint32_t QAVNetioAddress_getIpv4(const QAVNetioAddress *address);
// An IPv6 multicast address (octet 0 is 0xFF) or an IPv4 one (octets 0 to 11 zero, octet 12 in
// 224..239).
bool QAVNetioAddress_isMulticast(const QAVNetioAddress *address);
// The IPv6 loopback address ::1 (fifteen zero octets, then 1).
bool QAVNetioAddress_isIpv6Loopback(const QAVNetioAddress *address);
void QAVNetioAddress_print(const QAVNetioAddress *address, const char *label, int indent);

// addressBitCount: the low-order bits the transport assigns itself (0 to 128); the mask keeps
// the other, high-order, bits. A count outside 0..128 gives the range of the network address
// alone and false.
bool QAVNetioAddressRange_fromNetworkAddress(QAVNetioAddressRange *range,
                                             const QAVNetioAddress *networkAddress, int32_t addressBitCount);
bool QAVNetioAddressRange_contains(const QAVNetioAddressRange *range, const QAVNetioAddress *address);
void QAVNetioAddressRange_print(const QAVNetioAddressRange *range, const char *label, int indent);

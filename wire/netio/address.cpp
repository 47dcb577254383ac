// Address texts are parsed into a work area first and copied out only on success, so a
// caller's buffer never holds half an address. Every write into the work area is preceded by
// a room check against its 16 octets, whatever the length or shape of the text.

#include "wire/netio/address.h"

#include <cstdio>
#include <cstring>

#include "platform/log/log.h"
#include "platform/reda/string.h"

namespace {

constexpr int32_t QAVNetioAddress_IPV4_LENGTH = 4;
constexpr int32_t QAVNetioAddress_IPV4_OFFSET = 12;  // an IPv4 address fills the last four octets
constexpr int32_t QAVNetioAddress_GROUP_COUNT = 8;

// Digit value of a hexadecimal character (either case), -1 for any other character.
int QAVNetioAddress_hexDigitValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

}  // namespace

// Accepts four decimal octets parted by single dots and nothing else. A digit opens a new octet
// when none has been seen since the last dot, so "1..2" fails at the second dot and "1.2.3" fails
// the count at the end. NULL and empty text give false.
bool QAVNetioAddress_fromIpv4String(const char *text, uint8_t *out) {
    if (text == NULL || text[0] == '\0') {
        return false;
    }
    uint8_t work[QAVNetioAddress_IPV4_LENGTH] = {0, 0, 0, 0};
    int32_t octetCount = 0;
    uint32_t value = 0;
    bool digitSeen = false;  // since the last '.'

    for (const char *p = text; *p != '\0'; ++p) {
        const char c = *p;
        if (c >= '0' && c <= '9') {
            if (!digitSeen) {
                if (octetCount == QAVNetioAddress_IPV4_LENGTH) {
                    return false;
                }
                ++octetCount;
                digitSeen = true;
                value = 0;
            }
            // Bounded by the check below, so leading zeros of any length cannot overflow.
            value = value * 10 + (uint32_t)(c - '0');
            if (value > 255) {
                return false;
            }
            work[octetCount - 1] = (uint8_t)value;
        } else if (c == '.') {
            // Refuses an empty octet and a dot after the fourth octet; without the second test,
            // four octets with a trailing dot would pass the count below.
            if (!digitSeen || octetCount >= QAVNetioAddress_IPV4_LENGTH) {
                return false;
            }
            digitSeen = false;
            value = 0;
        } else {
            return false;
        }
    }
    if (octetCount < QAVNetioAddress_IPV4_LENGTH) {
        return false;
    }
    memcpy(out, work, sizeof(work));
    return true;
}

// Groups are written into work from the left as they end; a "::" just records where the gap lies,
// and the octets after it move to the right end once the total is known. Example: "1:2::3" writes
// 00 01 00 02 00 03, so position is 6 and gapPosition 4; the last two octets move to 14 and 15,
// and octets 4 to 13 become zero.
bool QAVNetioAddress_fromIpv6String(const char *text, uint8_t *out) {
    if (text == NULL) {
        return false;
    }
    const char *p = text;
    if (p[0] == ':') {
        if (p[1] != ':') {
            return false;
        }
        ++p;  // the second ':' of a leading "::" marks the gap below
    }
    if (p[0] == '\0') {
        return false;
    }

    uint8_t work[QAVNetioAddress_LENGTH] = {};
    int32_t position = 0;  // octets written into work
    uint32_t value = 0;
    bool digitSeen = false;  // since the last ':'
    int32_t gapPosition = -1;
    // Start of the current group, kept because a dot shows only later that digits read as
    // hexadecimal were the first decimal octet; the IPv4 parser then reads them again from here.
    const char *groupStart = p;

    for (; *p != '\0'; ++p) {
        const char c = *p;
        const int digit = QAVNetioAddress_hexDigitValue(c);
        if (digit >= 0) {
            value = value * 16 + (uint32_t)digit;
            // Checked after each digit, so value is at most 0xffff before the next multiplication
            // and cannot overflow. Digits are not counted, so leading zeros may make a group
            // longer than four.
            if (value > 0xffff) {
                return false;
            }
            digitSeen = true;
        } else if (c == ':') {
            if (digitSeen) {
                if (QAVNetioAddress_LENGTH - position < 2) {
                    return false;
                }
                work[position++] = (uint8_t)(value >> 8);
                work[position++] = (uint8_t)(value & 0xff);
                value = 0;
                digitSeen = false;
            } else {
                // A ':' with no digit since the last one is the second of a "::". Another gap is
                // refused, since the zeros could not be divided between the two.
                if (gapPosition >= 0) {
                    return false;
                }
                gapPosition = position;
            }
            groupStart = p + 1;
        } else if (c == '.') {
            // A dotted-decimal tail ends the text: the current group is its first octet.
            if (QAVNetioAddress_LENGTH - position < QAVNetioAddress_IPV4_LENGTH ||
                !QAVNetioAddress_fromIpv4String(groupStart, &work[position])) {
                return false;
            }
            // The IPv4 parser has read the rest of the text. Clearing digitSeen drops the
            // hexadecimal reading of the first octet, which would otherwise be written as a
            // further group below.
            position += QAVNetioAddress_IPV4_LENGTH;
            digitSeen = false;
            break;
        } else {
            return false;
        }
    }
    if (digitSeen) {
        if (QAVNetioAddress_LENGTH - position < 2) {
            return false;
        }
        work[position++] = (uint8_t)(value >> 8);
        work[position++] = (uint8_t)(value & 0xff);
    }

    if (gapPosition >= 0) {
        // "::" stands for at least one zero group.
        if (position == QAVNetioAddress_LENGTH) {
            return false;
        }
        const int32_t tailLength = position - gapPosition;
        memmove(&work[QAVNetioAddress_LENGTH - tailLength], &work[gapPosition], (size_t)tailLength);
        memset(&work[gapPosition], 0, (size_t)(QAVNetioAddress_LENGTH - position));
    } else if (position != QAVNetioAddress_LENGTH) {
        return false;
    }
    memcpy(out, work, sizeof(work));
    return true;
}

// Both parsers write their output on success alone, so the zeros set first are what an IPv4 text
// leaves in octets 0 to 11 and what a text of neither form leaves in all sixteen. text may be
// NULL, which both parsers refuse.
bool QAVNetioAddress_fromString(QAVNetioAddress *address, const char *text) {
    memset(address->octets, 0, sizeof(address->octets));
    if (QAVNetioAddress_fromIpv4String(text, &address->octets[QAVNetioAddress_IPV4_OFFSET])) {
        return true;
    }
    return QAVNetioAddress_fromIpv6String(text, address->octets);
}

bool QAVNetioAddress_toString(const QAVNetioAddress *address, char *buffer, int32_t bufferSize) {
    if (bufferSize < QAVNetioAddress_STRING_SIZE) {
        return false;
    }
    char *p = buffer;
    for (int32_t group = 0; group < QAVNetioAddress_GROUP_COUNT; ++group) {
        // Five characters per group with its separator (or, for the last, the terminator).
        snprintf(p, 6, group == 0 ? "%02X%02X" : ":%02X%02X", address->octets[2 * group],
                 address->octets[2 * group + 1]);
        // Steps onto the terminator just written, so the next group's ':' overwrites it: 4
        // characters for the first group and 5 for the seven others make 39, and the last
        // terminator is the 40th.
        p += group == 0 ? 4 : 5;
    }
    return true;
}

uint32_t QAVNetioAddress_getIpv4(const QAVNetioAddress *address) {
    const uint8_t *o = &address->octets[QAVNetioAddress_IPV4_OFFSET];
    return ((uint32_t)o[0] << 24) | ((uint32_t)o[1] << 16) | ((uint32_t)o[2] << 8) | (uint32_t)o[3];
}

bool QAVNetioAddress_isMulticast(const QAVNetioAddress *address) {
    if (address->octets[0] == 0xFF) {
        return true;
    }
    for (int32_t i = 0; i < QAVNetioAddress_IPV4_OFFSET; ++i) {
        if (address->octets[i] != 0) {
            return false;
        }
    }
    return address->octets[QAVNetioAddress_IPV4_OFFSET] >= 224 &&
           address->octets[QAVNetioAddress_IPV4_OFFSET] <= 239;
}

bool QAVNetioAddress_isIpv6Loopback(const QAVNetioAddress *address) {
    for (int32_t i = 0; i < QAVNetioAddress_LENGTH - 1; ++i) {
        if (address->octets[i] != 0) {
            return false;
        }
    }
    return address->octets[QAVNetioAddress_LENGTH - 1] == 1;
}

void QAVNetioAddress_print(const QAVNetioAddress *address, const char *label, int indent) {
    if (QAVLog_printIndentedNameAndNull(address, label, indent) == NULL) {
        return;
    }
    char text[QAVNetioAddress_STRING_SIZE];
    QAVNetioAddress_toString(address, text, (int32_t)sizeof(text));
    QAVLog_print("%s\n", text);
}

bool QAVNetioAddressRange_fromNetworkAddress(QAVNetioAddressRange *range,
                                             const QAVNetioAddress *networkAddress, int32_t addressBitCount) {
    // A count outside 0..128 would put the mask's edge outside the 16 octets; such a range
    // holds only the network address itself.
    const bool valid = addressBitCount >= 0 && addressBitCount <= QAVNetioAddress_BIT_COUNT;
    // The mask is prefixBits ones followed by zeros. Example: addressBitCount 12 gives 116 bits,
    // so 14 octets of 0xff and, with 4 bits left over, 0xf0 in octet 14. 128 bits fill the 16
    // octets without a remainder, so no octet past the end is touched.
    const int32_t prefixBits =
        valid ? QAVNetioAddress_BIT_COUNT - addressBitCount : QAVNetioAddress_BIT_COUNT;

    memset(range->mask.octets, 0, sizeof(range->mask.octets));
    const int32_t fullOctets = prefixBits / 8;
    memset(range->mask.octets, 0xff, (size_t)fullOctets);
    if (prefixBits % 8 != 0) {
        range->mask.octets[fullOctets] = (uint8_t)(0xff << (8 - prefixBits % 8));
    }
    for (int32_t i = 0; i < QAVNetioAddress_LENGTH; ++i) {
        range->address.octets[i] = networkAddress->octets[i] & range->mask.octets[i];
    }
    return valid;
}

bool QAVNetioAddressRange_contains(const QAVNetioAddressRange *range, const QAVNetioAddress *address) {
    for (int32_t i = 0; i < QAVNetioAddress_LENGTH; ++i) {
        // The range address was masked when the range was made, so just the tested address is
        // masked here. A range whose address has a bit outside its mask matches nothing.
        if ((address->octets[i] & range->mask.octets[i]) != range->address.octets[i]) {
            return false;
        }
    }
    return true;
}

void QAVNetioAddressRange_print(const QAVNetioAddressRange *range, const char *label, int indent) {
    if (QAVLog_printStructHeader(range, label, indent) == NULL) {
        return;
    }
    QAVNetioAddress_print(&range->address, "address", indent + 1);
    QAVNetioAddress_print(&range->mask, "mask", indent + 1);
}

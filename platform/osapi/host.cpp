// The random generator adds a host-derived increment to an accumulator and folds
// results above the maximum back under it; hosts with different ids so draw
// different sequences, which keeps their jittered events apart. The state is shared
// by the whole process, so draws take its lock; the step itself is a pure function
// of the state so that it can be checked on its own.

#include "platform/osapi/host.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstring>
#include <mutex>

#include "platform/log/common_messages.h"
#include "platform/osapi/socket.h"
#include "platform/port/process.h"
#include "platform/port/socket.h"
#include "platform/port/thread.h"

namespace {

// Room for the interface entries the host id reads; more are ignored.
constexpr int32_t QAVOsapiHost_INTERFACE_ENTRY_COUNT = 76;
constexpr uint32_t QAVOsapiHost_SEED_MULTIPLIER = 0x01010101;

std::mutex QAVOsapiHost_randomMutex;
QAVOsapiHostRandomGenerator QAVOsapiHost_random{};  // under QAVOsapiHost_randomMutex

// Seconds compared as signed, then fractions as unsigned: plain order, no infinity rule.
bool QAVOsapiHost_isAbove(const QAVClockTime &left, const QAVClockTime &right) {
    return left.sec > right.sec || (left.sec == right.sec && left.frac > right.frac);
}

QAVClockTime QAVOsapiHost_add(const QAVClockTime &left, const QAVClockTime &right) {
    const uint64_t fraction = static_cast<uint64_t>(left.frac) + right.frac;
    const uint32_t seconds = static_cast<uint32_t>(left.sec) + static_cast<uint32_t>(right.sec) +
                             static_cast<uint32_t>(fraction >> 32);
    return QAVClockTime{static_cast<int32_t>(seconds), static_cast<uint32_t>(fraction)};
}

QAVClockTime QAVOsapiHost_subtract(const QAVClockTime &left, const QAVClockTime &right) {
    const uint32_t borrow = (left.frac < right.frac) ? 1u : 0u;
    const uint32_t seconds = static_cast<uint32_t>(left.sec) - static_cast<uint32_t>(right.sec) - borrow;
    return QAVClockTime{static_cast<int32_t>(seconds), left.frac - right.frac};
}

uint32_t QAVOsapiHost_firstIpv4AddressOf(const QAVPortInterfaceList &list, int32_t interface, bool *found) {
    for (int32_t a = 0; a < list.addressCount; ++a) {
        const QAVPortInterfaceAddress &address = list.addresses[a];
        if (address.interface == interface && address.family == AF_INET) {
            *found = true;
            return ntohl(reinterpret_cast<const struct sockaddr_in &>(address.address).sin_addr.s_addr);
        }
    }
    *found = false;
    return 0;
}

}  // namespace

uint32_t QAVOsapiHost_getId(void) {
    uint32_t result = QAVOsapiHost_LOOPBACK_ADDRESS;
    QAVOsapiInterfaceInfoV4 entries[QAVOsapiHost_INTERFACE_ENTRY_COUNT];
    // More entries than room is not a failure: the ones delivered are used.
    const int32_t count = QAVOsapiSocket_getInterfaceListV4(entries, QAVOsapiHost_INTERFACE_ENTRY_COUNT);
    const int32_t delivered =
        (count < QAVOsapiHost_INTERFACE_ENTRY_COUNT) ? count : QAVOsapiHost_INTERFACE_ENTRY_COUNT;
    for (int32_t i = 0; i < delivered; ++i) {
        if (entries[i].address != QAVOsapiHost_LOOPBACK_ADDRESS) {
            result = entries[i].address;
            break;
        }
    }
    std::lock_guard<std::mutex> lock(QAVOsapiHost_randomMutex);
    QAVOsapiHost_random.increment = QAVClockTime{0, result * QAVOsapiHost_SEED_MULTIPLIER};
    return result;
}

void QAVOsapiHost_getHWAddress(uint8_t out[8]) {
    memset(out, 0, 8);
    QAVPortInterfaceList list{};
    if (QAVPortInterfaceList_get(&list) != 0) {
        QAVLog_logIf(QAVLog_g_maskOsapi, QAVOsapi_SUBMODULE_HOST, QAVLog_LEVEL_ERROR,
                     "QAVOsapiHost_getHWAddress", &QAVLOG_OS_FAILURE_sX, "getifaddrs",
                     static_cast<unsigned int>(QAVPort_getLastError()));
        return;
    }
    for (int32_t i = 0; i < list.interfaceCount; ++i) {
        const QAVPortInterface &interface = list.interfaces[i];
        bool found = false;
        const uint32_t address = QAVOsapiHost_firstIpv4AddressOf(list, i, &found);
        if (!found || address == QAVOsapiHost_LOOPBACK_ADDRESS ||
            address == QAVOsapiHost_EXCLUDED_PRIVATE_ADDRESS || interface.hardwareAddressLength == 0) {
            continue;
        }
        memcpy(out, interface.hardwareAddress, interface.hardwareAddressLength);
        break;
    }
    QAVPortInterfaceList_free(&list);
}

int QAVOsapiHost_isProcessAlive(int32_t processId) {
    return QAVPortProcess_exists(processId) ? 1 : 0;
}

int32_t QAVOsapiProcess_getId(void) {
    return QAVPortProcess_getId();
}

int QAVOsapiProcess_getExecutablePath(char *buffer, int32_t size) {
    return (QAVPortProcess_getExecutablePath(buffer, size) >= 0) ? 1 : 0;
}

void QAVOsapiHostRandomGenerator_next(QAVOsapiHostRandomGenerator *generator, QAVClockTime *out,
                                      const QAVClockTime *maximum) {
    const QAVClockTime candidate = QAVOsapiHost_add(generator->accumulator, generator->increment);
    generator->accumulator = candidate;
    if (!QAVOsapiHost_isAbove(candidate, *maximum)) {
        *out = candidate;
        return;
    }
    QAVClockTime difference = QAVOsapiHost_subtract(candidate, *maximum);
    if (QAVOsapiHost_isAbove(difference, *maximum)) {
        // Ends: a maximum that is not negative is at least {0, 0}, which fraction 0 reaches.
        difference.sec = 0;
        while (QAVOsapiHost_isAbove(difference, *maximum)) {
            difference.frac >>= 1;
        }
    }
    generator->shift = (generator->shift + 1) % 16;
    generator->accumulator = QAVClockTime{0, candidate.frac << generator->shift};
    *out = difference;
}

int QAVOsapiHost_getRandomTime(QAVClockTime *out, const QAVClockTime *maximum) {
    if (out == nullptr || maximum == nullptr || maximum->sec < 0) {
        QAVLog_logIf(QAVLog_g_maskOsapi, QAVOsapi_SUBMODULE_HOST, QAVLog_LEVEL_ERROR,
                     "QAVOsapiHost_getRandomTime", &QAVLOG_PRECONDITION_FAILURE);
        QAVLog_onPreconditionFailure();
        if (out != nullptr) {
            *out = QAVClockTime_ZERO;
        }
        return 0;
    }
    std::lock_guard<std::mutex> lock(QAVOsapiHost_randomMutex);
    QAVOsapiHostRandomGenerator_next(&QAVOsapiHost_random, out, maximum);
    return 1;
}

void QAVOsapiHost_getRandomGenerator(QAVOsapiHostRandomGenerator *out) {
    std::lock_guard<std::mutex> lock(QAVOsapiHost_randomMutex);
    *out = QAVOsapiHost_random;
}

uint32_t QAVOsapiHost_ntohl(uint32_t value) {
    return ntohl(value);
}

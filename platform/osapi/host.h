#pragma once
// This host and this process: the host id and hardware address from which RTPS GUID
// prefixes are made, the process id and the test whether another process is alive,
// and the host-seeded pseudo-random time that spreads timed events.
//
// The random generator is process-wide and guarded by its own lock; any thread may
// draw from it. Its increment is 0 until QAVOsapiHost_getId seeds it, so the times it
// gives before that are all 0.

#include <cstdint>

#include "platform/log/log.h"
#include "platform/osapi/clock.h"

// Submodule bit of QAVLog_g_maskOsapi for the host id and hardware address (digit 6).
constexpr uint32_t QAVOsapi_SUBMODULE_HOST = 0x20;

// The hardware address of QAVOsapiHost_getHWAddress skips adapters whose first IPv4
// address is the loopback or this fixed private address (host order).
constexpr uint32_t QAVOsapiHost_LOOPBACK_ADDRESS = 0x7f000001;          // 127.0.0.1
constexpr uint32_t QAVOsapiHost_EXCLUDED_PRIVATE_ADDRESS = 0xc0a83765;  // 192.168.55.101

// The host's first IPv4 address that is not 127.0.0.1, in host order; 127.0.0.1 when
// there is none or the interfaces cannot be read. Also seeds the random generator with
// the increment {0, result * 0x01010101 modulo 2^32}.
uint32_t QAVOsapiHost_getId(void);

// Zeroes out[0..7], then copies at most 8 octets of the hardware address of the first
// adapter whose first IPv4 address is neither 127.0.0.1 nor the excluded private
// address and that has a hardware address. Zeros when there is none.
void QAVOsapiHost_getHWAddress(uint8_t out[8]);

// 1 when processId names a process that exists (one of another user included), else
// 0. 0 and negative ids (process groups) are never alive. A child that ended but was
// not yet reaped still exists.
int QAVOsapiHost_isProcessAlive(int32_t processId);

// This process's id.
int32_t QAVOsapiProcess_getId(void);

// The absolute path of this process's executable, terminated within size octets:
// 1, or 0 when it cannot be read or does not fit.
int QAVOsapiProcess_getExecutablePath(char *buffer, int32_t size);

// The process-wide generator state; fractions in units of 2^-32 s.
struct QAVOsapiHostRandomGenerator {
    QAVClockTime increment;    // {0, host id * 0x01010101}
    QAVClockTime accumulator;  // starts at {0, 0}
    int32_t shift;             // 0..15
};

// Draws from the process-wide generator a time not above *maximum (a finite or
// infinite time that is not negative): 1. A negative maximum logs "!precondition\n",
// stores {0, 0} and returns 0.
int QAVOsapiHost_getRandomTime(QAVClockTime *out, const QAVClockTime *maximum);

// The step of QAVOsapiHost_getRandomTime on a generator the caller owns (no lock).
// Requires: maximum not negative.
void QAVOsapiHostRandomGenerator_next(QAVOsapiHostRandomGenerator *generator, QAVClockTime *out,
                                      const QAVClockTime *maximum);

// A copy of the process-wide generator state, taken under its lock.
void QAVOsapiHost_getRandomGenerator(QAVOsapiHostRandomGenerator *out);

// Network (big-endian) to host order.
uint32_t QAVOsapiHost_ntohl(uint32_t value);

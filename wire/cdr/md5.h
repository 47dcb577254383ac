#pragma once
// The MD5 message digest (RFC 1321), used for instance key hashes of keys longer
// than 16 octets and for digests of filter expressions. Not used for security.

#include <cstddef>
#include <cstdint>

constexpr int32_t QAVCdrMd5_DIGEST_SIZE = 16;

// Running state of one digest; set up by QAVCdrMd5_init.
struct QAVCdrMd5State {
    uint32_t state[4];        // A, B, C, D
    uint64_t bitCount;        // message length so far, in bits, modulo 2^64
    unsigned char block[64];  // the partial block not yet transformed
};

void QAVCdrMd5_init(QAVCdrMd5State *md5);
void QAVCdrMd5_update(QAVCdrMd5State *md5, const void *data, size_t length);
// Pads, writes the 16-octet digest and leaves the state unusable until re-initialised.
void QAVCdrMd5_finish(QAVCdrMd5State *md5, unsigned char digest[16]);
// The digest of length octets in one step.
void QAVCdrMd5_compute(const void *data, size_t length, unsigned char digest[16]);

// MD5 as RFC 1321 describes it: the message is padded with 0x80, zeros and its bit
// length (64 bits, least significant octet first) to a multiple of 64 octets, and
// each 64-octet block runs 4 rounds of 16 steps over the state {A, B, C, D}.
// Words are assembled from octets least significant first, whatever the host.

#include "wire/cdr/md5.h"

#include <cstring>

namespace {

// Per-step left rotations, four per round.
constexpr int QAVCdrMd5_SHIFT[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// T[i] = floor(2^32 * |sin(i + 1)|), i = 0 .. 63.
constexpr uint32_t QAVCdrMd5_SINE[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

uint32_t QAVCdrMd5_rotateLeft(uint32_t x, int n) {
    return (x << n) | (x >> (32 - n));
}

void QAVCdrMd5_transform(uint32_t state[4], const unsigned char block[64]) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) {
        x[i] = (uint32_t)block[4 * i] | ((uint32_t)block[4 * i + 1] << 8) |
               ((uint32_t)block[4 * i + 2] << 16) | ((uint32_t)block[4 * i + 3] << 24);
    }
    uint32_t a = state[0];
    uint32_t b = state[1];
    uint32_t c = state[2];
    uint32_t d = state[3];
    for (int i = 0; i < 64; ++i) {
        const int round = i / 16;
        uint32_t f;
        int wordIndex;
        switch (round) {
            case 0:  // F(X,Y,Z) = XY v not(X) Z
                f = (b & c) | (~b & d);
                wordIndex = i;
                break;
            case 1:  // G(X,Y,Z) = XZ v Y not(Z)
                f = (b & d) | (c & ~d);
                wordIndex = (5 * i + 1) % 16;
                break;
            case 2:  // H(X,Y,Z) = X xor Y xor Z
                f = b ^ c ^ d;
                wordIndex = (3 * i + 5) % 16;
                break;
            default:  // I(X,Y,Z) = Y xor (X v not(Z))
                f = c ^ (b | ~d);
                wordIndex = (7 * i) % 16;
                break;
        }
        const uint32_t rotated =
            QAVCdrMd5_rotateLeft(a + f + x[wordIndex] + QAVCdrMd5_SINE[i], QAVCdrMd5_SHIFT[round][i % 4]);
        a = d;
        d = c;
        c = b;
        b = b + rotated;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

}  // namespace

void QAVCdrMd5_init(QAVCdrMd5State *md5) {
    md5->state[0] = 0x67452301;
    md5->state[1] = 0xefcdab89;
    md5->state[2] = 0x98badcfe;
    md5->state[3] = 0x10325476;
    md5->bitCount = 0;
    memset(md5->block, 0, sizeof(md5->block));
}

void QAVCdrMd5_update(QAVCdrMd5State *md5, const void *data, size_t length) {
    if (length == 0) {
        return;
    }
    const unsigned char *input = static_cast<const unsigned char *>(data);
    size_t used = (size_t)((md5->bitCount / 8) % 64);
    md5->bitCount += (uint64_t)length * 8;
    if (used != 0) {
        const size_t take = length < 64 - used ? length : 64 - used;
        memcpy(md5->block + used, input, take);
        used += take;
        input += take;
        length -= take;
        if (used < 64) {
            return;
        }
        QAVCdrMd5_transform(md5->state, md5->block);
    }
    while (length >= 64) {
        QAVCdrMd5_transform(md5->state, input);
        input += 64;
        length -= 64;
    }
    if (length > 0) {
        memcpy(md5->block, input, length);
    }
}

void QAVCdrMd5_finish(QAVCdrMd5State *md5, unsigned char digest[16]) {
    unsigned char lengthOctets[8];
    const uint64_t bitCount = md5->bitCount;
    for (int i = 0; i < 8; ++i) {
        lengthOctets[i] = (unsigned char)(bitCount >> (8 * i));
    }
    // 0x80, then zeros up to 56 modulo 64, then the 8 length octets.
    static const unsigned char padding[64] = {0x80};
    const size_t used = (size_t)((bitCount / 8) % 64);
    const size_t padLength = used < 56 ? 56 - used : 120 - used;
    QAVCdrMd5_update(md5, padding, padLength);
    QAVCdrMd5_update(md5, lengthOctets, sizeof(lengthOctets));
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            digest[4 * i + j] = (unsigned char)(md5->state[i] >> (8 * j));
        }
    }
    memset(md5, 0, sizeof(*md5));
}

void QAVCdrMd5_compute(const void *data, size_t length, unsigned char digest[16]) {
    QAVCdrMd5State md5;
    QAVCdrMd5_init(&md5);
    QAVCdrMd5_update(&md5, data, length);
    QAVCdrMd5_finish(&md5, digest);
}

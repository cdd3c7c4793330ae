/*
 * Computes a SHA-0 digest over data that may arrive in pieces. update() gathers input in a 64-byte
 * buffer and passes each full one to block(), which mixes it into the five chaining words; final()
 * pads, appends the bit count and writes the words out big-endian. Between calls used_ stays below
 * 64.
 */
#include "sha0.h"

#include <cstring>

namespace zelk {
namespace zelkcrypt {

namespace {
// n must lie between 1 and 31: a shift by 32 would be undefined.
inline std::uint32_t rol(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
}  // namespace

Sha0::Sha0() : h_{0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u}, bytes_(0), buffer_{}, used_(0) {}

void Sha0::block(const unsigned char* p) {
    std::uint32_t w[80];
    for (int i = 0; i < 16; ++i)
        w[i] = (std::uint32_t(p[4 * i]) << 24) | (std::uint32_t(p[4 * i + 1]) << 16) |
               (std::uint32_t(p[4 * i + 2]) << 8) | std::uint32_t(p[4 * i + 3]);
    // The one difference from SHA-1: no rotation here.
    for (int i = 16; i < 80; ++i) w[i] = w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16];
    std::uint32_t a = h_[0], b = h_[1], c = h_[2], d = h_[3], e = h_[4];
    for (int i = 0; i < 80; ++i) {
        std::uint32_t f, k;
        if (i < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999u;
        } else if (i < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1u;
        } else if (i < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDCu;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6u;
        }
        const std::uint32_t t = rol(a, 5) + f + e + k + w[i];
        e = d;
        d = c;
        c = rol(b, 30);
        b = a;
        a = t;
    }
    h_[0] += a;
    h_[1] += b;
    h_[2] += c;
    h_[3] += d;
    h_[4] += e;
}

void Sha0::update(const unsigned char* data, size_t length) {
    bytes_ += length;
    while (length > 0) {
        const size_t take = (64 - used_ < length) ? 64 - used_ : length;
        std::memcpy(buffer_ + used_, data, take);
        used_ += take;
        data += take;
        length -= take;
        if (used_ == 64) {
            block(buffer_);
            used_ = 0;
        }
    }
}

void Sha0::final(unsigned char digest[kDigestLength]) {
    // Taken before the padding, because update() counts the padding bytes too.
    const std::uint64_t bits = bytes_ * 8;
    static const unsigned char pad[64] = {0x80};
    // Fills up to 8 bytes short of a block end. With used_ = 3 it adds 53 bytes, reaching 56; with
    // used_ = 60 the length no longer fits, so 60 bytes lead to 120 and a second block. The
    // maximum, at used_ = 56, is 64, the size of pad.
    const size_t padLength = (used_ < 56) ? 56 - used_ : 120 - used_;
    update(pad, padLength);
    unsigned char len[8];
    for (int i = 0; i < 8; ++i) len[i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
    // These 8 bytes complete the block, so block() has run on everything before h_ is read.
    update(len, 8);
    for (int i = 0; i < 5; ++i) {
        digest[4 * i] = static_cast<unsigned char>(h_[i] >> 24);
        digest[4 * i + 1] = static_cast<unsigned char>(h_[i] >> 16);
        digest[4 * i + 2] = static_cast<unsigned char>(h_[i] >> 8);
        digest[4 * i + 3] = static_cast<unsigned char>(h_[i]);
    }
}

void Sha0::digest(const unsigned char* data, size_t length, unsigned char out[kDigestLength]) {
    Sha0 s;
    if (length > 0) s.update(data, length);
    s.final(out);
}

}  // namespace zelkcrypt
}  // namespace zelk

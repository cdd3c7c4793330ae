// LZW decoding of UNIX-compress data, with the quirks of the compress tool:
// codes are written in groups of eight of the current width, and a width
// change or a table clear skips the rest of the current group.
#include "lzw.h"

#include <cstdint>
#include <vector>

namespace qvantor {

namespace {

constexpr unsigned kInitBits = 9;
constexpr unsigned kMaxBits = 16;
constexpr unsigned kClear = 256;
constexpr unsigned char kBlockMode = 0x80;
constexpr unsigned char kReserved = 0x60;
constexpr unsigned char kBitsMask = 0x1f;
constexpr std::size_t kFlushAt = 1 << 16;

// Skips to the end of the group of eight codes that began at segmentStart.
std::size_t alignToGroup(std::size_t pos, std::size_t segmentStart, unsigned bits) {
    std::size_t group = static_cast<std::size_t>(bits) * 8;
    std::size_t used = pos - segmentStart;
    return segmentStart + (used + group - 1) / group * group;
}

}  // namespace

LzwResult lzwDecode(const unsigned char* in, std::size_t length, const LzwSink& sink) {
    if (length < 2 || in[0] != 0x1f || in[1] != 0x9d) return LzwResult::NotCompressed;
    if (length < 3) return LzwResult::BadHeader;
    const unsigned char flags = in[2];
    const unsigned maxBits = flags & kBitsMask;
    const bool blockMode = (flags & kBlockMode) != 0;
    if ((flags & kReserved) != 0 || maxBits < kInitBits) return LzwResult::BadHeader;
    if (maxBits > kMaxBits) return LzwResult::TooManyBits;

    const unsigned char* data = in + 3;
    const std::size_t totalBits = (length - 3) * 8;
    const std::uint32_t maxMaxCode = 1u << maxBits;

    std::vector<std::uint16_t> prefix(1u << kMaxBits, 0);
    std::vector<unsigned char> suffix(1u << kMaxBits, 0);
    for (unsigned i = 0; i < 256; ++i) suffix[i] = static_cast<unsigned char>(i);
    std::vector<unsigned char> stack(1u << kMaxBits);
    std::vector<unsigned char> out;
    out.reserve(kFlushAt + (1u << kMaxBits));

    unsigned bits = kInitBits;
    std::uint32_t maxCode = (1u << bits) - 1;
    std::uint32_t freeEnt = blockMode ? kClear + 1 : kClear;
    long oldCode = -1;
    unsigned char finChar = 0;
    std::size_t pos = 0;
    std::size_t segmentStart = 0;

    for (;;) {
        if (freeEnt > maxCode) {
            pos = alignToGroup(pos, segmentStart, bits);
            segmentStart = pos;
            ++bits;
            maxCode = bits == maxBits ? maxMaxCode : (1u << bits) - 1;
        }
        if (pos > totalBits || totalBits - pos < bits) break;
        // Codes are packed least significant bit first.
        std::uint32_t code = 0;
        for (unsigned i = 0; i < bits; ++i) {
            std::size_t b = pos + i;
            code |= static_cast<std::uint32_t>((data[b >> 3] >> (b & 7)) & 1u) << i;
        }
        pos += bits;

        if (oldCode == -1) {
            if (code >= 256) return LzwResult::Corrupt;
            oldCode = static_cast<long>(code);
            finChar = static_cast<unsigned char>(code);
            out.push_back(finChar);
            continue;
        }
        if (code == kClear && blockMode) {
            // Entry 256 is rewritten by the next code and never read back.
            freeEnt = kClear;
            pos = alignToGroup(pos, segmentStart, bits);
            segmentStart = pos;
            bits = kInitBits;
            maxCode = (1u << bits) - 1;
            continue;
        }
        const std::uint32_t inCode = code;
        std::size_t sp = 0;
        if (code >= freeEnt) {
            if (code > freeEnt) return LzwResult::Corrupt;
            stack[sp++] = finChar;
            code = static_cast<std::uint32_t>(oldCode);
        }
        // Each entry's prefix is an older code, so the walk ends.
        while (code >= 256) {
            stack[sp++] = suffix[code];
            code = prefix[code];
        }
        finChar = suffix[code];
        stack[sp++] = finChar;
        while (sp > 0) out.push_back(stack[--sp]);

        if (freeEnt < maxMaxCode) {
            prefix[freeEnt] = static_cast<std::uint16_t>(oldCode);
            suffix[freeEnt] = finChar;
            ++freeEnt;
        }
        oldCode = static_cast<long>(inCode);

        if (out.size() >= kFlushAt) {
            if (!sink(out.data(), out.size())) return LzwResult::SinkFailed;
            out.clear();
        }
    }
    if (!out.empty() && !sink(out.data(), out.size())) return LzwResult::SinkFailed;
    return LzwResult::Ok;
}

}  // namespace qvantor

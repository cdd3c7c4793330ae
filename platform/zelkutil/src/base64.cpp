/*
 * Converts bytes to Base64 text and back in buffers supplied by the caller. The two GetLength
 * functions size those buffers; the codecs return the number of bytes actually written and append
 * no terminator. Encoding emits padded text without line breaks, while decoding also takes
 * unpadded text, skips whitespace and reports malformed text by std::runtime_error.
 */
#include <zelkutil/base64.h>

#include <stdexcept>

namespace zelk {

namespace {
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Inverse of kAlphabet; -1 marks a byte outside it. Base64Decode deals with '=' and whitespace
// before calling.
int decodeChar(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}
}  // namespace

// Rounds up to whole groups of three: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
size_t BaseEncode::Base64EncodeGetLength(size_t length) { return (length + 2) / 3 * 4; }

size_t BaseEncode::Base64Encode(char* dest, const unsigned char* src, size_t length) {
    size_t o = 0;
    size_t i = 0;
    for (; i + 2 < length; i += 3) {
        unsigned v = (unsigned(src[i]) << 16) | (unsigned(src[i + 1]) << 8) | src[i + 2];
        dest[o++] = kAlphabet[(v >> 18) & 63];
        dest[o++] = kAlphabet[(v >> 12) & 63];
        dest[o++] = kAlphabet[(v >> 6) & 63];
        dest[o++] = kAlphabet[v & 63];
    }
    if (i < length) {
        unsigned v = unsigned(src[i]) << 16;
        if (i + 1 < length) v |= unsigned(src[i + 1]) << 8;
        dest[o++] = kAlphabet[(v >> 18) & 63];
        dest[o++] = kAlphabet[(v >> 12) & 63];
        dest[o++] = (i + 1 < length) ? kAlphabet[(v >> 6) & 63] : '=';
        dest[o++] = '=';
    }
    return o;
}

// An upper bound, since padding and whitespace count too: 2 unpadded characters reserve 3 bytes
// but decode to 1.
size_t BaseDecode::Base64DecodeGetLength(size_t length) { return (length + 3) / 4 * 3; }

size_t BaseDecode::Base64Decode(unsigned char* dest, const char* src, size_t length) {
    size_t o = 0;
    unsigned acc = 0;
    int n = 0;     // sextets in the current group
    int pads = 0;  // '=' seen
    for (size_t i = 0; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(src[i]);
        if (c == '\r' || c == '\n' || c == ' ' || c == '\t') continue;
        if (c == '=') {
            // Padding can stand only for the third or fourth sextet, as a single sextet holds less
            // than a byte.
            if (n < 2) throw std::runtime_error("Base64: misplaced padding");
            ++pads;
            acc <<= 6;
            if (++n == 4) {
                dest[o++] = static_cast<unsigned char>(acc >> 16);
                // "TWE=" has one pad and yields two bytes; "TQ==" has two and yields one.
                if (pads == 1) dest[o++] = static_cast<unsigned char>(acc >> 8);
                n = 0;
                acc = 0;
            }
            continue;
        }
        int v = decodeChar(c);
        if (v < 0) throw std::runtime_error("Base64: invalid character");
        if (pads > 0) throw std::runtime_error("Base64: data after padding");
        acc = (acc << 6) | static_cast<unsigned>(v);
        if (++n == 4) {
            dest[o++] = static_cast<unsigned char>(acc >> 16);
            dest[o++] = static_cast<unsigned char>(acc >> 8);
            dest[o++] = static_cast<unsigned char>(acc);
            n = 0;
            acc = 0;
        }
    }
    if (pads > 0 && n != 0) throw std::runtime_error("Base64: incomplete padding");
    // Unpadded tail: 2 or 3 sextets still carry whole bytes.
    if (n == 1) throw std::runtime_error("Base64: dangling character");
    // Two sextets are 12 bits, the top 8 being the byte; three are 18 bits, hence the shifts by 10
    // and 2.
    if (n == 2) dest[o++] = static_cast<unsigned char>(acc >> 4);
    if (n == 3) {
        dest[o++] = static_cast<unsigned char>(acc >> 10);
        dest[o++] = static_cast<unsigned char>(acc >> 2);
    }
    return o;
}

}  // namespace zelk

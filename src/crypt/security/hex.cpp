/*
 * Converts bytes to lowercase hex text and back. Encoding appends to the given string, and
 * decoding accepts both letter cases and reports problems by negative codes.
 */
#include <zelkcrypt/hex.h>

#include <climits>
#include <cstddef>

namespace {
const char kDigits[] = "0123456789abcdef";
// Lies above 15, so it cannot be mistaken for a digit's value.
const unsigned char kNotHex = 99;
}  // namespace

int hex_encode(unsigned char* data, unsigned int length, std::string& text) {
    text.reserve(text.size() + 2 * static_cast<std::size_t>(length));
    for (unsigned int i = 0; i < length; ++i) {
        text += kDigits[data[i] >> 4];
        text += kDigits[data[i] & 0x0F];
    }
    return 0;
}

unsigned char hexToByte(char c) {
    if (c >= '0' && c <= '9') return static_cast<unsigned char>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<unsigned char>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<unsigned char>(c - 'A' + 10);
    return kNotHex;
}

int hex_decode(const std::string& text, unsigned char* buffer, unsigned int* length) {
    if (text.size() % 2 != 0) return -2;
    const std::size_t needed = text.size() / 2;
    // Too small a buffer: *length receives the needed size and nothing is decoded. "a1b2" with
    // *length 1 sets it to 2.
    if (*length < needed) {
        *length = needed > UINT_MAX ? UINT_MAX : static_cast<unsigned int>(needed);
        return -3;
    }
    for (std::size_t i = 0; i < text.size(); i += 2) {
        unsigned char high = hexToByte(text[i]);
        unsigned char low = hexToByte(text[i + 1]);
        // Pairs before the bad one are already in buffer.
        if (high == kNotHex || low == kNotHex) return -4;
        // "3a" gives 3 * 16 + 10 = 58.
        buffer[i / 2] = static_cast<unsigned char>(high * 16 + low);
    }
    return 0;
}

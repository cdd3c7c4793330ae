#pragma once
#include <cstddef>

#include <zelkutil/export.h>

namespace zelk {

// BaseEncode: standard Base64 with padding, no line breaks.
class ZELKUTIL_EXPORT BaseEncode {
public:
    // Base64EncodeGetLength: the text length for `length` input bytes (no terminator).
    static size_t Base64EncodeGetLength(size_t length);
    // Base64Encode: writes the text (no terminator) to dest; returns its length.
    static size_t Base64Encode(char* dest, const unsigned char* src, size_t length);
};

// BaseDecode: standard alphabet; CR, LF, blank and tab are skipped; any other
// character, misplaced padding or a dangling single character throws
// std::runtime_error.
class ZELKUTIL_EXPORT BaseDecode {
public:
    // Base64DecodeGetLength: an upper bound of the decoded size of `length` text bytes.
    static size_t Base64DecodeGetLength(size_t length);
    // Base64Decode: decodes `length` text bytes into dest (at least
    // Base64DecodeGetLength(length) bytes); returns the decoded length.
    static size_t Base64Decode(unsigned char* dest, const char* src, size_t length);
};

}  // namespace zelk

#pragma once
// Conversion between bytes and lowercase hex text. C linkage, plain names.
// The header compiles as C too: hexToByte is declared for C and C++, the two
// functions over std::string for C++ only.
#ifdef __cplusplus
#include <string>
#endif

#include <zelkcrypt/export.h>

// hexToByte: the value 0 to 15 of a hex digit (either case); 99 for any other
// character.
ZELK_EXTERN_C ZELK_EXPORT unsigned char hexToByte(char c);

#ifdef __cplusplus
// hex_encode: appends two characters per byte (high four bits first, from
// "0123456789abcdef") to `text`, which is not cleared first. Returns 0.
ZELK_EXTERN_C ZELK_EXPORT int hex_encode(unsigned char* data, unsigned int length, std::string& text);

// hex_decode: decodes `text` into `buffer`, whose capacity in bytes is
// `*length`. Returns 0 on success (`*length` is left as passed; the bytes
// written are half the characters); -2 for an odd number of characters
// (nothing done); -3 when the capacity is too small (`*length` is set to the
// size needed, nothing written); -4 for a pair that is not hex (the bytes of
// the earlier pairs are already written).
ZELK_EXTERN_C ZELK_EXPORT int hex_decode(const std::string& text, unsigned char* buffer, unsigned int* length);
#endif

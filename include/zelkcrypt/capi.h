#pragma once
// Exported C functions of the library: result-code texts and version texts.
#include <zelkcrypt/export.h>

// ZelkSharedLibVersion: a version text "A, B, C, D" of at most 15 characters,
// zero-terminated.
struct ZelkSharedLibVersion {
    char version[16];
};

// translateZelkcryptRC: the German text of a key-store result code,
// "zelkcrypt: " and the code's text, as Windows-1252 bytes. *length is the
// buffer's capacity on entry; afterwards the text's length when it fitted, or
// the size needed with the terminator. Returns 0 (known code), -1 (unknown
// code, fallback text) or -2 (buffer too small, text cut or nothing written).
// A NULL length means a buffer of 300 bytes.
ZELK_EXTERN_C ZELK_EXPORT int translateZelkcryptRC(int code, char* buffer, unsigned int* length);

// getZelkSharedLibProductversion: the product version, four numbers.
ZELK_EXTERN_C ZELK_EXPORT struct ZelkSharedLibVersion getZelkSharedLibProductversion(void);
// getZelkSharedLibFileversion: "YYYY, MM, DD, N", the build date and build number.
ZELK_EXTERN_C ZELK_EXPORT struct ZelkSharedLibVersion getZelkSharedLibFileversion(void);

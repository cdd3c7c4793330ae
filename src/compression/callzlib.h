#pragma once
// CallZlib: gzip compression (RFC 1952) and decompression of gzip or zlib
// data (RFC 1952, RFC 1950), file to file or memory to a new buffer. Each
// operation sets up its own zlib stream and ends it before it returns.
#include <zelkutil/logger.h>

namespace zelk {
namespace zelkcrypt {

class CBuffer;

// Modes of CallZlib::decompress.
constexpr int ZLIB_MODE_MEM = 1;   // into a CBuffer chain
constexpr int ZLIB_MODE_FILE = 2;  // into a file

class CallZlib {
public:
    CallZlib();
    virtual ~CallZlib();
    CallZlib(const CallZlib&) = delete;
    CallZlib& operator=(const CallZlib&) = delete;

    // compressGZIP (files): 0 on success; -2001 input not openable, -2002
    // output not openable, -2003 stream set-up failed, -2010 any later
    // failure (the output is then empty or partly written).
    int compressGZIP(const char* inPath, const char* outPath);
    // compressGZIP (memory): 0 with *result a calloc buffer of exactly
    // *resultLength bytes, owned by the caller (free); on failure zlib's
    // negative code (Z_MEM_ERROR when memory runs out), NULL and 0.
    int compressGZIP(unsigned char* data, unsigned int length, unsigned char** result, unsigned int* resultLength);
    // decompressGZIP (memory): as compressGZIP (memory), but the failures are
    // -2003, -2008 (a failed inflate step, also for empty input) and -2010.
    int decompressGZIP(unsigned char* data, unsigned int length, unsigned char** result, unsigned int* resultLength);
    // decompressGZIP (files): 0 on success, else -2001, -2003, -2005, -2008
    // or -2010. A failure at the first step leaves no output file.
    int decompressGZIP(const char* inPath, const char* outPath);
    // decompress: the inflate loop behind both decompressGZIP forms.
    // ZLIB_MODE_FILE: target and source are the output and input paths and
    // `length` only goes to the log. ZLIB_MODE_MEM: target is a CBuffer chain
    // (not owned), source the input bytes and `length` their count. Any other
    // mode: -2000.
    int decompress(int mode, void* target, const void* source, int length);

    Logger* logger;  // "zelkcrypt.gzip", owned by the utility library; may be NULL
};

}  // namespace zelkcrypt
}  // namespace zelk

#pragma once
// ZStream: one zlib stream, deflate or inflate, with every setting this unit
// uses spelled out. The destructor ends a stream that is still open, so no
// early return leaks zlib's state.
#include <zlib.h>

namespace zelk {
namespace zelkcrypt {

// Compression: best compression, deflate, a 32 KB window with the gzip
// wrapper (15 + 16), memLevel 8, default strategy.
constexpr int GZIP_LEVEL = Z_BEST_COMPRESSION;
constexpr int GZIP_METHOD = Z_DEFLATED;
constexpr int GZIP_WINDOW_BITS = 15 + 16;
constexpr int GZIP_MEM_LEVEL = 8;
constexpr int GZIP_STRATEGY = Z_DEFAULT_STRATEGY;
// Decompression: a 32 KB window with automatic detection of a gzip or zlib
// header (15 + 32); raw deflate data is not accepted.
constexpr int INFLATE_WINDOW_BITS = 15 + 32;
// Every file read and every deflate or inflate step works on chunks of this size.
constexpr unsigned ZLIB_CHUNK = 32768;

class ZStream {
public:
    ZStream();
    ~ZStream();
    ZStream(const ZStream&) = delete;
    ZStream& operator=(const ZStream&) = delete;

    // initDeflate / initInflate: zlib's result (Z_OK on success); the stream
    // is open, and ends with this object, only on success.
    int initDeflate();
    int initInflate();
    // end: deflateEnd or inflateEnd and its result; Z_OK when not open.
    int end();

    z_stream& get() { return s_; }
    // message: zlib's message text, or NULL when it left none (static text).
    const char* message() const { return s_.msg; }

private:
    enum class Kind { None, Deflate, Inflate };
    z_stream s_;
    Kind open_;
};

}  // namespace zelkcrypt
}  // namespace zelk

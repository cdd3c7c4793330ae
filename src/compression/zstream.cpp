/*
 * Sets up and ends one zlib stream. open_ remembers which kind is running, because deflate and
 * inflate need different end calls. Both init methods end a running stream first, so one object
 * can be used repeatedly.
 */
#include "compression/zstream.h"

#include <cstring>

namespace zelk {
namespace zelkcrypt {

ZStream::ZStream() : open_(Kind::None) {
    // zalloc, zfree and opaque NULL: zlib's own allocation.
    std::memset(&s_, 0, sizeof s_);
    s_.zalloc = Z_NULL;
    s_.zfree = Z_NULL;
    s_.opaque = Z_NULL;
}

ZStream::~ZStream() { end(); }

int ZStream::initDeflate() {
    end();
    int rc = deflateInit2(&s_, GZIP_LEVEL, GZIP_METHOD, GZIP_WINDOW_BITS, GZIP_MEM_LEVEL, GZIP_STRATEGY);
    if (rc == Z_OK) open_ = Kind::Deflate;
    return rc;
}

int ZStream::initInflate() {
    end();
    int rc = inflateInit2(&s_, INFLATE_WINDOW_BITS);
    if (rc == Z_OK) open_ = Kind::Inflate;
    return rc;
}

int ZStream::end() {
    Kind k = open_;
    // Cleared before zlib is called, so a second end(), such as the destructor's, returns Z_OK and
    // frees nothing twice.
    open_ = Kind::None;
    if (k == Kind::Deflate) return deflateEnd(&s_);
    if (k == Kind::Inflate) return inflateEnd(&s_);
    return Z_OK;
}

}  // namespace zelkcrypt
}  // namespace zelk

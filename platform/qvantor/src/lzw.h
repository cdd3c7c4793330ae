// Decoder of UNIX-compress data (.Z): LZW with 9 to 16-bit codes.
#ifndef QVANTOR_SRC_LZW_H
#define QVANTOR_SRC_LZW_H

#include <cstddef>
#include <functional>

namespace qvantor {

enum class LzwResult {
    Ok,
    NotCompressed,  // no 1F 9D magic
    BadHeader,      // reserved flag bits set, or fewer than 9 bits
    TooManyBits,    // more than 16 bits
    Corrupt,        // a code that cannot occur in valid data
    SinkFailed      // the sink refused output
};

// Receives decoded bytes in order; returns false to stop decoding.
using LzwSink = std::function<bool(const unsigned char* data, std::size_t length)>;

// lzwDecode decodes the whole of in (header included) into sink. Truncated
// data decodes as far as whole codes reach, as compress itself does.
LzwResult lzwDecode(const unsigned char* in, std::size_t length, const LzwSink& sink);

}  // namespace qvantor

#endif

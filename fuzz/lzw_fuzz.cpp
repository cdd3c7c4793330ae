// The UNIX-compress (LZW) decoder of the token stand-in. Seeds: the .Z files
// of tests/data/compress (made by compress, see its make.sh).
#include <cstddef>
#include <cstdint>

#include "lzw.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    size_t total = 0;
    qvantor::LzwResult r = qvantor::lzwDecode(data, size, [&](const unsigned char* out, size_t n) {
        if (n > 0 && out == nullptr) __builtin_trap();
        total += n;
        return total < (256u << 20);  // a bound on output, not a finding
    });
    // Data that begins with the magic is never taken for plain data.
    if (r == qvantor::LzwResult::NotCompressed && size >= 2 && data[0] == 0x1f && data[1] == 0x9d) __builtin_trap();
    return 0;
}

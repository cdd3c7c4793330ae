// Memory decompression of arbitrary bytes: must never crash, hang or leak,
// must keep the result contract, and must agree with zlib's own inflate.
//
// Seed corpus corpus/gzip/, made in that folder with:
//   printf 'hello, gzip\n' | gzip -9 -n > hello.gz
//   gzip -9 -n < /dev/null > empty.gz
//   cat hello.gz empty.gz > two-members.gz
//   printf '<Nutzdatenblock><Nutzdaten>%s</Nutzdaten></Nutzdatenblock>\n' $(seq 1 200) | gzip -9 -n > xml.gz
//   head -c 60 xml.gz > truncated.gz
//   printf 'This is not compressed.\n' > plain.txt
//   python3 -c "import zlib,sys; sys.stdout.buffer.write(zlib.compress(b'hello, zlib\n', 9))" > hello.zlib
//   python3 -c "import zlib,sys; c=zlib.compressobj(9, zlib.DEFLATED, 15, zdict=b'<Nutzdaten>');
//               sys.stdout.buffer.write(c.compress(b'<Nutzdaten>x</Nutzdaten>')+c.flush())" > dict.zlib
//   python3 -c "import zlib,sys; c=zlib.compressobj(0, zlib.DEFLATED, 31);
//               sys.stdout.buffer.write(c.compress(b'stored '*100)+c.flush())" > stored.gz
//   python3 -c "import zlib,sys; c=zlib.compressobj(9, zlib.DEFLATED, 31);
//               sys.stdout.buffer.write(c.compress(b'abc'*1000)+c.flush()+b'trailing')" > trailing.gz
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <zlib.h>

#include <zelkcrypt/compression.h>

namespace {

// zlib alone, with the same window and header detection; true on a complete
// first member.
bool reference(const uint8_t* data, size_t size, std::vector<unsigned char>& out) {
    z_stream s;
    std::memset(&s, 0, sizeof s);
    if (inflateInit2(&s, 15 + 32) != Z_OK) return false;
    s.next_in = const_cast<uint8_t*>(data);
    s.avail_in = static_cast<uInt>(size);
    unsigned char chunk[32768];
    int rc;
    do {
        s.next_out = chunk;
        s.avail_out = sizeof chunk;
        rc = inflate(&s, Z_NO_FLUSH);
        if (rc == Z_OK || rc == Z_STREAM_END) out.insert(out.end(), chunk, chunk + (sizeof chunk - s.avail_out));
    } while (rc == Z_OK);
    inflateEnd(&s);
    return rc == Z_STREAM_END;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    unsigned char* result = reinterpret_cast<unsigned char*>(1);
    unsigned int length = 1;
    int rc = doDecompressGZIP(const_cast<uint8_t*>(data), static_cast<unsigned int>(size), &result, &length);
    if (rc != 0 && (result != nullptr || length != 0)) __builtin_trap();
    if (rc == 0 && result == nullptr && length != 0) __builtin_trap();

    std::vector<unsigned char> expected;
    bool ok = reference(data, size, expected);
    if (ok != (rc == 0)) __builtin_trap();
    if (ok && (expected.size() != length || (length != 0 && std::memcmp(expected.data(), result, length) != 0)))
        __builtin_trap();
    std::free(result);
    return 0;
}

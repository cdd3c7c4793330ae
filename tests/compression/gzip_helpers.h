#pragma once
// Inputs for the compression tests, made with zlib directly so that no test
// depends on the code under test to build its input.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <zlib.h>

#include <zelkutil/logger.h>

namespace gz {

using Bytes = std::vector<unsigned char>;

inline Bytes bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// XML-like text that compresses well.
inline Bytes xmlText(size_t n) {
    std::string s;
    for (unsigned i = 0; s.size() < n; ++i)
        s += "<Datenpaket nr=\"" + std::to_string(i) + "\"><Nutzdaten>Steuerfall " + std::to_string(i * 7919 % 1000) +
             "</Nutzdaten></Datenpaket>\n";
    s.resize(n);
    return bytes(s);
}

// Incompressible bytes from a fixed generator (xorshift), the same every run.
inline Bytes randomBytes(size_t n, uint32_t seed = 0x9E3779B9u) {
    Bytes b(n);
    uint32_t x = seed;
    for (auto& c : b) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<unsigned char>(x);
    }
    return b;
}

// windowBits 15: zlib format (RFC 1950); 31: gzip; -15: raw deflate.
inline Bytes deflateWith(const Bytes& in, int windowBits, const Bytes* dictionary = nullptr) {
    z_stream s;
    std::memset(&s, 0, sizeof s);
    if (deflateInit2(&s, 9, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
    if (dictionary != nullptr)
        deflateSetDictionary(&s, dictionary->data(), static_cast<uInt>(dictionary->size()));
    Bytes out(deflateBound(&s, static_cast<uLong>(in.size())) + 64);
    s.next_in = const_cast<Bytef*>(in.data());
    s.avail_in = static_cast<uInt>(in.size());
    s.next_out = out.data();
    s.avail_out = static_cast<uInt>(out.size());
    if (deflate(&s, Z_FINISH) != Z_STREAM_END) std::abort();
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}
inline Bytes zlibOf(const Bytes& in) { return deflateWith(in, 15); }
inline Bytes gzipOf(const Bytes& in) { return deflateWith(in, 31); }

// Inflates gzip or zlib data with zlib directly; false on any failure.
inline bool inflateAll(const Bytes& in, Bytes& out) {
    z_stream s;
    std::memset(&s, 0, sizeof s);
    if (inflateInit2(&s, 47) != Z_OK) return false;
    s.next_in = const_cast<Bytef*>(in.data());
    s.avail_in = static_cast<uInt>(in.size());
    out.clear();
    unsigned char chunk[16384];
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

// A gzip member laid out so that, read in 32768-byte chunks, the second chunk
// fills a 32768-byte output chunk exactly as it runs out: header with a
// comment that pads the first chunk, one stored block of 32768 bytes, then a
// final empty stored block and the trailer (13 bytes).
inline Bytes alignedStoredMember(Bytes* content = nullptr) {
    Bytes data = randomBytes(32768, 7);
    Bytes m = {0x1f, 0x8b, 8, 0x10 /* FCOMMENT */, 0, 0, 0, 0, 0, 3};
    m.insert(m.end(), 32768 - 10 - 5 - 1, 'c');
    m.push_back(0);
    // Stored block, not final: LEN 0x8000, NLEN 0x7FFF.
    const unsigned char stored[] = {0x00, 0x00, 0x80, 0xff, 0x7f};
    m.insert(m.end(), stored, stored + 5);
    m.insert(m.end(), data.begin(), data.end());
    const unsigned char last[] = {0x01, 0x00, 0x00, 0xff, 0xff};
    m.insert(m.end(), last, last + 5);
    uLong crc = crc32(0, data.data(), static_cast<uInt>(data.size()));
    for (int i = 0; i < 4; ++i) m.push_back(static_cast<unsigned char>(crc >> (8 * i)));
    uLong size = data.size();
    for (int i = 0; i < 4; ++i) m.push_back(static_cast<unsigned char>(size >> (8 * i)));
    if (content != nullptr) *content = data;
    return m;
}

// The "log" records of one category, in order.
inline std::vector<zelk::LogRecord> logLines(const zelk::testing::LogCapture& cap, const std::string& category) {
    std::vector<zelk::LogRecord> out;
    for (const auto& r : cap.records())
        if (r.kind == zelk::LogKind::Log && r.category == category) out.push_back(r);
    return out;
}

// True when a "log" record with exactly these four fields was written.
inline bool hasLine(const zelk::testing::LogCapture& cap, const std::string& context, long value,
                    const std::string& message, long code) {
    for (const auto& r : cap.records())
        if (r.kind == zelk::LogKind::Log && r.context == context && r.value == value && r.message == message &&
            r.code == code)
            return true;
    return false;
}

}  // namespace gz

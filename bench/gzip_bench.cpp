// Memory compression and decompression of 16 MiB through the exported inner
// functions, against a bare zlib loop with the same settings (level 9, gzip
// wrapper, 32768-byte output chunks) that collects its output in one vector.
// Run: cmake --preset bench && cmake --build --preset bench &&
//      build/bench/bench/gzip_bench
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <zelkcrypt/compression.h>

namespace {

using Bytes = std::vector<unsigned char>;
constexpr size_t kSize = 16u << 20;
constexpr unsigned kChunk = 32768;

// Compressible input, built once on first use and identical in every run because each number
// derives from the counter: i = 13 gives 102947 % 100003 = 2944 and 403 % 977 = 403.
const Bytes& xmlText() {
    static const Bytes data = [] {
        std::string s;
        // The loop may overshoot kSize by less than one record, and a record is well below 200
        // characters, so the string never reallocates.
        s.reserve(kSize + 200);
        for (unsigned i = 0; s.size() < kSize; ++i)
            s += "<Datenpaket nr=\"" + std::to_string(i) + "\"><Nutzdaten>Steuerfall " +
                 std::to_string(i * 7919u % 100003u) + " Betrag " + std::to_string(i * 31u % 977u) +
                 "</Nutzdaten></Datenpaket>\n";
        // Cuts the last record wherever kSize falls; the text need not be well-formed, only
        // exactly kSize long.
        s.resize(kSize);
        return Bytes(s.begin(), s.end());
    }();
    return data;
}

// The counterpart that hardly compresses: a xorshift generator with a fixed start value, so every
// run sees the same bytes. The state must not start at 0, since shifts and XOR would then yield 0
// forever.
const Bytes& randomBytes() {
    static const Bytes data = [] {
        Bytes b(kSize);
        uint32_t x = 0x9E3779B9u;
        for (auto& c : b) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            c = static_cast<unsigned char>(x);
        }
        return b;
    }();
    return data;
}

const Bytes& input(int kind) { return kind == 0 ? xmlText() : randomBytes(); }

Bytes bareCompress(const Bytes& in) {
    z_stream s;
    // Zeroed zalloc, zfree and opaque make zlib use its default allocator; the init call reads
    // these fields.
    std::memset(&s, 0, sizeof s);
    // 15 selects the 32 KiB window, and adding 16 asks for a gzip header and trailer instead of
    // the zlib ones.
    deflateInit2(&s, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    s.next_in = const_cast<Bytef*>(in.data());
    s.avail_in = static_cast<uInt>(in.size());
    Bytes out;
    unsigned char chunk[kChunk];
    int rc;
    do {
        s.next_out = chunk;
        s.avail_out = kChunk;
        // All input is present from the start, so Z_FINISH is right on the first call. Z_OK means
        // that the chunk filled up and more output is pending; Z_STREAM_END ends the loop.
        rc = deflate(&s, Z_FINISH);
        // Appends only what this call produced: with avail_out at 32000, that is 768 bytes.
        out.insert(out.end(), chunk, chunk + (kChunk - s.avail_out));
    } while (rc == Z_OK);
    deflateEnd(&s);
    return out;
}

Bytes bareDecompress(const Bytes& in) {
    z_stream s;
    std::memset(&s, 0, sizeof s);
    // Adding 32 makes inflate detect a gzip or zlib header by itself.
    inflateInit2(&s, 15 + 32);
    s.next_in = const_cast<Bytef*>(in.data());
    s.avail_in = static_cast<uInt>(in.size());
    Bytes out;
    unsigned char chunk[kChunk];
    int rc;
    do {
        s.next_out = chunk;
        s.avail_out = kChunk;
        rc = inflate(&s, Z_NO_FLUSH);
        out.insert(out.end(), chunk, chunk + (kChunk - s.avail_out));
    } while (rc == Z_OK);
    inflateEnd(&s);
    return out;
}

// Both entries are compressed on the first call, which the benchmarks make before their timed
// loops. The index is used directly, so kind must be 0 or 1, whereas input() treats every nonzero
// value as random.
const Bytes& packed(int kind) {
    static const Bytes p[2] = {bareCompress(xmlText()), bareCompress(randomBytes())};
    return p[kind];
}

void label(benchmark::State& state) {
    state.SetLabel(state.range(0) == 0 ? "xml" : "random");
    // Counts uncompressed bytes in both directions, so compression and decompression rates can be
    // compared: 10 iterations count as 167772160 bytes.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kSize));
}

void BM_CompressWrapper(benchmark::State& state) {
    const Bytes& in = input(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        unsigned char* r = nullptr;
        unsigned int n = 0;
        if (doCompressGZIP(const_cast<unsigned char*>(in.data()), static_cast<unsigned>(in.size()), &r, &n) != 0)
            state.SkipWithError("compression failed");
        benchmark::DoNotOptimize(r);
        // The result buffer is released with free inside the loop, so its release is timed, just
        // as the vector's destruction is in the bare row.
        std::free(r);
    }
    label(state);
}

void BM_CompressBare(benchmark::State& state) {
    const Bytes& in = input(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        Bytes out = bareCompress(in);
        benchmark::DoNotOptimize(out.data());
    }
    label(state);
}

void BM_DecompressWrapper(benchmark::State& state) {
    const Bytes& in = packed(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        unsigned char* r = nullptr;
        unsigned int n = 0;
        // The size is looked at only after a return of 0, and the content itself is not compared.
        if (doDecompressGZIP(const_cast<unsigned char*>(in.data()), static_cast<unsigned>(in.size()), &r, &n) != 0 ||
            n != kSize)
            state.SkipWithError("decompression failed");
        benchmark::DoNotOptimize(r);
        std::free(r);
    }
    label(state);
}

void BM_DecompressBare(benchmark::State& state) {
    const Bytes& in = packed(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        Bytes out = bareDecompress(in);
        if (out.size() != kSize) state.SkipWithError("decompression failed");
        benchmark::DoNotOptimize(out.data());
    }
    label(state);
}

}  // namespace

// Arguments 0 and 1 give one row each for the XML text and the random bytes; the benchmarks read
// them back through state.range(0).
BENCHMARK(BM_CompressWrapper)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompressBare)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecompressWrapper)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecompressBare)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

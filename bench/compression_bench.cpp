// Gzip compression and decompression of 16 MiB through the exported
// functions (compressGZIP, decompressGZIP in memory; compressGZIPfile,
// decompressGZIPfile from file to file) against bare zlib loops with the same
// settings in this process: deflateInit2 level 9, windowBits 31, memLevel 8,
// default strategy; inflateInit2 windowBits 47; 32768-byte chunks. The bare
// memory loops collect their output in one growing vector, the bare file
// loops read with fread and write with fwrite.
//
// Memory decompression also has a floor: the least work its result needs,
// 32768-byte inflate steps straight into one growing buffer, then one copy
// into a block of exactly the result's size (malloc and memcpy: the copy
// overwrites it whole, so zero-filling it first would only add cost). The
// growing buffer is kept from call to call, so the floor pays no allocator
// for it: neither page faults nor the heap trimming that a 16 MiB block
// freed per call may set off. Its peak is therefore the result block alone.
//
// Two inputs: XML-like text (compresses about 6:1) and noise (does not
// compress). The input figure of every row is the uncompressed size.
#include "bench_support.h"

#include <zlib.h>

#include <zelkcrypt/compression.h>

namespace {

// Exact length of both inputs, which the decompression cases compare their results with. At
// 16777216 bytes it fits the 32-bit lengths that zlib's avail_in and the in-memory GZIP functions
// take.
constexpr size_t kSize = 16 * bench::kMiB;
constexpr unsigned kChunk = 32768;

// Built on the first call and kept until the program ends, so the references handed out stay
// valid. The text depends on nothing but the counter, so each run compresses the same bytes.
const bench::Bytes& xmlText() {
    static const bench::Bytes data = [] {
        std::string s;
        // The loop stops at the first record that reaches kSize, so the text overshoots by less
        // than one record. A record is under 100 bytes here, so the 200 spare bytes avoid a
        // reallocation.
        s.reserve(kSize + 200);
        for (unsigned i = 0; s.size() < kSize; ++i)
            s += "<Datenpaket nr=\"" + std::to_string(i) + "\"><Nutzdaten>Steuerfall " +
                 std::to_string(i * 7919u % 100003u) + " Betrag " + std::to_string(i * 31u % 977u) +
                 "</Nutzdaten></Datenpaket>\n";
        // Cuts the last record, usually in the middle, to get exactly kSize bytes. The text need
        // not be well-formed, but its length must match.
        s.resize(kSize);
        return bench::Bytes(s.begin(), s.end());
    }();
    return data;
}

const bench::Bytes& noise() {
    // The seed must not be 0: xorshift maps 0 to 0, and the noise would become a highly
    // compressible run of zero bytes.
    static const bench::Bytes data = bench::randomBytes(kSize, 11);
    return data;
}

const bench::Bytes& input(int kind) { return kind == 0 ? xmlText() : noise(); }

// ZStream: ends the stream on every path.
struct Deflater {
    // Must stay declared before ok. Members are initialised in order of declaration, so the
    // zeroing comes first and deflateInit2 then fills the struct. The zeroed allocator fields make
    // zlib use its default malloc and free, which the heap counter sees.
    z_stream s{};
    // Window bits of 15 plus 16 ask zlib for a gzip header and trailer instead of its own format.
    // The result is kept because deflateEnd may only follow a successful start.
    bool ok = deflateInit2(&s, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    ~Deflater() {
        if (ok) deflateEnd(&s);
    }
};
struct Inflater {
    z_stream s{};
    // Adding 32 to the window bits lets inflate recognise a gzip or zlib header by itself. As in
    // Deflater, s has to be declared before ok.
    bool ok = inflateInit2(&s, 15 + 32) == Z_OK;
    ~Inflater() {
        if (ok) inflateEnd(&s);
    }
};

// Hands deflate the whole input at once and collects the output chunk by chunk. The size of in
// must fit zlib's 32-bit uInt. On false, out may hold part of a stream.
bool bareCompress(const bench::Bytes& in, bench::Bytes& out) {
    Deflater d;
    if (!d.ok) return false;
    out.clear();
    d.s.next_in = const_cast<Bytef*>(in.data());
    d.s.avail_in = static_cast<uInt>(in.size());
    // On the stack, so it does not show in the measured heap peak; what remains there is zlib's
    // state and the growing vector.
    unsigned char chunk[kChunk];
    int rc;
    do {
        d.s.next_out = chunk;
        d.s.avail_out = kChunk;
        // With Z_FINISH, Z_OK means that output is still pending and another empty chunk is
        // needed, while Z_STREAM_END means that the trailer is written.
        rc = deflate(&d.s, Z_FINISH);
        if (rc != Z_OK && rc != Z_STREAM_END) return false;
        // Appends just what this step produced: if deflate leaves 31768 bytes of the chunk free,
        // 32768 - 31768 = 1000 bytes are added.
        out.insert(out.end(), chunk, chunk + (kChunk - d.s.avail_out));
    } while (rc == Z_OK);
    return true;
}

// Mirror of bareCompress. It stops at the end of the first gzip member and ignores bytes behind
// it.
bool bareDecompress(const bench::Bytes& in, bench::Bytes& out) {
    Inflater f;
    if (!f.ok) return false;
    out.clear();
    f.s.next_in = const_cast<Bytef*>(in.data());
    f.s.avail_in = static_cast<uInt>(in.size());
    unsigned char chunk[kChunk];
    int rc;
    do {
        f.s.next_out = chunk;
        f.s.avail_out = kChunk;
        rc = inflate(&f.s, Z_NO_FLUSH);
        // Truncated input ends here too: once the input is used up before the trailer, inflate can
        // make no progress and returns Z_BUF_ERROR, so the loop cannot spin.
        if (rc != Z_OK && rc != Z_STREAM_END) return false;
        out.insert(out.end(), chunk, chunk + (kChunk - f.s.avail_out));
    } while (rc == Z_OK);
    return rc == Z_STREAM_END;
}

// GrowBuffer: the floor's growing buffer, kept for the whole run.
struct GrowBuffer {
    unsigned char* data = nullptr;
    size_t capacity = 0;
    ~GrowBuffer() { std::free(data); }
    // room: at least `need` bytes; false when memory runs out.
    bool room(size_t need) {
        if (need <= capacity) return true;
        // Doubles from the present capacity, or from one chunk when empty. With a capacity of
        // 65536 and a need of 98304, more becomes 131072.
        size_t more = capacity != 0 ? capacity : kChunk;
        while (more < need) more *= 2;
        // The result goes into p first: when realloc fails, the old block is still allocated, and
        // data must keep pointing to it for the destructor.
        auto* p = static_cast<unsigned char*>(std::realloc(data, more));
        if (p == nullptr) return false;
        data = p;
        capacity = more;
        return true;
    }
};

// floorDecompress: *result a malloc block of exactly *resultLength bytes.
bool floorDecompress(const bench::Bytes& in, unsigned char** result, size_t* resultLength) {
    // One buffer shared by both inputs and overwritten from the start on each call. It has no
    // lock, so calls must not overlap.
    static GrowBuffer grow;
    *result = nullptr;
    *resultLength = 0;
    Inflater f;
    if (!f.ok) return false;
    f.s.next_in = const_cast<Bytef*>(in.data());
    f.s.avail_in = static_cast<uInt>(in.size());
    size_t used = 0;
    int rc = Z_OK;
    while (rc == Z_OK) {
        if (!grow.room(used + kChunk)) return false;
        // Taken anew in each round, after room(), because realloc may have moved the block and an
        // older pointer would dangle.
        f.s.next_out = grow.data + used;
        f.s.avail_out = kChunk;
        rc = inflate(&f.s, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END) return false;
        used += kChunk - f.s.avail_out;
    }
    // The caller owns this block and releases it with free. On the failure paths *result stays
    // null, so the caller can free it without checking.
    auto* exact = static_cast<unsigned char*>(std::malloc(used));
    if (exact == nullptr) return false;
    std::memcpy(exact, grow.data, used);
    *result = exact;
    *resultLength = used;
    return true;
}

// Closes the file on every return path. A failed fopen leaves f null, which users must check. The
// result of fclose is dropped, so writers flush explicitly before they report success.
struct File {
    FILE* f;
    File(const std::string& path, const char* mode) : f(std::fopen(path.c_str(), mode)) {}
    ~File() {
        if (f != nullptr) std::fclose(f);
    }
};

bool bareCompressFile(const std::string& inPath, const std::string& outPath) {
    File in(inPath, "rb"), out(outPath, "wb");
    Deflater d;
    if (in.f == nullptr || out.f == nullptr || !d.ok) return false;
    unsigned char inChunk[kChunk], outChunk[kChunk];
    int flush;
    do {
        const size_t n = std::fread(inChunk, 1, kChunk, in.f);
        // Checked before feof: a read error also gives a short count and must not pass for the end
        // of the file.
        if (std::ferror(in.f)) return false;
        // The end of file shows only after a read that comes up short. The 16 MiB input is exactly
        // 512 chunks, so the 512th read is still full; the 513th returns 0 bytes and finishes the
        // stream with no input.
        flush = std::feof(in.f) ? Z_FINISH : Z_NO_FLUSH;
        d.s.next_in = inChunk;
        d.s.avail_in = static_cast<uInt>(n);
        // Repeats while deflate fills the whole output chunk, since more may be pending. Space
        // left over means that it has consumed all of inChunk, which the next read may then
        // overwrite.
        do {
            d.s.next_out = outChunk;
            d.s.avail_out = kChunk;
            // Z_BUF_ERROR is no failure here: it comes when the previous step filled the chunk
            // exactly and nothing is left, and then have is 0.
            if (deflate(&d.s, flush) == Z_STREAM_ERROR) return false;
            const size_t have = kChunk - d.s.avail_out;
            if (std::fwrite(outChunk, 1, have, out.f) != have) return false;
        } while (d.s.avail_out == 0);
    } while (flush != Z_FINISH);
    // Pushes out stdio's buffer so that a late write error, such as a full disk, is reported. It
    // does not force the data onto the disk.
    return std::fflush(out.f) == 0;
}

bool bareDecompressFile(const std::string& inPath, const std::string& outPath) {
    File in(inPath, "rb"), out(outPath, "wb");
    Inflater f;
    if (in.f == nullptr || out.f == nullptr || !f.ok) return false;
    unsigned char inChunk[kChunk], outChunk[kChunk];
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        f.s.avail_in = static_cast<uInt>(std::fread(inChunk, 1, kChunk, in.f));
        // Reading nothing before Z_STREAM_END means an empty or truncated file; without this test
        // the loop would go on forever.
        if (std::ferror(in.f) || f.s.avail_in == 0) return false;
        f.s.next_in = inChunk;
        do {
            f.s.next_out = outChunk;
            f.s.avail_out = kChunk;
            rc = inflate(&f.s, Z_NO_FLUSH);
            if (rc != Z_OK && rc != Z_STREAM_END) return false;
            const size_t have = kChunk - f.s.avail_out;
            if (std::fwrite(outChunk, 1, have, out.f) != have) return false;
        } while (f.s.avail_out == 0 && rc != Z_STREAM_END);
    }
    return std::fflush(out.f) == 0;
}

// The bare loop makes the packed data, so all decompression variants read the same bytes. The
// first call compresses both inputs, whichever is asked for. kind indexes the array and must be 0
// or 1.
const bench::Bytes& packed(int kind) {
    static const bench::Bytes p[2] = {[] {
                                          bench::Bytes b;
                                          bareCompress(xmlText(), b);
                                          return b;
                                      }(),
                                      [] {
                                          bench::Bytes b;
                                          bareCompress(noise(), b);
                                          return b;
                                      }()};
    return p[kind];
}

const std::string& plainFile(int kind) {
    static const std::string f[2] = {bench::scratch().file("xml.txt"), bench::scratch().file("noise.bin")};
    // The initialiser of a static runs once, so both files are written on the first call and later
    // calls just return a path. The benchmarks call this before their timed loop.
    static const bool written = [] {
        bench::writeFile(f[0], xmlText());
        bench::writeFile(f[1], noise());
        return true;
    }();
    (void)written;
    return f[kind];
}

// The first call also triggers packed(), hence both compressions, unless an earlier benchmark has
// already done so.
const std::string& packedFile(int kind) {
    static const std::string f[2] = {bench::scratch().file("xml.txt.gz"), bench::scratch().file("noise.bin.gz")};
    static const bool written = [] {
        bench::writeFile(f[0], packed(0));
        bench::writeFile(f[1], packed(1));
        return true;
    }();
    (void)written;
    return f[kind];
}

// Returns void so that a benchmark can report and leave in one statement. Leaving early also skips
// bench::report, so a failed case gets no peak.
void fail(benchmark::State& st, const char* what) { st.SkipWithError(what); }

template <int kind>
void compressZelk(benchmark::State& st) {
    const bench::Bytes& in = input(kind);
    // The same lambda serves the timed loop and, through bench::report, one further untimed call
    // that measures the peak. It frees its result, so nothing piles up between iterations.
    auto once = [&] {
        unsigned char* r = nullptr;
        unsigned int n = 0;
        const bool ok = compressGZIP(const_cast<unsigned char*>(in.data()), static_cast<unsigned>(in.size()), &r, &n) == 0;
        std::free(r);
        return ok;
    };
    for (auto _ : st)
        if (!once()) return fail(st, "compressGZIP failed");
    bench::report(st, kSize, once);
}

template <int kind>
void compressBare(benchmark::State& st) {
    const bench::Bytes& in = input(kind);
    auto once = [&] {
        // Created anew in each call, so the vector's repeated growth from empty counts in both the
        // time and the peak.
        bench::Bytes out;
        return bareCompress(in, out);
    };
    for (auto _ : st)
        if (!once()) return fail(st, "bare compression failed");
    bench::report(st, kSize, once);
}

template <int kind>
void decompressZelk(benchmark::State& st) {
    // Building the packed data also creates both plain inputs, so input(kind) inside the lambda is
    // a mere lookup and adds nothing to the time or the peak.
    const bench::Bytes& in = packed(kind);
    auto once = [&] {
        unsigned char* r = nullptr;
        unsigned int n = 0;
        // The length is tested before memcmp, which would otherwise read kSize bytes from a
        // shorter block. The comparison is timed, but the bare and floor variants carry one as
        // well.
        const bool ok = decompressGZIP(const_cast<unsigned char*>(in.data()), static_cast<unsigned>(in.size()), &r,
                                       &n) == 0 &&
                        n == kSize && std::memcmp(r, input(kind).data(), kSize) == 0;
        std::free(r);
        return ok;
    };
    for (auto _ : st)
        if (!once()) return fail(st, "decompressGZIP failed");
    bench::report(st, kSize, once);
}

template <int kind>
void decompressBare(benchmark::State& st) {
    const bench::Bytes& in = packed(kind);
    auto once = [&] {
        bench::Bytes out;
        return bareDecompress(in, out) && out == input(kind);
    };
    for (auto _ : st)
        if (!once()) return fail(st, "bare decompression failed");
    bench::report(st, kSize, once);
}

template <int kind>
void decompressFloor(benchmark::State& st) {
    const bench::Bytes& in = packed(kind);
    auto once = [&] {
        unsigned char* r = nullptr;
        size_t n = 0;
        const bool ok = floorDecompress(in, &r, &n) && n == kSize && std::memcmp(r, input(kind).data(), kSize) == 0;
        std::free(r);
        return ok;
    };
    // The buffer grows on the first call of the run, outside the timing.
    static const bool grown = once();
    // The static keeps the outcome of the first call, so a failure is reported again if the
    // benchmark function is repeated.
    if (!grown) return fail(st, "floor decompression failed");
    for (auto _ : st)
        if (!once()) return fail(st, "floor decompression failed");
    bench::report(st, kSize, once);
}

template <int kind>
void compressFileZelk(benchmark::State& st) {
    // Each iteration overwrites the same output file, so the scratch folder does not grow with the
    // iteration count.
    const std::string in = plainFile(kind), out = bench::scratch().file("zelk.gz");
    auto once = [&] { return compressGZIPfile(in.c_str(), out.c_str()) == 0; };
    for (auto _ : st)
        if (!once()) return fail(st, "compressGZIPfile failed");
    bench::report(st, kSize, once);
}

template <int kind>
void compressFileBare(benchmark::State& st) {
    const std::string in = plainFile(kind), out = bench::scratch().file("bare.gz");
    auto once = [&] { return bareCompressFile(in, out); };
    for (auto _ : st)
        if (!once()) return fail(st, "bare file compression failed");
    bench::report(st, kSize, once);
}

template <int kind>
void decompressFileZelk(benchmark::State& st) {
    const std::string in = packedFile(kind), out = bench::scratch().file("zelk.out");
    // Compares the size alone, not the contents as the memory cases do. A missing file gives -1,
    // which never equals kSize.
    auto once = [&] { return decompressGZIPfile(in.c_str(), out.c_str()) == 0 && bench::fileSize(out) == kSize; };
    for (auto _ : st)
        if (!once()) return fail(st, "decompressGZIPfile failed");
    bench::report(st, kSize, once);
}

template <int kind>
void decompressFileBare(benchmark::State& st) {
    const std::string in = packedFile(kind), out = bench::scratch().file("bare.out");
    auto once = [&] { return bareDecompressFile(in, out) && bench::fileSize(out) == kSize; };
    for (auto _ : st)
        if (!once()) return fail(st, "bare file decompression failed");
    bench::report(st, kSize, once);
}

// Each benchmark is a template on its input, so that the peak kept by
// bench::report belongs to one benchmark.
template <int Kind>
void registerKind(const std::string& what, int compressIterations, int decompressIterations) {
    // The fixed iteration count replaces the library's own search for one. Real time is used so
    // that waiting for file access counts too.
    auto add = [](const std::string& name, void (*fn)(benchmark::State&), int iterations) {
        benchmark::RegisterBenchmark(name.c_str(), fn)->Iterations(iterations)->UseRealTime()->Unit(benchmark::kMillisecond);
    };
    add("gzip_compress_mem_" + what + "/zelk", compressZelk<Kind>, compressIterations);
    add("gzip_compress_mem_" + what + "/bare", compressBare<Kind>, compressIterations);
    add("gzip_decompress_mem_" + what + "/zelk", decompressZelk<Kind>, decompressIterations);
    add("gzip_decompress_mem_" + what + "/bare", decompressBare<Kind>, decompressIterations);
    add("gzip_decompress_mem_" + what + "/floor", decompressFloor<Kind>, decompressIterations);
    add("gzip_compress_file_" + what + "/zelk", compressFileZelk<Kind>, compressIterations);
    add("gzip_compress_file_" + what + "/bare", compressFileBare<Kind>, compressIterations);
    add("gzip_decompress_file_" + what + "/zelk", decompressFileZelk<Kind>, decompressIterations);
    add("gzip_decompress_file_" + what + "/bare", decompressFileBare<Kind>, decompressIterations);
}

}  // namespace

int main(int argc, char** argv) {
    // Registration has to come before RunSpecifiedBenchmarks. The numbers are 2 iterations for
    // each compression case and 10 for each decompression case.
    registerKind<0>("16MiB_xml", 2, 10);
    registerKind<1>("16MiB_noise", 2, 10);
    benchmark::Initialize(&argc, argv);
    // Initialize removes the flags it knows from argv; anything left over ends the program before
    // a benchmark runs.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// Decoding response blocks of 1, 16 and 128 MiB (procedure
// "TadrinDatenabholung"): payloads gzip-compressed, then enveloped (PKCS#7,
// DES-EDE3-CBC, PEM) for the certificate of the fixture PSE, metadata in
// Base64. Each case sets the decoder ("<case>/zelk") against a floor
// ("<case>/floor") that does the work the decode needs and nothing more:
//
// decoder_<N>MiB: over the fixture PSE's handle. The floor, for each payload,
//   reads and parses the PKCS#12 file (the handle opens its key store for
//   every decrypt), reads the PEM envelope and PKCS7_decrypts it into a
//   memory BIO, and inflates that into one growing buffer; each metadata
//   element is Base64-decoded into the same buffer. It knows where the
//   elements lie beforehand: no scanner, no streams, no copies of its own.
// decoder_passthrough_<N>MiB: over a handle that only Base64-decodes, so the
//   decoder's own work shows. The floor finds the tags with memchr, copies
//   the text between them, Base64-decodes each payload into a malloc'd
//   buffer as the handle does and inflates it straight into the output: the
//   same output bytes as the decoder's.
//
// Both floors grow their output as the decoder does (doubling, an eighth at a
// time beyond 64 MiB), so that neither side pays for the other's policy.
//
// Run: cmake --preset bench && cmake --build --preset bench &&
//      build/bench/bench/decoder_bench
#include "bench_support.h"

#include <climits>
#include <map>
#include <memory>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/pkcs7.h>
#include <zlib.h>

#include <zelkcrypt/res.h>
#include <zelkcrypt/zelkcert.h>
#include <zelkcrypt/zelkcertmanager.h>
#include <zelkcrypt/zelkcrypt.h>
#include <zelkcrypt/zelkopenssl.h>
#include <zelkcrypt/zelkxmldekodierer.h>
#include <zelkutil/base64.h>
#include <zelkutil/fehlercode.h>
#include <zelkutil/files.h>

#include "crypt/security/zelkcrypt_res.h"

using namespace zelk;
using namespace zelk::zelkcrypt;

namespace {

const char* const PIN = "123456";
const char* const VERFAHREN = "TadrinDatenabholung";
const char* const TAG_META = "<Metadaten>";
const char* const TAG_DATA = "<Datenpaket>";
// Distinct payloads; the block repeats them, which costs the decoder the same.
const size_t DISTINCT = 64;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "decoder_bench: %s\n", what.c_str());
    std::exit(1);
}

std::string gzip(const std::string& data) {
    z_stream s;
    std::memset(&s, 0, sizeof s);
    if (deflateInit2(&s, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) fail("deflate");
    std::string out(deflateBound(&s, data.size()), '\0');
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    s.avail_in = static_cast<uInt>(data.size());
    s.next_out = reinterpret_cast<Bytef*>(&out[0]);
    s.avail_out = static_cast<uInt>(out.size());
    if (deflate(&s, Z_FINISH) != Z_STREAM_END) fail("deflate");
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

std::string b64(const std::string& data) {
    std::string out(BaseEncode::Base64EncodeGetLength(data.size()), '\0');
    out.resize(BaseEncode::Base64Encode(&out[0], reinterpret_cast<const unsigned char*>(data.data()), data.size()));
    return out;
}

std::string readAll(const std::string& path) {
    unsigned char* data = nullptr;
    long n = readBinaryFromFile(path, &data);
    if (n < 0) fail("cannot read " + path);
    std::string s(reinterpret_cast<char*>(data), static_cast<size_t>(n));
    std::free(data);
    return s;
}

// A wage record of about 96 KiB that compresses about 6:1.
std::string record(uint32_t seed) {
    std::string xml = "<Lohnsatz>";
    uint32_t x = seed * 2654435761u + 1;
    char line[160];
    while (xml.size() < 96 * 1024) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        std::snprintf(line, sizeof line, "<Posten art=\"%u\"><Betrag>%u,%02u</Betrag><Kennung>%08x</Kennung></Posten>",
                      x % 97, x % 100000, x % 100, x);
        xml += line;
    }
    return xml + "</Lohnsatz>";
}

// One block: records of metadata and payload until the size is reached.
struct Element {
    size_t offset, length;  // of the content in the block's text
    bool payload;
};
struct Block {
    std::string text;
    std::vector<Element> elements;
    size_t contentBytes = 0;
};

// The enveloped payloads (PEM), made once through files as the envelope class works.
const std::vector<std::string>& envelopes() {
    static std::vector<std::string> all = [] {
        std::vector<std::string> out;
        ZelkCrypt crypt;
        const std::string in = bench::scratch().file("in"), env = bench::scratch().file("env");
        for (size_t i = 0; i < DISTINCT; ++i) {
            std::string plain = gzip(record(static_cast<uint32_t>(i)));
            if (!writeBinary2File(in, reinterpret_cast<const unsigned char*>(plain.data()), plain.size()))
                fail("cannot write " + in);
            int rc = crypt.P7_envelopedEncrypt(in, env, bench::fixture("a.cert.der"), CERT_ENCODING_DER,
                                               PKCS7_ENCODING_PEM, nullptr, nullptr);
            if (rc != 0) fail("envelope failed: " + std::to_string(rc));
            out.push_back(readAll(env));
        }
        return out;
    }();
    return all;
}

// Pass-through contents: Base64 of the gzip payload, no envelope.
const std::vector<std::string>& plainPayloads() {
    static std::vector<std::string> all = [] {
        std::vector<std::string> out;
        for (size_t i = 0; i < DISTINCT; ++i) out.push_back(b64(gzip(record(static_cast<uint32_t>(i)))));
        return out;
    }();
    return all;
}

Block makeBlock(size_t mib, const std::vector<std::string>& contents) {
    Block b;
    const size_t target = mib << 20;
    b.text.reserve(target + (64u << 10));
    b.text = "<Nutzdatenblock>\n<Datenteil>\n";
    auto add = [&b](const char* tag, const std::string& content, const char* endTag, bool payload) {
        b.text += tag;
        b.elements.push_back({b.text.size(), content.size(), payload});
        b.contentBytes += content.size();
        b.text += content;
        b.text += endTag;
    };
    for (size_t i = 0; b.text.size() < target; ++i) {
        add(TAG_META, b64("<Satz nr=\"" + std::to_string(i) + "\" art=\"Lohn\"/>"), "</Metadaten>\n", false);
        add(TAG_DATA, contents[i % contents.size()], "</Datenpaket>\n", true);
    }
    b.text += "</Datenteil>\n</Nutzdatenblock>\n";
    return b;
}

const Block& block(size_t mib, bool enveloped) {
    static std::map<std::pair<size_t, bool>, std::unique_ptr<Block>> cache;
    auto& slot = cache[{mib, enveloped}];
    if (!slot) slot.reset(new Block(makeBlock(mib, enveloped ? envelopes() : plainPayloads())));
    return *slot;
}

const ZElKCert* pseHandle() {
    static ZElKCert* cert = [] {
        ZElKCert* c = nullptr;
        if (ZElKCertManager::getInstance()->createCertificate(bench::fixture("pse_a"), c) != 0 || c == nullptr) {
            fail("no handle for the fixture PSE");
        }
        return c;
    }();
    return cert;
}

// Hands the Base64-decoded content back: the decoder without cryptography.
class PassThroughCert : public ZElKCert {
public:
    PassThroughCert() : ZElKCert(0) {}
    ~PassThroughCert() override {}
    const std::string& getCertType() const override { return type; }
    unsigned long getPinStatus(int, int*) const override { return ZELK_GLOBAL_UNKNOWN; }
    unsigned long getEncryptionCertificate(const char*, std::string&) const override { return ZELK_GLOBAL_UNKNOWN; }
    unsigned long signXML(const std::string&, const char*, const std::string&, std::string&) const override {
        return ZELK_GLOBAL_UNKNOWN;
    }
    unsigned long signData(std::string&, const char*, const unsigned char*, unsigned int) const override {
        return ZELK_GLOBAL_UNKNOWN;
    }
    unsigned long decrypt(const char*, const unsigned char* input, unsigned int length, unsigned char** output,
                          unsigned int* outputLength) const override {
        unsigned char* buffer = static_cast<unsigned char*>(std::malloc(BaseDecode::Base64DecodeGetLength(length)));
        if (buffer == nullptr) return ZELK_GLOBAL_OUT_OF_MEMORY;
        *output = buffer;
        *outputLength = static_cast<unsigned int>(
            BaseDecode::Base64Decode(buffer, reinterpret_cast<const char*>(input), length));
        return 0;
    }
    unsigned long freeMem(unsigned char** buffer) const override {
        std::free(*buffer);
        *buffer = nullptr;
        return 0;
    }

private:
    std::string type = "pass-through";
};

// ---------------------------------------------------------------------------
// The floors

// Output: one malloc buffer, grown as the decoder grows its output.
struct Output {
    char* data = nullptr;
    size_t size = 0, capacity = 0;
    Output() = default;
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;
    ~Output() { std::free(data); }
    char* reserve(size_t more) {
        if (capacity - size >= more) return data + size;
        size_t cap = capacity < 65536 ? 65536 : capacity;
        while (cap < size + more) cap += cap < (size_t(64) << 20) ? cap : cap / 8;
        char* grown = static_cast<char*>(std::realloc(data, cap));
        if (grown == nullptr) return nullptr;
        data = grown;
        capacity = cap;
        return data + size;
    }
    bool append(const char* s, size_t n) {
        char* at = reserve(n);
        if (at == nullptr) return false;
        std::memcpy(at, s, n);
        size += n;
        return true;
    }
};

// inflateAll: one zlib or gzip stream straight into the output.
bool inflateAll(const unsigned char* data, size_t length, Output& out) {
    z_stream s;
    std::memset(&s, 0, sizeof s);
    if (inflateInit2(&s, 15 + 32) != Z_OK) return false;
    s.next_in = const_cast<Bytef*>(data);
    s.avail_in = static_cast<uInt>(length);
    int rc = Z_OK;
    while (rc == Z_OK) {
        char* at = out.reserve(5000);
        if (at == nullptr) break;
        const uInt room = static_cast<uInt>(std::min<size_t>(out.capacity - out.size, UINT_MAX));
        s.next_out = reinterpret_cast<Bytef*>(at);
        s.avail_out = room;
        rc = inflate(&s, Z_NO_FLUSH);
        out.size += room - s.avail_out;
    }
    inflateEnd(&s);
    return rc == Z_STREAM_END;
}

bool decodeBase64(const char* text, size_t length, Output& out) {
    char* at = out.reserve(BaseDecode::Base64DecodeGetLength(length));
    if (at == nullptr) return false;
    out.size += BaseDecode::Base64Decode(reinterpret_cast<unsigned char*>(at), text, length);
    return true;
}

// decryptAndInflate: what the PSE handle's decrypt must do for one PEM
// envelope, then the inflation of its plaintext.
bool decryptAndInflate(const char* pem, size_t length, Output& out) {
    static const std::string p12Path = bench::fixture("pse_a/zelk_private.p12");
    Res<ResTypeOpensslBIOPtr> p12File(BIO_new_file(p12Path.c_str(), "rb"));
    if (p12File.get() == nullptr) return false;
    Res<ResTypeOpensslPKCS12Ptr> p12(d2i_PKCS12_bio(p12File.get(), nullptr));
    EVP_PKEY* k = nullptr;
    X509* c = nullptr;
    if (p12.get() == nullptr || PKCS12_parse(p12.get(), PIN, &k, &c, nullptr) != 1) return false;
    Res<ResTypeOpensslEVP_PKEYPtr> key(k);
    Res<ResTypeOpensslX509Ptr> cert(c);
    Res<ResTypeOpensslBIOPtr> input(BIO_new_mem_buf(pem, static_cast<int>(length)));
    if (input.get() == nullptr) return false;
    Res<ResTypeOpensslPKCS7Ptr> p7(PEM_read_bio_PKCS7(input.get(), nullptr, nullptr, nullptr));
    Res<ResTypeOpensslBIOPtr> plain(BIO_new(BIO_s_mem()));
    if (p7.get() == nullptr || plain.get() == nullptr ||
        PKCS7_decrypt(p7.get(), key.get(), cert.get(), plain.get(), 0) != 1)
        return false;
    char* bytes = nullptr;
    const long n = BIO_get_mem_data(plain.get(), &bytes);
    return n > 0 && inflateAll(reinterpret_cast<const unsigned char*>(bytes), static_cast<size_t>(n), out);
}

bool runPseFloor(const Block& b, Output& out) {
    for (const Element& e : b.elements) {
        const char* content = b.text.data() + e.offset;
        if (!(e.payload ? decryptAndInflate(content, e.length, out) : decodeBase64(content, e.length, out))) {
            ERR_clear_error();
            return false;
        }
    }
    return true;
}

// The content of a target element ends at the first "</".
const char* contentEnd(const char* p, const char* end) {
    for (;;) {
        const char* q = static_cast<const char*>(std::memchr(p, '<', static_cast<size_t>(end - p)));
        if (q == nullptr) return end;
        if (q + 1 < end && q[1] == '/') return q;
        p = q + 1;
    }
}

bool startsWith(const char* p, const char* end, const char* tag, size_t n) {
    return static_cast<size_t>(end - p) >= n && std::memcmp(p, tag, n) == 0;
}

bool runPassThroughFloor(const Block& b, Output& out) {
    static const size_t metaLength = std::strlen(TAG_META), dataLength = std::strlen(TAG_DATA);
    const char* p = b.text.data();
    const char* const end = p + b.text.size();
    while (p < end) {
        const char* q = static_cast<const char*>(std::memchr(p, '<', static_cast<size_t>(end - p)));
        if (q == nullptr) q = end;
        const bool meta = startsWith(q, end, TAG_META, metaLength);
        const bool data = !meta && startsWith(q, end, TAG_DATA, dataLength);
        const char* next = meta ? q + metaLength : data ? q + dataLength : q == end ? end : q + 1;
        if (!out.append(p, static_cast<size_t>(next - p))) return false;
        p = next;
        if (!meta && !data) continue;
        const char* stop = contentEnd(p, end);
        const size_t n = static_cast<size_t>(stop - p);
        if (meta) {
            if (!decodeBase64(p, n, out)) return false;
        } else {
            unsigned char* plain = static_cast<unsigned char*>(std::malloc(BaseDecode::Base64DecodeGetLength(n)));
            if (plain == nullptr) return false;
            const size_t length = BaseDecode::Base64Decode(plain, p, n);
            const bool ok = inflateAll(plain, length, out);
            std::free(plain);
            if (!ok) return false;
        }
        p = stop;
    }
    return true;
}

// ---------------------------------------------------------------------------
// The benchmarks: each a template on its block, so that the peak that
// bench::report keeps belongs to one row.

void elements(benchmark::State& st, const Block& b) { st.counters["elements"] = static_cast<double>(b.elements.size()); }

bool decodeOnce(const ZElKCert* cert, const Block& b, size_t* outputBytes = nullptr) {
    ZelkXMLDekodierer decoder;
    char* out = nullptr;
    const zelk_fehlercode rc = decoder.dekodiere(cert, PIN, b.text.c_str(), &out, VERFAHREN);
    if (outputBytes != nullptr && out != nullptr) *outputBytes = std::strlen(out);
    std::free(out);
    return rc == ZELK_OK;
}

template <size_t MiB>
void pseZelk(benchmark::State& st) {
    const ZElKCert* cert = pseHandle();
    const Block& b = block(MiB, true);
    auto once = [&] { return decodeOnce(cert, b); };
    for (auto _ : st)
        if (!once()) return st.SkipWithError("dekodiere failed");
    bench::report(st, b.text.size(), once);
    elements(st, b);
}

template <size_t MiB>
void pseFloor(benchmark::State& st) {
    const Block& b = block(MiB, true);
    auto once = [&] {
        Output out;
        return runPseFloor(b, out);
    };
    for (auto _ : st)
        if (!once()) return st.SkipWithError("floor failed");
    bench::report(st, b.text.size(), once);
    elements(st, b);
}

template <size_t MiB>
void passThroughZelk(benchmark::State& st) {
    const PassThroughCert cert;
    const Block& b = block(MiB, false);
    auto once = [&] { return decodeOnce(&cert, b); };
    for (auto _ : st)
        if (!once()) return st.SkipWithError("dekodiere failed");
    bench::report(st, b.text.size(), once);
    elements(st, b);
}

template <size_t MiB>
void passThroughFloor(benchmark::State& st) {
    const Block& b = block(MiB, false);
    auto once = [&] {
        Output out;
        return runPassThroughFloor(b, out);
    };
    for (auto _ : st)
        if (!once()) return st.SkipWithError("floor failed");
    bench::report(st, b.text.size(), once);
    elements(st, b);
}

// crossCheck: on the 1 MiB blocks, the pass-through floor gives the decoder's
// output byte for byte, and the PSE floor the decoder's output less the text
// around the elements.
void crossCheck() {
    const Block& plain = block(1, false);
    const PassThroughCert passThrough;
    ZelkXMLDekodierer decoder;
    char* text = nullptr;
    if (decoder.dekodiere(&passThrough, PIN, plain.text.c_str(), &text, VERFAHREN) != ZELK_OK)
        fail("pass-through decode failed");
    Output floor;
    const bool same = runPassThroughFloor(plain, floor) && floor.size == std::strlen(text) &&
                      std::memcmp(floor.data, text, floor.size) == 0;
    std::free(text);
    if (!same) fail("the pass-through floor's output differs from the decoder's");

    const Block& enveloped = block(1, true);
    size_t decoded = 0;
    Output pse;
    if (!decodeOnce(pseHandle(), enveloped, &decoded) || !runPseFloor(enveloped, pse) ||
        decoded != pse.size + enveloped.text.size() - enveloped.contentBytes)
        fail("the PSE floor does not produce the decoder's elements");
}

template <size_t MiB>
void registerSize(int pseIterations, int passThroughIterations) {
    auto add = [](const std::string& name, void (*fn)(benchmark::State&), int iterations) {
        benchmark::RegisterBenchmark(name.c_str(), fn)->Iterations(iterations)->UseRealTime()->Unit(benchmark::kMillisecond);
    };
    const std::string size = std::to_string(MiB) + "MiB";
    add("decoder_" + size + "/zelk", pseZelk<MiB>, pseIterations);
    add("decoder_" + size + "/floor", pseFloor<MiB>, pseIterations);
    add("decoder_passthrough_" + size + "/zelk", passThroughZelk<MiB>, passThroughIterations);
    add("decoder_passthrough_" + size + "/floor", passThroughFloor<MiB>, passThroughIterations);
}

}  // namespace

int main(int argc, char** argv) {
    ZelkOpenSSL session;  // providers loaded once, for both sides
    registerSize<1>(3, 20);
    registerSize<16>(1, 2);
    registerSize<128>(1, 1);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    crossCheck();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

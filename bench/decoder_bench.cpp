// Decoding response blocks of 1, 16 and 128 MiB of both procedures' kind:
// payloads gzip-compressed, then enveloped (PKCS#7, DES-EDE3-CBC, PEM) for the
// certificate of the fixture PSE, metadata in Base64. Next to the decoder the
// same payloads are decrypted and inflated without it, so the decoder's own
// share shows; a pass-through handle shows the scanner and inflater alone.
//
// Run: cmake --preset bench && cmake --build --preset bench &&
//      build/bench/bench/decoder_bench
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <zelkcrypt/zelkcert.h>
#include <zelkcrypt/zelkcertmanager.h>
#include <zelkcrypt/zelkcrypt.h>
#include <zelkcrypt/zelkxmldekodierer.h>
#include <zelkutil/base64.h>
#include <zelkutil/fehlercode.h>
#include <zelkutil/files.h>
#include <zelkutil/inflater.h>

using namespace zelk;
using namespace zelk::zelkcrypt;

namespace {

const char* const PIN = "123456";
const char* const VERFAHREN = "TadrinDatenabholung";
// Distinct payloads; the block repeats them, which costs the decoder the same.
const size_t DISTINCT = 64;

std::string dataPath(const std::string& name) { return std::string(ZELK_TEST_DATA_DIR) + "/" + name; }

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

// A wage record of about 96 KiB that compresses about 3:1.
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
struct Block {
    std::string text;
    std::vector<std::string> payloads;  // element contents as the handle gets them
    std::vector<std::string> metadata;  // Base64 element contents
    size_t elements = 0;
};

// The enveloped payloads (PEM), made once through files as the envelope class works.
const std::vector<std::string>& envelopes() {
    static std::vector<std::string> all = [] {
        std::vector<std::string> out;
        std::string dir = createTempDirName(std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp"));
        if (!createDir(dir, 0700)) fail("cannot create " + dir);
        ZelkCrypt crypt;
        for (size_t i = 0; i < DISTINCT; ++i) {
            std::string plain = gzip(record(static_cast<uint32_t>(i)));
            std::string in = getFullFilename(dir, "in");
            std::string env = getFullFilename(dir, "env");
            if (!writeBinary2File(in, reinterpret_cast<const unsigned char*>(plain.data()),
                                  plain.size())) {
                fail("cannot write " + in);
            }
            int rc = crypt.P7_envelopedEncrypt(in, env, dataPath("keys/a.cert.der"), CERT_ENCODING_DER,
                                               PKCS7_ENCODING_PEM, nullptr, nullptr);
            if (rc != 0) fail("envelope failed: " + std::to_string(rc));
            out.push_back(readAll(env));
        }
        deleteDirRecursive(dir, true, true);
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
    for (size_t i = 0; b.text.size() < target; ++i) {
        const std::string& payload = contents[i % contents.size()];
        std::string meta = b64("<Satz nr=\"" + std::to_string(i) + "\" art=\"Lohn\"/>");
        b.text += "<Metadaten>" + meta + "</Metadaten>\n<Datenpaket>" + payload + "</Datenpaket>\n";
        b.metadata.push_back(meta);
        b.payloads.push_back(payload);
        b.elements += 2;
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
        if (ZElKCertManager::getInstance()->createCertificate(dataPath("keys/pse_a"), c) != 0 || c == nullptr) {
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

void counters(benchmark::State& state, const Block& b, size_t outputBytes) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * b.text.size()));
    state.counters["elements"] = static_cast<double>(b.elements);
    state.counters["per_element"] = benchmark::Counter(static_cast<double>(b.elements),
                                                       benchmark::Counter::kIsIterationInvariantRate |
                                                           benchmark::Counter::kInvert);
    state.counters["out_MiB"] = static_cast<double>(outputBytes) / (1 << 20);
}

void decodeWith(benchmark::State& state, const ZElKCert* cert, const Block& b) {
    size_t outputBytes = 0;
    for (auto _ : state) {
        ZelkXMLDekodierer decoder;
        char* out = nullptr;
        zelk_fehlercode rc = decoder.dekodiere(cert, PIN, b.text.c_str(), &out, VERFAHREN);
        if (rc != ZELK_OK) {
            state.SkipWithError(("dekodiere: " + std::to_string(rc)).c_str());
            break;
        }
        outputBytes = std::strlen(out);
        std::free(out);
    }
    counters(state, b, outputBytes);
}

void BM_Decode(benchmark::State& state) {
    decodeWith(state, pseHandle(), block(static_cast<size_t>(state.range(0)), true));
}

void BM_DecodePassThrough(benchmark::State& state) {
    PassThroughCert cert;
    decodeWith(state, &cert, block(static_cast<size_t>(state.range(0)), false));
}

// The same work without the decoder: decrypt and inflate each payload,
// Base64-decode each metadata element.
void BM_DecryptInflate(benchmark::State& state) {
    const ZElKCert* cert = pseHandle();
    const Block& b = block(static_cast<size_t>(state.range(0)), true);
    size_t outputBytes = 0;
    std::vector<unsigned char> meta;
    unsigned char chunk[5000];
    for (auto _ : state) {
        outputBytes = 0;
        for (size_t i = 0; i < b.payloads.size(); ++i) {
            const std::string& m = b.metadata[i];
            meta.resize(BaseDecode::Base64DecodeGetLength(m.size()) + 1);
            outputBytes += BaseDecode::Base64Decode(meta.data(), m.data(), m.size());

            const std::string& p = b.payloads[i];
            unsigned char* plain = nullptr;
            unsigned int length = 0;
            if (cert->decrypt(PIN, reinterpret_cast<const unsigned char*>(p.data()),
                              static_cast<unsigned int>(p.size()), &plain, &length) != 0) {
                cert->freeMem(&plain);
                state.SkipWithError("decrypt failed");
                return;
            }
            std::string text;
            Inflater inflater;
            inflater.setInput(plain, length);
            while (inflater.getState() != Inflater::FINISHED) {
                size_t n = inflater.inflate(chunk, sizeof chunk);
                if (n == 0 && inflater.getState() != Inflater::FINISHED) break;
                text.append(reinterpret_cast<const char*>(chunk), n);
            }
            outputBytes += text.size();
            benchmark::DoNotOptimize(text.data());
            cert->freeMem(&plain);
        }
    }
    counters(state, b, outputBytes);
}

void sizes(benchmark::internal::Benchmark* b) {
    b->Arg(1)->Arg(16)->Arg(128)->Unit(benchmark::kMillisecond)->UseRealTime();
}

}  // namespace

BENCHMARK(BM_Decode)->Apply(sizes);
BENCHMARK(BM_DecryptInflate)->Apply(sizes);
BENCHMARK(BM_DecodePassThrough)->Apply(sizes);

BENCHMARK_MAIN();

// Key-store creation through the exported P12_create (fresh RSA-2048 key,
// self-signed v1 certificate with MD5, PKCS#12 in the key-store file form,
// both files written, then the round-trip check) against the bare OpenSSL
// calls that make the same two files: EVP_RSA_gen(2048), the same
// certificate, PKCS12_create with the same algorithms, iterations and MAC.
// A third row adds to the bare calls the check that P12_create ends with
// (both files read back, the key store parsed, an RSA round trip), a fourth
// is the key generation alone, which dominates all of them.
//
// The time of one RSA key generation spreads widely with the random numbers
// it draws. So that both sides do the same work, OpenSSL's random source is
// replaced in this program by a replayable one: creation i on every side
// draws the same numbers and so generates the same key, one of kKeys
// different keys in turn.
#define OPENSSL_SUPPRESS_DEPRECATED  // RAND_set_rand_method: the replay hook
#include "bench_support.h"

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs12.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <zelkcrypt/capi.h>
#include <zelkcrypt/res.h>
#include <zelkcrypt/zelkopenssl.h>
#include <zelkcrypt/zelkzertifikatparameter.h>

using namespace zelk::zelkcrypt;

namespace {

const char kPin[] = "123456";
const char kSince[] = "20200101000000Z";
const char kUntil[] = "99991231235959Z";
const long kSerial = 20200605;

ZelkZertifikatParameter parameters() {
    ZelkZertifikatParameter p(1);
    p.setzeSeriennummer(kSerial, "20200605140506789");
    p.setzeGueltigkeit(kSince, kUntil);
    p.setzeSubjektName("Erika Mustermann");
    p.setzeSubjektAdresse("DE", "Berlin", "Heidestrasse 17");
    p.setzeSubjektEmail("erika@example.de");
    p.setzeSubjektOrganisation(nullptr, nullptr);
    p.setzeSubjektBeschreibung("Benchmark");
    return p;
}

// Replay: splitmix64 from a seed set before each creation. For timing only;
// nothing made here is kept.
constexpr unsigned kKeys = 8;
uint64_t replayState = 0;

int replayBytes(unsigned char* buf, int num) {
    for (int i = 0; i < num; ++i) {
        if (i % 8 == 0) {
            uint64_t z = (replayState += 0x9E3779B97F4A7C15ull);
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
            replayState = z ^ (z >> 31);
        }
        buf[i] = static_cast<unsigned char>(replayState >> (8 * (i % 8)));
    }
    return 1;
}
int replaySeed(const void*, int) { return 1; }
int replayAdd(const void*, int, double) { return 1; }
int replayStatus() { return 1; }
const RAND_METHOD kReplay = {replaySeed, replayBytes, nullptr, replayAdd, replayBytes, replayStatus};

// nextKey: the numbers of key i (0, 1, ..., kKeys-1, 0, ...) on every side.
void nextKey(unsigned& i) { replayState = 0x5EED0000ull + (i++ % kKeys); }

struct ResTypeAsn1Time : ResPtrTrait<ASN1_GENERALIZEDTIME, ASN1_GENERALIZEDTIME_free> {};

// bareCreate: the same two files with plain OpenSSL calls; no check afterwards.
bool bareCreate(const std::string& certPath, const std::string& p12Path) {
    Res<ResTypeOpensslEVP_PKEYPtr> key(EVP_RSA_gen(2048));  // exponent 65537
    Res<ResTypeOpensslX509Ptr> x(X509_new());
    Res<ResTypeAsn1Time> t(ASN1_GENERALIZEDTIME_new());
    if (key.get() == nullptr || x.get() == nullptr || t.get() == nullptr) return false;
    X509_set_version(x.get(), X509_VERSION_1);
    ASN1_INTEGER_set(X509_get_serialNumber(x.get()), kSerial);
    ASN1_GENERALIZEDTIME_set_string(t.get(), kSince);
    X509_set1_notBefore(x.get(), t.get());
    ASN1_GENERALIZEDTIME_set_string(t.get(), kUntil);
    X509_set1_notAfter(x.get(), t.get());
    X509_set_pubkey(x.get(), key.get());
    X509_NAME* name = X509_get_subject_name(x.get());
    const char* const attributes[][2] = {{"CN", "Erika Mustermann"}, {"C", "DE"},
                                         {"L", "Berlin"},            {"streetAddress", "Heidestrasse 17"},
                                         {"O", "TADRIN"},            {"OU", "ZElK"},
                                         {"serialNumber", "20200605140506789"},
                                         {"distinguishedName", "erika@example.de"},
                                         {"description", "Benchmark"}};
    for (const auto& a : attributes)
        X509_NAME_add_entry_by_txt(name, a[0], MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(a[1]), -1, -1, 0);
    X509_set_issuer_name(x.get(), name);
    if (X509_sign(x.get(), key.get(), EVP_md5()) <= 0) return false;
    Res<ResTypeOpensslPKCS12Ptr> p12(PKCS12_create(kPin, nullptr, key.get(), x.get(), nullptr,
                                                   NID_pbe_WithSHA1And3_Key_TripleDES_CBC,
                                                   NID_pbe_WithSHA1And40BitRC2_CBC, 2048, -1, 0));
    if (p12.get() == nullptr || !PKCS12_set_mac(p12.get(), kPin, -1, nullptr, 8, 1, EVP_sha1())) return false;
    Res<ResTypeOpensslBIOPtr> certFile(BIO_new_file(certPath.c_str(), "wb"));
    Res<ResTypeOpensslBIOPtr> p12File(BIO_new_file(p12Path.c_str(), "wb"));
    return certFile.get() != nullptr && p12File.get() != nullptr && i2d_X509_bio(certFile.get(), x.get()) == 1 &&
           i2d_PKCS12_bio(p12File.get(), p12.get()) == 1 && BIO_flush(certFile.get()) > 0 &&
           BIO_flush(p12File.get()) > 0;
}

struct ResTypePKeyCtx : ResPtrTrait<EVP_PKEY_CTX, EVP_PKEY_CTX_free> {};

// bareCheck: the files read back and one PKCS#1 v1.5 round trip of 244 bytes.
bool bareCheck(const std::string& certPath, const std::string& p12Path) {
    Res<ResTypeOpensslBIOPtr> certFile(BIO_new_file(certPath.c_str(), "rb"));
    Res<ResTypeOpensslBIOPtr> p12File(BIO_new_file(p12Path.c_str(), "rb"));
    if (certFile.get() == nullptr || p12File.get() == nullptr) return false;
    Res<ResTypeOpensslX509Ptr> cert(d2i_X509_bio(certFile.get(), nullptr));
    Res<ResTypeOpensslPKCS12Ptr> p12(d2i_PKCS12_bio(p12File.get(), nullptr));
    EVP_PKEY* k = nullptr;
    X509* c = nullptr;
    if (cert.get() == nullptr || p12.get() == nullptr || PKCS12_parse(p12.get(), kPin, &k, &c, nullptr) != 1)
        return false;
    Res<ResTypeOpensslEVP_PKEYPtr> privateKey(k);
    Res<ResTypeOpensslX509Ptr> parsedCert(c);
    Res<ResTypeOpensslEVP_PKEYPtr> publicKey(X509_get_pubkey(cert.get()));
    Res<ResTypePKeyCtx> enc(EVP_PKEY_CTX_new(publicKey.get(), nullptr));
    Res<ResTypePKeyCtx> dec(EVP_PKEY_CTX_new(privateKey.get(), nullptr));
    unsigned char plain[244], encrypted[256], decrypted[256];
    std::memset(plain, 0x5A, sizeof plain);
    size_t e = sizeof encrypted, d = sizeof decrypted;
    return enc.get() != nullptr && dec.get() != nullptr && EVP_PKEY_encrypt_init(enc.get()) == 1 &&
           EVP_PKEY_CTX_set_rsa_padding(enc.get(), RSA_PKCS1_PADDING) == 1 &&
           EVP_PKEY_encrypt(enc.get(), encrypted, &e, plain, sizeof plain) == 1 &&
           EVP_PKEY_decrypt_init(dec.get()) == 1 && EVP_PKEY_CTX_set_rsa_padding(dec.get(), RSA_PKCS1_PADDING) == 1 &&
           EVP_PKEY_decrypt(dec.get(), decrypted, &d, encrypted, e) == 1 && d == sizeof plain &&
           std::memcmp(plain, decrypted, d) == 0;
}

// Paths: a fresh pair per creation, removed after the timed loop.
struct Paths {
    std::string cert, p12;
    explicit Paths(const char* side) {
        static unsigned n = 0;
        const std::string stem = bench::scratch().file(std::string(side) + std::to_string(++n));
        cert = stem + ".cer";
        p12 = stem + ".p12";
    }
};

void removeAll(const std::vector<Paths>& made) {
    for (const Paths& p : made) {
        std::remove(p.cert.c_str());
        std::remove(p.p12.c_str());
    }
}

void createZelk(benchmark::State& st) {
    static const ZelkZertifikatParameter p = parameters();
    std::vector<Paths> made;
    unsigned key = 0;
    auto once = [&] {
        nextKey(key);
        made.emplace_back("zelk");
        return P12_create(made.back().cert.c_str(), made.back().p12.c_str(), kPin, &p) == 0;
    };
    for (auto _ : st)
        if (!once()) return st.SkipWithError("P12_create failed");
    bench::report(st, 0, once);
    removeAll(made);
}

void createBare(benchmark::State& st) {
    std::vector<Paths> made;
    unsigned key = 0;
    auto once = [&] {
        nextKey(key);
        made.emplace_back("bare");
        return bareCreate(made.back().cert, made.back().p12);
    };
    for (auto _ : st)
        if (!once()) return st.SkipWithError("bare creation failed");
    bench::report(st, 0, once);
    removeAll(made);
}

void createBareChecked(benchmark::State& st) {
    std::vector<Paths> made;
    unsigned key = 0;
    auto once = [&] {
        nextKey(key);
        made.emplace_back("barecheck");
        return bareCreate(made.back().cert, made.back().p12) && bareCheck(made.back().cert, made.back().p12);
    };
    for (auto _ : st)
        if (!once()) return st.SkipWithError("bare creation or check failed");
    bench::report(st, 0, once);
    removeAll(made);
}

void keygenOnly(benchmark::State& st) {
    unsigned i = 0;
    auto once = [&] {
        nextKey(i);
        Res<ResTypeOpensslEVP_PKEYPtr> key(EVP_RSA_gen(2048));
        return key.get() != nullptr;
    };
    for (auto _ : st)
        if (!once()) return st.SkipWithError("key generation failed");
    bench::report(st, 0, once);
}

// sameKeys: the replay really gives every side the same key, P12_create's
// included.
bool sameKeys() {
    static const ZelkZertifikatParameter p = parameters();
    unsigned i = 0;
    nextKey(i);
    Res<ResTypeOpensslEVP_PKEYPtr> bare(EVP_RSA_gen(2048));
    i = 0;
    nextKey(i);
    Res<ResTypeOpensslEVP_PKEYPtr> again(EVP_RSA_gen(2048));
    Paths made("same");
    i = 0;
    nextKey(i);
    if (P12_create(made.cert.c_str(), made.p12.c_str(), kPin, &p) != 0) return false;
    Res<ResTypeOpensslBIOPtr> certFile(BIO_new_file(made.cert.c_str(), "rb"));
    Res<ResTypeOpensslX509Ptr> cert(certFile.get() != nullptr ? d2i_X509_bio(certFile.get(), nullptr) : nullptr);
    removeAll({made});
    return bare.get() != nullptr && again.get() != nullptr && cert.get() != nullptr &&
           EVP_PKEY_eq(bare.get(), again.get()) == 1 && EVP_PKEY_eq(bare.get(), X509_get0_pubkey(cert.get())) == 1;
}

}  // namespace

int main(int argc, char** argv) {
    ZelkOpenSSL session;  // providers loaded once, for both sides
    if (RAND_set_rand_method(&kReplay) != 1 || !sameKeys()) {
        std::fprintf(stderr, "the random source cannot be replayed: keys would differ between the sides\n");
        return 1;
    }
    const int iterations = 2 * kKeys;
    benchmark::RegisterBenchmark("keystore_create/zelk", createZelk)->Iterations(iterations)->UseRealTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("keystore_create/bare", createBare)->Iterations(iterations)->UseRealTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("keystore_create/bare+check", createBareChecked)->Iterations(iterations)->UseRealTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("keystore_create/keygen", keygenOnly)->Iterations(iterations)->UseRealTime()->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

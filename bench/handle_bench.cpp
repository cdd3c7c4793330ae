// Decryption of a 10 KiB envelope (Base64 with line breaks, as payload
// elements carry it) through a self-generated certificate handle,
// ZElKCertSEZOpenssl::decrypt from ZElKCertManager::createCertificate on the
// PSE folder tests/data/keys/pse_a, against the bare OpenSSL calls doing the
// same work in this process: a Base64 filter, d2i_PKCS7_bio and PKCS7_decrypt
// into a memory stream, the plaintext copied into a malloc buffer.
//
// The handle opens its key store anew on every call (read the PKCS#12 file,
// PKCS12_parse with the PIN: two PBE derivations of 2048 iterations and the
// MAC). The "bare" row decrypts with a key loaded once; the "bare+keystore"
// row reads and parses the key store on every call as the handle does, so
// the difference of the two is the cost of that.
#include "bench_support.h"

#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <zelkcrypt/res.h>
#include <zelkcrypt/zelkcert.h>
#include <zelkcrypt/zelkcertmanager.h>
#include <zelkcrypt/zelkopenssl.h>

#include "crypt/security/zelkcrypt_res.h"

using namespace zelk::zelkcrypt;

namespace {

const char kPin[] = "123456";
// Plaintext size whose envelope in Base64 with line breaks is about 10 KiB.
constexpr size_t kPlain = 7400;

void freeCertStack(STACK_OF(X509) * s) { sk_X509_free(s); }  // the certificates stay their owners'
struct ResTypeCertStack : ResPtrTrait<STACK_OF(X509), freeCertStack> {};

struct Keys {
    EVP_PKEY* key = nullptr;  // owned
    X509* cert = nullptr;     // owned
    ~Keys() {
        EVP_PKEY_free(key);
        X509_free(cert);
    }
};

// loadKeyStore: the key and certificate of the PKCS#12 file under the PIN.
bool loadKeyStore(const std::string& path, Keys& out) {
    Res<ResTypeOpensslBIOPtr> file(BIO_new_file(path.c_str(), "rb"));
    if (file.get() == nullptr) return false;
    Res<ResTypeOpensslPKCS12Ptr> p12(d2i_PKCS12_bio(file.get(), nullptr));
    return p12.get() != nullptr && PKCS12_parse(p12.get(), kPin, &out.key, &out.cert, nullptr) == 1;
}

struct Fixture {
    bench::Bytes plain, envelope;  // envelope: Base64 text with line breaks
    std::string pse, p12;
    Keys loaded;
    ZElKCert* handle = nullptr;  // owned by the handle table
    Fixture() {
        pse = std::string(ZELK_TEST_DATA_DIR) + "/keys/pse_a";
        p12 = pse + "/zelk_private.p12";
        plain = bench::randomBytes(kPlain, 7);
        Res<ResTypeOpensslBIOPtr> certFile(BIO_new_file(bench::fixture("a.cert.der").c_str(), "rb"));
        Res<ResTypeOpensslX509Ptr> cert(certFile.get() != nullptr ? d2i_X509_bio(certFile.get(), nullptr) : nullptr);
        Res<ResTypeCertStack> recipients(sk_X509_new_null());
        Res<ResTypeOpensslBIOPtr> in(BIO_new_mem_buf(plain.data(), static_cast<int>(plain.size())));
        if (cert.get() == nullptr || recipients.get() == nullptr || !sk_X509_push(recipients.get(), cert.get()))
            throw std::runtime_error("recipient certificate not read");
        Res<ResTypeOpensslPKCS7Ptr> p7(PKCS7_encrypt(recipients.get(), in.get(), EVP_des_ede3_cbc(), PKCS7_BINARY));
        Res<ResTypeOpensslBIOChainPtr> b64(BIO_push(BIO_new(BIO_f_base64()), BIO_new(BIO_s_mem())));
        if (p7.get() == nullptr || i2d_PKCS7_bio(b64.get(), p7.get()) != 1 || BIO_flush(b64.get()) <= 0)
            throw std::runtime_error("envelope not made");
        char* text = nullptr;
        const long n = BIO_get_mem_data(BIO_next(b64.get()), &text);
        envelope.assign(text, text + n);
        if (!loadKeyStore(p12, loaded)) throw std::runtime_error("key store not loaded");
        if (ZElKCertManager::getInstance()->createCertificate(pse, handle) != 0 || handle == nullptr)
            throw std::runtime_error("no handle for the PSE");
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

// bareDecrypt: the envelope opened with key and certificate given; the
// plaintext in a malloc buffer, as the handle returns it.
bool bareDecrypt(const bench::Bytes& envelope, EVP_PKEY* key, X509* cert, const bench::Bytes& expect) {
    Res<ResTypeOpensslBIOChainPtr> in(
        BIO_push(BIO_new(BIO_f_base64()), BIO_new_mem_buf(envelope.data(), static_cast<int>(envelope.size()))));
    Res<ResTypeOpensslPKCS7Ptr> p7(in.get() != nullptr ? d2i_PKCS7_bio(in.get(), nullptr) : nullptr);
    Res<ResTypeOpensslBIOPtr> out(BIO_new(BIO_s_mem()));
    if (p7.get() == nullptr || out.get() == nullptr || PKCS7_decrypt(p7.get(), key, cert, out.get(), 0) != 1)
        return false;
    char* data = nullptr;
    const long n = BIO_get_mem_data(out.get(), &data);
    Res<ResTypeMallocPtr<unsigned char>> copy(static_cast<unsigned char*>(std::malloc(n > 0 ? static_cast<size_t>(n) : 1)));
    if (copy.get() == nullptr) return false;
    std::memcpy(copy.get(), data, static_cast<size_t>(n));
    return static_cast<size_t>(n) == expect.size() && std::memcmp(copy.get(), expect.data(), expect.size()) == 0;
}

void fail(benchmark::State& st, const char* what) {
    ERR_clear_error();
    st.SkipWithError(what);
}

void handleDecrypt(benchmark::State& st) {
    Fixture& f = fixture();
    auto once = [&] {
        unsigned char* out = nullptr;
        unsigned int n = 0;
        const unsigned long rc = f.handle->decrypt(kPin, f.envelope.data(), static_cast<unsigned>(f.envelope.size()),
                                                   &out, &n);
        const bool ok = rc == 0 && n == f.plain.size() && std::memcmp(out, f.plain.data(), n) == 0;
        f.handle->freeMem(&out);
        return ok;
    };
    for (auto _ : st)
        if (!once()) return fail(st, "handle decryption failed");
    bench::report(st, f.envelope.size(), once);
}

void bareLoaded(benchmark::State& st) {
    Fixture& f = fixture();
    auto once = [&] { return bareDecrypt(f.envelope, f.loaded.key, f.loaded.cert, f.plain); };
    for (auto _ : st)
        if (!once()) return fail(st, "bare decryption failed");
    bench::report(st, f.envelope.size(), once);
}

void bareWithKeyStore(benchmark::State& st) {
    Fixture& f = fixture();
    auto once = [&] {
        Keys k;
        return loadKeyStore(f.p12, k) && bareDecrypt(f.envelope, k.key, k.cert, f.plain);
    };
    for (auto _ : st)
        if (!once()) return fail(st, "bare decryption failed");
    bench::report(st, f.envelope.size(), once);
}

void keyStoreOnly(benchmark::State& st) {
    Fixture& f = fixture();
    auto once = [&] {
        Keys k;
        return loadKeyStore(f.p12, k);
    };
    for (auto _ : st)
        if (!once()) return fail(st, "key store not loaded");
    bench::report(st, f.envelope.size(), once);
}

}  // namespace

int main(int argc, char** argv) {
    ZelkOpenSSL session;  // providers loaded once, for both sides
    fixture();
    const int iterations = 200;
    benchmark::RegisterBenchmark("handle_decrypt_10KiB/zelk", handleDecrypt)->Iterations(iterations)->UseRealTime()->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("handle_decrypt_10KiB/bare", bareLoaded)->Iterations(iterations)->UseRealTime()->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("handle_decrypt_10KiB/bare+keystore", bareWithKeyStore)->Iterations(iterations)->UseRealTime()->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("handle_decrypt_10KiB/keystore", keyStoreOnly)->Iterations(iterations)->UseRealTime()->Unit(benchmark::kMicrosecond);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

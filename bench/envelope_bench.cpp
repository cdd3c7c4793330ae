// Envelopes of 16 MiB through the exported P7_envelopedEncrypt and
// P7_envelopedDecrypt (file to file, PEM, DES-EDE3-CBC) against the bare
// OpenSSL calls doing the same work in this process: PKCS7_encrypt with
// DES-EDE3-CBC and PEM_write_bio_PKCS7, and d2i_PKCS12_bio, PKCS12_parse,
// PEM_read_bio_PKCS7 and PKCS7_decrypt. Both sides read the certificate or
// the key store from its file on every call, as the exported functions do.
#include "bench_support.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <zelkcrypt/capi.h>
#include <zelkcrypt/res.h>
#include <zelkcrypt/zelkopenssl.h>

#include "crypt/security/zelkcrypt_res.h"

using namespace zelk::zelkcrypt;

namespace {

// Serves both as the length of the plaintext file and as the byte count that every row hands to
// bench::report, so encrypt and decrypt figures relate to the same amount of plaintext.
constexpr size_t kInput = 16 * bench::kMiB;
const char kPin[] = "123456";

void freeCertStack(STACK_OF(X509) * s) { sk_X509_free(s); }  // the certificates stay their owners'
struct ResTypeCertStack : ResPtrTrait<STACK_OF(X509), freeCertStack> {};

// Input paths shared by the four rows and crossCheck. The envelope comes from the exported encrypt
// function, and both decrypt rows read that same file, so they do not depend on which encrypt rows
// ran.
struct Files {
    std::string plain, cert, p12, envelope;
    // The order matters: the plaintext file and the certificate path must exist before
    // P7_envelopedEncrypt is given them.
    Files() {
        plain = bench::scratch().file("plain.bin");
        bench::writeFile(plain, bench::randomBytes(kInput));
        cert = bench::fixture("a.cert.der");
        p12 = bench::fixture("a.p12");
        envelope = bench::scratch().file("plain.p7.pem");
        if (P7_envelopedEncrypt(plain.c_str(), envelope.c_str(), cert.c_str(), 0) != 0)
            throw std::runtime_error("fixture envelope not written");
    }
};

// Built on the first call and kept until the program ends. crossCheck makes that first call, so
// writing 16 MiB and encrypting it falls outside the timed loops.
const Files& files() {
    static const Files f;
    return f;
}

// bareEncrypt: the same envelope with the one-call OpenSSL form.
bool bareEncrypt(const std::string& in, const std::string& out, const std::string& certPath) {
    Res<ResTypeOpensslBIOPtr> certFile(BIO_new_file(certPath.c_str(), "rb"));
    if (certFile.get() == nullptr) return false;
    Res<ResTypeOpensslX509Ptr> cert(d2i_X509_bio(certFile.get(), nullptr));
    // Declared after cert and therefore destroyed before it: the stack holds a plain pointer and
    // must not outlive the certificate.
    Res<ResTypeCertStack> recipients(sk_X509_new_null());
    // sk_X509_push returns the new element count, so 0 means failure. It takes no reference of its
    // own, which is why freeCertStack releases the stack alone; freeing the elements too would
    // release cert twice.
    if (cert.get() == nullptr || recipients.get() == nullptr || !sk_X509_push(recipients.get(), cert.get()))
        return false;
    Res<ResTypeOpensslBIOPtr> input(BIO_new_file(in.c_str(), "rb"));
    if (input.get() == nullptr) return false;
    // PKCS7_BINARY keeps OpenSSL from translating line ends to MIME form, which would alter random
    // bytes and make the comparison in crossCheck fail.
    Res<ResTypeOpensslPKCS7Ptr> p7(PKCS7_encrypt(recipients.get(), input.get(), EVP_des_ede3_cbc(), PKCS7_BINARY));
    if (p7.get() == nullptr) return false;
    Res<ResTypeOpensslBIOPtr> output(BIO_new_file(out.c_str(), "wb"));
    // File output is buffered, so a write error may show up only at the flush; its result
    // therefore counts towards success.
    return output.get() != nullptr && PEM_write_bio_PKCS7(output.get(), p7.get()) == 1 && BIO_flush(output.get()) > 0;
}

bool bareDecrypt(const std::string& in, const std::string& out, const std::string& p12Path, const char* pin) {
    Res<ResTypeOpensslBIOPtr> p12File(BIO_new_file(p12Path.c_str(), "rb"));
    if (p12File.get() == nullptr) return false;
    Res<ResTypeOpensslPKCS12Ptr> p12(d2i_PKCS12_bio(p12File.get(), nullptr));
    EVP_PKEY* k = nullptr;
    X509* c = nullptr;
    if (p12.get() == nullptr || PKCS12_parse(p12.get(), pin, &k, &c, nullptr) != 1) return false;
    // A successful parse hands over ownership of k and c, so both go into owners at once, before
    // any of the early returns below.
    Res<ResTypeOpensslEVP_PKEYPtr> key(k);
    Res<ResTypeOpensslX509Ptr> cert(c);
    Res<ResTypeOpensslBIOPtr> input(BIO_new_file(in.c_str(), "rb"));
    if (input.get() == nullptr) return false;
    Res<ResTypeOpensslPKCS7Ptr> p7(PEM_read_bio_PKCS7(input.get(), nullptr, nullptr, nullptr));
    if (p7.get() == nullptr) return false;
    Res<ResTypeOpensslBIOPtr> output(BIO_new_file(out.c_str(), "wb"));
    // The certificate is used to pick the matching recipient entry in the envelope, and the key
    // then unwraps the content key.
    return output.get() != nullptr && PKCS7_decrypt(p7.get(), key.get(), cert.get(), output.get(), 0) == 1 &&
           BIO_flush(output.get()) > 0;
}

// Empties the OpenSSL error queue so that entries from this row do not linger into the next one.
// Callers return straight afterwards, which leaves the timed loop and skips bench::report.
void fail(benchmark::State& st, const char* what) {
    ERR_clear_error();
    st.SkipWithError(what);
}

void encryptZelk(benchmark::State& st) {
    const Files& f = files();
    const std::string out = bench::scratch().file("zelk.p7.pem");
    // The exported function signals success with 0, the bare helpers with true; each lambda turns
    // its result into a bool. The same lambda runs in the timed loop and is passed to
    // bench::report.
    auto once = [&] { return P7_envelopedEncrypt(f.plain.c_str(), out.c_str(), f.cert.c_str(), 0) == 0; };
    for (auto _ : st)
        if (!once()) return fail(st, "P7_envelopedEncrypt failed");
    bench::report(st, kInput, once);
}

void encryptBare(benchmark::State& st) {
    const Files& f = files();
    const std::string out = bench::scratch().file("bare.p7.pem");
    auto once = [&] { return bareEncrypt(f.plain, out, f.cert); };
    for (auto _ : st)
        if (!once()) return fail(st, "bare encryption failed");
    bench::report(st, kInput, once);
}

void decryptZelk(benchmark::State& st) {
    const Files& f = files();
    const std::string out = bench::scratch().file("zelk.plain");
    auto once = [&] { return P7_envelopedDecrypt(f.envelope.c_str(), out.c_str(), f.p12.c_str(), kPin) == 0; };
    for (auto _ : st)
        if (!once()) return fail(st, "P7_envelopedDecrypt failed");
    bench::report(st, kInput, once);
}

void decryptBare(benchmark::State& st) {
    const Files& f = files();
    const std::string out = bench::scratch().file("bare.plain");
    auto once = [&] { return bareDecrypt(f.envelope, out, f.p12, kPin); };
    for (auto _ : st)
        if (!once()) return fail(st, "bare decryption failed");
    bench::report(st, kInput, once);
}

// crossCheck: each side opens what the other wrote, so both do the same work.
void crossCheck() {
    const Files& f = files();
    const bench::Bytes plain = bench::readFile(f.plain);
    const std::string bareEnv = bench::scratch().file("check.bare.p7.pem");
    const std::string out1 = bench::scratch().file("check1.plain"), out2 = bench::scratch().file("check2.plain");
    // Evaluation runs left to right and stops at the first failure: bareEnv has to be written
    // before the library opens it, and out1 and out2 are read back only after both decryptions
    // succeeded.
    if (!bareEncrypt(f.plain, bareEnv, f.cert) ||
        P7_envelopedDecrypt(bareEnv.c_str(), out1.c_str(), f.p12.c_str(), kPin) != 0 ||
        !bareDecrypt(f.envelope, out2, f.p12, kPin) || bench::readFile(out1) != plain || bench::readFile(out2) != plain)
        throw std::runtime_error("envelopes of the library and of bare OpenSSL do not open each other");
}

}  // namespace

int main(int argc, char** argv) {
    // Declared first so that it outlives every OpenSSL call made from main.
    ZelkOpenSSL session;  // providers loaded once, for both sides
    crossCheck();
    // A fixed count replaces the benchmark library's own search for one: 2 iterations of 16 MiB
    // make 32 MiB per timed loop. Real time is used so that waiting for files counts too.
    const int iterations = 2;
    benchmark::RegisterBenchmark("envelope_encrypt_16MiB/zelk", encryptZelk)->Iterations(iterations)->UseRealTime();
    benchmark::RegisterBenchmark("envelope_encrypt_16MiB/bare", encryptBare)->Iterations(iterations)->UseRealTime();
    benchmark::RegisterBenchmark("envelope_decrypt_16MiB/zelk", decryptZelk)->Iterations(iterations)->UseRealTime();
    benchmark::RegisterBenchmark("envelope_decrypt_16MiB/bare", decryptBare)->Iterations(iterations)->UseRealTime();
    benchmark::Initialize(&argc, argv);
    // Initialize removes the flags it knows from argv, so anything left over is a mistyped or
    // unknown option.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// ZelkCrypt: raw RSA blocks with PKCS#1 v1.5 padding.
#include <zelkcrypt/zelkcrypt.h>

#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <zelkcrypt/res.h>

#include "crypt/security/zelkcrypt_res.h"

namespace zelk {
namespace zelkcrypt {

namespace {

// A missing key counts as not RSA, so callers need no null test of their own. An RSA-PSS key has a
// different base id and is refused too.
bool isRsa(EVP_PKEY* key) { return key != nullptr && EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA; }

// One PKCS#1 v1.5 operation; out has room for the modulus size. The output
// length, or -1.
int rsaBlock(EVP_PKEY* key, bool encrypt, const unsigned char* in, int inLength, unsigned char* out) {
    // A null input passes only with length 0. The output buffer is required in both directions.
    if (inLength < 0 || out == nullptr || (in == nullptr && inLength > 0)) return -1;
    Res<ResTypeOpensslEVP_PKEY_CTXPtr> ctx(EVP_PKEY_CTX_new(key, nullptr));
    if (ctx.get() == nullptr) return -1;
    if ((encrypt ? EVP_PKEY_encrypt_init(ctx.get()) : EVP_PKEY_decrypt_init(ctx.get())) <= 0) return -1;
    if (EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0) return -1;
    static const unsigned char none = 0;  // an empty input still needs an address
    const unsigned char* data = in != nullptr ? in : &none;
    // Goes in as the room in out and comes back as the bytes written. The full modulus size is
    // claimed for decryption too, so a caller must supply that much even for a short plaintext:
    // 256 bytes for a 2048-bit key, which can encrypt at most 256 - 11 = 245 bytes per block.
    size_t written = static_cast<size_t>(EVP_PKEY_get_size(key));
    int rc = encrypt ? EVP_PKEY_encrypt(ctx.get(), out, &written, data, static_cast<size_t>(inLength))
                     : EVP_PKEY_decrypt(ctx.get(), out, &written, data, static_cast<size_t>(inLength));
    // Decrypting an empty message gives length 0, which is a success; the callers therefore test n
    // >= 0.
    return rc > 0 ? static_cast<int>(written) : -1;
}

// The private key of a PKCS#12 file; the certificate too when cert is not NULL.
// OpenSSL 3 hands out the certificate only together with its key.
EVP_PKEY* parseP12(const ZelkOpenSSL* session, const std::string& path, const char* pin, X509** cert) {
    ZelkKey key(session);
    Res<ResTypeOpensslPKCS12Ptr> p12(key.readP12(path));
    if (p12.get() == nullptr) return nullptr;
    EVP_PKEY* pkey = nullptr;
    X509* x = nullptr;
    if (PKCS12_parse(p12.get(), pin, &pkey, &x, nullptr) != 1) return nullptr;
    // The certificate now belongs to the caller. *cert is written only after a successful parse,
    // so a caller must set it to null beforehand to recognise a failure.
    if (cert != nullptr)
        *cert = x;
    else
        X509_free(x);
    return pkey;
}

}  // namespace

int ZelkCrypt::RSA_publicEncrypt(EVP_PKEY* key, const unsigned char* in, int inLength, unsigned char* out) {
    if (!isRsa(key)) return RSA_NOT_RSA;
    int n = rsaBlock(key, true, in, inLength, out);
    if (n >= 0) return n;
    session->readOpenSSLErrorStack();
    return RSA_ENCRYPT_FAILED;
}

int ZelkCrypt::RSA_privateDecrypt(EVP_PKEY* key, const unsigned char* in, int inLength, unsigned char* out) {
    if (!isRsa(key)) return RSA_NOT_RSA;
    int n = rsaBlock(key, false, in, inLength, out);
    return n >= 0 ? n : RSA_DECRYPT_FAILED;
}

// With isP12 the path names a key store opened with pin; otherwise it names a DER certificate and
// pin is ignored. An unreadable file and a wrong PIN both end as RSA_NO_KEY.
int ZelkCrypt::RSA_publicEncrypt(const std::string& path, const unsigned char* in, int inLength, unsigned char* out,
                                 bool isP12, const char* pin) {
    Res<ResTypeOpensslX509Ptr> cert(nullptr);
    if (isP12) {
        X509* x = nullptr;
        // Parsed only to obtain the certificate; the private key is freed at the end of this
        // block, before the encryption.
        Res<ResTypeOpensslEVP_PKEYPtr> privateKey(parseP12(session, path, pin, &x));
        cert.reset(x);
    } else {
        ZelkKey key(session);
        cert.reset(key.readX509(path, CERT_ENCODING_DER));
    }
    if (cert.get() == nullptr) return RSA_NO_KEY;
    // X509_get_pubkey returns a reference of its own, so the key outlives the certificate released
    // next.
    Res<ResTypeOpensslEVP_PKEYPtr> publicKey(X509_get_pubkey(cert.get()));
    cert.reset();
    if (publicKey.get() == nullptr) return RSA_NO_PUBKEY;
    // The overload makes the RSA test, so a certificate with another key type gives RSA_NOT_RSA.
    return RSA_publicEncrypt(publicKey.get(), in, inLength, out);
}

int ZelkCrypt::RSA_privateDecrypt(const std::string& p12Path, const unsigned char* in, int inLength,
                                  unsigned char* out, const char* pin) {
    Res<ResTypeOpensslEVP_PKEYPtr> privateKey(parseP12(session, p12Path, pin, nullptr));
    if (privateKey.get() == nullptr) return RSA_NO_KEY;
    if (!isRsa(privateKey.get())) return RSA_NOT_RSA;
    int n = rsaBlock(privateKey.get(), false, in, inLength, out);
    return n >= 0 ? n : RSA_DECRYPT_FAILED;
}

}  // namespace zelkcrypt
}  // namespace zelk

// PKCS#7 helpers of the session: encoding guess, conversion to DER, the
// content-encryption set-up with a caller's key and two content-type tests.
#include <zelkcrypt/zelkopenssl.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <zelkcrypt/operationtracer.h>
#include <zelkutil/text.h>

#include "crypt/security/zelkcrypt_res.h"
#include "crypt/security/logtext.h"

// Gone from OpenSSL 3's reason list; 0.9.8's number (free in 3.0).
#ifndef PKCS7_R_MISSING_CERIPEND_INFO
#define PKCS7_R_MISSING_CERIPEND_INFO 103
#endif

namespace zelk {
namespace zelkcrypt {

namespace {

const char kPemHeader[] = "-----BEGIN PKCS7-----";
const unsigned int kPemHeaderLength = sizeof kPemHeader - 1;  // 21
const unsigned int kGuessWindow = 1024;

bool isBase64Char(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
           c == '=';
}
bool isLineBreak(unsigned char c) { return c == '\r' || c == '\n'; }
bool isWhitespace(unsigned char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

// Reports go to the queue under our own source name.
const char kSourceName[] = "crypt/security/zelkopenssl";
const char kDataInitFunc[] = "PKCS7_dataInit";

void report(int reason, int line) {
    ERR_new();
    ERR_set_debug(kSourceName, line, kDataInitFunc);
    ERR_set_error(ERR_LIB_PKCS7, reason, nullptr);
}
#define ZELK_P7_REPORT(reason) report((reason), __LINE__)

}  // namespace

PKCS7_ENCODING ZelkOpenSSL::PKCS7_guess_encoding(const unsigned char* data, unsigned int length) {
    if (data == nullptr) length = 0;
    unsigned int start = 0;
    while (start < length && isWhitespace(data[start])) ++start;
    unsigned int n = length - start;
    const unsigned char* rest = data == nullptr ? nullptr : data + start;
    if (n > kPemHeaderLength && std::memcmp(rest, kPemHeader, kPemHeaderLength) == 0) return PKCS7_ENCODING_PEM;
    while (n > 0 && isWhitespace(rest[n - 1])) --n;
    if (n > kGuessWindow) n = kGuessWindow;
    bool lineBreak = false;
    for (unsigned int i = 0; i < n; ++i) {
        unsigned char c = rest[i];
        if (isLineBreak(c)) {
            lineBreak = true;
        } else if (!isBase64Char(c) && c != '\t' && c != ' ') {
            return PKCS7_ENCODING_DER;
        }
    }
    return lineBreak ? PKCS7_ENCODING_BASE64 : PKCS7_ENCODING_BASE64_ONELINE;
}

int ZelkOpenSSL::PKCS7_checkAndConvert2der(const unsigned char* in, unsigned int inLength, unsigned char** out,
                                           unsigned int* outLength) const {
    OperationTracer tracer(logger, "P7check");
    tracer.log(getFormattedString(100, "Eingabe 0x%s (%d)", pointerText(in).c_str(), static_cast<int>(inLength))
                   .c_str());
    if (in == nullptr || out == nullptr || outLength == nullptr) {
        tracer.log(getFormattedString(100, "Ausgabe 0x%s (0x%s)", pointerText(out).c_str(),
                                      pointerText(outLength).c_str())
                       .c_str());
        return P7CONVERT_NULL_ARGUMENT;
    }
    // A length beyond int would make the memory stream measure the data itself.
    BIO* mem = inLength <= static_cast<unsigned int>(INT_MAX) ? BIO_new_mem_buf(in, static_cast<int>(inLength))
                                                               : nullptr;
    tracer.log(getFormattedString(100, "Eingabestrom 0x%s", pointerText(mem).c_str()).c_str());
    if (mem == nullptr) return P7CONVERT_NO_STREAM;
    Res<ResTypeOpensslBIOChainPtr> chain(mem);

    PKCS7* p7 = nullptr;
    PKCS7_ENCODING encoding = PKCS7_guess_encoding(in, inLength);
    switch (encoding) {
    case PKCS7_ENCODING_PEM:
        p7 = PEM_read_bio_PKCS7(mem, nullptr, nullptr, nullptr);
        tracer.log(getFormattedString(100, "PKCS#7 (PEM) 0x%s", pointerText(p7).c_str()).c_str());
        break;
    case PKCS7_ENCODING_DER:
        p7 = d2i_PKCS7_bio(mem, nullptr);
        tracer.log(getFormattedString(100, "PKCS#7 (DER) 0x%s", pointerText(p7).c_str()).c_str());
        break;
    default: {
        BIO* b64 = BIO_new(BIO_f_base64());
        if (b64 == nullptr) {
            tracer.log("Base64-Eingabestrom konnte nicht erzeugt werden.");
        } else {
            if (encoding == PKCS7_ENCODING_BASE64_ONELINE) BIO_set_flags(b64, BIO_FLAGS_BASE64_NO_NL);
            chain.release();
            chain.reset(BIO_push(b64, mem));
            p7 = d2i_PKCS7_bio(chain.get(), nullptr);
        }
        tracer.log(getFormattedString(100, "PKCS#7 (B64) 0x%s", pointerText(p7).c_str()).c_str());
        break;
    }
    }
    chain.reset();

    if (p7 == nullptr) {
        readOpenSSLErrorStack();
        return tracer.log(static_cast<int>(P7CONVERT_NO_PKCS7), "beendet");
    }
    Res<ResTypeOpensslPKCS7Ptr> object(p7);

    *out = nullptr;
    *outLength = 0;
    int result = P7CONVERT_NO_DER;
    int length = i2d_PKCS7(p7, nullptr);
    if (length >= 0) {
        unsigned char* buffer = static_cast<unsigned char*>(std::malloc(length > 0 ? length : 1));
        if (buffer == nullptr) {
            tracer.log("Spiecher f\374r Dekodierung PKCS7-Daten konnte nicht allokiert werden");
        } else {
            unsigned char* p = buffer;  // i2d advances p
            if (i2d_PKCS7(p7, &p) == length) {
                *out = buffer;
                *outLength = static_cast<unsigned int>(length);
                result = 0;
            } else {
                tracer.log("DER kodierte PKCS7-Daten konnten nicht gespeichert werden");
                std::free(buffer);
            }
        }
    }
    tracer.log(getFormattedString(100, "Ausgabe 0x%s (%d)", pointerText(*out).c_str(), static_cast<int>(*outLength))
                   .c_str());
    object.reset();
    if (result != 0) readOpenSSLErrorStack();
    return tracer.log(result, "beendet");
}

BIO* ZelkOpenSSL::PKCS7_dataInitX(PKCS7* p7, BIO* bio, unsigned char* key, int keyLength) {
    if (p7 == nullptr) {
        ZELK_P7_REPORT(ERR_R_PASSED_NULL_PARAMETER);
        return nullptr;
    }
    p7->state = PKCS7_S_HEADER;
    if (OBJ_obj2nid(p7->type) != NID_pkcs7_enveloped || p7->d.enveloped == nullptr) {
        ZELK_P7_REPORT(PKCS7_R_UNSUPPORTED_CONTENT_TYPE);
        return nullptr;
    }
    STACK_OF(PKCS7_RECIP_INFO)* recipients = p7->d.enveloped->recipientinfo;
    X509_ALGOR* algorithm = p7->d.enveloped->enc_data->algorithm;
    const EVP_CIPHER* cipher = p7->d.enveloped->enc_data->cipher;
    if (cipher == nullptr) {
        ZELK_P7_REPORT(PKCS7_R_CIPHER_NOT_INITIALIZED);
        return nullptr;
    }
    // The context reads the cipher's key length from key: a shorter key would
    // be read past its end, a longer one would be sent to recipients that
    // cannot use it.
    if (key == nullptr || keyLength != EVP_CIPHER_get_key_length(cipher)) {
        ZELK_P7_REPORT(ERR_R_PASSED_INVALID_ARGUMENT);
        return nullptr;
    }

    Res<ResTypeOpensslBIOChainPtr> filter(BIO_new(BIO_f_cipher()));
    if (filter.get() == nullptr) {
        ZELK_P7_REPORT(ERR_R_BIO_LIB);
        return nullptr;
    }
    EVP_CIPHER_CTX* ctx = nullptr;  // owned by the filter
    BIO_get_cipher_ctx(filter.get(), &ctx);

    ASN1_OBJECT_free(algorithm->algorithm);  // a no-op for the built-in objects
    algorithm->algorithm = OBJ_nid2obj(EVP_CIPHER_get_type(cipher));
    unsigned char iv[EVP_MAX_IV_LENGTH];
    int ivLength = EVP_CIPHER_get_iv_length(cipher);
    // Both are checked: a failed random fill must not pass as success.
    if (ivLength > 0 && RAND_bytes(iv, ivLength) <= 0) return nullptr;
    if (EVP_CipherInit_ex(ctx, cipher, nullptr, key, ivLength > 0 ? iv : nullptr, 1) <= 0) return nullptr;
    if (ivLength > 0) {
        if (algorithm->parameter == nullptr) {
            algorithm->parameter = ASN1_TYPE_new();
            if (algorithm->parameter == nullptr) return nullptr;
        }
        if (EVP_CIPHER_param_to_asn1(ctx, algorithm->parameter) < 0) return nullptr;
    }

    int count = sk_PKCS7_RECIP_INFO_num(recipients);
    size_t maxSize = 0;
    for (int i = 0; i < count; ++i) {
        PKCS7_RECIP_INFO* ri = sk_PKCS7_RECIP_INFO_value(recipients, i);
        if (ri->cert == nullptr) {
            ZELK_P7_REPORT(PKCS7_R_MISSING_CERIPEND_INFO);
            return nullptr;
        }
        Res<ResTypeOpensslEVP_PKEYPtr> pkey(X509_get_pubkey(ri->cert));
        if (pkey.get() == nullptr) return nullptr;
        int size = EVP_PKEY_get_size(pkey.get());
        if (size > 0 && static_cast<size_t>(size) > maxSize) maxSize = static_cast<size_t>(size);
    }
    Res<ResTypeOpensslMemPtr> encrypted(static_cast<unsigned char*>(OPENSSL_malloc(maxSize > 0 ? maxSize : 1)));
    if (encrypted.get() == nullptr) {
        ZELK_P7_REPORT(ERR_R_MALLOC_FAILURE);
        return nullptr;
    }
    for (int i = 0; i < count; ++i) {
        PKCS7_RECIP_INFO* ri = sk_PKCS7_RECIP_INFO_value(recipients, i);
        Res<ResTypeOpensslEVP_PKEYPtr> pkey(X509_get_pubkey(ri->cert));
        if (pkey.get() == nullptr) return nullptr;
        Res<ResTypeOpensslEVP_PKEY_CTXPtr> pctx(EVP_PKEY_CTX_new(pkey.get(), nullptr));
        size_t written = maxSize;
        bool ok = pctx.get() != nullptr && EVP_PKEY_encrypt_init(pctx.get()) > 0;
        // Key transport to an RSA recipient is PKCS#1 v1.5.
        if (ok && EVP_PKEY_get_base_id(pkey.get()) == EVP_PKEY_RSA)
            ok = EVP_PKEY_CTX_set_rsa_padding(pctx.get(), RSA_PKCS1_PADDING) > 0;
        if (!ok || EVP_PKEY_encrypt(pctx.get(), encrypted.get(), &written, key, static_cast<size_t>(keyLength)) <= 0 ||
            written == 0) {
            ZELK_P7_REPORT(ERR_R_EVP_LIB);
            return nullptr;
        }
        if (!ASN1_STRING_set(ri->enc_key, encrypted.get(), static_cast<int>(written))) {
            ZELK_P7_REPORT(ERR_R_MALLOC_FAILURE);
            return nullptr;
        }
    }
    encrypted.reset();

    if (bio == nullptr) {
        bio = BIO_new(BIO_s_mem());
        if (bio == nullptr) return nullptr;
        // Running dry is the end of the data, not a request to retry.
        BIO_set_mem_eof_return(bio, 0);
    }
    BIO_push(filter.get(), bio);
    return filter.release();
}

int ZelkOpenSSL::PKCS7_type_is_other(PKCS7* p7) {
    if (p7 == nullptr) return 0;
    switch (OBJ_obj2nid(p7->type)) {
    case NID_pkcs7_data:
    case NID_pkcs7_signed:
    case NID_pkcs7_enveloped:
    case NID_pkcs7_signedAndEnveloped:
    case NID_pkcs7_digest:
    case NID_pkcs7_encrypted:
        return 0;
    default:
        return 1;
    }
}

int ZelkOpenSSL::PKCS7_type_is_octet_string(PKCS7* p7) {
    if (!PKCS7_type_is_other(p7)) return 0;
    return p7->d.other != nullptr && p7->d.other->type == V_ASN1_OCTET_STRING ? 1 : 0;
}

}  // namespace zelkcrypt
}  // namespace zelk

#include <zelkcrypt/zelkcertsez.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/pkcs7.h>

#include <zelkcrypt/operationtracer.h>
#include <zelkcrypt/qvantoradapter.h>
#include <zelkcrypt/res.h>
#include <zelkcrypt/zelkcrypt.h>
#include <zelkcrypt/zelkkey.h>
#include <zelkcrypt/zelkopenssl.h>
#include <zelkutil/base64.h>
#include <zelkutil/exceptions.h>
#include <zelkutil/fehlercode.h>
#include <zelkutil/files.h>

#include "certificate/certlog.h"
#include "certificate/certres.h"

namespace zelk {
namespace zelkcrypt {

namespace {
const char* const PRIVATE_FILE = "zelk_private.p12";
const char* const PUBLIC_FILE = "zelk_public.cer";
const char OVK_HEADER[] = "-----BEGIN PRIVACY-ENHANCED MESSAGE-----";
const unsigned int OVK_HEADER_LENGTH = sizeof(OVK_HEADER) - 1;  // 40
}  // namespace

// ---- ZElKCertSEZ ----

ZElKCertSEZ::ZElKCertSEZ(const std::string& path, unsigned long h) : ZElKCert(h), psePath(path) { pinInfo = 3; }

ZElKCertSEZ::~ZElKCertSEZ() {}

const std::string& ZElKCertSEZ::getCertType() const { return CERT_TYPE; }

unsigned long ZElKCertSEZ::getPinStatus(int, int* status) const {
    if (status != nullptr) *status = 0;
    return 0;
}

unsigned long ZElKCertSEZ::signXML(const std::string&, const char*, const std::string&, std::string&) const {
    throw ZelkException("Fuer die XML-Signatur wird ein Tadrin-Portalzertifikat benoetigt.");
}

unsigned long ZElKCertSEZ::freeMem(unsigned char** buffer) const {
    if (buffer != nullptr && *buffer != nullptr) {
        std::free(*buffer);
        *buffer = nullptr;
    }
    return 0;
}

unsigned long ZElKCertSEZ::signData(std::string& signature, const char* pin, const unsigned char* data,
                                    unsigned int dataLength) const {
    OperationTracer tracer(logger, "ZElKCertSEZ::signData()");
    if (data == nullptr)
        return tracer.log(static_cast<unsigned long>(ZELK_GLOBAL_PARAMETER_INVALID),
                          "Eingabeparameter ung\374ltig: 'input' muss ungleich NULL sein");
    if (pin == nullptr)
        return tracer.log(static_cast<unsigned long>(ZELK_GLOBAL_PARAMETER_INVALID),
                          "Eingabeparameter ung\374ltig: PIN muss gesetzt sein.");

    Res<ResTypePkcs12> p12(getP12(pin));
    if (p12.get() == nullptr)
        return tracer.log(static_cast<unsigned long>(ZELK_CRYPT_KEYSTORE_ACCESS), "Fehler beim Zugriff auf die PSE");

    // Only this call's reasons may decide between a wrong PIN and a bad file.
    ERR_clear_error();
    EVP_PKEY* rawKey = nullptr;
    X509* rawCert = nullptr;
    int parsed = PKCS12_parse(p12.get(), pin, &rawKey, &rawCert, nullptr);
    p12.reset();
    Res<ResTypeEvpPKey> key(rawKey);
    Res<ResTypeX509> cert(rawCert);
    if (parsed != 1) {
        unsigned long e = ERR_get_error();
        logOpenSSLError(logger, e, "Fehler beim Zugriff auf die PSE");
        ERR_clear_error();
        return ERR_GET_REASON(e) == PKCS12_R_MAC_VERIFY_FAILURE ? ZELK_CRYPT_WRONG_PIN : ZELK_CRYPT_P12_PARSE;
    }
    if (cert.get() == nullptr)
        return tracer.log(static_cast<unsigned long>(ZELK_CRYPT_CERT_UNUSABLE), "X509-Zertifikat nicht vorhanden");
    if (key.get() == nullptr) {
        cert.reset();
        return tracer.log(static_cast<unsigned long>(ZELK_CRYPT_NO_PRIVATE_KEY), "Privater Schluessel nicht vorhanden");
    }

    // RSA with SHA-1, no certificates, content detached, signed as canonical
    // text (no PKCS7_BINARY). PKCS7_sign alone would pick SHA-256, so the
    // signer is added in a second step.
    const int flags = PKCS7_DETACHED | PKCS7_NOCERTS;
    Res<certres::ResTypePkcs7> p7;
    if (dataLength <= static_cast<unsigned int>(INT_MAX)) {
        Res<ResTypeOpensslBIOPtr> in(BIO_new_mem_buf(data, static_cast<int>(dataLength)));
        if (in.get() != nullptr) {
            p7.reset(PKCS7_sign(nullptr, nullptr, nullptr, in.get(), flags | PKCS7_PARTIAL));
            if (p7.get() != nullptr &&
                (PKCS7_sign_add_signer(p7.get(), cert.get(), key.get(), EVP_sha1(), flags) == nullptr ||
                 PKCS7_final(p7.get(), in.get(), flags) != 1))
                p7.reset();
        }
    }
    cert.reset();
    key.reset();
    if (p7.get() == nullptr) {
        logOpenSSLError(logger, ERR_get_error(), "Fehler beim Signieren der Daten");
        ERR_clear_error();
        return ZELK_CRYPT_SIGN_FAILED;
    }

    // DER through the Base64 filter: 64 characters and a line feed per line.
    Res<certres::ResTypeBioChain> chain(BIO_new(BIO_f_base64()));
    BIO* mem = BIO_new(BIO_s_mem());
    if (chain.get() == nullptr || mem == nullptr) {
        BIO_free(mem);
        return tracer.log(static_cast<unsigned long>(ZELK_CRYPT_NO_MEMORY), "Fehler beim Signieren der Daten");
    }
    BIO_push(chain.get(), mem);  // the chain owns mem from here
    if (i2d_PKCS7_bio(chain.get(), p7.get()) != 1 || BIO_flush(chain.get()) != 1) {
        logOpenSSLError(logger, ERR_get_error(), "Fehler beim Signieren der Daten");
        ERR_clear_error();
        return ZELK_CRYPT_SIGN_FAILED;
    }
    BUF_MEM* text = nullptr;  // owned by mem
    BIO_get_mem_ptr(mem, &text);
    signature.assign(text->data, text->length);
    return 0;
}

// ---- ZElKCertSEZOpenssl ----

const std::string& ZElKCertSEZOpenssl::ID() { return CERT_TYPE; }

ZElKCertSEZOpenssl::ZElKCertSEZOpenssl(const std::string& path, unsigned long h) : ZElKCertSEZ(path, h) {}

ZElKCertSEZOpenssl::~ZElKCertSEZOpenssl() {}

const std::string& ZElKCertSEZOpenssl::getCertType() const { return CERT_TYPE; }

unsigned long ZElKCertSEZOpenssl::getEncryptionCertificate(const char* pin, std::string& certificate) const {
    static const char* const context = "ZElKCertSEZOpenssl::getEncryptionCertificate";
    if (logger != nullptr)
        logger->log(context, pin != nullptr ? static_cast<long>(std::strlen(pin)) : -1L, "Gestartet", LOG_NO_VALUE);

    unsigned long result = 0;
    unsigned char* raw = nullptr;
    long length = readBinaryFromFile(getFullFilename(psePath, PUBLIC_FILE), &raw);
    Res<ResTypeMallocPtr<unsigned char>> file(raw);
    if (length < 1) {
        if (logger != nullptr) logger->log(context, LOG_NO_VALUE, "Einlesen fehlgeschlagen", length);
        result = ZELK_CRYPT_PUBLIC_CERT_UNREADABLE;
    } else {
        if (logger != nullptr) logger->log(context, LOG_NO_VALUE, "Eingelesen", length);
        size_t textLength = BaseEncode::Base64EncodeGetLength(static_cast<size_t>(length));
        Res<ResTypeMallocPtr<char>> text(static_cast<char*>(std::calloc(textLength + 1, 1)));
        if (text.get() == nullptr) {
            result = ZELK_CRYPT_NO_MEMORY;
        } else {
            size_t written = BaseEncode::Base64Encode(text.get(), file.get(), static_cast<size_t>(length));
            certificate.assign(text.get());
            if (logger != nullptr) logger->log(context, LOG_NO_VALUE, "Kodiert", static_cast<long>(written));
        }
    }
    if (logger != nullptr) logger->log(context, LOG_NO_VALUE, "Beendet", static_cast<long>(result));
    return result;
}

unsigned long ZElKCertSEZOpenssl::decrypt(const char* pin, const unsigned char* input, unsigned int inputLength,
                                          unsigned char** output, unsigned int* outputLength) const {
    if (output == nullptr || outputLength == nullptr) return ZELK_GLOBAL_PARAMETER_INVALID;
    if (input == nullptr) inputLength = 0;
    const std::string p12Path = getFullFilename(psePath, PRIVATE_FILE);

    if (inputLength > OVK_HEADER_LENGTH && std::memcmp(input, OVK_HEADER, OVK_HEADER_LENGTH) == 0) {
        const QVantorAdapter* adapter = QVantorAdapter::getInstance();
        int token = -1;
        int info = 0;
        unsigned long rc = adapter->init(&token, &info, p12Path);
        if (rc != 0) return rc;
        QVantorOvkInfo* message = nullptr;
        unsigned char* plain = nullptr;
        int plainLength = 0;
        rc = adapter->openOvk(&message, reinterpret_cast<const char*>(input), static_cast<int>(inputLength));
        if (rc == 0) {
            rc = adapter->decryptOvk(token, pin, message, &plain, &plainLength);
            adapter->closeOvk(message);
        }
        adapter->close(token);
        if (rc != 0) return rc;
        *output = plain;
        *outputLength = static_cast<unsigned int>(plainLength);
        return 0;
    }

    PKCS7_ENCODING encoding = ZelkOpenSSL::PKCS7_guess_encoding(input, inputLength);
    ZelkCrypt envelope;  // with a session of its own
    unsigned long rc = envelope.P7_envelopedDecrypt(input, inputLength, output, outputLength, p12Path, pin, encoding,
                                                 nullptr, nullptr);
    return rc != 0 ? ZelkCrypt::MapP7FehlerAufZelkFehler(rc) : 0;
}

PKCS12* ZElKCertSEZOpenssl::getP12(const char*) const {
    ZelkOpenSSL session;
    ZelkKey key(&session);
    return key.readP12(getFullFilename(psePath, PRIVATE_FILE));
}

}  // namespace zelkcrypt
}  // namespace zelk

#include <zelkcrypt/zelkcertfunctions.h>

#include <climits>
#include <cstring>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <zelkcrypt/operationtracer.h>
#include <zelkcrypt/qvantoradapter.h>
#include <zelkcrypt/res.h>
#include <zelkcrypt/resultcodes.h>
#include <zelkcrypt/zelkcertmanager.h>
#include <zelkcrypt/zelkkey.h>
#include <zelkcrypt/zelkopenssl.h>
#include <zelkutil/fehlercode.h>
#include <zelkutil/files.h>
#include <zelkutil/text.h>

#include "certificate/certres.h"
#include "certificate/zelkcertfunctions_internal.h"
#include "loadorder.h"

using namespace zelk;
using namespace zelk::zelkcrypt;

int GetPublicKey(unsigned long handle, const char* pin, std::string& publicKey) {
    OperationTracer tracer(load::capiLogger, "GetPublicKey");
    const ZElKCertManager* table = ZElKCertManager::getInstance();
    const ZElKCert* certificate = table != nullptr ? table->getCertificate(handle) : nullptr;
    if (certificate == nullptr) return ZELK_CRYPT_NO_CERT_OBJECT;

    std::string text;
    unsigned long rc = certificate->getEncryptionCertificate(pin, text);
    if (rc != 0) return static_cast<int>(rc);
    publicKey = "[B64|01|" + getFormattedString(32, "%06lu", static_cast<unsigned long>(text.size())) + "]" + text;
    return 0;
}

namespace {

// verifyDetached: PKCS7_verify of a detached signature over the content
// stream; only the given certificates may be the signer, none is checked
// against a chain of trust. True when the signature verifies.
bool verifyDetached(PKCS7* p7, STACK_OF(X509)* signers, BIO* content) {
    ERR_clear_error();
    return PKCS7_verify(p7, signers, nullptr, content, nullptr, PKCS7_NOVERIFY | PKCS7_NOINTERN) == 1;
}

}  // namespace

int validiereSignatur(const ZElKCert* certificate, const unsigned char* data, unsigned int dataLength,
                      const char* signature, int signatureLength) {
    Res<certres::ResTypePkcs7> p7;
    {
        Res<certres::ResTypeBioChain> chain(BIO_new(BIO_f_base64()));
        // A negative length would make the stream measure the text as a C
        // string, past the caller's bytes: no stream for it.
        BIO* text = signatureLength >= 0 ? BIO_new_mem_buf(signature, signatureLength) : nullptr;
        if (chain.get() == nullptr || text == nullptr) {
            BIO_free(text);
            return ZELK_CRYPT_NO_MEMORY;
        }
        BIO_push(chain.get(), text);  // the chain owns text from here
        p7.reset(d2i_PKCS7_bio(chain.get(), nullptr));
    }
    if (p7.get() == nullptr) return ZELK_CRYPT_NO_PKCS7;
    if (certificate == nullptr) return ZELK_CRYPT_CERT_UNUSABLE;

    std::string certText;
    certificate->getEncryptionCertificate(nullptr, certText);
    ZelkKey key;
    Res<ResTypeX509> cert(key.readX509(reinterpret_cast<const unsigned char*>(certText.data()),
                                       static_cast<unsigned int>(certText.size()), CERT_ENCODING_BASE64));
    if (cert.get() == nullptr) return ZELK_CRYPT_CERT_UNUSABLE;

    if (dataLength > static_cast<unsigned int>(INT_MAX)) return ZELK_CRYPT_NO_MEMORY;
    Res<ResTypeOpensslBIOPtr> content(BIO_new_mem_buf(data, static_cast<int>(dataLength)));
    Res<certres::ResTypeX509List> signers(sk_X509_new_null());
    if (content.get() == nullptr || signers.get() == nullptr || sk_X509_push(signers.get(), cert.get()) <= 0)
        return ZELK_CRYPT_NO_MEMORY;

    ZelkOpenSSL::registerAlgorithms();
    if (verifyDetached(p7.get(), signers.get(), content.get())) return 0;

    // signData signs the canonical text form, which PKCS7_verify does not
    // make of detached content; SMIME_crlf_copy is the conversion signing used.
    Res<ResTypeOpensslBIOPtr> again(BIO_new_mem_buf(data, static_cast<int>(dataLength)));
    Res<ResTypeOpensslBIOPtr> canonical(BIO_new(BIO_s_mem()));
    if (again.get() == nullptr || canonical.get() == nullptr || SMIME_crlf_copy(again.get(), canonical.get(), 0) != 1) {
        ERR_clear_error();
        return ZELK_CRYPT_SIGN_FAILED;
    }
    const char* canonicalData = nullptr;
    long canonicalLength = BIO_get_mem_data(canonical.get(), &canonicalData);
    bool same = canonicalLength == static_cast<long>(dataLength) &&
                (dataLength == 0 || std::memcmp(canonicalData, data, dataLength) == 0);
    bool valid = !same && verifyDetached(p7.get(), signers.get(), canonical.get());
    ERR_clear_error();
    return valid ? 0 : ZELK_CRYPT_SIGN_FAILED;
}

int PSE_to_P12(const char* pin, const char* sourcePse, const char* targetFolder) {
    OperationTracer tracer(load::capiLogger, "PSE_to_P12");
    if (pin == nullptr || sourcePse == nullptr) return tracer.log(-1, "Eingabeparameter ung\374ltig");
    if (pathExists(sourcePse) == 0) return RC_PSE_TO_P12 + 1;

    std::string folder = sourcePse;
    if (targetFolder != nullptr) {
        folder = targetFolder;
        if (pathExists(folder) == 0 && !createDir(folder, 0777)) return RC_PSE_TO_P12 + 2;
    }
    const std::string p12Path = getFullFilename(folder, "zelk_private.p12");
    const std::string certPath = getFullFilename(folder, "zelk_public.cer");
    if (pathExists(p12Path) != 0 || pathExists(certPath) != 0) return RC_PSE_TO_P12 + 3;

    // Neither file was there before: whatever a failure leaves of them is
    // unfinished and would make every retry fail with 0x200003.
    unsigned long rc = QVantorAdapter::getInstance()->convertPseToP12(sourcePse, p12Path, pin);
    if (rc != 0) {
        tracer.log(rc, "Konvrtierung von RSAPEM PSE nach PKCS12 fehlgeschlagen");
        deleteFile(p12Path);
        return RC_PSE_TO_P12 + 4;
    }
    ZelkKey key;
    if (key.P12_getX509(certPath, p12Path, pin) != 0) {
        deleteFile(p12Path);
        deleteFile(certPath);
        return RC_PSE_TO_P12 + 5;
    }
    return 0;
}

int doDecompressUNIXfile(const char* inputFile, const char* outputFile) {
    return static_cast<int>(QVantorAdapter::getInstance()->decompress(inputFile, outputFile));
}

int doDecompressUNIX(const char* inputFile, const char* outputFile) {
    return static_cast<int>(QVantorAdapter::getInstance()->decompress(inputFile, outputFile));
}

namespace zelk {
namespace zelkcrypt {

int decompressUNIXfile(const char* inputFile, const char* outputFile) {
    return doDecompressUNIXfile(inputFile, outputFile);
}

}  // namespace zelkcrypt
}  // namespace zelk

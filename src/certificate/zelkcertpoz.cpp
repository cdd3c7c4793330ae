#include <zelkcrypt/zelkcertpoz.h>

#include <cstdlib>

#include <zelkcrypt/qvantoradapter.h>
#include <zelkcrypt/res.h>
#include <zelkcrypt/resultcodes.h>
#include <zelkcrypt/zelkopenssl.h>
#include <zelkutil/exceptions.h>
#include <zelkutil/fehlercode.h>

namespace zelk {
namespace zelkcrypt {

const std::string& ZElKCertPOZ::ID() { return CERT_TYPE; }

ZElKCertPOZ::ZElKCertPOZ(const std::string& psePath, unsigned long h) : ZElKCert(h), token(0) {
    std::string path(psePath);
    int rc = QVantorAdapter::getInstance()->init(&token, &pinInfo, path);
    if (rc != 0) throw ZelkException(rc, "Fehler bei der Initialisierung eines Portalzertifikates");
}

ZElKCertPOZ::~ZElKCertPOZ() { QVantorAdapter::getInstance()->close(token); }

ZElKCertPOZ& ZElKCertPOZ::operator=(const ZElKCertPOZ& other) = default;

const std::string& ZElKCertPOZ::getCertType() const { return CERT_TYPE; }

unsigned long ZElKCertPOZ::getPinStatus(int keyType, int* status) const {
    return QVantorAdapter::getInstance()->getPinStatus(token, keyType, status);
}

unsigned long ZElKCertPOZ::getEncryptionCertificate(const char* pin, std::string& certificate) const {
    return QVantorAdapter::getInstance()->getEncryptionCertificate(token, pin, certificate);
}

unsigned long ZElKCertPOZ::signXML(const std::string& operation, const char* pin, const std::string& xml,
                                   std::string& signedXml) const {
    return QVantorAdapter::getInstance()->signXML(operation, token, pin, xml, signedXml);
}

namespace {
// The conversion's own codes in terms of zelk_fehlercode.
unsigned long mapConvertCode(int rc) {
    switch (rc) {
    case RC_P7_CONVERT + 2: return ZELK_CRYPT_NO_MEMORY;
    case RC_P7_CONVERT + 3: return ZELK_CRYPT_NO_PKCS7;
    case RC_P7_CONVERT + 4: return ZELK_CRYPT_DECRYPT_FAILED;
    default: return ZELK_GLOBAL_UNKNOWN;  // 0x218001 and anything unexpected
    }
}
}  // namespace

unsigned long ZElKCertPOZ::decrypt(const char* pin, const unsigned char* input, unsigned int inputLength,
                                   unsigned char** output, unsigned int* outputLength) const {
    if (output == nullptr || outputLength == nullptr) return ZELK_GLOBAL_PARAMETER_INVALID;
    ZelkOpenSSL session;
    unsigned char* der = nullptr;
    unsigned int derLength = 0;
    int rc = session.PKCS7_checkAndConvert2der(input, inputLength, &der, &derLength);
    Res<ResTypeMallocPtr<unsigned char>> derBuffer(der);
    if (rc != 0) return mapConvertCode(rc);

    int plainLength = 0;
    unsigned char* plain = nullptr;
    unsigned long result = QVantorAdapter::getInstance()->decrypt(token, pin, derBuffer.get(),
                                                                  static_cast<int>(derLength), &plain, &plainLength);
    if (result == 0) {
        *output = plain;
        *outputLength = static_cast<unsigned int>(plainLength);
    }
    return result;
}

unsigned long ZElKCertPOZ::freeMem(unsigned char** buffer) const {
    if (buffer == nullptr) return 0;
    unsigned long rc = QVantorAdapter::getInstance()->freeMem(*buffer);
    if (rc == 0) *buffer = nullptr;
    return rc;
}

unsigned long ZElKCertPOZ::signData(std::string&, const char*, const unsigned char*, unsigned int) const {
    throw ZelkException("F\374r die Signatur wird ein clientseitig erzeugtes Zertifikat ben\366tigt.");
}

}  // namespace zelkcrypt
}  // namespace zelk

#pragma once
// ZElKCertPOZ: a portal handle, served by a key store of the signature-token
// library through QVantorAdapter. Created and deleted by ZElKCertManager only.
#include <string>

#include <zelkcrypt/export.h>
#include <zelkcrypt/zelkcert.h>

namespace zelk {
namespace zelkcrypt {

class ZELK_EXPORT ZElKCertPOZ : public ZElKCert {
public:
    // ID: the type text "POZ"; lives until unload.
    static const std::string& ID();

    const std::string& getCertType() const override;
    unsigned long getPinStatus(int keyType, int* status) const override;
    unsigned long getEncryptionCertificate(const char* pin, std::string& certificate) const override;
    unsigned long signXML(const std::string& operation, const char* pin, const std::string& xml,
                          std::string& signedXml) const override;
    // decrypt: PKCS#7 in any encoding, converted to DER first; *output is
    // memory of the token library (give it back through freeMem).
    unsigned long decrypt(const char* pin, const unsigned char* input, unsigned int inputLength,
                          unsigned char** output, unsigned int* outputLength) const override;
    // freeMem: on 0 *buffer is set to NULL, otherwise it is left as it was.
    unsigned long freeMem(unsigned char** buffer) const override;
    // signData: always throws ZelkException; data signatures need a self-generated handle.
    unsigned long signData(std::string& signature, const char* pin, const unsigned char* data,
                           unsigned int dataLength) const override;

    // Member-wise copy of pinInfo, logger, handle and token.
    ZElKCertPOZ& operator=(const ZElKCertPOZ& other);

private:
    friend class ZElKCertManager;

    // ZElKCertPOZ: opens the token at psePath; throws ZelkException with the
    // adapter's code when it does not open.
    ZElKCertPOZ(const std::string& psePath, unsigned long handle);
    ZElKCertPOZ(const ZElKCertPOZ& other) = default;
    // Releases the token through the adapter, which must still exist.
    ~ZElKCertPOZ() override;

    static const std::string CERT_TYPE;  // "POZ"

    int token;  // the token library's handle, open for the object's whole life
};

}  // namespace zelkcrypt
}  // namespace zelk

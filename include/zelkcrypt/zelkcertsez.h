#pragma once
// Self-generated handles: a certificate that the library created itself and
// keeps in a PSE folder ("zelk_private.p12", "zelk_public.cer").
// Created and deleted by ZElKCertManager only.
#include <string>

#include <openssl/pkcs12.h>

#include <zelkcrypt/export.h>
#include <zelkcrypt/zelkcert.h>

namespace zelk {
namespace zelkcrypt {

// ZElKCertSEZ: what every self-generated handle shares, above all signData.
class ZELK_EXPORT ZElKCertSEZ : public ZElKCert {
public:
    const std::string& getCertType() const override;
    // getPinStatus: status 0 and result 0 for every key type.
    unsigned long getPinStatus(int keyType, int* status) const override;
    // signXML: always throws ZelkException; XML signatures need a portal handle.
    unsigned long signXML(const std::string& operation, const char* pin, const std::string& xml,
                          std::string& signedXml) const override;
    // freeMem: frees a buffer from decrypt with free() and sets *buffer NULL; returns 0.
    unsigned long freeMem(unsigned char** buffer) const override;
    // signData: detached PKCS#7 signature (RSA with SHA-1, no certificates, no
    // content; the data signed in canonical text form) as Base64 text with a
    // line feed after every 64 characters. 0, or 610001222, 610201111,
    // 610201106 (wrong PIN), 610201112, 610201200, 610201113, 610201104, 610201201.
    unsigned long signData(std::string& signature, const char* pin, const unsigned char* data,
                           unsigned int dataLength) const override;

protected:
    // ZElKCertSEZ: keeps the PSE folder path as given; pinInfo is 3.
    ZElKCertSEZ(const std::string& psePath, unsigned long handle);
    ZElKCertSEZ(const ZElKCertSEZ& other) = default;
    ~ZElKCertSEZ() override;

    // getP12: the parsed key store of the folder, or NULL; the caller frees it
    // with PKCS12_free. The PIN is checked when the structure is parsed.
    virtual PKCS12* getP12(const char* pin) const = 0;

    std::string psePath;  // the PSE folder itself (no "PSE" is appended)

private:
    static const std::string CERT_TYPE;  // "SEZ"
};

// ZElKCertSEZOpenssl: a self-generated handle read with the library's own code.
class ZELK_EXPORT ZElKCertSEZOpenssl : public ZElKCertSEZ {
public:
    // ID: the type text "SEZ-openssl", the same object getCertType returns.
    static const std::string& ID();

    const std::string& getCertType() const override;
    // getEncryptionCertificate: the bytes of "zelk_public.cer" as Base64 text
    // (the PIN is not used); 610201114 when the file is missing or empty.
    unsigned long getEncryptionCertificate(const char* pin, std::string& certificate) const override;
    // decrypt: a privacy-enhanced message through the token library, anything
    // else as PKCS#7 enveloped data. *output is malloc memory for freeMem; a
    // failed PKCS#7 decryption may leave one there too.
    unsigned long decrypt(const char* pin, const unsigned char* input, unsigned int inputLength,
                          unsigned char** output, unsigned int* outputLength) const override;

protected:
    PKCS12* getP12(const char* pin) const override;

private:
    friend class ZElKCertManager;

    ZElKCertSEZOpenssl(const std::string& psePath, unsigned long handle);
    ~ZElKCertSEZOpenssl() override;

    static const std::string CERT_TYPE;  // "SEZ-openssl"
};

}  // namespace zelkcrypt
}  // namespace zelk

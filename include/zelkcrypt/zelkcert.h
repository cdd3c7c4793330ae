#pragma once
// ZElKCert: the interface of every certificate handle. Handles are created and
// deleted only by ZElKCertManager; the host and the library use them through
// ZElKCert pointers. All results are zelk_fehlercode values, 0 = success.
#include <string>

#include <zelkcrypt/export.h>
#include <zelkutil/logger.h>

namespace zelk {
namespace zelkcrypt {

class ZElKCertManager;

class ZELK_EXPORT ZElKCert {
public:
    // The order of the virtual operations below is part of the interface.

    // getCertType: the class's type text; owned by the class, lives until unload.
    virtual const std::string& getCertType() const = 0;
    // getPinStatus: the PIN status of key type 0 (signature) or 1 (encryption).
    virtual unsigned long getPinStatus(int keyType, int* status) const = 0;
    // getEncryptionCertificate: the encryption certificate as Base64 text.
    virtual unsigned long getEncryptionCertificate(const char* pin, std::string& certificate) const = 0;
    // getFingerprint: lowercase hex MD5 digest of the encryption certificate's
    // public key; the certificate's own code when it cannot be obtained,
    // 610201200 when it cannot be read or digested.
    virtual unsigned long getFingerprint(const char* pin, std::string& fingerprint) const;
    // signXML: XML signature through a portal token.
    virtual unsigned long signXML(const std::string& operation, const char* pin, const std::string& xml,
                                  std::string& signedXml) const = 0;
    // decrypt: *output receives a buffer owned by this handle, given back only
    // through this handle's freeMem (also after a failure that left one).
    virtual unsigned long decrypt(const char* pin, const unsigned char* input, unsigned int inputLength,
                                  unsigned char** output, unsigned int* outputLength) const = 0;
    // freeMem: gives back a buffer from decrypt.
    virtual unsigned long freeMem(unsigned char** buffer) const = 0;
    // signData: detached PKCS#7 signature over the data as Base64 text.
    virtual unsigned long signData(std::string& signature, const char* pin, const unsigned char* data,
                                   unsigned int dataLength) const = 0;
    // decryptFile: decrypts a whole file into another; 610001001 when a file
    // cannot be read or written, else decrypt's code. Nothing is written on failure.
    virtual unsigned long decryptFile(const char* pin, const char* inputFile, const char* outputFile) const;

    unsigned long getHandle() const { return handle; }
    int getPinInfo() const { return pinInfo; }

    // Member-wise copy of pinInfo, logger and handle.
    ZElKCert& operator=(const ZElKCert& other);

protected:
    // ZElKCert: fetches the logger "zelk.crypt.certificate" and keeps the number.
    explicit ZElKCert(unsigned long handle);
    ZElKCert(const ZElKCert& other) = default;
    virtual ~ZElKCert();

    int pinInfo;     // PIN information number: the token library's, or 3
    Logger* logger;  // "zelk.crypt.certificate"; not owned, may be NULL
    unsigned long handle;  // number under which the handle table keeps the object

private:
    friend class ZElKCertManager;  // the only deleter
};

}  // namespace zelkcrypt
}  // namespace zelk

#include <zelkcrypt/zelkcert.h>

#include <sys/stat.h>

#include <cerrno>

#include <zelkcrypt/operationtracer.h>
#include <zelkcrypt/res.h>
#include <zelkcrypt/zelkkey.h>
#include <zelkutil/fehlercode.h>
#include <zelkutil/files.h>

namespace zelk {
namespace zelkcrypt {

// pinInfo is the subclass's to set; 0 only keeps it from being indeterminate.
ZElKCert::ZElKCert(unsigned long h)
    : pinInfo(0), logger(Logger::getInstance("zelk.crypt.certificate")), handle(h) {}

ZElKCert::~ZElKCert() {}

ZElKCert& ZElKCert::operator=(const ZElKCert& other) = default;

unsigned long ZElKCert::getFingerprint(const char* pin, std::string& fingerprint) const {
    std::string certificate;
    unsigned long rc = getEncryptionCertificate(pin, certificate);
    if (rc != 0) return rc;
    ZelkKey key;
    int fp = key.X509_getFingerprint(reinterpret_cast<const unsigned char*>(certificate.data()),
                                     static_cast<unsigned int>(certificate.size()), CERT_ENCODING_BASE64, fingerprint,
                                     FP_ALGORITHM_MD5);
    return fp == 0 ? 0 : ZELK_CRYPT_CERT_UNUSABLE;
}

unsigned long ZElKCert::decryptFile(const char* pin, const char* inputFile, const char* outputFile) const {
    OperationTracer tracer(logger, "ZElKCert::decryptFile");
    if (inputFile == nullptr || outputFile == nullptr) return ZELK_GLOBAL_UNKNOWN;

    unsigned char* data = nullptr;
    long length = readBinaryFromFile(inputFile, &data);
    Res<ResTypeMallocPtr<unsigned char>> fileBuffer(data);
    if (length < 0) return ZELK_GLOBAL_UNKNOWN;

    unsigned char* output = nullptr;
    unsigned int outputLength = 0;
    unsigned long rc = decrypt(pin, fileBuffer.get(), static_cast<unsigned int>(length), &output, &outputLength);
    fileBuffer.reset();
    if (rc != 0) {
        if (output != nullptr) freeMem(&output);
        return rc;
    }
    // A write that fails part-way must not leave cut plaintext behind where
    // there was no file before.
    struct stat st;
    const bool fresh = ::lstat(outputFile, &st) != 0 && errno == ENOENT;
    bool written = writeBinary2File(outputFile, output, outputLength);
    if (!written && fresh) deleteFile(outputFile);
    if (output != nullptr) freeMem(&output);
    return written ? 0 : ZELK_GLOBAL_UNKNOWN;
}

}  // namespace zelkcrypt
}  // namespace zelk

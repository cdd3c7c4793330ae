#pragma once
#include <string>

#include <openssl/bio.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <zelkcrypt/certencoding.h>
#include <zelkcrypt/export.h>
#include <zelkcrypt/zelkopenssl.h>
#include <zelkcrypt/zelkzertifikatparameter.h>
#include <zelkutil/fehlercode.h>

// FP_ALGORITHM: the digest of a fingerprint. Any value other than 0 and 1 is SHA-1.
enum FP_ALGORITHM : int {
    FP_ALGORITHM_MD5 = 0,   // 32 hex digits
    FP_ALGORITHM_SHA = 1,   // SHA-0, 40 hex digits
    FP_ALGORITHM_SHA1 = 2,  // 40 hex digits
};

// CERT_SIGALG: the digest with which P12_create signs the certificate.
enum CERT_SIGALG : int {
    CERT_SIGALG_MD5 = 0,   // md5WithRSAEncryption
    CERT_SIGALG_SHA1 = 1,  // sha1WithRSAEncryption
};

namespace zelk {
namespace zelkcrypt {

// ZelkKey: the key-store class. Creates, checks and re-protects PKCS#12 key
// stores, exports their certificate and reads certificates and their
// identifiers. Logs to "zelk.security.key". Certificates and PKCS#12 objects
// it returns are the caller's (X509_free, PKCS12_free).
class ZELK_EXPORT ZelkKey {
public:
    // ZelkKey: works over `session` (not owned, may be NULL). Without a
    // session it registers the algorithm tables itself.
    ZelkKey(const ZelkOpenSSL* session = nullptr);
    // Copies share the session.
    ZelkKey(const ZelkKey& other);
    ZelkKey& operator=(const ZelkKey& other);
    virtual ~ZelkKey();

    // readP12: the PKCS#12 structure of the file, or NULL when the file does
    // not open or holds none. Nothing is verified. Caller frees with PKCS12_free.
    PKCS12* readP12(const std::string& path) const;

    // readX509: one certificate from a stream, or NULL. The stream is consumed:
    // it is freed in every case and the caller must not touch it again.
    X509* readX509(BIO* stream, CERT_ENCODING encoding) const;
    // readX509: one certificate from a file, or NULL.
    X509* readX509(const std::string& path, CERT_ENCODING encoding) const;
    // readX509: one certificate from memory (not copied, not kept), or NULL.
    X509* readX509(const unsigned char* data, unsigned int length, CERT_ENCODING encoding) const;

    // X509_getFingerprint: lowercase hex digest of the certificate's
    // subjectPublicKey contents into `out` (cleared first). 0; 0x100001 when
    // no digest can be computed (out then stays empty). `encoding` is unused.
    int X509_getFingerprint(X509* certificate, CERT_ENCODING encoding, std::string& out,
                            FP_ALGORITHM algorithm) const;
    // X509_getFingerprint over a file or memory: 0, or 0x100001 when no
    // certificate is read (out unchanged).
    int X509_getFingerprint(const std::string& path, CERT_ENCODING encoding, std::string& out,
                            FP_ALGORITHM algorithm) const;
    int X509_getFingerprint(const unsigned char* data, unsigned int length, CERT_ENCODING encoding,
                            std::string& out, FP_ALGORITHM algorithm) const;

    // X509_getKeyID: the text of the subject's first serialNumber attribute.
    // 0; 0x110002 none or empty; 0x110003 no subject name.
    int X509_getKeyID(const X509* certificate, std::string& out) const;
    // X509_getKeyID over a file or memory: as above, 0x110001 when no
    // certificate is read (out unchanged).
    int X509_getKeyID(const std::string& path, CERT_ENCODING encoding, std::string& out) const;
    int X509_getKeyID(const unsigned char* data, unsigned int length, CERT_ENCODING encoding,
                      std::string& out) const;

    // X509_convertFromRsapem: writes the DER certificate inside an "rsapem"
    // file to the target. 0; 0x120001 source unreadable or empty; 0x120002
    // bad header; 0x120003 no certificate, or target not written.
    int X509_convertFromRsapem(const std::string& targetPath, const std::string& sourcePath) const;

    // P12_create: a new key store (fresh RSA-2048 key, self-signed v1
    // certificate) at p12Datei, the certificate as DER at certificatePath when
    // that is not empty. 0; 610001226, 610201016, 610201205, 610201206.
    zelk_fehlercode P12_create(const std::string& certificatePath, const std::string& p12Datei, const char* pin,
                               const ZelkZertifikatParameter& parameter, CERT_SIGALG sigAlg);

    // P12_check: proves by an RSA round trip that the key store's private key
    // matches `certificate` (NULL: the key store's own). The objects stay the
    // caller's. 0; 0x22000 to 0x22003.
    int P12_check(X509* certificate, PKCS12* p12, const char* pin) const;
    // P12_check over files; a missing or unreadable certificate file means
    // the key store's own certificate. 0; 0x21001, 0x21002 or the above.
    int P12_check(const std::string& certificatePath, const std::string& p12Path, const char* pin) const;

    // P12_changePin: re-protects the key store under newPin; the old file is
    // replaced only once the new one is complete. 0; 0x41001 to 0x41007.
    int P12_changePin(const std::string& p12Path, const char* oldPin, const char* newPin);

    // P12_getX509: writes the key store's certificate as DER to
    // certificatePath. 0; 0x81001 to 0x81005.
    int P12_getX509(const std::string& certificatePath, const std::string& p12Path, const char* pin) const;

    // getRSA_size: the RSA key's size in bytes, from a PKCS#12 file (isP12,
    // with the PIN) or a DER certificate file; -1 when there is none.
    int getRSA_size(const std::string& path, bool isP12, const char* pin) const;

    const ZelkOpenSSL* session;  // not owned; NULL when built without one
};

}  // namespace zelkcrypt
}  // namespace zelk

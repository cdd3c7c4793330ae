// ZelkKey: certificate reading, fingerprints, key identifiers, rsapem conversion.
#include <sys/stat.h>

#include <cerrno>
#include <climits>

#include <openssl/evp.h>
#include <openssl/objects.h>

#include <zelkcrypt/zelkkey.h>
#include <zelkutil/files.h>
#include <zelkutil/text.h>

#include "sha0.h"
#include "zelkkey_internal.h"
#include "zelkkey_res.h"

namespace zelk {
namespace zelkcrypt {

namespace {
const char kObject[] = "X509-Objekt";
const char kFingerprint[] = "X509_getFingerprint";
const char kKeyId[] = "X509_getKeyID";
const char kRsapem[] = "X509_convertFromRsapem";

constexpr int RC_FINGERPRINT_NO_CERT = 0x100001;
constexpr int RC_KEYID_NO_CERT = 0x110001;
constexpr int RC_KEYID_NO_SERIAL = 0x110002;
constexpr int RC_KEYID_NO_SUBJECT = 0x110003;
constexpr int RC_RSAPEM_READ = 0x120001;
constexpr int RC_RSAPEM_FORMAT = 0x120002;
constexpr int RC_RSAPEM_CERT = 0x120003;

// memoryStream: a read-only stream over data, or NULL (also for lengths a
// BIO cannot take: a negative int would make it measure the data as a C string).
BIO* memoryStream(const unsigned char* data, unsigned int length) {
    if (data == nullptr || length > static_cast<unsigned int>(INT_MAX)) return nullptr;
    return BIO_new_mem_buf(data, static_cast<int>(length));
}

// nothingAt: no entry at all at path (a link counts as one).
bool nothingAt(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}
}  // namespace

X509* ZelkKey::readX509(BIO* stream, CERT_ENCODING encoding) const {
    static const char ctx[] = "readX509";
    keyLogStart(ctx);
    Res<ResTypeKeyBioChain> chain(stream);  // consumed in every case
    BIO* b64 = nullptr;
    if (encoding == CERT_ENCODING_BASE64 || encoding == CERT_ENCODING_BASE64_PREFIXED) {
        // The prefix is skipped on files only; memory is read from its start.
        if (encoding == CERT_ENCODING_BASE64_PREFIXED && stream != nullptr && BIO_method_type(stream) != BIO_TYPE_MEM)
            (void)BIO_seek(stream, 15);
        b64 = BIO_new(BIO_f_base64());
        if (b64 == nullptr) {
            keyLogEndPointer(ctx, nullptr);
            return nullptr;
        }
        BIO_set_flags(b64, BIO_FLAGS_BASE64_NO_NL);
        chain.release();
        chain.reset(BIO_push(b64, stream));
    }
    X509* cert = nullptr;
    if (chain.get() != nullptr) {
        cert = d2i_X509_bio(chain.get(), nullptr);
        if (cert == nullptr) {
            // Once more from the start, now also accepting Base64 with line breaks.
            (void)BIO_reset(chain.get());
            if (b64 != nullptr) BIO_clear_flags(b64, BIO_FLAGS_BASE64_NO_NL);
            cert = d2i_X509_bio(chain.get(), nullptr);
        }
    }
    chain.reset();
    keyLogEndPointer(ctx, cert);
    return cert;
}

X509* ZelkKey::readX509(const std::string& path, CERT_ENCODING encoding) const {
    static const char ctx[] = "readX509file";
    keyLogStart(ctx);
    X509* cert = readX509(BIO_new_file(path.c_str(), "rb"), encoding);
    keyLogEndPointer(ctx, cert);
    return cert;
}

X509* ZelkKey::readX509(const unsigned char* data, unsigned int length, CERT_ENCODING encoding) const {
    static const char ctx[] = "readX509mem";
    keyLogStart(ctx);
    X509* cert = readX509(memoryStream(data, length), encoding);
    keyLogEndPointer(ctx, cert);
    return cert;
}

int ZelkKey::X509_getFingerprint(X509* certificate, CERT_ENCODING, std::string& out, FP_ALGORITHM algorithm) const {
    keyLogStart(kFingerprint, kObject);
    out.clear();
    // The contents of the subjectPublicKey BIT STRING (for RSA the
    // RSAPublicKey DER), as X509_pubkey_digest takes them.
    const ASN1_BIT_STRING* key = certificate != nullptr ? X509_get0_pubkey_bitstr(certificate) : nullptr;
    if (key == nullptr || ASN1_STRING_length(key) <= 0) return keyLogEnd(kFingerprint, RC_FINGERPRINT_NO_CERT);
    const unsigned char* bytes = ASN1_STRING_get0_data(key);
    const size_t length = static_cast<size_t>(ASN1_STRING_length(key));
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int mdLength = 0;
    if (algorithm == FP_ALGORITHM_SHA) {
        Sha0::digest(bytes, length, md);
        mdLength = Sha0::kDigestLength;
    } else {
        const EVP_MD* type = (algorithm == FP_ALGORITHM_MD5) ? EVP_md5() : EVP_sha1();
        if (type == nullptr || !EVP_Digest(bytes, length, md, &mdLength, type, nullptr))
            return keyLogEnd(kFingerprint, RC_FINGERPRINT_NO_CERT);
    }
    static const char hex[] = "0123456789abcdef";
    for (unsigned int i = 0; i < mdLength; ++i) {
        out += hex[md[i] >> 4];
        out += hex[md[i] & 0x0F];
    }
    return keyLogEnd(kFingerprint, 0);
}

int ZelkKey::X509_getFingerprint(const std::string& path, CERT_ENCODING encoding, std::string& out,
                                 FP_ALGORITHM algorithm) const {
    keyLogStart(kFingerprint, path);
    Res<ResTypeOpensslX509Ptr> cert(readX509(path, encoding));
    if (cert.get() == nullptr) return keyLogEnd(kFingerprint, RC_FINGERPRINT_NO_CERT);
    return keyLogEnd(kFingerprint, X509_getFingerprint(cert.get(), encoding, out, algorithm));
}

int ZelkKey::X509_getFingerprint(const unsigned char* data, unsigned int length, CERT_ENCODING encoding,
                                 std::string& out, FP_ALGORITHM algorithm) const {
    keyLogStart(kFingerprint, std::string());
    Res<ResTypeOpensslX509Ptr> cert(readX509(data, length, encoding));
    if (cert.get() == nullptr) return keyLogEnd(kFingerprint, RC_FINGERPRINT_NO_CERT);
    return keyLogEnd(kFingerprint, X509_getFingerprint(cert.get(), encoding, out, algorithm));
}

int ZelkKey::X509_getKeyID(const X509* certificate, std::string& out) const {
    keyLogStart(kKeyId, kObject);
    const X509_NAME* subject = certificate != nullptr ? X509_get_subject_name(certificate) : nullptr;
    if (subject == nullptr) return keyLogEnd(kKeyId, RC_KEYID_NO_SUBJECT);
    char buffer[1024];
    const int n = X509_NAME_get_text_by_NID(subject, NID_serialNumber, buffer, sizeof buffer);
    if (n < 1) return keyLogEnd(kKeyId, RC_KEYID_NO_SERIAL);
    out.assign(buffer, static_cast<size_t>(n));
    return keyLogEnd(kKeyId, 0);
}

int ZelkKey::X509_getKeyID(const std::string& path, CERT_ENCODING encoding, std::string& out) const {
    keyLogStart(kKeyId, path);
    Res<ResTypeOpensslX509Ptr> cert(readX509(path, encoding));
    if (cert.get() == nullptr) return keyLogEnd(kKeyId, RC_KEYID_NO_CERT);
    return keyLogEnd(kKeyId, X509_getKeyID(cert.get(), out));
}

int ZelkKey::X509_getKeyID(const unsigned char* data, unsigned int length, CERT_ENCODING encoding,
                           std::string& out) const {
    keyLogStart(kKeyId, std::string());
    Res<ResTypeOpensslX509Ptr> cert(readX509(data, length, encoding));
    if (cert.get() == nullptr) return keyLogEnd(kKeyId, RC_KEYID_NO_CERT);
    return keyLogEnd(kKeyId, X509_getKeyID(cert.get(), out));
}

int ZelkKey::X509_convertFromRsapem(const std::string& targetPath, const std::string& sourcePath) const {
    keyLogStart(kRsapem, getFormattedString(targetPath.size() + sourcePath.size() + 32, "von %s nach %s",
                                            sourcePath.c_str(), targetPath.c_str()));
    Logger* l = getKeyLogger();
    auto fail = [&](int code, const std::string& text) {
        if (l != nullptr) l->log(kRsapem, LOG_NO_VALUE, text, LOG_NO_VALUE);
        return keyLogEnd(kRsapem, code);
    };
    unsigned char* raw = nullptr;
    const long size = readBinaryFromFile(sourcePath, &raw);
    Res<ResTypeMallocPtr<unsigned char>> data(raw);
    if (size < 1) return fail(RC_RSAPEM_READ, "Fehler beim Einlesen der Quelldatei.");
    // Byte 1 is the first length byte of the outer element; the certificate
    // follows its length bytes and 7 more.
    long offset = -1;
    if (size >= 2) offset = (data.get()[1] < 0x80) ? 9 : ((data.get()[1] + 9) & 0x7F);
    if (offset < 0 || offset >= size)
        return fail(RC_RSAPEM_FORMAT, getFormattedString(128, "Ung\374ltiges Format der Quelldatei: size=%d, offset=%d.",
                                                         static_cast<int>(size), static_cast<int>(offset)));
    const unsigned char* der = data.get() + offset;
    const unsigned int derLength = static_cast<unsigned int>(size - offset);
    Res<ResTypeOpensslX509Ptr> cert(readX509(der, derLength, CERT_ENCODING_DER));
    if (cert.get() == nullptr) return fail(RC_RSAPEM_CERT, "Fehler beim Einlesen des Zertifikates.");
    // A write that fails part-way must not leave a cut certificate behind
    // where there was no file before.
    const bool fresh = nothingAt(targetPath);
    if (!writeBinary2File(targetPath, der, derLength)) {
        if (fresh) deleteFile(targetPath);
        return fail(RC_RSAPEM_CERT, "Fehler beim Schreiben der Zieldatei.");
    }
    return keyLogEnd(kRsapem, 0);
}

}  // namespace zelkcrypt
}  // namespace zelk

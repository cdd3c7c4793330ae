// ZelkKey: key-store check, PIN change, certificate export, key size.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <openssl/evp.h>

#include <zelkcrypt/operationtracer.h>
#include <zelkcrypt/zelkcrypt.h>
#include <zelkcrypt/zelkkey.h>
#include <zelkutil/random.h>

#include "zelkkey_internal.h"
#include "zelkkey_res.h"
#include "crypt/security/keystorecopy.h"

namespace zelk {
namespace zelkcrypt {

namespace {
const char kCheck[] = "P12_check";
const char kGetX509[] = "P12_getX509";

constexpr int RC_CHECK_NO_FILE = 0x21001;
constexpr int RC_CHECK_NO_P12 = 0x21002;
constexpr int RC_CHECK_NO_KEYS = 0x22000;
constexpr int RC_CHECK_ENCRYPT = 0x22001;
constexpr int RC_CHECK_DECRYPT = 0x22002;
constexpr int RC_CHECK_MISMATCH = 0x22003;

constexpr int RC_PIN_NULL = 0x41001;
constexpr int RC_PIN_NO_FILE = 0x41002;
constexpr int RC_PIN_NO_P12 = 0x41003;
constexpr int RC_PIN_NOT_CHANGED = 0x41004;
constexpr int RC_PIN_NOT_WRITABLE = 0x41005;
constexpr int RC_PIN_WRITE = 0x41006;
constexpr int RC_PIN_TOO_SHORT = 0x41007;
constexpr size_t kMinPinLength = 4;

constexpr int RC_X509_NO_FILE = 0x81001;
constexpr int RC_X509_NO_P12 = 0x81002;
constexpr int RC_X509_PARSE = 0x81003;
constexpr int RC_X509_NOT_CREATED = 0x81004;
constexpr int RC_X509_WRITE = 0x81005;

// PKCS#1 v1.5 needs 11 bytes of padding; the test block stays one byte below.
constexpr int kRoundTripSlack = 12;

bool isRsa(const EVP_PKEY* key) { return key != nullptr && EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA; }

bool writeAll(int fd, const unsigned char* p, size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// rewriteKeyStore: the PIN change proper, on the store opened as `opened`
// (taken over) at path; see keystorecopy.h for how it is locked, checked and
// replaced. The copy is written beside the store (at its real path when path
// is a link), gets the old file's mode and is renamed over the store only when
// complete. 0 or a PIN-change code.
int rewriteKeyStore(const std::string& path, BIO* opened, const char* oldPin, const char* newPin) {
    Res<ResTypeOpensslBIOPtr> first(opened);
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return RC_PIN_NOT_WRITABLE;
    const KeyStoreFolder folder{std::string(resolved)};
    std::free(resolved);
    // A name with no room for a distinct copy: refused before anything is touched.
    if (folder.copyName() == folder.storeName()) return RC_PIN_WRITE;
    if (folder.fd() < 0) return RC_PIN_NOT_WRITABLE;
    const LockedKeyStore store(folder, first.release());
    if (store.state() == LockedKeyStore::Gone) return RC_PIN_NO_FILE;
    if (store.state() != LockedKeyStore::Locked) return RC_PIN_NOT_WRITABLE;

    // Read and checked through the locked descriptor, which stays open (and
    // locked) until the copy has replaced it.
    Res<ResTypeOpensslPKCS12Ptr> p12(d2i_PKCS12_bio(store.stream(), nullptr));
    if (p12.get() == nullptr) return RC_PIN_NO_P12;
    // Keeps every algorithm, iteration count and the MAC digest; fresh salts.
    if (PKCS12_newpass(p12.get(), oldPin, newPin) != 1) return RC_PIN_NOT_CHANGED;
    unsigned char* raw = nullptr;
    const int length = i2d_PKCS12(p12.get(), &raw);
    Res<ResTypeKeyOpenSslBytes> der(raw);
    if (length <= 0 || der.get() == nullptr) return RC_PIN_WRITE;

    // The key store must be writable, as when it is rewritten in place.
    const int probe =
        ::openat(folder.fd(), folder.storeName().c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (probe < 0) return RC_PIN_NOT_WRITABLE;
    ::close(probe);
    KeyStoreCopy copy(folder);
    if (copy.fd() < 0) return RC_PIN_NOT_WRITABLE;
    // Owner-only until it is complete; the old file's mode just before the rename.
    const bool ok = writeAll(copy.fd(), der.get(), static_cast<size_t>(length)) && ::fsync(copy.fd()) == 0 &&
                    ::fchmod(copy.fd(), store.file().st_mode & 07777) == 0;
    return ok && copy.replace(store.fd()) ? 0 : RC_PIN_WRITE;
}

}  // namespace

int ZelkKey::P12_check(X509* certificate, PKCS12* p12, const char* pin) const {
    keyLogStart(kCheck);
    Res<ResTypeOpensslEVP_PKEYPtr> privateKey;
    Res<ResTypeOpensslX509Ptr> parsedCert;
    const bool parsed = parseKeyStore(p12, pin, &privateKey.get(), &parsedCert.get());
    X509* publicCert = certificate != nullptr ? certificate : parsedCert.get();
    Res<ResTypeOpensslEVP_PKEYPtr> publicKey(publicCert != nullptr ? X509_get_pubkey(publicCert) : nullptr);
    if (!parsed || !isRsa(publicKey.get()) || !isRsa(privateKey.get())) return keyLogEnd(kCheck, RC_CHECK_NO_KEYS);

    ZelkCrypt crypt(session);
    const int n = EVP_PKEY_get_size(publicKey.get());
    const int len = n - kRoundTripSlack;
    if (len <= 0) return keyLogEnd(kCheck, RC_CHECK_ENCRYPT);
    std::vector<unsigned char> plain(static_cast<size_t>(n)), encrypted(plain.size()), decrypted(plain.size());
    if (!RandomGenerator::getGenerator().generate(plain.data(), static_cast<size_t>(len)))
        return keyLogEnd(kCheck, RC_CHECK_ENCRYPT);
    const int e = crypt.RSA_publicEncrypt(publicKey.get(), plain.data(), len, encrypted.data());
    if (e < 0 || e > n) return keyLogEnd(kCheck, RC_CHECK_ENCRYPT);
    const int d = crypt.RSA_privateDecrypt(privateKey.get(), encrypted.data(), e, decrypted.data());
    if (d < 0 || d > len) return keyLogEnd(kCheck, RC_CHECK_DECRYPT);
    if (d != len || std::memcmp(plain.data(), decrypted.data(), static_cast<size_t>(len)) != 0)
        return keyLogEnd(kCheck, RC_CHECK_MISMATCH);
    return keyLogEnd(kCheck, 0);
}

int ZelkKey::P12_check(const std::string& certificatePath, const std::string& p12Path, const char* pin) const {
    keyLogStart(kCheck, certificatePath + "/" + p12Path);
    Res<ResTypeOpensslBIOPtr> certFile(BIO_new_file(certificatePath.c_str(), "rb"));
    Res<ResTypeOpensslBIOPtr> p12File(BIO_new_file(p12Path.c_str(), "rb"));
    if (p12File.get() == nullptr) return keyLogEnd(kCheck, RC_CHECK_NO_FILE);
    // No readable certificate file: the key store's own certificate is used.
    Res<ResTypeOpensslX509Ptr> cert(certFile.get() != nullptr ? d2i_X509_bio(certFile.get(), nullptr) : nullptr);
    Res<ResTypeOpensslPKCS12Ptr> p12(d2i_PKCS12_bio(p12File.get(), nullptr));
    if (p12.get() == nullptr) return keyLogEnd(kCheck, RC_CHECK_NO_P12);
    return keyLogEnd(kCheck, P12_check(cert.get(), p12.get(), pin));
}

int ZelkKey::P12_changePin(const std::string& p12Path, const char* oldPin, const char* newPin) {
    OperationTracer tracer(getKeyLogger(), "ZelkKey::P12_changePin");
    tracer.log(p12Path.c_str());
    if (oldPin == nullptr || newPin == nullptr) return RC_PIN_NULL;
    if (std::strlen(newPin) < kMinPinLength) return RC_PIN_TOO_SHORT;
    BIO* in = BIO_new_file(p12Path.c_str(), "rb");
    if (in == nullptr) return RC_PIN_NO_FILE;
    return rewriteKeyStore(p12Path, in, oldPin, newPin);
}

int ZelkKey::P12_getX509(const std::string& certificatePath, const std::string& p12Path, const char* pin) const {
    keyLogStart(kGetX509, certificatePath + "/" + p12Path);
    Res<ResTypeOpensslBIOPtr> in(BIO_new_file(p12Path.c_str(), "rb"));
    if (in.get() == nullptr) return keyLogEnd(kGetX509, RC_X509_NO_FILE);
    Res<ResTypeOpensslPKCS12Ptr> p12(d2i_PKCS12_bio(in.get(), nullptr));
    if (p12.get() == nullptr) return keyLogEnd(kGetX509, RC_X509_NO_P12);
    Res<ResTypeOpensslX509Ptr> cert;
    if (!parseKeyStore(p12.get(), pin, nullptr, &cert.get())) return keyLogEnd(kGetX509, RC_X509_PARSE);
    Res<ResTypeOpensslBIOPtr> out(BIO_new_file(certificatePath.c_str(), "wb"));
    if (out.get() == nullptr) return keyLogEnd(kGetX509, RC_X509_NOT_CREATED);
    if (cert.get() == nullptr || !i2d_X509_bio(out.get(), cert.get()) || BIO_flush(out.get()) <= 0)
        return keyLogEnd(kGetX509, RC_X509_WRITE);
    return keyLogEnd(kGetX509, 0);
}

int ZelkKey::getRSA_size(const std::string& path, bool isP12, const char* pin) const {
    Res<ResTypeOpensslEVP_PKEYPtr> key;
    if (isP12) {
        Res<ResTypeOpensslPKCS12Ptr> p12(readP12(path));
        if (p12.get() != nullptr) (void)parseKeyStore(p12.get(), pin, &key.get(), nullptr);
    } else {
        Res<ResTypeOpensslX509Ptr> cert(readX509(path, CERT_ENCODING_DER));
        if (cert.get() != nullptr) key.reset(X509_get_pubkey(cert.get()));
    }
    return isRsa(key.get()) ? EVP_PKEY_get_size(key.get()) : -1;
}

}  // namespace zelkcrypt
}  // namespace zelk

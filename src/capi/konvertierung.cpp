// KonvertiereWKey: a new PSE from a certificate and a private key in memory.
#include "capi/konvertierung.h"

#include <climits>
#include <cstring>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <zelkcrypt/capi.h>
#include <zelkcrypt/operationtracer.h>
#include <zelkcrypt/pse.h>
#include <zelkcrypt/res.h>
#include <zelkutil/fehlercode.h>
#include <zelkutil/files.h>
#include <zelkutil/text.h>

#include "capi/capiframe.h"
#include "capi/psefiles.h"
#include "crypt/security/bio.h"
#include "crypt/security/keystorecopy.h"
#include "crypt/security/keystoreform.h"

namespace zelk {
namespace zelkcrypt {

namespace {

constexpr int MIN_PIN_LENGTH = 4;

const char KEY_UNREADABLE[] = "Der private Schl\374ssel konnte nicht eingelesen werden";
const char CERT_UNREADABLE[] = "Das Zertifikat konnte nicht eingelesen werden";
const char PSE_CERT_UNREADABLE[] = "Das Zertifikat aus der PSE konnte nicht eingelesen werden";

// The loaders may be called without a session; the errors of the failed call then stay in the
// thread's OpenSSL queue.
void drain(const ZelkOpenSSL* session) {
    if (session != nullptr) session->readOpenSSLErrorStack();
}

// isPkcs8: whether stream, read again from its start, holds a PKCS#8
// PrivateKeyInfo. The errors of a failed read are dropped: it only asks.
bool isPkcs8(BIO* stream) {
    // On success BIO_reset returns 1 for memory streams but 0 for file streams, so only a negative
    // value counts as failure.
    if (BIO_reset(stream) < 0) return false;
    // The mark confines the later pop to errors of this probe; those queued earlier remain for the
    // caller to log.
    ERR_set_mark();
    Res<ResTypePkcs8> p8(d2i_PKCS8_PRIV_KEY_INFO_bio(stream, nullptr));
    ERR_pop_to_mark();
    return p8.get() != nullptr;
}

// fitsStream: a memory stream addresses at most INT_MAX bytes.
bool fitsStream(const std::string& bytes) { return bytes.size() <= static_cast<size_t>(INT_MAX); }

}  // namespace

int LoadPkeyZelk(const ZelkOpenSSL* session, BIO* stream, EVP_PKEY** key) {
    OperationTracer tracer(load::capiLogger, "LoadPkeyZelk");
    if (key == nullptr) return tracer.log(ZELK_CRYPT_KEYSTORE_FAILED, KEY_UNREADABLE);
    *key = stream != nullptr ? d2i_PrivateKey_bio(stream, nullptr) : nullptr;
    // The RSA test comes first, so an RSA key is kept in whichever form it came and the stream is
    // not read again. An EC key in PKCS#8 passes both tests, is freed here and ends in the failure
    // branch below.
    if (*key != nullptr && EVP_PKEY_get_base_id(*key) != EVP_PKEY_RSA && isPkcs8(stream)) {
        // The reader takes PKCS#8 of any algorithm, but only an RSA key makes
        // a PSE: PKCS#8 is left to LoadPkeyVesku, which refuses other
        // algorithms before anything is written.
        EVP_PKEY_free(*key);
        *key = nullptr;
    }
    if (*key == nullptr) {
        tracer.log(KEY_UNREADABLE);
        drain(session);
        return ZELK_CRYPT_KEYSTORE_FAILED;
    }
    return 0;
}

int LoadPkeyVesku(const ZelkOpenSSL* session, BIO* stream, EVP_PKEY** key) {
    OperationTracer tracer(load::capiLogger, "LoadPkeyVesku");
    if (key == nullptr) return tracer.log(ZELK_CRYPT_KEYSTORE_FAILED, KEY_UNREADABLE);
    *key = nullptr;
    // p8 must live until the inner key is decoded: algorithm and inner point into it and are not
    // freed separately.
    Res<ResTypePkcs8> p8(stream != nullptr ? d2i_PKCS8_PRIV_KEY_INFO_bio(stream, nullptr) : nullptr);
    if (p8.get() == nullptr) {
        tracer.log(KEY_UNREADABLE);
        drain(session);
        return ZELK_CRYPT_KEYSTORE_FAILED;
    }
    const ASN1_OBJECT* algorithm = nullptr;
    const unsigned char* inner = nullptr;
    int innerLength = 0;
    // The algorithm is compared before the inner bytes are parsed, so an EC key is refused with
    // its own message instead of the general "unreadable" one.
    if (!PKCS8_pkey_get0(&algorithm, &inner, &innerLength, nullptr, p8.get()) ||
        OBJ_obj2nid(algorithm) != NID_rsaEncryption) {
        tracer.log("Der private Schl\374ssel ist kein RSA-Schl\374ssel");
        return ZELK_CRYPT_KEYSTORE_FAILED;
    }
    // The OCTET STRING holds a PKCS#1 RSAPrivateKey.
    const unsigned char* p = inner;
    // The type is given as RSA because the inner bytes no longer name their algorithm; that stood
    // in the PKCS#8 wrapper.
    EVP_PKEY* rsa = d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, innerLength);
    if (rsa == nullptr) {
        tracer.log(KEY_UNREADABLE);
        drain(session);
        return ZELK_CRYPT_KEYSTORE_FAILED;
    }
    *key = rsa;
    return 0;
}

// Wraps the bytes in one memory stream and offers it to both loaders in turn. Each loader traces
// its own failure, so the log can show a failed LoadPkeyZelk although LoadPkey returns 0 in the
// end.
int LoadPkey(const ZelkOpenSSL* session, const std::string& keyBytes, EVP_PKEY** key) {
    OperationTracer tracer(load::capiLogger, "LoadPkey");
    if (key == nullptr) return tracer.log(ZELK_CRYPT_KEYSTORE_FAILED, KEY_UNREADABLE);
    *key = nullptr;
    // Must precede the stream, whose length is passed as an unsigned int: a larger size would be
    // cut by the cast.
    if (!fitsStream(keyBytes)) {
        tracer.log(KEY_UNREADABLE);
        return ZELK_CRYPT_KEYSTORE_FAILED;
    }
    Bio stream(keyBytes.data(), static_cast<unsigned int>(keyBytes.size()));
    if (stream.get() == nullptr) {
        tracer.log(KEY_UNREADABLE);
        return ZELK_CRYPT_KEYSTORE_FAILED;
    }
    int result = LoadPkeyZelk(session, stream.get(), key);
    if (result != 0) {
        // The first loader has consumed the stream, so without going back to the start the second
        // would see only what is left, often nothing.
        stream.reset();
        result = LoadPkeyVesku(session, stream.get(), key);
    }
    return result;
}

// Reads the public file of the folder and compares digests. The three results must stay apart: the
// caller reports 1 as already converted and 0 as another PSE, while -1 claims neither.
int AbgleicheZelkPseUndZertifikat(const ZelkOpenSSL* session, const std::string& pseFolder, X509* certificate) {
    OperationTracer tracer(load::capiLogger, "AbgleicheZelkPseUndZertifikat");
    Bio file(pse::publicFile(pseFolder), "rb");
    if (file.get() == nullptr) {
        tracer.log(PSE_CERT_UNREADABLE);
        return -1;
    }
    Res<ResTypeX509> own(d2i_X509_bio(file.get(), nullptr));
    if (own.get() == nullptr) {
        tracer.log(PSE_CERT_UNREADABLE);
        drain(session);
        return -1;
    }
    unsigned char ownDigest[64], givenDigest[64];
    // SHA-1 fills 20 of the 64 bytes, and X509_digest sets both lengths to 20; only that many
    // bytes are compared.
    unsigned int ownLength = sizeof ownDigest, givenLength = sizeof givenDigest;
    if (certificate == nullptr || !X509_digest(own.get(), EVP_sha1(), ownDigest, &ownLength) ||
        !X509_digest(certificate, EVP_sha1(), givenDigest, &givenLength)) {
        tracer.log("Der Hashwert der Zertifikate konnte nicht ermittelt werden");
        return -1;
    }
    if (ownLength != givenLength) return 0;
    return std::memcmp(ownDigest, givenDigest, ownLength) == 0 ? 1 : 0;
}

}  // namespace zelkcrypt
}  // namespace zelk

using namespace zelk;
using namespace zelk::zelkcrypt;

// Works in an order that spares the disk: PIN, certificate and target path are checked before the
// folder is created. Only then is the key read, the two files are written, and P12_check reads
// them back from disk. 0 is returned after that check alone; each failure before it returns a code
// and traces a message.
int KonvertiereWKey(const std::string& certificate, const std::string& privateKey, const char* pin,
                    const std::string& parent) {
    OperationTracer tracer(load::capiLogger, "KonvertiereWKey");
    if (pin == nullptr) {
        tracer.log("Die Pin muss angegeben werden!");
        return ZELK_CRYPT_PIN_MISSING;
    }
    // strlen counts bytes and needs the NULL test above it. "123" is refused, "1234" passes.
    if (std::strlen(pin) < static_cast<size_t>(MIN_PIN_LENGTH)) {
        tracer.log(getFormattedString(100, "Die Pin muss mindestens %d Zeichen lang sein!", MIN_PIN_LENGTH).c_str());
        return ZELK_CRYPT_PIN_TOO_SHORT;
    }

    // Declared before the certificate, key and PKCS#12 holders, so it is destroyed after them.
    ZelkOpenSSL session;
    if (!fitsStream(certificate)) {
        tracer.log(CERT_UNREADABLE);
        return ZELK_CRYPT_KEYSTORE_FAILED;
    }
    Bio certificateStream(certificate.data(), static_cast<unsigned int>(certificate.size()));
    if (certificateStream.get() == nullptr) {
        tracer.log(CERT_UNREADABLE);
        return ZELK_CRYPT_KEYSTORE_FAILED;
    }
    Res<ResTypeX509> x509(d2i_X509_bio(certificateStream.get(), nullptr));
    if (x509.get() == nullptr) {
        tracer.log(CERT_UNREADABLE);
        session.readOpenSSLErrorStack();
        return ZELK_CRYPT_KEYSTORE_FAILED;
    }

    // An existing "PSE" is never touched.
    const std::string psePath = pse::folder(parent);
    const char kind = pathExists(psePath);
    if (kind == 'd') {
        // An empty folder, a folder of unknown type and a PSE whose certificate cannot be compared
        // (-1) all fall through to the general refusal below.
        if (getPseType(psePath.c_str()) == PSE_TYPE_ZELK) {
            // Only the certificate is compared; the given private key is not read until the new
            // folder exists.
            const int same = AbgleicheZelkPseUndZertifikat(&session, psePath, x509.get());
            if (same == 1) {
                tracer.log("Der angegebene Schl\374ssel und das Zertifikat wurden bereists in eine ZElK-PSE konvertiert");
                return ZELK_CRYPT_ALREADY_CONVERTED;
            }
            if (same == 0) {
                tracer.log("Eine ZElK-PSE existiert bereits in dem Zielpfad");
                return ZELK_CRYPT_KEYSTORE_EXISTS;
            }
        }
        tracer.log("PSE existiert bereits als Ordner");
        return ZELK_CRYPT_KEYSTORE_EXISTS;
    }
    if (kind == 'f') {
        tracer.log("PSE existiert bereits als Datei");
        return ZELK_CRYPT_KEYSTORE_EXISTS;
    }
    // The guard is made only after success, so a failed createDir removes nothing that already
    // stood at this path.
    if (!createDir(psePath, pse::FOLDER_MODE)) {
        tracer.log("PSE-Ordner kann nicht erzeugt werden");
        return ZELK_CRYPT_KEYSTORE_FAILED;
    }
    // From here on every failure removes the new folder with what was written into it.
    Res<ResDirType> folderGuard(psePath);

    EVP_PKEY* loaded = nullptr;
    // LoadPkey leaves loaded NULL on failure, so there is nothing to free, and its loaders have
    // already drained the error queue.
    if (LoadPkey(&session, privateKey, &loaded) != 0) {
        tracer.log(KEY_UNREADABLE);
        return ZELK_CRYPT_KEYSTORE_FAILED;
    }
    // Takes over the key that LoadPkey handed out, so that the exits below free it.
    Res<ResTypeEvpPKey> key(loaded);
    Res<ResTypePkcs12> p12(createKeyStore(pin, key.get(), x509.get()));
    if (p12.get() == nullptr) {
        tracer.log("Der private Keystore konnte nicht erzeutg werden");
        session.readOpenSSLErrorStack();
        return ZELK_CRYPT_KEYSTORE_FAILED;
    }
    // x509 was decoded into an object of its own and no longer needs the stream.
    certificateStream.close();
    key.reset();  // the PKCS#12 object holds its own copy

    const std::string privatePath = pse::privateFile(psePath);
    const std::string publicPath = pse::publicFile(psePath);
    {
        Res<ResTypeOpensslBIOPtr> out(createKeyStoreFile(privatePath, nullptr));
        // The flush belongs to the test: buffered bytes may reach the disk only here, so a full
        // disk can show up this late. The enclosing block then closes the file before P12_check
        // opens it.
        if (out.get() == nullptr || i2d_PKCS12_bio(out.get(), p12.get()) != 1 || BIO_flush(out.get()) != 1) {
            tracer.log("Der private Keystore konnte nicht gespeichert werden");
            session.readOpenSSLErrorStack();
            return ZELK_CRYPT_KEYSTORE_FAILED;
        }
    }
    {
        Bio out(publicPath, "wb");
        // Written as DER, the form in which AbgleicheZelkPseUndZertifikat reads it back when a
        // later call finds this folder.
        if (out.get() == nullptr || i2d_X509_bio(out.get(), x509.get()) != 1 || BIO_flush(out.get()) != 1) {
            tracer.log("Das \366ffentliche Zertifikat konnte nicht gespeichert werden");
            session.readOpenSSLErrorStack();
            return ZELK_CRYPT_KEYSTORE_FAILED;
        }
    }
    // The exported function opens both files by path with a session of its own, so it tests what
    // was stored and not the objects in memory. The certificate path comes first.
    if (P12_check(publicPath.c_str(), privatePath.c_str(), pin) != 0) {
        tracer.log("Die konvertierte PSE ist nicht in Ordnung");
        return ZELK_CRYPT_KEYSTORE_FAILED;
    }
    // Must stay the last step: released earlier, a failed check would leave the folder behind, and
    // the next attempt would end with ZELK_CRYPT_KEYSTORE_EXISTS.
    folderGuard.release();
    return 0;
}

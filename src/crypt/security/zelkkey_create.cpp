// ZelkKey::P12_create: a new key store with a fresh RSA key and a self-signed
// certificate.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>

#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <zelkcrypt/operationtracer.h>
#include <zelkcrypt/zelkkey.h>
#include <zelkutil/clock.h>
#include <zelkutil/files.h>
#include <zelkutil/text.h>

#include "zelkkey_internal.h"
#include "zelkkey_res.h"
#include "crypt/security/keystorecopy.h"
#include "crypt/security/keystoreform.h"

namespace zelk {
namespace zelkcrypt {

namespace {

// The new key: 2048-bit RSA, exponent 65537. The file form is keystoreform's.
constexpr int kRsaBits = 2048;
constexpr unsigned long kRsaExponent = 65537;
constexpr size_t kMinPinLength = 4;

const char kKeyGenFailed[] = "Schl\374sselerzeugung: RSA-Schl\374sselpaar kann nicht erzeugt werden";
const char kSignFailed[] = "Schl\374sselerzeugung: Fehler beim Signieren des Zertifikates";
const char kP12Failed[] = "Schl\374sselerzeugung: Fehler beim Erstellen des PKCS#12-Objektes";
const char kOpenFailed[] = "Schl\374sselerzeugung: Datei kann nicht erzeugt werden";
const char kWriteFailed[] = "Schl\374sselerzeugung: PKCS#12-Datei kann nicht geschrieben werden";
const char kCheckFailed[] = "Schl\374sselerzeugung: Schl\374sseltest ist fehlgeschlagen";

// generateRsaKey: a fresh RSA key pair, or NULL.
EVP_PKEY* generateRsaKey() {
    Res<ResTypeKeyPKeyCtx> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    Res<ResTypeKeyBignum> e(BN_new());
    if (ctx.get() == nullptr || e.get() == nullptr || !BN_set_word(e.get(), kRsaExponent)) return nullptr;
    if (EVP_PKEY_keygen_init(ctx.get()) <= 0 || EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), kRsaBits) <= 0 ||
        EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx.get(), e.get()) <= 0)
        return nullptr;
    EVP_PKEY* key = nullptr;
    if (EVP_PKEY_keygen(ctx.get(), &key) <= 0) return nullptr;
    return key;
}

// addSubjectAttribute: appends one attribute as a set of its own. The string
// type and the size limits are those of OpenSSL's per-attribute table with
// every string type allowed (PrintableString, else T61String, else
// BMPString, else UTF8String), applied here rather than through the
// process-wide string mask, which the host shares. A text the rules refuse
// leaves the attribute out.
void addSubjectAttribute(X509_NAME* name, const char* attribute, const std::string& utf8) {
    if (utf8.empty()) return;
    const int nid = OBJ_txt2nid(attribute);
    const ASN1_OBJECT* obj = OBJ_nid2obj(nid);
    if (nid == NID_undef || obj == nullptr) return;
    unsigned long mask = B_ASN1_PRINTABLESTRING | B_ASN1_T61STRING | B_ASN1_BMPSTRING | B_ASN1_UTF8STRING;
    long minSize = -1, maxSize = -1;
    if (const ASN1_STRING_TABLE* row = ASN1_STRING_TABLE_get(nid)) {
        mask = row->mask;
        minSize = row->minsize;
        maxSize = row->maxsize;
    }
    ASN1_STRING* raw = nullptr;
    if (utf8.size() > static_cast<size_t>(INT32_MAX) ||
        ASN1_mbstring_ncopy(&raw, reinterpret_cast<const unsigned char*>(utf8.data()), static_cast<int>(utf8.size()),
                            MBSTRING_UTF8, mask, minSize, maxSize) < 0)
        return;
    Res<ResTypeKeyAsn1String> value(raw);
    (void)X509_NAME_add_entry_by_OBJ(name, obj, ASN1_STRING_type(value.get()), ASN1_STRING_get0_data(value.get()),
                                     ASN1_STRING_length(value.get()), -1, 0);
}

// fillCertificate: version 1, serial, validity as GeneralizedTime, public
// key, subject and issuer. Settings that fail leave their element as it was.
void fillCertificate(X509* x, EVP_PKEY* key, const ZelkZertifikatParameter& p) {
    (void)X509_set_version(x, X509_VERSION_1);
    (void)ASN1_INTEGER_set(X509_get_serialNumber(x), p.getSeriennummer());
    Res<ResTypeKeyGeneralizedTime> t(ASN1_GENERALIZEDTIME_new());
    if (t.get() != nullptr && ASN1_GENERALIZEDTIME_set_string(t.get(), p.getGueltigSeit().c_str()))
        (void)X509_set1_notBefore(x, t.get());
    if (t.get() != nullptr && ASN1_GENERALIZEDTIME_set_string(t.get(), p.getGueltigBis().c_str()))
        (void)X509_set1_notAfter(x, t.get());
    (void)X509_set_pubkey(x, key);
    X509_NAME* subject = X509_get_subject_name(x);
    addSubjectAttribute(subject, "CN", p.getSubjektName());
    addSubjectAttribute(subject, "C", p.getSubjektLand());
    addSubjectAttribute(subject, "L", p.getSubjektOrt());
    addSubjectAttribute(subject, "streetAddress", p.getSubjektAdresse());
    addSubjectAttribute(subject, "O", p.getSubjektOrganisation());
    addSubjectAttribute(subject, "OU", p.getSubjektAbteilung());
    addSubjectAttribute(subject, "serialNumber", p.getSubjektSeriennummer());
    // The e-mail text goes into distinguishedName (2.5.4.49).
    addSubjectAttribute(subject, "distinguishedName", p.getSubjektEmail());
    addSubjectAttribute(subject, "description", p.getSubjektBeschreibung());
    (void)X509_set_issuer_name(x, subject);
}

bool pathTaken(const std::string& path, char& kind) {
    kind = pathExists(path);
    if (kind != 0) return true;
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;  // anything else there: a link, a device, ...
}

}  // namespace

zelk_fehlercode ZelkKey::P12_create(const std::string& certificatePath, const std::string& p12Datei, const char* pin,
                                    const ZelkZertifikatParameter& parameter, CERT_SIGALG sigAlg) {
    OperationTracer tracer(getKeyLogger(), "ZelkKey::P12_create");
    tracer.log((certificatePath + " / " + p12Datei).c_str());

    const zelk_fehlercode valid = parameter.validiereParameter();
    if (valid != ZELK_OK)
        return static_cast<zelk_fehlercode>(tracer.log(static_cast<int>(valid), "Die Zertifikat-Parameter sind nicht g\374ltig"));
    char kind = 0;
    if (pathTaken(p12Datei, kind)) {
        const std::string text =
            getFormattedString(100, "Der Pfad existiert bereits (%s)!", kind == 'd' ? "Verzeichnis" : "Datei");
        tracer.log(text.c_str());
        return ZELK_CRYPT_KEYSTORE_FAILED;
    }
    if (pin == nullptr) {
        tracer.log("Die Pin muss angegeben werden!");
        return ZELK_CRYPT_PIN_MISSING;
    }
    if (std::char_traits<char>::length(pin) < kMinPinLength) {
        const std::string text =
            getFormattedString(100, "Die Pin muss mindestens %d Zeichen lang sein!", static_cast<int>(kMinPinLength));
        tracer.log(text.c_str());
        return ZELK_CRYPT_PIN_TOO_SHORT;
    }

    // Mixed into OpenSSL's pool, which seeds itself from the system as well.
    const std::uint64_t now = static_cast<std::uint64_t>(Clock::now().seconds);
    unsigned char seed[8];
    for (int i = 0; i < 8; ++i) seed[i] = static_cast<unsigned char>(now >> (8 * i));
    RAND_seed(seed, sizeof seed);

    auto fail = [&tracer](const char* text) {
        tracer.log(text);
        return ZELK_CRYPT_KEYSTORE_FAILED;
    };

    Res<ResTypeOpensslEVP_PKEYPtr> key(generateRsaKey());
    Res<ResTypeOpensslX509Ptr> cert(X509_new());
    if (key.get() == nullptr || cert.get() == nullptr) return fail(kKeyGenFailed);

    fillCertificate(cert.get(), key.get(), parameter);

    const EVP_MD* md = nullptr;
    if (sigAlg == CERT_SIGALG_MD5) {
        md = EVP_md5();
    } else if (sigAlg == CERT_SIGALG_SHA1) {
        md = EVP_sha1();
    } else {
        tracer.log(getFormattedString(100, "Ung\374ltiger Signaturalgorithmus %d f\374r das Zertifikat.",
                                      static_cast<int>(sigAlg))
                       .c_str());
        return fail(kSignFailed);
    }
    if (md == nullptr || X509_sign(cert.get(), key.get(), md) <= 0) return fail(kSignFailed);

    Res<ResTypeOpensslPKCS12Ptr> p12(createKeyStore(pin, key.get(), cert.get()));
    if (p12.get() == nullptr) return fail(kP12Failed);

    {
        Res<ResTypeOpensslBIOPtr> certFile(certificatePath.empty() ? nullptr
                                                                   : BIO_new_file(certificatePath.c_str(), "wb"));
        if (!certificatePath.empty() && certFile.get() == nullptr) return fail(kOpenFailed);
        int p12Fd = -1;
        Res<ResTypeOpensslBIOPtr> p12File(createKeyStoreFile(p12Datei, &p12Fd));
        if (p12File.get() == nullptr) return fail(kOpenFailed);
        // A rewrite of an earlier store of this name killed before its
        // rename may have left its copy beside it. Under the new store's
        // lock: a rewrite of the new store that got in first keeps its copy.
        const KeyStoreFolder folder(p12Datei);
        if (lockKeyStore(p12Fd)) (void)removeKeyStoreCopy(folder);
        if (!certificatePath.empty() && (!i2d_X509_bio(certFile.get(), cert.get()) || BIO_flush(certFile.get()) <= 0))
            return fail(kWriteFailed);
        if (!i2d_PKCS12_bio(p12File.get(), p12.get()) || BIO_flush(p12File.get()) <= 0) return fail(kWriteFailed);
    }  // both files closed before they are read back

    if (P12_check(certificatePath, p12Datei, pin) != 0) return fail(kCheckFailed);
    return ZELK_OK;
}

}  // namespace zelkcrypt
}  // namespace zelk

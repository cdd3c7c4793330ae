// ZelkKey: class frame, key logger, start and end lines, key-store reading.
#include <zelkcrypt/zelkkey.h>

#include <openssl/err.h>
#include <openssl/pkcs7.h>

#include <zelkutil/text.h>

#include "zelkkey_internal.h"
#include "zelkkey_res.h"
#include "crypt/security/logtext.h"

namespace zelk {
namespace zelkcrypt {

namespace {
const char kClass[] = "ZelkKey";
const char kStart[] = "* * *  START  * * *";

// Guards the constructor and destructor lines only; the keyLog functions write whenever there is a
// logger.
bool tracing(const Logger* l) { return l != nullptr && l->isTraceEnabled(); }
}  // namespace

Logger* getKeyLogger() {
    static Logger* cached = nullptr;
    if (cached == nullptr) cached = Logger::getInstance("zelk.security.key");
    return cached;
}

void keyLogStart(const char* context, const std::string& message) {
    Logger* l = getKeyLogger();
    if (l != nullptr) l->log(context, LOG_NO_VALUE, message, LOG_NO_VALUE);
}

void keyLogStart(const char* context) { keyLogStart(context, kStart); }

// Returns result unchanged so that an operation can log and return in one statement. The code is
// written as eight hex digits: 0x21001 appears as 0x00021001, and -1 as 0xffffffff.
int keyLogEnd(const char* context, int result) {
    Logger* l = getKeyLogger();
    if (l != nullptr)
        l->log(context, LOG_NO_VALUE, getFormattedString(100, "* * *   END   * * *     0x%08x", result), result);
    return result;
}

void keyLogEndPointer(const char* context, const void* result) {
    Logger* l = getKeyLogger();
    if (l != nullptr)
        l->log(context, LOG_NO_VALUE, "* * *   END   * * *     0x" + pointerText(result), LOG_NO_VALUE);
}

ZelkKey::ZelkKey(const ZelkOpenSSL* s) : session(s) {
    if (tracing(getKeyLogger())) getKeyLogger()->constructorBegin(kClass);
    // Without a session nothing here guarantees that the algorithms are registered, so the key
    // object does it itself.
    if (session == nullptr) ZelkOpenSSL::registerAlgorithms();
    if (tracing(getKeyLogger())) getKeyLogger()->constructorEnd(kClass);
}

// A copy writes no constructor lines and does not register algorithms again, although its
// destructor does log.
ZelkKey::ZelkKey(const ZelkKey& other) = default;
ZelkKey& ZelkKey::operator=(const ZelkKey& other) = default;

ZelkKey::~ZelkKey() {
    if (tracing(getKeyLogger())) getKeyLogger()->destructorBegin(kClass);
    if (tracing(getKeyLogger())) getKeyLogger()->destructorEnd(kClass);
}

// The caller owns the result. Null stands for both a file that cannot be opened and one that does
// not decode. No PIN is involved yet: the MAC and the encrypted contents are dealt with when the
// store is parsed.
PKCS12* ZelkKey::readP12(const std::string& path) const {
    static const char ctx[] = "readP12file";
    keyLogStart(ctx);
    PKCS12* p12 = nullptr;
    Res<ResTypeOpensslBIOPtr> file(BIO_new_file(path.c_str(), "rb"));
    if (file.get() != nullptr) p12 = d2i_PKCS12_bio(file.get(), nullptr);
    keyLogEndPointer(ctx, p12);
    return p12;
}

// Key-store parsing. The key store pairs its key and its certificate through
// the localKeyID attribute: the first localKeyID seen names the pair, and
// only bags that carry it give the key or the certificate. (OpenSSL 3's
// PKCS12_parse pairs by key instead and returns no certificate when the key
// is not asked for.)
namespace {

struct BagWalk {
    const char* pass;
    // For key and cert alike, null means not wanted. Otherwise the target must start as null,
    // because a filled target means the item has been found and later matches are passed over.
    EVP_PKEY** key;
    X509** cert;
    ASN1_OCTET_STRING* keyId = nullptr;  // owned
    ~BagWalk() { ASN1_OCTET_STRING_free(keyId); }
};

bool walkBags(const STACK_OF(PKCS12_SAFEBAG) * bags, BagWalk& w, int depth);

bool walkBag(const PKCS12_SAFEBAG* bag, BagWalk& w, int depth) {
    const ASN1_TYPE* attr = PKCS12_SAFEBAG_get0_attr(bag, NID_localKeyID);
    bool paired = false;
    if (attr != nullptr && attr->type == V_ASN1_OCTET_STRING) {
        const ASN1_OCTET_STRING* id = attr->value.octet_string;
        // Any bag type can set the id, since this runs before the type is looked at. Example: a
        // certificate with id 01 comes first and fixes 01; a key with 01 is then taken, while a CA
        // certificate without an id is skipped.
        if (w.keyId == nullptr) {
            w.keyId = ASN1_OCTET_STRING_dup(id);
            if (w.keyId == nullptr) return false;
            paired = true;
        } else {
            paired = ASN1_OCTET_STRING_cmp(w.keyId, id) == 0;
        }
    }
    switch (PKCS12_SAFEBAG_get_nid(bag)) {
    case NID_keyBag: {
        // Returning true here means carry on with the next bag; false ends the whole parse.
        if (!paired || w.key == nullptr || *w.key != nullptr) return true;
        // A get0 result still belongs to the bag and must not be freed, unlike the decrypted copy
        // in the shrouded case below.
        const PKCS8_PRIV_KEY_INFO* p8 = PKCS12_SAFEBAG_get0_p8inf(bag);
        if (p8 == nullptr) return false;
        *w.key = EVP_PKCS82PKEY(p8);
        return *w.key != nullptr;
    }
    case NID_pkcs8ShroudedKeyBag: {
        if (!paired || w.key == nullptr || *w.key != nullptr) return true;
        Res<ResTypeKeyPkcs8> p8(PKCS12_decrypt_skey(bag, w.pass, -1));
        if (p8.get() == nullptr) return false;
        *w.key = EVP_PKCS82PKEY(p8.get());
        return *w.key != nullptr;
    }
    case NID_certBag: {
        // Other certificate kinds, such as SDSI, are skipped and do not count as errors.
        if (PKCS12_SAFEBAG_get_bag_nid(bag) != NID_x509Certificate) return true;
        if (!paired || w.cert == nullptr || *w.cert != nullptr) return true;
        *w.cert = PKCS12_SAFEBAG_get1_cert(bag);
        return *w.cert != nullptr;
    }
    case NID_safeContentsBag:
        // Nested contents; bounded so that a hostile file cannot recurse deeply.
        if (depth >= 8) return false;
        // Top-level bags have depth 0, so contents down to depth 8 are read; a further nested bag
        // found at depth 8 fails the parse.
        return walkBags(PKCS12_SAFEBAG_get0_safes(bag), w, depth + 1);
    default:
        return true;
    }
}

bool walkBags(const STACK_OF(PKCS12_SAFEBAG) * bags, BagWalk& w, int depth) {
    // A null stack means that unpacking failed, for instance on damaged data, so the store is
    // rejected instead of being treated as empty.
    if (bags == nullptr) return false;
    for (int i = 0; i < sk_PKCS12_SAFEBAG_num(bags); ++i)
        if (!walkBag(sk_PKCS12_SAFEBAG_value(bags, i), w, depth)) return false;
    return true;
}

// pass is both input and output: on success it holds the form that matched the MAC. The bags have
// to be decrypted with that same form, because a null password and an empty one derive different
// keys.
bool macVerified(PKCS12* p12, const char*& pass) {
    // An empty PIN may stand for a key store made without a password or with "".
    if (pass == nullptr || *pass == '\0') {
        if (PKCS12_verify_mac(p12, nullptr, 0)) {
            pass = nullptr;
            return true;
        }
        if (PKCS12_verify_mac(p12, "", 0)) {
            pass = "";
            return true;
        }
        return false;
    }
    return PKCS12_verify_mac(p12, pass, -1) == 1;
}

}  // namespace

bool parseKeyStore(PKCS12* p12, const char* pin, EVP_PKEY** key, X509** certificate) {
    if (key != nullptr) *key = nullptr;
    if (certificate != nullptr) *certificate = nullptr;
    if (p12 == nullptr) return false;
    const char* pass = pin;
    if (!macVerified(p12, pass)) {
        // A plain MAC mismatch leaves no entry on OpenSSL's error queue, so one is added for
        // callers that look there for the reason.
        ERR_raise(ERR_LIB_PKCS12, PKCS12_R_MAC_VERIFY_FAILURE);
        return false;
    }
    // The walk fills these holders directly. If a later bag fails, whatever was already found is
    // freed on return and the caller's outputs stay null.
    Res<ResTypeOpensslEVP_PKEYPtr> gotKey;
    Res<ResTypeOpensslX509Ptr> gotCert;
    // One walk state serves all safes, because a store commonly keeps its certificate and its key
    // in different ones and the id from the first must still apply in the next.
    BagWalk w{pass, key != nullptr ? &gotKey.get() : nullptr, certificate != nullptr ? &gotCert.get() : nullptr};
    Res<ResTypeKeyPkcs7Stack> safes(PKCS12_unpack_authsafes(p12));
    if (safes.get() == nullptr) return false;
    for (int i = 0; i < sk_PKCS7_num(safes.get()); ++i) {
        // Still owned by the safes stack, so it must not be freed here.
        PKCS7* p7 = sk_PKCS7_value(safes.get(), i);
        Res<ResTypeKeySafebagStack> bags;
        // Plain and password-encrypted contents are read; any other type, such as public-key
        // enveloped data, is skipped without an error.
        const int type = OBJ_obj2nid(p7->type);
        if (type == NID_pkcs7_data)
            bags.reset(PKCS12_unpack_p7data(p7));
        else if (type == NID_pkcs7_encrypted)
            bags.reset(PKCS12_unpack_p7encdata(p7, pass, -1));
        else
            continue;
        if (!walkBags(bags.get(), w, 0)) return false;
    }
    // Ownership passes to the caller only after every safe has been walked. True can still come
    // with a null key or certificate, so callers have to test the outputs they asked for.
    if (key != nullptr) *key = gotKey.release();
    if (certificate != nullptr) *certificate = gotCert.release();
    return true;
}

}  // namespace zelkcrypt
}  // namespace zelk

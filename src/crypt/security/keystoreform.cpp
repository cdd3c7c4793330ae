#include "crypt/security/keystoreform.h"

#include <openssl/evp.h>

namespace zelk {
namespace zelkcrypt {

namespace {
constexpr int KEY_BAG_PBE = NID_pbe_WithSHA1And3_Key_TripleDES_CBC;
constexpr int CERT_BAG_PBE = NID_pbe_WithSHA1And40BitRC2_CBC;
constexpr int PBE_ITERATIONS = 2048;
constexpr int MAC_ITERATIONS = 1;
constexpr int MAC_SALT_LENGTH = 8;
}  // namespace

PKCS12* createKeyStore(const char* pin, EVP_PKEY* key, X509* certificate) {
    // No MAC at creation (mac_iter -1): it is set next with the digest and
    // count of the file form.
    PKCS12* p12 = PKCS12_create(pin, nullptr, key, certificate, nullptr, KEY_BAG_PBE, CERT_BAG_PBE, PBE_ITERATIONS,
                                -1, 0);
    if (p12 != nullptr && !PKCS12_set_mac(p12, pin, -1, nullptr, MAC_SALT_LENGTH, MAC_ITERATIONS, EVP_sha1())) {
        PKCS12_free(p12);
        return nullptr;
    }
    return p12;
}

}  // namespace zelkcrypt
}  // namespace zelk

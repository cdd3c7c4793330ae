#pragma once
// The key-store file form that every PKCS#12 file of the library is written
// in. Named here, in one place, because OpenSSL 3's defaults differ: key bag
// PBE-SHA1-3DES, certificate bag PBE-SHA1-RC2-40 (legacy provider), 2048
// iterations, MAC HMAC-SHA-1 with an 8-byte salt and 1 iteration.
#include <openssl/pkcs12.h>

namespace zelk {
namespace zelkcrypt {

// createKeyStore: the PKCS#12 object of key and certificate under pin, or NULL
// (also when the key does not belong to the certificate). The caller frees it.
PKCS12* createKeyStore(const char* pin, EVP_PKEY* key, X509* certificate);

}  // namespace zelkcrypt
}  // namespace zelk

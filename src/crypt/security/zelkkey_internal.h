#pragma once
// Internals of the key unit shared by its translation units (and usable by
// other units of the core).
#include <string>

#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <zelkutil/logger.h>

namespace zelk {
namespace zelkcrypt {

// getKeyLogger: the cached logger "zelk.security.key"; fetched again while
// still NULL. Not owned.
Logger* getKeyLogger();

// Start and end lines of the key operations; nothing is written without a logger.
void keyLogStart(const char* context, const std::string& message);
void keyLogStart(const char* context);
// keyLogEnd: the int end line; returns result.
int keyLogEnd(const char* context, int result);
void keyLogEndPointer(const char* context, const void* result);

// parseKeyStore: verifies the key store's MAC with the PIN and takes the
// private key and/or the certificate (either out-parameter may be NULL, for
// "not wanted") from the bags that carry the first localKeyID found, as the
// key-store file form pairs them. True on success; the outputs are the
// caller's and may be NULL when the store holds no such bag. On failure both
// are NULL, and a wrong PIN queues PKCS12_R_MAC_VERIFY_FAILURE.
bool parseKeyStore(PKCS12* p12, const char* pin, EVP_PKEY** key, X509** certificate);

}  // namespace zelkcrypt
}  // namespace zelk

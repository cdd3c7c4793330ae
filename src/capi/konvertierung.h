#pragma once
// Private-key loaders and the certificate comparison of the PSE conversion.
// They use the session only to drain the error queue into the log after a
// failed library call, and trace on the C-interface logger.
#include <string>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <zelkcrypt/zelkopenssl.h>

namespace zelk {
namespace zelkcrypt {

// LoadPkey: the private key in keyBytes (DER, PEM or Base64; PKCS#1 or
// PKCS#8), tried with LoadPkeyZelk and then LoadPkeyVesku. 0 with *key the
// caller's (EVP_PKEY_free); else 610201016 with *key NULL.
int LoadPkey(const ZelkOpenSSL* session, const std::string& keyBytes, EVP_PKEY** key);
// LoadPkeyZelk: a private key read with automatic type detection. 0 or 610201016.
int LoadPkeyZelk(const ZelkOpenSSL* session, BIO* stream, EVP_PKEY** key);
// LoadPkeyVesku: an unencrypted PKCS#8 PrivateKeyInfo holding an RSA key.
// 0 or 610201016 (also for a key of another algorithm).
int LoadPkeyVesku(const ZelkOpenSSL* session, BIO* stream, EVP_PKEY** key);
// AbgleicheZelkPseUndZertifikat: whether the certificate file of the PSE
// folder pseFolder (the folder itself) is `certificate`, by SHA-1 over the
// DER. 1 same, 0 different, -1 unreadable. certificate stays the caller's.
int AbgleicheZelkPseUndZertifikat(const ZelkOpenSSL* session, const std::string& pseFolder, X509* certificate);

}  // namespace zelkcrypt
}  // namespace zelk

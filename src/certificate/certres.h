#pragma once
// Guard traits for the OpenSSL objects of the handle unit that the shared
// traits do not cover.
#include <openssl/bio.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <zelkcrypt/res.h>

namespace zelk {
namespace zelkcrypt {
namespace certres {

inline void freeBioChain(BIO* b) { BIO_free_all(b); }
// The list only: its certificates are held by guards of their own.
inline void freeX509List(STACK_OF(X509)* s) { sk_X509_free(s); }

struct ResTypePkcs7 : ResPtrTrait<PKCS7, PKCS7_free> {};
struct ResTypeBioChain : ResPtrTrait<BIO, freeBioChain> {};
struct ResTypeX509List : ResPtrTrait<STACK_OF(X509), freeX509List> {};

}  // namespace certres
}  // namespace zelkcrypt
}  // namespace zelk

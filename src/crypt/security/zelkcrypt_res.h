#pragma once
// Res traits for the OpenSSL objects of the envelope unit that res.h does not
// list. Internal.
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pkcs7.h>

#include <zelkcrypt/res.h>

namespace zelk {
namespace zelkcrypt {

namespace detail {
inline void freeBioChain(BIO* b) { BIO_free_all(b); }  // the whole chain
inline void freeOpensslMem(unsigned char* p) { OPENSSL_free(p); }
}  // namespace detail

struct ResTypeOpensslPKCS7Ptr : ResPtrTrait<PKCS7, PKCS7_free> {};
struct ResTypeOpensslEVP_PKEY_CTXPtr : ResPtrTrait<EVP_PKEY_CTX, EVP_PKEY_CTX_free> {};
// A BIO chain: freed from this stream down to the end of the chain.
struct ResTypeOpensslBIOChainPtr : ResPtrTrait<BIO, detail::freeBioChain> {};
// Memory from OPENSSL_malloc.
struct ResTypeOpensslMemPtr : ResPtrTrait<unsigned char, detail::freeOpensslMem> {};

}  // namespace zelkcrypt
}  // namespace zelk

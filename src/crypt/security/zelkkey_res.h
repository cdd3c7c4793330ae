#pragma once
// Guard traits of the key unit for objects that <zelkcrypt/res.h> does not list.
#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/pkcs7.h>

#include <zelkcrypt/res.h>

namespace zelk {
namespace zelkcrypt {

namespace detail {
inline void freeBioChain(BIO* b) { BIO_free_all(b); }
inline void freePkcs7Stack(STACK_OF(PKCS7) * s) { sk_PKCS7_pop_free(s, PKCS7_free); }
inline void freeSafebagStack(STACK_OF(PKCS12_SAFEBAG) * s) { sk_PKCS12_SAFEBAG_pop_free(s, PKCS12_SAFEBAG_free); }
inline void freeOpenSslBytes(unsigned char* p) { OPENSSL_free(p); }
}  // namespace detail

// A BIO chain, freed whole (BIO_free_all).
struct ResTypeKeyBioChain : ResPtrTrait<BIO, detail::freeBioChain> {};
struct ResTypeKeyAsn1String : ResPtrTrait<ASN1_STRING, ASN1_STRING_free> {};
struct ResTypeKeyGeneralizedTime : ResPtrTrait<ASN1_GENERALIZEDTIME, ASN1_GENERALIZEDTIME_free> {};
struct ResTypeKeyPKeyCtx : ResPtrTrait<EVP_PKEY_CTX, EVP_PKEY_CTX_free> {};
struct ResTypeKeyBignum : ResPtrTrait<BIGNUM, BN_free> {};
struct ResTypeKeyPkcs8 : ResPtrTrait<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free> {};
// Stacks freed element by element.
struct ResTypeKeyPkcs7Stack : ResPtrTrait<STACK_OF(PKCS7), detail::freePkcs7Stack> {};
struct ResTypeKeySafebagStack : ResPtrTrait<STACK_OF(PKCS12_SAFEBAG), detail::freeSafebagStack> {};
// Memory from OpenSSL (i2d output).
struct ResTypeKeyOpenSslBytes : ResPtrTrait<unsigned char, detail::freeOpenSslBytes> {};

}  // namespace zelkcrypt
}  // namespace zelk

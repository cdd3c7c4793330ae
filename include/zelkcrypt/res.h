#pragma once
// Res: a one-slot scope guard. The trait names the value type, the value that
// means "nothing held" and how a value is freed; the guard frees its value on
// every return path unless it was released.
#include <cstdlib>
#include <string>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <openssl/rsa.h>

#include <zelkcrypt/export.h>

namespace zelk {
namespace zelkcrypt {

template <class T>
class Res {
public:
    using value_type = typename T::value_type;

    // Res: takes ownership of v.
    explicit Res(const value_type& v) : value_(v) {}
    Res() : value_(T::nullValue()) {}
    virtual ~Res() { T::freeValue(value_); }
    Res(const Res&) = delete;
    Res& operator=(const Res&) = delete;

    // get: the held value, still owned by the guard.
    value_type& get() { return value_; }
    const value_type& get() const { return value_; }
    // release: hands the value to the caller; the guard then frees nothing.
    value_type release() {
        value_type v = value_;
        value_ = T::nullValue();
        return v;
    }
    // reset: frees the held value now; the guard is then empty.
    void reset() {
        T::freeValue(value_);
        value_ = T::nullValue();
    }
    // reset: frees the held value and takes ownership of v.
    void reset(const value_type& v) {
        T::freeValue(value_);
        value_ = v;
    }

private:
    value_type value_;
};

// A pointer trait: NULL means nothing held; Free(p) frees a non-NULL value.
template <class P, void (*Free)(P*)>
struct ResPtrTrait {
    using value_type = P*;
    static value_type nullValue() { return nullptr; }
    static void freeValue(value_type p) {
        if (p != nullptr) Free(p);
    }
};

namespace detail {
// RSA_free is deprecated in OpenSSL 3; the exported interface still names RSA.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
inline void freeRsa(RSA* r) { RSA_free(r); }
#pragma GCC diagnostic pop
inline void freeBio(BIO* b) { BIO_free(b); }  // this stream only, not a chain
inline void freeMalloc(unsigned char* p) { std::free(p); }
}  // namespace detail

// Traits of the key-store conversion.
class ResTypePkcs8 : public ResPtrTrait<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free> {};
class ResTypeRsa : public ResPtrTrait<RSA, detail::freeRsa> {};
class ResTypeEvpPKey : public ResPtrTrait<EVP_PKEY, EVP_PKEY_free> {};
class ResTypeX509 : public ResPtrTrait<X509, X509_free> {};
class ResTypePkcs12 : public ResPtrTrait<PKCS12, PKCS12_free> {};

// ResDirType: a folder path; freeing deletes the folder tree, but only when the
// path is not empty and names a folder (a file or nothing is left alone).
class ZELK_EXPORT ResDirType {
public:
    using value_type = std::string;
    static value_type nullValue() { return emptyPath(); }
    static void freeValue(const value_type& path);

private:
    static const std::string& emptyPath();
};

// Memory from malloc.
template <class C>
class ResTypeMallocPtr {
public:
    using value_type = C*;
    static value_type nullValue() { return nullptr; }
    static void freeValue(value_type p) {
        if (p != nullptr) std::free(p);
    }
};

// Traits of the key unit.
struct ResTypeOpensslRSAPtr : ResPtrTrait<RSA, detail::freeRsa> {};
struct ResTypeOpensslEVP_PKEYPtr : ResPtrTrait<EVP_PKEY, EVP_PKEY_free> {};
struct ResTypeOpensslX509Ptr : ResPtrTrait<X509, X509_free> {};
struct ResTypeOpensslPKCS12Ptr : ResPtrTrait<PKCS12, PKCS12_free> {};
struct ResTypeOpensslBIOPtr : ResPtrTrait<BIO, detail::freeBio> {};

}  // namespace zelkcrypt
}  // namespace zelk

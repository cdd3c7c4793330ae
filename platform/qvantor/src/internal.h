// Internals shared by the translation units of the token library.
#ifndef QVANTOR_SRC_INTERNAL_H
#define QVANTOR_SRC_INTERNAL_H

#include <qvantor/qvantor.h>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <cstddef>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace qvantor {

// NoDestructor<T>: a T in the storage of the NoDestructor itself whose
// destructor never runs. The tables live in one: a caller's teardown that
// runs after this library's own still finds them valid (and empty), and
// being no heap block they go with the library's mapping at unload.
template <typename T>
class NoDestructor {
public:
    template <typename... Args>
    explicit NoDestructor(Args&&... args) {
        ::new (static_cast<void*>(storage_)) T(std::forward<Args>(args)...);
    }
    NoDestructor(const NoDestructor&) = delete;
    NoDestructor& operator=(const NoDestructor&) = delete;

    T* get() { return std::launder(reinterpret_cast<T*>(storage_)); }
    T& operator*() { return *get(); }
    T* operator->() { return get(); }

private:
    alignas(T) unsigned char storage_[sizeof(T)];
};

// One guard mechanism for every OpenSSL object of this library: unique_ptr
// with the object's own free function.
template <typename T, void (*Free)(T*)>
struct OsslDeleter {
    void operator()(T* p) const { Free(p); }
};
template <typename T, void (*Free)(T*)>
using OsslPtr = std::unique_ptr<T, OsslDeleter<T, Free>>;

inline void freeBioChain(BIO* b) {
    BIO_free_all(b);
}
inline void freeStackX509(STACK_OF(X509) * s) {
    sk_X509_pop_free(s, X509_free);
}

using BioPtr = OsslPtr<BIO, freeBioChain>;
using X509Ptr = OsslPtr<X509, X509_free>;
using PKeyPtr = OsslPtr<EVP_PKEY, EVP_PKEY_free>;
using PKeyCtxPtr = OsslPtr<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using CipherCtxPtr = OsslPtr<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;
using MdCtxPtr = OsslPtr<EVP_MD_CTX, EVP_MD_CTX_free>;
using Pkcs12Ptr = OsslPtr<PKCS12, PKCS12_free>;
using Pkcs7Ptr = OsslPtr<PKCS7, PKCS7_free>;
using X509NamePtr = OsslPtr<X509_NAME, X509_NAME_free>;
using X509StackPtr = OsslPtr<STACK_OF(X509), freeStackX509>;

// The outcome of a call: a code, and for failures the text that goes into
// errorText and the log.
struct Status {
    int code = QVANT_OK;
    std::string text;
    bool ok() const { return code == QVANT_OK; }
};
Status failure(int code, std::string text);

// Call frame shared by the exported functions: clears errorText, logs the
// call at trace level, and on finish() writes the failure text into
// errorText and the log.
class Call {
public:
    Call(const char* name, char* errorText, int errorTextSize, const qvantLogRecord* record);
    int finish(const Status& status);
    void log(int level, const std::string& message) const;
    const qvantLogRecord* record() const { return log_; }

private:
    const char* name_;
    char* errorText_;
    int errorTextSize_;
    const qvantLogRecord* log_;
};

// Starts OpenSSL with its error texts; cheap to repeat. The first call
// registers OpenSSL's clean-up at exit, so every object built at load whose
// teardown still frees OpenSSL objects calls it first: its teardown then runs
// before that clean-up.
void startOpenssl();

// Loads the default and legacy providers once per load of this library
// (PKCS#12 certificate bags use RC2-40, which lives in legacy). They are
// released again when the library is unloaded or the process ends.
void initCrypto();

// Takes every queued OpenSSL error, oldest first, as "; "-joined text, and
// empties the queue.
std::string takeOpensslErrors();

// Memory handed to callers; registered so that qvantFree can refuse a
// pointer it never gave out. Returns NULL when out of memory.
void* allocOut(std::size_t length);
// Copies data into library memory with a NUL after it.
unsigned char* copyOut(const unsigned char* data, std::size_t length);
bool releaseOut(void* memory);

// Reads a whole file. false when it cannot be opened or read.
bool readFile(const std::string& path, std::vector<unsigned char>& data);

// The token's key and certificate, opened with the PIN.
struct KeyPair {
    PKeyPtr key;
    X509Ptr cert;
};

// Lease of an open token for the length of one call: marks it busy, so a
// second call on it (another thread, or a re-entering callback) answers
// QVANT_E_BUSY instead of racing; released on destruction.
class TokenLease {
public:
    TokenLease() = default;
    ~TokenLease();
    TokenLease(const TokenLease&) = delete;
    TokenLease& operator=(const TokenLease&) = delete;

    // Acquires token; QVANT_OK, QVANT_E_TOKEN_HANDLE or QVANT_E_BUSY.
    Status acquire(int token);
    // Opens key and certificate with the PIN (counts wrong PINs).
    Status openKey(const char* pin, KeyPair& pair);
    // The certificate without the PIN when it is already known.
    X509* cachedCert() const;

private:
    int slot_ = -1;
};

// Formats a certificate's fields as the info record carries them.
std::string nameOneLine(const X509_NAME* name);
std::string commonName(const X509_NAME* name);
std::string serialHex(const X509* cert);
std::string notAfterText(const X509* cert);
std::string sha1Hex(const X509* cert);

std::string base64Encode(const unsigned char* data, std::size_t length);
// Decodes standard Base64 with no whitespace; false on any other character,
// on bad padding, or on an empty text.
bool base64Decode(const std::string& text, std::vector<unsigned char>& out);

}  // namespace qvantor

#endif

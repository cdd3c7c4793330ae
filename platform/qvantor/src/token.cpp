// Tokens: PKCS#12 files opened by handle; decryption, certificate, PIN
// status and the PEM key-store conversion.
#include "internal.h"

#include <openssl/err.h>
#include <openssl/pem.h>

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <mutex>

namespace qvantor {

namespace {

// Handles given to callers run from 1 to 64 and stand for slot index plus one. Zero is therefore
// never a valid handle, and qvantGetToken uses it to mean that no slot was found.
constexpr int kMaxTokens = 64;

// State of one handle. The table's mutex guards open, busy, wrongPins and cert. The fields info
// and p12 are set at open and stay fixed until closeSlot, which a busy slot refuses in
// qvantReleaseToken, so a lease holder may read those two without the lock.
struct TokenSlot {
    bool open = false;
    // Set while a TokenLease holds the slot. It keeps a second call from leasing the token and
    // qvantReleaseToken from closing it.
    bool busy = false;
    int info = 0;
    // Counts the openings that TokenLease::openKey refused for a wrong PIN since the token was
    // opened. A missing PIN is not counted, and a right one leaves the number as it is.
    int wrongPins = 0;
    std::vector<unsigned char> p12;  // the key-store file as read at open
    X509* cert = nullptr;            // owned; known once a call opened the store
};

struct TokenTable {
    std::mutex mutex;
    TokenSlot slots[kMaxTokens];
};
// A function-local static is built on first use, and C++ makes that safe when several threads
// arrive at once.
TokenTable& table() {
    static NoDestructor<TokenTable> t;
    return *t;
}

// Closes the slot (the caller holds the table's lock): the key-store bytes
// are wiped and freed; the cached certificate is the caller's to free.
X509* closeSlot(TokenSlot& s) {
    X509* cert = s.cert;
    s.cert = nullptr;
    s.open = false;
    // The wipe must come before the swap, which hands the buffer to a temporary that frees it at
    // once. A plain clear() would keep the allocation.
    OPENSSL_cleanse(s.p12.data(), s.p12.size());
    std::vector<unsigned char>().swap(s.p12);
    return cert;
}

// Frees what tokens still open hold when the library is unloaded or the
// process ends. Built at load, so it runs after the teardowns of the
// libraries and hosts built later, which release their tokens first, and
// after OpenSSL's start-up, so before its clean-up; it logs nothing, since
// the log record's owner may be gone by then.
struct TokenTableTeardown {
    TokenTableTeardown() { startOpenssl(); }
    ~TokenTableTeardown() {
        TokenTable& t = table();
        std::lock_guard<std::mutex> lock(t.mutex);
        for (TokenSlot& s : t.slots) {
            // closeSlot also resets open, so a slot emptied here or by qvantReleaseToken is not
            // freed a second time.
            if (s.open) X509_free(closeSlot(s));
        }
    }
} tokenTableTeardown;

// d2i_PKCS12 moves the pointer it is given, hence the local p. The result is empty when the bytes
// do not decode, and the reason then waits in OpenSSL's error queue.
Pkcs12Ptr parseP12(const std::vector<unsigned char>& der) {
    const unsigned char* p = der.data();
    return Pkcs12Ptr(d2i_PKCS12(nullptr, &p, static_cast<long>(der.size())));
}

// Parses with a password already known to be right (MAC checked).
Status parseKeyStore(PKCS12* p12, const char* pass, KeyPair& pair) {
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    STACK_OF(X509)* ca = nullptr;
    if (PKCS12_parse(p12, pass, &key, &cert, &ca) != 1) {
        return failure(QVANT_E_TOKEN_FORMAT, "key store cannot be parsed: " + takeOpensslErrors());
    }
    // The raw results get owners before any check, so each early return below frees them. The
    // extra certificates are taken only to be freed.
    pair.key.reset(key);
    pair.cert.reset(cert);
    X509StackPtr extra(ca);
    if (!pair.key || EVP_PKEY_get_base_id(pair.key.get()) != EVP_PKEY_RSA) {
        return failure(QVANT_E_NO_KEY, "key store holds no RSA private key");
    }
    if (!pair.cert) return failure(QVANT_E_NO_CERT, "key store holds no certificate");
    if (X509_check_private_key(pair.cert.get(), pair.key.get()) != 1) {
        ERR_clear_error();
        return failure(QVANT_E_KEY_MISMATCH, "key and certificate of the key store do not match");
    }
    return Status();
}

// Whether the store opens with an empty password (NULL or "").
bool opensWithoutPin(PKCS12* p12) {
    bool ok = PKCS12_mac_present(p12)
                  ? (PKCS12_verify_mac(p12, nullptr, 0) == 1 || PKCS12_verify_mac(p12, "", 0) == 1)
                  : true;
    ERR_clear_error();
    return ok;
}

bool writeFile(const std::string& path, const unsigned char* data, std::size_t length, mode_t mode) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) return false;
    std::size_t done = 0;
    // write() may take fewer bytes than asked. If 1000 of 3000 are taken, the next round starts at
    // data + 1000 with 2000 left.
    while (done < length) {
        ssize_t n = ::write(fd, data + done, length - done);
        if (n <= 0) {
            ::close(fd);
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    // Some file systems report a failed write only at close, so its result counts too.
    return ::close(fd) == 0;
}

}  // namespace

// A negative slot_ means that no lease was obtained, so there is nothing to give back. The
// exported functions declare the lease before the KeyPair, so the key is destroyed first and the
// slot becomes free last.
TokenLease::~TokenLease() {
    if (slot_ < 0) return;
    TokenTable& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.slots[slot_].busy = false;
}

// Takes the token for one call, without waiting: a token in use gives QVANT_E_BUSY at once.
Status TokenLease::acquire(int token) {
    TokenTable& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    // The range test must come first, as it protects the index. Token 1 maps to slot 0 and 64 to
    // slot 63, while 0 and 65 are refused.
    if (token < 1 || token > kMaxTokens || !t.slots[token - 1].open) {
        return failure(QVANT_E_TOKEN_HANDLE, "no open token " + std::to_string(token));
    }
    TokenSlot& s = t.slots[token - 1];
    if (s.busy) return failure(QVANT_E_BUSY, "token " + std::to_string(token) + " is busy");
    s.busy = true;
    // Set only on success. After a refusal the destructor must not clear the busy mark that
    // belongs to another lease.
    slot_ = token - 1;
    return Status();
}

// Needs a successful acquire. The store is parsed afresh from the slot's bytes on each call, so
// the decrypted key lives only in the caller's pair. The lock is taken just for the short updates
// at the end, so the slow key derivation does not hold up other tokens.
Status TokenLease::openKey(const char* pin, KeyPair& pair) {
    TokenTable& t = table();
    // The slot's file bytes and info do not change while it is leased.
    TokenSlot& s = t.slots[slot_];
    Pkcs12Ptr p12 = parseP12(s.p12);
    if (!p12) return failure(QVANT_E_TOKEN_FORMAT, "key store is not PKCS#12: " + takeOpensslErrors());
    const char* pass = pin;
    if (pass == nullptr) {
        // The NOPIN kind is given only when the store parsed with an empty password at open. Other
        // tokens need a PIN, and leaving it out does not raise wrongPins.
        if (s.info != QVANT_INFO_SOFT_TOKEN_NOPIN) return failure(QVANT_E_PIN_MISSING, "PIN missing");
        pass = "";
    }
    bool macOk = !PKCS12_mac_present(p12.get()) || PKCS12_verify_mac(p12.get(), pass, -1) == 1;
    Status st = macOk ? parseKeyStore(p12.get(), pass, pair)
                      : failure(QVANT_E_PIN_WRONG, "wrong PIN (integrity check failed)");
    // Without a MAC a wrong PIN only shows when the bags do not decrypt.
    if (!macOk || (st.code == QVANT_E_TOKEN_FORMAT && !PKCS12_mac_present(p12.get()))) {
        ERR_clear_error();
        std::lock_guard<std::mutex> lock(t.mutex);
        ++s.wrongPins;
        return failure(QVANT_E_PIN_WRONG, "wrong PIN (integrity check failed)");
    }
    if (!st.ok()) return st;
    std::lock_guard<std::mutex> lock(t.mutex);
    // The slot needs its own reference because pair frees its one when the caller ends. Only the
    // first success stores a certificate, so a pointer handed out by cachedCert is not replaced
    // later.
    if (s.cert == nullptr && X509_up_ref(pair.cert.get()) == 1) s.cert = pair.cert.get();
    return st;
}

// Returns a borrowed pointer, or null if the store has not been opened yet. It stays valid while
// the lease lasts, because a busy token cannot be released.
X509* TokenLease::cachedCert() const {
    TokenTable& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    return t.slots[slot_].cert;
}

}  // namespace qvantor

using namespace qvantor;

extern "C" {

// Reads and classifies the store before taking the lock, then claims a slot. The outputs are
// written only on success.
int qvantGetToken(int* token, int* info, const char* keyStorePath, char* errorText, int errorTextSize,
                  const qvantLogRecord* log) {
    Call call("qvantGetToken", errorText, errorTextSize, log);
    if (token == nullptr || info == nullptr || keyStorePath == nullptr) {
        return call.finish(failure(QVANT_E_PARAM, "token, info and key-store path are required"));
    }
    initCrypto();
    std::vector<unsigned char> der;
    if (!readFile(keyStorePath, der)) {
        return call.finish(failure(QVANT_E_TOKEN_OPEN, std::string("cannot read key store ") + keyStorePath));
    }
    if (der.empty())
        return call.finish(failure(QVANT_E_FILE_EMPTY, std::string("key store is empty: ") + keyStorePath));
    // This parse only checks the file and finds its kind. The slot keeps the raw bytes, not this
    // object.
    Pkcs12Ptr p12 = parseP12(der);
    if (!p12) {
        takeOpensslErrors();
        return call.finish(failure(QVANT_E_TOKEN_FORMAT, std::string("not a PKCS#12 file: ") + keyStorePath));
    }
    int kind = QVANT_INFO_SOFT_TOKEN;
    X509* cert = nullptr;
    if (opensWithoutPin(p12.get())) {
        KeyPair pair;
        if (parseKeyStore(p12.get(), "", pair).ok()) {
            kind = QVANT_INFO_SOFT_TOKEN_NOPIN;
            // Takes the certificate out of pair so that it outlives the block; the private key is
            // freed with pair.
            cert = pair.cert.release();
        }
        // A failed trial is not an error of this call. The token is simply opened as one that
        // needs a PIN.
        ERR_clear_error();
    }
    TokenTable& t = table();
    int handle = 0;
    {
        std::lock_guard<std::mutex> lock(t.mutex);
        // The lowest free slot wins and the handle test ends the loop, so the number of a released
        // token can be given out again.
        for (int i = 0; i < kMaxTokens && handle == 0; ++i) {
            TokenSlot& s = t.slots[i];
            if (s.open) continue;
            s.open = true;
            s.busy = false;
            s.info = kind;
            s.wrongPins = 0;
            // Moves the bytes in without a copy. An unused or closed slot has an empty vector, so
            // der ends up empty.
            s.p12.swap(der);
            s.cert = cert;
            handle = i + 1;
        }
    }
    if (handle == 0) {
        // No slot took over the certificate, so it is still owned here. X509_free accepts null,
        // the usual case for a store with a PIN.
        X509_free(cert);
        return call.finish(failure(QVANT_E_LIMIT, "too many open tokens"));
    }
    *token = handle;
    *info = kind;
    call.log(QVANT_LOG_INFO, "token " + std::to_string(handle) + " opened: " + keyStorePath);
    return call.finish(Status());
}

int qvantReleaseToken(int token, const qvantLogRecord* log) {
    Call call("qvantReleaseToken", nullptr, 0, log);
    TokenTable& t = table();
    X509* cert = nullptr;
    {
        std::lock_guard<std::mutex> lock(t.mutex);
        if (token < 1 || token > kMaxTokens || !t.slots[token - 1].open) {
            return call.finish(failure(QVANT_E_TOKEN_HANDLE, "no open token " + std::to_string(token)));
        }
        TokenSlot& s = t.slots[token - 1];
        // Closing now would wipe the bytes that the lease holder reads without the lock.
        if (s.busy) return call.finish(failure(QVANT_E_BUSY, "token " + std::to_string(token) + " is busy"));
        cert = closeSlot(s);
    }
    X509_free(cert);
    call.log(QVANT_LOG_INFO, "token " + std::to_string(token) + " closed");
    return call.finish(Status());
}

// Returns the certificate as Base64 text of its DER form; outLength counts the characters of that
// text.
int qvantGetEncrCert(int token, const char* pin, char** out, int* outLength, int format, char* errorText,
                     int errorTextSize, const qvantLogRecord* log) {
    Call call("qvantGetEncrCert", errorText, errorTextSize, log);
    if (out == nullptr || outLength == nullptr)
        return call.finish(failure(QVANT_E_PARAM, "output is required"));
    if (format != 1)
        return call.finish(failure(QVANT_E_ENCODING, "format " + std::to_string(format) + " unknown"));
    TokenLease lease;
    Status st = lease.acquire(token);
    if (!st.ok()) return call.finish(st);
    KeyPair pair;
    X509* cert = nullptr;
    // Without a PIN, a certificate known from an earlier opening is enough and nothing is
    // decrypted. A PIN that is given is always checked, even if the certificate is cached.
    if (pin == nullptr && lease.cachedCert() != nullptr) {
        cert = lease.cachedCert();
    } else {
        st = lease.openKey(pin, pair);
        if (!st.ok()) return call.finish(st);
        cert = pair.cert.get();
    }
    // With a null pointer, i2d_X509 allocates the buffer itself, so it has to go back through
    // OPENSSL_free.
    unsigned char* der = nullptr;
    int n = i2d_X509(cert, &der);
    if (n <= 0)
        return call.finish(failure(QVANT_E_INTERNAL, "certificate not encodable: " + takeOpensslErrors()));
    std::string text = base64Encode(der, static_cast<std::size_t>(n));
    OPENSSL_free(der);
    unsigned char* mem = copyOut(reinterpret_cast<const unsigned char*>(text.data()), text.size());
    if (mem == nullptr) return call.finish(failure(QVANT_E_NO_MEMORY, "out of memory"));
    *out = reinterpret_cast<char*>(mem);
    *outLength = static_cast<int>(text.size());
    return call.finish(Status());
}

// The key store is opened before the input is decoded, so a wrong PIN is reported and counted even
// when the input is malformed.
int qvantDecrypt(int token, const char* pin, unsigned char* input, int inputLength, unsigned char** out,
                 int* outLength, char* errorText, int errorTextSize, const qvantLogRecord* log) {
    Call call("qvantDecrypt", errorText, errorTextSize, log);
    if (input == nullptr || inputLength <= 0 || out == nullptr || outLength == nullptr) {
        return call.finish(failure(QVANT_E_PARAM, "input and output are required"));
    }
    TokenLease lease;
    Status st = lease.acquire(token);
    if (!st.ok()) return call.finish(st);
    KeyPair pair;
    st = lease.openKey(pin, pair);
    if (!st.ok()) return call.finish(st);
    const unsigned char* p = input;
    Pkcs7Ptr p7(d2i_PKCS7(nullptr, &p, inputLength));
    // Other PKCS#7 types, such as signed data, decode well but carry no recipients to decrypt for,
    // so they are refused here.
    if (!p7 || !PKCS7_type_is_enveloped(p7.get())) {
        takeOpensslErrors();
        return call.finish(failure(QVANT_E_INPUT, "input is not PKCS#7 enveloped data"));
    }
    BioPtr plain(BIO_new(BIO_s_mem()));
    if (!plain) return call.finish(failure(QVANT_E_NO_MEMORY, "out of memory"));
    // The certificate selects the matching recipient entry and the key opens it. With flags 0 the
    // content is passed on as it is, with no MIME header removed.
    if (PKCS7_decrypt(p7.get(), pair.key.get(), pair.cert.get(), plain.get(), 0) != 1) {
        return call.finish(failure(QVANT_E_DECRYPT, "decryption failed: " + takeOpensslErrors()));
    }
    char* data = nullptr;
    // The data pointer refers to memory inside the BIO, so the plaintext must be copied and then
    // wiped before plain goes out of scope.
    long n = BIO_get_mem_data(plain.get(), &data);
    // outLength is an int. A plaintext of INT_MAX - 1 bytes still passes, one of INT_MAX bytes is
    // refused.
    if (n > INT_MAX - 1) return call.finish(failure(QVANT_E_TOO_LARGE, "plaintext too large"));
    unsigned char* mem = copyOut(reinterpret_cast<const unsigned char*>(data), static_cast<std::size_t>(n));
    OPENSSL_cleanse(data, static_cast<std::size_t>(n));
    if (mem == nullptr) return call.finish(failure(QVANT_E_NO_MEMORY, "out of memory"));
    *out = mem;
    *outLength = static_cast<int>(n);
    call.log(QVANT_LOG_DEBUG, "decrypted " + std::to_string(n) + " bytes");
    return call.finish(Status());
}

// Reports the count of wrong PINs since open. It takes no lease, so it also answers while another
// call is using the token; the lock covers the read against openKey's increment.
int qvantGetPinStatus(int token, int* status, int keyType, char* errorText, int errorTextSize,
                      const qvantLogRecord* log) {
    Call call("qvantGetPinStatus", errorText, errorTextSize, log);
    if (status == nullptr) return call.finish(failure(QVANT_E_PARAM, "status is required"));
    // Both key types give the same number, since a slot has a single counter.
    if (keyType != 0 && keyType != 1) {
        return call.finish(failure(QVANT_E_KEY_TYPE, "key type " + std::to_string(keyType) + " unknown"));
    }
    TokenTable& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    if (token < 1 || token > kMaxTokens || !t.slots[token - 1].open) {
        return call.finish(failure(QVANT_E_TOKEN_HANDLE, "no open token " + std::to_string(token)));
    }
    *status = t.slots[token - 1].wrongPins;
    return call.finish(Status());
}

// Reads an RSA key and its certificate from one PEM file, checks that they belong together and
// writes them as a key store under the same PIN. The target is not touched until the whole store
// is encoded in memory.
int pem2pkcs12(const char* rsapemPath, const char* p12Path, const char* pin, char* errorText,
               int errorTextSize, const qvantLogRecord* log) {
    Call call("pem2pkcs12", errorText, errorTextSize, log);
    if (rsapemPath == nullptr || p12Path == nullptr) {
        return call.finish(failure(QVANT_E_PARAM, "both paths are required"));
    }
    if (pin == nullptr) return call.finish(failure(QVANT_E_PIN_MISSING, "PIN missing"));
    initCrypto();
    std::vector<unsigned char> pem;
    if (!readFile(rsapemPath, pem)) {
        return call.finish(failure(QVANT_E_FILE_READ, std::string("cannot read ") + rsapemPath));
    }
    if (pem.empty()) return call.finish(failure(QVANT_E_FILE_EMPTY, std::string("empty: ") + rsapemPath));
    // Entries left in this thread's queue by earlier work could otherwise be taken for errors of
    // this conversion.
    ERR_clear_error();
    // Each PEM reader skips blocks of other types and uses up its input. Two BIOs over the same
    // bytes let key and certificate stand in either order. They do not copy, so pem has to outlive
    // them.
    BioPtr keyIn(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    BioPtr certIn(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!keyIn || !certIn) return call.finish(failure(QVANT_E_NO_MEMORY, "out of memory"));
    // Tell a missing key block from one the PIN does not open.
    const std::string text(pem.begin(), pem.end());
    std::size_t begin = text.find("-----BEGIN ");
    bool keyBlock = false;
    while (begin != std::string::npos && !keyBlock) {
        std::size_t lineEnd = text.find('\n', begin);
        // Looks only at the BEGIN line, or at the rest of the text if no newline follows. "BEGIN
        // RSA PRIVATE KEY-----" and "BEGIN ENCRYPTED PRIVATE KEY-----" both match, "BEGIN
        // CERTIFICATE-----" does not.
        keyBlock = text.substr(begin, lineEnd == std::string::npos ? std::string::npos : lineEnd - begin)
                       .find("PRIVATE KEY-----") != std::string::npos;
        begin = text.find("-----BEGIN ", begin + 1);
    }
    if (!keyBlock) return call.finish(failure(QVANT_E_PEM_FORMAT, "no private key in " + std::string(rsapemPath)));
    // With no callback, OpenSSL takes the last argument as the null-terminated passphrase. An
    // unencrypted key does not use it and opens with any PIN.
    PKeyPtr key(PEM_read_bio_PrivateKey(keyIn.get(), nullptr, nullptr, const_cast<char*>(pin)));
    if (!key) {
        return call.finish(failure(QVANT_E_PIN_WRONG, "private key does not open with the PIN: " + takeOpensslErrors()));
    }
    X509Ptr cert(PEM_read_bio_X509(certIn.get(), nullptr, nullptr, nullptr));
    if (!cert) {
        takeOpensslErrors();
        return call.finish(failure(QVANT_E_PEM_FORMAT, "no certificate in " + std::string(rsapemPath)));
    }
    if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) {
        return call.finish(failure(QVANT_E_PEM_FORMAT, "private key is not RSA"));
    }
    if (X509_check_private_key(cert.get(), key.get()) != 1) {
        ERR_clear_error();
        return call.finish(failure(QVANT_E_KEY_MISMATCH, "key and certificate do not match"));
    }
    // The key-store form of the PSE: 3DES key bag, RC2-40 certificate bag,
    // 2048 iterations, then a SHA-1 MAC with one iteration (set apart, since
    // PKCS12_create would pick SHA-256).
    Pkcs12Ptr p12(PKCS12_create(pin, nullptr, key.get(), cert.get(), nullptr,
                                NID_pbe_WithSHA1And3_Key_TripleDES_CBC, NID_pbe_WithSHA1And40BitRC2_CBC, 2048,
                                -1, 0));
    // The MAC iteration count of -1 above made PKCS12_create leave the MAC out, so it is added
    // here. A null salt of length 0 lets OpenSSL generate a random one.
    if (!p12 || PKCS12_set_mac(p12.get(), pin, -1, nullptr, 0, 1, EVP_sha1()) != 1) {
        return call.finish(failure(QVANT_E_P12_CREATE, "PKCS#12 not created: " + takeOpensslErrors()));
    }
    unsigned char* der = nullptr;
    int n = i2d_PKCS12(p12.get(), &der);
    if (n <= 0)
        return call.finish(failure(QVANT_E_P12_CREATE, "PKCS#12 not encodable: " + takeOpensslErrors()));
    // The file holds a private key, so it is created with access for its owner only.
    bool written = writeFile(p12Path, der, static_cast<std::size_t>(n), 0600);
    OPENSSL_free(der);
    if (!written) return call.finish(failure(QVANT_E_FILE_WRITE, std::string("cannot write ") + p12Path));
    call.log(QVANT_LOG_INFO, std::string("key store written: ") + p12Path);
    return call.finish(Status());
}

}  // extern "C"

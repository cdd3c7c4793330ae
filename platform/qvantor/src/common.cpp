// Call frame, crypto start-up, library memory and small helpers.
#include "internal.h"

#include <openssl/err.h>
#include <openssl/provider.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_set>

namespace qvantor {

namespace {

// Memory handed out and not yet given back. Callers give it back from their
// own teardown, which runs before this library's (see MemoryTeardown).
struct MemoryRegistry {
    std::mutex mutex;
    std::unordered_set<void*> live;
};
MemoryRegistry& registry() {
    static NoDestructor<MemoryRegistry> r;
    return *r;
}

// Built at load, so it runs after the teardowns of the libraries and hosts
// built later. The set's own storage goes when nothing is out any more; what
// is still out stays the caller's, and so does the set that knows it.
struct MemoryTeardown {
    ~MemoryTeardown() {
        MemoryRegistry& r = registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        if (r.live.empty()) std::unordered_set<void*>().swap(r.live);
    }
} memoryTeardown;

// The providers this load of the library takes on first use, released when it
// is unloaded or the process ends. Built at load, so that callers' teardowns
// and a host's own globals can still use them at exit; OpenSSL starts first,
// so its clean-up at exit runs after this. Legacy is loaded with fallbacks
// retained, so the implicit default provider stays on; default is loaded only
// when it is not available so. (Releasing an explicit default that the
// fallback has activated as well makes OpenSSL 3.0 read freed memory at its
// clean-up.)
class Providers {
public:
    Providers() { startOpenssl(); }
    ~Providers() {
        if (legacy_ != nullptr) OSSL_PROVIDER_unload(legacy_);
        if (default_ != nullptr) OSSL_PROVIDER_unload(default_);
    }
    Providers(const Providers&) = delete;
    Providers& operator=(const Providers&) = delete;

    void take() {
        std::call_once(once_, [this] {
            default_ = OSSL_PROVIDER_available(nullptr, "default") ? nullptr : OSSL_PROVIDER_load(nullptr, "default");
            legacy_ = OSSL_PROVIDER_try_load(nullptr, "legacy", 1);
        });
    }

private:
    std::once_flag once_;
    OSSL_PROVIDER* default_ = nullptr;  // owned reference, or NULL
    OSSL_PROVIDER* legacy_ = nullptr;   // owned reference, or NULL
} providers;

}  // namespace

Status failure(int code, std::string text) {
    Status s;
    s.code = code;
    s.text = std::move(text);
    return s;
}

Call::Call(const char* name, char* errorText, int errorTextSize, const qvantLogRecord* record)
    : name_(name), errorText_(errorText), errorTextSize_(errorTextSize), log_(record) {
    if (errorText_ != nullptr && errorTextSize_ > 0) errorText_[0] = '\0';
    log(QVANT_LOG_TRACE, std::string("enter ") + name_);
}

int Call::finish(const Status& status) {
    if (status.ok()) {
        log(QVANT_LOG_TRACE, std::string("leave ") + name_);
        return QVANT_OK;
    }
    if (errorText_ != nullptr && errorTextSize_ > 0) {
        std::snprintf(errorText_, static_cast<std::size_t>(errorTextSize_), "%s", status.text.c_str());
    }
    log(status.code == QVANT_E_BUSY ? QVANT_LOG_WARN : QVANT_LOG_ERROR,
        std::string(name_) + ": " + status.text + " (" + std::to_string(status.code) + ")");
    return status.code;
}

void Call::log(int level, const std::string& message) const {
    if (log_ != nullptr && log_->callback != nullptr) log_->callback(level, message.c_str(), log_->context);
}

void startOpenssl() {
    OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
}

void initCrypto() {
    providers.take();
}

std::string takeOpensslErrors() {
    std::string text;
    unsigned long e;
    char buf[256];
    while ((e = ERR_get_error()) != 0) {
        ERR_error_string_n(e, buf, sizeof buf);
        if (!text.empty()) text += "; ";
        text += buf;
    }
    return text;
}

void* allocOut(std::size_t length) {
    void* p = std::malloc(length == 0 ? 1 : length);
    if (p == nullptr) return nullptr;
    MemoryRegistry& r = registry();
    try {
        std::lock_guard<std::mutex> lock(r.mutex);
        r.live.insert(p);
    } catch (...) {
        std::free(p);
        return nullptr;
    }
    return p;
}

unsigned char* copyOut(const unsigned char* data, std::size_t length) {
    auto* p = static_cast<unsigned char*>(allocOut(length + 1));
    if (p == nullptr) return nullptr;
    if (length > 0) std::memcpy(p, data, length);
    p[length] = 0;
    return p;
}

bool releaseOut(void* memory) {
    MemoryRegistry& r = registry();
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        if (r.live.erase(memory) == 0) return false;
    }
    std::free(memory);
    return true;
}

bool readFile(const std::string& path, std::vector<unsigned char>& data) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    data.clear();
    unsigned char buf[65536];
    std::size_t n;
    bool ok = true;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + n);
    if (std::ferror(f)) ok = false;
    std::fclose(f);
    return ok;
}

std::string nameOneLine(const X509_NAME* name) {
    BioPtr mem(BIO_new(BIO_s_mem()));
    if (!mem || name == nullptr) return std::string();
    X509_NAME_print_ex(mem.get(), name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
    char* data = nullptr;
    long n = BIO_get_mem_data(mem.get(), &data);
    return n > 0 ? std::string(data, static_cast<std::size_t>(n)) : std::string();
}

std::string commonName(const X509_NAME* name) {
    int pos = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
    if (pos < 0) return std::string();
    const ASN1_STRING* s = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, pos));
    unsigned char* utf8 = nullptr;
    int n = ASN1_STRING_to_UTF8(&utf8, s);
    if (n < 0) return std::string();
    std::string text(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(n));
    OPENSSL_free(utf8);
    return text;
}

std::string serialHex(const X509* cert) {
    BIGNUM* bn = ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr);
    if (bn == nullptr) return std::string();
    char* hex = BN_bn2hex(bn);
    BN_free(bn);
    if (hex == nullptr) return std::string();
    std::string text(hex);
    OPENSSL_free(hex);
    return text;
}

std::string notAfterText(const X509* cert) {
    ASN1_GENERALIZEDTIME* g = ASN1_TIME_to_generalizedtime(X509_get0_notAfter(cert), nullptr);
    if (g == nullptr) return std::string();
    std::string text(reinterpret_cast<const char*>(ASN1_STRING_get0_data(g)),
                     static_cast<std::size_t>(ASN1_STRING_length(g)));
    ASN1_GENERALIZEDTIME_free(g);
    return text;
}

std::string sha1Hex(const X509* cert) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (X509_digest(cert, EVP_sha1(), md, &n) != 1) return std::string();
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < n; ++i) {
        text += digits[md[i] >> 4];
        text += digits[md[i] & 15];
    }
    return text;
}

std::string base64Encode(const unsigned char* data, std::size_t length) {
    std::string out(4 * ((length + 2) / 3), '\0');
    if (length > 0) {
        int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]), data, static_cast<int>(length));
        out.resize(static_cast<std::size_t>(n));
    }
    return out;
}

bool base64Decode(const std::string& text, std::vector<unsigned char>& out) {
    if (text.empty() || text.size() % 4 != 0) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        bool alpha = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                     c == '/';
        bool pad = c == '=' && i + 2 >= text.size() && (i + 1 == text.size() || text[i + 1] == '=');
        if (!alpha && !pad) return false;
    }
    out.assign(text.size() / 4 * 3, 0);
    int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                            static_cast<int>(text.size()));
    if (n < 0) return false;
    std::size_t pads = 0;
    if (text[text.size() - 1] == '=') ++pads;
    if (text[text.size() - 2] == '=') ++pads;
    out.resize(static_cast<std::size_t>(n) - pads);
    return true;
}

}  // namespace qvantor

extern "C" {

const char* qvantGetVersion(void) {
    return "qVantor 1.0.0 (software tokens)";
}

int qvantFree(void* memory, const qvantLogRecord* log) {
    if (memory == nullptr) return QVANT_OK;
    if (qvantor::releaseOut(memory)) return QVANT_OK;
    if (log != nullptr && log->callback != nullptr) {
        log->callback(QVANT_LOG_ERROR, "qvantFree: pointer was not handed out by this library", log->context);
    }
    return QVANT_E_FREE_UNKNOWN;
}

}  // extern "C"

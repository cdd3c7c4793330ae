#include <zelkcrypt/zelkopenssl.h>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/provider.h>

#include "crypt/security/diagnosticdump.h"

namespace zelk {
namespace zelkcrypt {

namespace {
const char kClass[] = "ZelkOpenSSL";
const char kReadStack[] = "ZelkOpenSSL::readOpenSSLErrorStack";

bool tracing(const Logger* l) { return l != nullptr && l->isTraceEnabled(); }

// The providers this load of the library took, released when it is unloaded
// or the process ends. The key-store file form needs RC2-40 from the legacy
// provider. Loading a provider explicitly turns off the implicit default one
// unless fallbacks are retained: legacy is loaded so, and default only when it
// is not available without (releasing an explicit default that the fallback
// has activated as well makes OpenSSL 3.0 read freed memory at its clean-up).
// Once both are released, a host that relies on the implicit default provider
// still has it.
class Providers {
public:
    Providers()
        : legacy_(OSSL_PROVIDER_try_load(nullptr, "legacy", 1)),
          default_(OSSL_PROVIDER_available(nullptr, "default") ? nullptr : OSSL_PROVIDER_load(nullptr, "default")),
          loaded_(legacy_ != nullptr && OSSL_PROVIDER_available(nullptr, "default") == 1) {}
    ~Providers() {
        if (default_ != nullptr) OSSL_PROVIDER_unload(default_);
        if (legacy_ != nullptr) OSSL_PROVIDER_unload(legacy_);
    }
    Providers(const Providers&) = delete;
    Providers& operator=(const Providers&) = delete;
    bool loaded() const { return loaded_; }

private:
    OSSL_PROVIDER* legacy_;   // owned reference, or NULL
    OSSL_PROVIDER* default_;  // owned reference, or NULL
    bool loaded_;
};
}  // namespace

bool ZelkOpenSSL::registerAlgorithms() {
    // OpenSSL's own start-up first: its clean-up at exit is then registered
    // before the providers' release and runs after it (teardowns run in
    // reverse order).
    static const bool started = OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr) == 1;
    static const Providers providers;
    (void)started;
    return providers.loaded();
}

ZelkOpenSSL::ZelkOpenSSL() : logger(Logger::getInstance("zelk.security.key")) {
    if (tracing(logger)) logger->constructorBegin(kClass);
    registerAlgorithms();
    if (tracing(logger)) logger->constructorEnd(kClass);
}

ZelkOpenSSL::ZelkOpenSSL(const ZelkOpenSSL& other) : logger(other.logger) {}

ZelkOpenSSL& ZelkOpenSSL::operator=(const ZelkOpenSSL& other) {
    logger = other.logger;
    return *this;
}

ZelkOpenSSL::~ZelkOpenSSL() {
    if (tracing(logger)) logger->destructorBegin(kClass);
    readOpenSSLErrorStack();
    if (tracing(logger)) logger->destructorEnd(kClass);
}

void ZelkOpenSSL::readOpenSSLErrorStack() const {
    if (tracing(logger)) logger->enter(kReadStack);
    OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    unsigned long code;
    while ((code = ERR_get_error()) != 0) {
        if (tracing(logger)) {
            char text[256];
            ERR_error_string_n(code, text, sizeof text);
            logger->trace(text);
        }
    }
    if (tracing(logger)) logger->leave(kReadStack);
}

bool ZelkOpenSSL::writeBase64encoded2file(const unsigned char* data, unsigned length, const std::string& path) {
    const char* refusal = nullptr;  // static, no logger: false tells the caller
    return writeBase64ToOwnFile(data, length, path, &refusal);
}

}  // namespace zelkcrypt
}  // namespace zelk

#include <zelkcrypt/zelkopenssl.h>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/provider.h>

#include "crypt/security/diagnosticdump.h"
#include "crypt/security/providers.h"
#include "loadorder.h"

namespace zelk {
namespace zelkcrypt {

namespace {
const char kClass[] = "ZelkOpenSSL";
const char kReadStack[] = "ZelkOpenSSL::readOpenSSLErrorStack";

bool tracing(const Logger* l) { return l != nullptr && l->isTraceEnabled(); }

}  // namespace

Providers::~Providers() {
    if (default_ != nullptr) OSSL_PROVIDER_unload(default_);
    if (legacy_ != nullptr) OSSL_PROVIDER_unload(legacy_);
}

bool Providers::take() {
    std::call_once(once_, [this] {
        legacy_ = OSSL_PROVIDER_try_load(nullptr, "legacy", 1);
        default_ = OSSL_PROVIDER_available(nullptr, "default") ? nullptr : OSSL_PROVIDER_load(nullptr, "default");
        loaded_ = legacy_ != nullptr && OSSL_PROVIDER_available(nullptr, "default") == 1;
    });
    return loaded_;
}

bool ZelkOpenSSL::registerAlgorithms() { return load::providers.take(); }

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

#include <zelkcrypt/zelkopenssl.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

namespace zelk {
namespace zelkcrypt {

namespace {
const char kClass[] = "ZelkOpenSSL";
const char kReadStack[] = "ZelkOpenSSL::readOpenSSLErrorStack";

bool tracing(const Logger* l) { return l != nullptr && l->isTraceEnabled(); }
}  // namespace

bool ZelkOpenSSL::registerAlgorithms() {
    // The key-store file form needs RC2-40 from the legacy provider; loading a
    // provider explicitly turns off the implicit default one, so load both.
    // Loaded once and kept for the life of the process.
    // The handles stay in statics: they are never unloaded.
    static OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    static OSSL_PROVIDER* deflt = OSSL_PROVIDER_load(nullptr, "default");
    return legacy != nullptr && deflt != nullptr;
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
    if (path.empty()) return false;
    // The dump holds decrypted plaintext: owner-only, created or truncated.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::fchmod(fd, 0600);
    BIO* file = BIO_new_fd(fd, BIO_CLOSE);
    if (file == nullptr) {
        ::close(fd);
        return false;
    }
    BIO* b64 = BIO_new(BIO_f_base64());
    if (b64 == nullptr) {
        BIO_free(file);
        return true;
    }
    BIO* chain = BIO_push(b64, file);
    if (length > 0 && data != nullptr) BIO_write(chain, data, static_cast<int>(length));
    (void)BIO_flush(chain);
    BIO_free_all(chain);
    return true;
}

}  // namespace zelkcrypt
}  // namespace zelk

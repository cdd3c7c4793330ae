#include "certlog.h"

#include <openssl/crypto.h>
#include <openssl/err.h>

#include <zelkutil/text.h>

namespace zelk {
namespace zelkcrypt {

void logOpenSSLError(Logger* logger, unsigned long errorCode, const char* message) {
    if (logger == nullptr) return;
    // Reason texts are not loaded until something asks for them.
    OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    const char* reason = ERR_reason_error_string(errorCode);
    std::string text = getFormattedString(256, "%s [OpenSSL: 0x%lx %s]", message != nullptr ? message : "",
                                          errorCode, reason != nullptr ? reason : "(null)");
    logger->log(std::string(), LOG_NO_VALUE, text, static_cast<long>(errorCode));
}

}  // namespace zelkcrypt
}  // namespace zelk

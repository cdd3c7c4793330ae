#pragma once
// logOpenSSLError: one log line "<message> [OpenSSL: 0x<code> <reason>]" with
// the error code as code; nothing without a logger.
#include <zelkutil/logger.h>

namespace zelk {
namespace zelkcrypt {

void logOpenSSLError(Logger* logger, unsigned long errorCode, const char* message);

}  // namespace zelkcrypt
}  // namespace zelk

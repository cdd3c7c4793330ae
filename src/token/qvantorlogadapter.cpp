/*
 * Carries messages of the token library into the zelk logging. The library calls logCallback with
 * the context stored in the record, which leads back to the adapter object; log then picks the
 * logger method for the library's level. Without a context, only a debug note about the failed
 * forwarding is written.
 */
#include "token/qvantorlogadapter.h"

namespace zelk {
namespace zelkcrypt {

// The context is the object's own address, so a copy of the record would still lead to the
// original.
QVantorLogAdapter::QVantorLogAdapter() : qvantLogRecord{&QVantorLogAdapter::logCallback, this}, logger(nullptr) {
    logger = Logger::getInstance("qvantorLogAdapter");
}

void QVantorLogAdapter::logCallback(int level, const char* message, void* context) {
    if (context != nullptr) {
        static_cast<const QVantorLogAdapter*>(context)->log(level, message);
        return;
    }
    Logger* l = Logger::getInstance("qvantorLogAdapter");
    if (l != nullptr && l->isDebugEnabled()) {
        l->debug("Umsetzung des qvantor-Loggins auf das zelk-Logging fehlgeschlagen!");
    }
}

void QVantorLogAdapter::log(int level, const char* message) const {
    if (logger == nullptr) return;
    // A std::string must not be built from a null pointer, hence the substitute text.
    const std::string text = message != nullptr ? message : "(null)";
    // As unsigned, a negative level becomes a large number and is logged as a warning, like any
    // level above 5.
    switch (static_cast<unsigned>(level)) {
        case 0:
            if (logger->isFatalEnabled()) logger->fatal(text);
            break;
        case 1:
            if (logger->isErrorEnabled()) logger->error(text);
            break;
        case 2:
            if (logger->isWarnEnabled()) logger->warn(text);
            break;
        case 3:
            if (logger->isInfoEnabled()) logger->info(text);
            break;
        case 4:
            if (logger->isDebugEnabled()) logger->debug(text);
            // Level 4 is also written through Logger::log, whether or not debug is enabled.
            logger->log("QVantorLogAdapter", LOG_NO_VALUE, text, LOG_NO_VALUE);
            break;
        case 5:
            if (logger->isTraceEnabled()) logger->trace(text);
            break;
        default:
            if (logger->isWarnEnabled()) logger->warn(text);
            break;
    }
}

}  // namespace zelkcrypt
}  // namespace zelk

/*
 * Brackets an operation with an enter line at construction and a leave line at destruction, both
 * only while tracing is on; messages in between need just a logger.
 */
#include <zelkcrypt/operationtracer.h>

namespace zelk {
namespace zelkcrypt {

OperationTracer::OperationTracer(Logger* l, const char* n) : logger(l), name(n) {
    if (logger != nullptr && logger->isTraceEnabled()) logger->enter(name);
}

OperationTracer::~OperationTracer() {
    if (logger != nullptr && logger->isTraceEnabled()) logger->leave(name);
}

void OperationTracer::log(const char* message) {
    if (logger != nullptr) logger->log(name, LOG_NO_VALUE, message, LOG_NO_VALUE);
}

// Hands the code back unchanged, so a caller can log and return in one statement.
int OperationTracer::log(int code, const char* message) {
    if (logger != nullptr) logger->log(name, LOG_NO_VALUE, message, code);
    return code;
}

unsigned long OperationTracer::log(unsigned long code, const char* message) {
    if (logger != nullptr) logger->log(name, LOG_NO_VALUE, message, static_cast<long>(code));
    return code;
}

}  // namespace zelkcrypt
}  // namespace zelk

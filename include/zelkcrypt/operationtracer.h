#pragma once
#include <zelkcrypt/export.h>
#include <zelkutil/logger.h>

namespace zelk {
namespace zelkcrypt {

// OperationTracer: a stack object that writes enter and leave lines (when
// tracing is on) and log lines under an operation's name. `logger` may be NULL
// (nothing is written) and is not owned; `name` is not copied and must outlive
// the tracer.
class ZELK_EXPORT OperationTracer {
public:
    OperationTracer(Logger* logger, const char* name);
    ~OperationTracer();

    // log: one never-gated line (name, 99, message, 99).
    void log(const char* message);
    // log: the line (name, 99, message, code); returns code, also without a logger.
    int log(int code, const char* message);
    unsigned long log(unsigned long code, const char* message);

    Logger* logger;
    const char* name;
};

}  // namespace zelkcrypt
}  // namespace zelk

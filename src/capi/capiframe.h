#pragma once
// The frame that every exported C function shares: the C-interface logger, the
// START and END texts, and textOrNull for the arguments a START line shows.
//
// Convention A: the function logs START and END lines itself under the
// context "zelkcrypt::<name>" (capiStart / capiEnd).
// Convention B: an OperationTracer on the C-interface logger under the plain
// name; START and END go through it (traceStart / traceEnd).
#include <initializer_list>
#include <string>

#include <zelkcrypt/operationtracer.h>

#include "loadorder.h"

namespace zelk {
namespace zelkcrypt {

// textOrNull: the argument, or "(null)" for NULL.
inline const char* textOrNull(const char* s) { return s != nullptr ? s : "(null)"; }

// startLine: the START text, ": " and the arguments joined by `separator`
// (each through textOrNull).
inline std::string startLine(std::initializer_list<const char*> args, const char* separator) {
    std::string line = load::START_TEXT + ": ";
    bool first = true;
    for (const char* a : args) {
        if (!first) line += separator;
        line += textOrNull(a);
        first = false;
    }
    return line;
}

// Convention A: the start and end lines of an exported function, written only
// when the C-interface logger exists.
inline void capiStart(const std::string& context, const std::string& line) {
    if (load::capiLogger != nullptr) load::capiLogger->log(context, LOG_NO_VALUE, line, LOG_NO_VALUE);
}
inline void capiStart(const std::string& context) { capiStart(context, load::START_TEXT); }
inline void capiEnd(const std::string& context, long code) {
    if (load::capiLogger != nullptr) load::capiLogger->log(context, LOG_NO_VALUE, load::END_TEXT, code);
}
inline void capiEnd(const std::string& context, const std::string& message, long code) {
    if (load::capiLogger != nullptr) load::capiLogger->log(context, LOG_NO_VALUE, message, code);
}

// Convention B: the START line as a message of the tracer, the END text as a
// result line; traceEnd returns the code.
inline void traceStart(OperationTracer& tracer, const std::string& line) { tracer.log(line.c_str()); }
inline int traceEnd(OperationTracer& tracer, int code) { return tracer.log(code, load::END_TEXT.c_str()); }

}  // namespace zelkcrypt
}  // namespace zelk

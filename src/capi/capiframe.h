#pragma once
// The frame that every exported C function shares: the C-interface logger, the
// START and END texts, and textOrNull for the arguments a START line shows.
#include <string>

#include "loadorder.h"

namespace zelk {
namespace zelkcrypt {

// textOrNull: the argument, or "(null)" for NULL.
inline const char* textOrNull(const char* s) { return s != nullptr ? s : "(null)"; }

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

}  // namespace zelkcrypt
}  // namespace zelk

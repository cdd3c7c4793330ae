#pragma once
#include <cstddef>
#include <string>

#include <zelkutil/export.h>

namespace zelk {

// getFormattedString: printf-style text of at most size - 1 bytes (the
// terminator counts towards size); longer output is cut.
ZELKUTIL_EXPORT std::string getFormattedString(size_t size, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
// tolower: ASCII letters lowered, every other byte kept.
ZELKUTIL_EXPORT std::string tolower(const std::string& text);
ZELKUTIL_EXPORT std::string long2String(long value);
// inPlaceTrimLeft: removes leading bytes that occur in `characters`.
ZELKUTIL_EXPORT void inPlaceTrimLeft(std::string& text, const std::string& characters);

}  // namespace zelk

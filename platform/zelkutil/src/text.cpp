/*
 * String helpers: printf-style formatting with a length bound, ASCII-only lower case, number
 * conversion and trimming in place.
 */
#include <zelkutil/text.h>

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace zelk {

std::string getFormattedString(size_t size, const char* format, ...) {
    if (size == 0 || format == nullptr) return std::string();
    std::vector<char> buf(size);
    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(buf.data(), size, format, ap);
    va_end(ap);
    if (n < 0) return std::string();
    // vsnprintf returns the length of the uncut text. With size 20 and n = 25, 19 characters are
    // kept, as the last byte is the terminator; with n = 14, all 14.
    size_t len = static_cast<size_t>(n) < size ? static_cast<size_t>(n) : size - 1;
    return std::string(buf.data(), len);
}

std::string tolower(const std::string& text) {
    std::string out(text);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string long2String(long value) { return std::to_string(value); }

void inPlaceTrimLeft(std::string& text, const std::string& characters) {
    size_t first = text.find_first_not_of(characters);
    if (first == std::string::npos) text.clear();
    else text.erase(0, first);
}

}  // namespace zelk

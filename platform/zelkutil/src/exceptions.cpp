/*
 * Exception types that own their message text and hand it out through what().
 */
#include <zelkutil/exceptions.h>

namespace zelk {
namespace exception {

// Without an explicit code the exception carries ZELK_GLOBAL_UNKNOWN.
ZelkException::ZelkException(const std::string& message) : code_(ZELK_GLOBAL_UNKNOWN), message_(message) {}
ZelkException::ZelkException(int code, const std::string& message) : code_(code), message_(message) {}
ZelkException::~ZelkException() = default;
// The pointer refers to the exception's own string, so it is valid only while that object lives.
const char* ZelkException::what() const noexcept { return message_.c_str(); }

ZLibException::ZLibException(const std::string& message) : message_(message) {}
ZLibException::~ZLibException() = default;
const char* ZLibException::what() const noexcept { return message_.c_str(); }

ZelkIllegalStateException::ZelkIllegalStateException(const std::string& message) : message_(message) {}
ZelkIllegalStateException::~ZelkIllegalStateException() = default;
const char* ZelkIllegalStateException::what() const noexcept { return message_.c_str(); }

}  // namespace exception
}  // namespace zelk

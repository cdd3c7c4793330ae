#pragma once
// The exceptions SHA1 throws. Not exported: the host catches them as their
// base zelk::exception::ZelkException.
#include <string>

#include <zelkutil/exceptions.h>

namespace zelk {
namespace crypt {
namespace exception {

// ZelkDigestException: a digest primitive failed; the message is OpenSSL's
// error text, the code the one of ZelkException's message-only constructor.
class ZelkDigestException : public zelk::exception::ZelkException {
public:
    explicit ZelkDigestException(const std::string& message);
    ~ZelkDigestException() override;
};

}  // namespace exception
}  // namespace crypt

namespace exception {

// ZelkOutOfMemoryException: code 610001013 with its German text.
class ZelkOutOfMemoryException : public ZelkException {
public:
    ZelkOutOfMemoryException();
    ~ZelkOutOfMemoryException() override;
};

}  // namespace exception
}  // namespace zelk

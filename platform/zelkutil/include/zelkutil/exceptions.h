#pragma once
#include <exception>
#include <string>

#include <zelkutil/export.h>
#include <zelkutil/fehlercode.h>

namespace zelk {
namespace exception {

// ZelkException: the product's exception, a zelk_fehlercode and a message.
class ZELKUTIL_EXPORT ZelkException : public std::exception {
public:
    explicit ZelkException(const std::string& message);
    ZelkException(int code, const std::string& message);
    ~ZelkException() override;
    const char* what() const noexcept override;
    int getCode() const noexcept { return code_; }
    const std::string& getMessage() const noexcept { return message_; }

private:
    int code_;
    std::string message_;
};

// ZLibException: compressed data that cannot be inflated.
class ZELKUTIL_EXPORT ZLibException : public std::exception {
public:
    explicit ZLibException(const std::string& message);
    ~ZLibException() override;
    const char* what() const noexcept override;

private:
    std::string message_;
};

// ZelkIllegalStateException: an object used out of order.
class ZELKUTIL_EXPORT ZelkIllegalStateException : public std::exception {
public:
    explicit ZelkIllegalStateException(const std::string& message);
    ~ZelkIllegalStateException() override;
    const char* what() const noexcept override;

private:
    std::string message_;
};

}  // namespace exception

using exception::ZelkException;
using exception::ZelkIllegalStateException;
using exception::ZLibException;

}  // namespace zelk

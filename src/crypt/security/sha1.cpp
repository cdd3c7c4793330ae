// SHA_CTX is part of the exported interface, so this unit uses the SHA1_*
// calls that go with it; OpenSSL 3 marks them deprecated.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <zelkcrypt/sha1.h>

#include <cstdlib>

#include <openssl/err.h>

#include "crypt/security/sha1exceptions.h"

namespace zelk {
namespace crypt {
namespace exception {

ZelkDigestException::ZelkDigestException(const std::string& message) : ZelkException(message) {}
ZelkDigestException::~ZelkDigestException() = default;

}  // namespace exception
}  // namespace crypt

namespace exception {

ZelkOutOfMemoryException::ZelkOutOfMemoryException()
    : ZelkException(ZELK_GLOBAL_OUT_OF_MEMORY, "Nicht gen\374gend Arbeitsspeicher vorhanden") {}
ZelkOutOfMemoryException::~ZelkOutOfMemoryException() = default;

}  // namespace exception

namespace crypt {
namespace digest {

namespace {
const unsigned int kDigestLength = SHA_DIGEST_LENGTH;

// The text of the oldest queued error; the rest of the queue is dropped so
// nothing stale is left for the next call.
[[noreturn]] void throwDigestError() {
    char text[256];
    ERR_error_string_n(ERR_get_error(), text, sizeof text);
    ERR_clear_error();
    throw exception::ZelkDigestException(text);
}
}  // namespace

SHA1::SHA1() { SHA1_Init(&context); }
SHA1::SHA1(const SHA1& other) = default;
SHA1& SHA1::operator=(const SHA1& other) = default;
SHA1::~SHA1() = default;

unsigned int SHA1::getDigestLength() { return kDigestLength; }

void SHA1::update(const unsigned char* data, unsigned int length) {
    if (SHA1_Update(&context, data, length) != 1) throwDigestError();
}

void SHA1::update(const unsigned char* data, unsigned int offset, unsigned int length) {
    update(data + offset, length);
}

unsigned char* SHA1::digest() {
    auto* md = static_cast<unsigned char*>(std::calloc(kDigestLength, 1));
    if (md == nullptr) throw zelk::exception::ZelkOutOfMemoryException();
    if (SHA1_Final(md, &context) != 1) {
        std::free(md);
        throwDigestError();
    }
    return md;
}

unsigned char* SHA1::digest(const unsigned char* data, unsigned int offset, unsigned int length) {
    update(data, offset, length);
    return digest();
}

}  // namespace digest
}  // namespace crypt
}  // namespace zelk

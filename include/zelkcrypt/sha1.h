#pragma once
// The interface names SHA_CTX, so OpenSSL's deprecated SHA-1 declarations
// must stay visible (do not build users with OPENSSL_NO_DEPRECATED).
#include <openssl/sha.h>

#include <zelkcrypt/export.h>

namespace zelk {
namespace crypt {
namespace digest {

// SHA1: an incremental SHA-1. Copies carry the whole context and go on
// independently. Failures throw (see below); the host catches them as
// zelk::exception::ZelkException.
class ZELK_EXPORT SHA1 {
public:
    // SHA1: starts a new computation.
    SHA1();
    SHA1(const SHA1& other);
    SHA1& operator=(const SHA1& other);
    virtual ~SHA1();

    // getDigestLength: 20, the size of every digest buffer.
    static unsigned int getDigestLength();

    // update: adds `length` bytes at `data` (or at `data` + `offset`). Throws
    // ZelkDigestException with OpenSSL's error text when the primitive fails.
    void update(const unsigned char* data, unsigned int length);
    void update(const unsigned char* data, unsigned int offset, unsigned int length);

    // digest: finishes the computation into a new 20-byte buffer from calloc,
    // owned by the caller (release with free). The context is not reset, so
    // take each digest from a fresh object or from a copy. Throws
    // ZelkOutOfMemoryException when the buffer cannot be allocated and
    // ZelkDigestException when the primitive fails (nothing is then handed out).
    unsigned char* digest();
    // digest: update(data, offset, length), then digest().
    unsigned char* digest(const unsigned char* data, unsigned int offset, unsigned int length);

private:
    SHA_CTX context;
};

}  // namespace digest
}  // namespace crypt
}  // namespace zelk

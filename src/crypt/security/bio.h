#pragma once
#include <string>

#include <openssl/bio.h>

namespace zelk {
namespace zelkcrypt {

// Bio: owns one stream chain of the cryptographic library, over a file or over
// memory. The chain is freed whole when the object ends.
class Bio {
public:
    // Bio: BIO_new_file(path, mode); the chain is NULL when the file does not open.
    Bio(const std::string& path, const std::string& mode);
    // Bio: a read-only memory stream over the detected payload of data, with a
    // Base64 filter on top for PEM and Base64 input. The bytes are read in
    // place, so data must outlive the object. NULL chain for unusable input.
    Bio(const char* data, unsigned int length);
    ~Bio();
    Bio(const Bio&) = delete;
    Bio& operator=(const Bio&) = delete;

    // get: the chain head, still owned by this object; may be NULL.
    BIO* get() const { return chain; }
    // reset: back to the start of the input, so another reader can try it.
    void reset();
    // close: frees the chain now (closes a written file before it is read back).
    void close();

    BIO* chain;
};

}  // namespace zelkcrypt
}  // namespace zelk

#pragma once
// SHA-0, the first version of FIPS 180: SHA-1 without the one-bit rotation in
// the message schedule. OpenSSL 3 no longer has it; fingerprints still use it.
#include <cstddef>
#include <cstdint>

namespace zelk {
namespace zelkcrypt {

class Sha0 {
public:
    static constexpr size_t kDigestLength = 20;

    Sha0();
    void update(const unsigned char* data, size_t length);
    // final: writes the 20-byte digest; the object must not be updated afterwards.
    void final(unsigned char digest[kDigestLength]);

    // digest: one-shot form.
    static void digest(const unsigned char* data, size_t length, unsigned char out[kDigestLength]);

private:
    void block(const unsigned char* p);

    std::uint32_t h_[5];
    std::uint64_t bytes_;
    unsigned char buffer_[64];
    size_t used_;
};

}  // namespace zelkcrypt
}  // namespace zelk

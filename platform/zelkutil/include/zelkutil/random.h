#pragma once
#include <cstddef>
#include <vector>

#include <zelkutil/export.h>

namespace zelk {

// RandomGenerator: bytes from the operating system's CSPRNG.
class ZELKUTIL_EXPORT RandomGenerator {
public:
    static RandomGenerator& getGenerator();
    // generate: n random bytes.
    std::vector<unsigned char> generate(size_t n);
    // generate: fills out with n random bytes; false when the source fails.
    bool generate(unsigned char* out, size_t n);

private:
    RandomGenerator() = default;
};

}  // namespace zelk

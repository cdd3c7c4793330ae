/*
 * Fills buffers with random bytes from the kernel's getrandom; the vector overload calls the
 * pointer overload and turns its false into an exception.
 */
#include <zelkutil/random.h>

#include <cerrno>
#include <stdexcept>
#include <sys/random.h>

namespace zelk {

RandomGenerator& RandomGenerator::getGenerator() {
    // Stateless and trivially destructible: nothing to allocate or tear down.
    static RandomGenerator g;
    return g;
}

bool RandomGenerator::generate(unsigned char* out, size_t n) {
    size_t done = 0;
    while (done < n) {
        // One call may deliver fewer bytes than asked for, so the loop requests the rest, n -
        // done, at the next free position.
        ssize_t r = ::getrandom(out + done, n - done, 0);
        if (r < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(r);
    }
    return true;
}

std::vector<unsigned char> RandomGenerator::generate(size_t n) {
    std::vector<unsigned char> out(n);
    if (!generate(out.data(), n)) throw std::runtime_error("random source failed");
    return out;
}

}  // namespace zelk

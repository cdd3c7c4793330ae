// Stands in for zelk::RandomGenerator::generate(unsigned char*, size_t) of the
// utility library in this executable, so that tests see how many random bytes
// the key check asks for. It still returns real random bytes.
#include <sys/random.h>

#include <cerrno>

#include <zelkutil/random.h>

#include "keys_test_util.h"

namespace keytest {
std::vector<size_t>& RandomSpy::requests() {
    static std::vector<size_t> r;
    return r;
}
bool& RandomSpy::failNext() {
    static bool f = false;
    return f;
}
}  // namespace keytest

namespace zelk {
bool RandomGenerator::generate(unsigned char* out, size_t n) {
    keytest::RandomSpy::requests().push_back(n);
    if (keytest::RandomSpy::failNext()) {
        keytest::RandomSpy::failNext() = false;
        return false;
    }
    size_t done = 0;
    while (done < n) {
        ssize_t r = ::getrandom(out + done, n - done, 0);
        if (r < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(r);
    }
    return true;
}
}  // namespace zelk

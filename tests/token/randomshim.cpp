/*
 * Replaces getrandom for the process and forwards, fails or fakes each call. set picks the mode
 * and restarts the count, which getrandom compares with the number of calls to let through.
 */
#include "randomshim.h"

#include <dlfcn.h>
#include <sys/types.h>

#include <cerrno>
#include <cstring>

namespace randomshim {
namespace {

using GetrandomFn = ssize_t (*)(void*, size_t, unsigned int);

// Plain data only: the shim may run before and after static construction.
Mode mode = Mode::Real;
int pass = 0;
int count = 0;

GetrandomFn real() {
    // RTLD_NEXT skips this executable's own getrandom; finding that one would recurse endlessly.
    static GetrandomFn fn = reinterpret_cast<GetrandomFn>(::dlsym(RTLD_NEXT, "getrandom"));
    return fn;
}

}  // namespace

void set(Mode m, int passFirst) {
    (void)real();
    mode = m;
    pass = passFirst;
    count = 0;
}

int calls() { return count; }

}  // namespace randomshim

extern "C" __attribute__((visibility("default"))) ssize_t getrandom(void* buffer, size_t length, unsigned int flags) {
    using namespace randomshim;
    // Read before the increment: after set(Mode::Fail, 1) call one passes, call two fails.
    const bool passOn = mode == Mode::Real || count < pass;
    ++count;
    if (passOn) return real()(buffer, length, flags);
    if (mode == Mode::Fail) {
        errno = ENOSYS;
        return -1;
    }
    std::memset(buffer, kFixedByte, length);
    return static_cast<ssize_t>(length);
}

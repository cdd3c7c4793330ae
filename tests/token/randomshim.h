#pragma once
// Random-source shim: this executable's own getrandom, which the utility
// library calls instead of the C library's (the executable exports it).
// Real passes every call on; Fail answers ENOSYS, as a kernel without the
// call does; Fixed fills every byte with kFixedByte, so names are known in
// advance.
namespace randomshim {

enum class Mode { Real, Fail, Fixed };
constexpr unsigned char kFixedByte = 0x5a;

// set: from now on the first `passFirst` calls are answered for real, every
// later one as `mode`.
void set(Mode mode, int passFirst = 0);
// calls: calls since the last set.
int calls();

}  // namespace randomshim

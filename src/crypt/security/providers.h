#pragma once
// The OpenSSL providers one load of the library takes.
#include <mutex>

#include <openssl/types.h>

namespace zelk {
namespace zelkcrypt {

// Providers: the provider references this load of the library takes on first
// use, released when it is unloaded or the process ends. Built at load (see
// loadorder.cpp), so that a host's own globals can still use the library at
// exit. The key-store file form needs RC2-40 from the legacy provider. Loading
// a provider explicitly turns off the implicit default one unless fallbacks
// are retained: legacy is loaded so, and default only when it is not
// available without (releasing an explicit default that the fallback has
// activated as well makes OpenSSL 3.0 read freed memory at its clean-up).
// Once both are released, a host that relies on the implicit default
// provider still has it.
class Providers {
public:
    Providers() = default;
    ~Providers();
    Providers(const Providers&) = delete;
    Providers& operator=(const Providers&) = delete;

    // take: loads them on the first call; true when both are there.
    bool take();

private:
    std::once_flag once_;
    OSSL_PROVIDER* legacy_ = nullptr;   // owned reference, or NULL
    OSSL_PROVIDER* default_ = nullptr;  // owned reference, or NULL
    bool loaded_ = false;
};

}  // namespace zelkcrypt
}  // namespace zelk

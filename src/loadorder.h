#pragma once
// Objects built when the library is loaded. They are all defined in
// loadorder.cpp, in the order they must come up; read them only from calls,
// never from another static initialiser.
#include <string>

#include <zelkutil/logger.h>
#include <zelkutil/service.h>

#include "crypt/security/providers.h"

namespace zelk {
namespace zelkcrypt {
namespace load {

// Logger "zelkcrypt" of the compression unit; may be NULL.
extern Logger* const compressionLogger;
// The C-interface logger "zelk.crypt"; may be NULL.
extern Logger* const capiLogger;
// "* * *  START  * * *" and "* * *   END   * * *" (19 bytes each).
extern const std::string START_TEXT;
extern const std::string END_TEXT;
// The utility library's service 0, fetched at load and otherwise unused.
extern Service* const utilService;
// Whether OpenSSL started at load: its clean-up at exit is then registered
// before the teardowns built after it, and runs after them.
extern const bool opensslStarted;
// The OpenSSL providers of this load, taken on first use.
extern Providers providers;

}  // namespace load
}  // namespace zelkcrypt
}  // namespace zelk

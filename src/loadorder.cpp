// Everything the library builds at load, in one file so that the order is
// fixed: C++ orders static initialisers only within a translation unit.
#include "loadorder.h"

namespace zelk {
namespace zelkcrypt {
namespace load {

// 1. The compression unit's logger.
Logger* const compressionLogger = Logger::getInstance("zelkcrypt");
// 2. The C interface's logger and its two banner texts.
Logger* const capiLogger = Logger::getInstance("zelk.crypt");
const std::string START_TEXT = "* * *  START  * * *";
const std::string END_TEXT = "* * *   END   * * *";
// 3. One call of the utility library's service factory; the result is kept only.
Service* const utilService = UtilServiceFactory::getService(0);
// 4. The token adapter's log bridge, 5. the reference XPaths for XML signing,
// 6. the three certificate type strings follow here.

}  // namespace load
}  // namespace zelkcrypt
}  // namespace zelk

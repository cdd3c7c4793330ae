// Everything the library builds at load, in one file so that the order is
// fixed: C++ orders static initialisers only within a translation unit.
#include "loadorder.h"
#include "token/qvantorlogadapter.h"

#include <zelkcrypt/zelkcertpoz.h>
#include <zelkcrypt/zelkcertsez.h>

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
// 4. The token adapter's log bridge (never destroyed: trivially destructible).
QVantorLogAdapter qvantorLogAdapter;
// 5. The reference XPaths for XML signing, by operation kind.
const std::string REFERENCE_XPATH[3] = {
    "unknown",
    "here()/ancestor::tadrinDefaultNs:Nutzdatenblock/tadrinDefaultNs:Nutzdaten",
    "//tadrinDefaultNs:DatenTeil",
};

}  // namespace load

// 6. The three certificate type strings (class statics, so outside `load`).
const std::string ZElKCertPOZ::CERT_TYPE = "POZ";
const std::string ZElKCertSEZ::CERT_TYPE = "SEZ";
const std::string ZElKCertSEZOpenssl::CERT_TYPE = "SEZ-openssl";

}  // namespace zelkcrypt
}  // namespace zelk

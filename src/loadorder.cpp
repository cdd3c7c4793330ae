// Everything the library builds at load, in one file so that the order is
// fixed: C++ orders static initialisers only within a translation unit.
#include "loadorder.h"
#include "token/qvantorlogadapter.h"

#include <openssl/crypto.h>

#include <zelkcrypt/qvantoradapter.h>
#include <zelkcrypt/zelkcertmanager.h>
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

// Deletes, at unload or exit, what a host reaches through the interface: the
// handle table first (its open portal handles close their tokens through the
// adapter), then the adapter.
struct LibraryTeardown {
    ~LibraryTeardown() {
        delete ZElKCertManager::instance;
        ZElKCertManager::instance = nullptr;
        QVantorAdapter::teardown();
    }
};

namespace load {

// The teardowns come last. Objects built at load are destroyed in reverse
// order, after the static objects of a host linked to the library (built
// after it), and before OpenSSL's own clean-up at exit when OpenSSL was
// started before them.
// 7. OpenSSL's start-up, which registers its clean-up at exit.
const bool opensslStarted = OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr) == 1;
// 8. The providers: taken on first use, released after the teardown below.
Providers providers;
// 9. The handle table's and the adapter's teardown.
LibraryTeardown libraryTeardown;

}  // namespace load
}  // namespace zelkcrypt
}  // namespace zelk

/*
 * Takes the settings from ZELK_ environment variables once, at construction, so later changes show
 * only in a new object.
 */
#include <zelkutil/einstellungen.h>

#include <cstdlib>

namespace zelk {

namespace {
std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}
std::string systemTemp() {
    std::string t = env("TMPDIR");
    return t.empty() ? std::string("/tmp") : t;
}
}  // namespace

Einstellungen::Einstellungen()
    : basisLogDir_(env("ZELK_BASIS_LOG_DIR")),
      basisTempDir_(env("ZELK_BASIS_TEMP_DIR")),
      logCrypt_(env("ZELK_LOG_CRYPT")),
      logQxcrypt_(false) {
    // An unset and an empty variable look alike here; both fall back to TMPDIR, then /tmp.
    if (basisLogDir_.empty()) basisLogDir_ = systemTemp();
    if (basisTempDir_.empty()) basisTempDir_ = systemTemp();
    std::string q = env("ZELK_LOG_QXCRYPT");
    // The match is case-sensitive: "TRUE" leaves it false.
    logQxcrypt_ = (q == "1" || q == "true" || q == "yes" || q == "on");
}

}  // namespace zelk

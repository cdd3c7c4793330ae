#pragma once
#include <string>

#include <zelkutil/export.h>

namespace zelk {

// Einstellungen: the product's settings, read from the environment each time
// one is built.
//   ZELK_BASIS_LOG_DIR   basisLogDir   (default: the system temporary folder)
//   ZELK_BASIS_TEMP_DIR  basisTempDir  (default: the system temporary folder)
//   ZELK_LOG_CRYPT       logCrypt      file name of the diagnostic dump; empty: none
//   ZELK_LOG_QXCRYPT     logQxcrypt    "1", "true", "yes" or "on": enabled
class ZELKUTIL_EXPORT Einstellungen {
public:
    Einstellungen();
    const std::string& basisLogDir() const { return basisLogDir_; }
    const std::string& basisTempDir() const { return basisTempDir_; }
    const std::string& logCrypt() const { return logCrypt_; }
    bool logQxcrypt() const { return logQxcrypt_; }

private:
    std::string basisLogDir_;
    std::string basisTempDir_;
    std::string logCrypt_;
    bool logQxcrypt_;
};

}  // namespace zelk

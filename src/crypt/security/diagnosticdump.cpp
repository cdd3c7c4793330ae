#include "crypt/security/diagnosticdump.h"

#include <sys/stat.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/evp.h>

#include <zelkutil/einstellungen.h>
#include <zelkutil/files.h>

namespace zelk {
namespace zelkcrypt {

bool writeBase64ToOwnFile(const unsigned char* data, unsigned length, const std::string& path,
                          const char** refusal) {
    const int fd = openOwnFile(path, 0, refusal);
    if (fd < 0) return false;
    // Emptied only now that it is known to be this user's own file.
    if (::ftruncate(fd, 0) != 0 || ::fchmod(fd, 0600) != 0) {
        ::close(fd);
        return false;
    }
    BIO* file = BIO_new_fd(fd, BIO_CLOSE);
    if (file == nullptr) {
        ::close(fd);
        return false;
    }
    BIO* b64 = BIO_new(BIO_f_base64());
    if (b64 == nullptr) {
        BIO_free(file);
        return true;
    }
    BIO* chain = BIO_push(b64, file);
    if (length > 0 && data != nullptr) BIO_write(chain, data, static_cast<int>(length));
    (void)BIO_flush(chain);
    BIO_free_all(chain);
    return true;
}

void writeDiagnosticDump(Logger* logger, const char* context, const unsigned char* data, unsigned length) {
    Einstellungen settings;
    if (settings.logCrypt().empty()) return;
    const std::string path = getFullFilename(settings.basisLogDir(), settings.logCrypt());
    const char* refusal = nullptr;
    if (!writeBase64ToOwnFile(data, length, path, &refusal) && refusal != nullptr && logger != nullptr)
        logger->log(context, LOG_NO_VALUE, "Diagnosedatei " + path + " nicht geschrieben: " + refusal, LOG_NO_VALUE);
}

}  // namespace zelkcrypt
}  // namespace zelk

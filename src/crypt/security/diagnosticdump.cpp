#include "crypt/security/diagnosticdump.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/evp.h>

#include <zelkutil/einstellungen.h>
#include <zelkutil/files.h>

namespace zelk {
namespace zelkcrypt {

namespace {

// Why a path is not written: anything but a regular file of this user alone.
// Another link to the file, hard or symbolic, would put the plaintext
// wherever it points.
const char* refusalOf(const struct stat& st) {
    if (S_ISLNK(st.st_mode)) return "symbolischer Link";
    if (!S_ISREG(st.st_mode)) return "keine regul\344re Datei";
    if (st.st_uid != ::geteuid()) return "Datei eines anderen Benutzers";
    if (st.st_nlink != 1) return "Datei mit weiteren Links";
    return nullptr;
}

}  // namespace

int openOwnFile(const std::string& path, const char** refusal) {
    *refusal = nullptr;
    if (path.empty()) return -1;
    // O_NONBLOCK: a FIFO without a reader fails at once instead of hanging.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    struct stat st;
    if (fd < 0) {
        // Only to name the reason; nothing was opened.
        if (::lstat(path.c_str(), &st) == 0) *refusal = refusalOf(st);
        return -1;
    }
    // The descriptor decides, not the name: the path may have changed since.
    if (::fstat(fd, &st) != 0 || (*refusal = refusalOf(st)) != nullptr) {
        ::close(fd);
        return -1;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

bool writeBase64ToOwnFile(const unsigned char* data, unsigned length, const std::string& path,
                          const char** refusal) {
    const int fd = openOwnFile(path, refusal);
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

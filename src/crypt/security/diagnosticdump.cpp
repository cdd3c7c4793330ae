#include "crypt/security/diagnosticdump.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <openssl/bio.h>
#include <openssl/evp.h>

#include <zelkutil/einstellungen.h>
#include <zelkutil/files.h>

namespace zelk {
namespace zelkcrypt {

namespace {

// folderOf: the folder part of path; "" for a bare name (the current folder).
std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return std::string();
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// writeBase64: data as Base64 lines into fd (not owned). Write failures are
// not reported: the dump is diagnostic only.
void writeBase64(int fd, const unsigned char* data, unsigned length) {
    BIO* file = BIO_new_fd(fd, BIO_NOCLOSE);
    if (file == nullptr) return;
    BIO* b64 = BIO_new(BIO_f_base64());
    if (b64 == nullptr) {
        BIO_free(file);
        return;
    }
    BIO* chain = BIO_push(b64, file);
    if (length > 0 && data != nullptr) BIO_write(chain, data, static_cast<int>(length));
    (void)BIO_flush(chain);
    BIO_free_all(chain);
}

}  // namespace

bool writeBase64ToOwnFile(const unsigned char* data, unsigned length, const std::string& path,
                          const char** refusal) {
    // Only the check of what is at the path: the data never goes into that
    // file, since another user may have opened it while it was readable.
    const int checked = openOwnFile(path, 0, refusal);
    if (checked < 0) return false;
    ::close(checked);

    // A fresh file that no earlier descriptor can refer to, put in place by
    // rename, which replaces the name and never writes through it.
    const std::string temp = createTempFileName(folderOf(path));
    if (temp.empty()) return false;
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    (void)::fchmod(fd, 0600);  // exactly 0600, whatever the umask
    writeBase64(fd, data, length);
    (void)::fsync(fd);
    ::close(fd);
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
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

#include "crypt/security/keystorecopy.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace zelk {
namespace zelkcrypt {

namespace {

const char kSuffix[] = ".zelktmp";
constexpr size_t kSuffixLength = sizeof kSuffix - 1;

// Two rewrites that start together may each take the other's fresh copy for
// debris once; a few rounds settle it.
constexpr int kClaimRounds = 3;

// lock: an exclusive lock on fd without waiting. False only when another
// descriptor holds one; a file system without locks goes on unlocked.
bool lock(int fd) { return ::flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK; }

// names: path still names the file open at fd.
bool names(const std::string& path, int fd) {
    struct stat byName, byFd;
    return ::lstat(path.c_str(), &byName) == 0 && ::fstat(fd, &byFd) == 0 && byName.st_dev == byFd.st_dev &&
           byName.st_ino == byFd.st_ino;
}

bool unlinked(const std::string& path) { return ::unlink(path.c_str()) == 0 || errno == ENOENT; }

// removeCopy: takes away what is at the copy's path. True when it is gone;
// false when a running rewrite holds it or it cannot be removed.
bool removeCopy(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
    if (S_ISDIR(st.st_mode)) return false;
    if (S_ISREG(st.st_mode)) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            // Locked, and still under this name: removing it is ours alone.
            // Moved away meanwhile: what was there is gone.
            bool gone = lock(fd);
            if (gone && names(path, fd)) gone = unlinked(path);
            ::close(fd);
            return gone;
        }
        if (errno == ENOENT) return true;
        // Not readable for this user, or a link by now: the name goes.
        if (errno != EACCES && errno != ELOOP) return false;
    }
    return unlinked(path);  // a link, a FIFO, ...: the name alone
}

}  // namespace

std::string keyStoreCopyPath(const std::string& store) {
    const std::string::size_type slash = store.rfind('/');
    const std::string::size_type start = slash == std::string::npos ? 0 : slash + 1;
    std::string path = store;
    if (store.size() - start + kSuffixLength > NAME_MAX) path.resize(start + NAME_MAX - kSuffixLength);
    return path + kSuffix;
}

void removeKeyStoreCopy(const std::string& store) { (void)removeCopy(keyStoreCopyPath(store)); }

KeyStoreCopy::KeyStoreCopy(const std::string& store) : store_(store), path_(keyStoreCopyPath(store)) {
    for (int round = 0; round < kClaimRounds; ++round) {
        const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno != EEXIST || !removeCopy(path_)) return;
            continue;
        }
        // Another rewrite may have taken the new file for debris before it
        // was locked; then it is gone or going, and the round starts again.
        if (!lock(fd) || !names(path_, fd)) {
            ::close(fd);
            continue;
        }
        hold_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (hold_ < 0) {
            ::unlink(path_.c_str());
            ::close(fd);
            return;
        }
        fd_ = fd;
        return;
    }
}

KeyStoreCopy::~KeyStoreCopy() {
    if (hold_ >= 0 && !replaced_) ::unlink(path_.c_str());
    if (fd_ >= 0) ::close(fd_);
    if (hold_ >= 0) ::close(hold_);
}

bool KeyStoreCopy::replace() {
    if (fd_ < 0) return false;
    const bool closed = ::close(fd_) == 0;
    fd_ = -1;
    replaced_ = closed && ::rename(path_.c_str(), store_.c_str()) == 0;
    return replaced_;
}

}  // namespace zelkcrypt
}  // namespace zelk

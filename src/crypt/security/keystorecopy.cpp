#include "crypt/security/keystorecopy.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

namespace zelk {
namespace zelkcrypt {

namespace {

const char kSuffix[] = ".zelktmp";
constexpr size_t kSuffixLength = sizeof kSuffix - 1;
// "-" and 16 hex digits stand for what a long name loses.
constexpr size_t kHashLength = 17;

// An honest holder keeps the lock for one write, sync and rename; a longer
// wait means a rewrite that hangs, and the caller is refused instead.
constexpr int kLockTries = 50;
constexpr long kLockPauseNs = 5 * 1000 * 1000;

// Somebody may plant a name again between its removal and the claim.
constexpr int kClaimRounds = 3;

std::string folderOf(const std::string& store) {
    const std::string::size_type slash = store.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? std::string("/") : store.substr(0, slash);
}

// fnv1a: a fixed hash, so every run derives the same copy path for a name.
uint64_t fnv1a(const std::string& text) {
    uint64_t h = 14695981039346656037ull;
    for (const unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

// names: path still names the file open at fd.
bool names(const std::string& path, int fd) {
    struct stat byName, byFd;
    return ::lstat(path.c_str(), &byName) == 0 && ::fstat(fd, &byFd) == 0 && byName.st_dev == byFd.st_dev &&
           byName.st_ino == byFd.st_ino;
}

// removeCopy: with the lock held, takes away the name at the copy's path
// without opening what it names. True when nothing is there any more.
bool removeCopy(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
    if (S_ISDIR(st.st_mode)) return false;
    return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

}  // namespace

std::string keyStoreCopyPath(const std::string& store) {
    const std::string::size_type slash = store.rfind('/');
    const std::string::size_type start = slash == std::string::npos ? 0 : slash + 1;
    if (store.size() - start + kSuffixLength <= NAME_MAX) return store + kSuffix;
    char hash[kHashLength + 1];
    std::snprintf(hash, sizeof hash, "-%016llx", static_cast<unsigned long long>(fnv1a(store.substr(start))));
    return store.substr(0, start + NAME_MAX - kSuffixLength - kHashLength) + hash + kSuffix;
}

KeyStoreLock::KeyStoreLock(const std::string& store) {
    const int fd = ::open(folderOf(store).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    for (int attempt = 0; attempt < kLockTries; ++attempt) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            folder_ = fd;
            return;
        }
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) {
            folder_ = fd;  // a file system without locks: goes on unlocked, as it always did
            return;
        }
        const struct timespec pause = {0, kLockPauseNs};
        ::nanosleep(&pause, nullptr);
    }
    ::close(fd);
}

KeyStoreLock::~KeyStoreLock() {
    if (folder_ >= 0) ::close(folder_);  // releases the flock
}

void removeKeyStoreCopy(const std::string& store) {
    const KeyStoreLock lock(store);
    if (lock.held()) (void)removeCopy(keyStoreCopyPath(store));
}

KeyStoreCopy::KeyStoreCopy(const std::string& store, const KeyStoreLock& lock)
    : store_(store), path_(keyStoreCopyPath(store)), folder_(lock.folderFd()) {
    if (!lock.held()) return;
    for (int round = 0; round < kClaimRounds; ++round) {
        if (!removeCopy(path_)) return;
        const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            fd_ = fd;
            return;
        }
        if (errno != EEXIST) return;
    }
}

KeyStoreCopy::~KeyStoreCopy() {
    if (fd_ < 0) return;
    // Only this rewrite's own file: a name swapped in meanwhile stays.
    if (!replaced_ && names(path_, fd_)) ::unlink(path_.c_str());
    ::close(fd_);
}

bool KeyStoreCopy::replace() {
    if (fd_ < 0 || !names(path_, fd_)) return false;
    if (::rename(path_.c_str(), store_.c_str()) != 0) return false;
    replaced_ = true;
    // The new store is in place either way; a failed folder sync cannot
    // take that back, so it does not turn the result into a failure.
    (void)::fsync(folder_);
    return true;
}

}  // namespace zelkcrypt
}  // namespace zelk

#include "crypt/security/keystorecopy.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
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

// An honest holder keeps the lock for one read, write, sync and rename; a
// longer wait means a rewrite that hangs, or a reader of a store others may
// read holding it, and the caller is refused instead. The tries are shared
// by every round of a LockedKeyStore, so the whole wait stays this long.
constexpr int kLockTries = 50;
constexpr long kLockPauseNs = 5 * 1000 * 1000;

// A store replaced again and again while a rewrite waits: refused after so
// many rounds.
constexpr int kLockRounds = 8;

// Somebody may plant a name again between its removal and the claim.
constexpr int kClaimRounds = 3;

// fnv1a: a fixed hash, so every run derives the same copy path for a name.
uint64_t fnv1a(const std::string& text) {
    uint64_t h = 14695981039346656037ull;
    for (const unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// lockWithin: lockKeyStore, spending at most *tries tries.
bool lockWithin(int fd, int* tries) {
    while (*tries > 0) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return true;  // no locks on this file system
        --*tries;
        const struct timespec pause = {0, kLockPauseNs};
        ::nanosleep(&pause, nullptr);
    }
    return false;
}

// streamFd: the descriptor under a file or descriptor stream, -1 for others.
int streamFd(BIO* b) {
    if (b == nullptr) return -1;
    if (BIO_method_type(b) == BIO_TYPE_FILE) {
        FILE* file = nullptr;
        return BIO_get_fp(b, &file) == 1 && file != nullptr ? ::fileno(file) : -1;
    }
    if (BIO_method_type(b) == BIO_TYPE_FD) return static_cast<int>(BIO_get_fd(b, nullptr));
    return -1;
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

KeyStoreFolder::KeyStoreFolder(const std::string& path) {
    const std::string::size_type slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    store_ = slash == std::string::npos ? path : path.substr(slash + 1);
    copy_ = keyStoreCopyPath(store_);
    fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    syncable_ = fd_ >= 0;
    if (fd_ < 0 && errno == EACCES) fd_ = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

KeyStoreFolder::~KeyStoreFolder() {
    if (fd_ >= 0) ::close(fd_);
}

bool KeyStoreFolder::refersTo(const std::string& name, int fd) const {
    struct stat byName, byFd;
    return fd_ >= 0 && ::fstatat(fd_, name.c_str(), &byName, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &byFd) == 0 &&
           sameFile(byName, byFd);
}

bool KeyStoreFolder::sync() const { return syncable_ && ::fsync(fd_) == 0; }

BIO* createKeyStoreFile(const std::string& path, int* fd) {
    const int created = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd != nullptr) *fd = created;
    if (created < 0) return nullptr;
    // A umask can only take bits away from 0600; this gives back the owner's
    // own, never anyone else's.
    (void)::fchmod(created, 0600);
    BIO* b = BIO_new_fd(created, BIO_CLOSE);
    if (b == nullptr) {
        ::close(created);
        if (fd != nullptr) *fd = -1;
    }
    return b;
}

bool lockKeyStore(int fd) {
    int tries = kLockTries;
    return lockWithin(fd, &tries);
}

LockedKeyStore::LockedKeyStore(const KeyStoreFolder& folder, BIO* first) : bio_(first) {
    int tries = kLockTries;
    for (int round = 0; round < kLockRounds; ++round) {
        const int fd = fd_ = streamFd(bio_);
        if (fd < 0) {
            state_ = Gone;
            return;
        }
        if (!lockWithin(fd, &tries) || ::fstat(fd, &file_) != 0) {
            state_ = Busy;
            return;
        }
        if (folder.names(fd)) {
            state_ = Locked;
            return;
        }
        // Replaced since it was opened: the file the name refers to now,
        // never through a link put in its place, nor blocking on a FIFO.
        BIO_free_all(bio_);
        bio_ = nullptr;
        const int next =
            ::openat(folder.fd(), folder.storeName().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (next < 0) {
            state_ = Gone;
            return;
        }
        bio_ = BIO_new_fd(next, BIO_CLOSE);
        if (bio_ == nullptr) {
            ::close(next);
            state_ = Busy;
            return;
        }
    }
    state_ = Busy;
}

LockedKeyStore::~LockedKeyStore() { BIO_free_all(bio_); }  // closing releases the flock

bool removeKeyStoreCopy(const KeyStoreFolder& folder) {
    // unlink removes any name but a folder's, without opening what it names.
    return folder.fd() >= 0 &&
           (::unlinkat(folder.fd(), folder.copyName().c_str(), 0) == 0 || errno == ENOENT);
}

KeyStoreCopy::KeyStoreCopy(const KeyStoreFolder& folder) : folder_(folder) {
    for (int round = 0; round < kClaimRounds; ++round) {
        if (!removeKeyStoreCopy(folder_)) return;
        const int fd = ::openat(folder_.fd(), folder_.copyName().c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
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
    if (!replaced_ && folder_.refersTo(folder_.copyName(), fd_)) ::unlinkat(folder_.fd(), folder_.copyName().c_str(), 0);
    ::close(fd_);
}

bool KeyStoreCopy::replace(int storeFd) {
    if (fd_ < 0 || !folder_.refersTo(folder_.copyName(), fd_) || !folder_.names(storeFd)) return false;
    if (::renameat(folder_.fd(), folder_.copyName().c_str(), folder_.fd(), folder_.storeName().c_str()) != 0)
        return false;
    replaced_ = true;
    // The new store is in place either way; a failed folder sync cannot
    // take that back, so it does not turn the result into a failure.
    (void)folder_.sync();
    return true;
}

}  // namespace zelkcrypt
}  // namespace zelk

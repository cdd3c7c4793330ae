/*
 * Every intercepted call tests the armed point first, then whether its target lies under
 * folderPrefix, and claims the point through take last, before it pauses, fails or goes on to the
 * real function. armShim fills the shared state these checks read. That state is plain globals
 * without a lock, so it counts on one thread making these calls while a point is armed.
 */
#include "faultshim.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace zelk {
namespace faults {
namespace {

using WriteFn = ssize_t (*)(int, const void*, size_t);
using FsyncFn = int (*)(int);
using RenameFn = int (*)(const char*, const char*);
using RenameAtFn = int (*)(int, const char*, int, const char*);
using UnlinkFn = int (*)(const char*);
using UnlinkAtFn = int (*)(int, const char*, int);
using FlockFn = int (*)(int, int);

// Plain data only: the shim may run before and after static construction.
ShimPoint armed = ShimPoint::None;
// Room for a resolved path of PATH_MAX characters, the closing slash and the terminator.
char folderPrefix[PATH_MAX + 2];
int notify = -1;
int release = -1;
int hits = 0;

template <typename Fn>
Fn next(const char* name) {
    // RTLD_NEXT searches the objects after this one, so the lookup finds the C library's function;
    // calling the plain name would come back here and recurse.
    return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}

WriteFn realWrite() {
    // Looked up once and kept. armShim calls all these getters up front, so no lookup is left for
    // the moment a point fires.
    static WriteFn fn = next<WriteFn>("write");
    return fn;
}
FsyncFn realFsync() {
    static FsyncFn fn = next<FsyncFn>("fsync");
    return fn;
}
RenameFn realRename() {
    static RenameFn fn = next<RenameFn>("rename");
    return fn;
}
RenameAtFn realRenameAt() {
    static RenameAtFn fn = next<RenameAtFn>("renameat");
    return fn;
}
UnlinkFn realUnlink() {
    static UnlinkFn fn = next<UnlinkFn>("unlink");
    return fn;
}
UnlinkAtFn realUnlinkAt() {
    static UnlinkAtFn fn = next<UnlinkAtFn>("unlinkat");
    return fn;
}
FlockFn realFlock() {
    static FlockFn fn = next<FlockFn>("flock");
    return fn;
}

// A comparison of text: the prefix ends in a slash, so "/t/PSE/" matches "/t/PSE/a" but neither
// "/t/PSE.away/a" nor "/t/PSE" itself. Before arming, the prefix is empty and would match any
// path, which is why callers test armed first.
bool inFolder(const char* path) {
    return path != nullptr && std::strncmp(path, folderPrefix, std::strlen(folderPrefix)) == 0;
}

// fdPath: the path open at fd, "" when unknown.
std::string fdPath(int fd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[PATH_MAX + 1];
    // readlink adds no terminator; the spare byte in target is for it.
    const ssize_t n = ::readlink(link, target, PATH_MAX);
    if (n <= 0) return std::string();
    target[n] = '\0';
    return target;
}

bool fdInFolder(int fd) { return inFolder(fdPath(fd).c_str()); }

// The folder's own path has no closing slash, so fdInFolder is false for it.
bool fdIsFolder(int fd) { return fdPath(fd) + "/" == folderPrefix; }

// atInFolder: name, relative to the folder open at dirfd, lies in the folder.
bool atInFolder(int dirfd, const char* name) {
    if (name == nullptr) return false;
    // An absolute name ignores dirfd. A relative one under AT_FDCWD never matches, because the
    // prefix is absolute.
    if (name[0] == '/' || dirfd == AT_FDCWD) return inFolder(name);
    return inFolder((fdPath(dirfd) + "/" + name).c_str());
}

// take: true once for the armed point.
bool take(ShimPoint point) {
    if (armed != point) return false;
    // Disarmed before the caller acts, so later calls pass straight through.
    armed = ShimPoint::None;
    ++hits;
    return true;
}

// pauseHere: until killed, or until released when a release descriptor is set.
void pauseHere() {
    const char p = 'P';
    (void)realWrite()(notify, &p, 1);
    if (release < 0) {
        // pause returns after a handled signal, hence the loop.
        for (;;) ::pause();
    }
    char go = 0;
    // Only an interrupted read is retried; end of file or another error also ends the wait.
    while (::read(release, &go, 1) < 0 && errno == EINTR) {
    }
}

}  // namespace

bool armShim(ShimPoint point, const std::string& folder, int notifyFd, int releaseFd) {
    // Resolves symbolic links, giving the form /proc reports for open descriptors.
    char* resolved = ::realpath(folder.c_str(), nullptr);
    if (resolved == nullptr || std::strlen(resolved) > PATH_MAX) {
        std::free(resolved);
        return false;
    }
    std::snprintf(folderPrefix, sizeof folderPrefix, "%s/", resolved);
    std::free(resolved);
    (void)realWrite();
    (void)realFsync();
    (void)realRename();
    (void)realRenameAt();
    (void)realUnlink();
    (void)realUnlinkAt();
    (void)realFlock();
    notify = notifyFd;
    release = releaseFd;
    hits = 0;
    // Set last, once the prefix and descriptors are in place.
    armed = point;
    return true;
}

int shimHits() { return hits; }

bool shimUnfired() { return armed != ShimPoint::None; }

}  // namespace faults
}  // namespace zelk

using zelk::faults::ShimPoint;

extern "C" ssize_t write(int fd, const void* data, size_t n) {
    using namespace zelk::faults;
    // One byte cannot be halved; five bytes give a write of two and a return of 2.
    if (armed == ShimPoint::MidWrite && n > 1 && fdInFolder(fd) && take(ShimPoint::MidWrite)) {
        const ssize_t half = realWrite()(fd, data, n / 2);
        pauseHere();
        return half;  // released: a short write, the caller writes the rest
    }
    return realWrite()(fd, data, n);
}

extern "C" int fsync(int fd) {
    using namespace zelk::faults;
    if (armed == ShimPoint::BeforeFsync && fdInFolder(fd) && take(ShimPoint::BeforeFsync)) pauseHere();
    if (armed == ShimPoint::FailFsync && fdInFolder(fd) && take(ShimPoint::FailFsync)) {
        errno = EIO;
        return -1;
    }
    return realFsync()(fd);
}

namespace {

// renameThrough: the armed rename points for a rename whose target is `to`.
template <typename Call>
int renameThrough(bool targetInFolder, Call call) {
    using namespace zelk::faults;
    if (armed == ShimPoint::BeforeRename && targetInFolder && take(ShimPoint::BeforeRename)) pauseHere();
    if (armed == ShimPoint::FailRename && targetInFolder && take(ShimPoint::FailRename)) {
        errno = EIO;
        return -1;
    }
    if (armed == ShimPoint::AfterRename && targetInFolder && take(ShimPoint::AfterRename)) {
        const int rc = call();
        // A failed rename returns without pausing, yet the point is spent and counted.
        if (rc == 0) pauseHere();
        return rc;
    }
    return call();
}

}  // namespace

extern "C" int rename(const char* from, const char* to) noexcept {
    using namespace zelk::faults;
    return renameThrough(armed != ShimPoint::None && inFolder(to), [&] { return realRename()(from, to); });
}

extern "C" int renameat(int fromDir, const char* from, int toDir, const char* to) noexcept {
    using namespace zelk::faults;
    return renameThrough(armed != ShimPoint::None && atInFolder(toDir, to),
                         [&] { return realRenameAt()(fromDir, from, toDir, to); });
}

extern "C" int unlink(const char* path) noexcept {
    using namespace zelk::faults;
    if (armed == ShimPoint::BeforeUnlink && inFolder(path) && take(ShimPoint::BeforeUnlink)) pauseHere();
    return realUnlink()(path);
}

extern "C" int unlinkat(int dirfd, const char* path, int flags) noexcept {
    using namespace zelk::faults;
    if (armed == ShimPoint::BeforeUnlink && atInFolder(dirfd, path) && take(ShimPoint::BeforeUnlink)) pauseHere();
    return realUnlinkAt()(dirfd, path, flags);
}

// The lock of a key store is a flock of the store's own descriptor (of its
// folder, in earlier forms of the rewrite).
extern "C" int flock(int fd, int operation) noexcept {
    using namespace zelk::faults;
    // The bit test also accepts LOCK_EX | LOCK_NB, while shared locks and unlocks pass by.
    if (armed == ShimPoint::BeforeLock && (operation & LOCK_EX) != 0 && (fdInFolder(fd) || fdIsFolder(fd)) &&
        take(ShimPoint::BeforeLock))
        pauseHere();
    return realFlock()(fd, operation);
}

#pragma once
// The copy a key store is rewritten through: a file of one fixed name beside
// the store, so that a rewrite killed before its rename leaves one copy at
// most, and the next rewrite or a creation of that store takes it away.
// Every rewrite, and the clean-up after a creation, holds the store's lock
// from before it touches the copy's path until after the rename, so nothing
// at that path can belong to a running rewrite: what is there is debris or
// was planted, and only its name is removed (a link, a FIFO is never
// followed or written through).
#include <string>

namespace zelk {
namespace zelkcrypt {

// keyStoreCopyPath: the copy's path beside store: the store's name with
// ".zelktmp" appended. A name with no room for that is cut and given a hash
// of the whole name instead, so the copy's path is never the store's own.
std::string keyStoreCopyPath(const std::string& store);

// KeyStoreLock: the lock of store: an exclusive flock of the folder that
// holds it, so it covers the copy's path too. Waits a little for another
// holder (a rewrite holds it for a write, a sync and a rename); not held
// when the wait runs out or the folder cannot be opened. Released when
// destroyed.
class KeyStoreLock {
public:
    explicit KeyStoreLock(const std::string& store);
    ~KeyStoreLock();
    KeyStoreLock(const KeyStoreLock&) = delete;
    KeyStoreLock& operator=(const KeyStoreLock&) = delete;

    bool held() const { return folder_ >= 0; }
    // folderFd: the locked folder, -1 when not held. Not owned by the caller.
    int folderFd() const { return folder_; }

private:
    int folder_ = -1;
};

// removeKeyStoreCopy: takes the lock of store and removes what a killed
// rewrite left at the copy's path. A folder there, and a lock that another
// rewrite holds, leave it alone.
void removeKeyStoreCopy(const std::string& store);

// KeyStoreCopy: claims the copy beside store as a fresh, empty, owner-only
// regular file, after removing what lies at its path. lock must be the held
// lock of store and outlive this object. Not claimed (fd() -1) when the lock
// is not held, a folder lies at the path or the file cannot be created.
class KeyStoreCopy {
public:
    KeyStoreCopy(const std::string& store, const KeyStoreLock& lock);
    // Removes the copy unless it replaced the store.
    ~KeyStoreCopy();
    KeyStoreCopy(const KeyStoreCopy&) = delete;
    KeyStoreCopy& operator=(const KeyStoreCopy&) = delete;

    // fd: the descriptor to write the copy through; -1 when not claimed.
    int fd() const { return fd_; }

    // replace: renames the copy over the store once the copy's path still
    // names the file written through fd(), then syncs the folder, so a
    // replacement reported done survives a power cut. False when the path
    // names another file by now or the rename fails: the store is then left
    // as it was.
    bool replace();

private:
    std::string store_;
    std::string path_;
    int folder_ = -1;  // not owned: the lock's
    int fd_ = -1;
    bool replaced_ = false;
};

}  // namespace zelkcrypt
}  // namespace zelk

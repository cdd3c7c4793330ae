#pragma once
// The copy a key store is rewritten through: a file of one fixed name beside
// the store, so that a rewrite killed before its rename leaves one copy at
// most, and the next rewrite or a creation of that store takes it away. A
// rewrite holds its copy locked until the rename; a copy that nobody holds is
// what a killed rewrite left. Nothing planted at the name (a link, a FIFO) is
// followed or written through; only the name is removed.
#include <string>

namespace zelk {
namespace zelkcrypt {

// keyStoreCopyPath: the copy's path beside store: the store's name with
// ".zelktmp" appended, the name shortened where it would not fit otherwise.
std::string keyStoreCopyPath(const std::string& store);

// removeKeyStoreCopy: removes what a killed rewrite of store left beside it.
// A copy that a running rewrite holds, and a folder, are left alone.
void removeKeyStoreCopy(const std::string& store);

// KeyStoreCopy: claims the copy beside store (a path without links) as a
// fresh, empty, owner-only regular file, after removing what a killed rewrite
// left there. Not claimed (fd() -1) when a running rewrite holds the copy or
// the file cannot be created.
class KeyStoreCopy {
public:
    explicit KeyStoreCopy(const std::string& store);
    // Removes the copy unless it replaced the store.
    ~KeyStoreCopy();
    KeyStoreCopy(const KeyStoreCopy&) = delete;
    KeyStoreCopy& operator=(const KeyStoreCopy&) = delete;

    // fd: the descriptor to write the copy through; -1 when not claimed.
    int fd() const { return fd_; }

    // replace: closes fd() and renames the copy over the store. False when
    // the close reports an error or the rename fails; the store is then left
    // as it was.
    bool replace();

private:
    std::string store_;
    std::string path_;
    int fd_ = -1;
    int hold_ = -1;  // a second descriptor that keeps the lock up to the rename
    bool replaced_ = false;
};

}  // namespace zelkcrypt
}  // namespace zelk

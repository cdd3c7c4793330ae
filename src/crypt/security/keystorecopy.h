#pragma once
// Rewriting a key store in place of the old file. A rewrite opens the store,
// locks that open file (flock on its own descriptor: only who can open the
// store, its owner as stores are 0600, can hold that lock), checks under the
// lock that the store's name still refers to it, and reads it through that
// descriptor, which stays open until after the rename: so of overlapping
// rewrites only one works on each version of the store, and an inode number
// it checks cannot be handed out again meanwhile. Every step names files
// relative to one descriptor of the folder taken at the start, so a folder
// renamed away and replaced meanwhile is never written into.
//
// The copy a store is rewritten through has one fixed name beside it, so a
// rewrite killed before its rename leaves one copy at most, and the next
// rewrite or a creation of that store takes it away. Whatever lies at that
// name is debris or was planted: only its name is removed (a link, a FIFO is
// never followed or written through).
#include <sys/stat.h>

#include <string>

#include <openssl/bio.h>

namespace zelk {
namespace zelkcrypt {

// keyStoreCopyPath: the copy's path beside store: the store's name with
// ".zelktmp" appended. A name with no room for that is cut and given a hash
// of the whole name instead, so the copy's path is never the store's own.
std::string keyStoreCopyPath(const std::string& store);

// KeyStoreFolder: a descriptor of the folder that holds the store at path
// (path's last component is the store's name). Opened for reading where the
// folder can be read, else as a bare reference (O_PATH: a folder of mode
// 0300 can still be named through), which cannot be synced.
class KeyStoreFolder {
public:
    explicit KeyStoreFolder(const std::string& path);
    ~KeyStoreFolder();
    KeyStoreFolder(const KeyStoreFolder&) = delete;
    KeyStoreFolder& operator=(const KeyStoreFolder&) = delete;

    // fd: -1 when the folder cannot be opened at all. Not owned by the caller.
    int fd() const { return fd_; }
    const std::string& storeName() const { return store_; }
    const std::string& copyName() const { return copy_; }
    // names: storeName() in this folder refers to the file open at fd.
    bool names(int fd) const { return refersTo(store_, fd); }
    // refersTo: name in this folder, not followed, is the file open at fd.
    bool refersTo(const std::string& name, int fd) const;
    // sync: fsyncs the folder; false when it fails or the folder could only
    // be referred to.
    bool sync() const;

private:
    int fd_ = -1;
    bool syncable_ = false;
    std::string store_;
    std::string copy_;
};

// createKeyStoreFile: a stream writing a new key store file at path,
// owner-only (0600) from its creation whatever the umask, never through a
// name already there (a link included); NULL on failure. Owned by the
// caller; *fd (when fd is not NULL) is its descriptor, owned by the stream.
BIO* createKeyStoreFile(const std::string& path, int* fd);

// lockKeyStore: an exclusive flock of the store open at fd, waiting a little
// for another holder (a rewrite holds it for a read, a write, a sync and a
// rename); false when the wait runs out. A file system without locks goes on
// unlocked, as it always did.
bool lockKeyStore(int fd);

// LockedKeyStore: the store in folder, locked and checked as above. first is
// the stream the caller opened the store with (taken over, may be NULL); a
// store replaced by another rewrite before the lock is taken is opened again
// by its name in folder and checked anew. The stream and the lock are
// released when the object ends.
class LockedKeyStore {
public:
    enum State {
        Locked,  // stream() is the store the folder names, and this rewrite holds it
        Gone,    // no store to open (first NULL, or the name went away)
        Busy,    // another holder kept the lock past the wait, or it kept changing
    };
    LockedKeyStore(const KeyStoreFolder& folder, BIO* first);
    ~LockedKeyStore();
    LockedKeyStore(const LockedKeyStore&) = delete;
    LockedKeyStore& operator=(const LockedKeyStore&) = delete;

    State state() const { return state_; }
    // stream: read the store through this; owned by this object.
    BIO* stream() const { return bio_; }
    // fd: the locked store's descriptor, owned by this object; -1 unless Locked.
    int fd() const { return state_ == Locked ? fd_ : -1; }
    // file: what fstat gives for the locked store.
    const struct stat& file() const { return file_; }

private:
    BIO* bio_ = nullptr;
    int fd_ = -1;
    State state_ = Gone;
    struct stat file_ = {};
};

// removeKeyStoreCopy: removes what a killed rewrite left at the copy's name
// in folder; the caller holds the store's lock. A folder there stays. True
// when nothing is there any more.
bool removeKeyStoreCopy(const KeyStoreFolder& folder);

// KeyStoreCopy: claims the copy in folder as a fresh, empty, owner-only
// regular file, after removing what lies at its name. The caller holds the
// store's lock for the object's whole life; folder must outlive it. Not
// claimed (fd() -1) when a folder lies at the name or the file cannot be
// created.
class KeyStoreCopy {
public:
    explicit KeyStoreCopy(const KeyStoreFolder& folder);
    // Removes the copy unless it replaced the store.
    ~KeyStoreCopy();
    KeyStoreCopy(const KeyStoreCopy&) = delete;
    KeyStoreCopy& operator=(const KeyStoreCopy&) = delete;

    // fd: the descriptor to write the copy through; -1 when not claimed.
    int fd() const { return fd_; }

    // replace: renames the copy over the store once the copy's name still
    // refers to the file written through fd() and the store's name to the
    // store locked at storeFd, then syncs the folder where it can, so a
    // replacement reported done survives a power cut. False when either name
    // refers to another file by now or the rename fails: the store is then
    // left as it was.
    bool replace(int storeFd);

private:
    const KeyStoreFolder& folder_;
    int fd_ = -1;
    bool replaced_ = false;
};

}  // namespace zelkcrypt
}  // namespace zelk

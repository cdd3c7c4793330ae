#pragma once
// Fault shim: this executable's own write, fsync, rename, renameat, unlink,
// unlinkat and flock, which the library's objects linked into it call
// instead of the C library's. Unarmed they pass every call on. Armed (in a
// forked child only) the first matching call on a file inside one folder
// pauses the child at a known point, or fails with an error. A child whose
// armed point never came reports so (child.h), and its test fails: a pause
// that never happened proves nothing.
#include <string>

namespace zelk {
namespace faults {

enum class ShimPoint {
    None,
    MidWrite,      // write half of the bytes, then pause
    BeforeFsync,   // pause before the data is synced
    BeforeRename,  // pause before the rename
    AfterRename,   // rename, then pause
    FailFsync,     // fsync fails with EIO
    FailRename,    // rename fails with EIO
    BeforeLock,    // pause before a file in the folder (the key store) is locked
    BeforeUnlink,  // pause before a name is removed
};

// armShim: the first call at `point` on a file inside `folder` acts; a pause
// writes one byte 'P' to notifyFd and then waits to be killed, or, with a
// releaseFd, until a byte arrives there and the call goes on. Returns false
// when the folder cannot be resolved.
bool armShim(ShimPoint point, const std::string& folder, int notifyFd, int releaseFd = -1);

// shimHits: how often the armed point acted (0 or 1).
int shimHits();

// shimUnfired: armed, and the point has not come yet.
bool shimUnfired();

}  // namespace faults
}  // namespace zelk

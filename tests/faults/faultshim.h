#pragma once
// Fault shim: this executable's own write, fsync and rename, which the
// library's objects linked into it call instead of the C library's. Unarmed
// they pass every call on. Armed (in a forked child only) the first matching
// call on a file inside one folder pauses the child at a known point, or
// fails with an error.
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
};

// armShim: the first call at `point` on a file inside `folder` acts; a pause
// writes one byte 'P' to notifyFd and then waits to be killed. Returns false
// when the folder cannot be resolved.
bool armShim(ShimPoint point, const std::string& folder, int notifyFd);

// shimHits: how often the armed point acted (0 or 1).
int shimHits();

}  // namespace faults
}  // namespace zelk

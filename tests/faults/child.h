#pragma once
// Forked children for fault tests. A child runs a body without exec (fine
// under ASan), reports the values it returns through a pipe and _exits, so a
// crash shows as a child that reported nothing.
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace zelk {
namespace faults {

// ChildOutcome: how a child ended.
struct ChildOutcome {
    bool reported = false;     // the body returned and its values arrived
    bool paused = false;       // the child signalled a pause point and was killed there
    bool shimUnfired = false;  // it reported with the fault shim still armed (a test failure)
    int signal = 0;            // the signal that ended it, 0 when it exited
    int exitStatus = -1;       // its exit status when it exited
    std::vector<long> values;  // the body's values, in order
    // describe: one line for failure messages.
    std::string describe() const;
};

using ChildBody = std::function<std::vector<long>()>;

// runInChild: forks and runs body in the child; a child still running after
// timeoutSeconds is killed (reported false).
ChildOutcome runInChild(const ChildBody& body, int timeoutSeconds = 60);

// runUntilPause: as runInChild, but the child is killed with SIGKILL as soon
// as it writes a byte to pauseFd (the fault shim does so at its pause point).
// body receives that descriptor.
ChildOutcome runUntilPause(const std::function<std::vector<long>(int pauseFd)>& body, int timeoutSeconds = 60);

// ResumableChild: a forked child that the fault shim pauses at its point
// until the parent resumes or kills it. body receives the descriptor to
// signal the pause on and the one to wait for the release on (armShim's).
class ResumableChild {
public:
    explicit ResumableChild(const std::function<std::vector<long>(int pauseFd, int releaseFd)>& body);
    // Kills a child still running.
    ~ResumableChild();
    ResumableChild(const ResumableChild&) = delete;
    ResumableChild& operator=(const ResumableChild&) = delete;

    // waitForPause: true when the child paused; false when it ended (or hung)
    // first; finish() then gives how.
    bool waitForPause(int timeoutSeconds = 60);
    // resume: releases a paused child; finish: waits for its end.
    void resume();
    ChildOutcome finish(int timeoutSeconds = 60);
    // kill: kills it where it is and waits for its end.
    ChildOutcome kill();

private:
    pid_t pid_ = -1;
    int fromChild_ = -1;
    int toChild_ = -1;
    bool paused_ = false;
    ChildOutcome outcome_;
    ChildOutcome reap();
};

// In a child only. limitFileSize: RLIMIT_FSIZE to `bytes` with SIGXFSZ
// ignored, so a write past it fails with EFBIG instead of killing the child.
// False when the limit cannot be set.
bool limitFileSize(long bytes);

// In a child only. liftFileSizeLimit: the limit back to the hard limit.
bool liftFileSizeLimit();

// In a child only. mountSmallTmpfs: a private mount namespace with a tmpfs
// of `bytes` over `dir` (its old content hidden until the child ends). False,
// with the reason in *why, where mounting is not possible here.
bool mountSmallTmpfs(const std::string& dir, long bytes, std::string* why);

// In a child only. fillFilesystem: fills the file system that holds `dir`
// until a write fails, then gives `slack` bytes back. False when it could not.
bool fillFilesystem(const std::string& dir, long slack);

// A value a child reports when a precondition of the test does not hold here.
constexpr long kChildSkip = -424242;

}  // namespace faults
}  // namespace zelk

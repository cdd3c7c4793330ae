/*
 * Runs test bodies in forked children and carries their results back over pipes. Both run() and
 * ResumableChild enter childMain in the child, which sends a report byte, a count, the values and
 * a flag as raw longs. The parent reads the first byte to tell a report from a pause, lets
 * readReport take the rest before a deadline, and then waitFor collects how the process ended. A
 * ResumableChild adds a second pipe for the release, and reap() ends its life. The remaining
 * functions change the limits, mounts or disk space that the calling process sees.
 */
#include "child.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>

#include <gtest/gtest.h>

#include "faultshim.h"

namespace zelk {
namespace faults {

namespace {

// A report byte is followed by the count, the values and the unfired flag; a pause byte is read on
// its own.
const char kReport = 'R';
const char kPause = 'P';

// The monotonic clock keeps deadlines steady when the wall clock is set. 5 s and 250000000 ns give
// 5250.
long nowMs() {
    struct timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// readFully: n bytes before the deadline; false on end of pipe or timeout.
bool readFully(int fd, void* buffer, size_t n, long deadline) {
    char* p = static_cast<char*>(buffer);
    while (n > 0) {
        // Recomputed on each turn, so short reads and interrupted calls share one deadline instead
        // of starting a new one.
        const long left = deadline - nowMs();
        if (left <= 0) return false;
        struct pollfd pfd = {fd, POLLIN, 0};
        const int ready = ::poll(&pfd, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        const ssize_t got = ::read(fd, p, n);
        if (got < 0 && errno == EINTR) continue;
        // When the child dies, its write end closes, poll wakes and read gives 0. A crash thus
        // ends the wait at once, provided the parent has closed its own copy of the write end.
        if (got <= 0) return false;
        p += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

// With n of 0 this succeeds without a write, so a body that returns no values still reports.
bool writeFully(int fd, const void* data, size_t n) {
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Leaves only through _exit, so the parent's exit handlers and copied stdio buffers are not run
// again here. Status 3 means the body threw, 4 that the report could not be written.
[[noreturn]] void childMain(int fd, const std::function<std::vector<long>(int)>& body) {
    std::vector<long> values;
    try {
        values = body(fd);
    } catch (...) {
        ::_exit(3);
    }
    const long count = static_cast<long>(values.size());
    const long unfired = shimUnfired() ? 1 : 0;
    // RLIMIT_FSIZE does not apply to pipes, so the report gets through even after
    // limitFileSize(0).
    const bool ok = writeFully(fd, &kReport, 1) && writeFully(fd, &count, sizeof count) &&
                    writeFully(fd, values.data(), values.size() * sizeof(long)) &&
                    writeFully(fd, &unfired, sizeof unfired);
    ::_exit(ok ? 0 : 4);
}

// readReport: the values after a report byte.
bool readReport(int fd, long deadline, ChildOutcome* outcome) {
    long count = 0;
    // Bounds the allocation below; a body may return at most 1023 values, and a longer report
    // counts as none.
    if (!readFully(fd, &count, sizeof count, deadline) || count < 0 || count >= 1024) return false;
    std::vector<long> values(static_cast<size_t>(count));
    long unfired = 0;
    if (!readFully(fd, values.data(), values.size() * sizeof(long), deadline) ||
        !readFully(fd, &unfired, sizeof unfired, deadline))
        return false;
    // Filled in only once the whole report has arrived, so a child that dies half-way stays
    // reported=false.
    outcome->values = values;
    outcome->reported = true;
    outcome->shimUnfired = unfired != 0;
    // A row whose armed pause or fault never came shows nothing it claims to.
    if (outcome->shimUnfired) ADD_FAILURE() << "the child's armed fault point never came";
    return true;
}

void waitFor(pid_t pid, ChildOutcome* outcome) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Only one of the two applies; the other field keeps its default, signal 0 or exitStatus -1.
    if (WIFSIGNALED(status)) outcome->signal = WTERMSIG(status);
    if (WIFEXITED(status)) outcome->exitStatus = WEXITSTATUS(status);
}

ChildOutcome run(const std::function<std::vector<long>(int)>& body, bool killAtPause, int timeoutSeconds) {
    ChildOutcome outcome;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return outcome;
    // Unflushed output would be copied by fork and printed a second time if the body flushes.
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return outcome;
    }
    if (pid == 0) {
        ::close(fds[0]);
        childMain(fds[1], body);
    }
    ::close(fds[1]);
    const long deadline = nowMs() + 1000L * timeoutSeconds;
    char kind = 0;
    bool killed = false;
    if (readFully(fds[0], &kind, 1, deadline)) {
        if (kind == kPause && killAtPause) {
            outcome.paused = true;
            ::kill(pid, SIGKILL);
            killed = true;
        } else if (kind == kReport) {
            readReport(fds[0], deadline, &outcome);
        }
    }
    // A child whose pipe ended before the deadline is not killed, so waitFor records its own
    // signal and not SIGKILL.
    if (!killed && !outcome.reported && nowMs() >= deadline) ::kill(pid, SIGKILL);
    ::close(fds[0]);
    waitFor(pid, &outcome);
    return outcome;
}

bool writeText(const char* path, const std::string& text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = writeFully(fd, text.data(), text.size());
    ::close(fd);
    return ok;
}

}  // namespace

std::string ChildOutcome::describe() const {
    std::ostringstream s;
    s << "reported=" << reported << (shimUnfired ? " shim-unfired" : "") << " paused=" << paused << " signal=" << signal << " exit=" << exitStatus
      << " values=[";
    // Negative values print in two's complement: with a 64-bit long, -1 appears as
    // 0xffffffffffffffff.
    for (size_t i = 0; i < values.size(); ++i) s << (i ? ", " : "") << "0x" << std::hex << values[i] << std::dec;
    s << "]";
    return s.str();
}

ChildOutcome runInChild(const ChildBody& body, int timeoutSeconds) {
    return run([&body](int) { return body(); }, false, timeoutSeconds);
}

ChildOutcome runUntilPause(const std::function<std::vector<long>(int)>& body, int timeoutSeconds) {
    return run(body, true, timeoutSeconds);
}

// If a pipe or the fork fails, pid_ stays -1 and the other methods return at once.
ResumableChild::ResumableChild(const std::function<std::vector<long>(int, int)>& body) {
    int up[2], down[2];
    if (::pipe2(up, O_CLOEXEC) != 0) return;
    if (::pipe2(down, O_CLOEXEC) != 0) {
        ::close(up[0]);
        ::close(up[1]);
        return;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    pid_ = ::fork();
    if (pid_ == 0) {
        ::close(up[0]);
        ::close(down[1]);
        const int release = down[0];
        childMain(up[1], [&body, release](int fd) { return body(fd, release); });
    }
    ::close(up[1]);
    ::close(down[0]);
    fromChild_ = up[0];
    toChild_ = down[1];
    if (pid_ < 0) {
        ::close(fromChild_);
        ::close(toChild_);
        fromChild_ = toChild_ = -1;
    }
}

ResumableChild::~ResumableChild() {
    if (pid_ > 0) (void)kill();
}

bool ResumableChild::waitForPause(int timeoutSeconds) {
    if (pid_ <= 0) return false;
    const long deadline = nowMs() + 1000L * timeoutSeconds;
    char kind = 0;
    if (!readFully(fromChild_, &kind, 1, deadline)) return false;
    if (kind == kPause) return paused_ = true;
    // The report came instead of a pause. It is kept in outcome_, so finish() skips its reading
    // loop.
    if (kind == kReport) readReport(fromChild_, deadline, &outcome_);
    return false;
}

void ResumableChild::resume() {
    const char go = 'G';
    if (pid_ > 0) (void)writeFully(toChild_, &go, 1);
    paused_ = false;
}

ChildOutcome ResumableChild::finish(int timeoutSeconds) {
    if (pid_ <= 0) return outcome_;
    const long deadline = nowMs() + 1000L * timeoutSeconds;
    char kind = 0;
    while (!outcome_.reported && readFully(fromChild_, &kind, 1, deadline)) {
        if (kind == kReport) readReport(fromChild_, deadline, &outcome_);
        if (kind == kPause) break;  // paused again: not the end it waits for
    }
    // Covers a hang, a second pause and a crash. A child that has already died keeps its own
    // status until it is reaped, so the signal does not falsify it.
    if (!outcome_.reported) ::kill(pid_, SIGKILL);
    return reap();
}

ChildOutcome ResumableChild::kill() {
    if (pid_ <= 0) return outcome_;
    outcome_.paused = paused_;
    ::kill(pid_, SIGKILL);
    return reap();
}

ChildOutcome ResumableChild::reap() {
    waitFor(pid_, &outcome_);
    ::close(fromChild_);
    ::close(toChild_);
    // Makes a second finish() or kill() return the stored outcome rather than signal a pid that
    // may have been reused.
    pid_ = -1;
    fromChild_ = toChild_ = -1;
    return outcome_;
}

bool limitFileSize(long bytes) {
    if (::signal(SIGXFSZ, SIG_IGN) == SIG_ERR) return false;
    struct rlimit limit;
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0) return false;
    // Only the soft limit is lowered; the hard one stays, so liftFileSizeLimit can raise it again
    // without privilege.
    limit.rlim_cur = static_cast<rlim_t>(bytes);
    return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

bool liftFileSizeLimit() {
    struct rlimit limit;
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0) return false;
    limit.rlim_cur = limit.rlim_max;
    return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

bool mountSmallTmpfs(const std::string& dir, long bytes, std::string* why) {
    if (::unshare(CLONE_NEWNS) != 0) {
        // Without the privilege a user namespace of our own may allow it.
        const uid_t uid = ::getuid();
        const gid_t gid = ::getgid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
            *why = std::string("unshare: ") + std::strerror(errno);
            return false;
        }
        // An unprivileged process may write gid_map only after setgroups is denied. The map lines
        // have the form "0 1000 1": id 0 inside is id 1000 outside, for one id.
        writeText("/proc/self/setgroups", "deny");
        if (!writeText("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !writeText("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
            *why = "user namespace: id maps not writable";
            return false;
        }
    }
    // Keep the new mount out of the parent's namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        *why = std::string("mount private: ") + std::strerror(errno);
        return false;
    }
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    if (::mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        *why = std::string("mount tmpfs: ") + std::strerror(errno);
        return false;
    }
    return true;
}

bool fillFilesystem(const std::string& dir, long slack) {
    const std::string path = dir + "/.filler";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    static const char block[4096] = {0};
    off_t size = 0;
    int err = 0;
    for (;;) {
        const ssize_t w = ::write(fd, block, sizeof block);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            err = w < 0 ? errno : 0;
            break;
        }
        size += w;
    }
    // Only ENOSPC counts as full; a stop for another reason, such as EFBIG, returns false.
    const bool full = err == ENOSPC;
    // With 2000000 bytes written and a slack of 4096 the filler keeps 1995904; a slack beyond its
    // size empties it. The file itself stays, as it is what holds the space.
    const off_t keep = size > slack ? size - slack : 0;
    const bool ok = full && ::ftruncate(fd, keep) == 0;
    ::close(fd);
    return ok;
}

}  // namespace faults
}  // namespace zelk

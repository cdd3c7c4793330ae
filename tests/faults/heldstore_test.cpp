// A PIN change holds what it read until it has replaced it:
// - a change that opened the store before two others replaced it in turn
//   never reports success, also where the file system hands the freed inode
//   number out again (a small ext4 image, where the tests may mount one);
// - another user who can neither write the folder nor read the store holds
//   every lock it can get and the change goes through; one who can read the
//   store (a 0644 store of old) makes it wait and be refused, never hang;
// - a folder its owner may write and enter but not list works;
// - a folder renamed away and replaced while the change runs: nothing in the
//   new folder is touched, and success means the store was replaced in the
//   folder it was read from.
#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <zelkcrypt/capi.h>
#include <zelkcrypt/pse.h>

#include "badfiles.h"
#include "child.h"
#include "crypt/security/keystorecopy.h"
#include "faultshim.h"
#include "support/nobody.h"
#include "support/tempdir.h"

namespace zelk {
namespace faults {
namespace {

const char kPrivate[] = "zelk_private.p12";
const char kPublic[] = "zelk_public.cer";
const char kPinA[] = "11112222";
const char kPinB[] = "33334444";
const char kPinC[] = "55556666";

long resultOf(const ChildOutcome& o) { return o.reported && !o.values.empty() ? o.values[0] : -1; }

long nowMs() {
    struct timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

using zelk::test::becomeNobody;
using zelk::test::nobodyIds;

// LostUpdate: A opens the store and waits before its lock while B (old PIN
// to B) and C (B to C) both finish; then A goes on. A must not report
// success: C's caller was told C, and C must still open the store.
void expectNoLostUpdate(const std::string& parent) {
    const std::string pse = parent + "/PSE";
    ResumableChild a([&](int pauseFd, int releaseFd) -> std::vector<long> {
        if (!armShim(ShimPoint::BeforeLock, pse, pauseFd, releaseFd)) return {-2};
        return {P12_changePin_PSE(parent.c_str(), kPin, kPinA)};
    });
    ASSERT_TRUE(a.waitForPause()) << a.finish().describe();
    const ChildOutcome b = runInChild([&]() -> std::vector<long> { return {P12_changePin_PSE(parent.c_str(), kPin, kPinB)}; });
    const ChildOutcome c = runInChild([&]() -> std::vector<long> { return {P12_changePin_PSE(parent.c_str(), kPinB, kPinC)}; });
    a.resume();
    const ChildOutcome aEnd = a.finish();
    EXPECT_EQ(resultOf(b), 0) << b.describe();
    EXPECT_EQ(resultOf(c), 0) << c.describe();
    EXPECT_EQ(resultOf(aEnd), 0x41004) << aEnd.describe() << ": its old PIN no longer opens the store";
    EXPECT_EQ(P12_check_PSE(parent.c_str(), kPinC), 0) << "the PIN the last successful change set";
    EXPECT_EQ(listFolder(pse), (std::vector<std::string>{kPrivate, kPublic}));
}

TEST(HeldStore, NoLostUpdate) {
    zelk::test::TempDir dir;
    ASSERT_TRUE(makeFixturePse(dir.path()));
    expectNoLostUpdate(dir.path());
}

// SmallExt4: a small ext4 image mounted over a folder, in a mount namespace
// of this test process's own, so it vanishes with the process. ext4 hands a
// freed inode number to the next file created.
class SmallExt4 {
public:
    explicit SmallExt4(const zelk::test::TempDir& dir) : image_(dir.file("fs.img")), mount_(dir.file("mnt")) {
        if (::geteuid() != 0) {
            why_ = "mounting needs root";
            return;
        }
        if (!zelk::test::haveTool("mkfs.ext4") || !zelk::test::haveTool("mount")) {
            why_ = "mkfs.ext4 or mount not installed";
            return;
        }
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            why_ = std::string("no mount namespace: ") + std::strerror(errno);
            return;
        }
        const int fd = ::open(image_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        const bool sized = fd >= 0 && ::ftruncate(fd, 8 << 20) == 0;
        if (fd >= 0) ::close(fd);
        if (!sized || ::mkdir(mount_.c_str(), 0700) != 0) {
            why_ = "no image file or mount point";
            return;
        }
        if (zelk::test::runCommand("mkfs.ext4 -q -F -N 64 '" + image_ + "' >/dev/null 2>&1") != 0) {
            why_ = "mkfs.ext4 failed";
            return;
        }
        if (zelk::test::runCommand("mount -o loop '" + image_ + "' '" + mount_ + "' >/dev/null 2>&1") != 0) {
            why_ = "no loop mount here";
            return;
        }
        mounted_ = true;
    }
    ~SmallExt4() {
        if (mounted_) (void)::umount2(mount_.c_str(), MNT_DETACH);
    }
    SmallExt4(const SmallExt4&) = delete;
    SmallExt4& operator=(const SmallExt4&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& why() const { return why_; }
    const std::string& path() const { return mount_; }

private:
    std::string image_;
    std::string mount_;
    std::string why_;
    bool mounted_ = false;
};

TEST(HeldStore, NoLostUpdateWhereInodeNumbersComeBack) {
    zelk::test::TempDir dir;
    const SmallExt4 fs(dir);
    if (!fs.mounted()) GTEST_SKIP() << fs.why();
    ASSERT_TRUE(makeFixturePse(fs.path()));
    // The file system of this test does hand a freed number out again.
    {
        const std::string probe = fs.path() + "/probe";
        zelk::test::writeFile(probe, "x");
        struct stat first, second;
        ASSERT_EQ(::stat(probe.c_str(), &first), 0);
        ASSERT_EQ(::unlink(probe.c_str()), 0);
        zelk::test::writeFile(probe, "y");
        ASSERT_EQ(::stat(probe.c_str(), &second), 0);
        ASSERT_EQ(::unlink(probe.c_str()), 0);
        if (first.st_ino != second.st_ino) GTEST_SKIP() << "this ext4 does not reuse inode numbers at once";
    }
    expectNoLostUpdate(fs.path());
}

// Another user: holds the flock and a POSIX read lock of the folder, and of
// the store when it can open it, until killed.
class ForeignLocker {
public:
    explicit ForeignLocker(const std::string& folder, const std::string& store) {
        const zelk::test::NobodyIds nobody = nobodyIds();
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(fds[0]);
            char got = 0;
            if (becomeNobody(nobody)) {
                got |= lockAll(folder) ? 1 : 0;
                got |= lockAll(store) ? 2 : 0;
            }
            (void)::write(fds[1], &got, 1);
            for (;;) ::pause();
        }
        ::close(fds[1]);
        if (pid_ > 0 && ::read(fds[0], &got_, 1) != 1) got_ = 0;
        ::close(fds[0]);
    }
    ~ForeignLocker() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            (void)::waitpid(pid_, &status, 0);
        }
    }
    ForeignLocker(const ForeignLocker&) = delete;
    ForeignLocker& operator=(const ForeignLocker&) = delete;

    bool holdsFolder() const { return (got_ & 1) != 0; }
    bool holdsStore() const { return (got_ & 2) != 0; }

private:
    pid_t pid_ = -1;
    char got_ = 0;

    // lockAll: every lock a reader of path can take; the descriptor stays open.
    static bool lockAll(const std::string& path) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) return false;
        const bool exclusive = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        struct flock range = {};
        range.l_type = F_RDLCK;
        range.l_whence = SEEK_SET;
        (void)::fcntl(fd, F_SETLK, &range);
        return exclusive;
    }
};

struct Foreign {
    const char* name;
    mode_t storeMode;
    long result;  // of the change while the other user holds its locks
};

void PrintTo(const Foreign& f, std::ostream* os) { *os << f.name; }

class ForeignLocks : public ::testing::TestWithParam<Foreign> {};

TEST_P(ForeignLocks, OnlyAReaderOfTheStoreCanMakeAChangeWait) {
    const Foreign& f = GetParam();
    if (::geteuid() != 0) GTEST_SKIP() << "another user needs root";
    zelk::test::TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);  // a home folder or /tmp: others may read it
    const std::string store = dir.file("s.p12");
    ASSERT_TRUE(copyFixture("keys/a.p12", store));
    ASSERT_EQ(::chmod(store.c_str(), f.storeMode), 0);
    const ForeignLocker other(dir.path(), store);
    if (!other.holdsFolder()) GTEST_SKIP() << "nobody cannot reach the test's folder here";
    EXPECT_EQ(other.holdsStore(), (f.storeMode & 0004) != 0);

    const long start = nowMs();
    EXPECT_EQ(P12_changePin(store.c_str(), kPin, kNewPin), f.result);
    EXPECT_LT(nowMs() - start, 3000) << "refused within the usual wait";
    EXPECT_EQ(P12_check("", store.c_str(), f.result == 0 ? kNewPin : kPin), 0);
    EXPECT_EQ(zelk::test::fileMode(store), static_cast<int>(f.storeMode));
    EXPECT_EQ(listFolder(dir.path()), std::vector<std::string>{"s.p12"});
}

INSTANTIATE_TEST_SUITE_P(Stores, ForeignLocks,
                         ::testing::Values(Foreign{"OwnerOnly", 0600, 0}, Foreign{"ReadableByOthers", 0644, 0x41005}),
                         [](const ::testing::TestParamInfo<Foreign>& info) { return std::string(info.param.name); });

// A folder of mode 0300, its owner's: it can be entered and written, not
// listed, and the change goes through (as that owner: root reads any folder).
TEST(HeldStore, FolderThatCannotBeListed) {
    if (::geteuid() != 0) GTEST_SKIP() << "another user needs root";
    const zelk::test::NobodyIds nobody = nobodyIds();
    zelk::test::TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0711), 0);
    const std::string folder = dir.file("s"), store = folder + "/s.p12";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_TRUE(copyFixture("keys/a.p12", store));
    ASSERT_EQ(::chown(store.c_str(), nobody.uid, nobody.gid), 0);
    ASSERT_EQ(::chmod(store.c_str(), 0600), 0);
    ASSERT_EQ(::chown(folder.c_str(), nobody.uid, nobody.gid), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0300), 0);
    const ChildOutcome o = runInChild([&]() -> std::vector<long> {
        if (!becomeNobody(nobody)) return {kChildSkip};
        if (::open(folder.c_str(), O_RDONLY | O_DIRECTORY) >= 0) return {kChildSkip - 1};
        return {P12_changePin(store.c_str(), kPin, kNewPin), P12_check("", store.c_str(), kNewPin)};
    });
    ASSERT_TRUE(o.reported) << o.describe();
    if (o.values[0] == kChildSkip) GTEST_SKIP() << "cannot become nobody";
    ASSERT_NE(o.values[0], kChildSkip - 1) << "the folder must not be readable by its owner";
    ASSERT_EQ(o.values.size(), 2u);
    EXPECT_EQ(o.values[0], 0);
    EXPECT_EQ(o.values[1], 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
    EXPECT_EQ(listFolder(folder), std::vector<std::string>{"s.p12"});
    EXPECT_EQ(zelk::test::fileMode(store), 0600);
}

struct Swap {
    const char* name;
    ShimPoint point;
    bool plantCopy;  // a file waits at the copy's name in the new folder
};

void PrintTo(const Swap& s, std::ostream* os) { *os << s.name; }

class FolderReplaced : public ::testing::TestWithParam<Swap> {};

TEST_P(FolderReplaced, NothingInTheNewFolderIsTouched) {
    const Swap& s = GetParam();
    zelk::test::TempDir dir;
    ASSERT_TRUE(makeFixturePse(dir.path()));
    const std::string pse = dir.path() + "/PSE", away = dir.path() + "/PSE.away";
    const std::string otherStore = fixture("keys/b.p12"), planted = "planted by another program";
    ResumableChild change([&](int pauseFd, int releaseFd) -> std::vector<long> {
        if (!armShim(s.point, pse, pauseFd, releaseFd)) return {-2};
        return {P12_changePin_PSE(dir.path().c_str(), kPin, kNewPin)};
    });
    ASSERT_TRUE(change.waitForPause()) << change.finish().describe();
    // The folder goes away and another PSE, with another key, takes its place.
    ASSERT_EQ(::rename(pse.c_str(), away.c_str()), 0);
    ASSERT_TRUE(makeFixturePse(dir.path()));
    zelk::test::writeFile(pse + "/" + kPrivate, otherStore);
    const std::string copy = zelkcrypt::keyStoreCopyPath(pse + "/" + kPrivate);
    if (s.plantCopy) zelk::test::writeFile(copy, planted);
    change.resume();
    const ChildOutcome outcome = change.finish();
    ASSERT_TRUE(outcome.reported) << outcome.describe();
    const long result = outcome.values[0];

    EXPECT_TRUE(zelk::test::readFile(pse + "/" + kPrivate) == otherStore) << "a store the change never read";
    if (s.plantCopy) {
        EXPECT_TRUE(zelk::test::readFile(copy) == planted) << "what was planted is not the change's";
    }
    EXPECT_EQ(listFolder(pse).size(), s.plantCopy ? 3u : 2u);
    EXPECT_EQ(result, 0) << "the folder it read the store from is still there, under another name";
    const std::string awayStore = away + "/" + kPrivate;
    EXPECT_EQ(P12_check("", awayStore.c_str(), result == 0 ? kNewPin : kPin), 0);
    EXPECT_EQ(listFolder(away), (std::vector<std::string>{kPrivate, kPublic}));
}

INSTANTIATE_TEST_SUITE_P(Points, FolderReplaced,
                         ::testing::Values(Swap{"BeforeLock", ShimPoint::BeforeLock, true},
                                           Swap{"BeforeUnlink", ShimPoint::BeforeUnlink, false},
                                           Swap{"MidWrite", ShimPoint::MidWrite, true},
                                           Swap{"BeforeRename", ShimPoint::BeforeRename, true}),
                         [](const ::testing::TestParamInfo<Swap>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace faults
}  // namespace zelk

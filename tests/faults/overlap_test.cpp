// Two PIN changes of one key store at once, in two processes. The fault shim
// pauses the first at a point of its rewrite (before the lock, before it
// removes what lies at the copy's path, half-way through the write, before
// the sync, before the rename) while the second runs; then the first goes on
// or is killed there. Whatever lies at the copy's path beforehand, at most
// one change reports success, the store opens with that change's PIN (the
// old one when none did), is never empty, and a link's target is never
// written.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <zelkcrypt/capi.h>
#include <zelkcrypt/pse.h>

#include "badfiles.h"
#include "child.h"
#include "crypt/security/keystorecopy.h"
#include "faultshim.h"
#include "support/tempdir.h"

namespace zelk {
namespace faults {
namespace {

const char kPrivate[] = "zelk_private.p12";
const char kPublic[] = "zelk_public.cer";
const char kPinFirst[] = "11112222";
const char kPinSecond[] = "33334444";
const char kPinAfter[] = "55556666";
const char kVictim[] = "bytes another program owns";
constexpr long kKilled = -1;

struct Plant {
    const char* name;
    // make: puts it at the copy's path; dir holds the victim a link names.
    void (*make)(const std::string& copy, const std::string& dir);
    bool needsRoot;
    bool blocks;  // a folder: every change is refused while it lies there
};

const Plant kPlants[] = {
    {"Nothing", [](const std::string&, const std::string&) {}, false, false},
    {"DanglingLink",
     [](const std::string& copy, const std::string& dir) {
         ASSERT_EQ(::symlink((dir + "/nowhere").c_str(), copy.c_str()), 0);
     },
     false, false},
    {"LinkToAFile",
     [](const std::string& copy, const std::string& dir) {
         ASSERT_EQ(::symlink((dir + "/victim").c_str(), copy.c_str()), 0);
     },
     false, false},
    {"Fifo", [](const std::string& copy, const std::string&) { ASSERT_EQ(::mkfifo(copy.c_str(), 0600), 0); }, false,
     false},
    {"OtherUsersFile",
     [](const std::string& copy, const std::string&) {
         zelk::test::writeFile(copy, "planted");
         ASSERT_EQ(::chmod(copy.c_str(), 0666), 0);
         ASSERT_EQ(::chown(copy.c_str(), 65534, static_cast<gid_t>(-1)), 0);
     },
     true, false},
    {"Folder", [](const std::string& copy, const std::string&) { ASSERT_EQ(::mkdir(copy.c_str(), 0700), 0); }, false,
     true},
};

struct Pause {
    const char* name;
    ShimPoint point;
};

const Pause kPauses[] = {{"BeforeLock", ShimPoint::BeforeLock},
                         {"BeforeUnlink", ShimPoint::BeforeUnlink},
                         {"MidWrite", ShimPoint::MidWrite},
                         {"BeforeFsync", ShimPoint::BeforeFsync},
                         {"BeforeRename", ShimPoint::BeforeRename}};

struct Overlap {
    Plant plant;
    Pause first;
    bool killFirst;
    Pause second;  // BeforeLock here: the second runs unpaused
};

void PrintTo(const Overlap& o, std::ostream* os) { *os << o.plant.name << "_" << o.first.name; }

std::string caseName(const Overlap& o) {
    std::string name = std::string(o.plant.name) + "_First" + o.first.name + (o.killFirst ? "Killed" : "Resumed");
    if (o.second.point != ShimPoint::BeforeLock) name += std::string("_SecondKilled") + o.second.name;
    return name;
}

// reached: a change gets to `point` with `plant` at the copy's path. A folder
// there stops it at the claim of the copy, before anything is written.
bool reached(const Plant& plant, ShimPoint point) {
    return !plant.blocks || point == ShimPoint::BeforeLock || point == ShimPoint::BeforeUnlink;
}

std::vector<Overlap> overlaps() {
    std::vector<Overlap> rows;
    for (const Plant& plant : kPlants) {
        // The second runs to its end while the first is paused at each point.
        for (const Pause& first : kPauses)
            for (const bool kill : {false, true})
                if (reached(plant, first.point)) rows.push_back({plant, first, kill, kPauses[0]});
        // The first waits before the lock while the second is killed inside
        // its rewrite, then goes on.
        for (size_t i = 1; i < sizeof kPauses / sizeof kPauses[0]; ++i)
            if (reached(plant, kPauses[i].point)) rows.push_back({plant, kPauses[0], false, kPauses[i]});
    }
    return rows;
}

long resultOf(const ChildOutcome& o) { return o.reported && o.values.size() == 1 ? o.values[0] : kKilled; }

class OverlappingPinChanges : public ::testing::TestWithParam<Overlap> {};

TEST_P(OverlappingPinChanges, AtMostOneSucceedsAndTheStoreOpensWithItsPin) {
    const Overlap o = GetParam();
    if (o.plant.needsRoot && ::geteuid() != 0) GTEST_SKIP() << "a file of another user needs root";
    zelk::test::TempDir dir;
    ASSERT_TRUE(makeFixturePse(dir.path()));
    const std::string pse = dir.path() + "/PSE", store = pse + "/" + kPrivate;
    const std::string copy = zelkcrypt::keyStoreCopyPath(store), victim = dir.path() + "/victim";
    zelk::test::writeFile(victim, kVictim);
    ASSERT_EQ(::chmod(victim.c_str(), 0644), 0);
    o.plant.make(copy, dir.path());
    if (::testing::Test::HasFatalFailure()) return;

    ResumableChild first([&](int pauseFd, int releaseFd) -> std::vector<long> {
        ::alarm(60);  // a change blocked on the FIFO would end the child, not hang it
        if (!armShim(o.first.point, pse, pauseFd, releaseFd)) return {-2};
        return {P12_changePin_PSE(dir.path().c_str(), kPin, kPinFirst)};
    });
    const bool paused = first.waitForPause();
    EXPECT_TRUE(paused) << "the first change never came to its pause";
    const ChildOutcome second = runUntilPause([&](int pauseFd) -> std::vector<long> {
        ::alarm(60);
        if (o.second.point != ShimPoint::BeforeLock && !armShim(o.second.point, pse, pauseFd)) return {-2};
        return {P12_changePin_PSE(dir.path().c_str(), kPin, kPinSecond)};
    });
    ChildOutcome firstEnd;
    if (paused && o.killFirst) {
        firstEnd = first.kill();
    } else {
        if (paused) first.resume();
        firstEnd = first.finish();
    }
    if (o.second.point != ShimPoint::BeforeLock) {
        EXPECT_TRUE(second.paused) << "the second was to be killed at its pause";
    }
    const long a = resultOf(firstEnd), b = resultOf(second);
    SCOPED_TRACE("first: " + hex(a) + " (" + firstEnd.describe() + "), second: " + hex(b) + " (" +
                 second.describe() + ")");
    EXPECT_TRUE(a == kKilled || oneOf(a, {0, 0x41004, 0x41005})) << "first: " << hex(a);
    EXPECT_TRUE(b == kKilled || oneOf(b, {0, 0x41004, 0x41005})) << "second: " << hex(b);
    EXPECT_LE((a == 0) + (b == 0), 1);
    if (o.plant.blocks) {
        EXPECT_NE(a, 0);
        EXPECT_NE(b, 0);
    }

    struct stat st;
    ASSERT_EQ(::stat(store.c_str(), &st), 0);
    EXPECT_GT(st.st_size, 0);
    const char* pin = a == 0 ? kPinFirst : b == 0 ? kPinSecond : kPin;
    EXPECT_EQ(P12_check_PSE(dir.path().c_str(), pin), 0) << "expected to open with " << pin;
    EXPECT_EQ(zelk::test::readFile(victim), kVictim);
    EXPECT_EQ(zelk::test::fileMode(victim), 0644);
    EXPECT_FALSE(exists(dir.path() + "/nowhere"));

    // The next change takes away whatever a killed change left.
    if (o.plant.blocks) {
        EXPECT_EQ(P12_changePin_PSE(dir.path().c_str(), pin, kPinAfter), 0x41005);
        return;
    }
    EXPECT_EQ(P12_changePin_PSE(dir.path().c_str(), pin, kPinAfter), 0);
    EXPECT_EQ(P12_check_PSE(dir.path().c_str(), kPinAfter), 0);
    EXPECT_EQ(listFolder(pse), (std::vector<std::string>{kPrivate, kPublic}));
}

INSTANTIATE_TEST_SUITE_P(Interleavings, OverlappingPinChanges, ::testing::ValuesIn(overlaps()),
                         [](const ::testing::TestParamInfo<Overlap>& info) { return caseName(info.param); });

// Another file swapped in at the copy's path while the change writes (as a
// user of the folder who takes no lock could): it is not renamed over the
// store, the change fails with 0x41006 and the store keeps the old PIN.
TEST(PinChangeCopy, SwappedCopyIsNotRenamedOverTheStore) {
    zelk::test::TempDir dir;
    ASSERT_TRUE(makeFixturePse(dir.path()));
    const std::string pse = dir.path() + "/PSE", store = pse + "/" + kPrivate;
    const std::string copy = zelkcrypt::keyStoreCopyPath(store), swapped = pse + "/swapped";
    ResumableChild change([&](int pauseFd, int releaseFd) -> std::vector<long> {
        if (!armShim(ShimPoint::BeforeFsync, pse, pauseFd, releaseFd)) return {-2};
        return {P12_changePin_PSE(dir.path().c_str(), kPin, kPinFirst)};
    });
    ASSERT_TRUE(change.waitForPause());
    zelk::test::writeFile(swapped, "not the key store");
    ASSERT_EQ(::rename(swapped.c_str(), copy.c_str()), 0);
    change.resume();
    const ChildOutcome outcome = change.finish();
    ASSERT_TRUE(outcome.reported) << outcome.describe();
    EXPECT_EQ(outcome.values[0], 0x41006);
    EXPECT_EQ(zelk::test::readFile(store), fixture("keys/pse_a/zelk_private.p12"));
    EXPECT_EQ(zelk::test::readFile(copy), "not the key store") << "what was swapped in is not the change's to remove";
    EXPECT_EQ(P12_check_PSE(dir.path().c_str(), kPin), 0);
}

}  // namespace
}  // namespace faults
}  // namespace zelk

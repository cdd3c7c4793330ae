// An interrupted PIN change: a child runs P12_changePin_PSE and is paused by
// the fault shim at a known point of writing the key store (half of the bytes
// written, before the sync, before and after the rename), then killed with
// SIGKILL. Afterwards the key store opens with the old or the new PIN, never
// with neither, and at most one copy of the killed change lies beside it,
// which the next change or a creation takes away. The shim also makes the
// sync and the rename fail outright.
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <zelkcrypt/capi.h>
#include <zelkcrypt/pse.h>

#include "badfiles.h"
#include "crypt/security/keystorecopy.h"
#include "child.h"
#include "faultshim.h"
#include "support/tempdir.h"

namespace zelk {
namespace faults {

const char* shimPointName(ShimPoint p) { return p == ShimPoint::FailFsync ? "Fsync" : "Rename"; }
void PrintTo(ShimPoint p, std::ostream* os) { *os << shimPointName(p); }

namespace {

using zelk::test::readFile;

const char kPrivate[] = "zelk_private.p12";
const char kPublic[] = "zelk_public.cer";

struct KillPoint {
    const char* name;
    ShimPoint point;
    const char* expectedPin;  // the PIN the store must open with afterwards
};

void PrintTo(const KillPoint& k, std::ostream* os) { *os << k.name; }

class InterruptedPinChange : public ::testing::TestWithParam<KillPoint> {};

TEST_P(InterruptedPinChange, StoreOpensWithOldOrNewPin) {
    const KillPoint kp = GetParam();
    zelk::test::TempDir dir;
    ASSERT_TRUE(makeFixturePse(dir.path()));
    const std::string pse = dir.path() + "/PSE";
    const ChildOutcome outcome = runUntilPause([&](int pauseFd) -> std::vector<long> {
        if (!armShim(kp.point, pse, pauseFd)) return {-1};
        return {P12_changePin_PSE(dir.path().c_str(), kPin, kNewPin)};
    });
    ASSERT_TRUE(outcome.paused) << "the pause point was not reached: " << outcome.describe();
    ASSERT_EQ(outcome.signal, SIGKILL);

    const int withOld = P12_check_PSE(dir.path().c_str(), kPin);
    const int withNew = P12_check_PSE(dir.path().c_str(), kNewPin);
    EXPECT_TRUE(withOld == 0 || withNew == 0) << "old PIN: 0x" << std::hex << withOld << ", new PIN: 0x" << withNew;
    EXPECT_EQ(P12_check_PSE(dir.path().c_str(), kp.expectedPin), 0) << "expected to open with " << kp.expectedPin;
    EXPECT_EQ(getPseType(pse.c_str()), PSE_TYPE_ZELK);
    // The store stays usable: the next change from the surviving PIN works.
    EXPECT_EQ(P12_changePin_PSE(dir.path().c_str(), kp.expectedPin, "24681357"), 0);
    EXPECT_EQ(P12_check_PSE(dir.path().c_str(), "24681357"), 0);
}

INSTANTIATE_TEST_SUITE_P(
    KillPoints, InterruptedPinChange,
    ::testing::Values(KillPoint{"MidWrite", ShimPoint::MidWrite, kPin},
                      KillPoint{"BeforeFsync", ShimPoint::BeforeFsync, kPin},
                      KillPoint{"BeforeRename", ShimPoint::BeforeRename, kPin},
                      KillPoint{"AfterRename", ShimPoint::AfterRename, kNewPin}),
    [](const ::testing::TestParamInfo<KillPoint>& info) { return std::string(info.param.name); });

// leftovers: what lies in the PSE folder besides its two files.
std::vector<std::string> leftovers(const std::string& pse) {
    std::vector<std::string> rest;
    for (const auto& name : listFolder(pse))
        if (name != kPrivate && name != kPublic) rest.push_back(name);
    return rest;
}

struct RepeatedKill {
    const char* name;
    ShimPoint point;
    bool pinChanged;  // the killed change has already replaced the store
    int copyMode;     // mode of the copy left behind; 0: none is left
};

void PrintTo(const RepeatedKill& k, std::ostream* os) { *os << k.name; }

class RepeatedlyKilledPinChange : public ::testing::TestWithParam<RepeatedKill> {};

// Kill after kill at the same point: one copy at most beside the store, in
// the same place, owner-only until complete; the store opens with the PIN of
// the last completed change; the next change leaves nothing behind.
TEST_P(RepeatedlyKilledPinChange, LeavesOneCopyAtMost) {
    const RepeatedKill rk = GetParam();
    constexpr int kKills = 6;
    zelk::test::TempDir dir;
    ASSERT_TRUE(makeFixturePse(dir.path()));
    const std::string pse = dir.path() + "/PSE";
    ASSERT_EQ(::chmod((pse + "/" + kPrivate).c_str(), 0640), 0);
    const char* pins[] = {kPin, kNewPin};
    int current = 0;
    for (int kill = 0; kill < kKills; ++kill) {
        SCOPED_TRACE("kill " + std::to_string(kill + 1));
        const ChildOutcome outcome = runUntilPause([&](int pauseFd) -> std::vector<long> {
            if (!armShim(rk.point, pse, pauseFd)) return {-1};
            return {P12_changePin_PSE(dir.path().c_str(), pins[current], pins[1 - current])};
        });
        ASSERT_TRUE(outcome.paused) << outcome.describe();
        if (rk.pinChanged) current = 1 - current;
        const std::vector<std::string> rest = leftovers(pse);
        if (rk.copyMode == 0) {
            EXPECT_EQ(rest, std::vector<std::string>{});
        } else {
            ASSERT_EQ(rest.size(), 1u) << ::testing::PrintToString(rest);
            EXPECT_EQ(pse + "/" + rest[0], zelkcrypt::keyStoreCopyPath(pse + "/" + kPrivate));
            EXPECT_EQ(zelk::test::fileMode(pse + "/" + rest[0]), rk.copyMode);
        }
        ASSERT_EQ(P12_check_PSE(dir.path().c_str(), pins[current]), 0);
    }
    EXPECT_EQ(P12_changePin_PSE(dir.path().c_str(), pins[current], "24681357"), 0);
    EXPECT_EQ(P12_check_PSE(dir.path().c_str(), "24681357"), 0);
    EXPECT_EQ(leftovers(pse), std::vector<std::string>{});
    EXPECT_EQ(zelk::test::fileMode(pse + "/" + kPrivate), 0640);
}

INSTANTIATE_TEST_SUITE_P(KillPoints, RepeatedlyKilledPinChange,
                         ::testing::Values(RepeatedKill{"MidWrite", ShimPoint::MidWrite, false, 0600},
                                           RepeatedKill{"BeforeFsync", ShimPoint::BeforeFsync, false, 0600},
                                           RepeatedKill{"BeforeRename", ShimPoint::BeforeRename, false, 0640},
                                           RepeatedKill{"AfterRename", ShimPoint::AfterRename, true, 0}),
                         [](const ::testing::TestParamInfo<RepeatedKill>& info) {
                             return std::string(info.param.name);
                         });

// A new key store where the killed change's store was: the creation takes the
// copy away.
TEST(KilledPinChange, CreationRemovesTheCopy) {
    zelk::test::TempDir dir;
    ASSERT_TRUE(makeFixturePse(dir.path()));
    const std::string pse = dir.path() + "/PSE";
    const ChildOutcome outcome = runUntilPause([&](int pauseFd) -> std::vector<long> {
        if (!armShim(ShimPoint::MidWrite, pse, pauseFd)) return {-1};
        return {P12_changePin_PSE(dir.path().c_str(), kPin, kNewPin)};
    });
    ASSERT_TRUE(outcome.paused) << outcome.describe();
    ASSERT_EQ(leftovers(pse).size(), 1u);
    const std::string p12 = pse + "/" + kPrivate, cer = pse + "/" + kPublic;
    ASSERT_EQ(::unlink(p12.c_str()), 0);
    ASSERT_EQ(::unlink(cer.c_str()), 0);
    const zelk::zelkcrypt::ZelkZertifikatParameter parameter = parameters();
    EXPECT_EQ(P12_create(cer.c_str(), p12.c_str(), "13572468", &parameter), 0);
    EXPECT_EQ(listFolder(pse), (std::vector<std::string>{kPrivate, kPublic}));
    EXPECT_EQ(P12_check_PSE(dir.path().c_str(), "13572468"), 0);
}

// The sync or the rename fails: 0x41006, and the old store is left as it was
// with nothing beside it.
class FailedReplace : public ::testing::TestWithParam<ShimPoint> {};

TEST_P(FailedReplace, OldStoreStays) {
    zelk::test::TempDir dir;
    ASSERT_TRUE(makeFixturePse(dir.path()));
    const std::string pse = dir.path() + "/PSE";
    const ChildOutcome outcome = runInChild([&]() -> std::vector<long> {
        if (!armShim(GetParam(), pse, -1)) return {-1, 0};
        const long result = P12_changePin_PSE(dir.path().c_str(), kPin, kNewPin);
        return {result, shimHits()};
    });
    ASSERT_TRUE(outcome.reported) << outcome.describe();
    ASSERT_EQ(outcome.values.size(), 2u);
    ASSERT_EQ(outcome.values[1], 1) << "the fault was not injected";
    EXPECT_EQ(outcome.values[0], 0x41006);
    EXPECT_EQ(readFile(pse + "/zelk_private.p12"), fixture("keys/pse_a/zelk_private.p12"));
    EXPECT_EQ(listFolder(pse), (std::vector<std::string>{kPrivate, kPublic}));
    EXPECT_EQ(P12_check_PSE(dir.path().c_str(), kPin), 0);
}

INSTANTIATE_TEST_SUITE_P(Faults, FailedReplace, ::testing::Values(ShimPoint::FailFsync, ShimPoint::FailRename),
                         [](const ::testing::TestParamInfo<ShimPoint>& info) {
                             return std::string(shimPointName(info.param));
                         });

}  // namespace
}  // namespace faults
}  // namespace zelk

// An interrupted PIN change: a child runs P12_changePin_PSE and is paused by
// the fault shim at a known point of writing the key store (half of the bytes
// written, before the sync, before and after the rename), then killed with
// SIGKILL. Afterwards the key store opens with the old or the new PIN, never
// with neither. The shim also makes the sync and the rename fail outright.
#include <sys/stat.h>

#include <csignal>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <zelkcrypt/capi.h>
#include <zelkcrypt/pse.h>

#include "badfiles.h"
#include "child.h"
#include "faultshim.h"
#include "support/tempdir.h"

namespace zelk {
namespace faults {

const char* shimPointName(ShimPoint p) { return p == ShimPoint::FailFsync ? "Fsync" : "Rename"; }
void PrintTo(ShimPoint p, std::ostream* os) { *os << shimPointName(p); }

namespace {

using zelk::test::readFile;

bool makePse(const std::string& parent) {
    const std::string pse = parent + "/PSE";
    return ::mkdir(pse.c_str(), 0700) == 0 && copyFixture("keys/pse_a/zelk_private.p12", pse + "/zelk_private.p12") &&
           copyFixture("keys/pse_a/zelk_public.cer", pse + "/zelk_public.cer");
}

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
    ASSERT_TRUE(makePse(dir.path()));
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

// The sync or the rename fails: 0x41006, and the old store is left as it was
// with nothing beside it.
class FailedReplace : public ::testing::TestWithParam<ShimPoint> {};

TEST_P(FailedReplace, OldStoreStays) {
    zelk::test::TempDir dir;
    ASSERT_TRUE(makePse(dir.path()));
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
    EXPECT_EQ(listFolder(pse), (std::vector<std::string>{"zelk_private.p12", "zelk_public.cer"}));
    EXPECT_EQ(P12_check_PSE(dir.path().c_str(), kPin), 0);
}

INSTANTIATE_TEST_SUITE_P(Faults, FailedReplace, ::testing::Values(ShimPoint::FailFsync, ShimPoint::FailRename),
                         [](const ::testing::TestParamInfo<ShimPoint>& info) {
                             return std::string(shimPointName(info.param));
                         });

}  // namespace
}  // namespace faults
}  // namespace zelk

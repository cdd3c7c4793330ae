// Key stores whose names leave no room for the copy's suffix (240 to 255
// bytes, with and without that suffix of their own): the copy is a distinct
// name beside them, so a creation, a PIN change and a PIN change that cannot
// write all leave the store in place, opening with the right PIN.
#include <limits.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <zelkcrypt/capi.h>

#include "badfiles.h"
#include "child.h"
#include "crypt/security/keystorecopy.h"
#include "support/tempdir.h"

namespace zelk {
namespace faults {
namespace {

struct LongName {
    size_t length;
    bool ownSuffix;  // the store's name ends in the copy's suffix itself
};

void PrintTo(const LongName& n, std::ostream* os) { *os << n.length << (n.ownSuffix ? "_suffixed" : ""); }

std::string nameOf(const LongName& n) {
    const std::string suffix = n.ownSuffix ? ".zelktmp" : "";
    return std::string(n.length - suffix.size(), 'k') + suffix;
}

std::vector<LongName> longNames() {
    std::vector<LongName> rows;
    for (const size_t length : {240, 246, 247, 248, 250, 254, 255})
        for (const bool suffixed : {false, true}) rows.push_back({length, suffixed});
    return rows;
}

class LongStoreName : public ::testing::TestWithParam<LongName> {};

TEST_P(LongStoreName, CopyIsNeverTheStore) {
    const std::string name = nameOf(GetParam());
    ASSERT_LE(name.size(), static_cast<size_t>(NAME_MAX));
    zelk::test::TempDir dir;
    const std::string store = dir.file(name), cer = dir.file("c.cer");
    const std::string copy = zelkcrypt::keyStoreCopyPath(store);
    EXPECT_NE(copy, store);
    EXPECT_EQ(copy.substr(0, dir.path().size() + 1), dir.path() + "/");
    EXPECT_LE(copy.size() - dir.path().size() - 1, static_cast<size_t>(NAME_MAX));
    EXPECT_EQ(zelkcrypt::keyStoreCopyPath(store), copy) << "the same name each time";
    const std::vector<std::string> both = {"c.cer", name};

    const zelk::zelkcrypt::ZelkZertifikatParameter parameter = parameters();
    ASSERT_EQ(P12_create(cer.c_str(), store.c_str(), kPin, &parameter), 0);
    EXPECT_EQ(listFolder(dir.path()), both);
    EXPECT_EQ(P12_check(cer.c_str(), store.c_str(), kPin), 0);

    EXPECT_EQ(P12_changePin(store.c_str(), kPin, kNewPin), 0);
    EXPECT_EQ(listFolder(dir.path()), both);
    EXPECT_EQ(P12_check(cer.c_str(), store.c_str(), kNewPin), 0);

    // A change that cannot write its copy: 0x41006, the store as it was.
    const ChildOutcome outcome = runInChild([&]() -> std::vector<long> {
        if (!limitFileSize(100)) return {kChildSkip};
        const long result = P12_changePin(store.c_str(), kNewPin, kPin);
        (void)liftFileSizeLimit();
        return {result};
    });
    ASSERT_TRUE(outcome.reported) << outcome.describe();
    ASSERT_NE(outcome.values[0], kChildSkip) << "RLIMIT_FSIZE cannot be set";
    EXPECT_EQ(outcome.values[0], 0x41006);
    EXPECT_EQ(listFolder(dir.path()), both);
    EXPECT_EQ(P12_check(cer.c_str(), store.c_str(), kNewPin), 0);
}

INSTANTIATE_TEST_SUITE_P(Lengths, LongStoreName, ::testing::ValuesIn(longNames()),
                         [](const ::testing::TestParamInfo<LongName>& info) {
                             return std::to_string(info.param.length) + (info.param.ownSuffix ? "_Suffixed" : "");
                         });

}  // namespace
}  // namespace faults
}  // namespace zelk

// Every function that creates a key store makes it owner-only, whatever the
// umask; the certificates beside it stay public files under the umask. A
// PIN change keeps the mode of the store it replaces.
#include <sys/stat.h>

#include <functional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include <zelkcrypt/capi.h>
#include <zelkcrypt/pse.h>
#include <zelkcrypt/zelkcertfunctions.h>

#include "capitest.h"

using namespace capitest;

namespace {

const char* const PIN = FIXTURE_PIN;

// Sets the umask for one test and puts the old one back.
class Umask {
public:
    explicit Umask(mode_t mask) : old_(::umask(mask)) {}
    ~Umask() { ::umask(old_); }
    Umask(const Umask&) = delete;
    Umask& operator=(const Umask&) = delete;

private:
    mode_t old_;
};

struct Creation {
    const char* name;
    // create: makes a store under parent; 0 on success.
    std::function<int(const std::string& parent)> create;
    const char* store;        // relative to parent
    const char* certificate;  // relative to parent
};

void PrintTo(const Creation& c, std::ostream* os) { *os << c.name; }

const Creation kCreations[] = {
    {"P12_create",
     [](const std::string& parent) {
         const auto p = parameters();
         return P12_create((parent + "/c.cer").c_str(), (parent + "/s.p12").c_str(), PIN, &p);
     },
     "s.p12", "c.cer"},
    {"P12_create_PSE",
     [](const std::string& parent) {
         const auto p = parameters();
         return P12_create_PSE(parent.c_str(), PIN, &p);
     },
     "PSE/zelk_private.p12", "PSE/zelk_public.cer"},
    {"KonvertiereWKey",
     [](const std::string& parent) {
         return KonvertiereWKey(fixture("keys/a.cert.pem"), fixture("keys/a.key.pem"), PIN, parent);
     },
     "PSE/zelk_private.p12", "PSE/zelk_public.cer"},
    {"PSE_to_P12",
     [](const std::string& parent) {
         return PSE_to_P12(PIN, fixturePath("certificate/a.rsapem.pem").c_str(), (parent + "/T").c_str());
     },
     "T/zelk_private.p12", "T/zelk_public.cer"},
};

class KeyStoreMode : public ::testing::TestWithParam<Creation> {};

TEST_P(KeyStoreMode, OwnerOnlyUnderAnOpenUmask) {
    const Creation& c = GetParam();
    zelk::test::TempDir dir;
    {
        const Umask open(022);
        ASSERT_EQ(c.create(dir.path()), 0);
    }
    const std::string store = dir.file(c.store);
    EXPECT_EQ(zelk::test::fileMode(store), 0600);
    EXPECT_EQ(zelk::test::fileMode(dir.file(c.certificate)), 0644) << "a certificate is a public file";

    // A PIN change keeps what the store has, owner-only or not.
    ASSERT_EQ(::chmod(store.c_str(), 0640), 0);
    EXPECT_EQ(P12_changePin(store.c_str(), PIN, "9876543"), 0);
    EXPECT_EQ(zelk::test::fileMode(store), 0640);
}

INSTANTIATE_TEST_SUITE_P(Creations, KeyStoreMode, ::testing::ValuesIn(kCreations),
                         [](const ::testing::TestParamInfo<Creation>& info) { return std::string(info.param.name); });

}  // namespace

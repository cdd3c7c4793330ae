// The copy a key store is rewritten through: whatever lies at its path (the
// copy of a killed change, a link, a FIFO, a folder) is never followed or
// written through, and a copy that a running change holds is left alone.
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/pkcs12.h>

#include <zelkcrypt/zelkkey.h>
#include <zelkutil/files.h>

#include "crypt/security/keystorecopy.h"
#include "keys_test_util.h"

using namespace zelk;
using namespace zelk::zelkcrypt;
using keytest::key;
using keytest::kPin;

namespace {

const char kNewPin[] = "abcd";
const char kVictim[] = "bytes another program owns";

bool opensWith(const std::string& path, const char* pin) {
    BIO* b = BIO_new_file(path.c_str(), "rb");
    PKCS12* p = b != nullptr ? d2i_PKCS12_bio(b, nullptr) : nullptr;
    const bool ok = p != nullptr && PKCS12_verify_mac(p, pin, -1) == 1;
    PKCS12_free(p);
    BIO_free(b);
    ERR_clear_error();
    return ok;
}

bool nothingAt(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

// A key store in a fresh folder, a file of another program beside it, and
// the copy's path.
struct StoreFolder {
    zelk::test::TempDir dir;
    std::string store = dir.file("a.p12");
    std::string victim = dir.file("victim");
    std::string copy = keyStoreCopyPath(store);

    StoreFolder() {
        EXPECT_TRUE(copyFile(key("a.p12"), store, true));
        EXPECT_EQ(::chmod(store.c_str(), 0640), 0);
        zelk::test::writeFile(victim, kVictim);
        EXPECT_EQ(::chmod(victim.c_str(), 0644), 0);
    }
    // Links and FIFOs are not for the folder's clean-up to find.
    ~StoreFolder() { ::unlink(copy.c_str()); }
    bool victimUntouched() const {
        return zelk::test::readFile(victim) == kVictim && zelk::test::fileMode(victim) == 0644;
    }
};

TEST(KeyStoreCopyPath, BesideTheStoreAndWithinTheNameLimit) {
    EXPECT_EQ(keyStoreCopyPath("a.p12"), "a.p12.zelktmp");
    EXPECT_EQ(keyStoreCopyPath("/home/u/PSE/zelk_private.p12"), "/home/u/PSE/zelk_private.p12.zelktmp");
    const std::string name(NAME_MAX - 2, 'k');
    const std::string copy = keyStoreCopyPath("/home/u/" + name);
    EXPECT_EQ(copy.substr(0, 8), "/home/u/");
    EXPECT_EQ(copy.size() - 8, static_cast<size_t>(NAME_MAX));
    EXPECT_EQ(copy.substr(copy.size() - 8), ".zelktmp");
}

TEST(KeyStoreCopy, StoreWithTheLongestNameChangesPin) {
    zelk::test::TempDir dir;
    const std::string store = dir.file(std::string(NAME_MAX, 'k'));
    ASSERT_TRUE(copyFile(key("a.p12"), store, true));
    ZelkKey k;
    EXPECT_EQ(k.P12_changePin(store, kPin, kNewPin), 0);
    EXPECT_TRUE(opensWith(store, kNewPin));
    EXPECT_EQ(DirReader(dir.path(), "*").getFiles(), std::vector<std::string>{std::string(NAME_MAX, 'k')});
}

struct Planted {
    const char* name;
    std::function<void(const StoreFolder&)> plant;
    int result;  // of the PIN change
};

void PrintTo(const Planted& p, std::ostream* os) { *os << p.name; }

class PlantedAtCopyPath : public ::testing::TestWithParam<Planted> {};

// Nothing at the copy's path is followed or written into: the name is
// removed and the copy made afresh; a folder there stops the change.
TEST_P(PlantedAtCopyPath, ChangeNeverWritesThroughIt) {
    const Planted& p = GetParam();
    ::alarm(30);  // writing into a FIFO would block: the test ends instead of hanging
    StoreFolder f;
    p.plant(f);
    const std::string nowhere = f.dir.file("nowhere");
    ZelkKey k;
    EXPECT_EQ(k.P12_changePin(f.store, kPin, kNewPin), p.result);
    EXPECT_TRUE(f.victimUntouched());
    EXPECT_TRUE(nothingAt(nowhere));
    EXPECT_TRUE(opensWith(f.store, p.result == 0 ? kNewPin : kPin));
    if (p.result == 0) {
        EXPECT_TRUE(nothingAt(f.copy));
        EXPECT_EQ(zelk::test::fileMode(f.store), 0640);
    } else {
        EXPECT_EQ(pathExists(f.copy), 'd');
    }
    ::alarm(0);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, PlantedAtCopyPath,
    ::testing::Values(
        Planted{"LinkToAFile", [](const StoreFolder& f) { ASSERT_EQ(::symlink(f.victim.c_str(), f.copy.c_str()), 0); },
                0},
        Planted{"DanglingLink",
                [](const StoreFolder& f) {
                    ASSERT_EQ(::symlink(f.dir.file("nowhere").c_str(), f.copy.c_str()), 0);
                },
                0},
        Planted{"HardLinkToAFile", [](const StoreFolder& f) { ASSERT_EQ(::link(f.victim.c_str(), f.copy.c_str()), 0); },
                0},
        Planted{"Fifo", [](const StoreFolder& f) { ASSERT_EQ(::mkfifo(f.copy.c_str(), 0600), 0); }, 0},
        Planted{"CopyOfAKilledChange",
                [](const StoreFolder& f) {
                    zelk::test::writeFile(f.copy, "half a key store");
                    ASSERT_EQ(::chmod(f.copy.c_str(), 0644), 0);
                },
                0},
        Planted{"Folder", [](const StoreFolder& f) { ASSERT_EQ(::mkdir(f.copy.c_str(), 0700), 0); }, 0x41005}),
    [](const ::testing::TestParamInfo<Planted>& info) { return std::string(info.param.name); });

// A change still running holds the store's lock (a flock of the store's own
// descriptor): a second change is refused (0x41005, both files as they
// were); once the lock is released the next change goes through. A lock on
// the folder is nobody's business, and another store in the same folder
// changes meanwhile.
TEST(KeyStoreCopy, ChangeWaitsForTheStoresLockOnly) {
    StoreFolder f;
    const int held = ::open(f.copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::write(held, "running", 7), 7);
    const int store = ::open(f.store.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(store, 0);
    ASSERT_EQ(::flock(store, LOCK_EX), 0);
    const int folder = ::open(f.dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    ASSERT_EQ(::flock(folder, LOCK_EX), 0);
    ZelkKey k;
    EXPECT_EQ(k.P12_changePin(f.store, kPin, kNewPin), 0x41005);
    EXPECT_EQ(zelk::test::readFile(f.copy), "running");
    EXPECT_TRUE(opensWith(f.store, kPin));
    const std::string neighbour = f.dir.file("b.p12");
    ASSERT_TRUE(copyFile(key("a.p12"), neighbour, true));
    EXPECT_EQ(k.P12_changePin(neighbour, kPin, kNewPin), 0);
    EXPECT_TRUE(opensWith(neighbour, kNewPin));
    ::close(store);
    EXPECT_EQ(k.P12_changePin(f.store, kPin, kNewPin), 0);
    EXPECT_TRUE(nothingAt(f.copy));
    EXPECT_TRUE(opensWith(f.store, kNewPin));
    ::close(folder);
    ::close(held);
}

// A creation where a store was, with a link left at the copy's path: the link
// goes, its target stays.
TEST(KeyStoreCopy, CreationRemovesALinkAtTheCopyPath) {
    StoreFolder f;
    ASSERT_EQ(::unlink(f.store.c_str()), 0);
    ASSERT_EQ(::symlink(f.victim.c_str(), f.copy.c_str()), 0);
    ZelkZertifikatParameter parameter(1);
    parameter.setzeSeriennummer(1, "20240101120000000");
    parameter.setzeGueltigkeit("20240101000000Z", "20340101000000Z");
    parameter.setzeSubjektName("Kopie");
    ZelkKey k;
    EXPECT_EQ(k.P12_create(std::string(), f.store, "13572468", parameter, CERT_SIGALG_SHA1), ZELK_OK);
    EXPECT_TRUE(nothingAt(f.copy));
    EXPECT_TRUE(f.victimUntouched());
    EXPECT_TRUE(opensWith(f.store, "13572468"));
}

}  // namespace

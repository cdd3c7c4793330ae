// Temporary names from a random source that fails or gives known bytes, and
// the folder of the memory decompression: removed only when the call made it.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <zelkcrypt/qvantoradapter.h>
#include <zelkutil/files.h>
#include <zelkutil/logger.h>

#include "fakeqvantor.h"
#include "randomshim.h"
#include "support/tempdir.h"

using namespace zelk;
using namespace zelk::zelkcrypt;
using zelk::test::readFile;
using zelk::test::TempDir;

namespace {

const unsigned char kData[3] = {0x1f, 0x9d, 0x90};

class TempFolder : public ::testing::Test {
protected:
    void SetUp() override {
        fake::reset();
        std::memcpy(fake::state.decompressed, "entpackt", 8);
        fake::state.decompressedLength = 8;
        adapter = QVantorAdapter::getInstance();
        ASSERT_NE(adapter, nullptr);
        ::setenv("ZELK_BASIS_TEMP_DIR", base.path().c_str(), 1);
    }
    void TearDown() override {
        randomshim::set(randomshim::Mode::Real);
        ::unsetenv("ZELK_BASIS_TEMP_DIR");
    }
    std::vector<std::string> folders() const { return DirReader(base.path(), "*").getDirectories(); }

    TempDir base;
    const QVantorAdapter* adapter = nullptr;
    zelk::testing::LogCapture cap;
};

}  // namespace

TEST_F(TempFolder, NamesOnlyFromRandomBytes) {
    randomshim::set(randomshim::Mode::Fail);
    EXPECT_EQ(createTempDirName(base.path()), "");
    EXPECT_EQ(createTempFileName(base.path()), "");
    EXPECT_GE(randomshim::calls(), 2);  // the utility library's calls reach the shim

    randomshim::set(randomshim::Mode::Fixed);
    std::string fixed;
    for (int i = 0; i < 12; ++i) fixed += "5a";  // randomshim::kFixedByte in hex
    EXPECT_EQ(createTempDirName(base.path()), base.path() + "/zelkdir" + fixed);
    EXPECT_EQ(createTempFileName(base.path()), base.path() + "/zelktmp" + fixed);
    randomshim::set(randomshim::Mode::Real);
    const std::string a = createTempDirName(base.path()), b = createTempDirName(base.path());
    EXPECT_NE(a, b);
    EXPECT_EQ(a.size(), base.path().size() + 1 + 7 + 24);
}

// The random source fails at the folder, the input file or the output file
// name: each ends in a failure, with nothing left behind.
TEST_F(TempFolder, FailingRandomSourceFailsCleanly) {
    struct Row {
        int passFirst;
        const char* text;  // the failure line, or NULL when the library reports it
        int libraryCalls;
    };
    const Row rows[] = {
        {0, "Erzeugen des temporaeren Verzeichnisses fehlgeschlagen", 0},
        {1, "Schreiben der Eingabedatei fehlgeschlagen", 0},
        {2, "Auslesen der Zieldatei fehlgeschlagen", 1},  // the library got no output path to write
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.passFirst);
        fake::state.calls[fake::DECOMPRESS] = 0;
        cap.clear();
        unsigned char* out = nullptr;
        int len = 0;
        randomshim::set(randomshim::Mode::Fail, row.passFirst);
        EXPECT_EQ(adapter->decompress(kData, 3, &out, &len), 610001001);
        randomshim::set(randomshim::Mode::Real);
        EXPECT_EQ(out, nullptr);
        EXPECT_TRUE(cap.contains(row.text)) << cap.dump();
        EXPECT_EQ(fake::state.calls[fake::DECOMPRESS], row.libraryCalls);
        EXPECT_TRUE(folders().empty());
        EXPECT_TRUE(DirReader(base.path(), "*").getFiles().empty());
    }
    // And with the source back, the same call works.
    unsigned char* out = nullptr;
    int len = 0;
    ASSERT_EQ(adapter->decompress(kData, 3, &out, &len), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), static_cast<size_t>(len)), "entpackt");
    std::free(out);
    EXPECT_TRUE(folders().empty());
}

// Another folder under the name the call draws: the call fails and leaves it
// with everything in it.
TEST_F(TempFolder, TakenNameIsLeftAlone) {
    randomshim::set(randomshim::Mode::Fixed);
    const std::string taken = createTempDirName(base.path());
    ASSERT_TRUE(createDir(taken, 0755));
    zelk::test::writeFile(taken + "/fremd.txt", "nicht loeschen");

    unsigned char* out = nullptr;
    int len = 0;
    EXPECT_EQ(adapter->decompress(kData, 3, &out, &len), 610001001);
    EXPECT_TRUE(cap.contains("Erzeugen des temporaeren Verzeichnisses fehlgeschlagen"));
    EXPECT_EQ(fake::state.calls[fake::DECOMPRESS], 0);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(readFile(taken + "/fremd.txt"), "nicht loeschen");
    EXPECT_EQ(zelk::test::fileMode(taken), 0755);
    EXPECT_EQ(folders().size(), 1u);
}

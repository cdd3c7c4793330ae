// What we write, the gzip command reads, and we read what it writes.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include <zelkcrypt/compression.h>

#include "gzip_helpers.h"
#include "support/tempdir.h"

using namespace zelk;
using gz::Bytes;

namespace {

std::string str(const Bytes& b) { return std::string(b.begin(), b.end()); }
// Quotes a path for the shell, which works as long as the path itself contains no single quote.
std::string q(const std::string& path) { return "'" + path + "'"; }

struct Sample {
    const char* name;
    Bytes data;
};
// The table is built on the first call and then kept, so the returned references stay valid for
// the whole run. The index must be below kSamples.
const Sample& sample(int i) {
    static const Sample samples[] = {
        {"empty", {}}, {"text", gz::xmlText(100000)}, {"random", gz::randomBytes(70000)}, {"exactChunk", gz::xmlText(32768)}};
    return samples[i];
}
// Must equal the number of rows in the table above: a larger value would read past its end, a
// smaller one would leave samples untested.
constexpr int kSamples = 4;

}  // namespace

TEST(GzipInterop, GzipCommandReadsWhatWeWrite) {
    if (!test::haveTool("gzip")) GTEST_SKIP() << "gzip command not installed";
    test::TempDir dir;
    for (int i = 0; i < kSamples; ++i) {
        const Sample& s = sample(i);
        SCOPED_TRACE(s.name);
        std::string in = dir.file("in"), fileGz = dir.file("file.gz"), memGz = dir.file("mem.gz"),
                    back = dir.file("back");
        test::writeFile(in, str(s.data));
        ASSERT_EQ(compressGZIPfile(in.c_str(), fileGz.c_str()), 0);
        unsigned char* r = nullptr;
        unsigned int n = 0;
        // The cast is needed because the function takes a non-const pointer. For the empty sample
        // the length is 0 and data() may be null, and the call must still succeed.
        ASSERT_EQ(compressGZIP(const_cast<unsigned char*>(s.data.data()), static_cast<unsigned>(s.data.size()), &r, &n),
                  0);
        test::writeFile(memGz, std::string(reinterpret_cast<char*>(r), n));
        std::free(r);
        // The file and memory results go through the same checks: gzip first tests the integrity,
        // then unpacks for a comparison of the bytes.
        for (const std::string& gzPath : {fileGz, memGz}) {
            EXPECT_EQ(test::runCommand("gzip -t " + q(gzPath)), 0) << gzPath;
            ASSERT_EQ(test::runCommand("gzip -dc " + q(gzPath) + " > " + q(back)), 0);
            EXPECT_EQ(test::readFile(back), str(s.data));
        }
    }
}

TEST(GzipInterop, WeReadWhatGzipWrites) {
    if (!test::haveTool("gzip")) GTEST_SKIP() << "gzip command not installed";
    test::TempDir dir;
    for (int i = 0; i < kSamples; ++i) {
        const Sample& s = sample(i);
        SCOPED_TRACE(s.name);
        // gzip stores the file name and time in the header: a header with fields.
        std::string in = dir.file("data.txt"), gzPath = dir.file("data.txt.gz"), back = dir.file("back");
        test::writeFile(in, str(s.data));
        // gzip replaces data.txt with data.txt.gz, so the input is gone afterwards. The directory
        // is shared by all samples, and -f lets later rounds overwrite the archive left by the one
        // before.
        ASSERT_EQ(test::runCommand("gzip -9 -f " + q(in)), 0);
        ASSERT_EQ(decompressGZIPfile(gzPath.c_str(), back.c_str()), 0);
        EXPECT_EQ(test::readFile(back), str(s.data));
        // The same archive is then decompressed from memory, so both ways of reading face gzip's
        // own header.
        Bytes packed = gz::bytes(test::readFile(gzPath));
        unsigned char* r = nullptr;
        unsigned int n = 0;
        ASSERT_EQ(decompressGZIP(packed.data(), static_cast<unsigned>(packed.size()), &r, &n), 0);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(r), n), str(s.data));
        std::free(r);
    }
}

// Bad input for the decompression exports, in memory and from file to file:
// cut, damaged, random and foreign data, each answered with its failure code,
// NULL and 0 from the memory forms, no output file where the first step fails.
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <zelkcrypt/compression.h>

#include "badfiles.h"
#include "support/tempdir.h"

namespace zelk {
namespace faults {
namespace {

using zelk::test::readFile;
using zelk::test::TempDir;
using zelk::test::writeFile;

std::string gzip(const std::string& plain) {
    std::string copy = plain;
    unsigned char* out = nullptr;
    unsigned int outLength = 0;
    if (compressGZIP(reinterpret_cast<unsigned char*>(&copy[0]), static_cast<unsigned int>(copy.size()), &out,
                     &outLength) != 0)
        return "";
    std::string result(reinterpret_cast<char*>(out), outLength);
    std::free(out);
    return result;
}

std::string plainText() {
    std::string s;
    for (int i = 0; s.size() < 100000; ++i) s += "Datensatz " + std::to_string(i * 7919 % 10007) + "\n";
    return s;
}

// A zlib stream whose header asks for a preset dictionary (FDICT set).
const std::string kZlibWithDictionary("\x78\xbb\x00\x00\x00\x01\x4b\x04\x00", 9);

// gzipVariants: the generic bad buffers and foreign formats, each with the
// codes that answer it in memory and from a file.
struct GzipCase {
    BadInput input;
    std::vector<long> memory;
    std::vector<long> file;
};

std::vector<GzipCase> gzipCases() {
    const std::string good = gzip(plainText());
    std::string badCrc = good;
    badCrc[badCrc.size() - 6] = static_cast<char>(badCrc[badCrc.size() - 6] ^ 0x55);
    std::string badBody = good;
    badBody[good.size() / 2] = static_cast<char>(badBody[good.size() / 2] ^ 0xff);
    std::vector<GzipCase> cases;
    for (const BadInput& v : badBuffers(good)) {
        std::vector<long> memory = {-2008}, file = {-2008};
        if (v.name == "empty") file = {-2005};
        // Cut data: the memory form ends early, the file form meets an empty read.
        if (v.name == "first byte" || v.name == "first half" || v.name == "one byte short") {
            memory = {-2010, -2008};
            file = {-2005};
        }
        cases.push_back({v, memory, file});
    }
    const std::vector<long> anyBad = {-2008, -2010, -2005};
    cases.push_back({{"CRC damaged", BadInput::Bytes, badCrc}, {-2008}, {-2008}});
    cases.push_back({{"body damaged", BadInput::Bytes, badBody}, anyBad, anyBad});
    cases.push_back({{"zlib with dictionary", BadInput::Bytes, kZlibWithDictionary}, {-2008}, {-2008}});
    cases.push_back({{"UNIX compress", BadInput::Bytes, std::string("\x1f\x9d\x90\x41\x00", 5)}, {-2008}, {-2008}});
    cases.push_back({{"bzip2", BadInput::Bytes, "BZh91AY&SY" + randomBytes(100, 5)}, {-2008}, {-2008}});
    cases.push_back(
        {{"gzip header only", BadInput::Bytes, std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03", 10)},
         {-2010},
         {-2005}});
    cases.push_back({{"raw deflate", BadInput::Bytes, good.substr(10, good.size() - 18)}, {-2008}, {-2008}});
    return cases;
}

TEST(BadInput, DecompressGzipMemory) {
    for (const GzipCase& c : gzipCases()) {
        std::string copy = c.input.bytes;
        for (auto fn : {&decompressGZIP, &doDecompressGZIP}) {
            unsigned char* result = reinterpret_cast<unsigned char*>(1);
            unsigned int resultLength = 77;
            const int rc = fn(reinterpret_cast<unsigned char*>(&copy[0]), static_cast<unsigned int>(copy.size()),
                              &result, &resultLength);
            EXPECT_TRUE(oneOf(rc, c.memory)) << c.input.name << ": " << rc;
            EXPECT_EQ(result, nullptr) << c.input.name;
            EXPECT_EQ(resultLength, 0u) << c.input.name;
            if (rc == 0) std::free(result);
        }
    }
    // No data behind a non-zero length: refused, not retried for ever.
    unsigned char* result = nullptr;
    unsigned int resultLength = 0;
    EXPECT_EQ(decompressGZIP(nullptr, 100, &result, &resultLength), -2008);
    EXPECT_EQ(result, nullptr);
}

TEST(BadInput, DecompressGzipFile) {
    auto cases = gzipCases();
    cases.push_back({{"folder", BadInput::Folder, ""}, {}, {-2005}});
    cases.push_back({{"missing", BadInput::Missing, ""}, {}, {-2001}});
    for (const GzipCase& c : cases) {
        for (auto fn : {&decompressGZIPfile, &doDecompressGZIPfile}) {
            TempDir dir;
            place(c.input, dir.file("in.gz"));
            const int rc = fn(dir.file("in.gz").c_str(), dir.file("out").c_str());
            EXPECT_TRUE(oneOf(rc, c.file)) << c.input.name << ": " << rc;
            // Only a failure after a good first step may leave output behind.
            if (rc == -2001 || c.input.name == "random 4 KiB" || c.input.name == "text") {
                EXPECT_FALSE(exists(dir.file("out"))) << c.input.name;
            }
        }
    }
}

TEST(BadInput, CompressGzipFilePaths) {
    TempDir dir;
    ::mkdir(dir.file("folder").c_str(), 0700);
    writeFile(dir.file("in"), "Nutzdaten");
    EXPECT_EQ(compressGZIPfile(dir.file("missing").c_str(), dir.file("out.gz").c_str()), -2001);
    EXPECT_FALSE(exists(dir.file("out.gz")));
    EXPECT_EQ(compressGZIPfile(dir.file("folder").c_str(), dir.file("out.gz").c_str()), -2010);
    EXPECT_EQ(compressGZIPfile(dir.file("in").c_str(), dir.file("folder").c_str()), -2002);
    EXPECT_EQ(compressGZIPfile(dir.file("in").c_str(), dir.file("none/out.gz").c_str()), -2002);
}

}  // namespace
}  // namespace faults
}  // namespace zelk

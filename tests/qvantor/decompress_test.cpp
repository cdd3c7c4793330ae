// UNIX-compress decompression of the stand-in, against files made by
// ncompress's compress and read back by gzip.
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "qvantortest.h"
#include "support/tempdir.h"

using namespace qvtest;
using zelk::test::readFile;
using zelk::test::TempDir;
using zelk::test::writeFile;

namespace {

// Feeds qvantDecompress with compress files, both committed ones and ones made on the spot, and
// compares the output with the plain text or with what gzip makes of the same file. The other half
// damages, cuts or swaps the input and checks the return code together with what became of the
// output file. Each test works in its own TempDir, and the tests that need gzip or compress skip
// themselves where the tool is missing.
std::string compressPath(const std::string& name) { return zelk::test::dataPath("compress/" + name); }

int decompress(const std::string& in, const std::string& out, std::string* error = nullptr) {
    // The buffer starts as "x", so a caller that expects an empty text sees whether a successful
    // call really cleared it.
    char err[1024] = "x";
    int rc = qvantDecompress(in.c_str(), out.c_str(), err, sizeof err, nullptr);
    if (error != nullptr) *error = err;
    return rc;
}

// Deterministic text with a changing vocabulary, so the code table fills and
// compress clears it.
std::string sampleText(size_t words) {
    static const char* const vocab[] = {"steuer", "lohn", "daten", "abholung", "token", "2024", "xx", "bescheid"};
    std::string s;
    unsigned state = 12345;
    for (size_t i = 0; i < words; ++i) {
        // The fixed seed and the wrap-around of unsigned arithmetic give the same text on each
        // run. Higher bits pick the word and the optional number, since the low bits of such a
        // generator repeat after a few steps.
        state = state * 1103515245u + 12345u;
        s += vocab[(state >> 16) % 8];
        if ((state >> 8) % 3 == 0) s += std::to_string((state >> 4) % 100000);
        s += (i % 17 == 0) ? '\n' : ' ';
    }
    return s;
}

}  // namespace

TEST(QvantorDecompress, CommittedFixtures) {
    struct Row {
        const char* z;
        const char* plain;
    } rows[] = {
        {"hello.txt.Z", "hello.txt"},        // one short segment
        {"lines.txt.Z", "lines.txt"},        // code widths 9 to 13
        {"mixed.txt.Z", "mixed.txt"},        // table cleared (10 bits)
        {"nonblock.txt.Z", "lines.txt"},     // no block mode, full table
    };
    TempDir dir;
    for (const Row& r : rows) {
        std::string err;
        ASSERT_EQ(decompress(compressPath(r.z), dir.file("out"), &err), 0) << r.z << ": " << err;
        EXPECT_STREQ(err.c_str(), "") << r.z;
        EXPECT_EQ(readFile(dir.file("out")), readFile(compressPath(r.plain))) << r.z;
    }
    ASSERT_EQ(decompress(compressPath("empty.Z"), dir.file("empty")), 0);
    // An empty result must still be a file, which the contents alone would not show.
    EXPECT_EQ(zelk::test::fileMode(dir.file("empty")) >= 0, true);
    EXPECT_EQ(readFile(dir.file("empty")), "");
}

TEST(QvantorDecompress, AgreesWithGzip) {
    if (!zelk::test::haveTool("gzip")) GTEST_SKIP() << "gzip not installed";
    TempDir dir;
    for (const char* z : {"lines.txt.Z", "mixed.txt.Z", "nonblock.txt.Z"}) {
        ASSERT_EQ(decompress(compressPath(z), dir.file("ours")), 0) << z;
        ASSERT_EQ(zelk::test::runCommand("gzip -dc '" + compressPath(z) + "' > '" + dir.file("gzip") + "'"), 0) << z;
        EXPECT_EQ(readFile(dir.file("ours")), readFile(dir.file("gzip"))) << z;
    }
}

TEST(QvantorDecompress, EveryCodeWidthOfCompress) {
    if (!zelk::test::haveTool("compress")) GTEST_SKIP() << "compress (ncompress) not installed";
    TempDir dir;
    const std::string plain = sampleText(120000);  // about 900 KB
    writeFile(dir.file("plain"), plain);
    // -b 9 is left out: ncompress 4.2.4.6 writes data it cannot read back itself.
    for (int bits = 10; bits <= 16; ++bits) {
        const std::string z = dir.file("data" + std::to_string(bits) + ".Z");
        ASSERT_EQ(zelk::test::runCommand("compress -b " + std::to_string(bits) + " -c '" + dir.file("plain") +
                                         "' > '" + z + "'"),
                  0);
        ASSERT_EQ(decompress(z, dir.file("out")), 0) << bits;
        // Comparing inside EXPECT_TRUE keeps a failure from printing two texts of about 900 KB.
        EXPECT_TRUE(readFile(dir.file("out")) == plain) << "bits " << bits;
    }
}

TEST(QvantorDecompress, NotCompressedLeavesOutputAlone) {
    TempDir dir;
    // The length is given because the last byte is NUL: built from the bare literal, the string
    // would end after three bytes. A gzip file shares only its first byte, 1f, with the compress
    // magic 1f 9d, and the file "one" stops right after that byte.
    writeFile(dir.file("gz"), std::string("\x1f\x8b\x08\x00", 4));
    writeFile(dir.file("one"), "\x1f");
    writeFile(dir.file("empty"), "");
    writeFile(dir.file("out"), "keep");
    for (const char* in : {"gz", "one", "empty"}) {
        std::string err;
        EXPECT_EQ(decompress(dir.file(in), dir.file("out"), &err), QVANT_E_NOT_COMPRESSED) << in;
        EXPECT_NE(err, "") << in;
        EXPECT_EQ(readFile(dir.file("out")), "keep") << in;
    }
}

TEST(QvantorDecompress, DamagedDataLeavesNoOutput) {
    TempDir dir;
    std::string good = readFile(compressPath("lines.txt.Z"));
    std::string badCode = good;
    // Codes start after the three header bytes, 9 bits wide and low bits first. Byte 3 gives the
    // low eight bits and the lowest bit of byte 4 the ninth, so ff 01 reads as code 511, which is
    // no literal (0 to 255).
    badCode[3] = '\xff';  // the first code must be a literal byte
    badCode[4] = '\x01';
    std::string bits17 = good;
    // Byte 2 of the header holds the block mode flag 0x80 and, in its low five bits, the largest
    // code width. The format allows 9 to 16, so 17 and 8 lie just outside, and each side has its
    // own error code.
    bits17[2] = static_cast<char>(0x80 | 17);
    std::string bits8 = good;
    bits8[2] = static_cast<char>(0x80 | 8);
    std::string reserved = good;
    reserved[2] = static_cast<char>(good[2] | 0x20);
    struct Row {
        const char* what;
        std::string data;
        int code;
    } rows[] = {
        {"code beyond the table", badCode, QVANT_E_LZW_FORMAT},
        {"17 bits", bits17, QVANT_E_LZW_BITS},
        {"8 bits", bits8, QVANT_E_LZW_FORMAT},
        {"reserved flag", reserved, QVANT_E_LZW_FORMAT},
        {"header cut", good.substr(0, 2), QVANT_E_LZW_FORMAT},
    };
    // The output is written anew for each row, so "keep" afterwards shows that this very row left
    // it alone. The cut header still has its two magic bytes, which makes it a format error and
    // not QVANT_E_NOT_COMPRESSED.
    for (const Row& r : rows) {
        writeFile(dir.file("in.Z"), r.data);
        writeFile(dir.file("out"), "keep");
        EXPECT_EQ(decompress(dir.file("in.Z"), dir.file("out")), r.code) << r.what;
        EXPECT_EQ(readFile(dir.file("out")), "keep") << r.what;
    }
    // Nothing but the fixtures is left in the folder (no part files).
    std::FILE* ls = ::popen(("ls -A '" + dir.path() + "'").c_str(), "r");
    ASSERT_NE(ls, nullptr);
    char line[256];
    int entries = 0;
    while (std::fgets(line, sizeof line, ls)) ++entries;
    ::pclose(ls);
    // The two entries are in.Z and out; ls -A lists dot files as well, so a hidden leftover would
    // be counted.
    EXPECT_EQ(entries, 2);
}

TEST(QvantorDecompress, TruncatedDataGivesItsPrefix) {
    TempDir dir;
    std::string good = readFile(compressPath("lines.txt.Z"));
    // A compress stream carries neither a length nor an end mark, so a cut file looks like a
    // shorter one: the call succeeds and the output is a true prefix of the plain text.
    writeFile(dir.file("cut.Z"), good.substr(0, good.size() / 2));
    ASSERT_EQ(decompress(dir.file("cut.Z"), dir.file("out")), 0);
    std::string out = readFile(dir.file("out"));
    std::string plain = readFile(compressPath("lines.txt"));
    EXPECT_GT(out.size(), 0u);
    EXPECT_LT(out.size(), plain.size());
    EXPECT_EQ(plain.compare(0, out.size(), out), 0);
}

TEST(QvantorDecompress, InPlaceAndFileErrors) {
    TempDir dir;
    writeFile(dir.file("f.Z"), readFile(compressPath("hello.txt.Z")));
    // Input and output are the same path, so the compressed data must not be lost before it has
    // been read.
    ASSERT_EQ(decompress(dir.file("f.Z"), dir.file("f.Z")), 0);
    EXPECT_EQ(readFile(dir.file("f.Z")), readFile(compressPath("hello.txt")));
    EXPECT_EQ(decompress(dir.file("missing.Z"), dir.file("out")), QVANT_E_FILE_READ);
    EXPECT_EQ(decompress(compressPath("hello.txt.Z"), dir.file("no/such/out")), QVANT_E_FILE_WRITE);
    // The error buffer may be null with size 0; the null input path is what is refused.
    EXPECT_EQ(qvantDecompress(nullptr, "x", nullptr, 0, nullptr), QVANT_E_PARAM);
}

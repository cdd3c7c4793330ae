/*
 * Exercises the utility library from outside: file helpers, text and Base64 functions, the clock,
 * random bytes, settings, exceptions and the zlib-based Inflater. The file tests each work in a
 * TempDir of their own, so they share no paths. The settings test changes the process environment
 * and removes its variables again before checking the defaults. The Inflater tests build their
 * input with compress and mostly drain it through inflateAll, which steps the object by its state.
 */
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include <zelkutil/zelkutil.h>

#include "support/tempdir.h"

using namespace zelk;
using zelk::test::TempDir;

TEST(Files, PathKindsAndReadBinary) {
    TempDir dir;
    std::string f = dir.file("a.bin");
    EXPECT_EQ(pathExists(dir.path()), 'd');
    EXPECT_EQ(pathExists(f), 0);
    // A non-null start value proves that the failing read itself resets the pointer to null, so a
    // caller can't mistake an old address for data.
    unsigned char* data = reinterpret_cast<unsigned char*>(0x1);
    EXPECT_EQ(readBinaryFromFile(f, &data), -1);
    EXPECT_EQ(data, nullptr);
    ASSERT_TRUE(writeBinary2File(f, reinterpret_cast<const unsigned char*>(""), 0));
    EXPECT_EQ(pathExists(f), 'f');
    // An empty file is a success of length 0, distinct from the -1 for a missing one.
    EXPECT_EQ(readBinaryFromFile(f, &data), 0);
    const unsigned char bytes[] = {1, 0, 2};
    ASSERT_TRUE(appendBinary2File(f, bytes, 3));
    ASSERT_TRUE(appendBinary2File(f, bytes, 3));
    // Two appends of three bytes give 6. The zero byte in the middle shows that lengths are
    // counted, not taken from a terminator.
    ASSERT_EQ(readBinaryFromFile(f, &data), 6);
    EXPECT_EQ(std::memcmp(data, "\1\0\2\1\0\2", 6), 0);
    // The buffer belongs to the caller and is released with free, not delete.
    std::free(data);
    EXPECT_EQ(getFileLength(f), 6);
    EXPECT_EQ(getFileLength(dir.file("none")), -1);
}

TEST(Files, CopyRespectsOverwrite) {
    TempDir dir;
    zelk::test::writeFile(dir.file("a"), "one");
    zelk::test::writeFile(dir.file("b"), "two");
    // A refused copy has to leave the existing target as it was, hence the check of its content
    // afterwards.
    EXPECT_FALSE(copyFile(dir.file("a"), dir.file("b"), false));
    EXPECT_EQ(zelk::test::readFile(dir.file("b")), "two");
    EXPECT_TRUE(copyFile(dir.file("a"), dir.file("b"), true));
    EXPECT_EQ(zelk::test::readFile(dir.file("b")), "one");
    EXPECT_FALSE(copyFile(dir.file("missing"), dir.file("c"), true));
}

TEST(Files, DeleteDirRecursiveRemovesTreeButNotFilesOrLinkTargets) {
    TempDir dir;
    std::string tree = dir.file("tree");
    ASSERT_TRUE(createDir(tree, 0700));
    ASSERT_TRUE(createDir(tree + "/sub", 0700));
    zelk::test::writeFile(tree + "/sub/x", "x");
    std::string outside = dir.file("outside");
    ASSERT_TRUE(createDir(outside, 0700));
    zelk::test::writeFile(outside + "/keep", "k");
    // The link inside the tree points to a folder beside it. Deletion must remove the link itself
    // without following it, or the file "keep" would go too.
    ASSERT_EQ(::symlink(outside.c_str(), (tree + "/link").c_str()), 0);
    zelk::test::writeFile(dir.file("plain"), "p");
    // Given a plain file instead of a folder, the function does nothing.
    deleteDirRecursive(dir.file("plain"), true, true);
    EXPECT_EQ(pathExists(dir.file("plain")), 'f');
    deleteDirRecursive(tree, true, true);
    EXPECT_EQ(pathExists(tree), 0);
    EXPECT_EQ(pathExists(outside + "/keep"), 'f');
}

TEST(Files, SecureDeleteAndTempNames) {
    TempDir dir;
    zelk::test::writeFile(dir.file("s"), "secret");
    deleteFileSecure(dir.file("s"));
    EXPECT_EQ(pathExists(dir.file("s")), 0);
    std::string a = createTempDirName(dir.path()), b = createTempDirName(dir.path());
    EXPECT_NE(a, b);
    // rfind with position 0 can match only at the start, so this is a prefix test: the name lies
    // directly under the given folder.
    EXPECT_EQ(a.rfind(dir.path() + "/", 0), 0u);
    // Only a name is handed out; creating the folder is left to the caller.
    EXPECT_EQ(pathExists(a), 0);
    EXPECT_NE(createTempFileName(dir.path()), createTempFileName(dir.path()));
}

TEST(Files, DirReaderListsFilesAndFolders) {
    TempDir dir;
    zelk::test::writeFile(dir.file("noext"), "");
    zelk::test::writeFile(dir.file("b.txt"), "");
    ASSERT_TRUE(createDir(dir.file("sub"), 0700));
    DirReader all(dir.path(), "*.*");
    // The pattern "*.*" also matches a name without a dot. The files were created in the opposite
    // order, so the comparison also requires the list to be sorted by name.
    EXPECT_EQ(all.getFiles(), (std::vector<std::string>{"b.txt", "noext"}));
    EXPECT_EQ(all.getDirectories(), (std::vector<std::string>{"sub"}));
    DirReader txt(dir.path(), "*.txt");
    EXPECT_EQ(txt.getFiles(), (std::vector<std::string>{"b.txt"}));
    // A folder that doesn't exist gives an empty list, not an exception.
    DirReader missing(dir.file("nothing"), "*");
    EXPECT_TRUE(missing.getFiles().empty());
}

TEST(Text, Helpers) {
    EXPECT_EQ(getFormattedString(20, "%04d0101000000Z", 2020), "20200101000000Z");
    // The size counts the terminator: 4 leaves room for three characters, so "abcdef" is cut to
    // "abc".
    EXPECT_EQ(getFormattedString(4, "%s", "abcdef"), "abc");
    // The byte DC lies outside ASCII and must pass through unchanged.
    EXPECT_EQ(zelk::tolower("AbC\xDC"), "abc\xDC");
    EXPECT_EQ(long2String(-42), "-42");
    std::string s = " \t\r\nx y";
    inPlaceTrimLeft(s, " \t\r\n");
    EXPECT_EQ(s, "x y");
    std::string blank = "   ";
    inPlaceTrimLeft(blank, " ");
    EXPECT_EQ(blank, "");
}

struct B64Case {
    const char* text;
    const char* decoded;  // nullptr: throws
    size_t length;
};

// Whitespace inside the text is skipped and a tail without padding is accepted, but a lone "T"
// carries just 6 bits, less than a byte. Padding that is incomplete, comes first or is followed by
// more text is an error, as is a foreign character.
TEST(Base64, DecodeTable) {
    const std::vector<B64Case> cases = {
        {"", "", 0},
        {"TQ==", "M", 1},
        {"TWE=", "Ma", 2},
        {"TWFu", "Man", 3},
        {"TW\r\nF u\t", "Man", 3},
        {"TWE", "Ma", 2},  // unpadded tail
        {"T", nullptr, 0},
        {"TW*u", nullptr, 0},
        {"=TWF", nullptr, 0},
        {"TQ==TQ==", nullptr, 0},
        {"TQ=", nullptr, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The spare byte keeps the buffer non-empty even when the computed length is 0.
        std::vector<unsigned char> out(BaseDecode::Base64DecodeGetLength(std::strlen(c.text)) + 1);
        if (c.decoded == nullptr) {
            EXPECT_THROW(BaseDecode::Base64Decode(out.data(), c.text, std::strlen(c.text)), std::runtime_error);
        } else {
            size_t n = BaseDecode::Base64Decode(out.data(), c.text, std::strlen(c.text));
            ASSERT_EQ(n, c.length);
            EXPECT_EQ(std::memcmp(out.data(), c.decoded, n), 0);
        }
    }
}

TEST(Base64, EncodeRoundTripAllLengths) {
    std::vector<unsigned char> src(300);
    // Since 7 and 256 share no factor, the first 256 elements take every byte value once.
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<unsigned char>(i * 7 + 3);
    // The lengths run from 0 to 294. Steps of 7 change the remainder by 3 each time, so inputs
    // with no, two and one padding characters all occur.
    for (size_t len = 0; len < src.size(); len += 7) {
        std::string text(BaseEncode::Base64EncodeGetLength(len) + 1, '\0');
        text.resize(BaseEncode::Base64EncodeGetLength(len));
        // The predicted length has to be exact, not just an upper bound: 7 bytes give 12
        // characters.
        ASSERT_EQ(BaseEncode::Base64Encode(&text[0], src.data(), len), text.size());
        EXPECT_EQ(text.find('\n'), std::string::npos);
        std::vector<unsigned char> back(BaseDecode::Base64DecodeGetLength(text.size()) + 1);
        ASSERT_EQ(BaseDecode::Base64Decode(back.data(), text.data(), text.size()), len);
        EXPECT_EQ(std::memcmp(back.data(), src.data(), len), 0);
    }
    char out[8];
    EXPECT_EQ(BaseEncode::Base64Encode(out, reinterpret_cast<const unsigned char*>("Ma"), 2), 4u);
    // The string is built from an explicit length, so the check doesn't depend on a terminator in
    // the buffer.
    EXPECT_EQ(std::string(out, 4), "TWE=");
}

TEST(Clock, FixedInstantReachesZelkDate) {
    // Months count from 1 here, unlike in std::tm. The fixed instant holds for code that reads the
    // clock while this object lives.
    zelk::testing::FixedClock fixed(2020, 6, 5, 14, 5, 6, 789);
    ZelkDate d;
    EXPECT_EQ(d.getDate().getYear(), 2020);
    EXPECT_EQ(d.getDate().getMonth(), 6);
    EXPECT_EQ(d.getDate().getDay(), 5);
    EXPECT_EQ(d.getTime().getHours(), 14);
    EXPECT_EQ(d.getTime().getMinutes(), 5);
    EXPECT_EQ(d.getTime().getSeconds(), 6);
    EXPECT_EQ(d.getTime().getMilliSeconds(), 789);
    std::tm local = Clock::toLocal(Clock::now().seconds);
    // tm_year counts from 1900. A date in June stays in 2020 whatever the time zone offset.
    EXPECT_EQ(local.tm_year + 1900, 2020);
}

TEST(Random, BytesDiffer) {
    auto a = RandomGenerator::getGenerator().generate(32);
    auto b = RandomGenerator::getGenerator().generate(32);
    ASSERT_EQ(a.size(), 32u);
    // Two equal draws of 32 random bytes are too unlikely to make this check unreliable.
    EXPECT_NE(a, b);
}

TEST(Settings, ReadFromEnvironmentPerObject) {
    ::setenv("ZELK_LOG_CRYPT", "dump.b64", 1);
    ::setenv("ZELK_BASIS_LOG_DIR", "/var/tmp/x", 1);
    ::setenv("ZELK_LOG_QXCRYPT", "1", 1);
    Einstellungen e;
    EXPECT_EQ(e.logCrypt(), "dump.b64");
    EXPECT_EQ(e.basisLogDir(), "/var/tmp/x");
    EXPECT_TRUE(e.logQxcrypt());
    ::unsetenv("ZELK_LOG_CRYPT");
    ::unsetenv("ZELK_BASIS_LOG_DIR");
    ::unsetenv("ZELK_LOG_QXCRYPT");
    // A second object, made once the variables are gone, must show defaults and not the values the
    // first one read. The log folder still falls back to a non-empty path.
    Einstellungen d;
    EXPECT_EQ(d.logCrypt(), "");
    EXPECT_FALSE(d.basisLogDir().empty());
    EXPECT_FALSE(d.logQxcrypt());
}

TEST(Exceptions, CodesAndMessages) {
    ZelkException a("m");
    EXPECT_STREQ(a.what(), "m");
    EXPECT_EQ(a.getCode(), ZELK_GLOBAL_UNKNOWN);
    ZelkException b(610201106, "pin");
    EXPECT_EQ(b.getCode(), 610201106);
    // Binding to the const reference keeps the temporary alive for the next line, where the
    // message is read through the base class.
    const std::exception& base = ZLibException("z");
    EXPECT_STREQ(base.what(), "z");
    EXPECT_EQ(static_cast<int>(ZELK_GLOBAL_UNKNOWN), 610001001);
    EXPECT_NE(UtilServiceFactory::getService(0), nullptr);
}

namespace {
// windowBits selects the wrapper: 15 writes a zlib stream, and adding 16 writes a gzip one.
std::vector<unsigned char> compress(const std::string& text, int windowBits) {
    z_stream z{};
    deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
    // deflateBound sizes the buffer for the worst case, so a single deflate call with Z_FINISH can
    // complete; total_out then trims it.
    std::vector<unsigned char> out(deflateBound(&z, text.size()) + 32);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Collects output in pieces of at most chunk bytes until the stream is finished. The guard bounds
// the number of calls, so an Inflater that stops advancing can't hang the test.
std::string inflateAll(Inflater& inf, size_t chunk) {
    std::string out;
    std::vector<unsigned char> buf(chunk);
    int guard = 0;
    while (inf.getState() != Inflater::FINISHED && guard++ < 100000) {
        size_t n = inf.inflate(buf.data(), 0, buf.size());
        out.append(reinterpret_cast<char*>(buf.data()), n);
        // Both conditions are needed: a call may use up the input and still deliver bytes, which
        // are appended before the loop gives up.
        if (n == 0 && inf.getState() == Inflater::NEEDS_INPUT) break;
    }
    return out;
}
}  // namespace

TEST(Inflater, ZlibAndGzipDetected) {
    std::string text(20000, 'x');
    for (size_t i = 0; i < text.size(); i += 13) text[i] = static_cast<char>('a' + i % 26);
    for (int bits : {15, 15 + 16}) {
        auto packed = compress(text, bits);
        Inflater inf;
        inf.setInput(packed.data(), packed.size());
        EXPECT_EQ(inf.getState(), Inflater::READY);
        // 20000 characters in pieces of 5000 need at least four calls, so the state has to carry
        // over between them.
        EXPECT_EQ(inflateAll(inf, 5000), text);
        EXPECT_EQ(inf.getState(), Inflater::FINISHED);
    }
}

TEST(Inflater, BadDataAndMisuse) {
    Inflater unused;
    unsigned char buf[16];
    // Calling inflate before setInput is misuse and has its own exception type, apart from the one
    // for corrupt data below.
    EXPECT_THROW(unused.inflate(buf, 0, sizeof buf), ZelkIllegalStateException);
    const unsigned char junk[] = "this is not compressed";
    Inflater bad;
    // The text begins with neither a zlib nor a gzip header, so the first inflate call already
    // fails.
    bad.setInput(junk, sizeof junk);
    EXPECT_THROW(bad.inflate(buf, 0, sizeof buf), ZLibException);
    // Truncated data: no progress without more input, and no exception.
    auto packed = compress(std::string(5000, 'q'), 15 + 16);
    Inflater cut;
    cut.setInput(packed.data(), packed.size() / 2);
    inflateAll(cut, 64);
    EXPECT_EQ(cut.getState(), Inflater::NEEDS_INPUT);
    // Asking again without new input returns 0 and doesn't throw, so a caller can supply the rest
    // later.
    EXPECT_EQ(cut.inflate(buf, 0, sizeof buf), 0u);
}

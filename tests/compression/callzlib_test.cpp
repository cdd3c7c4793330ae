/*
 * Runs CallZlib in its file form and its memory form and holds both to the same contract on result
 * codes, output and log lines. Content is packed or damaged by helpers, passed through the class,
 * and compared with the original or with what zlib reads from it. The memory wrappers copy and
 * free each returned buffer and check that a failure leaves null and zero. The stream fixture
 * gives a test its own folder. A log capture must exist before the calls it is to record, and
 * before the CallZlib object where constructor lines count.
 */
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <zelkutil/files.h>
#include <zelkutil/logger.h>

#include "compression/callzlib.h"
#include "compression/cbuffer.h"
#include "gzip_helpers.h"
#include "support/tempdir.h"

using namespace zelk;
using zelk::zelkcrypt::CallZlib;
using zelk::zelkcrypt::CBuffer;
using gz::Bytes;

namespace {

const char kCat[] = "zelkcrypt.gzip";

// Copies by range and not as a C string, so zero bytes in compressed data are kept.
std::string str(const Bytes& b) { return std::string(b.begin(), b.end()); }

void writeBytes(const std::string& path, const Bytes& b) { test::writeFile(path, str(b)); }
Bytes readBytes(const std::string& path) { return gz::bytes(test::readFile(path)); }

// Memory forms: the result copied out and freed; checks the failure contract.
int memCompress(const Bytes& in, Bytes& out) {
    CallZlib z;
    // Neither start value is a plausible result, so a failing call that forgets to reset its
    // outputs is caught by the checks below.
    unsigned char* r = reinterpret_cast<unsigned char*>(1);
    unsigned int n = 12345;
    // The class takes a pointer to non-const data, hence the cast.
    int rc = z.compressGZIP(const_cast<unsigned char*>(in.data()), static_cast<unsigned>(in.size()), &r, &n);
    if (rc != 0) {
        EXPECT_EQ(r, nullptr);
        EXPECT_EQ(n, 0u);
    }
    // After a failure the pointer is null and the length 0, so this copies nothing, and freeing a
    // null pointer does nothing.
    out.assign(r, r + n);
    std::free(r);
    return rc;
}

int memDecompress(const Bytes& in, Bytes& out) {
    CallZlib z;
    unsigned char* r = reinterpret_cast<unsigned char*>(1);
    unsigned int n = 12345;
    int rc = z.decompressGZIP(const_cast<unsigned char*>(in.data()), static_cast<unsigned>(in.size()), &r, &n);
    if (rc != 0) {
        EXPECT_EQ(r, nullptr);
        EXPECT_EQ(n, 0u);
    } else {
        // Holds for empty content too: success has to give a real pointer even when the length is
        // 0, so callers can tell it from a failure.
        EXPECT_NE(r, nullptr);
    }
    out.assign(r, r + n);
    std::free(r);
    return rc;
}

// Pads with zeros to two digits per pointer byte, in upper case: 16 digits where a pointer has 8
// bytes. The "0x" in front is added by the caller.
std::string hexAddress(const void* p) {
    char t[32];
    std::snprintf(t, sizeof t, "%0*" PRIXPTR, static_cast<int>(2 * sizeof(void*)), reinterpret_cast<uintptr_t>(p));
    return t;
}

// The first argument is taken by value and extended, so the caller's own data stays as it was.
Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Requires n to be at most the size of b; there is no check.
Bytes head(const Bytes& b, size_t n) { return Bytes(b.begin(), b.begin() + static_cast<long>(n)); }

}  // namespace

class GzipStreams : public ::testing::Test {
protected:
    // Must stay the first member. Members are initialised in the order of declaration, and the two
    // paths below are made from it.
    test::TempDir dir;
    std::string in = dir.file("in");
    std::string out = dir.file("out");
};

// ---- round trips -----------------------------------------------------------

struct Content {
    const char* name;
    Bytes data;
};

// The test framework picks this up for its messages; it prints name and size where the default
// would dump the members.
void PrintTo(const Content& c, std::ostream* os) { *os << c.name << " (" << c.data.size() << " bytes)"; }

class GzipRoundTrip : public GzipStreams, public ::testing::WithParamInterface<Content> {};

TEST_P(GzipRoundTrip, BothFormsWriteOneMemberAndReadItBack) {
    const Bytes& content = GetParam().data;
    CallZlib z;

    // File to file; zlib itself must read what we wrote as one complete member.
    writeBytes(in, content);
    ASSERT_EQ(z.compressGZIP(in.c_str(), out.c_str()), 0);
    Bytes fileMember = readBytes(out);
    Bytes check;
    // An independent check: if both directions of the class shared the same mistake, a mere round
    // trip would not show it.
    ASSERT_TRUE(gz::inflateAll(fileMember, check));
    EXPECT_EQ(check, content);
    std::string back = dir.file("back");
    ASSERT_EQ(z.decompressGZIP(out.c_str(), back.c_str()), 0);
    // pathExists answers 'f' for a file and 0 for nothing. This matters for the empty content,
    // where comparing bytes alone would say little about the file.
    EXPECT_EQ(pathExists(back), 'f');
    EXPECT_EQ(readBytes(back), content);

    // Memory to memory, and across the forms.
    Bytes memMember, memBack, crossBack;
    ASSERT_EQ(memCompress(content, memMember), 0);
    ASSERT_TRUE(gz::inflateAll(memMember, check));
    EXPECT_EQ(check, content);
    ASSERT_EQ(memDecompress(memMember, memBack), 0);
    EXPECT_EQ(memBack, content);
    // A member written by the file form is read by the memory form here, and the other way round
    // below, so the two forms have to agree on the format.
    ASSERT_EQ(memDecompress(fileMember, crossBack), 0);
    EXPECT_EQ(crossBack, content);
    writeBytes(in, memMember);
    ASSERT_EQ(z.decompressGZIP(in.c_str(), back.c_str()), 0);
    EXPECT_EQ(readBytes(back), content);
}

// Output is handled in chunks of 32768 bytes, so the sizes sit at one and two full chunks and well
// away from them. The mixed content has 300001 bytes: nine full chunks (294912) and a rest of
// 5089. Random data hardly shrinks and so makes the compressed side long too.
INSTANTIATE_TEST_SUITE_P(
    Contents, GzipRoundTrip,
    ::testing::Values(Content{"empty", {}}, Content{"oneByte", {'x'}}, Content{"text1000", gz::xmlText(1000)},
                      Content{"text32768", gz::xmlText(32768)}, Content{"random32768", gz::randomBytes(32768)},
                      Content{"random65536", gz::randomBytes(65536)},
                      Content{"mixed300k", concat(gz::xmlText(150000), gz::randomBytes(150001))}),
    [](const ::testing::TestParamInfo<Content>& i) { return std::string(i.param.name); });

TEST_F(GzipStreams, EmptyInputsGiveACompleteMember) {
    // Header (10), one empty final block (2), CRC and size (8).
    CallZlib z;
    writeBytes(in, {});
    ASSERT_EQ(z.compressGZIP(in.c_str(), out.c_str()), 0);
    Bytes member = readBytes(out);
    // 10 + 2 + 8 = 20 bytes. The two bytes checked next are the fixed gzip signature.
    EXPECT_EQ(member.size(), 20u);
    EXPECT_EQ(member[0], 0x1f);
    EXPECT_EQ(member[1], 0x8b);

    unsigned char* r = nullptr;
    unsigned int n = 0;
    // A null input is valid as long as its length is 0. The result must equal the file form's
    // member byte for byte, header fields included.
    ASSERT_EQ(z.compressGZIP(nullptr, 0, &r, &n), 0);
    EXPECT_EQ(Bytes(r, r + n), member);
    std::free(r);

    // And it decompresses to an empty file that exists.
    std::string back = dir.file("back");
    ASSERT_EQ(z.decompressGZIP(out.c_str(), back.c_str()), 0);
    EXPECT_EQ(pathExists(back), 'f');
    EXPECT_EQ(getFileLength(back), 0);
}

TEST_F(GzipStreams, ZlibFormatDecompressesInBothForms) {
    // 70000 bytes are more than two output chunks of 32768, so the loop has to go round several
    // times.
    Bytes content = gz::xmlText(70000);
    Bytes zdata = gz::zlibOf(content);
    // Confirms the test's own input: 0x78 starts a zlib stream with a 32K window, where a gzip
    // member would start with 0x1f.
    ASSERT_EQ(zdata[0], 0x78);
    Bytes back;
    ASSERT_EQ(memDecompress(zdata, back), 0);
    EXPECT_EQ(back, content);
    writeBytes(in, zdata);
    CallZlib z;
    ASSERT_EQ(z.decompressGZIP(in.c_str(), out.c_str()), 0);
    EXPECT_EQ(readBytes(out), content);
}

TEST_F(GzipStreams, OnlyTheFirstMemberIsRead) {
    Bytes first = gz::xmlText(5000), second = gz::bytes("second member");
    // What follows the first member is a valid second one in one row and junk in the other. Both
    // must be ignored without an error, as reading stops at the end of the first stream.
    Bytes rows[] = {concat(gz::gzipOf(first), gz::gzipOf(second)), concat(gz::gzipOf(first), gz::bytes("garbage!"))};
    for (const Bytes& data : rows) {
        Bytes back;
        ASSERT_EQ(memDecompress(data, back), 0);
        EXPECT_EQ(back, first);
        writeBytes(in, data);
        CallZlib z;
        ASSERT_EQ(z.decompressGZIP(in.c_str(), out.c_str()), 0);
        EXPECT_EQ(readBytes(out), first);
    }
}

TEST_F(GzipStreams, ChunkFilledExactlyAsFileInputRunsOutStillSucceeds) {
    // The step after the full chunk can make no progress (Z_BUF_ERROR): it is
    // logged, the next chunk is read and the member completes.
    Bytes content;
    Bytes member = gz::alignedStoredMember(&content);
    // After 65536 input bytes the output chunk is exactly full and 13 bytes of the member are
    // still unread. The test depends on this layout, so it is checked first.
    ASSERT_EQ(member.size(), 65536u + 13u);
    writeBytes(in, member);
    zelk::testing::LogCapture cap;
    CallZlib z;
    ASSERT_EQ(z.decompressGZIP(in.c_str(), out.c_str()), 0) << cap.dump();
    EXPECT_EQ(readBytes(out), content);
    // The step is logged as a failure with -2008 although the call returns 0, so such a line in a
    // log does not prove that a decompression failed.
    EXPECT_TRUE(gz::hasLine(cap, "CallZlib.decompress", -2008, "Fehler bei der Dekomprimierung", Z_BUF_ERROR))
        << cap.dump();

    Bytes back;
    // In memory the whole member is available at once, so there is no gap between two reads to get
    // over.
    ASSERT_EQ(memDecompress(member, back), 0);
    EXPECT_EQ(back, content);
}

// ---- data that does not decompress ------------------------------------------

struct BadInput {
    const char* name;
    Bytes data;
    // The two forms have separate results because they notice missing input differently: a file
    // read that brings nothing gives -2005, while the memory form gives -2010 or -2008.
    int fileResult;
    int memResult;
    long stepCode;  // code of the logged failed step, 0 when none is expected
};

void PrintTo(const BadInput& b, std::ostream* os) { *os << b.name; }

class GzipBadInput : public GzipStreams, public ::testing::WithParamInterface<BadInput> {};

TEST_P(GzipBadInput, FailsInBothFormsWithoutOutput) {
    const BadInput& row = GetParam();
    Bytes back;
    {
        zelk::testing::LogCapture cap;
        EXPECT_EQ(memDecompress(row.data, back), row.memResult) << cap.dump();
        // A step code is looked for just where the memory form ends with -2008. Rows ending in
        // -2010 had no failed step, only an unfinished stream, and carry 0 here.
        if (row.stepCode != 0 && row.memResult == -2008) {
            bool found = false;
            for (const auto& r : cap.records())
                found |= r.kind == LogKind::Log && r.context == "CallZlib.decompress" && r.value == -2008 &&
                         r.code == row.stepCode;
            EXPECT_TRUE(found) << cap.dump();
        }
    }
    writeBytes(in, row.data);
    CallZlib z;
    EXPECT_EQ(z.decompressGZIP(in.c_str(), out.c_str()), row.fileResult);
    // Applies to -2008 alone. A file cut off in mid-stream may have had chunks decompressed before
    // the input ran out, so nothing is claimed about its output.
    if (row.fileResult == -2008) {
        EXPECT_EQ(pathExists(out), 0) << "failed first step wrote " << out;
    }
}

namespace {
// Window bits of 15 give the zlib format, which can name a preset dictionary in its header. The
// class has none to offer, so inflate cannot go on.
Bytes withDictionary() {
    Bytes dict = gz::bytes("<Nutzdatenblock><Nutzdaten>");
    return gz::deflateWith(gz::xmlText(500), 15, &dict);
}
Bytes badCrc() {
    Bytes m = gz::gzipOf(gz::xmlText(1000));
    // A gzip member ends with four CRC bytes and four size bytes, so size - 8 is the first byte of
    // the CRC. An XOR with a nonzero value is sure to change it.
    m[m.size() - 8] ^= 0x55;
    return m;
}
// drop must not exceed the member's size. Dropping 5 bytes, for example, leaves 3 of the 8 trailer
// bytes: all data is there, but the checksum is incomplete.
Bytes truncated(const Bytes& m, size_t drop) { return head(m, m.size() - drop); }
}  // namespace

// Window bits of -15 make a bare deflate stream without a header, which is refused just like plain
// text. For empty input the file form stops at the read, while the memory form takes one step and
// gets Z_BUF_ERROR.
INSTANTIATE_TEST_SUITE_P(
    Inputs, GzipBadInput,
    ::testing::Values(
        BadInput{"plainText", gz::bytes("This is not compressed at all."), -2008, -2008, Z_DATA_ERROR},
        BadInput{"rawDeflate", gz::deflateWith(gz::bytes("hello hello hello"), -15), -2008, -2008, Z_DATA_ERROR},
        // A preset dictionary is asked for (Z_NEED_DICT) and refused as a data error.
        BadInput{"presetDictionary", withDictionary(), -2008, -2008, Z_DATA_ERROR},
        BadInput{"badChecksum", badCrc(), -2008, -2008, Z_DATA_ERROR},
        BadInput{"empty", {}, -2005, -2008, Z_BUF_ERROR},
        BadInput{"headerOnly", head(gz::gzipOf(gz::xmlText(100)), 10), -2005, -2010, 0},
        BadInput{"truncatedTrailer", truncated(gz::gzipOf(gz::xmlText(1000)), 5), -2005, -2010, 0},
        BadInput{"truncatedMidStream", truncated(gz::gzipOf(gz::randomBytes(100000)), 40000), -2005, -2010, 0},
        // The last input byte fills the output chunk exactly: the memory form
        // ends on the step without progress.
        BadInput{"truncatedAtFullChunk", head(gz::alignedStoredMember(), 65536), -2005, -2008, Z_BUF_ERROR}),
    [](const ::testing::TestParamInfo<BadInput>& i) { return std::string(i.param.name); });

TEST_F(GzipStreams, PresetDictionaryIsLoggedAsDataError) {
    zelk::testing::LogCapture cap;
    Bytes back;
    EXPECT_EQ(memDecompress(withDictionary(), back), -2008);
    // The logged step code is -3, zlib's data error, and not the positive code with which zlib
    // asks for a dictionary. The closing line carries the class's own result instead.
    EXPECT_TRUE(gz::hasLine(cap, "CallZlib.decompress", -2008, "Fehler bei der Dekomprimierung", -3)) << cap.dump();
    EXPECT_TRUE(gz::hasLine(cap, "CallZlib.decompress", 99, "Dekomprimierung abgeschlossen", -2008)) << cap.dump();
}

TEST_F(GzipStreams, FailedFirstStepKeepsAnExistingOutputFile) {
    writeBytes(in, gz::bytes("not gzip"));
    writeBytes(out, gz::bytes("keep me"));
    CallZlib z;
    EXPECT_EQ(z.decompressGZIP(in.c_str(), out.c_str()), -2008);
    // The output file may be opened no earlier than after a successful first step; opening it at
    // the start would have emptied it.
    EXPECT_EQ(test::readFile(out), "keep me");
}

TEST_F(GzipStreams, TruncatedMemoryInputLogsTheEndState) {
    zelk::testing::LogCapture cap;
    Bytes back;
    EXPECT_EQ(memDecompress(truncated(gz::gzipOf(gz::xmlText(1000)), 5), back), -2010);
    // zlib reports no error here: the last step was fine and the input just ended before the
    // stream did. That is why the line shows Z_OK while the result is -2010.
    EXPECT_TRUE(gz::hasLine(cap, "CallZlib.decompress", 99, "Daten-Fehler", Z_OK)) << cap.dump();
}

TEST_F(GzipStreams, NullInputWithLengthEndsWithInflateError) {
    // zlib refuses every step without consuming anything; the loop must stop.
    zelk::testing::LogCapture cap;
    CallZlib z;
    unsigned char* r = nullptr;
    // Starts above 0 so that the reset on failure can be seen.
    unsigned int n = 7;
    EXPECT_EQ(z.decompressGZIP(nullptr, 100, &r, &n), -2008);
    EXPECT_EQ(r, nullptr);
    EXPECT_EQ(n, 0u);
    EXPECT_TRUE(gz::hasLine(cap, "CallZlib.decompress", -2008, "Fehler bei der Dekomprimierung", Z_STREAM_ERROR))
        << cap.dump();
}

TEST_F(GzipStreams, UnknownModesAreRefusedBeforeAnythingIsOpened) {
    writeBytes(in, gz::gzipOf(gz::bytes("x")));
    for (int mode : {0, 3}) {
        zelk::testing::LogCapture cap;
        CallZlib z;
        // The last argument turns up in the log context, so the 21 has to appear there even though
        // the input is named by a path.
        EXPECT_EQ(z.decompress(mode, const_cast<char*>(out.c_str()), in.c_str(), 21), -2000);
        EXPECT_TRUE(gz::hasLine(cap, "CallZlib.decompress     21", 99, "ZLIB_MODE_MEM", 99)) << cap.dump();
        EXPECT_TRUE(gz::hasLine(cap, "CallZlib.decompress: Unbekannter Modus (weder MEM noch FILE)", mode, "", -2000))
            << cap.dump();
        // The refusal returns early and writes no leave trace, so an enter line without its
        // partner is normal here.
        EXPECT_TRUE(cap.ofKind(LogKind::Leave).empty());
        EXPECT_EQ(pathExists(out), 0);
    }
}

// ---- file failures ------------------------------------------------------------

TEST_F(GzipStreams, CompressFileFailures) {
    // The octal escape puts a single byte for the umlaut into the text, whatever encoding this
    // source is saved in.
    const std::string openIn = "CallZlib.compressGZIP: Eingabedatei \366ffnen fehlgeschlagen";
    const std::string openOut = "CallZlib.compressGZIP: Ausgabedatei \366ffnen fehlgeschlagen";
    ASSERT_EQ(openIn.size(), 57u);  // the umlaut is one byte
    std::string small = dir.file("small"), big = dir.file("big");
    writeBytes(small, gz::xmlText(100));
    writeBytes(big, gz::randomBytes(100000));
    std::string missing = dir.file("missing");
    // The folder is not created, so opening the output fails with ENOENT while the input is fine.
    std::string noFolder = dir.file("nofolder/out.gz");
    // A folder as input can be opened for reading but not read, which gives EISDIR on the read and
    // not on the open. /dev/full accepts the open and refuses the data, so it stands for a full
    // disk.
    struct Row {
        std::string in, out;
        int result;
        std::string context, message;
        long code;
    } rows[] = {
        {missing, out, -2001, openIn, missing, ENOENT},
        {small, noFolder, -2002, openOut, noFolder, ENOENT},
        {dir.path(), out, -2010, "CallZlib.compressGZIP", "Eingabedatei lesen", EISDIR},
        // The member of a small input sits in the stdio buffer until the flush.
        {small, "/dev/full", -2010, "CallZlib.compressGZIP", "Ausgabedatei schreiben fehlgeschlagen", ENOSPC},
        {big, "/dev/full", -2010, "CallZlib.compressGZIP", "Ausgabedatei schreiben fehlgeschlagen", ENOSPC},
    };
    // Runs in step with rows: -2005 for the failed read, -2006 for the two failed writes. The
    // zeros belong to the rows that return before such a line is written and are not compared.
    const long specific[] = {0, 0, -2005, -2006, -2006};
    int i = 0;
    for (const Row& r : rows) {
        zelk::testing::LogCapture cap;
        CallZlib z;
        EXPECT_EQ(z.compressGZIP(r.in.c_str(), r.out.c_str()), r.result) << i;
        EXPECT_TRUE(gz::hasLine(cap, r.context, 99, r.message, r.code)) << cap.dump();
        // The caller gets -2010 for reading and writing alike; the log line is what tells the two
        // apart.
        if (r.result == -2010) {
            EXPECT_TRUE(gz::hasLine(cap, "CallZlib.compressGZIP", 99, "Daten-Fehler", specific[i])) << cap.dump();
            EXPECT_TRUE(gz::hasLine(cap, "CallZlib.compressGZIP", 99, "Komprimierung abgeschlossen", -2010))
                << cap.dump();
            EXPECT_EQ(cap.ofKind(LogKind::Leave).size(), 1u);
        } else {
            // The early returns write no closing line and no leave trace.
            EXPECT_FALSE(cap.contains("Komprimierung abgeschlossen"));
            EXPECT_TRUE(cap.ofKind(LogKind::Leave).empty());
        }
        ++i;
    }
}

TEST_F(GzipStreams, DecompressFileFailures) {
    const std::string openIn = "CallZlib.decompress: Eingabedatei \366ffnen fehlgeschlagen";
    std::string member = dir.file("member.gz");
    writeBytes(member, gz::gzipOf(gz::randomBytes(100000)));
    std::string missing = dir.file("missing");
    std::string empty = dir.file("empty");
    writeBytes(empty, {});
    // Compared with the compression table this one has a value column, because a failed read logs
    // 0 there and not the usual 99.
    struct Row {
        std::string in, out;
        int result;
        std::string context;
        long value;
        std::string message;
        long code;
    } rows[] = {
        {missing, out, -2001, openIn, 99, missing, ENOENT},
        {dir.path(), out, -2005, "CallZlib.decompress", 0, "Eingabedatei lesen fehlgeschlagen", EISDIR},
        // A truncated output file must not pass as success.
        {member, "/dev/full", -2010, "CallZlib.decompress", 99, "Ausgabedatei schreiben fehlgeschlagen", ENOSPC},
        {member, dir.file("nofolder/out"), -2010, "CallZlib.decompress", 99, "Ausgabedatei schreiben fehlgeschlagen",
         ENOENT},
    };
    for (const Row& r : rows) {
        zelk::testing::LogCapture cap;
        CallZlib z;
        EXPECT_EQ(z.decompressGZIP(r.in.c_str(), r.out.c_str()), r.result) << r.in << " -> " << r.out;
        EXPECT_TRUE(gz::hasLine(cap, r.context, r.value, r.message, r.code)) << cap.dump();
        // Failing to open the output and failing to write it both end here, since the file is
        // opened late, with the first data.
        if (r.result == -2010) {
            EXPECT_TRUE(gz::hasLine(cap, "CallZlib.decompress", 99, "Daten-Fehler", -2006)) << cap.dump();
        }
    }
    // An empty input file: the empty first read.
    zelk::testing::LogCapture cap;
    CallZlib z;
    EXPECT_EQ(z.decompressGZIP(empty.c_str(), out.c_str()), -2005);
    // The code is not compared in this search, because a read that merely finds the end of the
    // file is not a system error with a fixed number.
    bool found = false;
    for (const auto& r : cap.records())
        found |= r.context == "CallZlib.decompress" && r.value == 0 && r.message == "Eingabedatei lesen fehlgeschlagen";
    EXPECT_TRUE(found) << cap.dump();
    EXPECT_EQ(pathExists(out), 0);
}

TEST_F(GzipStreams, MemoryCompressionFailureIsLoggedAtErrorLevel) {
    // A NULL range with a length is refused by deflate as a stream error.
    zelk::testing::LogCapture cap;
    CallZlib z;
    unsigned char* r = reinterpret_cast<unsigned char*>(1);
    unsigned int n = 9;
    // zlib's own code is returned unchanged here, while decompression turns a failed step into
    // -2008.
    EXPECT_EQ(z.compressGZIP(nullptr, 5, &r, &n), Z_STREAM_ERROR);
    EXPECT_EQ(r, nullptr);
    EXPECT_EQ(n, 0u);
    auto errors = cap.ofKind(LogKind::Error);
    ASSERT_EQ(errors.size(), 1u) << cap.dump();
    EXPECT_EQ(errors[0].message, "CallZlib::compressGZIP     Ergebnis von GZIP: -2(stream error)");
    EXPECT_EQ(errors[0].category, kCat);
    // The enter line stands alone on this path, so traces cannot be paired blindly.
    EXPECT_EQ(cap.ofKind(LogKind::Enter).size(), 1u);
    EXPECT_TRUE(cap.ofKind(LogKind::Leave).empty());  // this path writes no leave trace
}

// ---- log lines of the successful roads ------------------------------------------

TEST_F(GzipStreams, FileCompressionLogLines) {
    writeBytes(in, gz::xmlText(1000));
    // The capture lives outside the inner block so that it is still there when the destructor
    // writes its two lines.
    zelk::testing::LogCapture cap;
    {
        CallZlib z;
        ASSERT_EQ(z.compressGZIP(in.c_str(), out.c_str()), 0);
    }
    std::vector<std::string> got;
    for (const auto& r : cap.records()) {
        EXPECT_EQ(r.category, kCat);
        if (r.kind == LogKind::Log)
            got.push_back("log|" + r.context + "|" + std::to_string(r.value) + "|" + r.message + "|" +
                          std::to_string(r.code));
        else
            got.push_back(std::string(logKindName(r.kind)) + "|" + r.message);
    }
    // The whole list is compared, so one extra, missing or reordered line fails the test. The
    // paths are those of the fixture and are put in at run time.
    std::vector<std::string> want = {
        "CTOR-BEGIN|CallZlib()",
        "CTOR-END|CallZlib()",
        "ENTER|CallZlib.compressGZIP()",
        "log|CallZlib.compressGZIP|99|Komprimierung von '" + in + "' nach '" + out + "'|99",
        "log|CallZlib.compressGZIP|99|Komprimierung abgeschlossen|0",
        "LEAVE|CallZlib.compressGZIP()",
        "DTOR-BEGIN|CallZlib()",
        "DTOR-END|CallZlib()",
    };
    EXPECT_EQ(got, want) << cap.dump();
}

TEST_F(GzipStreams, DecompressionLogLines) {
    Bytes content = gz::xmlText(1000);
    Bytes member = gz::gzipOf(content);
    writeBytes(in, member);
    const std::string len = std::to_string(member.size());
    {
        zelk::testing::LogCapture cap;
        CallZlib z;
        ASSERT_EQ(z.decompressGZIP(in.c_str(), out.c_str()), 0);
        auto lines = gz::logLines(cap, kCat);
        // The outer method writes the first and the last line, the inner decompress the three
        // between them. The 1000 at the end is the size of the output file.
        ASSERT_EQ(lines.size(), 5u) << cap.dump();
        EXPECT_EQ(lines[0].context, "CallZlib.decompressGZIP");
        EXPECT_EQ(lines[0].message, "Dekomprimierung von '" + in + "' (" + len + ")");
        EXPECT_EQ(lines[1].context, "CallZlib.decompress     " + len);
        EXPECT_EQ(lines[1].message, in);
        EXPECT_EQ(lines[2].message, "Dekomprimierung von '" + in + "' nach '" + out + "'");
        EXPECT_EQ(lines[3].message, "Dekomprimierung abgeschlossen");
        EXPECT_EQ(lines[3].code, 0);
        EXPECT_EQ(lines[4].message, "Dekomprimierung nach '" + out + "' (1000)");
        EXPECT_EQ(lines[4].code, 0);
        // Two of each, because decompressGZIP and the decompress it calls both leave a trace.
        EXPECT_EQ(cap.ofKind(LogKind::Enter).size(), 2u);
        EXPECT_EQ(cap.ofKind(LogKind::Leave).size(), 2u);
    }
    {
        zelk::testing::LogCapture cap;
        CallZlib z;
        unsigned char* r = nullptr;
        unsigned int n = 0;
        ASSERT_EQ(z.decompressGZIP(member.data(), static_cast<unsigned>(member.size()), &r, &n), 0);
        auto lines = gz::logLines(cap, kCat);
        // One line fewer than for files: the "from ... to" line is missing, and the mode's name
        // stands where the input path was.
        ASSERT_EQ(lines.size(), 4u) << cap.dump();
        EXPECT_EQ(lines[0].message, "Dekomprimierung von 0x" + hexAddress(member.data()) + " (" + len + ")");
        EXPECT_EQ(lines[1].context, "CallZlib.decompress     " + len);
        EXPECT_EQ(lines[1].message, "ZLIB_MODE_MEM");
        EXPECT_EQ(lines[2].message, "Dekomprimierung abgeschlossen");
        // The address is that of the buffer handed to the caller, so the line has to be checked
        // before the buffer is freed.
        EXPECT_EQ(lines[3].message, "Dekomprimierung nach 0x" + hexAddress(r) + " (1000)");
        EXPECT_EQ(lines[3].code, 0);
        std::free(r);
    }
}

TEST_F(GzipStreams, DecompressedChainHasOneNodePerOutputStep) {
    // 100000 bytes of output: three full chunks and a rest, each appended once.
    Bytes content = gz::xmlText(100000);
    Bytes member = gz::gzipOf(content);
    CBuffer chain;
    CallZlib z;
    // Calls the inner method directly, because decompressGZIP returns one flat buffer and would
    // hide how the chain was built.
    ASSERT_EQ(z.decompress(zelkcrypt::ZLIB_MODE_MEM, &chain, member.data(), static_cast<int>(member.size())), 0);
    EXPECT_EQ(chain.totalLength(), 100000);
    Bytes back(100000);
    ASSERT_EQ(chain.copyTo(back.data(), 100000), 0);
    EXPECT_EQ(back, content);
    int chunks = 0;
    // The loop stops at the node without a successor and does not count it, so the chain must end
    // in a spare node for the count to hold.
    for (const CBuffer* b = &chain; b->next != nullptr; b = b->next) {
        EXPECT_LE(b->length, 32768);
        ++chunks;
    }
    // 100000 is 3 * 32768 = 98304 and a rest of 1696, so at least four nodes are needed. It is a
    // lower bound because a step may give less than a full chunk.
    EXPECT_GE(chunks, 4);
}

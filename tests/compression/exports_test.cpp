// The exported functions: results passed on unchanged, and the lines of the
// C interface ("zelk.crypt") and of the "zelkcrypt" logger.
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <zelkcrypt/compression.h>
#include <zelkutil/files.h>
#include <zelkutil/logger.h>

#include "gzip_helpers.h"
#include "support/tempdir.h"

using namespace zelk;
using gz::Bytes;

namespace {
// Messages are compared whole, so the spacing inside these banners matters. The memory functions
// append their sizes to the end banner, while the file functions log it bare.
const std::string kStart = "* * *  START  * * *";
const std::string kEnd = "* * *   END   * * *";
}  // namespace

TEST(GzipExports, MemoryFacadesLogBothSizes) {
    Bytes content = gz::xmlText(1000);
    for (int call = 0; call < 2; ++call) {  // the second call reuses the context texts
        zelk::testing::LogCapture cap;
        unsigned char* packed = nullptr;
        unsigned int packedLength = 0;
        ASSERT_EQ(compressGZIP(content.data(), 1000, &packed, &packedLength), 0);
        unsigned char* unpacked = nullptr;
        unsigned int unpackedLength = 0;
        ASSERT_EQ(decompressGZIP(packed, packedLength, &unpacked, &unpackedLength), 0);
        EXPECT_EQ(Bytes(unpacked, unpacked + unpackedLength), content);

        // One text serves both directions: the uncompressed size comes first whether it was the
        // input or the result.
        const std::string sizes = " uncompressed size=1000 compressed size= " + std::to_string(packedLength);
        auto lines = gz::logLines(cap, "zelk.crypt");
        ASSERT_EQ(lines.size(), 4u) << cap.dump();
        const char* contexts[] = {"zelkcrypt::compressGZIP", "zelkcrypt::decompressGZIP"};
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(lines[2 * i].context, contexts[i]);
            EXPECT_EQ(lines[2 * i].value, 99);
            EXPECT_EQ(lines[2 * i].message, kStart);
            EXPECT_EQ(lines[2 * i].code, 99);
            EXPECT_EQ(lines[2 * i + 1].context, contexts[i]);
            EXPECT_EQ(lines[2 * i + 1].message, kEnd + sizes);
            EXPECT_EQ(lines[2 * i + 1].code, 0);
        }
        // The result buffers belong to the caller and are released with free, not delete[].
        std::free(packed);
        std::free(unpacked);
    }
}

TEST(GzipExports, FailedMemoryCallsStillLogTheirEndLine) {
    zelk::testing::LogCapture cap;
    unsigned char* r = nullptr;
    // Starts at 5, yet the end line must report a compressed size of 0. The 5 logged as
    // uncompressed size is the input length.
    unsigned int n = 5;
    EXPECT_EQ(compressGZIP(nullptr, 5, &r, &n), -2);  // zlib's stream error, unchanged
    EXPECT_TRUE(gz::hasLine(cap, "zelkcrypt::compressGZIP", 99, kEnd + " uncompressed size=5 compressed size= 0", -2))
        << cap.dump();
    Bytes junk = gz::bytes("no gzip here");
    // The 12 is the length of the junk text. On decompression the input counts as the compressed
    // size, so it shows up in the second number of the end line and the first is 0.
    EXPECT_EQ(decompressGZIP(junk.data(), 12, &r, &n), -2008);
    EXPECT_EQ(r, nullptr);
    EXPECT_TRUE(
        gz::hasLine(cap, "zelkcrypt::decompressGZIP", 99, kEnd + " uncompressed size=0 compressed size= 12", -2008))
        << cap.dump();
}

TEST(GzipExports, InnerFunctionsWriteNoFrameLines) {
    Bytes content = gz::xmlText(300);
    zelk::testing::LogCapture cap;
    unsigned char* packed = nullptr;
    unsigned int packedLength = 0;
    ASSERT_EQ(doCompressGZIP(content.data(), 300, &packed, &packedLength), 0);
    unsigned char* unpacked = nullptr;
    unsigned int unpackedLength = 0;
    ASSERT_EQ(doDecompressGZIP(packed, packedLength, &unpacked, &unpackedLength), 0);
    EXPECT_EQ(Bytes(unpacked, unpacked + unpackedLength), content);
    std::free(packed);
    std::free(unpacked);
    // Both categories must stay silent here, so the start and end lines asserted elsewhere come
    // from the outer functions alone.
    EXPECT_TRUE(gz::logLines(cap, "zelk.crypt").empty()) << cap.dump();
    EXPECT_TRUE(gz::logLines(cap, "zelkcrypt").empty()) << cap.dump();
}

TEST(GzipExports, FileFacadesOnAMissingInput) {
    test::TempDir dir;
    std::string in = dir.file("missing.txt"), out = dir.file("out.gz");
    zelk::testing::LogCapture cap;
    EXPECT_EQ(compressGZIPfile(in.c_str(), out.c_str()), -2001);

    // zelk.crypt: START and END; zelkcrypt: input path, output path, finished.
    std::vector<std::string> got;
    // Walks all records instead of using gz::logLines, which keeps only Log records and would drop
    // the end of a constructor. Any CtorEnd outside the two categories adds an entry, so a second
    // such object would make the lists differ.
    for (const auto& r : cap.records()) {
        if (r.category == "zelk.crypt" || r.category == "zelkcrypt")
            got.push_back(r.category + "|" + r.context + "|" + std::to_string(r.value) + "|" + r.message + "|" +
                          std::to_string(r.code));
        else if (r.kind == LogKind::CtorEnd)
            got.push_back("CallZlib built");
    }
    std::vector<std::string> want = {
        "zelk.crypt|zelkcrypt::compressGZIPfile|99|" + kStart + "|99",
        "zelkcrypt|doCompressGZIPfile|99|" + in + "|99",
        "CallZlib built",
        "zelkcrypt|doCompressGZIPfile|99|" + out + "|99",
        "zelkcrypt|doCompressGZIPfile|99|finished|-2001",
        "zelk.crypt|zelkcrypt::compressGZIPfile|99|" + kEnd + "|-2001",
    };
    // Comparing whole lists fixes the order and the number of records: the input path is logged
    // before the object is built, the output path after it, and "finished" still appears with the
    // error code.
    EXPECT_EQ(got, want) << cap.dump();

    // Drops the compression records, so the checks below see only what decompression wrote.
    cap.clear();
    EXPECT_EQ(decompressGZIPfile(in.c_str(), out.c_str()), -2001);
    EXPECT_TRUE(gz::hasLine(cap, "zelkcrypt::decompressGZIPfile", 99, kStart, 99)) << cap.dump();
    EXPECT_TRUE(gz::hasLine(cap, "zelkcrypt::decompressGZIPfile", 99, kEnd, -2001)) << cap.dump();
    // Unlike compression, file decompression logs no paths and no "finished" line under this
    // category.
    EXPECT_TRUE(gz::logLines(cap, "zelkcrypt").empty());
}

TEST(GzipExports, FileFacadesRoundTrip) {
    test::TempDir dir;
    // Random bytes hardly shrink, so the packed file stays about as large as the input, and 50000
    // bytes do not fit in a single 32768-byte chunk.
    Bytes content = gz::randomBytes(50000);
    std::string in = dir.file("in"), packed = dir.file("in.gz"), back = dir.file("back");
    test::writeFile(in, std::string(content.begin(), content.end()));
    zelk::testing::LogCapture cap;
    ASSERT_EQ(compressGZIPfile(in.c_str(), packed.c_str()), 0);
    ASSERT_EQ(decompressGZIPfile(packed.c_str(), back.c_str()), 0);
    EXPECT_EQ(gz::bytes(test::readFile(back)), content);
    EXPECT_TRUE(gz::hasLine(cap, "zelkcrypt::compressGZIPfile", 99, kEnd, 0));
    EXPECT_TRUE(gz::hasLine(cap, "zelkcrypt::decompressGZIPfile", 99, kEnd, 0));
    EXPECT_TRUE(gz::hasLine(cap, "doCompressGZIPfile", 99, "finished", 0));
    // The inner functions run on the same paths, so they must also succeed when the output file
    // already exists.
    ASSERT_EQ(doCompressGZIPfile(in.c_str(), packed.c_str()), 0);
    ASSERT_EQ(doDecompressGZIPfile(packed.c_str(), back.c_str()), 0);
    EXPECT_EQ(gz::bytes(test::readFile(back)), content);
}

TEST(GzipExports, MissingResultPointersAreRefused) {
    unsigned char data[] = "payload";
    unsigned char* out = nullptr;
    unsigned int outLen = 7;
    // A missing result pointer gives zlib's stream error when compressing but -2010 when
    // decompressing.
    EXPECT_EQ(compressGZIP(data, sizeof data, nullptr, &outLen), -2);
    EXPECT_EQ(compressGZIP(data, sizeof data, &out, nullptr), -2);
    EXPECT_EQ(out, nullptr);
    // The text is not gzip data either, yet the result is -2010 and not the -2008 that junk input
    // gets, so the missing pointer takes precedence.
    EXPECT_EQ(decompressGZIP(data, sizeof data, nullptr, &outLen), -2010);
    EXPECT_EQ(decompressGZIP(data, sizeof data, &out, nullptr), -2010);
    // Without a place for the length no buffer may be handed out, so the other pointer stays null.
    EXPECT_EQ(out, nullptr);
}

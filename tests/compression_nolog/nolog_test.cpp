/*
 * Runs the gzip functions, in memory and between files, while getInstance gives null for both
 * logger categories, and checks that results and error codes still come through and no log record
 * is written. The memory half feeds the packed buffer back in; the file half does the same through
 * paths in a temporary folder.
 */
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include <zelkcrypt/compression.h>
#include <zelkutil/logger.h>

#include "support/tempdir.h"

using namespace zelk;

TEST(GzipWithoutLoggers, SameResultsAndNothingWritten) {
    ASSERT_EQ(Logger::getInstance("zelkcrypt.gzip"), nullptr);
    ASSERT_EQ(Logger::getInstance("zelk.crypt"), nullptr);
    zelk::testing::LogCapture cap;

    std::string text(5000, 'a');
    for (size_t i = 0; i < text.size(); i += 7) text[i] = static_cast<char>('a' + i % 26);
    unsigned char* packed = nullptr;
    unsigned int packedLength = 0;
    ASSERT_EQ(compressGZIP(reinterpret_cast<unsigned char*>(&text[0]), 5000, &packed, &packedLength), 0);
    unsigned char* unpacked = nullptr;
    unsigned int unpackedLength = 0;
    ASSERT_EQ(decompressGZIP(packed, packedLength, &unpacked, &unpackedLength), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(unpacked), unpackedLength), text);
    std::free(unpacked);
    // A gzip stream ends in an 8-byte trailer, so cutting 3 bytes leaves its length field short
    // and the end is never reached. packed must stay allocated until here.
    EXPECT_EQ(decompressGZIP(packed, packedLength - 3, &unpacked, &unpackedLength), -2010);
    std::free(packed);

    test::TempDir dir;
    std::string in = dir.file("in"), gz = dir.file("in.gz"), back = dir.file("back");
    test::writeFile(in, text);
    EXPECT_EQ(compressGZIPfile(in.c_str(), gz.c_str()), 0);
    EXPECT_EQ(decompressGZIPfile(gz.c_str(), back.c_str()), 0);
    EXPECT_EQ(test::readFile(back), text);
    EXPECT_EQ(compressGZIPfile(dir.file("missing").c_str(), gz.c_str()), -2001);
    EXPECT_EQ(decompressGZIPfile(in.c_str(), back.c_str()), -2008);

    EXPECT_TRUE(cap.records().empty()) << cap.dump();
}

/*
 * Pins down the hex functions: encoding appends to a string, decoding fills a caller's buffer, and
 * hexToByte turns a single character into its value. The decoder reports through both its return
 * code and its length argument, so the table for it checks the two together with the bytes left in
 * the buffer.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <zelkcrypt/hex.h>

namespace {
using Bytes = std::vector<unsigned char>;
}

TEST(HexEncode, AppendsLowercasePairs) {
    unsigned char bytes[] = {0x00, 0xAB, 0xFF};
    std::string text = "was:";
    EXPECT_EQ(hex_encode(bytes, 3, text), 0);
    EXPECT_EQ(text, "was:00abff");
    EXPECT_EQ(hex_encode(bytes, 0, text), 0);
    EXPECT_EQ(text, "was:00abff");
}

TEST(HexEncode, EveryByteRoundTrips) {
    Bytes all(256);
    for (int i = 0; i < 256; ++i) all[i] = static_cast<unsigned char>(i);
    std::string text;
    ASSERT_EQ(hex_encode(all.data(), 256, text), 0);
    ASSERT_EQ(text.size(), 512u);
    EXPECT_EQ(text.substr(0, 6), "000102");
    // Byte i stands at position 2 * i, so the last three bytes, 253 to 255, start at 506.
    EXPECT_EQ(text.substr(506), "fdfeff");
    EXPECT_EQ(text.find_first_not_of("0123456789abcdef"), std::string::npos);
    Bytes back(256);
    unsigned int length = 256;
    EXPECT_EQ(hex_decode(text, back.data(), &length), 0);
    EXPECT_EQ(back, all);
}

TEST(HexToByte, DigitsAndEverythingElse) {
    struct Row {
        char c;
        unsigned char value;
    };
    // Besides the ends of the digit ranges, the rows take their direct neighbours, such as '/' and
    // ':' around the decimal digits. The value 99 lies outside 0 to 15 and so marks a character
    // that is no digit.
    const Row rows[] = {{'0', 0},  {'9', 9},  {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15},
                        {'g', 99}, {'G', 99}, {' ', 99}, {'-', 99}, {'/', 99}, {':', 99},
                        {'@', 99}, {'`', 99}, {'\0', 99}, {'\xFC', 99}};
    for (const Row& r : rows) EXPECT_EQ(hexToByte(r.c), r.value) << "char " << int(r.c);

    // From 128 on, c is negative where char is signed; hexToByte must cope with that as well.
    for (int i = 0; i < 256; ++i) {
        char c = static_cast<char>(i);
        std::string one(1, c);
        bool digit = one.find_first_of("0123456789abcdefABCDEF") != std::string::npos;
        if (digit) {
            // std::stoi throws on text without a digit, so it is called for digits only.
            EXPECT_EQ(hexToByte(c), std::stoi(one, nullptr, 16)) << i;
        } else {
            EXPECT_EQ(hexToByte(c), 99) << i;
        }
    }
}

TEST(HexDecode, ResultsLengthsAndWrittenBytes) {
    const unsigned char S = 0xEE;  // untouched
    struct Row {
        const char* text;
        unsigned int capacity;
        int rc;
        unsigned int lengthAfter;
        Bytes buffer;  // all `capacity` bytes afterwards
    };
    // On success the length keeps the capacity, not the number of decoded bytes: 5 stays 5 for two
    // bytes. An odd text gives -2 even if the buffer is too small as well. Too little room gives
    // -3, sets the length to the bytes needed and writes nothing. A bad digit gives -4 and leaves
    // the pairs before it written, as "00zz" shows.
    const Row rows[] = {
        {"0A1b", 2, 0, 2, {0x0A, 0x1B}},
        {"0A1b", 5, 0, 5, {0x0A, 0x1B, S, S, S}},
        {"", 0, 0, 0, {}},
        {"", 3, 0, 3, {S, S, S}},
        {"0A1", 5, -2, 5, {S, S, S, S, S}},
        {"abc", 0, -2, 0, {}},
        {"0A1b", 1, -3, 2, {S}},
        {"0A1b", 0, -3, 2, {}},
        {"00zz", 2, -4, 2, {0x00, S}},
        {"zz00", 2, -4, 2, {S, S}},
        {"0g", 1, -4, 1, {S}},
        {"ff-1", 4, -4, 4, {0xFF, S, S, S}},
    };
    for (const Row& r : rows) {
        // S equals none of the bytes the rows decode to, so a byte written by mistake shows up.
        Bytes buffer(r.capacity, S);
        unsigned int length = r.capacity;
        EXPECT_EQ(hex_decode(r.text, buffer.data(), &length), r.rc) << r.text << " / " << r.capacity;
        EXPECT_EQ(length, r.lengthAfter) << r.text << " / " << r.capacity;
        EXPECT_EQ(buffer, r.buffer) << r.text << " / " << r.capacity;
    }
}

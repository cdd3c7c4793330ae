/*
 * Checks CSimpleCrypt through its static XOR routine and through objects that scramble (action 0)
 * or unscramble (action 1) in their constructor. A scrambling object turns plain bytes into XORed
 * bytes and those into Base64 text; the text then goes into a second object with the same key,
 * which must hold the same three buffers again. The helpers copy these buffers by pointer and
 * length, so zero bytes inside them take part in the comparisons. Malformed input must give empty
 * buffers, while an unknown action with a nonzero length must throw a std::string.
 */
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <zelkcrypt/csimplecrypt.h>
#include <zelkutil/base64.h>

#include "support/tempdir.h"

namespace {
using Bytes = std::vector<unsigned char>;

const unsigned char* bytes(const char* s) { return reinterpret_cast<const unsigned char*>(s); }
// The pointer is valid only while s lives unchanged, and it carries no length, so callers pass the
// size separately.
const unsigned char* bytes(const std::string& s) { return bytes(s.c_str()); }
Bytes plainOf(const CSimpleCrypt& c) { return Bytes(c.GetPlain(), c.GetPlain() + c.GetPlainLen()); }
Bytes cryOf(const CSimpleCrypt& c) { return Bytes(c.GetCry(), c.GetCry() + c.GetCryLen()); }
std::string textOf(const CSimpleCrypt& c) {
    return std::string(reinterpret_cast<const char*>(c.GetCryBase64()), c.GetCryBase64Len());
}

// Empty means three readable buffers that start with a zero byte, not null pointers. A failed
// ASSERT leaves only this helper; the calling test goes on.
void expectEmpty(const CSimpleCrypt& c) {
    ASSERT_NE(c.GetPlain(), nullptr);
    ASSERT_NE(c.GetCry(), nullptr);
    ASSERT_NE(c.GetCryBase64(), nullptr);
    EXPECT_EQ(c.GetPlain()[0], 0);
    EXPECT_EQ(c.GetCry()[0], 0);
    EXPECT_EQ(c.GetCryBase64()[0], 0);
    EXPECT_EQ(c.GetPlainLen(), 0u);
    EXPECT_EQ(c.GetCryLen(), 0u);
    EXPECT_EQ(c.GetCryBase64Len(), 0u);
}

// The factor 37 is odd, so the values repeat only after 256 bytes: 11, 48, 85, 122 and so on,
// modulo 256.
Bytes sample(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(i * 37 + 11);
    return b;
}
}  // namespace

TEST(CryptXor, KeyRunsFromItsLastByteBackwards) {
    const unsigned char source[] = {0x10, 0x20, 0x30, 0x40, 0x50};
    const char key[] = {'\x01', '\x02', '\x04'};
    // Byte i meets key[2 - i % 3], so the key bytes come in the order 4, 2, 1, 4, 2.
    const Bytes expected = {0x10 ^ 4, 0x20 ^ 2, 0x30 ^ 1, 0x40 ^ 4, 0x50 ^ 2};
    unsigned char target[5] = {};
    EXPECT_EQ(CSimpleCrypt::Crypt_XOR(source, target, 5, key, 3), target);
    EXPECT_EQ(Bytes(target, target + 5), expected);

    // In place, and its own inverse.
    CSimpleCrypt::Crypt_XOR(target, target, 5, key, 3);
    EXPECT_EQ(Bytes(target, target + 5), Bytes(source, source + 5));
}

// A length of zero or less writes nothing, whereas a missing key still copies the source. The 9s
// in the target tell the two cases apart.
TEST(CryptXor, NothingToDoOrNoKey) {
    const unsigned char source[] = {1, 2, 3};
    struct Row {
        int length;
        const char* key;
        int keyLength;
        Bytes target;
    };
    const Row rows[] = {
        {0, "k", 1, {9, 9, 9}},        // untouched
        {-1, "k", 1, {9, 9, 9}},       // untouched
        {3, "", 0, {1, 2, 3}},         // no key bytes: copied unchanged
        {3, "abc", 0, {1, 2, 3}},
        {3, "abc", -2, {1, 2, 3}},
        {3, nullptr, 4, {1, 2, 3}},
        {2, "\x07", 1, {0x01 ^ 0x07, 0x02 ^ 0x07, 9}},  // one key byte for every byte
    };
    for (const Row& r : rows) {
        unsigned char target[3] = {9, 9, 9};
        CSimpleCrypt::Crypt_XOR(source, target, r.length, r.key, r.keyLength);
        EXPECT_EQ(Bytes(target, target + 3), r.target) << r.length << " " << r.keyLength;
    }
}

// A zero length wins over the action: 7 and -1 do not throw here, though they do with any length
// tried in the next test.
TEST(CSimpleCrypt, LengthZeroGivesEmptyStringsForAnyAction) {
    for (int action : {0, 1, 7, -1}) {
        SCOPED_TRACE(action);
        CSimpleCrypt c(bytes("ignored"), 0, "key", action);
        expectEmpty(c);
    }
}

// The action is judged before the sign of the length: -3 throws here, while a negative length with
// action 0 or 1 gives empty buffers.
TEST(CSimpleCrypt, OtherActionsThrowUnknownAction) {
    for (int action : {7, 2, -1}) {
        for (int length : {1, 4, -3}) {
            try {
                CSimpleCrypt c(bytes("abcd"), length, "key", action);
                ADD_FAILURE() << "no exception for action " << action << " length " << length;
            } catch (std::string e) {
                EXPECT_EQ(e, "unknown action");
            }
        }
    }
}

TEST(CSimpleCrypt, FourBytesScrambleAndComeBack) {
    const unsigned char data[] = {0x01, 0x02, 0x03, 0x04};
    CSimpleCrypt enc(data, 4, "xyZ", 0);
    EXPECT_EQ(plainOf(enc), Bytes(data, data + 4));
    // The key "xyZ" is used from its end: Z, y, x and Z again, which gives 5B 7B 7B 5E.
    EXPECT_EQ(cryOf(enc), (Bytes{0x01 ^ 'Z', 0x02 ^ 'y', 0x03 ^ 'x', 0x04 ^ 'Z'}));
    // Four bytes fill one group of three and start a second: (4 + 2) / 3 * 4 = 8 characters,
    // padding included.
    ASSERT_EQ(enc.GetCryBase64Len(), 8u);
    // The text ends in its terminator, the ninth byte of the buffer.
    EXPECT_EQ(enc.GetCryBase64()[8], 0);
    Bytes cry = cryOf(enc);
    std::string text(8, '\0');
    zelk::BaseEncode::Base64Encode(&text[0], cry.data(), cry.size());
    EXPECT_EQ(textOf(enc), text);

    // Action 1 takes the Base64 text, not the XORed bytes, and the length counts characters
    // without the terminator.
    CSimpleCrypt dec(enc.GetCryBase64(), static_cast<int>(enc.GetCryBase64Len()), "xyZ", 1);
    EXPECT_EQ(plainOf(dec), Bytes(data, data + 4));
    EXPECT_EQ(cryOf(dec), cry);
    EXPECT_EQ(textOf(dec), text);
}

TEST(CSimpleCrypt, RoundTripsOverLengthsAndKeys) {
    // The last key holds bytes above 0x7F, which are negative where char is signed; they must
    // still XOR as plain 8-bit values.
    for (const char* key : {"K", "abc", "\xFF\x80geheim\x01"}) {
        for (size_t n : {1u, 2u, 3u, 4u, 5u, 6u, 47u, 48u, 49u, 1000u}) {
            SCOPED_TRACE(std::string(key) + " / " + std::to_string(n));
            Bytes data = sample(n);
            CSimpleCrypt enc(data.data(), static_cast<int>(n), key, 0);
            EXPECT_EQ(enc.GetCryLen(), n);
            // The integer division rounds up to whole groups: 47 and 48 bytes both give 64
            // characters, 49 bytes give 68.
            EXPECT_EQ(enc.GetCryBase64Len(), (n + 2) / 3 * 4);
            EXPECT_EQ(enc.GetCryBase64()[enc.GetCryBase64Len()], 0);
            // This holds for each key here because none contains a zero byte, so the XOR changes
            // each data byte.
            EXPECT_NE(cryOf(enc), data);

            CSimpleCrypt dec(enc.GetCryBase64(), static_cast<int>(enc.GetCryBase64Len()), key, 1);
            EXPECT_EQ(plainOf(dec), data);
            EXPECT_EQ(cryOf(dec), cryOf(enc));
            EXPECT_EQ(textOf(dec), textOf(enc));
        }
    }
}

TEST(CSimpleCrypt, OneByteKeyXorsEveryByte) {
    Bytes data = sample(10);
    CSimpleCrypt enc(data.data(), 10, "\x5A", 0);
    Bytes cry = cryOf(enc);
    ASSERT_EQ(cry.size(), 10u);
    for (size_t i = 0; i < 10; ++i) EXPECT_EQ(cry[i], data[i] ^ 0x5A) << i;
}

// A null key counts as an empty one. The Base64 step still runs, so the text differs from the data
// although the XORed bytes do not.
TEST(CSimpleCrypt, EmptyKeyLeavesBytesUnchanged) {
    Bytes data = sample(7);
    for (const char* key : {"", static_cast<const char*>(nullptr)}) {
        CSimpleCrypt enc(data.data(), 7, key, 0);
        EXPECT_EQ(cryOf(enc), data);
        CSimpleCrypt dec(enc.GetCryBase64(), static_cast<int>(enc.GetCryBase64Len()), key, 1);
        EXPECT_EQ(plainOf(dec), data);
    }
}

TEST(CSimpleCrypt, TextThatIsNotBase64GivesEmptyBuffers) {
    // The rows cover a foreign character inside good text, padding in the middle, padding alone,
    // data after padding, a single left-over character and bytes above 0x7F. The whole text is
    // refused: no part decoded before the bad place may remain, and the text buffer is emptied
    // too.
    for (const char* text : {"QUJD!REVG", "@@@@", "QQ=Q", "Q", "QUJDR", "====", "QQ==QQ==", "\xC3\xBC"}) {
        SCOPED_TRACE(text);
        CSimpleCrypt dec(bytes(text), static_cast<int>(std::strlen(text)), "key", 1);
        expectEmpty(dec);
    }
}

TEST(CSimpleCrypt, LineBreaksAndBlanksInTextAreSkipped) {
    const Bytes data = sample(9);
    CSimpleCrypt enc(data.data(), 9, "ab", 0);
    std::string text = textOf(enc);  // 12 characters
    // The blanks fall between groups of four and at the end, which makes 12 + 2 + 2 + 1 = 17
    // characters.
    std::string wrapped = text.substr(0, 4) + "\r\n" + text.substr(4, 4) + " \t" + text.substr(8) + "\n";
    CSimpleCrypt dec(bytes(wrapped), static_cast<int>(wrapped.size()), "ab", 1);
    EXPECT_EQ(plainOf(dec), data);
    // The object keeps the text as it was passed in, blanks included; it does not build it anew
    // from the decoded bytes.
    EXPECT_EQ(textOf(dec), wrapped);

    // Blanks alone are valid text for zero bytes. Unlike refused text, they stay in the text
    // buffer with their length of 3.
    CSimpleCrypt blanks(bytes(" \r\n"), 3, "ab", 1);
    EXPECT_EQ(blanks.GetPlainLen(), 0u);
    EXPECT_EQ(blanks.GetCryLen(), 0u);
    EXPECT_EQ(blanks.GetCryBase64Len(), 3u);
}

TEST(CSimpleCrypt, InputsOutsideTheContractGiveEmptyBuffers) {
    for (int action : {0, 1}) {
        CSimpleCrypt negative(bytes("QUJD"), -4, "key", action);
        expectEmpty(negative);
        CSimpleCrypt noData(nullptr, 4, "key", action);
        expectEmpty(noData);
    }
}

TEST(CSimpleCrypt, CopiesOwnTheirBuffers) {
    const Bytes data = sample(20);
    // On the heap, so that it can be deleted while its copies are still in use.
    auto* source = new CSimpleCrypt(data.data(), 20, "key", 0);
    const std::string text = textOf(*source);
    const Bytes cry = cryOf(*source);

    CSimpleCrypt copy(*source);
    EXPECT_NE(copy.GetPlain(), source->GetPlain());
    EXPECT_NE(copy.GetCry(), source->GetCry());
    EXPECT_NE(copy.GetCryBase64(), source->GetCryBase64());

    // Starts with buffers of another size, so the assignment has to replace existing ones.
    CSimpleCrypt assigned(bytes("other"), 5, "k", 0);
    assigned = *source;
    EXPECT_NE(assigned.GetPlain(), source->GetPlain());
    // Self-assignment: code that freed its own buffers before copying them would fail the
    // comparisons below.
    CSimpleCrypt& self = assigned;
    assigned = self;

    // A copy that shared the plain buffer would now differ from data in its first byte.
    source->GetPlain()[0] ^= 0xFF;
    delete source;  // the copies must not read freed memory
    for (const CSimpleCrypt* c : {&copy, &assigned}) {
        EXPECT_EQ(plainOf(*c), data);
        EXPECT_EQ(cryOf(*c), cry);
        EXPECT_EQ(textOf(*c), text);
        EXPECT_EQ(c->GetCryBase64()[c->GetCryBase64Len()], 0);
    }

    // An object left empty by refused text must be copyable too, and assigning it must clear a
    // filled object.
    CSimpleCrypt bad(bytes("!!"), 2, "k", 1);
    CSimpleCrypt badCopy(bad);
    expectEmpty(badCopy);
    copy = bad;
    expectEmpty(copy);
}

// The Base64 text is the standard form: the openssl command reads ours and we
// read its output, on one line or wrapped.
TEST(CSimpleCrypt, Base64InteroperatesWithOpenssl) {
    if (!zelk::test::haveTool("openssl")) GTEST_SKIP() << "openssl command not found";
    zelk::test::TempDir dir;
    const Bytes data = sample(100);

    // \374 is the single byte 0xFC, so the key again has a byte above 0x7F.
    CSimpleCrypt enc(data.data(), 100, "Schl\374ssel", 0);
    zelk::test::writeFile(dir.file("ours.b64"), textOf(enc));
    // With -A openssl takes the text as one line; ours is 136 characters long and has no line
    // break.
    ASSERT_EQ(zelk::test::runCommand("openssl base64 -d -A -in '" + dir.file("ours.b64") + "' -out '" +
                                     dir.file("ours.bin") + "'"),
              0);
    const std::string decoded = zelk::test::readFile(dir.file("ours.bin"));
    EXPECT_EQ(Bytes(decoded.begin(), decoded.end()), cryOf(enc));

    zelk::test::writeFile(dir.file("theirs.bin"), std::string(data.begin(), data.end()));
    // Without -A openssl breaks the lines after 64 characters, here 64, 64 and 8, and ends the
    // last one with a line break as well.
    for (const char* flags : {"-A", ""}) {
        SCOPED_TRACE(flags);
        ASSERT_EQ(zelk::test::runCommand(std::string("openssl base64 ") + flags + " -in '" +
                                         dir.file("theirs.bin") + "' -out '" + dir.file("theirs.b64") + "'"),
                  0);
        const std::string text = zelk::test::readFile(dir.file("theirs.b64"));
        CSimpleCrypt dec(bytes(text), static_cast<int>(text.size()), "key", 1);
        // The XORed bytes are the decoded text before the key is applied, so any key would do
        // here.
        EXPECT_EQ(cryOf(dec), data);
    }
}

/*
 * Compares the library's SHA1 class with published digests and with OpenSSL's own result for the
 * same bytes. Data goes in through update() in pieces or through the one-call digest(), and take()
 * turns the returned buffer into hex and frees it. The tests also fix how a context behaves when
 * it is copied, assigned or used again after digest().
 */
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <zelkcrypt/hex.h>
#include <zelkcrypt/sha1.h>
#include <zelkutil/exceptions.h>

#include "crypt/security/sha1exceptions.h"

// The global name SHA1 is OpenSSL's one-shot function.
using Sha1 = zelk::crypt::digest::SHA1;

namespace {
const char kAbc[] = "a9993e364706816aba3e25717850c26c9cd0d89d";

const unsigned char* bytes(const char* s) { return reinterpret_cast<const unsigned char*>(s); }

// The hex of a digest buffer, which is freed.
std::string take(unsigned char* md) {
    std::string text;
    hex_encode(md, Sha1::getDigestLength(), text);
    // The buffer from digest() belongs to the caller and comes from malloc, so each result must
    // pass through here exactly once.
    std::free(md);
    return text;
}

std::string reference(const std::vector<unsigned char>& data) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    // EXPECT, because ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(EVP_Digest(data.data(), data.size(), md, &n, EVP_sha1(), nullptr), 1);
    std::string text;
    hex_encode(md, n, text);
    return text;
}
}  // namespace

TEST(SHA1, DigestLengthIs20) { EXPECT_EQ(Sha1::getDigestLength(), 20u); }

TEST(SHA1, FipsVectorsFedInEveryForm) {
    struct Row {
        std::string data;
        const char* digest;
    };
    // The second message has 56 bytes: with the padding byte and the 8-byte length it no longer
    // fits one block of 64. The million bytes are exactly 15625 blocks, so the padding gets a
    // block of its own.
    const Row rows[] = {
        {"abc", kAbc},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    };
    for (const Row& r : rows) {
        const auto* d = bytes(r.data.c_str());
        const auto n = static_cast<unsigned int>(r.data.size());
        SCOPED_TRACE(r.digest);

        Sha1 whole;
        whole.update(d, n);
        EXPECT_EQ(take(whole.digest()), r.digest);

        Sha1 byByte;
        // For the empty message this loop makes no call, so digest() must also work on a context
        // that was never fed.
        for (unsigned int i = 0; i < n; ++i) byByte.update(d + i, 1);
        EXPECT_EQ(take(byByte.digest()), r.digest);

        // The bytes on both sides must stay out of the digest: the offset 3 skips "xyz", and n is
        // a count from there, not an end position.
        std::string padded = "xyz" + r.data + "tail";
        Sha1 withOffset;
        withOffset.update(bytes(padded.c_str()), 3, n);
        EXPECT_EQ(take(withOffset.digest()), r.digest);

        Sha1 oneCall;
        EXPECT_EQ(take(oneCall.digest(bytes(padded.c_str()), 3, n)), r.digest);
    }
}

TEST(SHA1, AnySplitMatchesOpenSsl) {
    // Lengths around the 64-byte block and its 56-byte padding limit.
    std::vector<unsigned char> data(300);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 7 + 3);
    // 55 bytes are the most that fit one block with padding (55 + 1 + 8 = 64), and 119 the most
    // for two.
    for (unsigned int length : {1u, 55u, 56u, 63u, 64u, 65u, 119u, 128u, 300u}) {
        std::vector<unsigned char> part(data.begin(), data.begin() + length);
        for (unsigned int chunk : {1u, 3u, 17u, 64u, 100u}) {
            Sha1 s;
            for (unsigned int at = 0; at < length; at += chunk) {
                // The last piece may be shorter: 65 bytes in pieces of 17 end with one of 14.
                s.update(part.data(), at, std::min(chunk, length - at));
            }
            EXPECT_EQ(take(s.digest()), reference(part)) << length << " in " << chunk;
        }
    }
}

TEST(SHA1, CopyGoesOnIndependently) {
    Sha1 source;
    source.update(bytes("ab"), 2);
    // Copied in the middle of a block, so the buffered "ab" must be copied along with the hash
    // state.
    Sha1 copy(source);
    source.update(bytes("c"), 1);
    copy.update(bytes("d"), 1);
    EXPECT_EQ(take(source.digest()), kAbc);
    EXPECT_EQ(take(copy.digest()), reference({'a', 'b', 'd'}));

    Sha1 assigned;
    assigned.update(bytes("zzzz"), 4);
    Sha1 prefix;
    prefix.update(bytes("a"), 1);
    // The assignment must drop the "zzzz" already fed, and the "xx" fed to prefix afterwards must
    // not reach assigned.
    assigned = prefix;
    prefix.update(bytes("xx"), 2);
    assigned.update(bytes("bc"), 2);
    EXPECT_EQ(take(assigned.digest()), kAbc);
}

TEST(SHA1, DigestDoesNotResetTheContext) {
    Sha1 s;
    s.update(bytes("abc"), 3);
    // To read a digest and still go on feeding data, take a copy first and call digest() on one of
    // the two.
    Sha1 before(s);
    EXPECT_EQ(take(s.digest()), kAbc);
    // Going on from the finished state is not a digest of anything fed in.
    std::string second = take(s.digest());
    EXPECT_NE(second, kAbc);
    // Nor does the context start afresh, which would give the digest of the empty message.
    EXPECT_NE(second, reference({}));
    // A copy taken before digest() still gives the digest.
    EXPECT_EQ(take(before.digest()), kAbc);
}

TEST(SHA1Exceptions, CodesTextsAndBase) {
    try {
        throw zelk::exception::ZelkOutOfMemoryException();
    } catch (const zelk::exception::ZelkException& e) {
        EXPECT_EQ(e.getCode(), 610001013);
        const std::string text = e.what();
        EXPECT_EQ(text, "Nicht gen\374gend Arbeitsspeicher vorhanden");
        // The text is Latin-1: the umlaut is one byte at index 9. In UTF-8 it would take two, and
        // the size would be 41.
        EXPECT_EQ(text.size(), 40u);
        EXPECT_EQ(static_cast<unsigned char>(text[9]), 0xFC);
    }
    try {
        throw zelk::crypt::exception::ZelkDigestException("error:12345678:lib::reason");
    } catch (const std::exception& e) {
        // Caught as std::exception, so the cast shows at run time that the digest exception is
        // also a ZelkException.
        auto* z = dynamic_cast<const zelk::exception::ZelkException*>(&e);
        ASSERT_NE(z, nullptr);
        // Its code is the one a ZelkException gets when it is built from a text alone.
        EXPECT_EQ(z->getCode(), zelk::exception::ZelkException("x").getCode());
        EXPECT_STREQ(e.what(), "error:12345678:lib::reason");
    }
}

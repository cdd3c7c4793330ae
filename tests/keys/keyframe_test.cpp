// The key class frame: banners, the key logger, start and end lines, readP12.
#include <cinttypes>
#include <cstdint>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <zelkcrypt/zelkkey.h>

#include "keys_test_util.h"

using namespace zelk;
using namespace zelk::zelkcrypt;

// Checks what a ZelkKey logs and what its construction leaves usable, with a LogCapture that is
// opened before the action and read after it. Where the capture is opened decides whether the
// constructor's banners fall into it or only the lines of readP12. The tests share the logger
// zelk.security.key, so the one that turns tracing off has to turn it on again. A key store that
// readP12 returns belongs to the caller, who frees it with PKCS12_free.
TEST(ZelkKeyFrame, BannersWithAndWithoutSession) {
    ZelkOpenSSL s;
    zelk::testing::LogCapture cap;
    {
        ZelkKey k(&s);
        EXPECT_EQ(k.session, &s);
        ZelkKey copy(k);
        EXPECT_EQ(copy.session, &s);
    }
    // The inner scope has ended, so both destructors have run: copy goes first, then k, which
    // gives six records for two objects.
    std::vector<LogKind> kinds;
    for (const auto& r : cap.records()) {
        kinds.push_back(r.kind);
        EXPECT_EQ(r.message, "ZelkKey");
        EXPECT_EQ(r.category, "zelk.security.key");
    }
    // The copy writes only destructor banners.
    EXPECT_EQ(kinds, (std::vector<LogKind>{LogKind::CtorBegin, LogKind::CtorEnd, LogKind::DtorBegin, LogKind::DtorEnd,
                                           LogKind::DtorBegin, LogKind::DtorEnd}))
        << cap.dump();
}

TEST(ZelkKeyFrame, WithoutSessionRegistersAlgorithms) {
    ZelkKey k;
    EXPECT_EQ(k.session, nullptr);
    // The key-store file form needs RC2-40 from the legacy provider.
    EVP_CIPHER* rc2 = EVP_CIPHER_fetch(nullptr, "RC2-40-CBC", nullptr);
    EXPECT_NE(rc2, nullptr);
    EVP_CIPHER_free(rc2);
    PKCS12* p12 = k.readP12(keytest::key("a.p12"));
    ASSERT_NE(p12, nullptr);
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    EXPECT_EQ(PKCS12_parse(p12, keytest::kPin, &key, &cert, nullptr), 1);
    EVP_PKEY_free(key);
    X509_free(cert);
    PKCS12_free(p12);
}

TEST(ZelkKeyFrame, TracingOffWritesNoBanners) {
    // A missing logger would write nothing either, so the empty capture below only means something
    // if the logger exists.
    ASSERT_NE(Logger::getInstance("zelk.security.key"), nullptr);
    zelk::testing::setLevel("zelk.security.key", LogLevel::Info);
    zelk::testing::LogCapture cap;
    { ZelkKey k; }
    EXPECT_TRUE(cap.records().empty()) << cap.dump();
    zelk::testing::setLevel("zelk.security.key", LogLevel::Trace);
}

TEST(ZelkKeyFrame, ReadP12StartAndEndLines) {
    ZelkKey k;
    zelk::testing::LogCapture cap;
    PKCS12* p12 = k.readP12(keytest::key("a.p12"));
    ASSERT_NE(p12, nullptr);
    auto lines = cap.withContext("readP12file");
    ASSERT_EQ(lines.size(), 2u) << cap.dump();
    EXPECT_EQ(lines[0].message, "* * *  START  * * *");
    EXPECT_EQ(lines[0].value, 99);
    EXPECT_EQ(lines[0].code, 99);
    char expected[64];
    // The width is two digits per pointer byte: with 8-byte pointers, address 0x5581a0 is expected
    // as 0x00000000005581A0.
    std::snprintf(expected, sizeof expected, "* * *   END   * * *     0x%0*" PRIXPTR, static_cast<int>(2 * sizeof(void*)), reinterpret_cast<uintptr_t>(static_cast<void*>(p12)));
    EXPECT_EQ(lines[1].message, expected);
    EXPECT_EQ(lines[1].code, 99);
    PKCS12_free(p12);
}

TEST(ZelkKeyFrame, ReadP12WithoutPinAndOfBadFiles) {
    zelk::test::TempDir dir;
    zelk::test::writeFile(dir.file("junk.p12"), "not a key store");
    ZelkKey k;
    // Nothing is verified: a key store reads whatever its PIN.
    PKCS12* p12 = k.readP12(keytest::key("b.p12"));
    EXPECT_NE(p12, nullptr);
    PKCS12_free(p12);
    // A missing file, unparsable bytes, a folder and an empty path all end in a null result.
    for (const std::string& path : {dir.file("missing.p12"), dir.file("junk.p12"), dir.path(), std::string()})
        EXPECT_EQ(k.readP12(path), nullptr) << path;
}

/*
 * Checks the OpenSSL session class: its log banners, how it empties OpenSSL's per-thread error
 * queue into the trace log, which ciphers it makes available, and how it writes Base64 dumps. The
 * queue tests raise errors by hand, trigger a drain by a direct call or by a destructor, and then
 * look at the capture or at ERR_peek_error. The dump tests write into a temporary folder and
 * compare content, line layout, file mode and what remains there. Logger levels and the error
 * queue outlive a single test, so what one test leaves in them reaches the next.
 */
#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/evperr.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>

#include <zelkcrypt/zelkopenssl.h>
#include <zelkutil/files.h>

#include "support/earlyreader.h"
#include "support/planted.h"
#include "support/tempdir.h"

using namespace zelk;
using namespace zelk::zelkcrypt;

TEST(ZelkOpenSSL, BannersAndEmptyDrain) {
    zelk::testing::LogCapture cap;
    { ZelkOpenSSL s; }
    std::vector<LogKind> kinds;
    for (const auto& r : cap.records()) kinds.push_back(r.kind);
    // The Enter and Leave pair between the destructor's banners is the drain; with an empty queue
    // it writes no Trace record in between.
    EXPECT_EQ(kinds, (std::vector<LogKind>{LogKind::CtorBegin, LogKind::CtorEnd, LogKind::DtorBegin, LogKind::Enter,
                                           LogKind::Leave, LogKind::DtorEnd}))
        << cap.dump();
    EXPECT_EQ(cap.records()[0].message, "ZelkOpenSSL");
    EXPECT_EQ(cap.records()[3].message, "ZelkOpenSSL::readOpenSSLErrorStack");
    EXPECT_EQ(cap.records()[0].category, "zelk.security.key");
}

TEST(ZelkOpenSSL, TwoErrorsGiveTwoTraceLinesOldestFirst) {
    ZelkOpenSSL s;
    // Whatever the constructor or an earlier test left in this thread's queue would add lines and
    // shift the two indexes below.
    ERR_clear_error();
    ERR_raise(ERR_LIB_PKCS12, PKCS12_R_MAC_VERIFY_FAILURE);
    ERR_raise(ERR_LIB_EVP, EVP_R_BAD_DECRYPT);
    zelk::testing::LogCapture cap;
    s.readOpenSSLErrorStack();
    auto lines = cap.ofKind(LogKind::Trace);
    ASSERT_EQ(lines.size(), 2u) << cap.dump();
    EXPECT_NE(lines[0].message.find("mac verify failure"), std::string::npos) << lines[0].message;
    EXPECT_EQ(lines[0].message.rfind("error:", 0), 0u);
    EXPECT_NE(lines[1].message.find("bad decrypt"), std::string::npos) << lines[1].message;
    EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST(ZelkOpenSSL, DrainWithTracingOffWritesNothingButEmpties) {
    ZelkOpenSSL s;
    zelk::testing::setLevel("zelk.security.key", LogLevel::Info);
    ERR_raise(ERR_LIB_EVP, EVP_R_BAD_DECRYPT);
    zelk::testing::LogCapture cap;
    s.readOpenSSLErrorStack();
    EXPECT_TRUE(cap.records().empty());
    EXPECT_EQ(ERR_peek_error(), 0u);
    // The level belongs to the category, not to this test, so later tests in the same process
    // would miss their trace records without this.
    zelk::testing::setLevel("zelk.security.key", LogLevel::Trace);
}

TEST(ZelkOpenSSL, CopyRegistersNothingButDrains) {
    ZelkOpenSSL s;
    // The capture starts after s is built, and the counts are read while s still lives, so the one
    // DtorBegin and the one Trace line come from the copy.
    zelk::testing::LogCapture cap;
    {
        ZelkOpenSSL copy(s);
        EXPECT_EQ(copy.logger, s.logger);
        ERR_raise(ERR_LIB_EVP, EVP_R_BAD_DECRYPT);
    }
    EXPECT_EQ(cap.ofKind(LogKind::CtorBegin).size(), 0u);
    EXPECT_EQ(cap.ofKind(LogKind::DtorBegin).size(), 1u);
    EXPECT_EQ(cap.ofKind(LogKind::Trace).size(), 1u);
}

TEST(ZelkOpenSSL, LegacyAndDefaultAlgorithmsAvailable) {
    ZelkOpenSSL s;
    // RC2-40-CBC comes from OpenSSL 3's legacy provider, DES-EDE3-CBC from the default one.
    // Loading a provider explicitly turns off the automatic loading of the default, so a session
    // that loaded legacy alone would lose the second cipher.
    EVP_CIPHER* rc2 = EVP_CIPHER_fetch(nullptr, "RC2-40-CBC", nullptr);
    EVP_CIPHER* des3 = EVP_CIPHER_fetch(nullptr, "DES-EDE3-CBC", nullptr);
    EXPECT_NE(rc2, nullptr);
    EXPECT_NE(des3, nullptr);
    EVP_CIPHER_free(rc2);
    EVP_CIPHER_free(des3);
}

// The exported writer refuses what is not this user's own regular file and
// leaves it as it was.
TEST(ZelkOpenSSL, Base64DumpRefusesWhatIsNotItsOwnFile) {
    for (zelk::test::PlantKind kind : zelk::test::allPlantKinds()) {
        if (!zelk::test::Planted::unsupported(kind).empty()) continue;  // the envelope tests report the skip
        SCOPED_TRACE(zelk::test::plantKindName(kind));
        zelk::test::TempDir dir;
        zelk::test::Planted planted(kind, dir.file("dump.b64"));
        EXPECT_FALSE(ZelkOpenSSL::writeBase64encoded2file(reinterpret_cast<const unsigned char*>("geheim"), 6,
                                                          dir.file("dump.b64")));
        EXPECT_TRUE(planted.untouched());
    }
}

struct DumpCase {
    size_t length;
    std::string expected;  // line layout: lengths of the lines
};

TEST(ZelkOpenSSL, Base64DumpLayout) {
    zelk::test::TempDir dir;
    std::string path = dir.file("dump.b64");
    EXPECT_FALSE(ZelkOpenSSL::writeBase64encoded2file(reinterpret_cast<const unsigned char*>("x"), 1, ""));
    EXPECT_FALSE(ZelkOpenSSL::writeBase64encoded2file(reinterpret_cast<const unsigned char*>("x"), 1,
                                                      dir.file("missing/dump")));
    ASSERT_TRUE(ZelkOpenSSL::writeBase64encoded2file(nullptr, 0, path));
    EXPECT_EQ(zelk::test::readFile(path), "");
    EXPECT_EQ(zelk::test::fileMode(path), 0600);

    std::string data(48, 'A');
    ASSERT_TRUE(ZelkOpenSSL::writeBase64encoded2file(reinterpret_cast<const unsigned char*>(data.data()), 48, path));
    std::string text = zelk::test::readFile(path);
    // 48 bytes are 16 groups of three, so 64 characters fill one line exactly; the newline after
    // it makes 65, with no empty line following.
    ASSERT_EQ(text.size(), 65u);
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(text.substr(0, 4), "QUFB");

    std::string more(100, 'z');
    ASSERT_TRUE(ZelkOpenSSL::writeBase64encoded2file(reinterpret_cast<const unsigned char*>(more.data()), 100, path));
    text = zelk::test::readFile(path);
    // 100 bytes: 136 characters, a line of 64, one of 64 and one of 8.
    ASSERT_EQ(text.size(), 136u + 3u);
    EXPECT_EQ(text[64], '\n');
    EXPECT_EQ(text[129], '\n');
    EXPECT_EQ(text.back(), '\n');
}

// The user's own dump file, left readable by others: a reader that opened it
// before the dump gets none of the new text through its descriptor, and the
// path holds a fresh owner-only file with nothing else left beside it.
TEST(ZelkOpenSSL, Base64DumpUnreachableThroughAnEarlierDescriptor) {
    zelk::test::TempDir dir;
    // The folder has to be open to others, or a reader running as another user could not reach the
    // file at all.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const std::string path = dir.file("dump.b64");
    const std::string old = "alter Inhalt\n";
    zelk::test::writeFile(path, old);
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    zelk::test::EarlyReader reader(path);
    ASSERT_TRUE(reader.opened()) << (reader.foreign() ? "as nobody" : "as this user");

    ASSERT_TRUE(ZelkOpenSSL::writeBase64encoded2file(reinterpret_cast<const unsigned char*>("geheimer Klartext"), 17,
                                                     path));
    EXPECT_EQ(zelk::test::readFile(path), "Z2VoZWltZXIgS2xhcnRleHQ=\n");
    EXPECT_EQ(zelk::test::fileMode(path), 0600);
    // The old text still comes out of the early descriptor, which shows that the path was given a
    // new file and the old one was not overwritten in place.
    EXPECT_EQ(reader.readAll(), old);
    EXPECT_EQ(DirReader(dir.path(), "*").getFiles(), std::vector<std::string>{"dump.b64"});
}

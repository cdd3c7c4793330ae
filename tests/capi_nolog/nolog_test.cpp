// The exported C functions with no "zelk.crypt" logger give the same results.
#include <cstring>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <zelkcrypt/capi.h>
#include <zelkcrypt/kodiertedaten.h>
#include <zelkcrypt/pse.h>
#include <zelkutil/files.h>
#include <zelkutil/logger.h>
#include <zelkcrypt/zelkzertifikatparameter.h>

#include "support/fixtures.h"
#include "support/tempdir.h"

using namespace zelk;

// Runs the exported C functions in a process that has no "zelk.crypt" logger and compares return
// codes, texts and output files with fixed values. The first test pins that precondition; with a
// logger registered, the rest would say nothing about running without one. Tests that write files
// do so in a TempDir. The longest test is a chain on one key store, in which create, check, PIN
// change, export, encrypt and decrypt build on the files and the PIN left by earlier steps.
TEST(CapiNoLogger, NoLoggerExists) { EXPECT_EQ(Logger::getInstance("zelk.crypt"), nullptr); }

TEST(CapiNoLogger, PseTypeAndTexts) {
    zelk::test::TempDir dir;
    EXPECT_EQ(getPseType(dir.path().c_str()), PSE_TYPE_EMPTY_FOLDER);
    EXPECT_EQ(getPseType(nullptr), PSE_TYPE_QVANTOR);
    EXPECT_EQ(getPseType(zelk::test::dataPath("keys/pse_a").c_str()), PSE_TYPE_ZELK);
    ASSERT_EQ(::mkdir(dir.file("PSE").c_str(), 0700), 0);
    EXPECT_FALSE(isZElK_PSE(dir.path().c_str()));
    // Both files are empty and the answer still turns to true: the check goes by the presence of
    // the two files, not by their content. The bare PSE folder above was not enough.
    zelk::test::writeFile(dir.file("PSE/zelk_private.p12"), "");
    zelk::test::writeFile(dir.file("PSE/zelk_public.cer"), "");
    EXPECT_TRUE(isZElK_PSE(dir.path().c_str()));

    char buf[100];
    // Passed by pointer, and on entry it holds the capacity of buf, here 100.
    unsigned int len = sizeof buf;
    EXPECT_EQ(translateZelkcryptRC(0, buf, &len), 0);
    EXPECT_STREQ(buf, "zelkcrypt: Kein Fehler");
}

TEST(CapiNoLogger, MemoryDetection) {
    const std::string pem = zelk::test::readFile(zelk::test::dataPath("keys/a.cert.pem"));
    const auto k = zelk::zelkcrypt::KodierteDaten::detektiereKodierung(pem.data(), static_cast<unsigned>(pem.size()));
    EXPECT_EQ(k.getKodierung(), zelk::zelkcrypt::KodierteDaten::KODIERUNG_PEM);
    EXPECT_TRUE(k.istPem("CERTIFICATE"));
}

// The host's whole road through the shared library, with nothing to log to.
TEST(CapiNoLogger, HostRoadGivesTheSameResults) {
    zelk::test::TempDir dir;
    // Two paths on purpose: the P12_*_PSE calls take the parent and work on the PSE folder below
    // it, while P7_envelopedDecrypt_PSE wants the PSE folder itself. Giving it the parent ends in
    // 0x120002, as the last decrypt shows.
    const std::string parent = dir.path(), pse = dir.file("PSE");
    zelk::zelkcrypt::ZelkZertifikatParameter params(1);
    params.generiereSeriennummerUndGueltigkeit();
    params.setzeSubjektName("Test Host");

    ASSERT_EQ(P12_create_PSE(parent.c_str(), "123456", &params), 0);
    // A second create on the same parent is refused, and the check that follows shows that the
    // first store still opens with its PIN.
    EXPECT_EQ(P12_create_PSE(parent.c_str(), "123456", &params), 610201207);
    EXPECT_TRUE(isZElK_PSE(parent.c_str()));
    EXPECT_EQ(P12_check_PSE(parent.c_str(), "123456"), 0);
    EXPECT_EQ(P12_changePin_PSE(parent.c_str(), "123456", "654321"), 0);
    EXPECT_EQ(P12_check_PSE(parent.c_str(), "123456"), 0x22000);
    const std::string cer = dir.file("out.cer");
    EXPECT_EQ(P12_getX509_PSE(cer.c_str(), parent.c_str()), 0);
    EXPECT_TRUE(isX509bin(cer.c_str()));
    const std::string plain = dir.file("p"), env = dir.file("e"), back = dir.file("b");
    zelk::test::writeFile(plain, "Daten");
    EXPECT_EQ(P7_envelopedEncrypt(plain.c_str(), env.c_str(), cer.c_str(), 0), 0);
    EXPECT_EQ(P7_envelopedDecrypt_PSE(env.c_str(), back.c_str(), pse.c_str(), "654321"), 0);
    EXPECT_EQ(zelk::test::readFile(back), "Daten");
    EXPECT_EQ(P7_envelopedDecrypt_PSE(env.c_str(), back.c_str(), parent.c_str(), "654321"), 0x120002);

    // Conversion into a second parent, and once more.
    zelk::test::TempDir other;
    const std::string certA = zelk::test::readFile(zelk::test::dataPath("keys/a.cert.pem"));
    const std::string keyA = zelk::test::readFile(zelk::test::dataPath("keys/a.key.pem"));
    EXPECT_EQ(KonvertiereWKey(certA, keyA, "123456", other.path()), 0);
    EXPECT_EQ(KonvertiereWKey(certA, keyA, "123456", other.path()), 610201204);
    const std::string keyB = zelk::test::readFile(zelk::test::dataPath("keys/b.key.pem"));
    zelk::test::TempDir third;
    // Certificate a and key b do not belong together. The refusal must come without leaving a PSE
    // folder behind, or a later attempt would find one in its way.
    EXPECT_EQ(KonvertiereWKey(certA, keyB, "123456", third.path()), 610201016);
    EXPECT_EQ(pathExists(third.file("PSE")), 0);
}

TEST(CapiNoLogger, MissingArguments) {
    // Most null arguments here give 610001222, but the two _PSE functions answer with codes of
    // their own, 0x20001 and 0x120001, so a caller cannot test for a single value.
    EXPECT_EQ(P12_create("c", nullptr, "123456", nullptr), 610001222);
    EXPECT_FALSE(isX509bin(nullptr));
    EXPECT_EQ(P12_check(nullptr, "x", "123456"), 610001222);
    EXPECT_EQ(P7_envelopedDecrypt(nullptr, "o", "x", "123456"), 610001222);
    EXPECT_EQ(DES3_decrypt("x", "o", nullptr), 610001222);
    EXPECT_EQ(P12_check_PSE(nullptr, "123456"), 0x20001);
    EXPECT_EQ(P7_envelopedDecrypt_PSE("i", "o", nullptr, "123456"), 0x120001);
}

TEST(CapiNoLogger, RsapemForm) {
    const std::string rsapem = zelk::test::dataPath("capi/a.cert.rsapem");
    EXPECT_FALSE(isX509bin(rsapem.c_str()));
    zelk::test::TempDir dir;
    // The output path comes first, then the source. The result has to equal the DER fixture byte
    // for byte.
    EXPECT_EQ(X509_convertFromRsapem(dir.file("a.der").c_str(), rsapem.c_str()), 0);
    EXPECT_EQ(zelk::test::readFile(dir.file("a.der")), zelk::test::readFile(zelk::test::dataPath("keys/a.cert.der")));
}

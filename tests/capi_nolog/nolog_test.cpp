// The exported C functions with no "zelk.crypt" logger give the same results.
#include <cstring>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <zelkcrypt/capi.h>
#include <zelkcrypt/kodiertedaten.h>
#include <zelkcrypt/pse.h>
#include <zelkutil/logger.h>

#include "support/fixtures.h"
#include "support/tempdir.h"

using namespace zelk;

TEST(CapiNoLogger, NoLoggerExists) { EXPECT_EQ(Logger::getInstance("zelk.crypt"), nullptr); }

TEST(CapiNoLogger, PseTypeAndTexts) {
    zelk::test::TempDir dir;
    EXPECT_EQ(getPseType(dir.path().c_str()), PSE_TYPE_EMPTY_FOLDER);
    EXPECT_EQ(getPseType(nullptr), PSE_TYPE_QVANTOR);
    EXPECT_EQ(getPseType(zelk::test::dataPath("keys/pse_a").c_str()), PSE_TYPE_ZELK);
    ASSERT_EQ(::mkdir(dir.file("PSE").c_str(), 0700), 0);
    EXPECT_FALSE(isZElK_PSE(dir.path().c_str()));
    zelk::test::writeFile(dir.file("PSE/zelk_private.p12"), "");
    zelk::test::writeFile(dir.file("PSE/zelk_public.cer"), "");
    EXPECT_TRUE(isZElK_PSE(dir.path().c_str()));

    char buf[100];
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

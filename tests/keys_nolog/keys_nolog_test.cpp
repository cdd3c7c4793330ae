// Without a key logger every operation works and writes nothing.
#include <gtest/gtest.h>

#include <zelkcrypt/zelkkey.h>

#include "crypt/security/zelkkey_internal.h"
#include "support/fixtures.h"
#include "support/tempdir.h"

using namespace zelk;
using namespace zelk::zelkcrypt;

namespace {
// Runs reading, identification and key store operations in an executable where getKeyLogger()
// returns null, and checks their results as well as the silence. Each test opens its LogCapture
// before the ZelkKey is built and reads it last, so the constructor is covered too.
std::string key(const std::string& n) { return zelk::test::dataPath("keys/" + n); }
}  // namespace

TEST(ZelkKeyNoLogger, ReadingAndIdentificationWork) {
    zelk::testing::LogCapture cap;
    EXPECT_EQ(getKeyLogger(), nullptr);
    ZelkKey k;
    PKCS12* p12 = k.readP12(key("a.p12"));
    EXPECT_NE(p12, nullptr);
    PKCS12_free(p12);
    X509* x = k.readX509(key("a.cert.der"), CERT_ENCODING_DER);
    ASSERT_NE(x, nullptr);
    std::string fp, id;
    EXPECT_EQ(k.X509_getFingerprint(x, CERT_ENCODING_DER, fp, FP_ALGORITHM_MD5), 0);
    // An MD5 digest has 16 bytes, written as two hex digits each.
    EXPECT_EQ(fp.size(), 32u);
    EXPECT_EQ(k.X509_getKeyID(x, id), 0);
    EXPECT_EQ(id, "20200605140506789");
    X509_free(x);
    zelk::test::TempDir dir;
    EXPECT_EQ(k.X509_convertFromRsapem(dir.file("out"), dir.file("missing")), 0x120001);
    EXPECT_TRUE(cap.records().empty());
}

TEST(ZelkKeyNoLogger, KeyStoreOperationsWork) {
    zelk::testing::LogCapture cap;
    zelk::test::TempDir dir;
    ZelkKey k;
    ZelkZertifikatParameter p(1);
    p.generiereSeriennummerUndGueltigkeit();
    p.setzeSubjektOrganisation(nullptr, nullptr);
    ASSERT_EQ(k.P12_create(dir.file("c.cer"), dir.file("k.p12"), "1234", p, CERT_SIGALG_MD5), 0);
    EXPECT_EQ(k.P12_check(dir.file("c.cer"), dir.file("k.p12"), "1234"), 0);
    EXPECT_EQ(k.P12_changePin(dir.file("k.p12"), "1234", "5678"), 0);
    // Reading with 5678 also shows that the PIN change before it took effect, so the order of
    // these calls matters.
    EXPECT_EQ(k.P12_getX509(dir.file("x.cer"), dir.file("k.p12"), "5678"), 0);
    EXPECT_EQ(k.getRSA_size(dir.file("k.p12"), true, "5678"), 256);
    // The arguments are those of the first creation, but c.cer and k.p12 exist by now.
    EXPECT_EQ(k.P12_create(dir.file("c.cer"), dir.file("k.p12"), "1234", p, CERT_SIGALG_MD5), 610201016);
    std::string id;
    EXPECT_EQ(k.X509_getKeyID(dir.file("x.cer"), CERT_ENCODING_DER, id), 0);
    // The certificate went from p through the key store into x.cer, and its key ID is still the
    // subject serial number generated in p.
    EXPECT_EQ(id, p.getSubjektSeriennummer());
    EXPECT_TRUE(cap.records().empty());
}

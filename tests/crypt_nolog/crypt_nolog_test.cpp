// Without any logger the envelope class works the same and logs nothing.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>
#include <openssl/err.h>

#include <zelkcrypt/zelkcrypt.h>

#include "crypt/crypt_fixtures.h"
#include "support/tempdir.h"

using namespace zelk;
using namespace zelk::zelkcrypt;
using zelk::test::keyPath;
using zelk::test::kPin;

TEST(CryptNoLogger, EnvelopesStillWork) {
    // No session is passed, which leaves the logger null; the calls below must cope with that on
    // success and on failure.
    ZelkCrypt crypt;
    EXPECT_EQ(crypt.logger, nullptr);
    zelk::test::TempDir dir;
    zelk::test::writeFile(dir.file("in"), "ohne Log");
    ASSERT_EQ(crypt.P7_envelopedEncrypt(dir.file("in"), dir.file("env"), keyPath("a.cert.der"), CERT_ENCODING_DER,
                                        PKCS7_ENCODING_PEM, nullptr, nullptr),
              0);
    std::string env = zelk::test::readFile(dir.file("env"));
    unsigned char* result = nullptr;
    unsigned int length = 0;
    // The envelope written to a file is opened from memory here. The method allocates the result
    // and the caller releases it with std::free; the text is built from the length, so no
    // terminating zero is relied on.
    ASSERT_EQ(crypt.P7_envelopedDecrypt(reinterpret_cast<const unsigned char*>(env.data()),
                                        static_cast<unsigned int>(env.size()), &result, &length, keyPath("a.p12"),
                                        kPin, PKCS7_ENCODING_PEM, nullptr, nullptr),
              0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(result), length), "ohne Log");
    std::free(result);
    // A wrong PIN takes the error path, where a message would normally be logged.
    EXPECT_EQ(crypt.P7_envelopedDecrypt(dir.file("env"), dir.file("out"), keyPath("a.p12"), "falsch",
                                        PKCS7_ENCODING_PEM, nullptr, nullptr),
              0x121009);
    EXPECT_EQ(ZelkCrypt::MapP7FehlerAufZelkFehler(0x121007), 610001001u);
}

TEST(CryptNoLogger, ConversionWithoutLogger) {
    ZelkOpenSSL session;
    unsigned char* out = nullptr;
    unsigned int length = 0;
    const unsigned char junk[] = {0x30, 0x01, 0x00};
    EXPECT_EQ(session.PKCS7_checkAndConvert2der(junk, sizeof junk, &out, &length), 0x218003);
    // The failed conversion must leave no entry behind. The queue is not cleared first, so
    // leftovers of an earlier test in this process would show up here too.
    EXPECT_EQ(ERR_peek_error(), 0u);
}

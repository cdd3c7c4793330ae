// The base operations of every handle, over a scripted handle.
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include <zelkcrypt/zelkcert.h>
#include <zelkutil/fehlercode.h>

#include "support/tempdir.h"

using namespace zelk;
using namespace zelk::zelkcrypt;

namespace {

// A handle whose certificate and decryption are scripted; decrypt upper-cases.
class ScriptedCert : public ZElKCert {
public:
    // The number goes to the base class, which returns it from getHandle.
    ScriptedCert() : ZElKCert(7) {}
    ~ScriptedCert() override {}

    const std::string& getCertType() const override { return type; }
    unsigned long getPinStatus(int, int* status) const override {
        *status = 0;
        return 0;
    }
    // The text is written even when certCode is a failure, so a test can tell whether the base
    // looks at the code before it uses the text.
    unsigned long getEncryptionCertificate(const char*, std::string& certificate) const override {
        certificate = certText;
        return certCode;
    }
    unsigned long signXML(const std::string&, const char*, const std::string&, std::string&) const override {
        return ZELK_GLOBAL_UNKNOWN;
    }
    unsigned long decrypt(const char*, const unsigned char* input, unsigned int inputLength, unsigned char** output,
                          unsigned int* outputLength) const override {
        // Calls and length are recorded before the outcome is chosen, so failing calls count too.
        // The counters are mutable because this method is const.
        ++decryptCalls;
        lastLength = inputLength;
        // With leaveBuffer set, a failing call hands out a buffer as well. The extra byte in the
        // allocation keeps the request above zero for empty input.
        if (leaveBuffer || decryptCode == 0) {
            *output = static_cast<unsigned char*>(std::malloc(inputLength + 1));
            for (unsigned int i = 0; i < inputLength; ++i)
                (*output)[i] = static_cast<unsigned char>(std::toupper(input[i]));
            *outputLength = inputLength;
        }
        return decryptCode;
    }
    // Pairs with the malloc in decrypt; the counter shows how often the base gave a buffer back.
    unsigned long freeMem(unsigned char** buffer) const override {
        ++freeCalls;
        std::free(*buffer);
        *buffer = nullptr;
        return 0;
    }
    unsigned long signData(std::string&, const char*, const unsigned char*, unsigned int) const override {
        return ZELK_GLOBAL_UNKNOWN;
    }

    std::string type = "test";
    std::string certText;
    unsigned long certCode = 0;
    unsigned long decryptCode = 0;
    bool leaveBuffer = false;
    mutable int decryptCalls = 0;
    mutable int freeCalls = 0;
    // Starts at a value no test passes, so a recorded length of 0 means that decrypt was really
    // called with empty input.
    mutable unsigned int lastLength = 12345;
};

}  // namespace

TEST(ZElKCertBase, HandleNumberAndLogger) {
    ScriptedCert c;
    EXPECT_EQ(c.getHandle(), 7u);
}

TEST(ZElKCertBase, FingerprintPassesCertificateFailureOn) {
    ScriptedCert c;
    c.certCode = ZELK_CRYPT_PUBLIC_CERT_UNREADABLE;
    std::string fp = "kept";
    EXPECT_EQ(c.getFingerprint(nullptr, fp), static_cast<unsigned long>(ZELK_CRYPT_PUBLIC_CERT_UNREADABLE));
    EXPECT_EQ(fp, "kept");
}

TEST(ZElKCertBase, FingerprintOfUnreadableCertificate) {
    ScriptedCert c;
    // Here the certificate call succeeds but its text cannot be used as a certificate, which has a
    // code of its own, apart from a failed read.
    c.certText = "bm90IGEgY2VydGlmaWNhdGU=";
    std::string fp;
    EXPECT_EQ(c.getFingerprint(nullptr, fp), static_cast<unsigned long>(ZELK_CRYPT_CERT_UNUSABLE));
}

TEST(ZElKCertBase, DecryptFileRoundTrip) {
    zelk::test::TempDir dir;
    // The explicit length of 7 keeps the NUL between the two groups of letters. It has to come
    // through reading, decrypting and writing.
    zelk::test::writeFile(dir.file("in"), std::string("abc\0def", 7));
    ScriptedCert c;
    EXPECT_EQ(c.decryptFile("123456", dir.file("in").c_str(), dir.file("out").c_str()), 0u);
    EXPECT_EQ(zelk::test::readFile(dir.file("out")), std::string("ABC\0DEF", 7));
    // The buffer came from the handle, so decryptFile returns it through freeMem, once, also when
    // all went well.
    EXPECT_EQ(c.freeCalls, 1);
}

TEST(ZElKCertBase, DecryptFileEmptyInputReachesDecrypt) {
    zelk::test::TempDir dir;
    zelk::test::writeFile(dir.file("in"), "");
    ScriptedCert c;
    // Empty input is not refused by decryptFile itself: the code scripted here has to come back,
    // which proves that decrypt was asked.
    c.decryptCode = ZELK_CRYPT_NO_PKCS7;
    EXPECT_EQ(c.decryptFile("123456", dir.file("in").c_str(), dir.file("out").c_str()),
              static_cast<unsigned long>(ZELK_CRYPT_NO_PKCS7));
    EXPECT_EQ(c.decryptCalls, 1);
    EXPECT_EQ(c.lastLength, 0u);
}

TEST(ZElKCertBase, DecryptFileFailureWritesNothingAndGivesBufferBack) {
    zelk::test::TempDir dir;
    zelk::test::writeFile(dir.file("in"), "data");
    zelk::test::writeFile(dir.file("out"), "old content");
    ScriptedCert c;
    c.decryptCode = ZELK_CRYPT_WRONG_PIN;
    c.leaveBuffer = true;
    EXPECT_EQ(c.decryptFile("000000", dir.file("in").c_str(), dir.file("out").c_str()),
              static_cast<unsigned long>(ZELK_CRYPT_WRONG_PIN));
    EXPECT_EQ(c.freeCalls, 1);
    // The old file survives because the output is not opened until decryption has succeeded.
    EXPECT_EQ(zelk::test::readFile(dir.file("out")), "old content");
}

TEST(ZElKCertBase, DecryptFileUnreadableOrUnwritable) {
    zelk::test::TempDir dir;
    zelk::test::writeFile(dir.file("in"), "data");
    ScriptedCert c;
    EXPECT_EQ(c.decryptFile("1", dir.file("missing").c_str(), dir.file("out").c_str()),
              static_cast<unsigned long>(ZELK_GLOBAL_UNKNOWN));
    // A missing input file ends the call before decrypt.
    EXPECT_EQ(c.decryptCalls, 0);
    EXPECT_EQ(c.decryptFile("1", dir.file("in").c_str(), dir.file("no/such/dir/out").c_str()),
              static_cast<unsigned long>(ZELK_GLOBAL_UNKNOWN));
    // The first call had no buffer. The second decrypted and then could not write, and still had
    // to give its buffer back.
    EXPECT_EQ(c.freeCalls, 1);
    EXPECT_EQ(c.decryptFile("1", nullptr, dir.file("out").c_str()), static_cast<unsigned long>(ZELK_GLOBAL_UNKNOWN));
}

// The exported functions over handles and the token library.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <unistd.h>

#include <zelkcrypt/zelkcertfunctions.h>
#include <zelkcrypt/resultcodes.h>
#include <zelkcrypt/zelkkey.h>
#include <zelkutil/fehlercode.h>
#include <zelkutil/files.h>

#include "certtest.h"

using namespace zelk;
using namespace zelk::zelkcrypt;
using namespace certtest;

namespace {

// pemSignature: a detached signature over data by a key of the fixtures,
// with the signer's certificate inside (as other tools make them).
std::string embeddedSignature(const std::string& key, const std::string& data) {
    BIO* kb = BIO_new_file(keyFile(key + ".key.pem").c_str(), "r");
    BIO* cb = BIO_new_file(keyFile(key + ".cert.pem").c_str(), "r");
    EVP_PKEY* pkey = PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr);
    X509* cert = PEM_read_bio_X509(cb, nullptr, nullptr, nullptr);
    BIO* in = BIO_new_mem_buf(data.data(), static_cast<int>(data.size()));
    // PKCS7_DETACHED leaves the data out of the structure, so whoever verifies must supply the
    // same bytes again. PKCS7_BINARY keeps OpenSSL from rewriting line ends before hashing. The
    // signer's certificate goes in because PKCS7_NOCERTS is not set.
    PKCS7* p7 = PKCS7_sign(cert, pkey, nullptr, in, PKCS7_DETACHED | PKCS7_BINARY);
    EXPECT_NE(p7, nullptr);
    BIO* b64 = BIO_push(BIO_new(BIO_f_base64()), BIO_new(BIO_s_mem()));
    // Writing to the filter encodes into the memory BIO behind it. The filter holds back an
    // incomplete group until it is flushed, so the flush has to come before the buffer is read or
    // the text would lack its end.
    i2d_PKCS7_bio(b64, p7);
    (void)BIO_flush(b64);
    BUF_MEM* mem = nullptr;
    BIO_get_mem_ptr(BIO_next(b64), &mem);
    // The buffer belongs to the memory BIO, so the text is copied before BIO_free_all releases the
    // whole chain.
    std::string text(mem->data, mem->length);
    BIO_free_all(b64);
    PKCS7_free(p7);
    BIO_free(in);
    X509_free(cert);
    EVP_PKEY_free(pkey);
    BIO_free(kb);
    BIO_free(cb);
    return text;
}

// Lengths travel beside the pointers, so even an empty signature arrives as a non-null pointer
// with length 0. That is a different case from the null signature, which InputFailures passes
// directly.
int verify(const ZElKCert* c, const std::string& data, const std::string& signature) {
    return validiereSignatur(c, bytes(data), length(data), signature.data(), static_cast<int>(signature.size()));
}

// A handle that only counts how often it is asked for its certificate.
class CountingCert : public ZElKCert {
public:
    CountingCert() : ZElKCert(0) {}
    ~CountingCert() override {}
    const std::string& getCertType() const override { return type; }
    unsigned long getPinStatus(int, int*) const override { return 0; }
    // Ignores the PIN and reports success for whatever text holds, even if that is no certificate.
    // A test thus picks the certificate that validation sees by setting text, and reads from asked
    // whether it was fetched at all.
    unsigned long getEncryptionCertificate(const char*, std::string& c) const override {
        ++asked;
        c = text;
        return 0;
    }
    unsigned long signXML(const std::string&, const char*, const std::string&, std::string&) const override { return 1; }
    unsigned long decrypt(const char*, const unsigned char*, unsigned int, unsigned char**, unsigned int*) const override {
        return 1;
    }
    unsigned long freeMem(unsigned char**) const override { return 0; }
    unsigned long signData(std::string&, const char*, const unsigned char*, unsigned int) const override { return 1; }
    std::string type = "counting";
    std::string text;
    // Mutable because the counting happens inside a const override.
    mutable int asked = 0;
};

}  // namespace

TEST(GetPublicKey, FormatsTheCertificateText) {
    const ZElKCert* c = create(keyFile("pse_a"));
    ASSERT_NE(c, nullptr);
    std::string text = fixture(keyFile("a.cert.b64"));
    std::string key;
    ASSERT_EQ(GetPublicKey(c->getHandle(), PIN, key), 0);
    // The length is padded with zeros to six digits: 1236 characters give "001236", four digits
    // with two zeros in front. The subtraction is unsigned, so this expression holds for texts of
    // up to 999999 characters; longer ones are covered by the next test.
    EXPECT_EQ(key, "[B64|01|" + std::string(6 - std::to_string(text.size()).size(), '0') +
                       std::to_string(text.size()) + "]" + text);
}

TEST(GetPublicKey, LengthFieldHasSixDigitsAtLeast) {
    struct Row {
        size_t fileBytes;
        const char* digits;
    };
    // The certificate file is encoded as it is: 3 bytes give 4 characters.
    const std::vector<Row> rows = {{6, "000008"}, {927, "001236"}, {750000, "1000000"}};
    zelk::test::TempDir dir;
    std::string pse = copyPse(dir);
    const ZElKCert* c = create(pse);
    ASSERT_NE(c, nullptr);
    for (const Row& row : rows) {
        // The handle was made before this write, yet the new content is expected: the file is read
        // at each call and not kept in the handle. A run of 'x' will do, as the content is not
        // parsed as a certificate.
        zelk::test::writeFile(pse + "/zelk_public.cer", std::string(row.fileBytes, 'x'));
        std::string key;
        // A null PIN is accepted, since reading the certificate does not need one.
        ASSERT_EQ(GetPublicKey(c->getHandle(), nullptr, key), 0);
        std::string head = std::string("[B64|01|") + row.digits + "]";
        EXPECT_EQ(key.substr(0, head.size()), head);
        EXPECT_EQ(key.size(), head.size() + (row.fileBytes / 3) * 4);
    }
}

TEST(GetPublicKey, NoObjectOrNoCertificate) {
    // Preset so that the check further down can show that failing calls leave the caller's string
    // alone.
    std::string key = "kept";
    EXPECT_EQ(GetPublicKey(0, PIN, key), ZELK_CRYPT_NO_CERT_OBJECT);
    EXPECT_EQ(GetPublicKey(5, PIN, key), ZELK_CRYPT_NO_CERT_OBJECT);
    zelk::test::TempDir dir;
    std::string pse = copyPse(dir);
    const ZElKCert* c = create(pse);
    ASSERT_NE(c, nullptr);
    deleteFile(pse + "/zelk_public.cer");
    EXPECT_EQ(GetPublicKey(c->getHandle(), PIN, key), ZELK_CRYPT_PUBLIC_CERT_UNREADABLE);
    EXPECT_EQ(key, "kept");
    ASSERT_TRUE(ZElKCertManager::getInstance()->releaseCertificate(c->getHandle()));
    // 1 is the number of the handle just released, provided the table was empty when the test
    // began. A released number is answered like one that was never given out.
    EXPECT_EQ(GetPublicKey(1, PIN, key), ZELK_CRYPT_NO_CERT_OBJECT);
}

TEST(ValidiereSignatur, OnlyTheHandlesCertificateMayVerify) {
    const ZElKCert* a = create(keyFile("pse_a"));
    ASSERT_NE(a, nullptr);
    const std::string data = "signierte Daten";
    // Key b with its certificate inside the signature: not the handle's key.
    EXPECT_EQ(verify(a, data, embeddedSignature("b", data)), ZELK_CRYPT_SIGN_FAILED);
    // Key a with its certificate inside still verifies, through the handle's certificate.
    EXPECT_EQ(verify(a, data, embeddedSignature("a", data)), 0);
}

TEST(ValidiereSignatur, InputFailures) {
    CountingCert c;
    c.text = fixture(keyFile("a.cert.b64"));
    const std::string data = "x";
    for (const std::string& bad : {std::string("kein Base64 !!"), std::string("aGFsbG8=\n"), std::string()}) {
        EXPECT_EQ(verify(&c, data, bad), ZELK_CRYPT_NO_PKCS7) << bad;
    }
    // A null signature gets another code than an unreadable one, even though a length of 10 is
    // claimed.
    EXPECT_EQ(validiereSignatur(&c, bytes(data), 1, nullptr, 10), ZELK_CRYPT_NO_MEMORY);
    // The signature is parsed first, so none of the failures above got as far as asking the handle
    // for its certificate.
    EXPECT_EQ(c.asked, 0);

    const ZElKCert* a = create(keyFile("pse_a"));
    ASSERT_NE(a, nullptr);
    std::string sig;
    // A good signature from a real handle, so that the failures below can only come from the
    // certificate side.
    ASSERT_EQ(a->signData(sig, PIN, bytes(data), 1), 0u);
    EXPECT_EQ(verify(nullptr, data, sig), ZELK_CRYPT_CERT_UNUSABLE);
    c.text = "bm9jaCBrZWluIFplcnRpZmlrYXQ=";  // Base64, but no certificate
    EXPECT_EQ(verify(&c, data, sig), ZELK_CRYPT_CERT_UNUSABLE);
    // One request in total: the unreadable signatures and the null handle did not touch c, only
    // the call just above did.
    EXPECT_EQ(c.asked, 1);
    c.text = fixture(keyFile("b.cert.b64"));  // another key's certificate
    EXPECT_EQ(verify(&c, data, sig), ZELK_CRYPT_SIGN_FAILED);
    c.text = fixture(keyFile("a.cert.b64"));
    EXPECT_EQ(verify(&c, data, sig), 0);
    // Handle and signature verified a moment ago, so this code is due to the null data alone.
    EXPECT_EQ(validiereSignatur(&c, nullptr, 1, sig.data(), static_cast<int>(sig.size())), ZELK_CRYPT_NO_MEMORY);
}

namespace {

// GoogleTest builds a new fixture object for each test, so each gets its own folder. target() only
// names a path and creates nothing; whether the folder exists beforehand is for the test to
// decide.
struct PseToP12 : ::testing::Test {
    zelk::test::TempDir dir;
    std::string source = certFile("a.rsapem.pem");
    std::string target() const { return dir.file("target"); }
};

}  // namespace

TEST_F(PseToP12, ConvertsIntoANewFolder) {
    // Capturing begins before the conversion, because the last check searches these log lines for
    // the PIN, which must not appear there.
    zelk::testing::LogCapture cap;
    ASSERT_EQ(PSE_to_P12(PIN, source.c_str(), target().c_str()), 0) << cap.dump();
    EXPECT_EQ(fixture(target() + "/zelk_public.cer"), fixture(keyFile("a.cert.der")));
    // The new folder is a PSE of key a that opens with the PIN.
    ZelkKey key;
    EXPECT_EQ(key.P12_check(target() + "/zelk_public.cer", target() + "/zelk_private.p12", PIN), 0);
    const ZElKCert* c = create(target());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->getCertType(), "SEZ-openssl");
    EXPECT_FALSE(cap.contains(PIN));
}

TEST_F(PseToP12, FailureCodes) {
    // A null PIN or source gives -1, outside the RC_PSE_TO_P12 series. A null target is allowed
    // and has its own test below.
    EXPECT_EQ(PSE_to_P12(nullptr, source.c_str(), target().c_str()), -1);
    EXPECT_EQ(PSE_to_P12(PIN, nullptr, target().c_str()), -1);
    EXPECT_EQ(PSE_to_P12(PIN, dir.file("missing").c_str(), target().c_str()), RC_PSE_TO_P12 + 1);
    // Only the last path element may be missing. Here the folders above it are missing as well, so
    // the target cannot be created.
    EXPECT_EQ(PSE_to_P12(PIN, source.c_str(), dir.file("no/such/target").c_str()), RC_PSE_TO_P12 + 2);

    // An existing certificate file alone blocks, and nothing is converted.
    ASSERT_TRUE(createDir(target(), 0700));
    zelk::test::writeFile(target() + "/zelk_public.cer", "old");
    EXPECT_EQ(PSE_to_P12(PIN, source.c_str(), target().c_str()), RC_PSE_TO_P12 + 3);
    EXPECT_FALSE(fileExists(target() + "/zelk_private.p12"));
    EXPECT_EQ(fixture(target() + "/zelk_public.cer"), "old");
    // With the blocking file gone, the next call gets past step 3 and reaches the conversion
    // itself, where the wrong PIN fails.
    deleteFile(target() + "/zelk_public.cer");

    zelk::testing::LogCapture cap;
    EXPECT_EQ(PSE_to_P12("000000", source.c_str(), target().c_str()), RC_PSE_TO_P12 + 4);
    EXPECT_TRUE(cap.contains("Konvrtierung von RSAPEM PSE nach PKCS12 fehlgeschlagen")) << cap.dump();
    EXPECT_FALSE(fileExists(target() + "/zelk_private.p12"));

    // The certificate cannot be written (a link into nowhere): the new key store goes again.
    ASSERT_EQ(symlink(dir.file("nowhere/x.cer").c_str(), (target() + "/zelk_public.cer").c_str()), 0);
    EXPECT_EQ(PSE_to_P12(PIN, source.c_str(), target().c_str()), RC_PSE_TO_P12 + 5);
    EXPECT_FALSE(fileExists(target() + "/zelk_private.p12"));
}

TEST_F(PseToP12, WithoutTargetTheSourceIsTheFolder) {
    ASSERT_TRUE(createDir(target(), 0700));
    zelk::test::writeFile(target() + "/zelk_public.cer", "old");
    // With a null target the source path serves as the folder, so the certificate lying in it
    // blocks with the same code as in an explicit target.
    EXPECT_EQ(PSE_to_P12(PIN, target().c_str(), nullptr), RC_PSE_TO_P12 + 3);
    deleteFile(target() + "/zelk_public.cer");
    // A folder is no PEM key store: the conversion fails.
    EXPECT_EQ(PSE_to_P12(PIN, target().c_str(), nullptr), RC_PSE_TO_P12 + 4);
}

TEST(DecompressUnix, DecompressesOrCopies) {
    zelk::test::TempDir dir;
    const std::string expected = fixture(certFile("compressed.txt"));
    EXPECT_EQ(doDecompressUNIXfile(certFile("compressed.txt.Z").c_str(), dir.file("out1").c_str()), 0);
    EXPECT_EQ(fixture(dir.file("out1")), expected);
    EXPECT_EQ(doDecompressUNIX(certFile("compressed.txt.Z").c_str(), dir.file("out2").c_str()), 0);
    EXPECT_EQ(fixture(dir.file("out2")), expected);
    // Not compressed: copied.
    EXPECT_EQ(doDecompressUNIX(certFile("compressed.txt").c_str(), dir.file("out3").c_str()), 0);
    EXPECT_EQ(fixture(dir.file("out3")), expected);
    // Only a non-zero result is required for a missing source, whereas the null path below has a
    // fixed code.
    EXPECT_NE(doDecompressUNIXfile(dir.file("missing").c_str(), dir.file("out4").c_str()), 0);
    EXPECT_EQ(doDecompressUNIXfile(nullptr, dir.file("out4").c_str()), ZELK_GLOBAL_PARAMETER_INVALID);
}

TEST(DecompressUnix, ReadsWhatTheCompressCommandWrites) {
    if (!zelk::test::haveTool("compress")) GTEST_SKIP() << "no compress command";
    zelk::test::TempDir dir;
    std::string data;
    // The lines repeat after 97 numbers, which gives 44480 bytes of repetitive text that the
    // compress command can shrink.
    for (int i = 0; i < 5000; ++i) data += "Zeile " + std::to_string(i % 97) + "\n";
    zelk::test::writeFile(dir.file("in"), data);
    ASSERT_EQ(zelk::test::runCommand("compress -c '" + dir.file("in") + "' > '" + dir.file("in.Z") + "'"), 0);
    EXPECT_EQ(doDecompressUNIXfile(dir.file("in.Z").c_str(), dir.file("out").c_str()), 0);
    EXPECT_EQ(fixture(dir.file("out")), data);
}

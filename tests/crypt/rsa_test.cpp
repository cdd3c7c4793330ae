// Raw RSA blocks with PKCS#1 v1.5 padding, over key objects and over files.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <zelkcrypt/zelkcrypt.h>

#include "crypt/crypt_fixtures.h"
#include "support/tempdir.h"

using namespace zelk;
using namespace zelk::zelkcrypt;
using zelk::test::cryptPath;
using zelk::test::keyPath;
using zelk::test::kPin;

namespace {

// The pointer leads into the string's own buffer, so the string must outlive the call; the tests
// keep it in a local for that reason.
const unsigned char* u(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// Each test gets a new fixture, so the buffers start zeroed and no key object is shared between
// tests. session stands before crypt because members are built in order of declaration and crypt
// is given its address.
class Rsa : public ::testing::Test {
protected:
    void SetUp() override {
        cert = zelk::test::loadCert(keyPath("a.cert.pem"));
        priv = zelk::test::loadKey(keyPath("a.key.pem"));
        ASSERT_NE(cert, nullptr);
        ASSERT_NE(priv, nullptr);
        // X509_get_pubkey hands out a reference of its own, so pub is freed apart from cert.
        // TearDown runs even when an assertion stops SetUp halfway; the pointers not yet set are
        // then null, which OpenSSL's free functions accept.
        pub = X509_get_pubkey(cert);
        ASSERT_NE(pub, nullptr);
        ec = zelk::test::loadKey(cryptPath("ec.key.pem"));
        ASSERT_NE(ec, nullptr);
    }
    void TearDown() override {
        EVP_PKEY_free(pub);
        EVP_PKEY_free(priv);
        EVP_PKEY_free(ec);
        X509_free(cert);
    }
    ZelkOpenSSL session;
    ZelkCrypt crypt{&session};
    X509* cert = nullptr;
    EVP_PKEY* pub = nullptr;
    EVP_PKEY* priv = nullptr;
    EVP_PKEY* ec = nullptr;
    unsigned char block[256] = {};
    unsigned char plain[256] = {};
};

}  // namespace

TEST_F(Rsa, LongestInputRoundTrips) {
    // The padding takes at least 11 bytes, so a 256-byte block has room for 256 - 11 = 245 bytes
    // of data.
    std::string data = zelk::test::someBytes(245);
    ASSERT_EQ(crypt.RSA_publicEncrypt(pub, u(data), 245, block), 256);
    ASSERT_EQ(crypt.RSA_privateDecrypt(priv, block, 256, plain), 245);
    EXPECT_EQ(std::memcmp(plain, data.data(), 245), 0);
}

TEST_F(Rsa, TooLongInputFailsAndDrainsTheQueue) {
    std::string data = zelk::test::someBytes(246);
    // The queue must be empty beforehand, or an older entry would make the check below fail for no
    // fault of the call.
    ERR_clear_error();
    zelk::testing::LogCapture cap;
    // One byte more than fits: 246 + 11 = 257. The reason goes to the log, and the queue is empty
    // again afterwards.
    EXPECT_EQ(crypt.RSA_publicEncrypt(pub, u(data), 246, block), 0x30003);
    EXPECT_EQ(ERR_peek_error(), 0u);
    EXPECT_TRUE(cap.contains("too large")) << cap.dump();
    EXPECT_EQ(crypt.RSA_publicEncrypt(pub, u(data), -1, block), 0x30003);
}

TEST_F(Rsa, EmptyInputGivesAFullBlockAndDecryptsToNothing) {
    // A null pointer is accepted with length 0. The 0 from decryption is a length, not an error:
    // failures come back as 0x3000x codes.
    ASSERT_EQ(crypt.RSA_publicEncrypt(pub, nullptr, 0, block), 256);
    EXPECT_EQ(crypt.RSA_privateDecrypt(priv, block, 256, plain), 0);
}

TEST_F(Rsa, PaddingIsRandom) {
    std::string data = "gleich";
    unsigned char second[256];
    ASSERT_EQ(crypt.RSA_publicEncrypt(pub, u(data), 6, block), 256);
    ASSERT_EQ(crypt.RSA_publicEncrypt(pub, u(data), 6, second), 256);
    // Equal plaintexts must not give equal blocks, since the padding is filled with new random
    // bytes for each encryption.
    EXPECT_NE(std::memcmp(block, second, 256), 0);
}

TEST_F(Rsa, BadBlocksFailWithoutTouchingTheQueue) {
    std::string data = "Inhalt";
    ASSERT_EQ(crypt.RSA_publicEncrypt(pub, u(data), 6, block), 256);
    unsigned char tampered[256];
    // Only the copy is damaged, because the other rows and the public key case below need the
    // block as it was encrypted.
    std::memcpy(tampered, block, 256);
    tampered[0] ^= 0x01;
    struct Row {
        const char* name;
        const unsigned char* in;
        int length;
    };
    for (Row row : {Row{"tampered", tampered, 256}, Row{"short", block, 255}, Row{"negative", block, -1}}) {
        ERR_clear_error();
        // If decryption cleared the queue on failure, ERR_peek_error would return 0 below. This is
        // the opposite of encryption, which drains it.
        ERR_raise(ERR_LIB_EVP, 1);  // a marker that must stay
        EXPECT_EQ(crypt.RSA_privateDecrypt(priv, row.in, row.length, plain), 0x30004) << row.name;
        EXPECT_NE(ERR_peek_error(), 0u) << row.name;
    }
    ERR_clear_error();
    // The public key alone cannot decrypt.
    EXPECT_EQ(crypt.RSA_privateDecrypt(pub, block, 256, plain), 0x30004);
    // OpenSSL's queue belongs to the thread and outlives the test, so it is emptied for the tests
    // that follow.
    ERR_clear_error();
}

TEST_F(Rsa, NonRsaKeysAreRefused) {
    std::string data = "x";
    EXPECT_EQ(crypt.RSA_publicEncrypt(ec, u(data), 1, block), 0x30002);
    EXPECT_EQ(crypt.RSA_privateDecrypt(ec, block, 256, plain), 0x30002);
    // The cast selects the key object form, as the same method also has a form that takes a path.
    EXPECT_EQ(crypt.RSA_publicEncrypt(static_cast<EVP_PKEY*>(nullptr), u(data), 1, block), 0x30002);
    // The key store opens with this PIN, so the refusal concerns the key's type (0x30002) and not
    // a missing key (0x30001).
    EXPECT_EQ(crypt.RSA_privateDecrypt(cryptPath("ec.p12"), block, 256, plain, kPin), 0x30002);
}

TEST_F(Rsa, FileFormsRoundTrip) {
    std::string data = zelk::test::someBytes(100, 3);
    // Public key from the DER certificate, and from the key store.
    for (bool isP12 : {false, true}) {
        std::string path = isP12 ? keyPath("a.p12") : keyPath("a.cert.der");
        ASSERT_EQ(crypt.RSA_publicEncrypt(path, u(data), 100, block, isP12, kPin), 256) << isP12;
        // Decryption uses the same key store in both passes, so both sources must yield the public
        // half of one key pair.
        ASSERT_EQ(crypt.RSA_privateDecrypt(keyPath("a.p12"), block, 256, plain, kPin), 100) << isP12;
        EXPECT_EQ(std::memcmp(plain, data.data(), 100), 0);
    }
    // The key forms and the file forms agree.
    ASSERT_EQ(crypt.RSA_publicEncrypt(pub, u(data), 100, block), 256);
    EXPECT_EQ(crypt.RSA_privateDecrypt(keyPath("a.p12"), block, 256, plain, kPin), 100);
    // Another key store's key cannot open it.
    EXPECT_EQ(crypt.RSA_privateDecrypt(keyPath("b.p12"), block, 256, plain, kPin), 0x30004);
    ERR_clear_error();
}

TEST_F(Rsa, FileFormsWithoutAKey) {
    std::string data = "x";
    struct Row {
        const char* name;
        std::string path;
        bool isP12;
        const char* pin;
    };
    std::vector<Row> rows = {{"missing certificate", "/nonexistent/a.cer", false, nullptr},
                             {"PEM read as DER", keyPath("a.cert.pem"), false, nullptr},
                             {"missing key store", "/nonexistent/a.p12", true, kPin},
                             {"wrong PIN", keyPath("a.p12"), true, "654321"},
                             {"certificate read as key store", keyPath("a.cert.der"), true, kPin}};
    for (const auto& row : rows) {
        EXPECT_EQ(crypt.RSA_publicEncrypt(row.path, u(data), 1, block, row.isP12, row.pin), 0x30001) << row.name;
        // Only key store rows have a decrypting counterpart. The block was never filled here, yet
        // the code is 0x30001 and not 0x30004: the key is loaded before the block is looked at.
        if (row.isP12) {
            EXPECT_EQ(crypt.RSA_privateDecrypt(row.path, block, 256, plain, row.pin), 0x30001) << row.name;
        }
    }
    ERR_clear_error();
    // A key store holding only a certificate has no private key.
    EXPECT_EQ(crypt.RSA_privateDecrypt(cryptPath("certonly.p12"), block, 256, plain, kPin), 0x30001);
    ERR_clear_error();
}

TEST_F(Rsa, CertificateWithoutUsablePublicKeyGivesMinusOne) {
    // Certificate a with its key algorithm changed to an unknown OID
    // (rsaEncryption 1.2.840.113549.1.1.1 becomes ...1.1.127).
    std::string der = zelk::test::readFile(keyPath("a.cert.der"));
    const std::string rsaOid("\x06\x09\x2A\x86\x48\x86\xF7\x0D\x01\x01\x01", 11);
    size_t at = der.find(rsaOid);
    ASSERT_NE(at, std::string::npos);
    // Offset 10 is the last of the 11 bytes found. Replacing it in place keeps all DER lengths
    // valid, so only the algorithm's identity changes.
    der[at + 10] = '\x7F';
    zelk::test::TempDir dir;
    zelk::test::writeFile(dir.file("odd.cer"), der);
    ZelkKey key(&session);
    X509* x = key.readX509(dir.file("odd.cer"), CERT_ENCODING_DER);
    // The case needs a certificate that parses but yields no key; where parsing already fails,
    // there is nothing to test.
    if (x == nullptr) GTEST_SKIP() << "OpenSSL refuses the certificate itself";
    X509_free(x);
    std::string data = "x";
    EXPECT_EQ(crypt.RSA_publicEncrypt(dir.file("odd.cer"), u(data), 1, block, false, nullptr), -1);
    ERR_clear_error();
}

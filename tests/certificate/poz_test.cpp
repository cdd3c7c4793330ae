// Portal handles over a PKCS#12 token of the token library.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include <zelkcrypt/zelkcertpoz.h>
#include <zelkutil/exceptions.h>
#include <zelkutil/fehlercode.h>

#include "certtest.h"

using namespace zelk;
using namespace zelk::zelkcrypt;
using namespace certtest;

namespace {

// Drives a handle over the key store file a.p12 through certificate, XML signature, decryption and
// memory release, and compares the results with fixtures or with a self-generated handle of the
// same key. Each test opens its own handle and asserts first that it is not null, because a failed
// creation yields null. Input that is no PKCS#7 is turned away before the token library is called.
// Signing plain data is not offered by this kind of handle and ends in an exception.
const ZElKCert* portalA() { return create(keyFile("a.p12")); }

const char* const XML =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<Nutzdatenblock xmlns=\"http://example.org/tadrin\"><Nutzdaten><DatenTeil>Inhalt</DatenTeil></Nutzdaten>"
    "<Sig/></Nutzdatenblock>\n";

}  // namespace

TEST(Portal, TypeAndPinInfoFromTheToken) {
    const ZElKCert* c = portalA();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->getCertType(), "POZ");
    EXPECT_EQ(c->getPinInfo(), 1);  // the stand-in's number for a PKCS#12 file with a PIN
    // Preset to -1, so that the 0 expected below must have been written by the call.
    int status = -1;
    EXPECT_EQ(c->getPinStatus(1, &status), 0u);
    EXPECT_EQ(status, 0);
}

TEST(Portal, CertificateAndFingerprintMatchTheSelfGeneratedHandle) {
    const ZElKCert* portal = portalA();
    const ZElKCert* sez = create(keyFile("pse_a"));
    ASSERT_TRUE(portal != nullptr && sez != nullptr);
    std::string cert;
    EXPECT_EQ(portal->getEncryptionCertificate(PIN, cert), 0u);
    EXPECT_EQ(cert, fixture(keyFile("a.cert.b64")));
    std::string fpPortal, fpSez;
    EXPECT_EQ(portal->getFingerprint(PIN, fpPortal), 0u);
    EXPECT_EQ(sez->getFingerprint(PIN, fpSez), 0u);
    // The length is checked as well, because two empty fingerprints would also be equal.
    EXPECT_EQ(fpPortal.size(), 32u);
    EXPECT_EQ(fpPortal, fpSez);
}

TEST(Portal, SignsXmlThroughTheToken) {
    const ZElKCert* c = portalA();
    ASSERT_NE(c, nullptr);
    std::string signedXml;
    ASSERT_EQ(c->signXML("send-sig", PIN, XML, signedXml), 0u);
    EXPECT_NE(signedXml.find("SignatureValue"), std::string::npos);
    EXPECT_NE(signedXml.find("<DatenTeil>Inhalt</DatenTeil>"), std::string::npos);
    // Where the tool is installed, a second implementation verifies the signature against
    // certificate a. The option "empty" admits only references with an empty URI, which means the
    // document itself. Without the tool only the text searches above apply.
    if (zelk::test::haveTool("xmlsec1")) {
        zelk::test::TempDir dir;
        zelk::test::writeFile(dir.file("signed.xml"), signedXml);
        EXPECT_EQ(zelk::test::runCommand("xmlsec1 --verify --enabled-reference-uris empty --pubkey-cert-pem '" +
                                         keyFile("a.cert.pem") + "' '" + dir.file("signed.xml") + "' 2>/dev/null"),
                  0);
    }
    std::string out = "kept";
    // A wrong PIN must fail and leave the output string as it was.
    EXPECT_NE(c->signXML("send-sig", "000000", XML, out), 0u);
    EXPECT_EQ(out, "kept");
}

TEST(Portal, DecryptsThroughTheToken) {
    const ZElKCert* c = portalA();
    ASSERT_NE(c, nullptr);
    const std::string plain = fixture(certFile("plain.txt"));
    // The same plaintext must come out of DER, Base64 and PEM. decrypt is not told the encoding
    // and has to recognise it from the bytes.
    for (const char* name : {"a.p7.der", "a.p7.b64", "a.p7.pem"}) {
        std::string out;
        EXPECT_EQ(decryptToString(c, PIN, fixture(certFile(name)), out), 0u) << name;
        EXPECT_EQ(out, plain) << name;
    }
    zelk::test::TempDir dir;
    EXPECT_EQ(c->decryptFile(PIN, certFile("a.p7.der").c_str(), dir.file("out").c_str()), 0u);
    EXPECT_EQ(fixture(dir.file("out")), plain);
}

TEST(Portal, InputThatIsNotPkcs7NeverReachesTheToken) {
    const ZElKCert* c = portalA();
    ASSERT_NE(c, nullptr);
    // The return codes alone do not show where the input was stopped. The missing "qvantor:
    // decrypt" line in the captured log does.
    zelk::testing::LogCapture cap;
    unsigned char* out = nullptr;
    unsigned int outLength = 0;
    const std::string junk = "kein PKCS#7";
    EXPECT_EQ(c->decrypt(PIN, bytes(junk), length(junk), &out, &outLength), static_cast<unsigned long>(ZELK_CRYPT_NO_PKCS7));
    // A null input with a length of 10 gets another code than readable bytes that are no PKCS#7.
    EXPECT_EQ(c->decrypt(PIN, nullptr, 10, &out, &outLength), static_cast<unsigned long>(ZELK_GLOBAL_UNKNOWN));
    EXPECT_EQ(out, nullptr);
    EXPECT_FALSE(cap.contains("qvantor: decrypt")) << cap.dump();
}

TEST(Portal, FailedFreeMemKeepsThePointer) {
    const ZElKCert* c = portalA();
    ASSERT_NE(c, nullptr);
    unsigned char* foreign = static_cast<unsigned char*>(std::malloc(4));  // not the token library's
    unsigned char* p = foreign;
    EXPECT_NE(c->freeMem(&p), 0u);
    // The pointer is set to null only on success, as decryptToString checks. After a failure the
    // caller still holds the block and can release it by its own means, as the test does next.
    EXPECT_EQ(p, foreign);
    std::free(foreign);
}

TEST(Portal, DataSignaturesNeedASelfGeneratedHandle) {
    const ZElKCert* c = portalA();
    ASSERT_NE(c, nullptr);
    std::string sig;
    const unsigned char data[] = "x";
    try {
        // The refusal comes as an exception and not as a return code, so callers that only look at
        // the result would miss it.
        c->signData(sig, PIN, data, 1);
        FAIL() << "no exception";
    } catch (const ZelkException& e) {
        // \374 and \366 are the single Latin-1 bytes of the two umlauts. The message is compared
        // bytewise, so a UTF-8 text would not match.
        EXPECT_EQ(e.getMessage(), "F\374r die Signatur wird ein clientseitig erzeugtes Zertifikat ben\366tigt.");
    }
}

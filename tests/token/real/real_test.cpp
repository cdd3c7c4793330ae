// QVantorAdapter over the real token stand-in, end to end.
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include <qvantor/qvantor.h>
#include <zelkcrypt/qvantoradapter.h>
#include <zelkutil/files.h>
#include <zelkutil/logger.h>

#include "support/fixtures.h"
#include "support/tempdir.h"

using namespace zelk;
using namespace zelk::zelkcrypt;
using zelk::test::dataPath;
using zelk::test::readFile;
using zelk::test::TempDir;

namespace {

// Opens the key files used here and protects the converted key store. It is also searched for in
// the log, where it must not appear.
const char kPin[] = "123456";

// Strips line ends at the end of the text only, so a base64 file can be compared with the
// adapter's one-line certificate. Breaks inside the text would stay and fail the comparison.
std::string oneLine(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

class RealToken : public ::testing::Test {
protected:
    void SetUp() override {
        adapter = QVantorAdapter::getInstance();
        ASSERT_NE(adapter, nullptr);
    }
    // Opens a software token from a key file; the caller closes it. The checks are EXPECT because
    // the function returns a value, so a failed init still hands back whatever token holds.
    int open(const std::string& p12) {
        int token = -1, info = 0;
        EXPECT_EQ(adapter->init(&token, &info, p12), 0) << cap.dump();
        EXPECT_EQ(info, QVANT_INFO_SOFT_TOKEN);
        return token;
    }
    // A message from the holder of a.p12 to the holder of b's certificate,
    // written with the stand-in's own writer.
    std::string message(const std::string& plain) {
        // Calls the library directly, since this writes a message while the adapter calls in these
        // tests read them. The token of a signs, the certificate of b decides who can decrypt.
        int token = 0, info = 0;
        EXPECT_EQ(qvantGetToken(&token, &info, dataPath("keys/a.p12").c_str(), nullptr, 0, nullptr), 0);
        std::string cert = readFile(dataPath("keys/b.cert.der"));
        char* out = nullptr;
        int len = 0;
        EXPECT_EQ(qvantWriteOvk(token, kPin, reinterpret_cast<const unsigned char*>(cert.data()),
                                static_cast<int>(cert.size()), reinterpret_cast<const unsigned char*>(plain.data()),
                                static_cast<int>(plain.size()), "Bescheid", &out, &len, nullptr, 0, nullptr),
                  0);
        qvantReleaseToken(token, nullptr);
        // Copied out before qvantFree, because the buffer belongs to the library.
        std::string text(out, static_cast<size_t>(len));
        qvantFree(out, nullptr);
        return text;
    }

    const QVantorAdapter* adapter = nullptr;
    zelk::testing::LogCapture cap;
};

}  // namespace

TEST_F(RealToken, CertificateAndEnvelope) {
    int token = open(dataPath("keys/a.p12"));
    std::string cert;
    ASSERT_EQ(adapter->getEncryptionCertificate(token, kPin, cert), 0);
    EXPECT_EQ(cert, oneLine(readFile(dataPath("keys/a.cert.b64"))));

    std::string env = readFile(dataPath("token/envelope_a.der"));
    unsigned char* out = nullptr;
    int len = 0;
    // decrypt takes a non-const pointer, hence &env[0] instead of data().
    ASSERT_EQ(adapter->decrypt(token, kPin, reinterpret_cast<unsigned char*>(&env[0]), static_cast<int>(env.size()),
                               &out, &len),
              0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), static_cast<size_t>(len)),
              readFile(dataPath("token/plain.txt")));
    // Plaintext from decrypt goes back through freeMem, unlike that of decryptOvk and decompress,
    // which these tests release with std::free.
    EXPECT_EQ(adapter->freeMem(out), 0);
    EXPECT_EQ(adapter->decrypt(token, "falsch", reinterpret_cast<unsigned char*>(&env[0]),
                               static_cast<int>(env.size()), &out, &len),
              610201106);
    // Starts at -1, so the 1 must have been written by the call.
    int status = -1;
    EXPECT_EQ(adapter->getPinStatus(token, 1, &status), 0);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(adapter->close(token), 0);
    // The handle is no longer valid after the first close, and a second one is reported instead of
    // being ignored.
    EXPECT_EQ(adapter->close(token), 610201105);
    // Checked last, so that it also covers the lines logged for the wrong PIN.
    EXPECT_FALSE(cap.contains(kPin));
}

TEST_F(RealToken, SignsResponseDocument) {
    // \374 and \337 are single ISO-8859-1 bytes, matching the encoding the XML declares, so
    // signing has to cope with input that is not UTF-8.
    const std::string xml =
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
        "<Transfer xmlns=\"http://www.example.org/tadrin/1\"><DatenTeil><Nutzdatenblock>"
        "<Nutzdaten><Betrag>Gr\374\337e 42</Betrag></Nutzdaten><Sig/></Nutzdatenblock></DatenTeil></Transfer>\n";
    int token = open(dataPath("keys/a.p12"));
    std::string signedXml;
    ASSERT_EQ(adapter->signXML("send-sig", token, kPin, xml, signedXml), 0) << cap.dump();
    // The signature is placed inside the empty Sig element, not appended to the document.
    EXPECT_NE(signedXml.find("<Sig><Signature"), std::string::npos);
    // An unknown signature id must leave the output string as it was, so callers may keep their
    // old value on failure.
    std::string untouched = "vorher";
    EXPECT_EQ(adapter->signXML("gibt-es-nicht", token, kPin, xml, untouched), 610201116);
    EXPECT_EQ(untouched, "vorher");
    EXPECT_EQ(adapter->close(token), 0);

    // The outside check is optional. The token is closed before this line because GTEST_SKIP
    // leaves the test here.
    if (!zelk::test::haveTool("xmlsec1")) GTEST_SKIP() << "xmlsec1 not installed";
    TempDir dir;
    zelk::test::writeFile(dir.file("signed.xml"), signedXml);
    std::string tampered = signedXml;
    // Changes the amount from 42 to 43. The XML stays well-formed and of equal length, so only the
    // signature check can object.
    tampered.replace(tampered.find("42</Betrag>"), 2, "43");
    zelk::test::writeFile(dir.file("tampered.xml"), tampered);
    // Ends with an opening quote; the file name and the closing quote are appended below.
    const std::string cmd = "xmlsec1 --verify --trusted-pem '" + dataPath("keys/a.cert.pem") + "' '";
    EXPECT_EQ(zelk::test::runCommand(cmd + dir.file("signed.xml") + "' >/dev/null 2>&1"), 0);
    EXPECT_NE(zelk::test::runCommand(cmd + dir.file("tampered.xml") + "' >/dev/null 2>&1"), 0);
}

TEST_F(RealToken, PrivacyEnhancedMessage) {
    const std::string plain = "Bescheid f\374r 2024";
    const std::string msg = message(plain);
    // The message is encrypted for b, so b's key file is needed, not that of its sender.
    int token = open(dataPath("keys/b.p12"));
    QVantorOvkInfo* info = nullptr;
    ASSERT_EQ(adapter->openOvk(&info, msg.data(), static_cast<int>(msg.size())), 0);
    // Room for 128 characters and the NUL that readOvkInfo adds.
    char field[129];
    ASSERT_EQ(adapter->readOvkInfo(info, 8, field, sizeof field), 0);
    EXPECT_STREQ(field, "Test a");
    unsigned char* out = nullptr;
    int len = 0;
    ASSERT_EQ(adapter->decryptOvk(token, kPin, info, &out, &len), 0) << cap.dump();
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), static_cast<size_t>(len)), plain);
    std::free(out);
    EXPECT_EQ(adapter->closeOvk(info), 0);

    // From a file, owned by the object.
    TempDir dir;
    zelk::test::writeFile(dir.file("msg.ovk"), msg);
    // info is reused after closeOvk; openOvkFile stores a new object in it.
    ASSERT_EQ(adapter->openOvkFile(&info, dir.file("msg.ovk").c_str()), 0);
    ASSERT_EQ(adapter->decryptOvk(token, kPin, info, &out, &len), 0);
    std::free(out);
    EXPECT_EQ(adapter->closeOvk(info), 0);
    EXPECT_EQ(adapter->close(token), 0);
}

TEST_F(RealToken, MessageWithBrokenSignatureIsRefused) {
    const std::string plain = "vorgeblich vom Finanzamt";
    std::string msg = message(plain);
    // 29 is the length of the text replaced, and the new text is just as long. Swapping two
    // letters keeps the message readable but changes content covered by the signature.
    msg.replace(msg.find("Content-Description: Bescheid"), 29, "Content-Description: Beschied");
    int token = open(dataPath("keys/b.p12"));
    QVantorOvkInfo* info = nullptr;
    // Opening still succeeds: the signature is not judged until decryptOvk.
    ASSERT_EQ(adapter->openOvk(&info, msg.data(), static_cast<int>(msg.size())), 0);
    unsigned char* out = nullptr;
    int len = -1;
    EXPECT_EQ(adapter->decryptOvk(token, kPin, info, &out, &len), 610201109);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(len, -1);
    auto lines = cap.withContext("qvantor: decryptOvk");
    ASSERT_EQ(lines.size(), 2u) << cap.dump();
    EXPECT_EQ(lines[0].code, QVANT_E_OVK_VERIFY);
    EXPECT_EQ(lines[1].code, QVANT_E_OVK_VERIFY);
    // The rejected plaintext must not reach the caller by way of the log either.
    EXPECT_FALSE(cap.contains(plain));
    adapter->closeOvk(info);
    adapter->close(token);
}

TEST_F(RealToken, DecompressBothForms) {
    TempDir dir;
    ASSERT_EQ(adapter->decompress(dataPath("compress/lines.txt.Z").c_str(), dir.file("lines").c_str()), 0);
    EXPECT_EQ(readFile(dir.file("lines")), readFile(dataPath("compress/lines.txt")));
    // Not compressed: copied.
    ASSERT_EQ(adapter->decompress(dataPath("compress/lines.txt").c_str(), dir.file("copy").c_str()), 0);
    EXPECT_EQ(readFile(dir.file("copy")), readFile(dataPath("compress/lines.txt")));

    ::setenv("ZELK_BASIS_TEMP_DIR", dir.path().c_str(), 1);
    // From here on the memory form is used, with its working folder placed below dir.
    std::string z = readFile(dataPath("compress/mixed.txt.Z"));
    unsigned char* out = nullptr;
    int len = 0;
    ASSERT_EQ(adapter->decompress(reinterpret_cast<const unsigned char*>(z.data()), static_cast<int>(z.size()), &out,
                                  &len),
              0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), static_cast<size_t>(len)),
              readFile(dataPath("compress/mixed.txt")));
    std::free(out);
    // Keeps the first 3 bytes, overwrites bytes 3 and 4 and leaves the rest, so the start still
    // looks right and the size is unchanged. The explicit length 2 fixes how many bytes are
    // inserted.
    std::string damaged = z.substr(0, 3) + std::string("\xff\x01", 2) + z.substr(5);
    out = nullptr;
    EXPECT_EQ(adapter->decompress(reinterpret_cast<const unsigned char*>(damaged.data()),
                                  static_cast<int>(damaged.size()), &out, &len),
              610201125);
    EXPECT_EQ(out, nullptr);
    // Only folders are checked, since the files "lines" and "copy" from above are still in dir.
    EXPECT_TRUE(DirReader(dir.path(), "*").getDirectories().empty());
    ::unsetenv("ZELK_BASIS_TEMP_DIR");
}

TEST_F(RealToken, ConvertsPemKeyStore) {
    TempDir dir;
    const std::string p12 = dir.file("zelk_private.p12");
    // The PIN given here protects the new file, as reading the certificate with it below shows.
    ASSERT_EQ(adapter->convertPseToP12(dataPath("token/a.rsapem.pem"), p12, kPin), 0);
    int token = open(p12);
    std::string cert;
    EXPECT_EQ(adapter->getEncryptionCertificate(token, kPin, cert), 0);
    // Same certificate as in a's own key file, so the conversion kept the identity.
    EXPECT_EQ(cert, oneLine(readFile(dataPath("keys/a.cert.b64"))));
    adapter->close(token);
    // A key store whose parts do not belong together is refused with a code of its own.
    EXPECT_EQ(adapter->convertPseToP12(dataPath("token/mismatch.pem"), dir.file("x.p12"), kPin), 610201127);
}

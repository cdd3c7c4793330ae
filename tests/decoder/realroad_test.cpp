// The typical road: a handle from the handle table on the fixture PSE decodes
// blocks whose payloads were gzip-compressed, then enveloped for the PSE's
// certificate by the envelope class.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include <zelkcrypt/zelkcert.h>
#include <zelkcrypt/zelkcertmanager.h>
#include <zelkcrypt/zelkcrypt.h>
#include <zelkcrypt/zelkxmldekodierer.h>
#include <zelkutil/base64.h>
#include <zelkutil/logger.h>

#include "support/fixtures.h"
#include "support/tempdir.h"

using namespace zelk;
using namespace zelk::zelkcrypt;

namespace {

const char* const PSE_PIN = "123456";  // tests/data/keys: PIN of the fixture key stores

std::string gzip(const std::string& data) {
    z_stream s;
    std::memset(&s, 0, sizeof s);
    EXPECT_EQ(deflateInit2(&s, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&s, data.size()), '\0');
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    s.avail_in = static_cast<uInt>(data.size());
    s.next_out = reinterpret_cast<Bytef*>(&out[0]);
    s.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

std::string b64(const std::string& data) {
    std::string out(BaseEncode::Base64EncodeGetLength(data.size()), '\0');
    out.resize(BaseEncode::Base64Encode(&out[0], reinterpret_cast<const unsigned char*>(data.data()), data.size()));
    return out;
}

class RealRoad : public ::testing::Test {
protected:
    void SetUp() override {
        const ZElKCertManager* table = ZElKCertManager::getInstance();
        ASSERT_NE(table, nullptr);
        ASSERT_EQ(table->createCertificate(test::dataPath("keys/pse_a"), cert), ZELK_OK);
        ASSERT_NE(cert, nullptr);
        zelk::testing::setLevel(LogLevel::Info);  // keep the crypto trace out of the way
    }
    void TearDown() override {
        if (cert != nullptr) ZElKCertManager::getInstance()->releaseCertificate(cert->getHandle());
    }

    // The payload text as the service sends it: gzip, then enveloped for the
    // certificate, in the given outer form.
    std::string envelope(const std::string& xml, PKCS7_ENCODING encoding, const char* certName = "keys/a.cert.der") {
        std::string compressed = gzip(xml);
        test::writeFile(dir.file("plain"), compressed);
        ZelkCrypt crypt;
        EXPECT_EQ(crypt.P7_envelopedEncrypt(dir.file("plain"), dir.file("env"), test::dataPath(certName),
                                            CERT_ENCODING_DER, encoding, nullptr, nullptr),
                  0);
        return test::readFile(dir.file("env"));
    }

    int decode(const std::string& block, const char* verfahren, const char* pin, std::string& text) {
        ZelkXMLDekodierer decoder;
        char* out = nullptr;
        int rc = decoder.dekodiere(cert, pin, block.c_str(), &out, verfahren);
        if (out != nullptr) {
            text = out;
            std::free(out);
        }
        return rc;
    }

    test::TempDir dir;
    ZElKCert* cert = nullptr;
};

}  // namespace

TEST_F(RealRoad, DatenabholungDecodesEveryElement) {
    const std::string daten1 = "<Bescheid><Betrag>1.234,56</Betrag><Name>M\374ller</Name></Bescheid>";
    const std::string daten2 = std::string(3000, 'x') + "<Ende/>";
    const std::string meta = "<Meta><Zeit>2026-11-01</Zeit></Meta>";
    std::string block = "<Nutzdatenblock>\r\n  <Metadaten>" + b64(meta) + "</Metadaten>\r\n  <Datenpaket>" +
                        envelope(daten1, PKCS7_ENCODING_PEM) + "</Datenpaket>\r\n  <Datenpaket>" +
                        envelope(daten2, PKCS7_ENCODING_BASE64_ONELINE) + "</Datenpaket>\r\n</Nutzdatenblock>\r\n";
    std::string text;
    ASSERT_EQ(decode(block, "TadrinDatenabholung", PSE_PIN, text), ZELK_OK);
    EXPECT_EQ(text, "<Nutzdatenblock>\r\n  <Metadaten>" + meta + "</Metadaten>\r\n  <Datenpaket>" + daten1 +
                        "</Datenpaket>\r\n  <Datenpaket>" + daten2 + "</Datenpaket>\r\n</Nutzdatenblock>\r\n");
}

TEST_F(RealRoad, LohnDecodesEveryElement) {
    const std::string lohn1 = "<Lohn><Brutto>4711,00</Brutto></Lohn>";
    const std::string lohn2 = "<Lohn><Brutto>0815,00</Brutto></Lohn>";
    std::string block = "<Nutzdatenblock xmlns=\"http://www.example.invalid/lohn\">\n<Nutzdaten>" +
                        envelope(lohn1, PKCS7_ENCODING_BASE64) + "</Nutzdaten>\n<Nutzdaten>" +
                        envelope(lohn2, PKCS7_ENCODING_PEM) + "</Nutzdaten>\n</Nutzdatenblock>";
    std::string text;
    ASSERT_EQ(decode(block, "TadrinLohn", PSE_PIN, text), ZELK_OK);
    EXPECT_EQ(text, "<Nutzdatenblock xmlns=\"http://www.example.invalid/lohn\">\n<Nutzdaten>" + lohn1 +
                        "</Nutzdaten>\n<Nutzdaten>" + lohn2 + "</Nutzdaten>\n</Nutzdatenblock>");
}

// Elements the handle cannot open stay empty; the rest of the block decodes.
TEST_F(RealRoad, UnopenableElementsStayEmpty) {
    const std::string mine = "<Lohn>meins</Lohn>";
    std::string block = "<Nutzdatenblock>\n<Nutzdaten>" + envelope("<Lohn>fremd</Lohn>", PKCS7_ENCODING_PEM,
                                                                    "keys/b.cert.der") +
                        "</Nutzdaten>\n<Nutzdaten>" + envelope(mine, PKCS7_ENCODING_PEM) + "</Nutzdaten>\n</Nutzdatenblock>";
    std::string text;
    EXPECT_EQ(decode(block, "TadrinLohn", PSE_PIN, text), ZELK_DECODER_PARTIAL);
    EXPECT_EQ(text, "<Nutzdatenblock>\n<Nutzdaten></Nutzdaten>\n<Nutzdaten>" + mine + "</Nutzdaten>\n</Nutzdatenblock>");

    // A wrong PIN opens nothing, and never shows in the log.
    zelk::testing::setLevel(LogLevel::Trace);
    zelk::testing::LogCapture cap;
    text.clear();
    EXPECT_EQ(decode(block, "TadrinLohn", "falsch-9876", text), ZELK_DECODER_PARTIAL);
    EXPECT_EQ(text, "<Nutzdatenblock>\n<Nutzdaten></Nutzdaten>\n<Nutzdaten></Nutzdaten>\n</Nutzdatenblock>");
    EXPECT_FALSE(cap.contains("falsch-9876"));
}

// Encoding detection and the stream wrapper over files and memory.
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/x509.h>

#include <zelkcrypt/kodiertedaten.h>
#include <zelkutil/files.h>
#include <zelkutil/logger.h>

#include "crypt/security/bio.h"
#include "support/fixtures.h"
#include "support/tempdir.h"

using namespace zelk;
using namespace zelk::zelkcrypt;
using K = KodierteDaten;

namespace {

std::string fixture(const std::string& name) { return zelk::test::readFile(zelk::test::dataPath(name)); }

K detect(const std::string& s) { return K::detektiereKodierung(s.data(), static_cast<unsigned int>(s.size())); }

// The payload as a string, checked to lie inside the input.
std::string payload(const K& k, const std::string& input) {
    if (k.getDaten() == nullptr) return "<null>";
    const char* d = reinterpret_cast<const char*>(k.getDaten());
    EXPECT_GE(d, input.data());
    EXPECT_LE(d + k.getDatenLaenge(), input.data() + input.size());
    return std::string(d, k.getDatenLaenge());
}

const char* PEM_CERT_BODY = "MIIBszCCAV2gAwIBAgIJAKp\nQUJDREVGR0hJSktMTU5PUA==\n";

struct Row {
    const char* name;
    std::string input;
    K::Kodierung kodierung;
    std::string payload;  // "<all>" for the whole input
};
void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

std::vector<Row> rows() {
    const std::string pem = std::string("-----BEGIN CERTIFICATE-----\n") + PEM_CERT_BODY + "-----END CERTIFICATE-----";
    std::string longB64(1024, 'A');
    return {
        {"pem_with_blank_lines_around", "\n\n  " + pem + "\r\n\n", K::KODIERUNG_PEM, PEM_CERT_BODY},
        {"pem_body_keeps_blanks_before_footer",
         "-----BEGIN X-----\n\n  QUJD  \n\t-----END X-----", K::KODIERUNG_PEM, "QUJD  \n\t"},
        {"pem_empty_label", "-----BEGIN -----QUJD-----END -----", K::KODIERUNG_PEM, "QUJD"},
        {"pem_empty_body", "-----BEGIN A----------END A-----", K::KODIERUNG_PEM, ""},
        {"pem_other_footer_label",
         std::string("-----BEGIN CERTIFICATE-----\n") + PEM_CERT_BODY + "-----END RSA KEY-----", K::KODIERUNG_KEINE,
         "<null>"},
        {"pem_footer_without_tail", std::string("-----BEGIN CERTIFICATE-----\n") + PEM_CERT_BODY +
                                        "-----END CERTIFICATE", K::KODIERUNG_KEINE, "<null>"},
        {"pem_followed_by_text", pem + "\ntrailer", K::KODIERUNG_KEINE, "<null>"},
        {"pem_header_without_tail", "-----BEGIN CERTIFICATE\nQUJD\n", K::KODIERUNG_KEINE, "<null>"},
        {"pem_footer_overlapping_header", "-----BEGIN A-----END A-----", K::KODIERUNG_KEINE, "<null>"},
        {"short_text_is_never_pem", "  -----BEGIN ", K::KODIERUNG_BINAER, "<all>"},
        {"eight_base64_chars", "QUJDREVG", K::KODIERUNG_BASE64_EINZEILIG, "QUJDREVG"},
        {"crlf_inside", "QUJD\r\nREVG", K::KODIERUNG_BASE64_MEHRZEILIG, "QUJD\r\nREVG"},
        {"tab_and_blank_inside", " QU JD\tREVG\n", K::KODIERUNG_BASE64_EINZEILIG, "QU JD\tREVG"},
        {"binary_keeps_untrimmed_input", " \x30\x82\x01 ", K::KODIERUNG_BINAER, "<all>"},
        {"bad_byte_at_1024_is_not_seen", "\n" + longB64 + "!", K::KODIERUNG_BASE64_EINZEILIG, longB64 + "!"},
        {"bad_byte_at_1023_is_seen", longB64.substr(1) + "!", K::KODIERUNG_BINAER, "<all>"},
        {"empty", "", K::KODIERUNG_BASE64_EINZEILIG, ""},
        {"whitespace_only", " \r\n\t ", K::KODIERUNG_BASE64_EINZEILIG, ""},
    };
}

class Detection : public ::testing::TestWithParam<Row> {};

TEST_P(Detection, KindAndPayload) {
    const Row& r = GetParam();
    const K k = detect(r.input);
    EXPECT_EQ(k.getKodierung(), r.kodierung);
    EXPECT_EQ(payload(k, r.input), r.payload == "<all>" ? r.input : r.payload);
    if (r.kodierung != K::KODIERUNG_PEM) {
        EXPECT_EQ(k.pemLabel, nullptr);
        EXPECT_EQ(k.pemLabelLaenge, 0u);
    } else {
        EXPECT_NE(k.pemLabel, nullptr);
    }
    // The byte form gives the same answer.
    const K u = K::detektiereKodierung(reinterpret_cast<const unsigned char*>(r.input.data()),
                                       static_cast<unsigned int>(r.input.size()));
    EXPECT_EQ(u.getKodierung(), k.getKodierung());
    EXPECT_EQ(u.getDaten(), k.getDaten());
    EXPECT_EQ(u.getDatenLaenge(), k.getDatenLaenge());
}

INSTANTIATE_TEST_SUITE_P(Kodierung, Detection, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Row>& i) { return std::string(i.param.name); });

TEST(Kodierung, NullIsNothing) {
    const K k = K::detektiereKodierung(static_cast<const char*>(nullptr), 10);
    EXPECT_EQ(k.getKodierung(), K::KODIERUNG_KEINE);
    EXPECT_EQ(k.getDaten(), nullptr);
    EXPECT_EQ(k.getDatenLaenge(), 0u);
    EXPECT_FALSE(k.istPem(""));
}

TEST(Kodierung, PemLabelOfARealCertificate) {
    const std::string pem = "\n\n" + fixture("keys/a.cert.pem") + "\n\n";
    const K k = detect(pem);
    ASSERT_EQ(k.getKodierung(), K::KODIERUNG_PEM);
    EXPECT_EQ(std::string(k.pemLabel, k.pemLabelLaenge), "CERTIFICATE");
    EXPECT_TRUE(k.istPem("CERTIFICATE"));
    EXPECT_FALSE(k.istPem("CERT"));
    EXPECT_FALSE(k.istPem("CERTIFICATES"));
    EXPECT_FALSE(k.istPem(""));
    // The body starts at the first Base64 line and ends just before the footer.
    const std::string body = payload(k, pem);
    EXPECT_EQ(body.rfind("MII", 0), 0u);
    EXPECT_EQ(body.back(), '\n');
    EXPECT_EQ(pem.find("-----END CERTIFICATE-----"), static_cast<size_t>(
                                                         reinterpret_cast<const char*>(k.getDaten()) - pem.data()) +
                                                         k.getDatenLaenge());
    EXPECT_TRUE(detect("-----BEGIN -----QUJD-----END -----").istPem(""));
}

TEST(Kodierung, DerCertificateIsBinaryAndNeverPem) {
    const std::string der = fixture("keys/a.cert.der");
    const K k = detect(der);
    EXPECT_EQ(k.getKodierung(), K::KODIERUNG_BINAER);
    EXPECT_EQ(payload(k, der), der);
    EXPECT_FALSE(k.istPem("CERTIFICATE"));
    EXPECT_FALSE(detect("QUJDREVG").istPem(""));
}

TEST(Kodierung, CopiesKeepEveryField) {
    const std::string pem = fixture("keys/a.cert.pem");
    const K k = detect(pem);
    K copy = K::detektiereKodierung("QUJD", 4);
    copy = k;
    EXPECT_EQ(copy.getKodierung(), K::KODIERUNG_PEM);
    EXPECT_EQ(copy.getDaten(), k.getDaten());
    EXPECT_EQ(copy.getDatenLaenge(), k.getDatenLaenge());
    EXPECT_TRUE(copy.istPem("CERTIFICATE"));
    EXPECT_STREQ(K::PEM_BEGIN_HEAD, "-----BEGIN ");
    EXPECT_STREQ(K::PEM_END_HEAD, "-----END ");
    EXPECT_STREQ(K::PEM_TAIL, "-----");
}

// ---- Bio ----

std::string der(X509* x) {
    unsigned char* p = nullptr;
    int n = i2d_X509(x, &p);
    std::string s(reinterpret_cast<char*>(p), n > 0 ? static_cast<size_t>(n) : 0);
    OPENSSL_free(p);
    return s;
}

struct BioRow {
    const char* name;
    std::string input;
};
void PrintTo(const BioRow& r, std::ostream* os) { *os << r.name; }

std::vector<BioRow> certForms() {
    const std::string lines = fixture("capi/a.cert.b64lines");
    std::string crlf;
    for (char c : lines) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    return {
        {"der", fixture("keys/a.cert.der")},
        {"pem", fixture("keys/a.cert.pem")},
        {"base64_one_line", fixture("keys/a.cert.b64")},
        {"base64_one_line_with_newline", fixture("keys/a.cert.b64") + "\n"},
        {"base64_lines", lines},
        {"base64_lines_crlf", crlf},
        {"base64_lines_without_last_newline", lines.substr(0, lines.size() - 1)},
    };
}

class BioMemory : public ::testing::TestWithParam<BioRow> {};

TEST_P(BioMemory, ReadsTheDerCertificate) {
    const std::string& in = GetParam().input;
    Bio bio(in.data(), static_cast<unsigned int>(in.size()));
    ASSERT_NE(bio.get(), nullptr);
    X509* x = d2i_X509_bio(bio.get(), nullptr);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(der(x), fixture("keys/a.cert.der"));
    X509_free(x);

    // After reset a second reader sees the same input.
    bio.reset();
    x = d2i_X509_bio(bio.get(), nullptr);
    ASSERT_NE(x, nullptr);
    X509_free(x);
}

INSTANTIATE_TEST_SUITE_P(Bio, BioMemory, ::testing::ValuesIn(certForms()),
                         [](const ::testing::TestParamInfo<BioRow>& i) { return std::string(i.param.name); });

TEST(Bio, UnusableInputHasNoChainAndLogsNothing) {
    const std::string in = "-----BEGIN CERTIFICATE-----\nQUJD\n";
    zelk::testing::LogCapture cap;
    {
        Bio bio(in.data(), static_cast<unsigned int>(in.size()));
        EXPECT_EQ(bio.get(), nullptr);
        bio.reset();
        bio.close();
        EXPECT_EQ(bio.get(), nullptr);
    }
    EXPECT_TRUE(cap.ofKind(LogKind::Log).empty()) << cap.dump();
    // The tracer runs on the C interface's logger.
    const auto enter = cap.ofKind(LogKind::Enter);
    ASSERT_EQ(enter.size(), 1u) << cap.dump();
    EXPECT_EQ(enter[0].message, "Bio::Bio");
    EXPECT_EQ(enter[0].category, "zelk.crypt");
    EXPECT_EQ(cap.ofKind(LogKind::Leave).size(), 1u);

    Bio none(nullptr, 5);
    EXPECT_EQ(none.get(), nullptr);
}

TEST(Bio, FileFormWritesAndReadsBack) {
    zelk::test::TempDir dir;
    const std::string path = dir.file("x.der");
    EXPECT_EQ(Bio(dir.file("missing/x.der"), "wb").get(), nullptr);
    EXPECT_EQ(Bio(dir.file("missing.der"), "rb").get(), nullptr);
    {
        Bio out(path, "wb");
        ASSERT_NE(out.get(), nullptr);
        ASSERT_EQ(BIO_write(out.get(), "abc", 3), 3);
        out.close();
        EXPECT_EQ(out.get(), nullptr);
    }
    EXPECT_EQ(zelk::test::readFile(path), "abc");
    Bio in(path, "rb");
    char buf[8];
    EXPECT_EQ(BIO_read(in.get(), buf, sizeof buf), 3);
}

}  // namespace

extern "C" int kodierungFuzzOne(const uint8_t* data, size_t size);

namespace {

TEST(Kodierung, FuzzCorpusReplays) {
    const std::string dir = std::string(ZELK_FUZZ_CORPUS_DIR) + "/kodierung";
    zelk::DirReader reader(dir, "*");
    ASSERT_FALSE(reader.getFiles().empty());
    for (const auto& f : reader.getFiles()) {
        const std::string data = zelk::test::readFile(dir + "/" + f);
        EXPECT_EQ(kodierungFuzzOne(reinterpret_cast<const uint8_t*>(data.data()), data.size()), 0) << f;
    }
}

}  // namespace

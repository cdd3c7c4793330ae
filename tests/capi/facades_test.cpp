// The key and envelope facades and the PSE wrappers: START and END lines,
// contexts, missing arguments, and the results they pass through.
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/err.h>

#include <zelkcrypt/capi.h>
#include <zelkcrypt/pse.h>
#include <zelkcrypt/zelkkey.h>
#include <zelkutil/logger.h>

#include "capitest.h"

using namespace zelk;
using namespace capitest;

namespace {

const std::string START = "* * *  START  * * *";
const std::string END = "* * *   END   * * *";

// One call with a NULL argument: its result, its context and START line (if
// it writes one) and its END code.
struct NullRow {
    const char* name;
    std::function<int()> call;
    int result;
    const char* context;  // NULL: convention B or no lines
    std::string startLine;
};
void PrintTo(const NullRow& r, std::ostream* os) { *os << r.name; }

std::string p12() { return fixturePath("keys/a.p12"); }
std::string cer() { return fixturePath("keys/a.cert.der"); }
std::string pseA() { return fixturePath("keys/pse_a"); }
const zelk::zelkcrypt::ZelkZertifikatParameter* noParameter = nullptr;

std::vector<NullRow> nullRows() {
    const int MISSING = ZELK_GLOBAL_PARAMETER_INVALID;
    // Outputs of these calls would land in the working folder; every row
    // fails before anything is written.
    return {
        {"isX509bin_path", [] { return isX509bin(nullptr) ? 1 : 0; }, 0, "zelkcrypt::isX509", START + ": (null)"},
        {"convert_target", [] { return X509_convertFromRsapem(nullptr, cer().c_str()); }, MISSING,
         "zelkcrypt::X509_convertFromRsapem", START},
        {"convert_source", [] { return X509_convertFromRsapem("x.der", nullptr); }, MISSING,
         "zelkcrypt::X509_convertFromRsapem", START},
        {"check_cert", [] { return P12_check(nullptr, p12().c_str(), FIXTURE_PIN); }, MISSING,
         "zelkcrypt::P12_check", START + ": (null)/" + p12() + "/(null)"},
        {"check_p12", [] { return P12_check(cer().c_str(), nullptr, FIXTURE_PIN); }, MISSING, "zelkcrypt::P12_check",
         START + ": " + cer() + "/(null)/" + cer()},
        // A NULL PIN is the method's to answer.
        {"check_pin", [] { return P12_check(cer().c_str(), p12().c_str(), nullptr); }, 0x22000,
         "zelkcrypt::P12_check", START + ": " + cer() + "/" + p12() + "/" + cer()},
        {"changepin_path", [] { return P12_changePin(nullptr, "123456", "654321"); }, MISSING,
         "zelkcrypt::P12_changePin", START + ": (null)"},
        {"changepin_old", [] { return P12_changePin(p12().c_str(), nullptr, "654321"); }, 0x41001,
         "zelkcrypt::P12_changePin", START + ": " + p12()},
        {"getx509_out", [] { return P12_getX509(nullptr, p12().c_str(), FIXTURE_PIN); }, MISSING,
         "zelkcrypt::P12_getX509", START + ": (null)/" + p12()},
        {"getx509_p12", [] { return P12_getX509("x.der", nullptr, FIXTURE_PIN); }, MISSING, "zelkcrypt::P12_getX509",
         START + ": x.der/(null)"},
        {"encrypt_in", [] { return P7_envelopedEncrypt(nullptr, "x.p7", cer().c_str(), CERT_ENCODING_DER); }, MISSING,
         "zelkcrypt::P7_envelopedEncrypt", START},
        {"encrypt_out", [] { return P7_envelopedEncrypt(cer().c_str(), nullptr, cer().c_str(), 0); }, MISSING,
         "zelkcrypt::P7_envelopedEncrypt", START},
        {"encrypt_cert", [] { return P7_envelopedEncrypt(cer().c_str(), "x.p7", nullptr, 0); }, MISSING,
         "zelkcrypt::P7_envelopedEncrypt", START},
        {"decrypt_in", [] { return P7_envelopedDecrypt(nullptr, "x", p12().c_str(), FIXTURE_PIN); }, MISSING,
         "zelkcrypt::P7_envelopedDecrypt", START},
        {"decrypt_out", [] { return P7_envelopedDecrypt(cer().c_str(), nullptr, p12().c_str(), FIXTURE_PIN); },
         MISSING, "zelkcrypt::P7_envelopedDecrypt", START},
        {"decrypt_p12", [] { return P7_envelopedDecrypt(cer().c_str(), "x", nullptr, FIXTURE_PIN); }, MISSING,
         "zelkcrypt::P7_envelopedDecrypt", START},
        {"des3_data", [] { return DES3_decrypt(nullptr, "x", "geheim"); }, MISSING, "zelkcrypt::3DES_decrypt", START},
        {"des3_out", [] { return DES3_decrypt("U2FsdGVkX18=", nullptr, "geheim"); }, MISSING,
         "zelkcrypt::3DES_decrypt", START},
        {"des3_password", [] { return DES3_decrypt("U2FsdGVkX18=", "x", nullptr); }, MISSING,
         "zelkcrypt::3DES_decrypt", START},
        {"create_parameter", [] { return P12_create(nullptr, "x.p12", FIXTURE_PIN, noParameter); }, MISSING, nullptr,
         START + ": (null) / x.p12"},
        {"getpsetype_path", [] { return getPseType(nullptr); }, PSE_TYPE_QVANTOR, "zelkcrypt::getPseType",
         START + ": (null)"},
        {"iszelkpse_parent", [] { return isZElK_PSE(nullptr) ? 1 : 0; }, 0, "zelkcrypt::isZElK_PSE",
         START + ": (null)"},
        {"create_pse_parent", [] { return P12_create_PSE(nullptr, FIXTURE_PIN, noParameter); }, MISSING, nullptr, ""},
        {"create_pse_parameter", [] { return P12_create_PSE("/nonexistent", FIXTURE_PIN, noParameter); }, MISSING,
         nullptr, START + ": /nonexistent"},
        {"check_pse_parent", [] { return P12_check_PSE(nullptr, FIXTURE_PIN); }, 0x20001, "zelkcrypt::P12_check_PSE",
         START + ": (null)"},
        {"changepin_pse_parent", [] { return P12_changePin_PSE(nullptr, "123456", "654321"); }, 0x40001,
         "zelkcrypt::P12_changePin_PSE", START + ": (null)"},
        {"getx509_pse_out", [] { return P12_getX509_PSE(nullptr, fixturePath("keys").c_str()); }, MISSING,
         "zelkcrypt::P12_getX509_PSE", START + ": (null)/" + fixturePath("keys")},
        {"getx509_pse_parent", [] { return P12_getX509_PSE("x.der", nullptr); }, 0x80001, "zelkcrypt::P12_getX509_PSE",
         START + ": x.der/(null)"},
        {"decrypt_pse_folder", [] { return P7_envelopedDecrypt_PSE("in", "out", nullptr, FIXTURE_PIN); }, 0x120001,
         "zelkcrypt::P7_envelopedDecrypt_PSE", START},
        {"decrypt_pse_in", [] { return P7_envelopedDecrypt_PSE(nullptr, "out", pseA().c_str(), FIXTURE_PIN); },
         MISSING, "zelkcrypt::P7_envelopedDecrypt_PSE", START},
        {"konvertiere_pin", [] { return KonvertiereWKey("x", "y", nullptr, "/nonexistent"); }, 610201205, nullptr,
         ""},
    };
}

class NullArgument : public ::testing::TestWithParam<NullRow> {};

TEST_P(NullArgument, GivesAResultAndStillLogs) {
    const NullRow& r = GetParam();
    zelk::testing::LogCapture cap;
    EXPECT_EQ(r.call(), r.result);
    if (r.context != nullptr) {
        const auto lines = linesOf(cap, r.context);
        ASSERT_GE(lines.size(), 2u) << cap.dump();
        EXPECT_EQ(lines.front().message, r.startLine);
        EXPECT_EQ(lines.back().message.rfind(END, 0), 0u) << lines.back().message;
        if (std::string(r.context) != "zelkcrypt::isX509" && std::string(r.context) != "zelkcrypt::getPseType" &&
            std::string(r.context) != "zelkcrypt::isZElK_PSE") {
            EXPECT_EQ(lines.back().code, r.result);
        }
    } else if (!r.startLine.empty()) {
        bool found = false;
        for (const auto& rec : cap.ofKind(LogKind::Log)) found = found || rec.message == r.startLine;
        EXPECT_TRUE(found) << cap.dump();
    }
    EXPECT_EQ(ERR_peek_error(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Capi, NullArgument, ::testing::ValuesIn(nullRows()),
                         [](const ::testing::TestParamInfo<NullRow>& i) { return std::string(i.param.name); });

TEST(P12Create, NullKeyStorePathIsRefusedAtOnce) {
    zelk::testing::LogCapture cap;
    const auto p = parameters();
    EXPECT_EQ(P12_create("c.der", nullptr, FIXTURE_PIN, &p), 610001222);
    std::vector<LogKind> kinds;
    for (const auto& r : cap.records()) kinds.push_back(r.kind);
    EXPECT_EQ(kinds, (std::vector<LogKind>{LogKind::Enter, LogKind::Log, LogKind::Leave})) << cap.dump();
    const auto lines = linesOf(cap, "P12_create");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].message, "Eingabeparameter ungueltig: p12Datei darf nicht NULL sein");
}

TEST(P12Create, NullCertificatePathWritesOnlyTheKeyStore) {
    zelk::test::TempDir dir;
    const auto p = parameters();
    const std::string store = dir.file("k.p12");
    zelk::testing::LogCapture cap;
    ASSERT_EQ(P12_create(nullptr, store.c_str(), "Pin-4711", &p), 0) << cap.dump();
    EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"k.p12"});
    const auto lines = linesOf(cap, "P12_create");
    ASSERT_EQ(lines.size(), 2u) << cap.dump();
    EXPECT_EQ(lines[0].message, START + ": (null) / " + store);
    EXPECT_EQ(lines[1].message, END);
    EXPECT_EQ(lines[1].code, 0);
    EXPECT_EQ(P12_check("", store.c_str(), "Pin-4711"), 0);
    EXPECT_TRUE(recordsHolding(cap, "Pin-4711").empty());
}

TEST(IsX509bin, DerAndRsapem) {
    struct Case {
        std::string path;
        bool result;
        const char* label;
    };
    for (const Case& c : {Case{cer(), true, "->X509-Zertifikat"},
                          Case{fixturePath("capi/a.cert.rsapem"), false, "->rsapem-Zertifikat"},
                          Case{fixturePath("keys/a.cert.pem"), false, "->rsapem-Zertifikat"}}) {
        zelk::testing::LogCapture cap;
        EXPECT_EQ(isX509bin(c.path.c_str()), c.result) << c.path;
        const auto lines = linesOf(cap, "zelkcrypt::isX509");
        ASSERT_EQ(lines.size(), 2u) << cap.dump();
        EXPECT_EQ(lines[0].message, START + ": " + c.path);
        const std::string& end = lines[1].message;
        EXPECT_EQ(end.rfind(END + ": 0x", 0), 0u) << end;
        EXPECT_EQ(end.substr(end.size() - std::string(c.label).size()), c.label) << end;
        EXPECT_EQ(lines[1].code, 99);
        if (!c.result) {
            EXPECT_NE(end.find("0x0000"), std::string::npos) << end;
        }
    }
}

TEST(X509ConvertFromRsapem, BothHeaderForms) {
    zelk::test::TempDir dir;
    for (const char* source : {"capi/a.cert.rsapem", "capi/a.cert.rsapem9"}) {
        const std::string target = dir.file("out.der");
        zelk::testing::LogCapture cap;
        EXPECT_EQ(X509_convertFromRsapem(target.c_str(), fixturePath(source).c_str()), 0) << source;
        EXPECT_EQ(zelk::test::readFile(target), fixture("keys/a.cert.der"));
        const auto lines = linesOf(cap, "zelkcrypt::X509_convertFromRsapem");
        ASSERT_EQ(lines.size(), 2u) << cap.dump();
        EXPECT_EQ(lines[0].message, START);
        EXPECT_EQ(lines[1].code, 0);
        EXPECT_TRUE(isX509bin(target.c_str()));
    }
    // A plain DER certificate is not in that form: the method's code comes through.
    EXPECT_EQ(X509_convertFromRsapem(dir.file("x").c_str(), cer().c_str()), 0x120003);
}

TEST(P12Check, PassesTheMethodsCodesThrough) {
    EXPECT_EQ(P12_check(cer().c_str(), p12().c_str(), FIXTURE_PIN), 0);
    EXPECT_EQ(P12_check(cer().c_str(), p12().c_str(), "falsch"), 0x22000);
    EXPECT_EQ(P12_check(cer().c_str(), "/nonexistent.p12", FIXTURE_PIN), 0x21001);
    // A certificate of another key fails the round trip.
    const int foreign = P12_check(fixturePath("keys/b.cert.der").c_str(), p12().c_str(), FIXTURE_PIN);
    EXPECT_TRUE(foreign == 0x22002 || foreign == 0x22003) << std::hex << foreign;
}

TEST(P12GetX509, WritesTheCertificate) {
    zelk::test::TempDir dir;
    const std::string out = dir.file("a.der");
    zelk::testing::LogCapture cap;
    EXPECT_EQ(P12_getX509(out.c_str(), p12().c_str(), FIXTURE_PIN), 0);
    EXPECT_EQ(zelk::test::readFile(out), fixture("keys/a.cert.der"));
    EXPECT_EQ(linesOf(cap, "zelkcrypt::P12_getX509").front().message, START + ": " + out + "/" + p12());
    EXPECT_EQ(P12_getX509(dir.file("b.der").c_str(), p12().c_str(), "falsch"), 0x81003);
}

TEST(DES3Decrypt, ContextAndResult) {
    zelk::test::TempDir dir;
    const std::string data = fixture("crypt/enc.b64");
    const std::string out = dir.file("plain");
    zelk::testing::LogCapture cap;
    EXPECT_EQ(DES3_decrypt(data.c_str(), out.c_str(), "geheim"), 0);
    EXPECT_EQ(zelk::test::readFile(out), fixture("crypt/plain.txt"));
    EXPECT_EQ(DES3_decrypt(data.c_str(), out.c_str(), "falsch-geheim"), 1);
    const auto lines = linesOf(cap, "zelkcrypt::3DES_decrypt");
    ASSERT_EQ(lines.size(), 4u) << cap.dump();
    EXPECT_EQ(lines[0].message, START);
    EXPECT_EQ(lines[1].message, END);
    EXPECT_EQ(lines[1].code, 0);
    EXPECT_EQ(lines[3].code, 1);
    EXPECT_TRUE(recordsHolding(cap, "geheim").empty());
}

TEST(Envelopes, EncryptWritesPemAndDecryptReadsIt) {
    zelk::test::TempDir dir;
    const std::string plain = dir.file("plain"), env = dir.file("env"), back = dir.file("back");
    zelk::test::writeFile(plain, std::string("Gr\374\337e\0binary", 13));
    // The recipient certificate in Base64; the output is PEM all the same.
    ASSERT_EQ(P7_envelopedEncrypt(plain.c_str(), env.c_str(), fixturePath("keys/a.cert.b64").c_str(),
                                  CERT_ENCODING_BASE64),
              0);
    EXPECT_EQ(zelk::test::readFile(env).rfind("-----BEGIN PKCS7-----", 0), 0u);
    zelk::testing::LogCapture cap;
    EXPECT_EQ(P7_envelopedDecrypt(env.c_str(), back.c_str(), p12().c_str(), FIXTURE_PIN), 0);
    EXPECT_EQ(zelk::test::readFile(back), zelk::test::readFile(plain));
    const auto lines = linesOf(cap, "zelkcrypt::P7_envelopedDecrypt");
    ASSERT_EQ(lines.size(), 2u) << cap.dump();
    EXPECT_EQ(lines[0].message, START);
    EXPECT_EQ(lines[1].code, 0);
    // DER input is not what the facade reads.
    if (!zelk::test::haveTool("openssl")) GTEST_SKIP() << "no openssl command";
    const std::string der = dir.file("env.der");
    ASSERT_EQ(zelk::test::runCommand("openssl smime -encrypt -binary -des3 -outform DER -in '" + plain + "' -out '" +
                                     der + "' '" + fixturePath("keys/a.cert.pem") + "' 2>/dev/null"),
              0);
    EXPECT_EQ(P7_envelopedDecrypt(der.c_str(), back.c_str(), p12().c_str(), FIXTURE_PIN), 0x121003);
    EXPECT_EQ(ERR_peek_error(), 0u);
}

}  // namespace

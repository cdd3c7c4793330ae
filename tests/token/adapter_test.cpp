// QVantorAdapter against the scripted token library: texts, PIN lengths,
// retries of XML signing, error mapping, the decryption dump and the log bridge.
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include <zelkcrypt/qvantoradapter.h>
#include <zelkutil/logger.h>

#include "fakeqvantor.h"
#include "support/planted.h"
#include "support/tempdir.h"
#include "token/qvantorlogadapter.h"

using namespace zelk;
using namespace zelk::zelkcrypt;
using zelk::testing::LogCapture;

namespace {

const char kPin[] = "geheim99";  // 8 bytes; must never show in the log
const std::string kToken7 = std::string(2 * sizeof(void*) - 1, '0') + "7";

class Adapter : public ::testing::Test {
protected:
    void SetUp() override {
        fake::reset();
        adapter = QVantorAdapter::getInstance();
        ASSERT_NE(adapter, nullptr);
        cap.clear();
    }
    void TearDown() override {
        EXPECT_FALSE(cap.contains(kPin)) << cap.dump();
        EXPECT_EQ(fake::state.outstanding, 0) << "library memory not given back";
    }
    // The Log lines of one context.
    std::vector<LogRecord> at(const std::string& context) const {
        std::vector<LogRecord> lines;
        for (const LogRecord& r : cap.withContext(context)) {
            if (r.kind == LogKind::Log) lines.push_back(r);
        }
        return lines;
    }

    const QVantorAdapter* adapter = nullptr;
    LogCapture cap;
};

}  // namespace

TEST(AdapterLink, FakeLibraryIsTheOneCalled) {
    EXPECT_STREQ(qvantGetVersion(), "fake qvantor");
    LogCapture cap;
    ASSERT_NE(QVantorAdapter::getInstance(), nullptr);
    auto v = cap.withContext("qvantor: version");
    ASSERT_EQ(v.size(), 1u) << cap.dump();
    EXPECT_EQ(v[0].message, "fake qvantor");
    EXPECT_EQ(v[0].value, LOG_NO_VALUE);
    EXPECT_EQ(v[0].code, LOG_NO_VALUE);
    EXPECT_EQ(QVantorAdapter::getInstance(), QVantorAdapter::getInstance());
    EXPECT_EQ(cap.withContext("qvantor: version").size(), 1u);  // created once
}

TEST(AdapterMap, Table) {
    struct Row {
        long code;
        int expected;
        bool logs;
    } rows[] = {
        {0, 0, false},           {1, 610201101, false},   {6, 610201106, false},  {27, 610201127, false},
        {28, 610001001, false},  {29, 610001001, false},  {30, 610001001, false}, {31, 610201120, false},
        {32, 610201108, false},  {33, 610201109, false},  {34, 610201109, false}, {35, 610201109, false},
        {36, 610001001, false},  {37, 610001001, false},  {38, 610001001, false}, {39, 610001001, true},
        {-1, 610001001, true},   {1000, 610001001, true},
    };
    for (const Row& r : rows) {
        LogCapture cap;
        EXPECT_EQ(QVantorAdapter::MapQvantorFehlerAufZelkFehler(static_cast<unsigned long>(r.code)), r.expected)
            << r.code;
        auto lines = cap.withContext("QVantorAdapter::MapQvantorFehlerAufZelkFehler");
        ASSERT_EQ(lines.size(), r.logs ? 1u : 0u) << r.code;
        if (r.logs) {
            EXPECT_EQ(lines[0].message, "Unerwarteter qVantor Fehlercode");
            EXPECT_EQ(lines[0].code, r.code);
            EXPECT_EQ(lines[0].value, LOG_NO_VALUE);
            EXPECT_EQ(lines[0].category, "zelk.crypt.qvantor");
        }
    }
}

TEST_F(Adapter, SignRetriesWhileBusy) {
    fake::state.sign[0] = 1000;
    fake::state.sign[1] = 1000;
    std::string out = "vorher";
    EXPECT_EQ(adapter->signXML("send-sig", 7, kPin, "<x/>", out), 0);
    EXPECT_EQ(fake::state.calls[fake::SIGN], 3);
    EXPECT_EQ(out, "Klartext");
    auto lines = at("qvantor: sign");
    ASSERT_EQ(lines.size(), 2u) << cap.dump();
    EXPECT_EQ(lines[1].message, "XML erfolgreich signiert");
    EXPECT_EQ(lines[1].code, 0);
}

TEST_F(Adapter, SignBusyThreeTimesIsUnexpected) {
    for (int i = 0; i < 3; ++i) fake::state.sign[i] = 1000;
    std::string out = "vorher";
    EXPECT_EQ(adapter->signXML("send-sig", 7, kPin, "<x/>", out), 610001001);
    EXPECT_EQ(fake::state.calls[fake::SIGN], 3);
    EXPECT_EQ(out, "vorher");
    auto unexpected = at("QVantorAdapter::MapQvantorFehlerAufZelkFehler");
    ASSERT_EQ(unexpected.size(), 1u);
    EXPECT_EQ(unexpected[0].code, 1000);
    auto lines = at("qvantor: sign");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].message, "fake error text");
    EXPECT_EQ(lines[1].code, 1000);
}

TEST_F(Adapter, SignExceptionInFirstAttemptThenSuccess) {
    fake::state.sign[0] = fake::THROW_STD;
    std::string out;
    EXPECT_EQ(adapter->signXML("send-auth", 7, kPin, "<x/>", out), 0);
    EXPECT_EQ(out, "Klartext");
    EXPECT_EQ(fake::state.calls[fake::SIGN], 2);
    int exceptions = 0;
    for (const auto& r : at("qvantor: sign")) {
        if (r.message.rfind("Ausnahme bei XML-Signatur aufgetreten. ", 0) != 0) continue;
        ++exceptions;
        EXPECT_EQ(r.message, "Ausnahme bei XML-Signatur aufgetreten. fake sign failure");
        EXPECT_EQ(r.value, 0);
        EXPECT_EQ(r.code, LOG_NO_VALUE);
    }
    EXPECT_EQ(exceptions, 1);
}

TEST_F(Adapter, SignExceptionsInEveryAttempt) {
    fake::state.sign[0] = fake::THROW_STD;
    fake::state.sign[1] = fake::THROW_OTHER;
    fake::state.sign[2] = fake::THROW_STD;
    std::string out = "vorher";
    EXPECT_EQ(adapter->signXML("send-sig", 7, kPin, "<x/>", out), 610001001);
    EXPECT_EQ(out, "vorher");
    EXPECT_EQ(fake::state.calls[fake::SIGN], 3);
    auto lines = at("qvantor: sign");
    ASSERT_EQ(lines.size(), 5u) << cap.dump();  // announcement, three exceptions, the error text
    EXPECT_EQ(lines[1].value, 0);
    EXPECT_EQ(lines[2].value, 1);
    EXPECT_EQ(lines[2].message, "Unbekannte Ausnahme bei XML-Signatur aufgetreten.");
    EXPECT_EQ(lines[3].value, 2);
    EXPECT_EQ(lines[4].code, 1000);
}

TEST_F(Adapter, SignOperationKinds) {
    struct Row {
        const char* operation;
        const char* xpath;
        const char* text;
    } rows[] = {
        {"SEND-SIG", "here()/ancestor::tadrinDefaultNs:Nutzdatenblock/tadrinDefaultNs:Nutzdaten", "SIG"},
        {"Send-Auth", "//tadrinDefaultNs:DatenTeil", "AUTH"},
        {"send-other", "unknown", "UNBEKANNTER VORGANG"},
    };
    const std::string xml = "<Transfer/>";
    for (const Row& r : rows) {
        fake::reset();
        cap.clear();
        std::string out;
        EXPECT_EQ(adapter->signXML(r.operation, 7, kPin, xml, out), 0) << r.operation;
        EXPECT_STREQ(fake::state.lastRefXPath, r.xpath) << r.operation;
        EXPECT_STREQ(fake::state.lastSigXPath, "//tadrinDefaultNs:Sig");
        EXPECT_STREQ(fake::state.lastPin, kPin);
        auto lines = at("qvantor: sign");
        ASSERT_FALSE(lines.empty());
        const std::string expected = std::string("XML-") + r.text + " fuer Token 0x" + kToken7 + " (8); Eingabe 0x";
        EXPECT_EQ(lines[0].message.rfind(expected, 0), 0u) << lines[0].message;
        EXPECT_NE(lines[0].message.find(" (11);"), std::string::npos) << lines[0].message;
        EXPECT_EQ(lines[0].code, LOG_NO_VALUE);
    }
}

TEST_F(Adapter, SignFailureKeepsOutput) {
    fake::state.sign[0] = 15;
    std::string out = "vorher";
    EXPECT_EQ(adapter->signXML("send-sig", 7, kPin, "<x/>", out), 610201115);
    EXPECT_EQ(out, "vorher");
    EXPECT_EQ(fake::state.calls[fake::SIGN], 1);
}

TEST_F(Adapter, InitAndClose) {
    int token = 0, info = 0;
    EXPECT_EQ(adapter->init(&token, &info, "/pfad/zum/token.p12"), 0);
    EXPECT_EQ(token, 7);
    EXPECT_EQ(info, 1);
    auto lines = at("qvantor: init");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].message, "/pfad/zum/token.p12");
    EXPECT_EQ(lines[1].message, "Token 0x" + kToken7 + " erfolgreich initialisiert (Info 1).");
    EXPECT_EQ(lines[1].code, 0);

    fake::state.result[fake::GET_TOKEN] = 2;
    EXPECT_EQ(adapter->init(&token, &info, "x"), 610201102);
    lines = at("qvantor: init");
    EXPECT_EQ(lines.back().message, "fake error text");
    EXPECT_EQ(lines.back().code, 2);

    EXPECT_EQ(adapter->close(7), 0);
    lines = at("qvantor: close");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].message, "Token 0x" + kToken7 + " wird geschlossen.");
    EXPECT_EQ(lines[1].message, "Token erfolgreich geschlossen");
    fake::state.result[fake::RELEASE_TOKEN] = 5;
    EXPECT_EQ(adapter->close(7), 610201105);
    EXPECT_EQ(at("qvantor: close").back().message, "Fehler beim Schliessen des Tokens");
    EXPECT_EQ(at("qvantor: close").back().code, 5);
}

TEST_F(Adapter, EncryptionCertificate) {
    std::string cert = "vorher";
    EXPECT_EQ(adapter->getEncryptionCertificate(7, kPin, cert), 0);
    EXPECT_EQ(cert, "Klartext");
    EXPECT_EQ(fake::state.lastFormat, 1);
    auto lines = at("qvantor: cert");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].message, "Extrahiere Verschluesselungszertifikat aus Token 0x" + kToken7 + " (8)");
    EXPECT_EQ(lines[1].message, "Zertifikat erfolgreich extrahiert");

    fake::state.result[fake::GET_ENCR_CERT] = 7;
    cert = "vorher";
    EXPECT_EQ(adapter->getEncryptionCertificate(7, nullptr, cert), 610201107);
    EXPECT_EQ(cert, "vorher");
    EXPECT_STREQ(fake::state.lastPin, "(null)");
    EXPECT_EQ(at("qvantor: cert")[2].message, "Extrahiere Verschluesselungszertifikat aus Token 0x" + kToken7 + " (-1)");
}

TEST_F(Adapter, DecryptAndFreeMem) {
    unsigned char in[4] = {1, 2, 3, 4};
    unsigned char* out = nullptr;
    int len = 0;
    ASSERT_EQ(adapter->decrypt(7, kPin, in, 4, &out, &len), 0);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), static_cast<size_t>(len)), "Klartext");
    auto lines = at("qvantor: decrypt");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].message.rfind("Entschluesselung fuer Token 0x" + kToken7 + " (8); Eingabe 0x", 0), 0u);
    EXPECT_NE(lines[0].message.find(" (4);"), std::string::npos);
    EXPECT_EQ(lines[1].message.rfind("Daten erfolgreich entschluesselt nach 0x", 0), 0u);
    EXPECT_NE(lines[1].message.find(" (8)"), std::string::npos);

    EXPECT_EQ(adapter->freeMem(out), 0);
    auto freed = at("qvantor: free");
    ASSERT_EQ(freed.size(), 2u);
    EXPECT_EQ(freed[0].message.rfind("Speicher 0x", 0), 0u);
    EXPECT_EQ(freed[1].message, "Speicher freigegeben");
    fake::state.result[fake::FREE] = 38;
    EXPECT_EQ(adapter->freeMem(in), 610001001);
    EXPECT_EQ(at("qvantor: free").back().message, "Fehler bei der Speicherfreigabe");
    EXPECT_EQ(at("qvantor: free").back().code, 38);

    fake::state.result[fake::FREE] = 0;
    fake::state.result[fake::DECRYPT] = 9;
    EXPECT_EQ(adapter->decrypt(7, kPin, in, 4, &out, &len), 610201109);
}

TEST_F(Adapter, PinStatus) {
    fake::state.pinStatus = 3;
    struct Row {
        int keyType;
        const char* text;
    } rows[] = {{0, "SignatureKey"}, {1, "EncryptionKey"}, {2, "UNBEKANNTER ZERTIFIKATSTYP"}};
    for (const Row& r : rows) {
        cap.clear();
        int status = -1;
        EXPECT_EQ(adapter->getPinStatus(7, r.keyType, &status), 0);
        EXPECT_EQ(status, 3);
        EXPECT_EQ(fake::state.lastKeyType, r.keyType);
        auto lines = at("qvantor: status");
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0].message, "Pin-Status fuer Token 0x" + kToken7 + " (" + r.text + ") pruefen");
        EXPECT_EQ(lines[1].message, "Pin-Status geprueft (3).");
    }
}

TEST_F(Adapter, ConvertCarriesThePinLength) {
    EXPECT_EQ(adapter->convertPseToP12("/a/src.pem", "/b/out.p12", kPin), 0);
    auto lines = at("qvantor: convert");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].message, "PSE von rsapem (/a/src.pem) zu pkcs#12 (/b/out.p12) konvertieren.");
    EXPECT_EQ(lines[0].value, 8);
    EXPECT_EQ(lines[1].message, "PSE erfolgreich konvertiert.");
    fake::state.result[fake::PEM2PKCS12] = 20;
    EXPECT_EQ(adapter->convertPseToP12("s", "t", nullptr), 610201120);
    EXPECT_EQ(at("qvantor: convert")[2].value, -1);
}

TEST_F(Adapter, DecryptionDump) {
    zelk::test::TempDir dir;
    ::setenv("ZELK_BASIS_LOG_DIR", dir.path().c_str(), 1);
    ::setenv("ZELK_LOG_CRYPT", "dump.b64", 1);
    unsigned char in[1] = {0};
    unsigned char* out = nullptr;
    int len = 0;
    ASSERT_EQ(adapter->decrypt(7, kPin, in, 1, &out, &len), 0);
    adapter->freeMem(out);
    std::memcpy(fake::state.output, "zweiter Klartext", 16);
    fake::state.outputLength = 16;
    ASSERT_EQ(adapter->decrypt(7, kPin, in, 1, &out, &len), 0);
    adapter->freeMem(out);
    // The latest plaintext only, Base64 with a line end; owner-only.
    EXPECT_EQ(zelk::test::readFile(dir.file("dump.b64")), "endlaXRlciBLbGFydGV4dA==\n");
    EXPECT_EQ(zelk::test::fileMode(dir.file("dump.b64")), 0600);

    ::setenv("ZELK_LOG_CRYPT", "", 1);
    ::setenv("ZELK_BASIS_LOG_DIR", (dir.path() + "/none").c_str(), 1);
    ASSERT_EQ(adapter->decrypt(7, kPin, in, 1, &out, &len), 0);  // no dump, no failure
    adapter->freeMem(out);
    ::setenv("ZELK_LOG_CRYPT", "dump.b64", 1);
    ASSERT_EQ(adapter->decrypt(7, kPin, in, 1, &out, &len), 0);  // folder missing: silently no dump
    adapter->freeMem(out);
    EXPECT_EQ(zelk::test::fileMode(dir.path() + "/none"), -1);
    ::unsetenv("ZELK_LOG_CRYPT");
    ::unsetenv("ZELK_BASIS_LOG_DIR");
}

// A dump path that is not this user's own regular file is left as it was,
// one line says why, and the plaintext is handed out all the same.
class AdapterDumpRefused : public Adapter, public ::testing::WithParamInterface<zelk::test::PlantKind> {};

TEST_P(AdapterDumpRefused, PlaintextUnchanged) {
    using zelk::test::Planted;
    if (!Planted::unsupported(GetParam()).empty()) GTEST_SKIP() << Planted::unsupported(GetParam());
    zelk::test::TempDir dir;
    ::setenv("ZELK_BASIS_LOG_DIR", dir.path().c_str(), 1);
    ::setenv("ZELK_LOG_CRYPT", "dump.b64", 1);
    Planted planted(GetParam(), dir.file("dump.b64"));
    unsigned char in[1] = {0};
    unsigned char* out = nullptr;
    int len = 0;
    EXPECT_EQ(adapter->decrypt(7, kPin, in, 1, &out, &len), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), static_cast<size_t>(len)), "Klartext");
    adapter->freeMem(out);
    EXPECT_TRUE(planted.untouched());
    auto lines = at("qvantor: decrypt");
    ASSERT_EQ(lines.size(), 3u) << cap.dump();
    EXPECT_EQ(lines[2].message.rfind("Diagnosedatei " + dir.file("dump.b64") + " nicht geschrieben: ", 0), 0u);
    EXPECT_EQ(lines[2].code, LOG_NO_VALUE);
    ::unsetenv("ZELK_LOG_CRYPT");
    ::unsetenv("ZELK_BASIS_LOG_DIR");
}

INSTANTIATE_TEST_SUITE_P(Kinds, AdapterDumpRefused, ::testing::ValuesIn(zelk::test::allPlantKinds()),
                         [](const ::testing::TestParamInfo<zelk::test::PlantKind>& info) {
                             return std::string(zelk::test::plantKindName(info.param));
                         });

namespace {
void callBridge(int level, const char* message) {
    const qvantLogRecord* rec = load::qvantorLogAdapter.handle();
    rec->callback(level, message, rec->context);  // as the library does
}
}  // namespace

TEST(AdapterLogBridge, LevelsMapOntoLoggerLevels) {
    ASSERT_NE(load::qvantorLogAdapter.logger, nullptr);
    EXPECT_EQ(load::qvantorLogAdapter.context, &load::qvantorLogAdapter);
    struct Row {
        int level;
        LogKind kind;
    } rows[] = {{0, LogKind::Fatal}, {1, LogKind::Error}, {2, LogKind::Warn}, {3, LogKind::Info},
                {4, LogKind::Debug}, {5, LogKind::Trace}, {7, LogKind::Warn}, {-1, LogKind::Warn}};
    for (const Row& r : rows) {
        LogCapture cap;
        callBridge(r.level, "Meldung der Bibliothek");
        const auto& recs = cap.records();
        ASSERT_EQ(recs.size(), r.level == 4 ? 2u : 1u) << r.level << cap.dump();
        EXPECT_EQ(recs[0].kind, r.kind) << r.level;
        EXPECT_EQ(recs[0].message, "Meldung der Bibliothek");
        EXPECT_EQ(recs[0].category, "qvantorLogAdapter");
        if (r.level == 4) {
            EXPECT_EQ(recs[1].kind, LogKind::Log);
            EXPECT_EQ(recs[1].context, "QVantorLogAdapter");
            EXPECT_EQ(recs[1].value, LOG_NO_VALUE);
            EXPECT_EQ(recs[1].code, LOG_NO_VALUE);
        }
    }
}

TEST(AdapterLogBridge, DebugOffStillGivesTheLogLineOfLevel4) {
    zelk::testing::setLevel("qvantorLogAdapter", LogLevel::Info);
    LogCapture cap;
    callBridge(4, "Detail");
    callBridge(5, "Spur");
    ASSERT_EQ(cap.records().size(), 1u) << cap.dump();
    EXPECT_EQ(cap.records()[0].kind, LogKind::Log);
    EXPECT_EQ(cap.records()[0].context, "QVantorLogAdapter");
    EXPECT_EQ(cap.records()[0].message, "Detail");
    zelk::testing::setLevel("qvantorLogAdapter", LogLevel::Trace);
}

TEST(AdapterLogBridge, NullContextWritesOnlyTheFixedNote) {
    LogCapture cap;
    QVantorLogAdapter::logCallback(1, "verloren", nullptr);
    ASSERT_EQ(cap.records().size(), 1u) << cap.dump();
    EXPECT_EQ(cap.records()[0].kind, LogKind::Debug);
    EXPECT_EQ(cap.records()[0].message, "Umsetzung des qvantor-Loggins auf das zelk-Logging fehlgeschlagen!");
}

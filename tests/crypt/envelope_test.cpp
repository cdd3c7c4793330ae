// PKCS#7 envelopes: frame, encryption, the decryption forms, the recipient
// list, the code mapping and the diagnostic dump.
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <list>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>

#include <zelkcrypt/capi.h>
#include <zelkcrypt/zelkcrypt.h>

#include "crypt/crypt_fixtures.h"
#include "support/earlyreader.h"
#include "support/planted.h"
#include "support/tempdir.h"

using namespace zelk;
using namespace zelk::zelkcrypt;
using zelk::test::cryptPath;
using zelk::test::keyPath;
using zelk::test::kPin;
using zelk::test::readFile;
using zelk::test::TempDir;
using zelk::test::writeFile;

namespace {

// The ids that P7_parseReceivers is expected to report for certificates a and b. They differ only
// in the last digit, so a check on a prefix would not tell them apart.
const std::string kKeyIdA = "20200605140506789";
const std::string kKeyIdB = "20200605140506788";

bool exists(const std::string& path) { return zelk::test::fileMode(path) >= 0; }

// Gives the tests below a round trip: envelope encrypts for certificate a, and decryptFile opens
// the result with a key store, normally a.p12 and kPin. session is declared before crypt, which is
// given its address, so it is built first and destroyed last.
class Envelope : public ::testing::Test {
protected:
    ZelkOpenSSL session;
    ZelkCrypt crypt{&session};
    TempDir dir;

    // Envelopes `content` for certificate a (DER file) into dir/<name>.
    std::string envelope(const std::string& content, PKCS7_ENCODING encoding, const std::string& name = "env") {
        // The content is also left in dir under the name plus .in, so a second envelope in one
        // test needs another name to keep the first. A failed encryption is reported here, yet the
        // path is still returned and the test goes on.
        writeFile(dir.file(name + ".in"), content);
        EXPECT_EQ(crypt.P7_envelopedEncrypt(dir.file(name + ".in"), dir.file(name), keyPath("a.cert.der"),
                                            CERT_ENCODING_DER, encoding, nullptr, nullptr),
                  0);
        return dir.file(name);
    }
    int decryptFile(const std::string& in, const std::string& out, const std::string& p12, const char* pin,
                    PKCS7_ENCODING encoding) {
        return crypt.P7_envelopedDecrypt(in, out, p12, pin, encoding, nullptr, nullptr);
    }
};

}  // namespace

// --- Frame ----------------------------------------------------------------

TEST(EnvelopeFrame, OwnSessionOnlyWithoutOne) {
    // The capture starts before the session, so the session's own banners would be seen. After the
    // inner block the one DtorBegin belongs to ZelkCrypt; a second would mean that it had
    // destroyed a session it was only lent.
    zelk::testing::LogCapture cap;
    ZelkOpenSSL session;
    {
        ZelkCrypt withSession(&session);
        EXPECT_EQ(withSession.session, &session);
        EXPECT_FALSE(withSession.ownsSession);
        ASSERT_NE(withSession.logger, nullptr);
        EXPECT_EQ(withSession.logger->getCategory(), "zelk.security.crypt");
    }
    // The given session is still there, untouched.
    EXPECT_EQ(cap.ofKind(LogKind::DtorBegin).size(), 1u) << cap.dump();
    cap.clear();
    {
        ZelkCrypt own;
        EXPECT_TRUE(own.ownsSession);
        EXPECT_NE(own.session, nullptr);
        EXPECT_NE(own.session, &session);
    }
    // The drain inside the session's destructor also writes Enter and Leave records, so only the
    // four banner kinds are kept.
    std::vector<std::string> banners;
    for (const auto& r : cap.records())
        if (r.kind == LogKind::CtorBegin || r.kind == LogKind::CtorEnd || r.kind == LogKind::DtorBegin ||
            r.kind == LogKind::DtorEnd)
            banners.push_back(std::string(logKindName(r.kind)) + " " + r.message);
    // The session's banners are nested in those of ZelkCrypt: the own session is made within the
    // constructor and destroyed within the destructor, before the closing banner.
    EXPECT_EQ(banners, (std::vector<std::string>{"CTOR-BEGIN ZelkCrypt", "CTOR-BEGIN ZelkOpenSSL",
                                                 "CTOR-END ZelkOpenSSL", "CTOR-END ZelkCrypt", "DTOR-BEGIN ZelkCrypt",
                                                 "DTOR-BEGIN ZelkOpenSSL", "DTOR-END ZelkOpenSSL",
                                                 "DTOR-END ZelkCrypt"}))
        << cap.dump();
    // Array elements need the constructor without arguments, and each must get a session of its
    // own.
    ZelkCrypt array[2];
    EXPECT_TRUE(array[0].ownsSession && array[1].ownsSession);
}

TEST(EnvelopeFrame, CopiesNeverShareAnOwnedSession) {
    ZelkOpenSSL session;
    ZelkCrypt owning;
    ZelkCrypt borrowing(&session);
    {
        ZelkCrypt copy(owning);
        EXPECT_TRUE(copy.ownsSession);
        EXPECT_NE(copy.session, owning.session);
        ZelkCrypt copy2(borrowing);
        EXPECT_FALSE(copy2.ownsSession);
        EXPECT_EQ(copy2.session, &session);
        // copy2 borrowed session until now, so the assignment may not free it. It has to create a
        // new one, because taking over owning's pointer would have two objects destroy the same
        // session.
        copy2 = owning;  // now owns a session of its own
        EXPECT_TRUE(copy2.ownsSession);
        EXPECT_NE(copy2.session, owning.session);
        copy = borrowing;  // gives its own one up
        EXPECT_FALSE(copy.ownsSession);
        EXPECT_EQ(copy.session, &session);
        ZelkCrypt& same = copy;
        // Source and target are the same object here, so an assignment that cleared the target
        // first would then read an empty source.
        copy = same;  // self-assignment keeps everything
        EXPECT_EQ(copy.session, &session);
    }
    // Both originals still work after their copies are gone.
    unsigned char block[256];
    EVP_PKEY* key = zelk::test::loadKey(keyPath("a.key.pem"));
    // The result is as long as the modulus, 256 bytes for this 2048-bit key even though the input
    // is one byte, so block has to be that large. The private key read from the PEM file also
    // holds the public part needed here.
    EXPECT_EQ(owning.RSA_publicEncrypt(key, reinterpret_cast<const unsigned char*>("x"), 1, block), 256);
    EXPECT_EQ(borrowing.RSA_publicEncrypt(key, reinterpret_cast<const unsigned char*>("x"), 1, block), 256);
    EVP_PKEY_free(key);
}

// --- Round trips ----------------------------------------------------------

struct RoundTripCase {
    const char* name;
    // An int and not the enum, so that a row can also carry 4, which is none of the named
    // encodings.
    int encoding;
    size_t size;
};
// CTest test names carry the printed row: its name, not its bytes.
static void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }

class EnvelopeRoundTrip : public Envelope, public ::testing::WithParamInterface<RoundTripCase> {};

TEST_P(EnvelopeRoundTrip, GivesBackTheInputByteForByte) {
    const RoundTripCase& c = GetParam();
    const auto encoding = static_cast<PKCS7_ENCODING>(c.encoding);
    const std::string content = zelk::test::someBytes(c.size, 11);
    std::string env = envelope(content, encoding);
    std::string written = readFile(env);
    // The layout is checked on its own, because a writer and a reader that shared the same wrong
    // layout would still agree with each other. 0x30 is the DER tag of a SEQUENCE, the outermost
    // element of a PKCS#7 structure.
    switch (c.encoding) {
    case PKCS7_ENCODING_PEM:
        EXPECT_EQ(written.rfind("-----BEGIN PKCS7-----\n", 0), 0u);
        break;
    case PKCS7_ENCODING_DER:
        EXPECT_EQ(static_cast<unsigned char>(written[0]), 0x30);
        break;
    case PKCS7_ENCODING_BASE64_ONELINE:
        // One line means no newline at all, not even at the end.
        EXPECT_EQ(written.find('\n'), std::string::npos);
        break;
    default:  // Base64 in lines of 64
        EXPECT_EQ(written[64], '\n');
        break;
    }
    ASSERT_EQ(decryptFile(env, dir.file("out"), keyPath("a.p12"), kPin, encoding), 0);
    EXPECT_TRUE(readFile(dir.file("out")) == content);

    // The memory form reads the same.
    unsigned char* result = nullptr;
    unsigned int resultLength = 0;
    // The bytes of the file go in unchanged. The result buffer is allocated by the call and passes
    // to the caller, who gives it back with std::free.
    ASSERT_EQ(crypt.P7_envelopedDecrypt(reinterpret_cast<const unsigned char*>(written.data()),
                                        static_cast<unsigned int>(written.size()), &result, &resultLength,
                                        keyPath("a.p12"), kPin, encoding, nullptr, nullptr),
              0);
    ASSERT_NE(result, nullptr);
    EXPECT_TRUE(std::string(reinterpret_cast<char*>(result), resultLength) == content);
    std::free(result);
    EXPECT_EQ(ERR_peek_error(), 0u);
}

// The rows cover the four named encodings, an unknown one, empty content, and contents of 5242880
// and 3145728 bytes (5u << 20 and 3u << 20).
INSTANTIATE_TEST_SUITE_P(
    Table, EnvelopeRoundTrip,
    ::testing::Values(RoundTripCase{"Der", PKCS7_ENCODING_DER, 1000}, RoundTripCase{"Base64", PKCS7_ENCODING_BASE64, 1000},
                      RoundTripCase{"Pem", PKCS7_ENCODING_PEM, 1000},
                      RoundTripCase{"Base64OneLine", PKCS7_ENCODING_BASE64_ONELINE, 1000},
                      RoundTripCase{"UnknownActsAsBase64", 4, 1000}, RoundTripCase{"EmptyPem", PKCS7_ENCODING_PEM, 0},
                      RoundTripCase{"EmptyDer", PKCS7_ENCODING_DER, 0},
                      RoundTripCase{"SeveralMiBPem", PKCS7_ENCODING_PEM, 5u << 20},
                      RoundTripCase{"SeveralMiBBase64OneLine", PKCS7_ENCODING_BASE64_ONELINE, 3u << 20}),
    [](const ::testing::TestParamInfo<RoundTripCase>& i) { return std::string(i.param.name); });

TEST_F(Envelope, UnknownEncodingWritesWhatBase64Writes) {
    std::string env4 = envelope("abc", static_cast<PKCS7_ENCODING>(4), "four");
    // Decrypts as 1, and the layout is that of 1: lines of 64 characters.
    ASSERT_EQ(decryptFile(env4, dir.file("out"), keyPath("a.p12"), kPin, PKCS7_ENCODING_BASE64), 0);
    EXPECT_EQ(readFile(dir.file("out")), "abc");
    std::list<std::string> receivers;
    // The recipient list has to treat 4 as the writer did, or it could not read the file just
    // written.
    EXPECT_EQ(crypt.P7_parseReceivers(env4, receivers, static_cast<PKCS7_ENCODING>(4)), 0);
    EXPECT_EQ(receivers, std::list<std::string>{kKeyIdA});
}

TEST_F(Envelope, EmptyInputIsOnePaddingBlock) {
    std::string env = envelope("", PKCS7_ENCODING_DER);
    std::string der = readFile(env);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    // d2i_PKCS7 moves the pointer it is given past what it has read, so it gets p, a separate
    // pointer, and der stays as it is.
    PKCS7* p7 = d2i_PKCS7(nullptr, &p, static_cast<long>(der.size()));
    ASSERT_NE(p7, nullptr);
    EXPECT_EQ(OBJ_obj2nid(p7->d.enveloped->enc_data->algorithm->algorithm), NID_des_ede3_cbc);
    // Block padding adds 1 to 8 bytes. With no content it is a full block of 8, so the ciphertext
    // is 8 bytes long and not empty.
    EXPECT_EQ(ASN1_STRING_length(p7->d.enveloped->enc_data->enc_data), 8);
    PKCS7_free(p7);
}

// --- Encryption failures ----------------------------------------------------

TEST_F(Envelope, EncryptionFailuresLeaveTheOutputAlone) {
    writeFile(dir.file("in"), "Inhalt");
    struct Row {
        const char* name;
        std::string in;
        std::string cert;
        CERT_ENCODING certEncoding;
        int expected;
    };
    // The codes show how far the call got: 0x110001 for the certificate, 0x110002 for an input
    // that is not there, 0x110007 for the folder, which gets past that point and fails later.
    std::vector<Row> rows = {
        // The certificate is read first: a missing input does not matter yet.
        {"missing certificate", dir.file("missing"), dir.file("nocert"), CERT_ENCODING_DER, 0x110001},
        {"certificate in another encoding", dir.file("in"), keyPath("a.cert.pem"), CERT_ENCODING_DER, 0x110001},
        {"missing input", dir.file("missing"), keyPath("a.cert.der"), CERT_ENCODING_DER, 0x110002},
        {"input is a folder", dir.path(), keyPath("a.cert.der"), CERT_ENCODING_DER, 0x110007},
    };
    // Each row runs twice, over an existing output and towards a new path. Both must look as
    // before, so the output may be opened only after the failures listed here are ruled out;
    // decryption below does it the other way round.
    for (const auto& row : rows) {
        writeFile(dir.file("out"), "alt");
        EXPECT_EQ(crypt.P7_envelopedEncrypt(row.in, dir.file("out"), row.cert, row.certEncoding,
                                            PKCS7_ENCODING_PEM, nullptr, nullptr),
                  row.expected)
            << row.name;
        EXPECT_EQ(readFile(dir.file("out")), "alt") << row.name;
        EXPECT_EQ(crypt.P7_envelopedEncrypt(row.in, dir.file("new"), row.cert, row.certEncoding,
                                            PKCS7_ENCODING_PEM, nullptr, nullptr),
                  row.expected)
            << row.name;
        EXPECT_FALSE(exists(dir.file("new"))) << row.name;
    }
    // Certificates in Base64 are read as the encoding says.
    EXPECT_EQ(crypt.P7_envelopedEncrypt(dir.file("in"), dir.file("b64"), keyPath("a.cert.b64"),
                                        CERT_ENCODING_BASE64, PKCS7_ENCODING_PEM, nullptr, nullptr),
              0);
    // With a good input and certificate the output is the first thing to fail, which gives
    // 0x110009.
    EXPECT_EQ(crypt.P7_envelopedEncrypt(dir.file("in"), dir.file("nofolder/out"), keyPath("a.cert.der"),
                                        CERT_ENCODING_DER, PKCS7_ENCODING_PEM, nullptr, nullptr),
              0x110009);
    // Failed calls can leave entries in the thread's error queue, where later tests would find
    // them.
    ERR_clear_error();
}

// --- Decryption failures ----------------------------------------------------

TEST_F(Envelope, DecryptionFailuresInTheFileForm) {
    std::string env = envelope("geheim", PKCS7_ENCODING_PEM);
    writeFile(dir.file("garbage"), "kein PKCS#7");
    struct Row {
        const char* name;
        std::string in;
        std::string p12;
        const char* pin;
        PKCS7_ENCODING encoding;
        int expected;
        unsigned long mapped;
    };
    // Each row changes one argument of a call that otherwise works. A NULL PIN counts as a wrong
    // one. A missing file and a file that is no key store give the same 0x121001. Data that parses
    // but cannot be opened with the given key store, signed data included, gives 0x121004.
    std::vector<Row> rows = {
        {"wrong PIN", env, keyPath("a.p12"), "654321", PKCS7_ENCODING_PEM, 0x121009, 610201106},
        {"NULL PIN", env, keyPath("a.p12"), nullptr, PKCS7_ENCODING_PEM, 0x121009, 610201106},
        {"missing key store", env, dir.file("none.p12"), kPin, PKCS7_ENCODING_PEM, 0x121001, 610201111},
        {"not a key store", env, keyPath("a.cert.der"), kPin, PKCS7_ENCODING_PEM, 0x121001, 610201111},
        {"not PKCS#7", dir.file("garbage"), keyPath("a.p12"), kPin, PKCS7_ENCODING_PEM, 0x121003, 610201108},
        {"PEM read as DER", env, keyPath("a.p12"), kPin, PKCS7_ENCODING_DER, 0x121003, 610201108},
        {"key of another recipient", env, keyPath("b.p12"), kPin, PKCS7_ENCODING_PEM, 0x121004, 610201109},
        {"key store without a key", env, cryptPath("certonly.p12"), kPin, PKCS7_ENCODING_PEM, 0x121004,
         610201109},
        {"signed, not enveloped", cryptPath("signed.pem"), keyPath("a.p12"), kPin, PKCS7_ENCODING_PEM, 0x121004,
         610201109},
    };
    for (const auto& row : rows) {
        writeFile(dir.file("out"), "alt");
        int rc = decryptFile(row.in, dir.file("out"), row.p12, row.pin, row.encoding);
        EXPECT_EQ(rc, row.expected) << row.name;
        EXPECT_EQ(ZelkCrypt::MapP7FehlerAufZelkFehler(static_cast<unsigned long>(rc)), row.mapped) << row.name;
        // The output was opened (emptied) before the failure.
        EXPECT_EQ(readFile(dir.file("out")), "") << row.name;
        ERR_clear_error();
    }
    // A missing input creates no output; an output in a missing folder fails.
    EXPECT_EQ(decryptFile(dir.file("missing"), dir.file("new"), keyPath("a.p12"), kPin, PKCS7_ENCODING_PEM),
              0x121002);
    // The input is opened first, then the output, and the key store after both. That is why no
    // output appears here, whereas a missing key store in the rows above already finds the output
    // emptied.
    EXPECT_FALSE(exists(dir.file("new")));
    EXPECT_EQ(decryptFile(env, dir.file("nofolder/out"), keyPath("a.p12"), kPin, PKCS7_ENCODING_PEM), 0x121005);
    ERR_clear_error();
}

TEST_F(Envelope, WrongPinTakesOnlyTheOldestError) {
    std::string env = envelope("geheim", PKCS7_ENCODING_PEM);
    ERR_clear_error();
    zelk::testing::LogCapture cap;
    EXPECT_EQ(decryptFile(env, dir.file("out"), keyPath("a.p12"), "falsch", PKCS7_ENCODING_PEM), 0x121009);
    // The MAC failure was taken off; nothing was drained into the log.
    EXPECT_FALSE(cap.contains("mac verify failure")) << cap.dump();
    ERR_clear_error();
}

// Errors queued before the call, by the host or by an earlier failed call on
// the same object, go to the trace log before the key store is read, so that
// they cannot hide a wrong PIN.
TEST_F(Envelope, WrongPinIsFoundBehindErrorsQueuedBefore) {
    const std::string envPath = envelope("geheim", PKCS7_ENCODING_PEM);
    const std::string env = readFile(envPath);
    // One way to call the decryption. run passes on the code of the call, but turns a reported 0
    // into -1 when the text is wrong, so a success with wrong content cannot pass for a good one.
    struct Form {
        const char* name;
        std::function<int(const char* pin)> run;  // 0 only when "geheim" came out
    };
    const std::vector<Form> forms = {
        {"file", [&](const char* pin) {
             const int rc = decryptFile(envPath, dir.file("out"), keyPath("a.p12"), pin, PKCS7_ENCODING_PEM);
             return rc == 0 && readFile(dir.file("out")) != "geheim" ? -1 : rc;
         }},
        {"memory", [&](const char* pin) {
             unsigned char* result = nullptr;
             unsigned int resultLength = 0;
             int rc = crypt.P7_envelopedDecrypt(reinterpret_cast<const unsigned char*>(env.data()),
                                                static_cast<unsigned int>(env.size()), &result, &resultLength,
                                                keyPath("a.p12"), pin, PKCS7_ENCODING_PEM, nullptr, nullptr);
             if (rc == 0 && std::string(reinterpret_cast<char*>(result), resultLength) != "geheim") rc = -1;
             // result is still null if the call gave no buffer, and free accepts that; if it did
             // give one, it has to be freed after a failure as well.
             std::free(result);
             return rc;
         }},
        {"exported", [&](const char* pin) {
             // The exported function takes C strings and no encoding, so it has to read the PEM
             // file written above without being told its form.
             const int rc = ::P7_envelopedDecrypt(envPath.c_str(), dir.file("out").c_str(), keyPath("a.p12").c_str(),
                                                  pin);
             return rc == 0 && readFile(dir.file("out")) != "geheim" ? -1 : rc;
         }},
    };
    struct Before {
        const char* name;
        std::function<void()> queue;
    };
    const std::vector<Before> befores = {
        {"host error", [] { ERR_raise(ERR_LIB_PEM, PEM_R_NO_START_LINE); }},
        {"earlier failed call", [&] {
             // A missing key store is not drained: its open errors stay queued.
             EXPECT_EQ(decryptFile(envPath, dir.file("out"), dir.file("none.p12"), kPin, PKCS7_ENCODING_PEM),
                       0x121001);
             EXPECT_NE(ERR_peek_error(), 0u);
         }},
    };
    for (const Form& form : forms) {
        for (const Before& before : befores) {
            // Each exported call has a session of its own: only the host leaves errors there.
            if (std::string(form.name) == "exported" && std::string(before.name) != "host error") continue;
            for (const char* pin : {"falsch", kPin}) {
                const std::string what = std::string(form.name) + ", " + before.name + ", PIN " + pin;
                ERR_clear_error();
                before.queue();
                // The capture begins after the errors are queued, so records of the earlier failed
                // call do not mix with those of this one.
                zelk::testing::LogCapture cap;
                // pin == kPin compares addresses, which works because the loop above takes kPin
                // itself and not a copy of its text.
                EXPECT_EQ(form.run(pin), pin == kPin ? 0 : 0x121009) << what << "\n" << cap.dump();
                if (std::string(before.name) == "host error") {
                    // Drained into the trace log ahead of the key store.
                    size_t drained = 0, keyStore = 0;
                    const auto records = cap.records();
                    // Both positions are counted from 1 so that 0 can mean not found: a record at
                    // index 2 is noted as 3. If the key store line is absent, keyStore stays 0 and
                    // the less-than check below fails as well.
                    for (size_t i = 0; i < records.size(); ++i) {
                        if (drained == 0 && records[i].kind == LogKind::Trace &&
                            records[i].message.find("no start line") != std::string::npos)
                            drained = i + 1;
                        if (keyStore == 0 && records[i].message.rfind("PKCS#12 0x", 0) == 0) keyStore = i + 1;
                    }
                    EXPECT_NE(drained, 0u) << what << "\n" << cap.dump();
                    EXPECT_LT(drained, keyStore) << what << "\n" << cap.dump();
                }
            }
        }
    }
    ERR_clear_error();
}

TEST_F(Envelope, DecryptionLogNamesThePinLengthOnly) {
    std::string env = envelope("geheim", PKCS7_ENCODING_PEM);
    zelk::testing::LogCapture cap;
    ASSERT_EQ(decryptFile(env, dir.file("out"), keyPath("a.p12"), kPin, PKCS7_ENCODING_PEM), 0);
    // One call fills two lists: the file form logs under its own context, and the decryption
    // proper that it runs logs under P7decrypt.
    auto file = zelk::test::logLines(cap, "P7decrypt(file)");
    ASSERT_EQ(file.size(), 4u) << cap.dump();
    // The PIN appears as its length: 6 for 123456 here, 10 for geheimePIN further down. The text
    // itself must not occur in the capture.
    EXPECT_EQ(file[0].value, 6);
    EXPECT_EQ(file[0].message, keyPath("a.p12"));
    EXPECT_EQ(file[1].message, env + " oeffnen: OK");
    EXPECT_EQ(file[2].message, dir.file("out") + " oeffnen: OK");
    EXPECT_EQ(file[3].message, "beendet");
    EXPECT_EQ(file[3].code, 0);
    auto stream = zelk::test::logLines(cap, "P7decrypt");
    ASSERT_EQ(stream.size(), 5u) << cap.dump();
    EXPECT_EQ(stream[0].value, 6);
    EXPECT_EQ(stream[1].message.rfind("PKCS#12 0x", 0), 0u);
    EXPECT_EQ(stream[2].message.rfind("Zertifikat 0x", 0), 0u);
    EXPECT_NE(stream[2].message.find(", Schluessel 0x"), std::string::npos);
    EXPECT_EQ(stream[3].message.rfind("PKCS#7 0x", 0), 0u);
    EXPECT_EQ(stream[3].value, PKCS7_ENCODING_PEM);
    EXPECT_EQ(stream[4].message, "beendet");
    EXPECT_FALSE(cap.contains(kPin)) << cap.dump();

    cap.clear();
    EXPECT_EQ(decryptFile(dir.file("missing"), dir.file("x"), keyPath("a.p12"), "geheimePIN", PKCS7_ENCODING_PEM),
              0x121002);
    file = zelk::test::logLines(cap, "P7decrypt(file)");
    ASSERT_EQ(file.size(), 2u) << cap.dump();  // ends without a closing line
    EXPECT_EQ(file[0].value, 10);
    EXPECT_EQ(file[1].message, dir.file("missing") + " oeffnen: FEHLER");
    EXPECT_FALSE(cap.contains("geheimePIN"));
}

// --- Memory form ------------------------------------------------------------

TEST_F(Envelope, MemoryFormFailures) {
    unsigned char* result = nullptr;
    // 99 is a marker. A call that hands over a buffer replaces it with the real length; the calls
    // at the end, which give no buffer, must leave it alone.
    unsigned int resultLength = 99;
    const std::string garbage = "kein PKCS#7, nur Text";
    const auto* g = reinterpret_cast<const unsigned char*>(garbage.data());

    // Not PKCS#7: a result buffer of length 0 all the same.
    EXPECT_EQ(crypt.P7_envelopedDecrypt(g, static_cast<unsigned int>(garbage.size()), &result, &resultLength,
                                        keyPath("a.p12"), kPin, PKCS7_ENCODING_DER, nullptr, nullptr),
              0x121003);
    // The buffer is handed over even though the call failed, so a caller has to free it on this
    // path too or it leaks.
    EXPECT_NE(result, nullptr);
    EXPECT_EQ(resultLength, 0u);
    std::free(result);

    // Wrong PIN: also a buffer.
    result = nullptr;
    // The input is garbage here as well, yet the code is that of the wrong PIN: the key store is
    // opened before the data is parsed.
    EXPECT_EQ(crypt.P7_envelopedDecrypt(g, static_cast<unsigned int>(garbage.size()), &result, &resultLength,
                                        keyPath("a.p12"), "000000", PKCS7_ENCODING_DER, nullptr, nullptr),
              0x121009);
    EXPECT_NE(result, nullptr);
    std::free(result);
    ERR_clear_error();

    // No input stream, no output place: no buffer.
    result = nullptr;
    resultLength = 99;
    EXPECT_EQ(crypt.P7_envelopedDecrypt(nullptr, 5, &result, &resultLength, keyPath("a.p12"), kPin,
                                        PKCS7_ENCODING_DER, nullptr, nullptr),
              0x121002);
    // 0x80000000 is 2147483648, one more than the largest 32-bit int. OpenSSL's memory BIO takes
    // its length as an int, so such an input cannot be wrapped and is refused like a null pointer.
    // The buffer behind g is far shorter, so the refusal has to come before it is read.
    EXPECT_EQ(crypt.P7_envelopedDecrypt(g, 0x80000000u, &result, &resultLength, keyPath("a.p12"), kPin,
                                        PKCS7_ENCODING_DER, nullptr, nullptr),
              0x121002);
    EXPECT_EQ(crypt.P7_envelopedDecrypt(g, 4, nullptr, &resultLength, keyPath("a.p12"), kPin, PKCS7_ENCODING_DER,
                                        nullptr, nullptr),
              0x121005);
    EXPECT_EQ(crypt.P7_envelopedDecrypt(g, 4, &result, nullptr, keyPath("a.p12"), kPin, PKCS7_ENCODING_DER, nullptr,
                                        nullptr),
              0x121005);
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(resultLength, 99u);
    ERR_clear_error();
}

TEST_F(Envelope, MemoryFormDumpsEachResultOwnerOnly) {
    // The dump file is named by two environment variables, one for the folder and one for the file
    // name in it. They hold for the whole process, which is why the test unsets them at the end.
    TempDir logDir;
    ::setenv("ZELK_BASIS_LOG_DIR", logDir.path().c_str(), 1);
    const std::string dump = logDir.file("dump.b64");

    std::string env = readFile(envelope(std::string(48, 'A'), PKCS7_ENCODING_DER));
    // Runs one decryption for its effect on the dump and throws the result away; the error queue
    // is cleared so that the runs do not influence each other.
    auto run = [&](const char* pin) {
        unsigned char* result = nullptr;
        unsigned int resultLength = 0;
        int rc = crypt.P7_envelopedDecrypt(reinterpret_cast<const unsigned char*>(env.data()),
                                           static_cast<unsigned int>(env.size()), &result, &resultLength,
                                           keyPath("a.p12"), pin, PKCS7_ENCODING_DER, nullptr, nullptr);
        std::free(result);
        ERR_clear_error();
        return rc;
    };

    ::setenv("ZELK_LOG_CRYPT", "", 1);
    // With an empty file name no dump is written, although the folder is set.
    EXPECT_EQ(run(kPin), 0);
    EXPECT_FALSE(exists(dump));

    ::setenv("ZELK_LOG_CRYPT", "dump.b64", 1);
    EXPECT_EQ(run(kPin), 0);
    std::string expected;
    for (int i = 0; i < 16; ++i) expected += "QUFB";  // Base64 of 48 'A': one line of 64
    EXPECT_EQ(readFile(dump), expected + "\n");
    EXPECT_EQ(zelk::test::fileMode(dump), 0600);

    // The next call empties it and writes its own (empty) result.
    EXPECT_EQ(run("falsch"), 0x121009);
    EXPECT_EQ(readFile(dump), "");
    EXPECT_EQ(zelk::test::fileMode(dump), 0600);

    ::unsetenv("ZELK_LOG_CRYPT");
    ::unsetenv("ZELK_BASIS_LOG_DIR");
}

// A reader that opened the user's own dump file while it was readable by
// others, before the decryption, reads no plaintext through that descriptor.
TEST_F(Envelope, MemoryFormDumpUnreachableThroughAnEarlierDescriptor) {
    TempDir logDir;
    // Others must be able to enter the folder, otherwise a reader under another user id could not
    // open the dump beforehand.
    ASSERT_EQ(::chmod(logDir.path().c_str(), 0755), 0);
    ::setenv("ZELK_BASIS_LOG_DIR", logDir.path().c_str(), 1);
    ::setenv("ZELK_LOG_CRYPT", "dump.b64", 1);
    const std::string dump = logDir.file("dump.b64");
    writeFile(dump, "");
    ASSERT_EQ(::chmod(dump.c_str(), 0644), 0);
    const std::string env = readFile(envelope("Klartext der Antwort", PKCS7_ENCODING_DER));
    // The order matters: the reader opens the file while it is still 0644 and empty, and only then
    // does the decryption write its dump.
    zelk::test::EarlyReader reader(dump);
    ASSERT_TRUE(reader.opened());

    unsigned char* result = nullptr;
    unsigned int resultLength = 0;
    EXPECT_EQ(crypt.P7_envelopedDecrypt(reinterpret_cast<const unsigned char*>(env.data()),
                                        static_cast<unsigned int>(env.size()), &result, &resultLength,
                                        keyPath("a.p12"), kPin, PKCS7_ENCODING_DER, nullptr, nullptr),
              0);
    std::free(result);
    EXPECT_EQ(readFile(dump), "S2xhcnRleHQgZGVyIEFudHdvcnQ=\n");
    EXPECT_EQ(zelk::test::fileMode(dump), 0600);
    // Empty, as when it was opened: the dump went to a new file under the same path, while the
    // descriptor still refers to the old one.
    EXPECT_EQ(reader.readAll(), "");
    ::unsetenv("ZELK_LOG_CRYPT");
    ::unsetenv("ZELK_BASIS_LOG_DIR");
}

// A dump path that is not this user's own regular file is left as it was,
// one line says why, and the decryption's result is the same.
class EnvelopeDumpRefused : public Envelope, public ::testing::WithParamInterface<zelk::test::PlantKind> {};

TEST_P(EnvelopeDumpRefused, ResultUnchanged) {
    using zelk::test::PlantKind;
    using zelk::test::Planted;
    const PlantKind kind = GetParam();
    if (!Planted::unsupported(kind).empty()) GTEST_SKIP() << Planted::unsupported(kind);
    // The reason that the log line must end with. \344 is a-umlaut in Latin-1, a single byte, so a
    // UTF-8 spelling here would not match.
    const std::string reason = kind == PlantKind::Symlink    ? "symbolischer Link"
                               : kind == PlantKind::HardLink ? "Datei mit weiteren Links"
                               : kind == PlantKind::Foreign  ? "Datei eines anderen Benutzers"
                                                             : "keine regul\344re Datei";
    TempDir logDir;
    ::setenv("ZELK_BASIS_LOG_DIR", logDir.path().c_str(), 1);
    ::setenv("ZELK_LOG_CRYPT", "dump.b64", 1);
    const std::string env = readFile(envelope("Klartext der Antwort", PKCS7_ENCODING_DER));
    Planted planted(kind, logDir.file("dump.b64"));

    zelk::testing::LogCapture cap;
    unsigned char* result = nullptr;
    unsigned int resultLength = 0;
    EXPECT_EQ(crypt.P7_envelopedDecrypt(reinterpret_cast<const unsigned char*>(env.data()),
                                        static_cast<unsigned int>(env.size()), &result, &resultLength,
                                        keyPath("a.p12"), kPin, PKCS7_ENCODING_DER, nullptr, nullptr),
              0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(result), resultLength), "Klartext der Antwort");
    std::free(result);
    EXPECT_TRUE(planted.untouched());
    auto mem = zelk::test::logLines(cap, "P7decrypt(mem)");
    // One line more than the four of an ordinary call, which MemoryFormLog lists: the refusal
    // comes between the output line and the closing one. It carries no code, and the closing code
    // stays 0, so a refused dump does not count as an error of the decryption.
    ASSERT_EQ(mem.size(), 5u) << cap.dump();
    EXPECT_EQ(mem[3].message, "Diagnosedatei " + logDir.file("dump.b64") + " nicht geschrieben: " + reason);
    EXPECT_EQ(mem[3].code, LOG_NO_VALUE);
    EXPECT_EQ(mem[4].message, "beendet");
    EXPECT_EQ(mem[4].code, 0);
    ::unsetenv("ZELK_LOG_CRYPT");
    ::unsetenv("ZELK_BASIS_LOG_DIR");
}

// Makes one test for each kind in the helper's list; a kind that this machine cannot set up skips
// itself in the test body, so it shows as skipped and not as absent.
INSTANTIATE_TEST_SUITE_P(Kinds, EnvelopeDumpRefused, ::testing::ValuesIn(zelk::test::allPlantKinds()),
                         [](const ::testing::TestParamInfo<zelk::test::PlantKind>& info) {
                             return std::string(zelk::test::plantKindName(info.param));
                         });

TEST_F(Envelope, MemoryFormLog) {
    std::string env = readFile(envelope("abc", PKCS7_ENCODING_BASE64_ONELINE));
    zelk::testing::LogCapture cap;
    unsigned char* result = nullptr;
    unsigned int resultLength = 0;
    ASSERT_EQ(crypt.P7_envelopedDecrypt(reinterpret_cast<const unsigned char*>(env.data()),
                                        static_cast<unsigned int>(env.size()), &result, &resultLength,
                                        keyPath("a.p12"), kPin, PKCS7_ENCODING_BASE64_ONELINE, nullptr, nullptr),
              0);
    std::free(result);
    auto mem = zelk::test::logLines(cap, "P7decrypt(mem)");
    ASSERT_EQ(mem.size(), 4u) << cap.dump();
    EXPECT_EQ(mem[0].value, 6);
    EXPECT_EQ(mem[1].message.rfind("Eingabe 0x", 0), 0u);
    // The length in brackets is that of the encoded envelope going in, not of the three bytes abc
    // that come out.
    EXPECT_NE(mem[1].message.find("(" + std::to_string(env.size()) + ")"), std::string::npos);
    EXPECT_EQ(mem[2].message.rfind("Ausgabe 0x", 0), 0u);
    EXPECT_EQ(mem[3].message, "beendet");
    EXPECT_EQ(mem[3].code, 0);

    cap.clear();
    EXPECT_EQ(crypt.P7_envelopedDecrypt(nullptr, 3, &result, &resultLength, keyPath("a.p12"), kPin,
                                        PKCS7_ENCODING_DER, nullptr, nullptr),
              0x121002);
    mem = zelk::test::logLines(cap, "P7decrypt(mem)");
    // Without an input stream the call returns early: the first line and the refusal are written,
    // the output and closing lines are not.
    ASSERT_EQ(mem.size(), 2u) << cap.dump();
    EXPECT_NE(mem[1].message.find("(3): kein Eingabestrom"), std::string::npos) << mem[1].message;
    ERR_clear_error();
}

// --- Recipient list -------------------------------------------------------

TEST_F(Envelope, ReceiversInTheirOrder) {
    // The old entry must be gone afterwards: the call replaces the list and does not append to it.
    std::list<std::string> receivers = {"alt"};
    std::string env = envelope("x", PKCS7_ENCODING_PEM);
    EXPECT_EQ(crypt.P7_parseReceivers(env, receivers, PKCS7_ENCODING_PEM), 0);
    EXPECT_EQ(receivers, std::list<std::string>{kKeyIdA});

    // Two recipients (b first), written by OpenSSL itself.
    X509* a = zelk::test::loadCert(keyPath("a.cert.pem"));
    X509* b = zelk::test::loadCert(keyPath("b.cert.pem"));
    STACK_OF(X509)* certs = sk_X509_new_null();
    // sk_X509_push stores the pointer without taking a reference of its own, so the stack now owns
    // both certificates and sk_X509_pop_free below frees them together with it. Freeing a or b
    // separately would free them twice.
    sk_X509_push(certs, b);
    sk_X509_push(certs, a);
    BIO* in = BIO_new_mem_buf("x", 1);
    PKCS7* p7 = PKCS7_encrypt(certs, in, EVP_des_ede3_cbc(), PKCS7_BINARY);
    ASSERT_NE(p7, nullptr);
    BIO* out = BIO_new_file(dir.file("two.der").c_str(), "wb");
    ASSERT_EQ(i2d_PKCS7_bio(out, p7), 1);
    // The BIO has to be freed before the file is parsed, so that buffered bytes reach the file.
    BIO_free(out);
    PKCS7_free(p7);
    BIO_free(in);
    sk_X509_pop_free(certs, X509_free);
    EXPECT_EQ(crypt.P7_parseReceivers(dir.file("two.der"), receivers, PKCS7_ENCODING_DER), 0);
    // Lists compare by order as well as content: b has to come before a, and the a left over from
    // the first call must not be there twice.
    EXPECT_EQ(receivers, (std::list<std::string>{kKeyIdB, kKeyIdA}));
}

TEST_F(Envelope, ReceiversFailuresEmptyTheList) {
    writeFile(dir.file("garbage"), "nichts");
    struct Row {
        const char* name;
        std::string path;
        PKCS7_ENCODING encoding;
        int expected;
    };
    std::vector<Row> rows = {{"missing file", dir.file("missing"), PKCS7_ENCODING_PEM, 0x210001},
                             {"signed data", cryptPath("signed.pem"), PKCS7_ENCODING_PEM, 0x210002},
                             {"not PKCS#7", dir.file("garbage"), PKCS7_ENCODING_DER, 0x210002}};
    for (const auto& row : rows) {
        // Two old entries, so that a call which removed just one, or returned before clearing,
        // would be noticed.
        std::list<std::string> receivers = {"alt", "older"};
        EXPECT_EQ(crypt.P7_parseReceivers(row.path, receivers, row.encoding), row.expected) << row.name;
        EXPECT_TRUE(receivers.empty()) << row.name;
        ERR_clear_error();
    }
}

// --- Code mapping ---------------------------------------------------------

TEST(EnvelopeMapping, Table) {
    struct Row {
        unsigned long code;
        unsigned long mapped;
    };
    // 0x121002 and 0x121005, for an input and an output that cannot be opened, share one mapped
    // code. Codes without a mapping of their own, among them the encryption code 0x110001, become
    // 610001001, and 0 stays 0.
    for (Row r : {Row{0, 0}, Row{0x121001, 610201111}, Row{0x121002, 610201104}, Row{0x121003, 610201108},
                  Row{0x121004, 610201109}, Row{0x121005, 610201104}, Row{0x121009, 610201106},
                  Row{0x121006, 610001001}, Row{0x121008, 610001001}, Row{0x110001, 610001001}}) {
        EXPECT_EQ(ZelkCrypt::MapP7FehlerAufZelkFehler(r.code), r.mapped) << std::hex << r.code;
    }
}

TEST(EnvelopeMapping, UnmappedCodeIsLogged) {
    zelk::testing::LogCapture cap;
    // The function is called without an object, yet its line goes to the same category that
    // ZelkCrypt objects log to. A code with a mapping, as in the second half, writes nothing.
    EXPECT_EQ(ZelkCrypt::MapP7FehlerAufZelkFehler(0x121007), 610001001u);
    auto lines = zelk::test::logLines(cap, "ZelkCrypt::MapP7FehlerAufZelkFehler()");
    ASSERT_EQ(lines.size(), 1u) << cap.dump();
    EXPECT_EQ(lines[0].message, "Mapping fuer Fehlercode 0x121007 nicht definiert");
    EXPECT_EQ(lines[0].category, "zelk.security.crypt");
    EXPECT_EQ(lines[0].value, 99);
    EXPECT_EQ(lines[0].code, 99);
    cap.clear();
    EXPECT_EQ(ZelkCrypt::MapP7FehlerAufZelkFehler(0x121009), 610201106u);
    EXPECT_TRUE(cap.records().empty());
}

// --- Interoperability with the openssl command ----------------------------

TEST_F(Envelope, OpensslOpensWhatWeWrite) {
    if (!zelk::test::haveTool("openssl")) GTEST_SKIP() << "no openssl command";
    // The mixed line ends would be changed if either side treated the content as text; -binary
    // keeps the command from doing so.
    const std::string content = zelk::test::someBytes(5000, 5) + "\r\n\n";
    std::string env = envelope(content, PKCS7_ENCODING_PEM);
    std::string cmd = "openssl smime -decrypt -binary -inform PEM -in " + zelk::test::quoted(env) + " -recip " +
                      zelk::test::quoted(keyPath("a.cert.pem")) + " -inkey " +
                      zelk::test::quoted(keyPath("a.key.pem")) + " -out " + zelk::test::quoted(dir.file("plain"));
    ASSERT_EQ(zelk::test::runCommand(cmd), 0);
    EXPECT_TRUE(readFile(dir.file("plain")) == content);
}

TEST_F(Envelope, WeOpenWhatOpensslWrites) {
    if (!zelk::test::haveTool("openssl")) GTEST_SKIP() << "no openssl command";
    const std::string content = zelk::test::someBytes(5000, 6) + "\nZeile\n";
    writeFile(dir.file("plain"), content);
    struct Row {
        const char* outform;
        PKCS7_ENCODING encoding;
    };
    for (Row row : {Row{"PEM", PKCS7_ENCODING_PEM}, Row{"DER", PKCS7_ENCODING_DER}}) {
        // -des3 asks for the cipher that EmptyInputIsOnePaddingBlock finds in our own envelopes;
        // without it the command would pick its own default.
        std::string cmd = std::string("openssl smime -encrypt -des3 -binary -outform ") + row.outform + " -in " +
                          zelk::test::quoted(dir.file("plain")) + " -out " + zelk::test::quoted(dir.file("env")) +
                          " " + zelk::test::quoted(keyPath("a.cert.pem"));
        ASSERT_EQ(zelk::test::runCommand(cmd), 0) << row.outform;
        ASSERT_EQ(decryptFile(dir.file("env"), dir.file("out"), keyPath("a.p12"), kPin, row.encoding), 0)
            << row.outform;
        EXPECT_TRUE(readFile(dir.file("out")) == content) << row.outform;
        // Both forms are encrypted for certificate a alone, so the list has to give its one id,
        // whichever program wrote the envelope.
        std::list<std::string> receivers;
        EXPECT_EQ(crypt.P7_parseReceivers(dir.file("env"), receivers, row.encoding), 0);
        EXPECT_EQ(receivers, std::list<std::string>{kKeyIdA});
    }
}

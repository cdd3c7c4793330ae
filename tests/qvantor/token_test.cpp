// Tokens of the stand-in: opening, certificate, PKCS#7 decryption, PIN status,
// memory, busy tokens and the PEM key-store conversion.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "qvantortest.h"
#include "support/tempdir.h"

using namespace qvtest;
using zelk::test::readFile;
using zelk::test::TempDir;

// Runs the same call with a missing PIN, the right PIN, no PIN again and a bad encoding, all on
// one handle. The order matters, because the open token remembers that the PIN was accepted.
TEST(QvantorToken, OpensKeyStoreAndGivesCertificateAsBase64) {
    Token t(keyPath("a.p12"));
    ASSERT_EQ(t.rc, 0) << t.error;
    EXPECT_GT(t.handle, 0);
    EXPECT_EQ(t.info, QVANT_INFO_SOFT_TOKEN);

    char err[1024] = "x";
    char* cert = nullptr;
    int len = 0;
    // Without the PIN the certificate is not known yet.
    EXPECT_EQ(qvantGetEncrCert(t.handle, nullptr, &cert, &len, 1, err, sizeof err, nullptr), QVANT_E_PIN_MISSING);
    EXPECT_NE(std::string(err), "");
    ASSERT_EQ(qvantGetEncrCert(t.handle, kPin, &cert, &len, 1, err, sizeof err, nullptr), 0) << err;
    // The buffer was non-empty just before, so a successful call has to write an empty string into
    // it.
    EXPECT_STREQ(err, "");
    // The fixture is a text file and may end in line breaks, which the library's Base64 does not
    // have, so they are stripped before comparing.
    std::string expected = readFile(keyPath("a.cert.b64"));
    while (!expected.empty() && (expected.back() == '\n' || expected.back() == '\r')) expected.pop_back();
    EXPECT_EQ(std::string(cert, static_cast<size_t>(len)), expected);
    // The length leaves out the terminator, so the library must allocate at least len + 1 bytes.
    EXPECT_EQ(cert[len], '\0');
    // The text belongs to the library's allocator and goes back through qvantFree. It has to
    // happen here, since the next call overwrites cert.
    EXPECT_EQ(qvantFree(cert, nullptr), 0);
    // Once opened with the PIN, the certificate comes without it.
    ASSERT_EQ(qvantGetEncrCert(t.handle, nullptr, &cert, &len, 1, err, sizeof err, nullptr), 0) << err;
    EXPECT_EQ(std::string(cert, static_cast<size_t>(len)), expected);
    EXPECT_EQ(qvantFree(cert, nullptr), 0);
    // The argument after the length picks the encoding: 1 gives Base64, 0 is refused even with the
    // right PIN on an opened token.
    EXPECT_EQ(qvantGetEncrCert(t.handle, kPin, &cert, &len, 0, err, sizeof err, nullptr), QVANT_E_ENCODING);
}

// The info value tells the caller up front that no PIN is needed, and a null PIN then works on the
// very first call, unlike with a.p12.
TEST(QvantorToken, KeyStoreWithoutPasswordNeedsNoPin) {
    Token t(tokenPath("nopin.p12"));
    ASSERT_EQ(t.rc, 0) << t.error;
    EXPECT_EQ(t.info, QVANT_INFO_SOFT_TOKEN_NOPIN);
    char err[1024];
    char* cert = nullptr;
    int len = 0;
    ASSERT_EQ(qvantGetEncrCert(t.handle, nullptr, &cert, &len, 1, err, sizeof err, nullptr), 0) << err;
    // Only a rough lower bound: 1000 Base64 characters stand for about 750 bytes of certificate.
    EXPECT_GT(len, 1000);
    qvantFree(cert, nullptr);
}

// Each row opens one path through Token, whose destructor skips the release because rc is not 0. A
// folder gives the same code as a missing file, while an empty file and a file with other content
// are told apart.
TEST(QvantorToken, OpenFailures) {
    TempDir dir;
    zelk::test::writeFile(dir.file("empty"), "");
    zelk::test::writeFile(dir.file("text"), "not a key store");
    struct Row {
        std::string path;
        int code;
    } rows[] = {
        {dir.file("missing.p12"), QVANT_E_TOKEN_OPEN},
        {dir.file("empty"), QVANT_E_FILE_EMPTY},
        {dir.file("text"), QVANT_E_TOKEN_FORMAT},
        {dir.path(), QVANT_E_TOKEN_OPEN},
    };
    for (const Row& r : rows) {
        Token t(r.path);
        EXPECT_EQ(t.rc, r.code) << r.path;
        EXPECT_NE(t.error, "") << r.path;
    }
    int token = 0, info = 0;
    // Called directly because Token takes a std::string and so cannot pass a null path. The null
    // error buffer of size 0 is accepted alongside it.
    EXPECT_EQ(qvantGetToken(&token, &info, nullptr, nullptr, 0, nullptr), QVANT_E_PARAM);
}

// Uses the plain calls instead of Token, whose destructor would release the handle once more.
TEST(QvantorToken, ReleaseTwiceAndUnknownHandles) {
    int token = 0, info = 0;
    ASSERT_EQ(qvantGetToken(&token, &info, keyPath("a.p12").c_str(), nullptr, 0, nullptr), 0);
    EXPECT_EQ(qvantReleaseToken(token, nullptr), 0);
    EXPECT_EQ(qvantReleaseToken(token, nullptr), QVANT_E_TOKEN_HANDLE);
    EXPECT_EQ(qvantReleaseToken(0, nullptr), QVANT_E_TOKEN_HANDLE);
    EXPECT_EQ(qvantReleaseToken(100000, nullptr), QVANT_E_TOKEN_HANDLE);
    int status = 0;
    // A released handle must be unknown to other calls too, not just to a second release. No token
    // is opened in between, so the number cannot have been given out again.
    EXPECT_EQ(qvantGetPinStatus(token, &status, 0, nullptr, 0, nullptr), QVANT_E_TOKEN_HANDLE);
}

TEST(QvantorToken, DecryptsEnvelopeMadeByOpenssl) {
    Token t(keyPath("a.p12"));
    ASSERT_EQ(t.rc, 0) << t.error;
    std::string env = readFile(tokenPath("envelope_a.der"));
    // Stops here if the fixture yields no data, so that a missing file is not mistaken for a
    // decryption error.
    ASSERT_FALSE(env.empty());
    char err[1024];
    unsigned char* out = nullptr;
    int len = 0;
    ASSERT_EQ(qvantDecrypt(t.handle, kPin, reinterpret_cast<unsigned char*>(&env[0]), static_cast<int>(env.size()),
                           &out, &len, err, sizeof err, nullptr),
              0)
        << err;
    // The output is raw bytes with a length, so the comparison uses len and does not depend on a
    // terminator.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), static_cast<size_t>(len)), readFile(tokenPath("plain.txt")));
    EXPECT_EQ(qvantFree(out, nullptr), 0);
}

TEST(QvantorToken, DecryptFailures) {
    Token a(keyPath("a.p12"));
    Token b(keyPath("b.p12"));
    ASSERT_EQ(a.rc, 0);
    ASSERT_EQ(b.rc, 0);
    std::string env = readFile(tokenPath("envelope_a.der"));
    std::string junk = "no PKCS#7 at all";
    char err[1024];
    unsigned char* out = nullptr;
    int len = 0;
    // Resets out before the call, so a pointer from an earlier run cannot hide what this one did.
    // The input is a non-const reference because &in[0] has to give writable bytes.
    auto run = [&](int token, const char* pin, std::string& in) {
        out = nullptr;
        return qvantDecrypt(token, pin, reinterpret_cast<unsigned char*>(&in[0]), static_cast<int>(in.size()), &out,
                            &len, err, sizeof err, nullptr);
    };
    EXPECT_EQ(run(a.handle, kPin, junk), QVANT_E_INPUT);
    // The envelope is well formed and the PIN fits b, so only the recipient's key is wrong. That
    // separates this code from the one for junk input.
    EXPECT_EQ(run(b.handle, kPin, env), QVANT_E_DECRYPT);  // addressed to a
    EXPECT_EQ(run(a.handle, "654321", env), QVANT_E_PIN_WRONG);
    EXPECT_EQ(run(a.handle, nullptr, env), QVANT_E_PIN_MISSING);
    // Speaks for the last run only, as each run clears out first.
    EXPECT_EQ(out, nullptr);
    // Bypasses run, which cannot produce a null input pointer.
    EXPECT_EQ(qvantDecrypt(a.handle, kPin, nullptr, 5, &out, &len, err, sizeof err, nullptr), QVANT_E_PARAM);
}

// The count belongs to the open token and not to the key-store file: it starts at 0 here although
// other tests enter wrong PINs for the same file.
TEST(QvantorToken, PinStatusCountsWrongPins) {
    Token t(keyPath("a.p12"));
    ASSERT_EQ(t.rc, 0);
    int status = -1;
    ASSERT_EQ(qvantGetPinStatus(t.handle, &status, 0, nullptr, 0, nullptr), 0);
    EXPECT_EQ(status, 0);
    char* cert = nullptr;
    int len = 0;
    EXPECT_EQ(qvantGetEncrCert(t.handle, "wrong", &cert, &len, 1, nullptr, 0, nullptr), QVANT_E_PIN_WRONG);
    // An empty string is a PIN that is wrong and is counted, whereas a null pointer means that no
    // PIN was given. The two failures here therefore give a status of 2.
    EXPECT_EQ(qvantGetEncrCert(t.handle, "", &cert, &len, 1, nullptr, 0, nullptr), QVANT_E_PIN_WRONG);
    // Both key types report the same counter; type 2 does not exist and is refused.
    for (int keyType : {0, 1}) {
        ASSERT_EQ(qvantGetPinStatus(t.handle, &status, keyType, nullptr, 0, nullptr), 0);
        EXPECT_EQ(status, 2);
    }
    EXPECT_EQ(qvantGetPinStatus(t.handle, &status, 2, nullptr, 0, nullptr), QVANT_E_KEY_TYPE);
}

TEST(QvantorMemory, FreeRefusesForeignPointers) {
    int local = 0;
    EXPECT_EQ(qvantFree(nullptr, nullptr), 0);
    LogSink sink;
    // The address of a stack variable must be recognised as foreign by looking it up among the
    // library's own blocks. Passing it on to the allocator would be undefined behaviour.
    EXPECT_EQ(qvantFree(&local, &sink.record), QVANT_E_FREE_UNKNOWN);
    EXPECT_TRUE(sink.contains("not handed out"));

    Token t(keyPath("a.p12"));
    char* cert = nullptr;
    int len = 0;
    ASSERT_EQ(qvantGetEncrCert(t.handle, kPin, &cert, &len, 1, nullptr, 0, nullptr), 0);
    EXPECT_EQ(qvantFree(cert, nullptr), 0);
    // The stale pointer serves only as a value to look up. Nothing may be allocated between the
    // two calls, or the library could hand out the same address again.
    EXPECT_EQ(qvantFree(cert, nullptr), QVANT_E_FREE_UNKNOWN);  // already freed
}

namespace {
// A log callback that re-enters the library on the token of the operation
// that is logging (its "decrypted" line comes while the token is in use).
struct Reenter {
    // The record stores this object's address, so the object must stay in place while the record
    // is in use; a copy would still report to the original.
    qvantLogRecord record{&Reenter::callback, this};
    int token = 0;
    // Stays -1 if no matching log line arrives, which shows that the callback did not get as far
    // as the inner call.
    int innerResult = -1;
    static void callback(int level, const char* message, void* context) {
        auto* self = static_cast<Reenter*>(context);
        // Picks the one moment when the token is known to be in use. The test depends on this
        // wording and level: if the library changes either, the inner call no longer happens.
        if (level != QVANT_LOG_DEBUG || std::strstr(message, "decrypted") == nullptr) return;
        char* cert = nullptr;
        int len = 0;
        // Passes no log record, so the inner call cannot come back into this callback.
        self->innerResult = qvantGetEncrCert(self->token, kPin, &cert, &len, 1, nullptr, 0, nullptr);
        if (self->innerResult == 0) qvantFree(cert, nullptr);
    }
};
}  // namespace

TEST(QvantorToken, TokenInUseAnswersBusy) {
    Token t(keyPath("a.p12"));
    ASSERT_EQ(t.rc, 0);
    std::string env = readFile(tokenPath("envelope_a.der"));
    Reenter re;
    re.token = t.handle;
    unsigned char* out = nullptr;
    int len = 0;
    // The outer call must still succeed, so the refused inner call may not disturb the operation
    // that is running.
    ASSERT_EQ(qvantDecrypt(t.handle, kPin, reinterpret_cast<unsigned char*>(&env[0]), static_cast<int>(env.size()),
                           &out, &len, nullptr, 0, &re.record),
              0);
    qvantFree(out, nullptr);
    EXPECT_EQ(re.innerResult, QVANT_E_BUSY);
    EXPECT_EQ(qvantReleaseToken(t.handle, nullptr) == 0, true);  // free again once the call is over
    // Tells Token's destructor that there is nothing left to release, as the handle was given back
    // above.
    t.rc = -1;
}

// Opens and releases without Token, which passes no log record, so that the sink sees the whole
// life of the token.
TEST(QvantorToken, LogsAtLevelsAndNeverThePin) {
    LogSink sink;
    int token = 0, info = 0;
    ASSERT_EQ(qvantGetToken(&token, &info, keyPath("a.p12").c_str(), nullptr, 0, &sink.record), 0);
    char* cert = nullptr;
    int len = 0;
    // An unusual wrong PIN, so that finding it in a log line could hardly be chance. This failure
    // is also what produces the error line expected below.
    EXPECT_EQ(qvantGetEncrCert(token, "98765x", &cert, &len, 1, nullptr, 0, &sink.record), QVANT_E_PIN_WRONG);
    ASSERT_EQ(qvantGetEncrCert(token, kPin, &cert, &len, 1, nullptr, 0, &sink.record), 0);
    qvantFree(cert, &sink.record);
    EXPECT_EQ(qvantReleaseToken(token, &sink.record), 0);
    bool trace = false, info3 = false, error = false;
    for (const auto& l : sink.lines) {
        EXPECT_GE(l.first, 0);
        EXPECT_LE(l.first, 5);
        EXPECT_EQ(l.second.find(kPin), std::string::npos) << l.second;
        EXPECT_EQ(l.second.find("98765x"), std::string::npos) << l.second;
        // Each flag collects over all lines whether its level occurred at least once; the order
        // and number of lines are left open.
        trace |= l.first == QVANT_LOG_TRACE;
        info3 |= l.first == QVANT_LOG_INFO;
        error |= l.first == QVANT_LOG_ERROR;
    }
    EXPECT_TRUE(trace && info3 && error);
    EXPECT_TRUE(sink.contains("wrong PIN"));
}

TEST(QvantorVersion, IsText) { EXPECT_NE(std::string(qvantGetVersion()), ""); }

// One PIN both unlocks the PEM source and protects the new store. The result is checked by opening
// it as a token and then, where openssl exists, by its file form.
TEST(QvantorPem2Pkcs12, ConvertsPemKeyStore) {
    TempDir dir;
    const std::string p12 = dir.file("out.p12");
    char err[1024];
    ASSERT_EQ(pem2pkcs12(tokenPath("a.rsapem.pem").c_str(), p12.c_str(), kPin, err, sizeof err, nullptr), 0) << err;
    // Readable and writable by the owner only, since the file holds a private key.
    EXPECT_EQ(zelk::test::fileMode(p12), 0600);
    Token t(p12);
    ASSERT_EQ(t.rc, 0) << t.error;
    char* cert = nullptr;
    int len = 0;
    ASSERT_EQ(qvantGetEncrCert(t.handle, kPin, &cert, &len, 1, nullptr, 0, nullptr), 0);
    std::string expected = readFile(keyPath("a.cert.b64"));
    while (!expected.empty() && (expected.back() == '\n' || expected.back() == '\r')) expected.pop_back();
    EXPECT_EQ(std::string(cert, static_cast<size_t>(len)), expected);
    qvantFree(cert, nullptr);

    // Stands after the checks that do without the tool, so those run on every machine.
    if (!zelk::test::haveTool("openssl")) GTEST_SKIP() << "openssl not installed";
    // The key-store file form: SHA-1 MAC with one iteration, 3DES key bag, RC2-40 certificate bag.
    const std::string info = dir.file("info.txt");
    // RC2-40 needs the legacy provider of OpenSSL 3, hence -legacy. The description goes to
    // stderr, hence 2>&1. The PIN is written out in the command and must change together with
    // kPin.
    ASSERT_EQ(zelk::test::runCommand("openssl pkcs12 -info -legacy -noout -in '" + p12 +
                                     "' -passin pass:123456 -passout pass:x > '" + info + "' 2>&1"),
              0);
    std::string text = readFile(info);
    EXPECT_NE(text.find("MAC: sha1, Iteration 1"), std::string::npos) << text;
    EXPECT_NE(text.find("pbeWithSHA1And40BitRC2-CBC, Iteration 2048"), std::string::npos) << text;
    EXPECT_NE(text.find("pbeWithSHA1And3-KeyTripleDES-CBC, Iteration 2048"), std::string::npos) << text;
}

// A PEM source must hold both a certificate and a key, and the two must belong together: either
// one alone is a format error, an unrelated pair a mismatch.
TEST(QvantorPem2Pkcs12, Failures) {
    TempDir dir;
    zelk::test::writeFile(dir.file("empty.pem"), "");
    zelk::test::writeFile(dir.file("certonly.pem"), readFile(keyPath("a.cert.pem")));
    zelk::test::writeFile(dir.file("keyonly.pem"), readFile(keyPath("a.key.pem")));
    const std::string out = dir.file("out.p12");
    struct Row {
        std::string source;
        const char* pin;
        std::string target;
        int code;
    } rows[] = {
        {dir.file("missing.pem"), kPin, out, QVANT_E_FILE_READ},
        {dir.file("empty.pem"), kPin, out, QVANT_E_FILE_EMPTY},
        {tokenPath("a.rsapem.pem"), "654321", out, QVANT_E_PIN_WRONG},
        {tokenPath("a.rsapem.pem"), nullptr, out, QVANT_E_PIN_MISSING},
        {tokenPath("mismatch.pem"), kPin, out, QVANT_E_KEY_MISMATCH},
        {dir.file("certonly.pem"), kPin, out, QVANT_E_PEM_FORMAT},
        {dir.file("keyonly.pem"), kPin, out, QVANT_E_PEM_FORMAT},
        {tokenPath("a.rsapem.pem"), kPin, dir.file("no/such/folder.p12"), QVANT_E_FILE_WRITE},
    };
    for (const Row& r : rows) {
        // Starts empty, so any text found afterwards was written by the call.
        char err[1024] = "";
        EXPECT_EQ(pem2pkcs12(r.source.c_str(), r.target.c_str(), r.pin, err, sizeof err, nullptr), r.code)
            << r.source;
        EXPECT_NE(std::string(err), "") << r.source;
        // A mode of -1 means that there is no file. Since the rows share one target, a partial
        // file left by any of them would show up here.
        EXPECT_EQ(zelk::test::fileMode(out), -1) << r.source;
    }
}

// Key-store check, PIN change, certificate export and key size, over the
// committed key stores a.p12 and b.p12 (PIN 123456).
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>

#include <zelkcrypt/zelkkey.h>
#include <zelkutil/files.h>

#include "keys_test_util.h"

using namespace zelk;
using namespace zelk::zelkcrypt;
using keytest::bytesOf;
using keytest::key;
using keytest::kPin;

namespace {

PKCS12* loadP12(const std::string& path) {
    BIO* b = BIO_new_file(path.c_str(), "rb");
    PKCS12* p = b != nullptr ? d2i_PKCS12_bio(b, nullptr) : nullptr;
    BIO_free(b);
    return p;
}

// opensWith: the file parses with the PIN; key and certificate DER out.
bool opensWith(const std::string& path, const char* pin, std::string* keyDer = nullptr, std::string* certDer = nullptr) {
    PKCS12* p = loadP12(path);
    EVP_PKEY* k = nullptr;
    X509* c = nullptr;
    bool ok = p != nullptr && PKCS12_parse(p, pin, &k, &c, nullptr) == 1 && k != nullptr && c != nullptr;
    if (ok && keyDer != nullptr) {
        unsigned char* d = nullptr;
        int n = i2d_PrivateKey(k, &d);
        keyDer->assign(reinterpret_cast<char*>(d), static_cast<size_t>(n));
        OPENSSL_free(d);
    }
    if (ok && certDer != nullptr) *certDer = keytest::derOf(c);
    EVP_PKEY_free(k);
    X509_free(c);
    PKCS12_free(p);
    ERR_clear_error();
    return ok;
}

}  // namespace

TEST(P12Check, PathFormCodes) {
    zelk::test::TempDir dir;
    zelk::test::writeFile(dir.file("junk"), "no key store, no certificate");
    struct Row {
        const char* name;
        std::string cert, p12;
        const char* pin;
        int result;
    };
    const std::vector<Row> rows = {
        {"own certificate", key("a.cert.der"), key("a.p12"), kPin, 0},
        {"missing certificate file", dir.file("none.der"), key("a.p12"), kPin, 0},
        {"certificate file not DER", dir.file("junk"), key("a.p12"), kPin, 0},
        {"PEM certificate is not DER", key("a.cert.pem"), key("a.p12"), kPin, 0},
        {"empty certificate path", "", key("b.p12"), kPin, 0},
        {"wrong PIN", key("a.cert.der"), key("a.p12"), "654321", 0x22000},
        {"NULL PIN", key("a.cert.der"), key("a.p12"), nullptr, 0x22000},
        {"key store missing", key("a.cert.der"), dir.file("none.p12"), kPin, 0x21001},
        {"no key store in the file", key("a.cert.der"), dir.file("junk"), kPin, 0x21002},
    };
    ZelkOpenSSL session;
    ZelkKey k(&session);
    for (const auto& r : rows) EXPECT_EQ(k.P12_check(r.cert, r.p12, r.pin), r.result) << r.name;
}

TEST(P12Check, ForeignCertificateFailsTheRoundTrip) {
    ZelkKey k;
    X509* b = keytest::derCert(key("b.cert.der"));
    PKCS12* a = loadP12(key("a.p12"));
    const int rc = k.P12_check(b, a, kPin);
    EXPECT_TRUE(rc == 0x22002 || rc == 0x22003) << std::hex << rc;
    EXPECT_EQ(k.P12_check(key("b.cert.der"), key("a.p12"), kPin) & ~1, 0x22002);
    // A NULL certificate means the key store's own; a NULL key store fails.
    EXPECT_EQ(k.P12_check(nullptr, a, kPin), 0);
    EXPECT_EQ(k.P12_check(b, nullptr, kPin), 0x22000);
    // The objects stay the caller's and are unchanged.
    EXPECT_EQ(keytest::derOf(b), zelk::test::readFile(key("b.cert.der")));
    X509_free(b);
    PKCS12_free(a);
}

TEST(P12Check, RoundTripUses244RandomBytesAndFailsWithoutThem) {
    ZelkKey k;
    PKCS12* a = loadP12(key("a.p12"));
    keytest::RandomSpy::requests().clear();
    EXPECT_EQ(k.P12_check(nullptr, a, kPin), 0);
    EXPECT_EQ(keytest::RandomSpy::requests(), std::vector<size_t>{244});
    keytest::RandomSpy::failNext() = true;
    EXPECT_EQ(k.P12_check(nullptr, a, kPin), 0x22001);
    PKCS12_free(a);
}

TEST(P12Check, StartAndEndLines) {
    ZelkKey k;
    zelk::testing::LogCapture cap;
    EXPECT_EQ(k.P12_check(key("a.cert.der"), key("missing.p12"), kPin), 0x21001);
    auto lines = cap.withContext("P12_check");
    ASSERT_EQ(lines.size(), 2u) << cap.dump();
    EXPECT_EQ(lines[0].message, key("a.cert.der") + "/" + key("missing.p12"));
    EXPECT_EQ(lines[1].message, "* * *   END   * * *     0x00021001");
    EXPECT_EQ(lines[1].code, 0x21001);
    cap.clear();
    EXPECT_EQ(k.P12_check(key("a.cert.der"), key("a.p12"), kPin), 0);
    lines = cap.withContext("P12_check");
    ASSERT_EQ(lines.size(), 4u) << cap.dump();
    EXPECT_EQ(lines[1].message, "* * *  START  * * *");
    EXPECT_EQ(lines[2].message, "* * *   END   * * *     0x00000000");
}

TEST(P12ChangePin, Codes) {
    zelk::test::TempDir dir;
    zelk::test::writeFile(dir.file("junk.p12"), "no key store");
    const std::string store = dir.file("a.p12");
    ASSERT_TRUE(copyFile(key("a.p12"), store, true));
    struct Row {
        const char* name;
        std::string path;
        const char* oldPin;
        const char* newPin;
        int result;
    };
    const std::vector<Row> rows = {
        {"old PIN NULL beats a short new PIN", store, nullptr, "12", 0x41001},
        {"new PIN NULL", store, kPin, nullptr, 0x41001},
        {"new PIN of 3 bytes, file not even opened", dir.file("missing.p12"), kPin, "123", 0x41007},
        {"file missing", dir.file("missing.p12"), kPin, "abcd", 0x41002},
        {"no key store in the file", dir.file("junk.p12"), kPin, "abcd", 0x41003},
        {"wrong old PIN", store, "000000", "abcd", 0x41004},
    };
    const auto before = bytesOf(store);
    ZelkKey k;
    for (const auto& r : rows) EXPECT_EQ(k.P12_changePin(r.path, r.oldPin, r.newPin), r.result) << r.name;
    EXPECT_EQ(bytesOf(store), before);
    EXPECT_EQ(zelk::test::readFile(dir.file("junk.p12")), "no key store");
    EXPECT_EQ(pathExists(dir.file("missing.p12")), 0);
    EXPECT_EQ(DirReader(dir.path(), "*").getFiles().size(), 2u);  // no stray temporary files
}

TEST(P12ChangePin, NewPinOnlyAndSameContent) {
    zelk::test::TempDir dir;
    const std::string store = dir.file("a.p12");
    ASSERT_TRUE(copyFile(key("a.p12"), store, true));
    ASSERT_EQ(::chmod(store.c_str(), 0640), 0);
    ZelkKey k;  // loads the providers the file form needs
    std::string keyBefore, certBefore, keyAfter, certAfter;
    ASSERT_TRUE(opensWith(store, kPin, &keyBefore, &certBefore));
    EXPECT_EQ(k.P12_changePin(store, kPin, "neue-PIN"), 0);
    EXPECT_FALSE(opensWith(store, kPin));
    ASSERT_TRUE(opensWith(store, "neue-PIN", &keyAfter, &certAfter));
    EXPECT_EQ(keyAfter, keyBefore);
    EXPECT_EQ(certAfter, certBefore);
    EXPECT_EQ(zelk::test::fileMode(store), 0640);
    EXPECT_EQ(DirReader(dir.path(), "*").getFiles(), std::vector<std::string>{"a.p12"});
    // The MAC keeps HMAC-SHA-1 with one iteration.
    PKCS12* p = loadP12(store);
    const ASN1_INTEGER* iter = nullptr;
    const X509_ALGOR* macAlg = nullptr;
    PKCS12_get0_mac(nullptr, &macAlg, nullptr, &iter, p);
    const ASN1_OBJECT* obj = nullptr;
    X509_ALGOR_get0(&obj, nullptr, nullptr, macAlg);
    EXPECT_EQ(OBJ_obj2nid(obj), NID_sha1);
    EXPECT_TRUE(iter == nullptr || ASN1_INTEGER_get(iter) == 1);
    PKCS12_free(p);
    // Our own reading paths see the new PIN too.
    EXPECT_EQ(k.P12_check(std::string(), store, "neue-PIN"), 0);
    EXPECT_EQ(k.P12_check(std::string(), store, kPin), 0x22000);
}

TEST(P12ChangePin, LinkedKeyStoreStaysALink) {
    zelk::test::TempDir dir;
    const std::string real = dir.file("real.p12"), link = dir.file("link.p12");
    ASSERT_TRUE(copyFile(key("a.p12"), real, true));
    ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
    ZelkKey k;
    EXPECT_EQ(k.P12_changePin(link, kPin, "abcd"), 0);
    char buf[4096];
    ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), real);
    EXPECT_TRUE(opensWith(real, "abcd"));
}

TEST(P12ChangePin, FailedWriteKeepsTheOldKeyStore) {
    zelk::test::TempDir dir;
    const std::string store = dir.file("a.p12");
    ASSERT_TRUE(copyFile(key("a.p12"), store, true));
    const auto before = bytesOf(store);
    // Files of this process may hold at most 100 bytes from here on: the new
    // key store cannot be written completely. (The test runs in its own process.)
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim = {100, 100};
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &lim), 0);
    ZelkKey k;
    EXPECT_EQ(k.P12_changePin(store, kPin, "abcd"), 0x41006);
    EXPECT_EQ(bytesOf(store), before);
    EXPECT_TRUE(opensWith(store, kPin));
    EXPECT_EQ(DirReader(dir.path(), "*").getFiles(), std::vector<std::string>{"a.p12"});
}

TEST(P12ChangePin, ReadOnlyKeyStoreIsNotWritten) {
    if (::geteuid() == 0) GTEST_SKIP() << "root may write a read-only file";
    zelk::test::TempDir dir;
    const std::string store = dir.file("a.p12");
    ASSERT_TRUE(copyFile(key("a.p12"), store, true));
    ASSERT_EQ(::chmod(store.c_str(), 0400), 0);
    ZelkKey k;
    EXPECT_EQ(k.P12_changePin(store, kPin, "abcd"), 0x41005);
    EXPECT_TRUE(opensWith(store, kPin));
}

TEST(P12ChangePin, TracerLinesOnly) {
    zelk::test::TempDir dir;
    const std::string store = dir.file("a.p12");
    ASSERT_TRUE(copyFile(key("a.p12"), store, true));
    ZelkKey k;
    zelk::testing::LogCapture cap;
    EXPECT_EQ(k.P12_changePin(store, "000000", "abcd"), 0x41004);
    std::vector<LogKind> kinds;
    for (const auto& r : cap.records()) kinds.push_back(r.kind);
    EXPECT_EQ(kinds, (std::vector<LogKind>{LogKind::Enter, LogKind::Log, LogKind::Leave})) << cap.dump();
    EXPECT_EQ(cap.records()[0].message, "ZelkKey::P12_changePin");
    EXPECT_EQ(cap.records()[1].message, store);
}

TEST(P12GetX509, WritesTheCertificateAndCodes) {
    zelk::test::TempDir dir;
    zelk::test::writeFile(dir.file("junk"), "no key store");
    ZelkKey k;
    EXPECT_EQ(k.P12_getX509(dir.file("a.der"), key("a.p12"), kPin), 0);
    EXPECT_EQ(bytesOf(dir.file("a.der")), bytesOf(key("a.cert.der")));
    struct Row {
        const char* name;
        std::string target, p12;
        const char* pin;
        int result;
    };
    const std::vector<Row> rows = {
        {"missing key store", dir.file("t1"), dir.file("none.p12"), kPin, 0x81001},
        {"no key store in the file", dir.file("t2"), dir.file("junk"), kPin, 0x81002},
        {"wrong PIN", dir.file("t3"), key("a.p12"), "000000", 0x81003},
        {"target folder missing", dir.file("no/dir/t4"), key("a.p12"), kPin, 0x81004},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(k.P12_getX509(r.target, r.p12, r.pin), r.result) << r.name;
        EXPECT_EQ(pathExists(r.target), 0) << r.name;  // no target created
    }
}

TEST(P12GetX509, CertificateBagWithoutLocalKeyIdGivesEmptyFile) {
    // A key store holding only a certificate: its bag carries no localKeyID.
    zelk::test::TempDir dir;
    ZelkKey k;
    X509* cert = keytest::derCert(key("a.cert.der"));
    PKCS12* p = PKCS12_create(kPin, nullptr, nullptr, cert, nullptr, 0, NID_pbe_WithSHA1And40BitRC2_CBC, 2048, 1, 0);
    ASSERT_NE(p, nullptr);
    BIO* out = BIO_new_file(dir.file("certonly.p12").c_str(), "wb");
    ASSERT_TRUE(i2d_PKCS12_bio(out, p));
    BIO_free(out);
    PKCS12_free(p);
    X509_free(cert);
    EXPECT_EQ(k.P12_getX509(dir.file("out.der"), dir.file("certonly.p12"), kPin), 0x81005);
    EXPECT_EQ(zelk::test::readFile(dir.file("out.der")), "");
    EXPECT_EQ(k.P12_check(key("a.cert.der"), dir.file("certonly.p12"), kPin), 0x22000);
}

TEST(GetRsaSize, KeyStoreAndCertificate) {
    zelk::test::TempDir dir;
    zelk::test::writeFile(dir.file("junk"), "x");
    ZelkKey k;
    zelk::testing::LogCapture cap;
    EXPECT_EQ(k.getRSA_size(key("a.p12"), true, kPin), 256);
    EXPECT_EQ(k.getRSA_size(key("a.cert.der"), false, nullptr), 256);
    EXPECT_EQ(k.getRSA_size(key("a.p12"), true, "000000"), -1);
    EXPECT_EQ(k.getRSA_size(key("a.cert.pem"), false, nullptr), -1);
    EXPECT_EQ(k.getRSA_size(dir.file("junk"), true, kPin), -1);
    EXPECT_EQ(k.getRSA_size(dir.file("missing"), false, nullptr), -1);
    EXPECT_TRUE(cap.withContext("getRSA_size").empty());
}

TEST(KeyLogging, NoPinInAnyLine) {
    zelk::test::TempDir dir;
    const std::string store = dir.file("a.p12");
    ASSERT_TRUE(copyFile(key("a.p12"), store, true));
    const char* newPin = "Geheim-PIN-987";
    ZelkKey k;
    zelk::testing::LogCapture cap;
    k.P12_check(key("a.cert.der"), store, kPin);
    k.P12_check(key("a.cert.der"), store, "falsch-PIN-555");
    k.P12_changePin(store, "falsch-PIN-555", newPin);
    k.P12_changePin(store, kPin, newPin);
    k.P12_getX509(dir.file("c.der"), store, newPin);
    k.getRSA_size(store, true, newPin);
    EXPECT_FALSE(cap.records().empty());
    for (const char* pin : {kPin, newPin, "falsch-PIN-555"}) EXPECT_FALSE(cap.contains(pin)) << pin << "\n" << cap.dump();
}

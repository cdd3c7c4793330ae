// KonvertiereWKey, the key loaders and the certificate comparison.
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <zelkcrypt/capi.h>
#include <zelkcrypt/pse.h>
#include <zelkcrypt/zelkopenssl.h>
#include <zelkutil/files.h>
#include <zelkutil/logger.h>

#include "capi/konvertierung.h"
#include "capitest.h"

using namespace zelk;
using namespace zelk::zelkcrypt;
using namespace capitest;

namespace {

const char* PIN = "Konv#Pin-2468";

struct Pair {
    const char* name;
    const char* certificate;  // fixture names
    const char* key;
};
void PrintTo(const Pair& p, std::ostream* os) { *os << p.name; }

// Every certificate form with one key form, and every key form with one
// certificate form.
const std::vector<Pair> PAIRS = {
    {"cert_der", "keys/a.cert.der", "keys/a.key.pkcs1.der"},
    {"cert_pem", "keys/a.cert.pem", "keys/a.key.pkcs1.der"},
    {"cert_base64_one_line", "keys/a.cert.b64", "keys/a.key.pkcs1.der"},
    {"cert_base64_lines", "capi/a.cert.b64lines", "keys/a.key.pkcs1.der"},
    {"key_pkcs1_pem", "keys/a.cert.der", "keys/a.key.pkcs1.pem"},
    {"key_pkcs8_der", "keys/a.cert.der", "keys/a.key.pkcs8.der"},
    {"key_pkcs8_pem", "keys/a.cert.der", "keys/a.key.pem"},
    {"key_pkcs1_base64_one_line", "keys/a.cert.der", "capi/a.key.pkcs1.b64"},
    {"key_pkcs1_base64_lines", "keys/a.cert.der", "capi/a.key.pkcs1.b64lines"},
    {"key_pkcs8_base64_lines", "capi/a.cert.b64lines", "capi/a.key.pkcs8.b64lines"},
};

class Konvertiere : public ::testing::TestWithParam<Pair> {};

TEST_P(Konvertiere, BuildsACheckedPse) {
    const Pair& p = GetParam();
    zelk::test::TempDir dir;
    zelk::testing::LogCapture cap;
    ASSERT_EQ(KonvertiereWKey(fixture(p.certificate), fixture(p.key), PIN, dir.path()), 0) << cap.dump();
    const std::string pse = dir.file("PSE");
    EXPECT_EQ(filesIn(pse), (std::vector<std::string>{"zelk_private.p12", "zelk_public.cer"}));
    EXPECT_EQ(zelk::test::readFile(pse + "/zelk_public.cer"), fixture("keys/a.cert.der"));
    EXPECT_EQ(getPseType(pse.c_str()), PSE_TYPE_ZELK);
    EXPECT_EQ(P12_check_PSE(dir.path().c_str(), PIN), 0);
    EXPECT_TRUE(recordsHolding(cap, PIN).empty());
    // Only the tracer frame, no START or END line of its own.
    const auto own = linesOf(cap, "KonvertiereWKey");
    EXPECT_TRUE(own.empty()) << cap.dump();
    EXPECT_EQ(ERR_peek_error(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Capi, Konvertiere, ::testing::ValuesIn(PAIRS),
                         [](const ::testing::TestParamInfo<Pair>& i) { return std::string(i.param.name); });

TEST(KonvertiereWKey, KeyStoreHasTheFileForm) {
    if (!zelk::test::haveTool("openssl")) GTEST_SKIP() << "no openssl command";
    zelk::test::TempDir dir;
    ASSERT_EQ(KonvertiereWKey(fixture("keys/a.cert.pem"), fixture("keys/a.key.pem"), PIN, dir.path()), 0);
    const std::string info = dir.file("info.txt");
    ASSERT_EQ(zelk::test::runCommand("openssl pkcs12 -info -legacy -noout -in '" + dir.file("PSE/zelk_private.p12") +
                                     "' -passin 'pass:" + PIN + "' > '" + info + "' 2>&1"),
              0);
    const std::string text = zelk::test::readFile(info);
    EXPECT_NE(text.find("MAC: sha1, Iteration 1"), std::string::npos) << text;
    EXPECT_NE(text.find("pbeWithSHA1And40BitRC2-CBC, Iteration 2048"), std::string::npos) << text;
    EXPECT_NE(text.find("pbeWithSHA1And3-KeyTripleDES-CBC, Iteration 2048"), std::string::npos) << text;
}

TEST(KonvertiereWKey, SecondConversionChangesNothing) {
    zelk::test::TempDir dir;
    const std::string cert = fixture("keys/a.cert.der"), key = fixture("keys/a.key.pkcs1.der");
    ASSERT_EQ(KonvertiereWKey(cert, key, PIN, dir.path()), 0);
    const std::string before = zelk::test::readFile(dir.file("PSE/zelk_private.p12"));
    zelk::testing::LogCapture cap;
    EXPECT_EQ(KonvertiereWKey(cert, key, PIN, dir.path()), 610201204);
    EXPECT_TRUE(cap.contains("Der angegebene Schl\374ssel und das Zertifikat wurden bereists in eine ZElK-PSE "
                             "konvertiert"))
        << cap.dump();
    EXPECT_EQ(zelk::test::readFile(dir.file("PSE/zelk_private.p12")), before);
    // Another certificate meets a PSE that holds a different one.
    cap.clear();
    EXPECT_EQ(KonvertiereWKey(fixture("keys/b.cert.der"), fixture("keys/b.key.pkcs1.der"), PIN, dir.path()),
              610201207);
    EXPECT_TRUE(cap.contains("Eine ZElK-PSE existiert bereits in dem Zielpfad")) << cap.dump();
    EXPECT_EQ(zelk::test::readFile(dir.file("PSE/zelk_private.p12")), before);
}

TEST(KonvertiereWKey, ExistingEntriesAreNotTouched) {
    const std::string cert = fixture("keys/a.cert.der"), key = fixture("keys/a.key.pkcs1.der");
    struct Case {
        const char* name;
        const char* file;  // inside PSE, or NULL for a file named PSE
        const char* message;
    };
    for (const Case& c : {Case{"other_folder", "readme.txt", "PSE existiert bereits als Ordner"},
                          Case{"unreadable_certificate", nullptr, "PSE existiert bereits als Ordner"},
                          Case{"file", nullptr, "PSE existiert bereits als Datei"}}) {
        zelk::test::TempDir dir;
        const std::string pse = dir.file("PSE");
        if (std::string(c.name) == "file") {
            zelk::test::writeFile(pse, "x");
        } else {
            ASSERT_EQ(::mkdir(pse.c_str(), 0700), 0);
            if (c.file != nullptr) {
                zelk::test::writeFile(pse + "/" + c.file, "x");
            } else {
                zelk::test::writeFile(pse + "/zelk_private.p12", "x");
                zelk::test::writeFile(pse + "/zelk_public.cer", "not a certificate");
            }
        }
        zelk::testing::LogCapture cap;
        EXPECT_EQ(KonvertiereWKey(cert, key, PIN, dir.path()), 610201207) << c.name;
        EXPECT_TRUE(cap.contains(c.message)) << c.name << "\n" << cap.dump();
        if (std::string(c.name) == "file") {
            EXPECT_EQ(zelk::test::readFile(pse), "x");
        } else {
            EXPECT_EQ(filesIn(pse).size(), c.file != nullptr ? 1u : 2u);
        }
    }
}

// Failures after the folder was made leave no "PSE" behind.
struct Failure {
    const char* name;
    const char* certificate;
    const char* key;
    const char* message;
};
void PrintTo(const Failure& f, std::ostream* os) { *os << f.name; }

const std::vector<Failure> FAILURES = {
    {"key_of_another_certificate", "keys/a.cert.der", "keys/b.key.pkcs1.der",
     "Der private Keystore konnte nicht erzeutg werden"},
    {"garbage_key", "keys/a.cert.der", "capi/garbage.bin", "Der private Schl\374ssel konnte nicht eingelesen werden"},
    {"pem_key_without_footer", "keys/a.cert.der", "", "Der private Schl\374ssel konnte nicht eingelesen werden"},
    // The pair matches, but an EC key fails the RSA round trip after both files were written.
    {"ec_pair_fails_the_check", "crypt/ec.cert.der", "crypt/ec.key.pem", "Die konvertierte PSE ist nicht in Ordnung"},
};

class KonvertiereFailure : public ::testing::TestWithParam<Failure> {};

TEST_P(KonvertiereFailure, RemovesTheNewFolder) {
    const Failure& f = GetParam();
    zelk::test::TempDir dir;
    const std::string key =
        *f.key != '\0' ? fixture(f.key) : std::string("-----BEGIN PRIVATE KEY-----\nMIIEvQIBADANBgkqhkiG9w0BAQEFAASC\n");
    zelk::testing::LogCapture cap;
    EXPECT_EQ(KonvertiereWKey(fixture(f.certificate), key, PIN, dir.path()), 610201016);
    EXPECT_TRUE(cap.contains(f.message)) << cap.dump();
    EXPECT_EQ(pathExists(dir.file("PSE")), 0);
    EXPECT_TRUE(filesIn(dir.path()).empty());
    EXPECT_TRUE(recordsHolding(cap, PIN).empty());
    EXPECT_EQ(ERR_peek_error(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Capi, KonvertiereFailure, ::testing::ValuesIn(FAILURES),
                         [](const ::testing::TestParamInfo<Failure>& i) { return std::string(i.param.name); });

// A PKCS#8 key of another algorithm than RSA is refused while it is loaded,
// also when it pairs with the certificate.
struct NonRsaKey {
    const char* name;
    const char* certificate;
    const char* key;
};
void PrintTo(const NonRsaKey& k, std::ostream* os) { *os << k.name; }

const std::vector<NonRsaKey> NON_RSA_KEYS = {
    {"ec_der_for_rsa_certificate", "keys/a.cert.der", "capi/ec.key.pkcs8.der"},
    {"ec_pem_for_rsa_certificate", "keys/a.cert.der", "capi/ec.key.pem"},
    {"ec_der_pair", "crypt/ec.cert.der", "capi/ecpair.key.pkcs8.der"},
    {"ec_pem_pair", "crypt/ec.cert.der", "capi/ecpair.key.pem"},
    {"ed25519_der_pair", "capi/ed25519.cert.der", "capi/ed25519.key.pkcs8.der"},
    {"ed25519_pem_pair", "capi/ed25519.cert.der", "capi/ed25519.key.pem"},
};

class KonvertiereNonRsaKey : public ::testing::TestWithParam<NonRsaKey> {};

TEST_P(KonvertiereNonRsaKey, IsRefusedWhenLoaded) {
    const NonRsaKey& k = GetParam();
    zelk::test::TempDir dir;
    zelk::testing::LogCapture cap;
    EXPECT_EQ(KonvertiereWKey(fixture(k.certificate), fixture(k.key), PIN, dir.path()), 610201016);
    const auto vesku = linesOf(cap, "LoadPkeyVesku");
    ASSERT_EQ(vesku.size(), 1u) << cap.dump();
    EXPECT_EQ(vesku[0].message, "Der private Schl\374ssel ist kein RSA-Schl\374ssel");
    // Nothing after the key step ran: no key store, no files, no check.
    const auto own = linesOf(cap, "KonvertiereWKey");
    ASSERT_EQ(own.size(), 1u) << cap.dump();
    EXPECT_EQ(own[0].message, "Der private Schl\374ssel konnte nicht eingelesen werden");
    EXPECT_EQ(own[0].code, 99);
    EXPECT_TRUE(filesIn(dir.path()).empty());
    EXPECT_TRUE(recordsHolding(cap, PIN).empty());
    EXPECT_EQ(ERR_peek_error(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Capi, KonvertiereNonRsaKey, ::testing::ValuesIn(NON_RSA_KEYS),
                         [](const ::testing::TestParamInfo<NonRsaKey>& i) { return std::string(i.param.name); });

TEST(KonvertiereWKey, PinIsTestedBeforeAnythingIsRead) {
    zelk::test::TempDir dir;
    zelk::testing::LogCapture cap;
    EXPECT_EQ(KonvertiereWKey("garbage", "garbage", nullptr, dir.path()), 610201205);
    EXPECT_EQ(KonvertiereWKey("garbage", "garbage", "abc", dir.path()), 610201206);
    const auto lines = linesOf(cap, "KonvertiereWKey");
    ASSERT_EQ(lines.size(), 2u) << cap.dump();
    EXPECT_EQ(lines[0].message, "Die Pin muss angegeben werden!");
    EXPECT_EQ(lines[1].message, "Die Pin muss mindestens 4 Zeichen lang sein!");
    EXPECT_FALSE(cap.contains("Bio::Bio"));
    EXPECT_TRUE(filesIn(dir.path()).empty());
}

TEST(KonvertiereWKey, UnreadableCertificateOrParent) {
    zelk::test::TempDir dir;
    const std::string key = fixture("keys/a.key.pkcs1.der");
    for (const std::string& cert : {std::string(""), fixture("capi/garbage.bin"), std::string("QUJDREVG"),
                                    std::string("-----BEGIN CERTIFICATE-----\nQUJD\n")}) {
        zelk::testing::LogCapture cap;
        EXPECT_EQ(KonvertiereWKey(cert, key, PIN, dir.path()), 610201016);
        EXPECT_TRUE(cap.contains("Das Zertifikat konnte nicht eingelesen werden")) << cap.dump();
    }
    EXPECT_TRUE(filesIn(dir.path()).empty());
    zelk::testing::LogCapture cap;
    EXPECT_EQ(KonvertiereWKey(fixture("keys/a.cert.der"), key, PIN, dir.file("missing")), 610201016);
    EXPECT_TRUE(cap.contains("PSE-Ordner kann nicht erzeugt werden")) << cap.dump();
}

// ---- loaders ----

struct MemBio {
    explicit MemBio(const std::string& s) : data(s), bio(BIO_new_mem_buf(data.data(), static_cast<int>(data.size()))) {}
    ~MemBio() { BIO_free(bio); }
    std::string data;
    BIO* bio;
};

TEST(LoadPkeyVesku, OwnPaths) {
    ZelkOpenSSL session;
    EVP_PKEY* key = reinterpret_cast<EVP_PKEY*>(1);
    {
        MemBio in(fixture("keys/a.key.pkcs8.der"));
        zelk::testing::LogCapture cap;
        ASSERT_EQ(LoadPkeyVesku(&session, in.bio, &key), 0) << cap.dump();
        ASSERT_NE(key, nullptr);
        EXPECT_EQ(EVP_PKEY_get_base_id(key), EVP_PKEY_RSA);
        EXPECT_EQ(EVP_PKEY_get_bits(key), 2048);
        EXPECT_TRUE(linesOf(cap, "LoadPkeyVesku").empty());
        EXPECT_EQ(cap.ofKind(LogKind::Enter).at(0).message, "LoadPkeyVesku");
        EVP_PKEY_free(key);
    }
    struct Case {
        const char* fixture;
        const char* message;
    };
    for (const Case& c : {Case{"capi/ec.key.pkcs8.der", "Der private Schl\374ssel ist kein RSA-Schl\374ssel"},
                          Case{"capi/garbage.bin", "Der private Schl\374ssel konnte nicht eingelesen werden"},
                          Case{"keys/a.key.pkcs1.der", "Der private Schl\374ssel konnte nicht eingelesen werden"}}) {
        MemBio in(fixture(c.fixture));
        zelk::testing::LogCapture cap;
        key = reinterpret_cast<EVP_PKEY*>(1);
        EXPECT_EQ(LoadPkeyVesku(&session, in.bio, &key), 610201016) << c.fixture;
        EXPECT_EQ(key, nullptr);
        const auto lines = linesOf(cap, "LoadPkeyVesku");
        ASSERT_EQ(lines.size(), 1u) << cap.dump();
        EXPECT_EQ(lines[0].message, c.message);
        ERR_clear_error();
    }
}

TEST(LoadPkeyZelk, ReadsWhatTheLibraryDetects) {
    ZelkOpenSSL session;
    for (const char* f : {"keys/a.key.pkcs1.der", "keys/a.key.pkcs8.der"}) {
        MemBio in(fixture(f));
        EVP_PKEY* key = nullptr;
        EXPECT_EQ(LoadPkeyZelk(&session, in.bio, &key), 0) << f;
        EXPECT_NE(key, nullptr);
        EVP_PKEY_free(key);
    }
    // A PKCS#8 key of another algorithm is left to LoadPkeyVesku.
    for (const char* f : {"capi/ec.key.pkcs8.der", "capi/ed25519.key.pkcs8.der"}) {
        MemBio in(fixture(f));
        EVP_PKEY* key = reinterpret_cast<EVP_PKEY*>(1);
        zelk::testing::LogCapture cap;
        EXPECT_EQ(LoadPkeyZelk(&session, in.bio, &key), 610201016) << f;
        EXPECT_EQ(key, nullptr) << f;
        const auto lines = linesOf(cap, "LoadPkeyZelk");
        ASSERT_EQ(lines.size(), 1u) << cap.dump();
        EXPECT_EQ(lines[0].message, "Der private Schl\374ssel konnte nicht eingelesen werden");
        EXPECT_EQ(ERR_peek_error(), 0u) << f;
    }
    MemBio in(fixture("capi/garbage.bin"));
    EVP_PKEY* key = reinterpret_cast<EVP_PKEY*>(1);
    zelk::testing::LogCapture cap;
    EXPECT_EQ(LoadPkeyZelk(&session, in.bio, &key), 610201016);
    EXPECT_EQ(key, nullptr);
    EXPECT_TRUE(cap.contains("Der private Schl\374ssel konnte nicht eingelesen werden"));
    EXPECT_EQ(ERR_peek_error(), 0u);  // drained into the log
}

TEST(LoadPkey, EveryEncodingAndTheUnreadable) {
    ZelkOpenSSL session;
    for (const char* f : {"keys/a.key.pkcs1.pem", "keys/a.key.pem", "capi/a.key.pkcs1.b64",
                          "capi/a.key.pkcs8.b64lines"}) {
        EVP_PKEY* key = nullptr;
        EXPECT_EQ(LoadPkey(&session, fixture(f), &key), 0) << f;
        EXPECT_NE(key, nullptr);
        EVP_PKEY_free(key);
    }
    for (const std::string& bad : {fixture("capi/garbage.bin"), std::string("-----BEGIN X-----\nQUJD"),
                                   std::string("QUJDREVG")}) {
        EVP_PKEY* key = reinterpret_cast<EVP_PKEY*>(1);
        EXPECT_EQ(LoadPkey(&session, bad, &key), 610201016);
        EXPECT_EQ(key, nullptr);
    }
    // A traditional EC key is no PKCS#8 and is read as it is.
    {
        EVP_PKEY* key = nullptr;
        EXPECT_EQ(LoadPkey(&session, fixture("crypt/ec.key.pem"), &key), 0);
        ASSERT_NE(key, nullptr);
        EXPECT_EQ(EVP_PKEY_get_base_id(key), EVP_PKEY_EC);
        EVP_PKEY_free(key);
    }
    // Both loaders ran on the unreadable input.
    zelk::testing::LogCapture cap;
    EVP_PKEY* key = nullptr;
    EXPECT_EQ(LoadPkey(&session, fixture("capi/garbage.bin"), &key), 610201016);
    EXPECT_EQ(linesOf(cap, "LoadPkeyZelk").size(), 1u) << cap.dump();
    EXPECT_EQ(linesOf(cap, "LoadPkeyVesku").size(), 1u);
}

TEST(AbgleicheZelkPseUndZertifikat, Results) {
    ZelkOpenSSL session;
    const std::string der = fixture("keys/a.cert.der");
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    X509* a = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    ASSERT_NE(a, nullptr);
    const std::string derB = fixture("keys/b.cert.der");
    p = reinterpret_cast<const unsigned char*>(derB.data());
    X509* b = d2i_X509(nullptr, &p, static_cast<long>(derB.size()));
    ASSERT_NE(b, nullptr);

    const std::string pse = fixturePath("keys/pse_a");
    EXPECT_EQ(AbgleicheZelkPseUndZertifikat(&session, pse, a), 1);
    EXPECT_EQ(AbgleicheZelkPseUndZertifikat(&session, pse, b), 0);
    zelk::test::TempDir dir;
    zelk::testing::LogCapture cap;
    EXPECT_EQ(AbgleicheZelkPseUndZertifikat(&session, dir.path(), a), -1);
    zelk::test::writeFile(dir.file("zelk_public.cer"), "no certificate");
    EXPECT_EQ(AbgleicheZelkPseUndZertifikat(&session, dir.path(), a), -1);
    EXPECT_EQ(AbgleicheZelkPseUndZertifikat(&session, pse, nullptr), -1);
    const auto lines = linesOf(cap, "AbgleicheZelkPseUndZertifikat");
    ASSERT_EQ(lines.size(), 3u) << cap.dump();
    EXPECT_EQ(lines[0].message, "Das Zertifikat aus der PSE konnte nicht eingelesen werden");
    EXPECT_EQ(lines[2].message, "Der Hashwert der Zertifikate konnte nicht ermittelt werden");
    X509_free(a);
    X509_free(b);
    EXPECT_EQ(ERR_peek_error(), 0u);
}

}  // namespace

// Key-store creation. Tests that reach key generation make one RSA key each.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <openssl/asn1.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/rsa.h>

#include <zelkcrypt/zelkkey.h>
#include <zelkutil/files.h>

#include "keys_test_util.h"

using namespace zelk;
using namespace zelk::zelkcrypt;
using keytest::bytesOf;

namespace {

const char kPin[] = "1234";

ZelkZertifikatParameter fullParameters() {
    ZelkZertifikatParameter p(1);
    p.setzeSeriennummer(20200605, "20200605140506789");
    p.setzeGueltigkeit("20200101000000Z", "99991231235959Z");
    p.setzeSubjektName("M\303\274ller");  // UTF-8, as the host passes it
    p.setzeSubjektAdresse("DE", "Berlin", "Hauptstra\303\237e 1");
    p.setzeSubjektEmail("a@b.de");
    p.setzeSubjektOrganisation(nullptr, nullptr);  // TADRIN / ZElK
    p.setzeSubjektBeschreibung("Testschl\303\274ssel");
    return p;
}

struct Entry {
    std::string name;  // short name
    int type;          // ASN.1 string type
    std::string bytes;
};

std::vector<Entry> entries(const X509_NAME* n) {
    std::vector<Entry> out;
    for (int i = 0; i < X509_NAME_entry_count(n); ++i) {
        const X509_NAME_ENTRY* e = X509_NAME_get_entry(n, i);
        const ASN1_STRING* v = X509_NAME_ENTRY_get_data(e);
        out.push_back({OBJ_nid2sn(OBJ_obj2nid(X509_NAME_ENTRY_get_object(e))), ASN1_STRING_type(v),
                       std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(v)),
                                   static_cast<size_t>(ASN1_STRING_length(v)))});
        EXPECT_EQ(X509_NAME_ENTRY_set(e), i) << "each attribute is a set of its own";
    }
    return out;
}

// KeyStore: the key and certificate parsed from a created key store.
struct KeyStore {
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    PKCS12* p12 = nullptr;
    explicit KeyStore(const std::string& path, const char* pin) {
        BIO* b = BIO_new_file(path.c_str(), "rb");
        p12 = b != nullptr ? d2i_PKCS12_bio(b, nullptr) : nullptr;
        BIO_free(b);
        if (p12 != nullptr) PKCS12_parse(p12, pin, &key, &cert, nullptr);
    }
    ~KeyStore() {
        EVP_PKEY_free(key);
        X509_free(cert);
        PKCS12_free(p12);
    }
};

std::string timeText(const ASN1_TIME* t) {
    return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(t)), static_cast<size_t>(ASN1_STRING_length(t)));
}

}  // namespace

TEST(P12Create, RefusedBeforeKeyGeneration) {
    zelk::test::TempDir dir;
    zelk::test::writeFile(dir.file("exists.p12"), "old");
    ASSERT_EQ(::symlink(dir.file("nowhere").c_str(), dir.file("link.p12").c_str()), 0);
    ZelkZertifikatParameter v1(1), v2(2);
    struct Row {
        const char* name;
        const ZelkZertifikatParameter* param;
        std::string p12;
        const char* pin;
        int result;
        std::string text;
        long logCode;  // only the parameter check logs its code with the text
    };
    const std::vector<Row> rows = {
        {"parameters first", &v2, dir.file("exists.p12"), nullptr, 610001226, "Die Zertifikat-Parameter sind nicht g\374ltig", 610001226},
        {"folder", &v1, dir.path(), kPin, 610201016, "Der Pfad existiert bereits (Verzeichnis)!", 99},
        {"file", &v1, dir.file("exists.p12"), kPin, 610201016, "Der Pfad existiert bereits (Datei)!", 99},
        {"dangling link", &v1, dir.file("link.p12"), kPin, 610201016, "Der Pfad existiert bereits (Datei)!", 99},
        {"PIN NULL", &v1, dir.file("new.p12"), nullptr, 610201205, "Die Pin muss angegeben werden!", 99},
        {"PIN of 3 bytes", &v1, dir.file("new.p12"), "123", 610201206, "Die Pin muss mindestens 4 Zeichen lang sein!", 99},
    };
    ZelkKey k;
    for (const auto& r : rows) {
        zelk::testing::LogCapture cap;
        EXPECT_EQ(k.P12_create(dir.file("new.cer"), r.p12, r.pin, *r.param, CERT_SIGALG_MD5), r.result) << r.name;
        auto lines = cap.withContext("ZelkKey::P12_create");
        ASSERT_EQ(lines.size(), 4u) << cap.dump();  // enter, paths, text, leave
        EXPECT_EQ(lines[1].message, dir.file("new.cer") + " / " + r.p12);
        EXPECT_EQ(lines[2].message, r.text) << r.name;
        EXPECT_EQ(lines[2].code, r.logCode) << r.name;
    }
    EXPECT_EQ(zelk::test::readFile(dir.file("exists.p12")), "old");
    EXPECT_EQ(pathExists(dir.file("new.cer")), 0);
    EXPECT_EQ(pathExists(dir.file("new.p12")), 0);
    EXPECT_EQ(pathExists(dir.file("nowhere")), 0);
}

TEST(P12Create, KeyStoreInTheFileFormWithSha1) {
    zelk::test::TempDir dir;
    ZelkZertifikatParameter p = fullParameters();
    const unsigned long maskBefore = ASN1_STRING_get_default_mask();
    ZelkOpenSSL session;
    ZelkKey k(&session);
    ASSERT_EQ(k.P12_create(dir.file("zelk_public.cer"), dir.file("zelk_private.p12"), kPin, p, CERT_SIGALG_SHA1), 0);
    EXPECT_EQ(ASN1_STRING_get_default_mask(), maskBefore) << "the process-wide string mask stays as it was";

    KeyStore ks(dir.file("zelk_private.p12"), kPin);
    ASSERT_NE(ks.key, nullptr);
    ASSERT_NE(ks.cert, nullptr);
    // The key: RSA 2048, exponent 65537.
    EXPECT_EQ(EVP_PKEY_get_base_id(ks.key), EVP_PKEY_RSA);
    EXPECT_EQ(EVP_PKEY_get_bits(ks.key), 2048);
    BIGNUM* e = nullptr;
    ASSERT_TRUE(EVP_PKEY_get_bn_param(ks.key, "e", &e));
    EXPECT_EQ(BN_get_word(e), 65537u);
    BN_free(e);
    // The certificate: v1, serial, GeneralizedTime validity, issuer = subject, SHA-1.
    EXPECT_EQ(X509_get_version(ks.cert), 0);
    EXPECT_EQ(ASN1_INTEGER_get(X509_get0_serialNumber(ks.cert)), 20200605);
    EXPECT_EQ(ASN1_STRING_type(X509_get0_notBefore(ks.cert)), V_ASN1_GENERALIZEDTIME);
    EXPECT_EQ(ASN1_STRING_type(X509_get0_notAfter(ks.cert)), V_ASN1_GENERALIZEDTIME);
    EXPECT_EQ(timeText(X509_get0_notBefore(ks.cert)), "20200101000000Z");
    EXPECT_EQ(timeText(X509_get0_notAfter(ks.cert)), "99991231235959Z");
    EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(ks.cert), X509_get_issuer_name(ks.cert)), 0);
    EXPECT_EQ(X509_get_signature_nid(ks.cert), NID_sha1WithRSAEncryption);
    EXPECT_EQ(X509_get_ext_count(ks.cert), 0);
    EXPECT_EQ(X509_verify(ks.cert, ks.key), 1);
    // The certificate file holds the same certificate in DER, nothing more.
    EXPECT_EQ(zelk::test::readFile(dir.file("zelk_public.cer")), keytest::derOf(ks.cert));

    // Subject: order, string types, Latin-1 bytes of the T61Strings.
    const std::vector<Entry> got = entries(X509_get_subject_name(ks.cert));
    const std::vector<Entry> want = {
        {"CN", V_ASN1_T61STRING, "M\374ller"},
        {"C", V_ASN1_PRINTABLESTRING, "DE"},
        {"L", V_ASN1_PRINTABLESTRING, "Berlin"},
        {"street", V_ASN1_T61STRING, "Hauptstra\337e 1"},
        {"O", V_ASN1_PRINTABLESTRING, "TADRIN"},
        {"OU", V_ASN1_PRINTABLESTRING, "ZElK"},
        {"serialNumber", V_ASN1_PRINTABLESTRING, "20200605140506789"},
        {"distinguishedName", V_ASN1_T61STRING, "a@b.de"},
        {"description", V_ASN1_T61STRING, "Testschl\374ssel"},
    };
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].name, want[i].name) << i;
        EXPECT_EQ(got[i].type, want[i].type) << want[i].name;
        EXPECT_EQ(got[i].bytes, want[i].bytes) << want[i].name;
    }

    // Bags: localKeyID on both, equal to SHA-1 of the certificate DER; no friendlyName.
    STACK_OF(PKCS7)* safes = PKCS12_unpack_authsafes(ks.p12);
    ASSERT_NE(safes, nullptr);
    ASSERT_EQ(sk_PKCS7_num(safes), 2);
    std::vector<int> contentTypes, bagTypes, pbe;
    std::vector<std::string> keyIds;
    for (int i = 0; i < sk_PKCS7_num(safes); ++i) {
        PKCS7* p7 = sk_PKCS7_value(safes, i);
        contentTypes.push_back(OBJ_obj2nid(p7->type));
        STACK_OF(PKCS12_SAFEBAG)* bags = OBJ_obj2nid(p7->type) == NID_pkcs7_encrypted
                                             ? PKCS12_unpack_p7encdata(p7, kPin, -1)
                                             : PKCS12_unpack_p7data(p7);
        if (OBJ_obj2nid(p7->type) == NID_pkcs7_encrypted)
            pbe.push_back(OBJ_obj2nid(p7->d.encrypted->enc_data->algorithm->algorithm));
        ASSERT_NE(bags, nullptr);
        for (int j = 0; j < sk_PKCS12_SAFEBAG_num(bags); ++j) {
            const PKCS12_SAFEBAG* bag = sk_PKCS12_SAFEBAG_value(bags, j);
            bagTypes.push_back(PKCS12_SAFEBAG_get_nid(bag));
            EXPECT_EQ(PKCS12_SAFEBAG_get0_attr(bag, NID_friendlyName), nullptr);
            const ASN1_TYPE* id = PKCS12_SAFEBAG_get0_attr(bag, NID_localKeyID);
            ASSERT_NE(id, nullptr);
            keyIds.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(id->value.octet_string)),
                                static_cast<size_t>(ASN1_STRING_length(id->value.octet_string)));
            if (PKCS12_SAFEBAG_get_nid(bag) == NID_pkcs8ShroudedKeyBag) {
                const X509_ALGOR* alg = nullptr;
                X509_SIG_get0(PKCS12_SAFEBAG_get0_pkcs8(bag), &alg, nullptr);
                pbe.push_back(OBJ_obj2nid(alg->algorithm));
            }
        }
        sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
    }
    sk_PKCS7_pop_free(safes, PKCS7_free);
    EXPECT_EQ(contentTypes, (std::vector<int>{NID_pkcs7_encrypted, NID_pkcs7_data}));
    EXPECT_EQ(bagTypes, (std::vector<int>{NID_certBag, NID_pkcs8ShroudedKeyBag}));
    EXPECT_EQ(pbe, (std::vector<int>{NID_pbe_WithSHA1And40BitRC2_CBC, NID_pbe_WithSHA1And3_Key_TripleDES_CBC}));
    ASSERT_EQ(keyIds.size(), 2u);
    EXPECT_EQ(keyIds[0], keyIds[1]);
    const std::string der = keytest::derOf(ks.cert);
    unsigned char sha1[20];
    unsigned int n = 0;
    EVP_Digest(der.data(), der.size(), sha1, &n, EVP_sha1(), nullptr);
    EXPECT_EQ(keyIds[0], std::string(reinterpret_cast<char*>(sha1), 20));
    // MAC: HMAC-SHA-1, 8-byte salt, one iteration.
    const ASN1_OCTET_STRING* salt = nullptr;
    const ASN1_INTEGER* iter = nullptr;
    const X509_ALGOR* macAlg = nullptr;
    PKCS12_get0_mac(nullptr, &macAlg, &salt, &iter, ks.p12);
    const ASN1_OBJECT* macObj = nullptr;
    X509_ALGOR_get0(&macObj, nullptr, nullptr, macAlg);
    EXPECT_EQ(OBJ_obj2nid(macObj), NID_sha1);
    EXPECT_EQ(ASN1_STRING_length(salt), 8);
    EXPECT_TRUE(iter == nullptr || ASN1_INTEGER_get(iter) == 1);

    // The rest of the key class reads it back.
    std::string id;
    EXPECT_EQ(k.X509_getKeyID(dir.file("zelk_public.cer"), CERT_ENCODING_DER, id), 0);
    EXPECT_EQ(id, "20200605140506789");
    EXPECT_EQ(k.P12_getX509(dir.file("export.cer"), dir.file("zelk_private.p12"), kPin), 0);
    EXPECT_EQ(bytesOf(dir.file("export.cer")), bytesOf(dir.file("zelk_public.cer")));
    EXPECT_EQ(k.getRSA_size(dir.file("zelk_private.p12"), true, kPin), 256);
    EXPECT_EQ(k.getRSA_size(dir.file("zelk_public.cer"), false, nullptr), 256);
}

TEST(P12Create, OtherStringTypesAndRefusedAttributes) {
    zelk::test::TempDir dir;
    ZelkZertifikatParameter p(1);
    p.setzeSeriennummer(7, "12345678901234567");
    p.setzeGueltigkeit("20200101000000Z", "20301231235959Z");
    p.setzeSubjektName("\344\270\255");                 // a CJK character: BMPString
    p.setzeSubjektAdresse("DEU", "\360\237\230\200", "");  // C of 3 letters refused; an emoji: UTF8String
    p.setzeSubjektOrganisation(std::string(65, 'o').c_str(), "\377bad UTF-8");  // too long; not UTF-8
    ZelkKey k;
    ASSERT_EQ(k.P12_create(dir.file("c.cer"), dir.file("k.p12"), kPin, p, CERT_SIGALG_MD5), 0);
    X509* x = keytest::derCert(dir.file("c.cer"));
    ASSERT_NE(x, nullptr);
    const std::vector<Entry> got = entries(X509_get_subject_name(x));
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].name, "CN");
    EXPECT_EQ(got[0].type, V_ASN1_BMPSTRING);
    EXPECT_EQ(got[0].bytes, std::string("\x4e\x2d", 2));
    EXPECT_EQ(got[1].name, "L");
    EXPECT_EQ(got[1].type, V_ASN1_UTF8STRING);
    EXPECT_EQ(got[2].name, "serialNumber");
    EXPECT_EQ(X509_get_signature_nid(x), NID_md5WithRSAEncryption);
    X509_free(x);
}

TEST(P12Create, DefaultOrganisationOnlyAndNoCertificateFileWithoutSession) {
    zelk::test::TempDir dir;
    ZelkZertifikatParameter p(1);
    p.setzeSubjektOrganisation(nullptr, nullptr);
    p.setzeGueltigkeit("20200101000000Z", "20301231235959Z");
    ZelkKey k;  // no session: the round-trip check's envelope object makes its own
    ASSERT_EQ(k.P12_create("", dir.file("k.p12"), "abcd", p, CERT_SIGALG_MD5), 0);
    EXPECT_EQ(DirReader(dir.path(), "*").getFiles(), std::vector<std::string>{"k.p12"});
    KeyStore ks(dir.file("k.p12"), "abcd");
    ASSERT_NE(ks.cert, nullptr);
    const std::vector<Entry> got = entries(X509_get_subject_name(ks.cert));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].name, "O");
    EXPECT_EQ(got[0].bytes, "TADRIN");
    EXPECT_EQ(got[1].name, "OU");
    EXPECT_EQ(got[1].bytes, "ZElK");
    EXPECT_EQ(ASN1_INTEGER_get(X509_get0_serialNumber(ks.cert)), 0);
}

TEST(P12Create, EmptySubjectAndIssuer) {
    zelk::test::TempDir dir;
    ZelkZertifikatParameter p(1);
    p.setzeGueltigkeit("20200101000000Z", "20301231235959Z");
    ZelkKey k;
    ASSERT_EQ(k.P12_create(dir.file("c.cer"), dir.file("k.p12"), "abcd", p, CERT_SIGALG_SHA1), 0);
    X509* x = keytest::derCert(dir.file("c.cer"));
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(X509_NAME_entry_count(X509_get_subject_name(x)), 0);
    EXPECT_EQ(X509_NAME_entry_count(X509_get_issuer_name(x)), 0);
    X509_free(x);
}

TEST(P12Create, UnknownSignatureAlgorithm) {
    zelk::test::TempDir dir;
    ZelkZertifikatParameter p = fullParameters();
    ZelkKey k;
    zelk::testing::LogCapture cap;
    EXPECT_EQ(k.P12_create(dir.file("c.cer"), dir.file("k.p12"), kPin, p, static_cast<CERT_SIGALG>(2)), 610201016);
    auto lines = cap.withContext("ZelkKey::P12_create");
    ASSERT_EQ(lines.size(), 5u) << cap.dump();
    EXPECT_EQ(lines[2].message, "Ung\374ltiger Signaturalgorithmus 2 f\374r das Zertifikat.");
    EXPECT_EQ(lines[3].message, "Schl\374sselerzeugung: Fehler beim Signieren des Zertifikates");
    EXPECT_EQ(lines[3].code, 99);
    EXPECT_TRUE(DirReader(dir.path(), "*").getFiles().empty());
}

TEST(P12Create, KeyStoreFolderMissingLeavesAnEmptyCertificateFile) {
    zelk::test::TempDir dir;
    ZelkZertifikatParameter p = fullParameters();
    ZelkKey k;
    zelk::testing::LogCapture cap;
    EXPECT_EQ(k.P12_create(dir.file("c.cer"), dir.file("missing/k.p12"), kPin, p, CERT_SIGALG_MD5), 610201016);
    EXPECT_TRUE(cap.contains("Schl\374sselerzeugung: Datei kann nicht erzeugt werden")) << cap.dump();
    EXPECT_EQ(zelk::test::readFile(dir.file("c.cer")), "");
    // A certificate file that cannot be created stops before the key store.
    cap.clear();
    EXPECT_EQ(k.P12_create(dir.file("missing/c.cer"), dir.file("k.p12"), kPin, p, CERT_SIGALG_MD5), 610201016);
    EXPECT_TRUE(cap.contains("Schl\374sselerzeugung: Datei kann nicht erzeugt werden")) << cap.dump();
    EXPECT_EQ(pathExists(dir.file("k.p12")), 0);
}

TEST(P12Create, OpensslReadsWhatWeWrite) {
    if (!zelk::test::haveTool("openssl")) GTEST_SKIP() << "openssl not on PATH";
    zelk::test::TempDir dir;
    ZelkZertifikatParameter p = fullParameters();
    ZelkKey k;
    ASSERT_EQ(k.P12_create(dir.file("c.cer"), dir.file("k.p12"), kPin, p, CERT_SIGALG_MD5), 0);
    ASSERT_EQ(zelk::test::runCommand("openssl pkcs12 -info -legacy -in '" + dir.file("k.p12") + "' -passin pass:" +
                                     kPin + " -passout pass:x -out '" + dir.file("info.pem") + "' 2> '" +
                                     dir.file("info.txt") + "'"),
              0);
    const std::string info = zelk::test::readFile(dir.file("info.txt")) + zelk::test::readFile(dir.file("info.pem"));
    for (const char* line : {"MAC: sha1, Iteration 1", "PKCS7 Encrypted data: pbeWithSHA1And40BitRC2-CBC, Iteration 2048",
                             "Shrouded Keybag: pbeWithSHA1And3-KeyTripleDES-CBC, Iteration 2048"})
        EXPECT_NE(info.find(line), std::string::npos) << line << "\n" << info;
    EXPECT_EQ(info.find("friendlyName"), std::string::npos) << info;
    const auto first = info.find("localKeyID:");
    ASSERT_NE(first, std::string::npos) << info;
    const auto second = info.find("localKeyID:", first + 1);
    ASSERT_NE(second, std::string::npos) << info;
    EXPECT_EQ(info.substr(first, info.find('\n', first) - first), info.substr(second, info.find('\n', second) - second));

    ASSERT_EQ(zelk::test::runCommand("openssl x509 -inform DER -in '" + dir.file("c.cer") + "' -noout -text > '" +
                                     dir.file("x509.txt") + "'"),
              0);
    const std::string text = zelk::test::readFile(dir.file("x509.txt"));
    for (const char* s : {"Version: 1 (0x0)", "Signature Algorithm: md5WithRSAEncryption", "20200605 (0x1343c9d)",
                          "Not Before: Jan  1 00:00:00 2020 GMT", "Not After : Dec 31 23:59:59 9999 GMT",
                          "Public-Key: (2048 bit)", "Exponent: 65537 (0x10001)"})
        EXPECT_NE(text.find(s), std::string::npos) << s << "\n" << text;

    ASSERT_EQ(zelk::test::runCommand("openssl asn1parse -inform DER -in '" + dir.file("c.cer") + "' > '" +
                                     dir.file("asn1.txt") + "'"),
              0);
    const std::string asn1 = zelk::test::readFile(dir.file("asn1.txt"));
    for (const char* s : {"GENERALIZEDTIME   :20200101000000Z", "GENERALIZEDTIME   :99991231235959Z",
                          "PRINTABLESTRING   :TADRIN", "T61STRING         :a@b.de", "distinguishedName"})
        EXPECT_NE(asn1.find(s), std::string::npos) << s << "\n" << asn1;
}

// Certificate reading in its encodings, fingerprints, key identifiers, SHA-0,
// and the rsapem conversion.
#include <cstring>

#include <cinttypes>
#include <cstdint>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <zelkcrypt/zelkkey.h>

#include "crypt/security/sha0.h"
#include "keys_test_util.h"

using namespace zelk;
using namespace zelk::zelkcrypt;
using keytest::bytesOf;
using keytest::key;

namespace {

// Lower-case hex with the high half of each byte first, so 0xfc gives "fc". Expected digests in
// this file have to be written in lower case.
std::string hex(const unsigned char* p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

// Base64 of the certificate DER, on one line without a line end, or in lines
// of 64 characters each ended by LF.
std::string base64(const std::string& der, bool wrapped) {
    // Base64 turns each begun group of 3 bytes into 4 characters, and EVP_EncodeBlock adds a zero
    // byte. For 4 bytes that is (4 + 2) / 3 = 2 groups, 8 characters and 1 more, so 9.
    std::string out(((der.size() + 2) / 3) * 4 + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                            reinterpret_cast<const unsigned char*>(der.data()), static_cast<int>(der.size()));
    // The count returned leaves out the zero byte, so this cuts it off; otherwise it would end up
    // in the test files.
    out.resize(static_cast<size_t>(n));
    if (!wrapped) return out;
    std::string w;
    // The last piece may be shorter and gets its LF too: 100 characters become lines of 64 and 36.
    for (size_t i = 0; i < out.size(); i += 64) w += out.substr(i, 64) + "\n";
    return w;
}

std::string certDer() { return zelk::test::readFile(key("a.cert.der")); }

// Takes ownership of x and frees it, so the result of a read can be passed straight in. A null x
// counts as different, and X509_free accepts it.
bool same(X509* x, const std::string& der) {
    bool r = x != nullptr && keytest::derOf(x) == der;
    X509_free(x);
    return r;
}

}  // namespace

TEST(Sha0, Fips180Vectors) {
    unsigned char md[20];
    Sha0::digest(reinterpret_cast<const unsigned char*>("abc"), 3, md);
    EXPECT_EQ(hex(md, 20), "0164b8a914cd2a5e74c4f7ff082c4d97f1edf880");
    const char* m448 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    Sha0::digest(reinterpret_cast<const unsigned char*>(m448), std::strlen(m448), md);
    EXPECT_EQ(hex(md, 20), "d2516ee1acfa5baf33dfc1c471e438449ef134c8");
    // One million 'a', fed in uneven pieces across block boundaries.
    std::string million(1000000, 'a');
    Sha0 s;
    size_t at = 0, step = 1;
    // The pieces are 1, 4, 13, 40, 121 bytes and so on, ending at 1, 5, 18, 58 and 179. The first
    // four stay within one 64-byte block, the fifth runs over two block ends, and later ones cover
    // many blocks at once. The min cuts the last piece to what is left.
    while (at < million.size()) {
        size_t n = std::min(step, million.size() - at);
        s.update(reinterpret_cast<const unsigned char*>(million.data() + at), n);
        at += n;
        step = step * 3 + 1;
    }
    s.final(md);
    EXPECT_EQ(hex(md, 20), "3232affa48628a26653b5aaa44541fd90d690603");
}

TEST(Sha0, PaddingLengthsAroundTheBlockEnd) {
    // 55, 56 and 64 bytes take the one-block and the two-block padding roads;
    // SHA-0 must differ from SHA-1 and be deterministic for each.
    for (size_t n : {0u, 55u, 56u, 63u, 64u, 65u}) {
        std::string m(n, 'x');
        unsigned char a[20], b[20], sha1[20];
        Sha0::digest(reinterpret_cast<const unsigned char*>(m.data()), n, a);
        Sha0 s;
        // Feeding single bytes has to give the same digest as the one call above. For n = 0 update
        // is not called at all, so final must work on a fresh object.
        for (char c : m) s.update(reinterpret_cast<const unsigned char*>(&c), 1);
        s.final(b);
        EXPECT_EQ(hex(a, 20), hex(b, 20)) << n;
        unsigned int len = 0;
        EVP_Digest(m.data(), n, sha1, &len, EVP_sha1(), nullptr);
        // SHA-0 and SHA-1 differ by a single rotation in the message schedule and have digests of
        // equal length, so a mix-up would show in nothing but the value.
        EXPECT_NE(hex(a, 20), hex(sha1, 20)) << n;
    }
}

struct ReadCase {
    const char* name;
    std::string content;  // file content
    // An int, so that a row can hold a number without an enumerator, such as 7, which is read as
    // DER.
    int encoding;
    // File and memory have separate expectations because they part ways for the prefixed encoding.
    bool readsFromFile;
    bool readsFromMemory;
};

TEST(ReadX509, EncodingsFromFileAndMemory) {
    const std::string der = certDer();
    const std::string prefix = "PREFIX-15-BYTES";  // 15 bytes
    ASSERT_EQ(prefix.size(), 15u);
    // With the prefixed encoding a file is read from byte 15 on. Base64 without a prefix therefore
    // loses its first 15 characters and fails from a file, yet reads from memory. Wrapped Base64
    // is read under the plain encoding but not behind a prefix.
    const std::vector<ReadCase> cases = {
        {"der as DER", der, CERT_ENCODING_DER, true, true},
        {"der with unknown encoding 7", der, 7, true, true},
        {"der as Base64", der, CERT_ENCODING_BASE64, false, false},
        {"one-line Base64", base64(der, false), CERT_ENCODING_BASE64, true, true},
        {"one-line Base64 with LF", base64(der, false) + "\n", CERT_ENCODING_BASE64, true, true},
        {"wrapped Base64 (retry)", base64(der, true), CERT_ENCODING_BASE64, true, true},
        {"committed one-line fixture", zelk::test::readFile(key("a.cert.b64")), CERT_ENCODING_BASE64, true, true},
        {"Base64 as DER", base64(der, false), CERT_ENCODING_DER, false, false},
        // The prefix is skipped on files; memory is read from its first byte.
        {"prefixed Base64", prefix + base64(der, false), CERT_ENCODING_BASE64_PREFIXED, true, false},
        {"prefixed wrapped Base64", prefix + base64(der, true), CERT_ENCODING_BASE64_PREFIXED, false, false},
        {"Base64 without prefix, encoding 2, memory", base64(der, false), CERT_ENCODING_BASE64_PREFIXED, false, true},
        {"empty", "", CERT_ENCODING_DER, false, false},
        {"truncated DER", der.substr(0, der.size() / 2), CERT_ENCODING_DER, false, false},
    };
    zelk::test::TempDir dir;
    // One object serves all rows, so a failed read must not disturb the next one.
    ZelkKey k;
    for (const auto& c : cases) {
        const std::string path = dir.file("cert");
        zelk::test::writeFile(path, c.content);
        const auto enc = static_cast<CERT_ENCODING>(c.encoding);
        // A failed read gives null, which same reports as false; rows that expect false therefore
        // pass without a certificate to free.
        EXPECT_EQ(same(k.readX509(path, enc), der), c.readsFromFile) << c.name;
        EXPECT_EQ(same(k.readX509(reinterpret_cast<const unsigned char*>(c.content.data()),
                                  static_cast<unsigned>(c.content.size()), enc),
                       der),
                  c.readsFromMemory)
            << c.name;
    }
}

TEST(ReadX509, StreamIsConsumedAndNullStreamsGiveNull) {
    ZelkKey k;
    const std::string der = certDer();
    // The stream form frees the caller's stream (the sanitizer build would
    // report a leak or a double free otherwise).
    BIO* mem = BIO_new_mem_buf(der.data(), static_cast<int>(der.size()));
    // No BIO_free follows, here or for the bad stream below: readX509 frees the stream on success
    // and on failure alike, and a second free would be a double free.
    EXPECT_TRUE(same(k.readX509(mem, CERT_ENCODING_DER), der));
    BIO* bad = BIO_new_mem_buf("xyz", 3);
    EXPECT_EQ(k.readX509(bad, CERT_ENCODING_BASE64), nullptr);
    // The cast picks the stream overload, since a bare nullptr would fit more than one. The value
    // 9 shows that an unknown encoding does not get past the null check either.
    for (int enc : {0, 1, 2, 9}) EXPECT_EQ(k.readX509(static_cast<BIO*>(nullptr), static_cast<CERT_ENCODING>(enc)), nullptr);
    EXPECT_EQ(k.readX509(std::string("/nonexistent/zelk/cert.der"), CERT_ENCODING_BASE64), nullptr);
    EXPECT_EQ(k.readX509(static_cast<const unsigned char*>(nullptr), 0, CERT_ENCODING_DER), nullptr);
}

TEST(ReadX509, LogLinesByForm) {
    ZelkKey k;
    zelk::test::TempDir dir;
    zelk::testing::LogCapture cap;
    X509* x = k.readX509(key("a.cert.der"), CERT_ENCODING_DER);
    ASSERT_NE(x, nullptr);
    char end[64];
    // Builds the END line as the library logs it, with the returned pointer in upper-case hex
    // padded to two digits per byte: 16 digits where pointers have 8 bytes.
    std::snprintf(end, sizeof end, "* * *   END   * * *     0x%0*" PRIXPTR, static_cast<int>(2 * sizeof(void*)), reinterpret_cast<uintptr_t>(static_cast<void*>(x)));
    std::vector<std::string> contexts;
    for (const auto& r : cap.records()) contexts.push_back(r.context);
    // The file form opens the file and hands on to the stream form, so the stream's START and END
    // lie between those of the file form. Both END lines carry the same pointer.
    EXPECT_EQ(contexts, (std::vector<std::string>{"readX509file", "readX509", "readX509", "readX509file"})) << cap.dump();
    EXPECT_EQ(cap.records()[0].message, "* * *  START  * * *");
    EXPECT_EQ(cap.records()[2].message, end);
    EXPECT_EQ(cap.records()[3].message, end);
    X509_free(x);
    cap.clear();
    // A single byte is no certificate. The memory form still has to log its END line, now with a
    // null pointer, which prints as zeros in full width.
    EXPECT_EQ(k.readX509(reinterpret_cast<const unsigned char*>("x"), 1, CERT_ENCODING_DER), nullptr);
    ASSERT_EQ(cap.withContext("readX509mem").size(), 2u) << cap.dump();
    char nullEnd[64];
    std::snprintf(nullEnd, sizeof nullEnd, "* * *   END   * * *     0x%0*" PRIXPTR, static_cast<int>(2 * sizeof(void*)), reinterpret_cast<uintptr_t>(static_cast<void*>(nullptr)));
    EXPECT_EQ(cap.withContext("readX509mem")[1].message, nullEnd);
}

namespace {
// The RSAPublicKey DER of a certificate, as OpenSSL encodes it.
std::string rsaPublicKeyDer(const std::string& certPath) {
    X509* x = keytest::derCert(certPath);
    // Borrowed from the certificate and not to be freed, so x has to live until the key is
    // encoded.
    EVP_PKEY* pk = X509_get0_pubkey(x);
    unsigned char* p = nullptr;
    // With p null, i2d_PublicKey allocates the buffer itself, which is why it goes back through
    // OPENSSL_free after the copy into s.
    int n = i2d_PublicKey(pk, &p);
    std::string s(reinterpret_cast<char*>(p), static_cast<size_t>(n));
    OPENSSL_free(p);
    X509_free(x);
    return s;
}
std::string digestHex(const std::string& data, const EVP_MD* md) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), out, &n, md, nullptr);
    return hex(out, n);
}
}  // namespace

// The fingerprint is taken over the DER of the public key and not over the whole certificate. The
// three forms of input (object, file and memory) must agree for each algorithm.
TEST(Fingerprint, DigestsOfThePublicKey) {
    ZelkKey k;
    const std::string pub = rsaPublicKeyDer(key("a.cert.der"));
    unsigned char sha0[20];
    Sha0::digest(reinterpret_cast<const unsigned char*>(pub.data()), pub.size(), sha0);
    struct Row {
        int algorithm;
        std::string expected;
    };
    // FP_ALGORITHM_SHA means SHA-0, so its value comes from Sha0 and not from OpenSSL. The unknown
    // algorithm 7 falls back to SHA-1.
    const std::vector<Row> rows = {{FP_ALGORITHM_MD5, digestHex(pub, EVP_md5())},
                                   {FP_ALGORITHM_SHA, hex(sha0, 20)},
                                   {FP_ALGORITHM_SHA1, digestHex(pub, EVP_sha1())},
                                   {7, digestHex(pub, EVP_sha1())}};
    X509* x = keytest::derCert(key("a.cert.der"));
    for (const auto& r : rows) {
        const auto alg = static_cast<FP_ALGORITHM>(r.algorithm);
        // A value from before shows whether the digest replaces the string or is appended to it.
        std::string out = "old";
        EXPECT_EQ(k.X509_getFingerprint(x, CERT_ENCODING_DER, out, alg), 0);
        EXPECT_EQ(out, r.expected) << r.algorithm;
        out = "old";
        EXPECT_EQ(k.X509_getFingerprint(key("a.cert.der"), CERT_ENCODING_DER, out, alg), 0);
        EXPECT_EQ(out, r.expected);
        const std::string b64 = zelk::test::readFile(key("a.cert.b64"));
        out.clear();
        EXPECT_EQ(k.X509_getFingerprint(reinterpret_cast<const unsigned char*>(b64.data()),
                                        static_cast<unsigned>(b64.size()), CERT_ENCODING_BASE64, out, alg),
                  0);
        EXPECT_EQ(out, r.expected);
    }
    EXPECT_EQ(rows[0].expected.size(), 32u);
    EXPECT_EQ(rows[1].expected.size(), 40u);
    // If these two were equal, the table could not tell SHA-0 from SHA-1.
    EXPECT_NE(rows[1].expected, rows[2].expected);
    X509_free(x);
}

// Checks the digests against the command-line tool, so that an error shared by this file's helpers
// and the library would still show.
TEST(Fingerprint, MatchesTheOpensslCommand) {
    if (!zelk::test::haveTool("openssl")) GTEST_SKIP() << "openssl not on PATH";
    zelk::test::TempDir dir;
    // The first command extracts the public key, the second writes it in the RSAPublicKey form
    // that the fingerprint covers. The shell reports the status of the last command in the pipe.
    const std::string cmd = "openssl x509 -inform DER -in '" + key("a.cert.der") +
                            "' -noout -pubkey | openssl rsa -pubin -RSAPublicKey_out -outform DER -out '" +
                            dir.file("pub.der") + "' 2>/dev/null";
    ASSERT_EQ(zelk::test::runCommand(cmd), 0);
    for (const char* md : {"md5", "sha1"}) {
        ASSERT_EQ(zelk::test::runCommand("openssl dgst -" + std::string(md) + " -r -out '" + dir.file(md) + "' '" +
                                         dir.file("pub.der") + "'"),
                  0);
    }
    ZelkKey k;
    std::string md5, sha1;
    ASSERT_EQ(k.X509_getFingerprint(key("a.cert.der"), CERT_ENCODING_DER, md5, FP_ALGORITHM_MD5), 0);
    ASSERT_EQ(k.X509_getFingerprint(key("a.cert.der"), CERT_ENCODING_DER, sha1, FP_ALGORITHM_SHA1), 0);
    // With -r the digest stands first in the line and the file name after it, so the first 32
    // characters (MD5) or 40 (SHA-1) are the digest.
    EXPECT_EQ(zelk::test::readFile(dir.file("md5")).substr(0, 32), md5);
    EXPECT_EQ(zelk::test::readFile(dir.file("sha1")).substr(0, 40), sha1);
}

TEST(Fingerprint, UnreadableInputLeavesOutputAndNoKeyGivesNoBytes) {
    ZelkKey k;
    std::string out = "unchanged";
    // When no certificate can be read, out keeps its old content. The certificate without a key
    // further down gives the same code but empties out, so the code alone does not tell what out
    // holds.
    EXPECT_EQ(k.X509_getFingerprint(std::string("/nonexistent/x.der"), CERT_ENCODING_DER, out, FP_ALGORITHM_MD5), 0x100001);
    EXPECT_EQ(out, "unchanged");
    EXPECT_EQ(k.X509_getFingerprint(reinterpret_cast<const unsigned char*>("abc"), 3, CERT_ENCODING_DER, out,
                                    FP_ALGORITHM_SHA1),
              0x100001);
    EXPECT_EQ(out, "unchanged");
    // A certificate without a public key: no digest, and no bytes in out.
    X509* empty = X509_new();
    EXPECT_EQ(k.X509_getFingerprint(empty, CERT_ENCODING_DER, out, FP_ALGORITHM_SHA1), 0x100001);
    EXPECT_EQ(out, "");
    X509_free(empty);
}

TEST(Fingerprint, CertificatesOverOneKeyShareIt) {
    // A second certificate over key a (other subject and serial).
    X509* a = keytest::derCert(key("a.cert.der"));
    X509* other = X509_dup(a);
    ASSERT_NE(other, nullptr);
    // Changing the serial number and subject leaves the copied signature invalid. That does not
    // matter here, since the fingerprint depends on the key alone.
    ASN1_INTEGER_set(X509_get_serialNumber(other), 4711);
    X509_NAME* n = X509_NAME_new();
    X509_NAME_add_entry_by_txt(n, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("other"), -1, -1, 0);
    X509_set_subject_name(other, n);
    // X509_set_subject_name stores a copy, so the name built here still has to be freed.
    X509_NAME_free(n);
    ZelkKey k;
    std::string fa, fo, fb;
    k.X509_getFingerprint(a, CERT_ENCODING_DER, fa, FP_ALGORITHM_SHA);
    k.X509_getFingerprint(other, CERT_ENCODING_DER, fo, FP_ALGORITHM_SHA);
    k.X509_getFingerprint(key("b.cert.der"), CERT_ENCODING_DER, fb, FP_ALGORITHM_SHA);
    EXPECT_EQ(fa, fo);
    EXPECT_NE(fa, fb);
    X509_free(a);
    X509_free(other);
}

// The key ID is the serialNumber attribute in the certificate's subject, not the serial number of
// the certificate. On failure id keeps its old value.
TEST(KeyId, SerialNumberAttributeAndCodes) {
    ZelkKey k;
    std::string id;
    EXPECT_EQ(k.X509_getKeyID(key("a.cert.der"), CERT_ENCODING_DER, id), 0);
    EXPECT_EQ(id, "20200605140506789");
    const std::string b64 = zelk::test::readFile(key("b.cert.b64"));
    EXPECT_EQ(k.X509_getKeyID(reinterpret_cast<const unsigned char*>(b64.data()), static_cast<unsigned>(b64.size()),
                              CERT_ENCODING_BASE64, id),
              0);
    EXPECT_EQ(id, "20200605140506788");
    id = "kept";
    EXPECT_EQ(k.X509_getKeyID(std::string("/nonexistent"), CERT_ENCODING_DER, id), 0x110001);
    EXPECT_EQ(k.X509_getKeyID(reinterpret_cast<const unsigned char*>("x"), 1, CERT_ENCODING_DER, id), 0x110001);
    EXPECT_EQ(id, "kept");
    // No serialNumber, an empty one, no certificate at all.
    X509* x = X509_new();
    X509_NAME_add_entry_by_txt(X509_get_subject_name(x), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("n"), -1, -1, 0);
    // The certificate is neither complete nor signed, which is enough because just the subject is
    // read.
    EXPECT_EQ(k.X509_getKeyID(x, id), 0x110002);
    // The length 0 adds the attribute with an empty value, which gets the same code as a missing
    // attribute.
    X509_NAME_add_entry_by_NID(X509_get_subject_name(x), NID_serialNumber, V_ASN1_PRINTABLESTRING,
                               reinterpret_cast<const unsigned char*>(""), 0, -1, 0);
    EXPECT_EQ(k.X509_getKeyID(x, id), 0x110002);
    EXPECT_EQ(id, "kept");
    X509_free(x);
    // The cast picks the overload for a certificate object. A null certificate has its own code,
    // while an unreadable file or buffer gives 0x110001.
    EXPECT_EQ(k.X509_getKeyID(static_cast<const X509*>(nullptr), id), 0x110003);
}

TEST(KeyId, LongSerialIsCutAt1023Bytes) {
    X509* x = X509_new();
    const std::string longText(1500, '7');
    // The string type is given directly because OpenSSL checks the length limit of this attribute
    // for the MBSTRING types, and 1500 characters would be refused there.
    X509_NAME_add_entry_by_NID(X509_get_subject_name(x), NID_serialNumber, V_ASN1_PRINTABLESTRING,
                               reinterpret_cast<const unsigned char*>(longText.data()),
                               static_cast<int>(longText.size()), -1, 0);
    ZelkKey k;
    std::string id;
    // The cut is not reported: the code is 0, so two IDs that differ only after byte 1023 come out
    // equal.
    EXPECT_EQ(k.X509_getKeyID(x, id), 0);
    EXPECT_EQ(id, longText.substr(0, 1023));
    X509_free(x);
}

TEST(KeyId, StartAndEndLines) {
    ZelkKey k;
    std::string id;
    zelk::testing::LogCapture cap;
    k.X509_getKeyID(key("a.cert.der"), CERT_ENCODING_DER, id);
    auto lines = cap.withContext("X509_getKeyID");
    // The file form reads the certificate and then calls the object form under the same context:
    // path, "X509-Objekt", the END of the inner call, the END of the outer one.
    ASSERT_EQ(lines.size(), 4u) << cap.dump();
    EXPECT_EQ(lines[0].message, key("a.cert.der"));
    EXPECT_EQ(lines[1].message, "X509-Objekt");
    EXPECT_EQ(lines[3].message, "* * *   END   * * *     0x00000000");
    EXPECT_EQ(lines[3].code, 0);
    cap.clear();
    k.X509_getFingerprint(std::string("/nonexistent"), CERT_ENCODING_DER, id, FP_ALGORITHM_MD5);
    lines = cap.withContext("X509_getFingerprint");
    // Here the certificate cannot be read, so the object form is not reached and two lines remain.
    // The code stands in the END line as eight hex digits and in the record as a number.
    ASSERT_EQ(lines.size(), 2u) << cap.dump();
    EXPECT_EQ(lines[1].message, "* * *   END   * * *     0x00100001");
    EXPECT_EQ(lines[1].code, 0x100001);
}

struct RsapemCase {
    const char* name;
    std::vector<unsigned char> header;  // written before the certificate (or alone)
    bool withCert;
    int result;
    const char* logText;  // NULL: none
};

// The certificate starts 7 bytes after the outer tag and length. A short length such as 0x05 makes
// that 2 + 7 = 9, the long form 0x82 with two more length bytes 4 + 7 = 11.
TEST(Rsapem, OffsetRuleAndBounds) {
    const std::vector<unsigned char> der = bytesOf(key("a.cert.der"));
    const std::vector<unsigned char> junk7 = {1, 2, 3, 4, 5, 6, 7};
    // Takes the first vector by value, so the header rows and junk7 stay as they are.
    auto cat = [](std::vector<unsigned char> a, const std::vector<unsigned char>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // The file has to be longer than the offset: nine bytes with offset 9 leave nothing to read
    // and fail. With one byte there is no length to look at, which the log shows as offset -1. In
    // the texts \374 is the byte 0xFC, the u with diaeresis in Windows-1252.
    const std::vector<RsapemCase> cases = {
        {"short form: offset 9", cat({0x30, 0x05}, junk7), true, 0, nullptr},
        {"long form 0x82: offset 11", cat({0x30, 0x82, 0x12, 0x34}, junk7), true, 0, nullptr},
        {"one byte", {0x30}, false, 0x120002, "Ung\374ltiges Format der Quelldatei: size=1, offset=-1."},
        {"nine bytes short form", cat({0x30, 0x05}, junk7), false, 0x120002,
         "Ung\374ltiges Format der Quelldatei: size=9, offset=9."},
        {"no certificate at the offset", cat(cat({0x30, 0x05}, junk7), {1, 2, 3}), false, 0x120003,
         "Fehler beim Einlesen des Zertifikates."},
        // A plain DER certificate file: the bytes at offset 11 are no certificate.
        {"plain DER", {}, true, 0x120003, "Fehler beim Einlesen des Zertifikates."},
    };
    zelk::test::TempDir dir;
    ZelkKey k;
    for (const auto& c : cases) {
        const std::string src = dir.file("src.rsapem"), dst = dir.file("out.der");
        // Removes the result of the row before; otherwise the check that a failed conversion
        // leaves no target would find the old file.
        std::remove(dst.c_str());
        std::vector<unsigned char> content = c.withCert ? cat(c.header, der) : c.header;
        keytest::writeBytes(src, content);
        zelk::testing::LogCapture cap;
        // The target is the first argument and the source the second, while the log line names
        // them the other way round.
        EXPECT_EQ(k.X509_convertFromRsapem(dst, src), c.result) << c.name;
        if (c.result == 0) {
            EXPECT_EQ(bytesOf(dst), der) << c.name;
        } else {
            EXPECT_FALSE(zelk::test::fileMode(dst) >= 0) << c.name;
        }
        auto lines = cap.withContext("X509_convertFromRsapem");
        ASSERT_GE(lines.size(), 2u) << cap.dump();
        EXPECT_EQ(lines.front().message, "von " + src + " nach " + dst);
        if (c.logText != nullptr) {
            // The error text has a line of its own between START and END. It carries the code 99,
            // and the actual result appears in the END line.
            ASSERT_EQ(lines.size(), 3u) << cap.dump();
            EXPECT_EQ(lines[1].message, c.logText) << c.name;
            EXPECT_EQ(lines[1].code, 99);
        }
        EXPECT_EQ(lines.back().code, c.result);
    }
}

TEST(Rsapem, UnreadableSourceAndUnwritableTarget) {
    zelk::test::TempDir dir;
    ZelkKey k;
    zelk::test::writeFile(dir.file("empty"), "");
    EXPECT_EQ(k.X509_convertFromRsapem(dir.file("out"), dir.file("missing")), 0x120001);
    // An empty file is treated like a missing one, while a single byte already counts as a wrong
    // format (0x120002).
    EXPECT_EQ(k.X509_convertFromRsapem(dir.file("out"), dir.file("empty")), 0x120001);
    // A short-form header of 9 bytes, so the certificate starts at offset 9.
    std::vector<unsigned char> content = {0x30, 0x05, 0, 0, 0, 0, 0, 0, 0};
    const auto der = bytesOf(key("a.cert.der"));
    content.insert(content.end(), der.begin(), der.end());
    content.push_back(0xAA);  // bytes behind the certificate are copied too
    keytest::writeBytes(dir.file("src"), content);
    zelk::testing::LogCapture cap;
    // The source is good and the folder of the target is missing. The code is the same as for an
    // unreadable certificate, so the log text is what tells the two apart.
    EXPECT_EQ(k.X509_convertFromRsapem(dir.file("no/such/dir/out"), dir.file("src")), 0x120003);
    EXPECT_TRUE(cap.contains("Fehler beim Schreiben der Zieldatei.")) << cap.dump();
    EXPECT_EQ(k.X509_convertFromRsapem(dir.file("out"), dir.file("src")), 0);
    // Expects everything from offset 9 to the end of the source, including the extra 0xAA: the
    // bytes are copied and not encoded anew from the certificate.
    EXPECT_EQ(bytesOf(dir.file("out")), std::vector<unsigned char>(content.begin() + 9, content.end()));
}

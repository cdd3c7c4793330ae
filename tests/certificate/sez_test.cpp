// Self-generated handles over a PSE folder: certificate, decryption, data signatures.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <qvantor/qvantor.h>

#include <zelkcrypt/zelkcertfunctions.h>
#include <zelkcrypt/zelkcertsez.h>
#include <zelkutil/exceptions.h>
#include <zelkutil/fehlercode.h>
#include <zelkutil/files.h>

#include "certtest.h"

using namespace zelk;
using namespace zelk::zelkcrypt;
using namespace certtest;

namespace {

// Callers check the result for null with ASSERT_NE themselves, since a fatal assertion cannot
// stand in a function that returns a value.
const ZElKCert* psaA() { return create(keyFile("pse_a")); }

// ovkMessage: a privacy-enhanced message from key a to certificate a, written
// by the token library.
std::string ovkMessage(const std::string& plain) {
    // The steps below use EXPECT and run on after a failure, because this helper returns a string.
    // A failed step therefore shows up twice: here with the library's error text, and in the
    // caller, which gets an empty message.
    int token = 0, info = 0;
    char err[1024] = {0};
    EXPECT_EQ(qvantGetToken(&token, &info, keyFile("a.p12").c_str(), err, sizeof err, nullptr), 0) << err;
    std::string der = fixture(keyFile("a.cert.der"));
    char* out = nullptr;
    int outLength = 0;
    EXPECT_EQ(qvantWriteOvk(token, PIN, bytes(der), static_cast<int>(der.size()), bytes(plain),
                            static_cast<int>(plain.size()), "Test", &out, &outLength, err, sizeof err, nullptr),
              0)
        << err;
    // The length comes from outLength and not from a NUL, so binary content survives. A null
    // result becomes an empty string, which the caller's check of the header line then refuses.
    std::string message(out != nullptr ? out : "", out != nullptr ? static_cast<size_t>(outLength) : 0);
    // The bytes are already copied into message, so the library's buffer can go before the token
    // is released.
    qvantFree(out, nullptr);
    qvantReleaseToken(token, nullptr);
    return message;
}

// Decodes through a filter chain: reads on b64 pull text from mem and hand back bytes. Without the
// no-newline flag the filter expects text broken into lines, which is how signData writes it. Text
// that does not decode gives a short or empty string, not an error.
std::string base64Decode(const std::string& text) {
    BIO* b64 = BIO_new(BIO_f_base64());
    BIO* mem = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
    // After the push both objects form one chain, so the single BIO_free_all below releases them
    // together.
    BIO_push(b64, mem);
    std::string out;
    char buf[512];
    int n;
    while ((n = BIO_read(b64, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    BIO_free_all(b64);
    return out;
}

// The caller owns the result and releases it with PKCS7_free; it is null when the bytes are no
// PKCS#7 structure.
PKCS7* parseSignature(const std::string& signature) {
    std::string der = base64Decode(signature);
    // d2i_PKCS7 moves the pointer it is given past what it parsed, so it gets a pointer of its
    // own; der must outlive the call.
    const unsigned char* p = bytes(der);
    return d2i_PKCS7(nullptr, &p, static_cast<long>(der.size()));
}

// A failure is recorded here, but the text is still returned. Tests that go on with it then see a
// second failure in the parsing or verifying step.
std::string sign(const ZElKCert* c, const std::string& data) {
    std::string signature;
    EXPECT_EQ(c->signData(signature, PIN, bytes(data), length(data)), 0u);
    return signature;
}

// Takes the signature as the Base64 text that sign returned, not as DER. The result is 0 for a
// match and ZELK_CRYPT_SIGN_FAILED when the content differs from what was signed.
int verify(const ZElKCert* c, const std::string& data, const std::string& signature) {
    return validiereSignatur(c, bytes(data), length(data), signature.data(), static_cast<int>(signature.size()));
}

}  // namespace

TEST(SelfGenerated, TypeTextsAndPinStatus) {
    const ZElKCert* c = psaA();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->getCertType(), "SEZ-openssl");
    // The address has to match as well as the text: getCertType returns a reference to the one
    // string behind ID(), so a reference to an equal copy would fail here.
    EXPECT_EQ(&c->getCertType(), &ZElKCertSEZOpenssl::ID());
    EXPECT_EQ(c->getPinInfo(), 3);
    // The answer does not depend on the key type, not even for -1. Status starts at 77 so that a
    // call which returns 0 without writing it is noticed.
    for (int keyType : {0, 1, 2, -1}) {
        int status = 77;
        EXPECT_EQ(c->getPinStatus(keyType, &status), 0u) << keyType;
        EXPECT_EQ(status, 0) << keyType;
    }
}

TEST(SelfGenerated, XmlSigningNeedsAPortalHandle) {
    const ZElKCert* c = psaA();
    ASSERT_NE(c, nullptr);
    std::string out;
    try {
        c->signXML("send-sig", PIN, "<a/>", out);
        // Reached when signXML returns normally. An exception of another type is not caught below
        // and fails the test through the framework.
        FAIL() << "no exception";
    } catch (const ZelkException& e) {
        EXPECT_EQ(e.getMessage(), "Fuer die XML-Signatur wird ein Tadrin-Portalzertifikat benoetigt.");
    }
}

TEST(SelfGenerated, EncryptionCertificateIsTheFileInBase64) {
    const ZElKCert* c = psaA();
    ASSERT_NE(c, nullptr);
    std::string cert;
    // The certificate is public, so a null PIN is accepted. The comparison covers the whole text,
    // line ends included.
    EXPECT_EQ(c->getEncryptionCertificate(nullptr, cert), 0u);
    EXPECT_EQ(cert, fixture(keyFile("a.cert.b64")));
}

TEST(SelfGenerated, EncryptionCertificateMissingOrEmpty) {
    zelk::test::TempDir dir;
    std::string pse = copyPse(dir);
    const ZElKCert* c = create(pse);
    ASSERT_NE(c, nullptr);
    // The file is emptied after the handle was made. The failure that follows shows that the
    // certificate is read at the call and not kept from the time of creation.
    zelk::test::writeFile(pse + "/zelk_public.cer", "");
    // A preset text shows whether a failed call touches its output; an empty string could not tell
    // "cleared" from "left alone".
    std::string cert = "kept";
    EXPECT_EQ(c->getEncryptionCertificate(PIN, cert), static_cast<unsigned long>(ZELK_CRYPT_PUBLIC_CERT_UNREADABLE));
    EXPECT_EQ(cert, "kept");
    deleteFile(pse + "/zelk_public.cer");
    EXPECT_EQ(c->getEncryptionCertificate(PIN, cert), static_cast<unsigned long>(ZELK_CRYPT_PUBLIC_CERT_UNREADABLE));
    // The fingerprint passes the certificate's own code on.
    std::string fp;
    EXPECT_EQ(c->getFingerprint(PIN, fp), static_cast<unsigned long>(ZELK_CRYPT_PUBLIC_CERT_UNREADABLE));
}

TEST(SelfGenerated, EncryptionCertificateLogNeverHoldsThePin) {
    const ZElKCert* c = psaA();
    ASSERT_NE(c, nullptr);
    // The capture starts after the handle exists, so that lines written while creating it do not
    // mix with the four expected below.
    zelk::testing::LogCapture cap;
    std::string cert;
    EXPECT_EQ(c->getEncryptionCertificate("secretpin99", cert), 0u);
    auto lines = cap.withContext("ZElKCertSEZOpenssl::getEncryptionCertificate");
    // This must be a fatal check, because the lines after it index into the list.
    ASSERT_EQ(lines.size(), 4u) << cap.dump();
    EXPECT_EQ(lines[0].value, 11);  // the PIN's length
    EXPECT_EQ(lines[1].message, "Eingelesen");
    EXPECT_EQ(lines[2].message, "Kodiert");
    // The code of this line carries the size of the Base64 text, so it has to equal the length of
    // what the caller received.
    EXPECT_EQ(lines[2].code, static_cast<long>(cert.size()));
    EXPECT_EQ(lines[3].message, "Beendet");
    EXPECT_EQ(lines[3].code, 0);
    // Searches everything captured, not just the four lines of this context, so the PIN may not
    // appear in lines of deeper calls either.
    EXPECT_FALSE(cap.contains("secretpin99"));
}

TEST(SelfGenerated, FingerprintIsMd5OfThePublicKey) {
    const ZElKCert* c = psaA();
    ASSERT_NE(c, nullptr);
    std::string fp;
    ASSERT_EQ(c->getFingerprint(nullptr, fp), 0u);
    // An MD5 value has 16 bytes, written as two lower-case hex digits each, which gives 32
    // characters.
    ASSERT_EQ(fp.size(), 32u);
    EXPECT_EQ(fp.find_first_not_of("0123456789abcdef"), std::string::npos);
    // The checks of length and alphabet have run by now; without the command just the comparison
    // with an independent result is left out.
    if (!zelk::test::haveTool("openssl")) GTEST_SKIP() << "no openssl command";
    zelk::test::TempDir dir;
    // MD5 over the contents of the certificate's subjectPublicKey BIT STRING.
    ASSERT_EQ(zelk::test::runCommand("openssl x509 -inform DER -in '" + keyFile("a.cert.der") +
                                     "' -pubkey -noout | openssl rsa -pubin -RSAPublicKey_out -outform DER "
                                     "2>/dev/null | openssl md5 -r > '" + dir.file("md5") + "'"),
              0);
    // The -r form prints the digest first and the input name after it, so the first 32 characters
    // are the value. The key was written in its bare RSA form, without the algorithm wrapper,
    // because that is what the bit string holds.
    EXPECT_EQ(fixture(dir.file("md5")).substr(0, 32), fp);
}

TEST(SelfGenerated, DecryptsPkcs7InEveryEncoding) {
    const ZElKCert* c = psaA();
    ASSERT_NE(c, nullptr);
    const std::string plain = fixture(certFile("plain.txt"));
    // The caller does not say which encoding it passes, so decrypt has to recognise each of these
    // from the bytes alone.
    for (const char* name : {"a.p7.der", "a.p7.b64", "a.p7.b64line", "a.p7.pem"}) {
        std::string out;
        EXPECT_EQ(decryptToString(c, PIN, fixture(certFile(name)), out), 0u) << name;
        EXPECT_EQ(out, plain) << name;
    }
}

TEST(SelfGenerated, WrongPinLeavesAnEmptyBuffer) {
    const ZElKCert* c = psaA();
    ASSERT_NE(c, nullptr);
    std::string in = fixture(certFile("a.p7.der"));
    unsigned char* buf = nullptr;
    // A preset of 99 makes sure that the 0 checked below was written by the call.
    unsigned int len = 99;
    EXPECT_EQ(c->decrypt("654321", bytes(in), length(in), &buf, &len), static_cast<unsigned long>(ZELK_CRYPT_WRONG_PIN));
    // On this path a failed decryption still hands out a buffer, with length 0, so the caller has
    // to give it back after an error too.
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(len, 0u);
    // freeMem takes the address of the pointer so that it can null it. That is what makes the
    // repeated call below harmless.
    EXPECT_EQ(c->freeMem(&buf), 0u);
    EXPECT_EQ(buf, nullptr);
    EXPECT_EQ(c->freeMem(&buf), 0u);  // NULL: nothing to do
}

TEST(SelfGenerated, DecryptsAPrivacyEnhancedMessage) {
    const ZElKCert* c = psaA();
    ASSERT_NE(c, nullptr);
    // The explicit length keeps the embedded NUL: 20 characters, the NUL, then 7 more make 28.
    // Built from the bare literal, the string would end after 20.
    const std::string plain("Inhalt der Nachricht\0mit NUL", 28);
    std::string message = ovkMessage(plain);
    ASSERT_EQ(message.compare(0, 40, "-----BEGIN PRIVACY-ENHANCED MESSAGE-----"), 0);
    std::string out;
    EXPECT_EQ(decryptToString(c, PIN, message, out), 0u);
    EXPECT_EQ(out, plain);
}

TEST(SelfGenerated, PrivacyEnhancedMessageFailuresCloseWhatWasOpened) {
    const ZElKCert* c = psaA();
    ASSERT_NE(c, nullptr);
    // Made once before the captures start, so the token opened while writing it does not count in
    // the rows below.
    const std::string message = ovkMessage("Inhalt");
    struct Row {
        const char* name;
        std::string input;
        const char* pin;
        unsigned long code;
        int messagesClosed;
    };
    // The wrong PIN has another code here than for PKCS#7 input: it is built on
    // ZELK_CRYPT_TOKEN_BASE, where the other path gives ZELK_CRYPT_WRONG_PIN.
    const std::vector<Row> rows = {
        // Decryption fails: message and token are closed.
        {"wrong PIN", message, "000000", ZELK_CRYPT_TOKEN_BASE + 6, 1},
        // Opening fails: the token is closed all the same.
        {"broken message", "-----BEGIN PRIVACY-ENHANCED MESSAGE-----\nkaputt\n", PIN, ZELK_CRYPT_DECRYPT_FAILED, 0},
    };
    for (const Row& row : rows) {
        zelk::testing::LogCapture cap;
        unsigned char* out = nullptr;
        unsigned int outLength = 0;
        EXPECT_EQ(c->decrypt(row.pin, bytes(row.input), length(row.input), &out, &outLength), row.code) << row.name;
        // Unlike the PKCS#7 path with a wrong PIN, a failure here leaves the output pointer null,
        // so there is no buffer to give back.
        EXPECT_EQ(out, nullptr) << row.name;
        int opened = 0, closed = 0, messagesClosed = 0;
        for (const LogRecord& r : cap.records()) {
            // An open counts when its line has code 0, a close when its line has the success text.
            // Counting attempts instead could hide a close that failed.
            if (r.context == "qvantor: init" && r.code == 0) ++opened;
            if (r.context == "qvantor: close" && r.message == "Token erfolgreich geschlossen") ++closed;
            if (r.kind == LogKind::Enter && r.message == "QVantorAdapter::closeOvk") ++messagesClosed;
        }
        EXPECT_EQ(opened, 1) << row.name << cap.dump();
        EXPECT_EQ(closed, 1) << row.name;
        // The broken message was not opened, so closing it would be an error of its own: 0 is
        // expected there and 1 for the wrong PIN.
        EXPECT_EQ(messagesClosed, row.messagesClosed) << row.name;
    }
}

TEST(SelfGenerated, MessageHeaderAloneGoesThePkcs7Way) {
    const ZElKCert* c = psaA();
    ASSERT_NE(c, nullptr);
    zelk::testing::LogCapture cap;
    std::string out;
    unsigned long rc = decryptToString(c, PIN, "-----BEGIN PRIVACY-ENHANCED MESSAGE-----", out);
    EXPECT_NE(rc, 0u);
    // The header is exactly 40 characters long. Input of that length is not yet taken for a
    // message, so no token may be opened.
    EXPECT_FALSE(cap.contains("qvantor: init")) << cap.dump();
    // One byte more is a message, which the token library refuses.
    rc = decryptToString(c, PIN, "-----BEGIN PRIVACY-ENHANCED MESSAGE-----\n", out);
    EXPECT_NE(rc, 0u);
    // The capture spans both calls. As the line was absent after the first, it must come from the
    // second.
    EXPECT_TRUE(cap.contains("qvantor: init"));
}

TEST(SelfGenerated, DecryptFileRoundTrip) {
    zelk::test::TempDir dir;
    const ZElKCert* c = psaA();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->decryptFile(PIN, certFile("a.p7.pem").c_str(), dir.file("out").c_str()), 0u);
    EXPECT_EQ(fixture(dir.file("out")), fixture(certFile("plain.txt")));
    EXPECT_EQ(c->decryptFile("654321", certFile("a.p7.pem").c_str(), dir.file("out2").c_str()),
              static_cast<unsigned long>(ZELK_CRYPT_WRONG_PIN));
    // A wrong PIN must not leave even an empty file behind, so the output may be created no
    // earlier than after a successful decryption.
    EXPECT_FALSE(fileExists(dir.file("out2")));
}

TEST(SelfGenerated, SignDataArgumentsAndKeyStoreFailures) {
    zelk::test::TempDir dir;
    std::string pse = copyPse(dir);
    const ZElKCert* c = create(pse);
    ASSERT_NE(c, nullptr);
    std::string sig = "kept";
    const unsigned char data[] = "x";
    // A null PIN and null data with a length of 1 are refused together; the next call has valid
    // data, which shows that the missing PIN is enough.
    EXPECT_EQ(c->signData(sig, nullptr, nullptr, 1), static_cast<unsigned long>(ZELK_GLOBAL_PARAMETER_INVALID));
    EXPECT_EQ(c->signData(sig, nullptr, data, 1), static_cast<unsigned long>(ZELK_GLOBAL_PARAMETER_INVALID));
    {
        zelk::testing::LogCapture cap;
        EXPECT_EQ(c->signData(sig, "654321", data, 1), static_cast<unsigned long>(ZELK_CRYPT_WRONG_PIN));
        // Just the start of the text is compared, up to the hex prefix, because the OpenSSL error
        // number that follows may differ between library versions.
        EXPECT_TRUE(cap.contains("Fehler beim Zugriff auf die PSE [OpenSSL: 0x")) << cap.dump();
        EXPECT_FALSE(cap.contains("654321"));
    }
    // Replacing the key store under a living handle shows that it is read at each signing. Content
    // that is no key store has another code than a wrong PIN.
    zelk::test::writeFile(pse + "/zelk_private.p12", "not a key store");
    EXPECT_EQ(c->signData(sig, PIN, data, 1), static_cast<unsigned long>(ZELK_CRYPT_KEYSTORE_ACCESS));
    // One check at the end covers all four failed calls above, since any of them could have
    // overwritten the text.
    EXPECT_EQ(sig, "kept");
}

TEST(SelfGenerated, SignDataMakesADetachedSha1SignatureWithoutCertificates) {
    const ZElKCert* c = psaA();
    ASSERT_NE(c, nullptr);
    const std::string data = "Zeile eins\nZeile zwei\n";
    std::string sig = sign(c, data);
    // Base64 in lines of 64 characters, each ended by a line feed.
    ASSERT_FALSE(sig.empty());
    EXPECT_EQ(sig.back(), '\n');
    EXPECT_EQ(sig.find('\n'), 64u);

    PKCS7* p7 = parseSignature(sig);
    ASSERT_NE(p7, nullptr);
    EXPECT_TRUE(PKCS7_type_is_signed(p7));
    // Detached means that the structure does not carry the signed content, so a verifier has to be
    // given the data separately.
    EXPECT_TRUE(PKCS7_get_detached(p7));
    EXPECT_LE(sk_X509_num(p7->d.sign->cert), 0);  // no list, or an empty one
    // The list, the signer entry and the algorithm read below all belong to p7. They are not freed
    // one by one and are invalid after PKCS7_free.
    STACK_OF(PKCS7_SIGNER_INFO)* infos = PKCS7_get_signer_info(p7);
    ASSERT_EQ(sk_PKCS7_SIGNER_INFO_num(infos), 1);
    PKCS7_SIGNER_INFO* si = sk_PKCS7_SIGNER_INFO_value(infos, 0);
    X509_ALGOR* digest = nullptr;
    PKCS7_SIGNER_INFO_get0_algs(si, nullptr, &digest, nullptr);
    EXPECT_EQ(OBJ_obj2nid(digest->algorithm), NID_sha1);
    // These attributes are covered by the signature. Because the signing time is among them, two
    // signatures over equal data may differ as a whole.
    for (int nid : {NID_pkcs9_contentType, NID_pkcs9_signingTime, NID_pkcs9_messageDigest, NID_SMIMECapabilities})
        EXPECT_NE(PKCS7_get_signed_attribute(si, nid), nullptr) << OBJ_nid2sn(nid);
    PKCS7_free(p7);
}

TEST(SelfGenerated, SignatureVerifiesAndFailsAfterOneChangedByte) {
    const ZElKCert* c = psaA();
    ASSERT_NE(c, nullptr);
    // Nine characters, the NUL at index 9 and 17 more make 27 bytes.
    const std::string data("Daten mit\0NUL-Byte und mehr", 27);
    std::string sig = sign(c, data);
    EXPECT_EQ(verify(c, data, sig), 0);
    // The first byte, the first one behind the NUL (index 10) and the last (index 26). The middle
    // one would go unnoticed if the content were treated as a C string.
    for (size_t i : {size_t(0), size_t(10), data.size() - 1}) {
        std::string changed = data;
        // Flips the lowest bit, so 'D' becomes 'E'. None of the three changes makes a line end,
        // which the signature treats specially.
        changed[i] ^= 0x01;
        EXPECT_EQ(verify(c, changed, sig), ZELK_CRYPT_SIGN_FAILED) << i;
    }
    // Signed over the whole length, not up to the NUL.
    EXPECT_EQ(verify(c, data.substr(0, 9), sig), ZELK_CRYPT_SIGN_FAILED);
}

TEST(SelfGenerated, LineFeedAndCrLfContentSignAlike) {
    const ZElKCert* c = psaA();
    ASSERT_NE(c, nullptr);
    const std::string lf = "erste Zeile\nzweite Zeile\nletzte ohne Ende";
    const std::string crlf = "erste Zeile\r\nzweite Zeile\r\nletzte ohne Ende";
    std::string sigLf = sign(c, lf);
    std::string sigCrlf = sign(c, crlf);
    // Both verify over either form of the content.
    EXPECT_EQ(verify(c, lf, sigLf), 0);
    EXPECT_EQ(verify(c, crlf, sigLf), 0);
    EXPECT_EQ(verify(c, lf, sigCrlf), 0);
    EXPECT_EQ(verify(c, crlf, sigCrlf), 0);
    // The same digest is signed.
    PKCS7* a = parseSignature(sigLf);
    PKCS7* b = parseSignature(sigCrlf);
    ASSERT_TRUE(a != nullptr && b != nullptr);
    // The attribute still belongs to the PKCS7 object, so both objects stay alive until the
    // comparison is done.
    ASN1_TYPE* da = PKCS7_get_signed_attribute(sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(a), 0),
                                               NID_pkcs9_messageDigest);
    ASN1_TYPE* db = PKCS7_get_signed_attribute(sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(b), 0),
                                               NID_pkcs9_messageDigest);
    ASSERT_TRUE(da != nullptr && db != nullptr);
    // Zero means same type and same value. The digests are compared and not the whole signatures,
    // because the signing times may differ.
    EXPECT_EQ(ASN1_TYPE_cmp(da, db), 0);
    PKCS7_free(a);
    PKCS7_free(b);
    // Content that differs in more than its line ends does not verify.
    EXPECT_EQ(verify(c, lf + "\n", sigLf), ZELK_CRYPT_SIGN_FAILED);
    EXPECT_EQ(verify(c, "erste Zeile zweite Zeile\nletzte ohne Ende", sigLf), ZELK_CRYPT_SIGN_FAILED);
    // Mixed line ends are one canonical text as well.
    EXPECT_EQ(verify(c, "erste Zeile\r\nzweite Zeile\nletzte ohne Ende", sigLf), 0);
}

TEST(SelfGenerated, SignatureVerifiesWithTheOpensslCommand) {
    if (!zelk::test::haveTool("openssl")) GTEST_SKIP() << "no openssl command";
    const ZElKCert* c = psaA();
    ASSERT_NE(c, nullptr);
    zelk::test::TempDir dir;
    struct Row {
        const char* name;
        std::string content;
    };
    // Between them the rows cover both kinds of line end, a mix of the two, and a last line
    // without one. The final row also holds two single bytes above 0x7F, which must pass
    // unchanged.
    const std::vector<Row> rows = {{"lf", "eins\nzwei\n"}, {"crlf", "eins\r\nzwei\r\n"}, {"mixed", "eins\r\nzwei\ndrei"},
                                 {"no line end", "Gr\374\337e"}};
    // (Content with NUL bytes is left out: the command reads its content file up to a NUL per line.)
    for (const Row& row : rows) {
        std::string sig = sign(c, row.content);
        zelk::test::writeFile(dir.file("sig.b64"), sig);
        zelk::test::writeFile(dir.file("content"), row.content);
        // The cms command is asked for DER below, so the text is decoded first. This is fatal
        // because without sig.der the later checks would say nothing.
        ASSERT_EQ(zelk::test::runCommand("openssl base64 -d -in '" + dir.file("sig.b64") + "' -out '" +
                                         dir.file("sig.der") + "'"),
                  0);
        // The signature holds neither content nor certificate, so both are passed in. With
        // -noverify the certificate's chain is not checked, but the signature itself still is.
        EXPECT_EQ(zelk::test::runCommand("openssl cms -verify -noverify -inform DER -in '" + dir.file("sig.der") +
                                         "' -content '" + dir.file("content") + "' -certfile '" +
                                         keyFile("a.cert.pem") + "' -out /dev/null 2>/dev/null"),
                  0)
            << row.name;
        // With another certificate it fails.
        EXPECT_NE(zelk::test::runCommand("openssl cms -verify -noverify -inform DER -in '" + dir.file("sig.der") +
                                         "' -content '" + dir.file("content") + "' -certfile '" +
                                         keyFile("b.cert.pem") + "' -out /dev/null 2>/dev/null"),
                  0)
            << row.name;
    }
}

// The session's PKCS#7 helpers: encoding guess, conversion to DER, the
// content-encryption set-up with a caller's key, the content-type tests.
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <zelkcrypt/zelkopenssl.h>

#include "crypt/crypt_fixtures.h"

using namespace zelk;
using namespace zelk::zelkcrypt;
using zelk::test::cryptPath;
using zelk::test::keyPath;

namespace {

// The DER of an enveloped-data object for certificate a (made in memory).
std::string envelopeDer() {
    // Ownership runs through the stack: sk_X509_push stores the pointer without a new reference,
    // so the single sk_X509_pop_free at the end releases both the stack and the certificate. A
    // separate X509_free here would free it twice.
    X509* cert = zelk::test::loadCert(keyPath("a.cert.pem"));
    STACK_OF(X509)* certs = sk_X509_new_null();
    sk_X509_push(certs, cert);
    BIO* in = BIO_new_mem_buf("Inhalt", 6);
    PKCS7* p7 = PKCS7_encrypt(certs, in, EVP_des_ede3_cbc(), PKCS7_BINARY);
    unsigned char* der = nullptr;
    // With der still null, i2d_PKCS7 allocates the buffer itself, which is why OPENSSL_free
    // releases it. A failed encoding gives n <= 0 and so an empty string, which callers can test
    // for.
    int n = i2d_PKCS7(p7, &der);
    std::string s(reinterpret_cast<char*>(der), n > 0 ? n : 0);
    OPENSSL_free(der);
    PKCS7_free(p7);
    BIO_free(in);
    sk_X509_pop_free(certs, X509_free);
    return s;
}

// Encodes without line breaks first and then, if crlf is set, cuts the result into lines of 64
// characters. Every line gets CR LF, the last one too, so 100 characters become a line of 64 and
// one of 36, each with its line end.
std::string base64(const std::string& der, bool crlf) {
    std::vector<unsigned char> out(EVP_ENCODE_LENGTH(der.size()) + 1);
    EVP_EncodeBlock(out.data(), reinterpret_cast<const unsigned char*>(der.data()), static_cast<int>(der.size()));
    // EVP_EncodeBlock ends its output with a zero byte, so the string stops at the encoded text
    // although the buffer is larger.
    std::string line(reinterpret_cast<char*>(out.data()));
    if (!crlf) return line;
    std::string s;
    for (size_t i = 0; i < line.size(); i += 64) s += line.substr(i, 64) + "\r\n";
    return s;
}

// Wraps the same base64 text in PKCS7 header and footer lines, with 64 characters to a line as
// usual in PEM and plain LF line ends.
std::string pem(const std::string& der) {
    std::string s = "-----BEGIN PKCS7-----\n";
    std::string b = base64(der, false);
    for (size_t i = 0; i < b.size(); i += 64) s += b.substr(i, 64) + "\n";
    return s + "-----END PKCS7-----\n";
}

PKCS7_ENCODING guess(const std::string& s) {
    return ZelkOpenSSL::PKCS7_guess_encoding(reinterpret_cast<const unsigned char*>(s.data()),
                                             static_cast<unsigned int>(s.size()));
}

const unsigned char* bytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace

// --- PKCS7_guess_encoding -------------------------------------------------

struct GuessCase {
    const char* name;
    // Held as std::string because the inputs may contain zero bytes, as the Binary row does; such
    // rows must be built with an explicit length or they would be cut at the zero.
    std::string data;
    PKCS7_ENCODING expected;
};
// CTest test names carry the printed row: its name, not its bytes.
static void PrintTo(const GuessCase& c, std::ostream* os) { *os << c.name; }

class GuessEncoding : public ::testing::TestWithParam<GuessCase> {};

TEST_P(GuessEncoding, Guesses) { EXPECT_EQ(guess(GetParam().data), GetParam().expected); }

// The guess looks at a limited window: with 1023 letters in front, the byte 0x01 is the 1024th and
// makes the input DER; with 1024 in front it is the 1025th and goes unnoticed. DER is also the
// answer for text that is neither base64 nor a PKCS7 header followed by at least one byte. A line
// end counts as multi-line base64 only if it is inside the text, not at its end. "\x01" and "AAAA"
// stay separate literals because a hex escape would swallow the letters A as further digits.
INSTANTIATE_TEST_SUITE_P(
    Table, GuessEncoding,
    ::testing::Values(
        GuessCase{"Empty", "", PKCS7_ENCODING_BASE64_ONELINE},
        GuessCase{"WhitespaceOnly", " \t\r\n ", PKCS7_ENCODING_BASE64_ONELINE},
        GuessCase{"PemAfterBlankLines", "\r\n\n  -----BEGIN PKCS7-----\nMIIB\n-----END PKCS7-----\n",
                  PKCS7_ENCODING_PEM},
        GuessCase{"PemHeaderAlone", "-----BEGIN PKCS7-----", PKCS7_ENCODING_DER},
        GuessCase{"PemHeaderAndOneByte", "-----BEGIN PKCS7-----\n", PKCS7_ENCODING_PEM},
        GuessCase{"OtherPemLabel", "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n",
                  PKCS7_ENCODING_DER},
        GuessCase{"Base64CrLf", "MIIBQUJD\r\nREVGR0hJ\r\n", PKCS7_ENCODING_BASE64},
        GuessCase{"Base64Lf", "MIIBQUJD\nREVGR0hJ\n", PKCS7_ENCODING_BASE64},
        GuessCase{"Base64OneLine", "MIIBQUJDREVGR0hJ==", PKCS7_ENCODING_BASE64_ONELINE},
        GuessCase{"TrailingLineEndDropped", "MIIBQUJD\r\n", PKCS7_ENCODING_BASE64_ONELINE},
        GuessCase{"BlanksAndTabsAllowed", "MIIB QUJD\tREVG", PKCS7_ENCODING_BASE64_ONELINE},
        GuessCase{"Binary", std::string("\x30\x82\x01\x00", 4), PKCS7_ENCODING_DER},
        GuessCase{"BadByteInsideWindow", std::string(1023, 'A') + "\x01" + "AAAA", PKCS7_ENCODING_DER},
        GuessCase{"BadByteBeyondWindow", std::string(1024, 'A') + "\x01" + "AAAA", PKCS7_ENCODING_BASE64_ONELINE},
        GuessCase{"WindowCountsAfterLeadingBlanks", std::string(10, ' ') + std::string(1024, 'A') + "\x01",
                  PKCS7_ENCODING_BASE64_ONELINE}),
    [](const ::testing::TestParamInfo<GuessCase>& i) { return std::string(i.param.name); });

// A null pointer with length zero must be classed like the empty string, so the length has to be
// decided on before the pointer is read.
TEST(GuessEncodingNull, NullWithLengthZeroIsOneLine) {
    EXPECT_EQ(ZelkOpenSSL::PKCS7_guess_encoding(nullptr, 0), PKCS7_ENCODING_BASE64_ONELINE);
}

// --- PKCS7_checkAndConvert2der --------------------------------------------

TEST(CheckAndConvert2der, AllEncodingsGiveTheSameDer) {
    ZelkOpenSSL s;
    std::string der = envelopeDer();
    ASSERT_FALSE(der.empty());
    struct Row {
        std::string input;
        PKCS7_ENCODING guessed;
    };
    // Each row holds the same object in another wrapping, so one expected value serves all four.
    // The line feed before the PEM text makes the conversion, and not just the guess, cope with
    // leading white space.
    std::vector<Row> rows = {{der, PKCS7_ENCODING_DER},
                             {base64(der, true), PKCS7_ENCODING_BASE64},
                             {base64(der, false), PKCS7_ENCODING_BASE64_ONELINE},
                             {"\n" + pem(der), PKCS7_ENCODING_PEM}};
    for (const auto& row : rows) {
        EXPECT_EQ(guess(row.input), row.guessed);
        unsigned char* out = nullptr;
        unsigned int outLength = 0;
        ASSERT_EQ(s.PKCS7_checkAndConvert2der(bytes(row.input), static_cast<unsigned int>(row.input.size()), &out,
                                              &outLength),
                  0)
            << row.guessed;
        // A fatal check, because the next line would build a string from the pointer.
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out), outLength), der) << row.guessed;
        // On success the output belongs to the caller and is released with free, not with
        // OPENSSL_free.
        std::free(out);
    }
}

// Each call has exactly one null pointer, so the shared return code can be traced to that
// argument. The outputs start with recognisable values, the address of a local byte and 77, and
// must still hold them afterwards: a refused call may not even reset them to null or zero.
TEST(CheckAndConvert2der, NullPointersLeaveOutputsUntouched) {
    ZelkOpenSSL s;
    std::string der = envelopeDer();
    unsigned char marker = 0;
    unsigned char* out = &marker;
    unsigned int outLength = 77;
    // The length 5 is not zero, so the refusal comes from the null pointer and not from an empty
    // input.
    EXPECT_EQ(s.PKCS7_checkAndConvert2der(nullptr, 5, &out, &outLength), 0x218001);
    EXPECT_EQ(s.PKCS7_checkAndConvert2der(bytes(der), static_cast<unsigned int>(der.size()), nullptr, &outLength),
              0x218001);
    EXPECT_EQ(s.PKCS7_checkAndConvert2der(bytes(der), static_cast<unsigned int>(der.size()), &out, nullptr),
              0x218001);
    EXPECT_EQ(out, &marker);
    EXPECT_EQ(outLength, 77u);
}

TEST(CheckAndConvert2der, NotPkcs7GivesNoPkcs7WithReasonsLogged) {
    struct Row {
        const char* name;
        std::string input;
    };
    std::vector<Row> rows = {{"empty", ""},
                             {"binary", std::string("\x30\x03\x02\x01\x05", 5)},
                             {"base64 of text", "SGFsbG8gV2VsdA=="},
                             {"pem", "-----BEGIN PKCS7-----\nSGFsbG8=\n-----END PKCS7-----\n"}};
    for (const auto& row : rows) {
        ZelkOpenSSL s;
        // A new capture for each row keeps the log lines of one input from satisfying the checks
        // of the next.
        zelk::testing::LogCapture cap;
        unsigned char marker = 0;
        unsigned char* out = &marker;
        unsigned int outLength = 77;
        // A non-NULL pointer also for the empty input.
        const unsigned char* in = row.input.empty() ? &marker : bytes(row.input);
        EXPECT_EQ(s.PKCS7_checkAndConvert2der(in, static_cast<unsigned int>(row.input.size()), &out, &outLength),
                  0x218003)
            << row.name;
        // The output pointer still aims at a local byte, so after a failure there is nothing to
        // free; calling free on it would be an error.
        EXPECT_EQ(out, &marker) << row.name;
        EXPECT_EQ(outLength, 77u) << row.name;
        // The failed parse leaves entries in OpenSSL's error queue, which outlives the call. They
        // must be taken off it, or a later caller on this thread would read them as the cause of
        // its own failure.
        EXPECT_EQ(ERR_peek_error(), 0u) << row.name;
        auto end = zelk::test::logLines(cap, "P7check");
        ASSERT_FALSE(end.empty()) << row.name;
        EXPECT_EQ(end.back().message, "beendet");
        EXPECT_EQ(end.back().code, 0x218003);
        // The empty input is exempt: it must fail with the same code, but no OpenSSL reason is
        // demanded for it. For the others at least one trace line has to begin with "error:", the
        // prefix of OpenSSL's formatted error texts.
        if (!row.input.empty()) {
            bool reason = false;
            // rfind with start position 0 can match only at the beginning, so this is a prefix
            // test.
            for (const auto& r : cap.ofKind(LogKind::Trace)) reason = reason || r.message.rfind("error:", 0) == 0;
            EXPECT_TRUE(reason) << row.name << "\n" << cap.dump();
        }
    }
}

// Fixes the order of the log lines on success: input, input stream, parsed object, output, and the
// closing line with code 0. The addresses vary from run to run, so only the text before them is
// compared, while the input length must appear in brackets.
TEST(CheckAndConvert2der, LogsUnderP7check) {
    ZelkOpenSSL s;
    std::string der = envelopeDer();
    zelk::testing::LogCapture cap;
    unsigned char* out = nullptr;
    unsigned int outLength = 0;
    ASSERT_EQ(s.PKCS7_checkAndConvert2der(bytes(der), static_cast<unsigned int>(der.size()), &out, &outLength), 0);
    std::free(out);
    auto lines = zelk::test::logLines(cap, "P7check");
    // At least five lines are needed so that indexes 0 to 3 exist and the closing line is a
    // different one.
    ASSERT_GE(lines.size(), 5u) << cap.dump();
    EXPECT_EQ(lines[0].message.rfind("Eingabe 0x", 0), 0u);
    EXPECT_NE(lines[0].message.find("(" + std::to_string(der.size()) + ")"), std::string::npos);
    EXPECT_EQ(lines[1].message.rfind("Eingabestrom 0x", 0), 0u);
    EXPECT_EQ(lines[2].message.rfind("PKCS#7 (DER) 0x", 0), 0u);
    EXPECT_EQ(lines[3].message.rfind("Ausgabe 0x", 0), 0u);
    EXPECT_EQ(lines.back().message, "beendet");
    EXPECT_EQ(lines.back().code, 0);
    EXPECT_EQ(cap.ofKind(LogKind::Enter).size(), 1u);
}

// --- PKCS7_dataInitX ------------------------------------------------------

namespace {

struct QueuedError {
    int lib;
    int reason;
    std::string file;
};

// Reads the oldest entry without removing it. Callers must clear the queue before the call under
// test, or an earlier error would be reported instead. With an empty queue the file pointer may be
// null and becomes an empty string.
QueuedError oldestError() {
    const char* file = nullptr;
    unsigned long e = ERR_peek_error_all(&file, nullptr, nullptr, nullptr, nullptr);
    return {ERR_GET_LIB(e), ERR_GET_REASON(e), file != nullptr ? file : ""};
}

}  // namespace

TEST(DataInitX, RefusesWhatItCannotServe) {
    ZelkOpenSSL s;
    // 24 bytes is the key length of the three-key DES cipher used below; the values play no part
    // because each call is expected to fail.
    unsigned char key[24] = {1};

    // Signed data: not served.
    PKCS7* signedData = PKCS7_new();
    ASSERT_TRUE(PKCS7_set_type(signedData, NID_pkcs7_signed));
    ERR_clear_error();
    EXPECT_EQ(ZelkOpenSSL::PKCS7_dataInitX(signedData, nullptr, key, 24), nullptr);
    QueuedError e = oldestError();
    EXPECT_EQ(e.lib, ERR_LIB_PKCS7);
    EXPECT_EQ(e.reason, PKCS7_R_UNSUPPORTED_CONTENT_TYPE);
    // The file text separates an error raised by PKCS7_dataInitX itself from one that OpenSSL put
    // on the queue with its own source file.
    EXPECT_EQ(e.file, "crypt/security/zelkopenssl");
    PKCS7_free(signedData);

    // Enveloped data without a cipher.
    PKCS7* noCipher = PKCS7_new();
    ASSERT_TRUE(PKCS7_set_type(noCipher, NID_pkcs7_enveloped));
    ERR_clear_error();
    EXPECT_EQ(ZelkOpenSSL::PKCS7_dataInitX(noCipher, nullptr, key, 24), nullptr);
    e = oldestError();
    EXPECT_EQ(e.lib, ERR_LIB_PKCS7);
    EXPECT_EQ(e.reason, PKCS7_R_CIPHER_NOT_INITIALIZED);
    EXPECT_EQ(e.file, "crypt/security/zelkopenssl");

    // A key of the wrong length would be read past its end or not be usable.
    ASSERT_TRUE(PKCS7_set_cipher(noCipher, EVP_des_ede3_cbc()));
    // 23 and 25 lie directly on either side of the valid 24, and 8 is the length of a single DES
    // key.
    for (int length : {0, 8, 23, 25}) {
        ERR_clear_error();
        EXPECT_EQ(ZelkOpenSSL::PKCS7_dataInitX(noCipher, nullptr, key, length), nullptr) << length;
        EXPECT_EQ(oldestError().reason, ERR_R_PASSED_INVALID_ARGUMENT) << length;
    }
    PKCS7_free(noCipher);

    ERR_clear_error();
    // Only the null result is required for a null object; no particular reason is checked.
    EXPECT_EQ(ZelkOpenSSL::PKCS7_dataInitX(nullptr, nullptr, key, 24), nullptr);
    ERR_clear_error();
}

TEST(DataInitX, RecipientWithoutCertificateIsRefused) {
    ZelkOpenSSL s;
    PKCS7* p7 = PKCS7_new();
    ASSERT_TRUE(PKCS7_set_type(p7, NID_pkcs7_enveloped));
    ASSERT_TRUE(PKCS7_set_cipher(p7, EVP_des_ede3_cbc()));
    // A fresh recipient entry has no certificate, unlike one made by PKCS7_add_recipient. Without
    // it there is no public key to encrypt the content key with, so the call must refuse instead
    // of using a null pointer.
    PKCS7_RECIP_INFO* ri = PKCS7_RECIP_INFO_new();
    ASSERT_TRUE(PKCS7_add_recipient_info(p7, ri));  // owned by p7, no certificate
    unsigned char key[24] = {1};
    ERR_clear_error();
    EXPECT_EQ(ZelkOpenSSL::PKCS7_dataInitX(p7, nullptr, key, 24), nullptr);
    QueuedError e = oldestError();
    EXPECT_EQ(e.lib, ERR_LIB_PKCS7);
    EXPECT_EQ(e.reason, 103);  // "missing ceripend info"
    EXPECT_EQ(e.file, "crypt/security/zelkopenssl");
    ERR_clear_error();
    PKCS7_free(p7);
}

// Encrypts one content for two recipients with a known key, sends it through DER, then checks for
// each recipient that the content decrypts and that the encrypted key in its entry is the very key
// passed in. Decryption alone would also succeed with a randomly generated key.
TEST(DataInitX, EveryRecipientOpensTheContentAndGetsTheCallersKey) {
    ZelkOpenSSL s;
    X509* certA = zelk::test::loadCert(keyPath("a.cert.pem"));
    X509* certB = zelk::test::loadCert(keyPath("b.cert.pem"));
    EVP_PKEY* keyA = zelk::test::loadKey(keyPath("a.key.pem"));
    EVP_PKEY* keyB = zelk::test::loadKey(keyPath("b.key.pem"));
    ASSERT_TRUE(certA && certB && keyA && keyB);

    PKCS7* p7 = PKCS7_new();
    // The order matters: the type creates the enveloped structure in which the cipher and the
    // recipients are then stored.
    ASSERT_TRUE(PKCS7_set_type(p7, NID_pkcs7_enveloped));
    ASSERT_TRUE(PKCS7_set_cipher(p7, EVP_des_ede3_cbc()));
    ASSERT_NE(PKCS7_add_recipient(p7, certA), nullptr);
    ASSERT_NE(PKCS7_add_recipient(p7, certB), nullptr);

    unsigned char key[24];
    ASSERT_EQ(RAND_bytes(key, sizeof key), 1);
    // With no stream passed in, the chain must end in a memory BIO of its own, since
    // PKCS7_dataFinal looks for one to take the encrypted content from.
    BIO* chain = ZelkOpenSSL::PKCS7_dataInitX(p7, nullptr, key, sizeof key);
    ASSERT_NE(chain, nullptr);
    const std::string content = zelk::test::someBytes(10000) + "Ende";
    ASSERT_EQ(BIO_write(chain, content.data(), static_cast<int>(content.size())), static_cast<int>(content.size()));
    // The flush makes the cipher write its last, padded block. It has to come before
    // PKCS7_dataFinal, which would otherwise store content without its end.
    ASSERT_EQ(BIO_flush(chain), 1);
    ASSERT_EQ(PKCS7_dataFinal(p7, chain), 1);
    BIO_free_all(chain);

    // Through DER, as a recipient would get it.
    unsigned char* der = nullptr;
    int derLength = i2d_PKCS7(p7, &der);
    ASSERT_GT(derLength, 0);
    struct Who {
        X509* cert;
        EVP_PKEY* key;
    };
    for (Who w : {Who{certA, keyA}, Who{certB, keyB}}) {
        // d2i_PKCS7 moves the pointer it is given, so each round starts with a copy; der itself
        // must stay unchanged for the second recipient and for OPENSSL_free.
        const unsigned char* p = der;
        PKCS7* back = d2i_PKCS7(nullptr, &p, derLength);
        ASSERT_NE(back, nullptr);
        BIO* out = BIO_new(BIO_s_mem());
        ASSERT_EQ(PKCS7_decrypt(back, w.key, w.cert, out, 0), 1);
        char* data = nullptr;
        long n = BIO_get_mem_data(out, &data);
        // The data pointer leads into the BIO's own buffer, so the string has to be built before
        // BIO_free.
        EXPECT_EQ(std::string(data, n), content);
        BIO_free(out);

        // The recipient's key opens the caller's content key.
        bool found = false;
        STACK_OF(PKCS7_RECIP_INFO)* infos = back->d.enveloped->recipientinfo;
        for (int i = 0; i < sk_PKCS7_RECIP_INFO_num(infos); ++i) {
            PKCS7_RECIP_INFO* ri = sk_PKCS7_RECIP_INFO_value(infos, i);
            // The entry is picked by issuer name alone, without the serial number. This requires
            // certificates a and b to have different issuers.
            if (X509_NAME_cmp(ri->issuer_and_serial->issuer, X509_get_issuer_name(w.cert)) != 0) continue;
            EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(w.key, nullptr);
            ASSERT_EQ(EVP_PKEY_decrypt_init(ctx), 1);
            ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING), 1);
            unsigned char plain[512];
            // Holds the buffer size on entry and the real length afterwards. The 512 bytes are
            // enough for RSA keys of up to 4096 bits.
            size_t plainLength = sizeof plain;
            ASSERT_EQ(EVP_PKEY_decrypt(ctx, plain, &plainLength, ASN1_STRING_get0_data(ri->enc_key),
                                       ASN1_STRING_length(ri->enc_key)),
                      1);
            EXPECT_EQ(std::string(reinterpret_cast<char*>(plain), plainLength),
                      std::string(reinterpret_cast<char*>(key), sizeof key));
            EVP_PKEY_CTX_free(ctx);
            found = true;
        }
        // Without this check the test would pass even if no entry matched and no key was compared.
        EXPECT_TRUE(found);
        PKCS7_free(back);
    }
    OPENSSL_free(der);
    PKCS7_free(p7);
    X509_free(certA);
    X509_free(certB);
    EVP_PKEY_free(keyA);
    EVP_PKEY_free(keyB);
}

TEST(DataInitX, WritesIntoTheCallersStream) {
    ZelkOpenSSL s;
    X509* cert = zelk::test::loadCert(keyPath("a.cert.pem"));
    PKCS7* p7 = PKCS7_new();
    ASSERT_TRUE(PKCS7_set_type(p7, NID_pkcs7_enveloped));
    ASSERT_TRUE(PKCS7_set_cipher(p7, EVP_des_ede3_cbc()));
    ASSERT_NE(PKCS7_add_recipient(p7, cert), nullptr);
    unsigned char key[24] = {7, 7, 7};
    BIO* mem = BIO_new(BIO_s_mem());
    BIO* chain = ZelkOpenSSL::PKCS7_dataInitX(p7, mem, key, sizeof key);
    ASSERT_NE(chain, nullptr);
    // The cipher BIO must sit directly on the stream passed in, with no extra buffer between them.
    EXPECT_EQ(BIO_next(chain), mem);
    ASSERT_EQ(BIO_write(chain, "12345678", 8), 8);
    ASSERT_EQ(BIO_flush(chain), 1);
    EXPECT_EQ(BIO_ctrl_pending(mem), 16u);  // one block and one of padding
    // Frees the caller's stream too, since it is now part of the chain; mem must be neither used
    // nor freed after this.
    BIO_free_all(chain);
    PKCS7_free(p7);
    X509_free(cert);
}

// --- PKCS7_type_is_other / PKCS7_type_is_octet_string ---------------------

struct TypeCase {
    const char* name;
    // In the first row the length byte 0x0C stands for 12 bytes, 5 of identifier and 7 of tagged
    // content; with the two header bytes that makes the 14 passed to the string.
    std::string der;
    int other;
    // Expected to be 1 only if the type is other and its content is an OCTET STRING. The Data row
    // also carries an OCTET STRING but expects 0, because its content type is a known one.
    int octetString;
};
// CTest test names carry the printed row: its name, not its bytes.
static void PrintTo(const TypeCase& c, std::ostream* os) { *os << c.name; }

class ContentType : public ::testing::TestWithParam<TypeCase> {};

TEST_P(ContentType, Tests) {
    const TypeCase& c = GetParam();
    // A separate pointer, because d2i_PKCS7 advances it past the bytes it has read.
    const unsigned char* p = bytes(c.der);
    PKCS7* p7 = d2i_PKCS7(nullptr, &p, static_cast<long>(c.der.size()));
    ASSERT_NE(p7, nullptr);
    EXPECT_EQ(ZelkOpenSSL::PKCS7_type_is_other(p7), c.other);
    EXPECT_EQ(ZelkOpenSSL::PKCS7_type_is_octet_string(p7), c.octetString);
    PKCS7_free(p7);
}

// ContentInfo with content type 1.2.3.4 (06 03 2A 03 04) and various contents;
// data (1.2.840.113549.1.7.1) with an OCTET STRING for comparison.
INSTANTIATE_TEST_SUITE_P(
    Table, ContentType,
    ::testing::Values(
        TypeCase{"OtherWithOctetString", std::string("\x30\x0C\x06\x03\x2A\x03\x04\xA0\x05\x04\x03" "abc", 14), 1, 1},
        TypeCase{"OtherWithInteger", std::string("\x30\x0C\x06\x03\x2A\x03\x04\xA0\x05\x02\x03\x01\x02\x03", 14), 1,
                 0},
        TypeCase{"OtherWithoutContent", std::string("\x30\x05\x06\x03\x2A\x03\x04", 7), 1, 0},
        TypeCase{"Data", std::string("\x30\x14\x06\x09\x2A\x86\x48\x86\xF7\x0D\x01\x07\x01\xA0\x07\x04\x05" "Hallo",
                                     22),
                 0, 0}),
    [](const ::testing::TestParamInfo<TypeCase>& i) { return std::string(i.param.name); });

// Goes through the standard types that the table leaves out, using newly made objects with no
// content filled in, so both tests must cope with such objects.
TEST(ContentTypeOfObjects, SignedAndEnvelopedAreNotOther) {
    for (int nid : {NID_pkcs7_signed, NID_pkcs7_enveloped, NID_pkcs7_digest, NID_pkcs7_encrypted,
                    NID_pkcs7_signedAndEnveloped}) {
        PKCS7* p7 = PKCS7_new();
        ASSERT_TRUE(PKCS7_set_type(p7, nid));
        EXPECT_EQ(ZelkOpenSSL::PKCS7_type_is_other(p7), 0) << nid;
        EXPECT_EQ(ZelkOpenSSL::PKCS7_type_is_octet_string(p7), 0) << nid;
        PKCS7_free(p7);
    }
    // A null object counts as not other and must not be dereferenced.
    EXPECT_EQ(ZelkOpenSSL::PKCS7_type_is_other(nullptr), 0);
}

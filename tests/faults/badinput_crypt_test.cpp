// Bad input for the envelope functions, the "enc" decryption and the PKCS#7
// helpers of the session: a table per function, each answered with its
// failure code, no output where none may be written, no leak (ASan).
#include <cstdlib>
#include <list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <zelkcrypt/capi.h>
#include <zelkcrypt/zelkcrypt.h>
#include <zelkcrypt/zelkopenssl.h>

#include "badfiles.h"
#include "support/fixtures.h"
#include "support/tempdir.h"

namespace zelk {
namespace faults {
namespace {

using zelk::test::dataPath;
using zelk::test::readFile;
using zelk::test::TempDir;
using zelk::test::writeFile;
using zelk::zelkcrypt::PKCS7_ENCODING;
using zelk::zelkcrypt::ZelkCrypt;
using zelk::zelkcrypt::ZelkOpenSSL;

// envelope: the PEM envelope of `plain` for the certificate, made through the export.
std::string envelope(const std::string& plain, const char* certificate) {
    // An empty result stands for a failed export. The returned string is complete before the
    // destructor of dir runs.
    TempDir dir;
    writeFile(dir.file("in"), plain);
    if (P7_envelopedEncrypt(dir.file("in").c_str(), dir.file("out").c_str(), dataPath(certificate).c_str(),
                            CERT_ENCODING_DER) != 0)
        return "";
    return readFile(dir.file("out"));
}

// The PEM form of the same certificate is among the bad inputs: the call asks for DER, so PEM has
// to be refused and not recognised by its content. A folder and a missing file share the code of
// unreadable bytes.
TEST(BadInput, EnvelopedEncryptCertificate) {
    TempDir dir;
    writeFile(dir.file("in"), "Nutzdaten");
    for (const BadInput& v :
         badVariants(fixture("keys/a.cert.der"), {"keys/a.cert.pem", "keys/a.p12", "capi/a.cert.rsapem"})) {
        const std::string cert = dir.file("cert"), out = dir.file("out");
        // All variants share this path and place expects nothing there, so the end of the loop
        // clears it with one call for a file and one for a folder.
        place(v, cert);
        const int rc = P7_envelopedEncrypt(dir.file("in").c_str(), out.c_str(), cert.c_str(), CERT_ENCODING_DER);
        EXPECT_EQ(rc, 0x110001) << v.name << ": " << hex(rc);
        EXPECT_FALSE(exists(out)) << v.name;
        ::remove(cert.c_str());
        ::rmdir(cert.c_str());
    }
    // A certificate that is not RSA cannot take the content key.
    const int rc = P7_envelopedEncrypt(dir.file("in").c_str(), dir.file("out").c_str(),
                                       dataPath("crypt/ec.cert.der").c_str(), CERT_ENCODING_DER);
    // Unlike the loop above, this accepts any non-zero code; what counts is that no output file
    // appears.
    EXPECT_NE(rc, 0) << hex(rc);
    EXPECT_FALSE(exists(dir.file("out")));
}

TEST(BadInput, EnvelopedEncryptInput) {
    // The list is written by hand instead of taken from badVariants, because any bytes, even none
    // or random ones, are a legitimate plaintext. Only a path that cannot be read as a file is bad
    // here.
    const std::vector<BadInput> inputs = {{"folder", BadInput::Folder, ""}, {"missing", BadInput::Missing, ""}};
    for (const BadInput& v : inputs) {
        TempDir dir;
        place(v, dir.file("in"));
        const int rc = P7_envelopedEncrypt(dir.file("in").c_str(), dir.file("out").c_str(),
                                           dataPath("keys/a.cert.der").c_str(), CERT_ENCODING_DER);
        // On Linux a folder can be opened for reading and fails at the first read, while a missing
        // file fails at the open, so the two cases can be told apart by their codes.
        EXPECT_EQ(rc, v.kind == BadInput::Missing ? 0x110002 : 0x110007) << v.name << ": " << hex(rc);
        EXPECT_FALSE(exists(dir.file("out"))) << v.name;
    }
    // Encoding values out of range read the certificate as DER.
    for (int encoding : {-1, 3, 99, -2147483647 - 1}) {
        TempDir dir;
        writeFile(dir.file("in"), "Nutzdaten");
        EXPECT_EQ(P7_envelopedEncrypt(dir.file("in").c_str(), dir.file("out").c_str(),
                                      dataPath("keys/a.cert.der").c_str(), encoding),
                  0)
            << encoding;
    }
}

TEST(BadInput, EnvelopedDecryptInput) {
    const std::string good = envelope("Nutzdaten fuer a", "keys/a.cert.der");
    ASSERT_FALSE(good.empty());
    // Header, footer and length stay as they were, so only the decoding of the body can refuse
    // this variant.
    std::string body = good;
    body[good.size() / 2] = '!';  // not Base64
    auto variants = badVariants(good, {"keys/a.cert.pem", "keys/a.p12"});
    variants.push_back({"PEM body damaged", BadInput::Bytes, body});
    variants.push_back({"PEM header only", BadInput::Bytes, "-----BEGIN PKCS7-----\n-----END PKCS7-----\n"});
    // Exceptions to the default code, looked up by variant name. "missing" gives 0x121002;
    // "folder" is not listed and keeps 0x121003 like the damaged bytes.
    const std::vector<std::pair<std::string, long>> special = {{"missing", 0x121002}};
    for (const BadInput& v : variants) {
        TempDir dir;
        place(v, dir.file("in"));
        const int rc = P7_envelopedDecrypt(dir.file("in").c_str(), dir.file("out").c_str(),
                                           dataPath("keys/a.p12").c_str(), kPin);
        long expected = 0x121003;
        for (const auto& s : special)
            if (s.first == v.name) expected = s.second;
        EXPECT_EQ(rc, expected) << v.name << ": " << hex(rc);
        // Only the missing input has to leave no output file. For the other variants this test
        // makes no statement about one.
        if (v.kind == BadInput::Missing) {
            EXPECT_FALSE(exists(dir.file("out")));
        }
    }
    // Well-formed PKCS#7 that this key cannot open: signed data, an envelope for b.
    const struct {
        const char* name;
        std::string bytes;
    } others[] = {{"signed data", fixture("crypt/signed.pem")},
                  {"envelope for b", envelope("Nutzdaten fuer b", "keys/b.cert.der")}};
    // These inputs parse, so they must get past 0x121003 and fail one step later with 0x121004,
    // when no content can be opened with the key of a.
    for (const auto& o : others) {
        TempDir dir;
        writeFile(dir.file("in"), o.bytes);
        const int rc = P7_envelopedDecrypt(dir.file("in").c_str(), dir.file("out").c_str(),
                                           dataPath("keys/a.p12").c_str(), kPin);
        EXPECT_EQ(rc, 0x121004) << o.name << ": " << hex(rc);
        // The check is on content, so an empty output file may remain.
        EXPECT_EQ(readFile(dir.file("out")), "") << o.name;
    }
}

TEST(BadInput, EnvelopedDecryptKeyStore) {
    TempDir dir;
    writeFile(dir.file("in"), envelope("Nutzdaten fuer a", "keys/a.cert.der"));
    // The envelope is good throughout, so the key store alone causes the failure. Here a missing
    // file has no code of its own: folder, missing file and damaged bytes end in 0x121001.
    for (const BadInput& v : badVariants(fixture("keys/a.p12"), {"keys/a.cert.der", "crypt/signed.pem"})) {
        const std::string p12 = dir.file("p12");
        place(v, p12);
        const int rc = P7_envelopedDecrypt(dir.file("in").c_str(), dir.file("out").c_str(), p12.c_str(), kPin);
        EXPECT_EQ(rc, 0x121001) << v.name << ": " << hex(rc);
        ::remove(p12.c_str());
        ::rmdir(p12.c_str());
    }
    // The key stores in these rows can be parsed. A wrong PIN and a NULL PIN share 0x121009; a
    // store that opens but holds no key fitting the envelope, or none at all, gives 0x121004.
    const struct {
        const char* p12;
        const char* pin;
        long code;
    } stores[] = {{"keys/a.p12", "000000", 0x121009},
                  {"keys/a.p12", nullptr, 0x121009},
                  {"keys/b.p12", kPin, 0x121004},
                  {"crypt/ec.p12", kPin, 0x121004},
                  {"crypt/certonly.p12", kPin, 0x121004}};  // parsed, but without a key
    for (const auto& s : stores) {
        const int rc =
            P7_envelopedDecrypt(dir.file("in").c_str(), dir.file("out").c_str(), dataPath(s.p12).c_str(), s.pin);
        EXPECT_EQ(rc, s.code) << s.p12 << " with " << (s.pin ? s.pin : "NULL") << ": " << hex(rc);
    }
}

// The Base64 filter (with line breaks) reads the body of a PEM block whose
// footer lost a byte: that input is good in those encodings.
bool lenientBase64(const BadInput& v, int encoding) {
    // Of the encodings the callers pass, this leaves 1 and 9: "one byte short" is skipped with
    // those and must still fail with 0, 2 and 3.
    return v.name == "one byte short" && encoding != 0 && encoding != 2 && encoding != 3;
}

// The memory form of the decryption hands back a buffer also after a failure.
TEST(BadInput, EnvelopedDecryptMemory) {
    const std::string good = envelope("Nutzdaten fuer a", "keys/a.cert.der");
    ZelkCrypt crypt;
    for (const BadInput& v : badBuffers(good, {"keys/a.cert.der", "keys/a.p12"})) {
        for (int encoding : {0, 1, 2, 3, 9}) {
            if (lenientBase64(v, encoding)) continue;
            unsigned char* result = nullptr;
            // Starts at a value other than 0, so the check below proves that the function wrote
            // the length even though it failed.
            unsigned int resultLength = 77;
            const int rc = crypt.P7_envelopedDecrypt(reinterpret_cast<const unsigned char*>(v.bytes.data()),
                                                     static_cast<unsigned int>(v.bytes.size()), &result, &resultLength,
                                                     dataPath("keys/a.p12"), kPin,
                                                     static_cast<PKCS7_ENCODING>(encoding), nullptr, nullptr);
            EXPECT_EQ(rc, 0x121003) << v.name << ", encoding " << encoding << ": " << hex(rc);
            EXPECT_EQ(resultLength, 0u) << v.name;
            // Runs after failures too, since a buffer may have come back. free ignores a null
            // pointer, so no test of result is needed.
            std::free(result);
        }
    }
}

TEST(BadInput, ParseReceivers) {
    const std::string good = envelope("Nutzdaten fuer a", "keys/a.cert.der");
    ZelkCrypt crypt;
    // crypt/signed.pem is well-formed PKCS#7 but signed data names no receivers, so it has to be
    // refused with 0x210002 like damaged bytes.
    for (const BadInput& v : badVariants(good, {"crypt/signed.pem", "keys/a.cert.pem"})) {
        TempDir dir;
        place(v, dir.file("in"));
        for (int encoding : {0, 1, 2, 3}) {
            if (lenientBase64(v, encoding)) continue;
            // The list starts with an entry so that the check below shows a failing call empties
            // it; a caller never sees receivers from an earlier file.
            std::list<std::string> receivers = {"stale"};
            const int rc = crypt.P7_parseReceivers(dir.file("in"), receivers, static_cast<PKCS7_ENCODING>(encoding));
            EXPECT_EQ(rc, v.kind == BadInput::Missing ? 0x210001 : 0x210002)
                << v.name << ", encoding " << encoding << ": " << hex(rc);
            EXPECT_TRUE(receivers.empty()) << v.name;
        }
    }
}

TEST(BadInput, Pkcs7Conversion) {
    const std::string good = envelope("Nutzdaten fuer a", "keys/a.cert.der");
    ZelkOpenSSL session;
    for (const BadInput& v : badBuffers(good, {"keys/a.cert.der", "keys/a.p12"})) {
        const auto* data = reinterpret_cast<const unsigned char*>(v.bytes.data());
        // The guess that follows has no right answer for damaged data, so its result is dropped.
        // It is called just to run over the same bytes.
        const auto length = static_cast<unsigned int>(v.bytes.size());
        (void)ZelkOpenSSL::PKCS7_guess_encoding(data, length);
        unsigned char* out = nullptr;
        unsigned int outLength = 0;
        const int rc = session.PKCS7_checkAndConvert2der(data, length, &out, &outLength);
        // Either code will do, because it depends on the variant how far the conversion gets
        // before it gives up.
        EXPECT_TRUE(oneOf(rc, {ZelkOpenSSL::P7CONVERT_NO_STREAM, ZelkOpenSSL::P7CONVERT_NO_PKCS7}))
            << v.name << ": " << hex(rc);
        EXPECT_EQ(out, nullptr) << v.name;
        // out should be null here; if the check above fails, this keeps the failure from also
        // being reported as a leak.
        std::free(out);
    }
}

TEST(BadInput, Des3Decrypt) {
    const std::string good = fixture("crypt/enc.b64");
    std::string lines = good;
    // A single line feed in the middle is enough to make the otherwise unchanged Base64 text bad.
    lines.insert(lines.size() / 2, "\n");
    const std::vector<std::pair<std::string, std::string>> texts = {
        {"empty", ""},
        {"not Base64", "!!!! kein Base64 !!!!"},
        {"salt only", "U2FsdGVkX18AAAAAAAAAAA=="},
        {"no salt", base64("0123456789abcdef")},
        {"first half", good.substr(0, good.size() / 2)},
        {"one character short", good.substr(0, good.size() - 1)},
        {"line break inside", lines},
        {"random 4 KiB", base64(randomBytes(4096, 3))},
        {"random 3 MiB", base64(randomBytes(3u << 20, 4))},
    };
    // Every failure of this function is the same 1, so the name of the text is what tells the rows
    // apart in a message.
    for (const auto& t : texts) {
        TempDir dir;
        const int rc = DES3_decrypt(t.second.c_str(), dir.file("out").c_str(), "geheim");
        EXPECT_EQ(rc, 1) << t.first;
    }
    TempDir dir;
    // Each of these calls departs from the fixture and "geheim" in one point: first the password,
    // then an output path that is a folder, then one whose parent folder does not exist.
    EXPECT_EQ(DES3_decrypt(good.c_str(), dir.file("out").c_str(), "falsch"), 1);
    EXPECT_EQ(DES3_decrypt(good.c_str(), dir.path().c_str(), "geheim"), 1);  // the output is a folder
    EXPECT_EQ(DES3_decrypt(good.c_str(), dir.file("missing/out").c_str(), "geheim"), 1);
}

}  // namespace
}  // namespace faults
}  // namespace zelk

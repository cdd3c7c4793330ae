// Bad input for the key-store and certificate functions: a table of bad files
// (or buffers) per function, each answered with that function's failure code,
// nothing written where the function must not write, and no leak (ASan).
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <openssl/x509.h>

#include <gtest/gtest.h>

#include <zelkcrypt/capi.h>
#include <zelkcrypt/zelkkey.h>

#include "badfiles.h"
#include "support/fixtures.h"
#include "support/tempdir.h"

namespace zelk {
namespace faults {
namespace {

using zelk::test::dataPath;
using zelk::test::readFile;
using zelk::test::TempDir;
using zelk::zelkcrypt::ZelkKey;

// Expected: a variant's name and the codes that answer it.
struct Expected {
    std::string variant;
    // The list goes to oneOf together with the return code, so a case can name several acceptable
    // answers.
    std::vector<long> codes;
};

// codesFor: the codes of `variant`, else `fallback`.
std::vector<long> codesFor(const std::vector<Expected>& special, const std::string& variant,
                           const std::vector<long>& fallback) {
    // Names are compared exactly and the first match wins. With the table of
    // X509ConvertFromRsapem, "empty" yields 0x120001, while a name without a row yields the
    // fallback 0x120003. A variant renamed in its table therefore drops to the fallback without
    // notice, and the special row stops applying.
    for (const Expected& e : special)
        if (e.variant == variant) return e.codes;
    return fallback;
}

// Shared by the P12_check, P12_changePin and P12_getX509 tests: fixtures that are intact in
// themselves but are no key store, so a refusal has to come from the kind of content and not from
// damage.
const std::vector<std::string> kNotPkcs12 = {"keys/a.cert.der", "keys/a.cert.pem", "keys/a.key.pkcs1.der",
                                             "crypt/signed.pem"};

// The PEM and Base64 forms of the same certificate stand among the bad inputs, because only the
// binary form may be accepted here.
TEST(BadInput, IsX509bin) {
    const auto variants = badVariants(fixture("keys/a.cert.der"), {"keys/a.cert.pem", "keys/a.cert.b64",
                                                                   "capi/a.cert.rsapem", "keys/a.p12",
                                                                   "keys/a.key.pkcs1.der"});
    for (const BadInput& v : variants) {
        // A new directory for each variant keeps a file placed for an earlier one from standing in
        // where this one needs the path to be absent.
        TempDir dir;
        const std::string path = dir.file("in");
        place(v, path);
        EXPECT_FALSE(isX509bin(path.c_str())) << v.name;
    }
    EXPECT_FALSE(isX509bin(nullptr));
}

TEST(BadInput, X509ConvertFromRsapem) {
    const auto variants = badVariants(fixture("capi/a.cert.rsapem"), {"keys/a.cert.der", "keys/a.p12"});
    // Three groups of answers: 0x120001 where there is no content to work on, 0x120002 for two
    // kinds of damaged content, and 0x120003 for the rest, which includes the DER certificate and
    // the key store added above.
    const std::vector<Expected> special = {
        {"empty", {0x120001}},       {"folder", {0x120001}}, {"missing", {0x120001}},
        {"first byte", {0x120002}},  {"length bomb", {0x120002}},
    };
    for (const BadInput& v : variants) {
        TempDir dir;
        const std::string source = dir.file("in"), target = dir.file("out.cer");
        place(v, source);
        // The target comes first and the source second, as in P12_getX509. Swapped arguments would
        // make the check on the target below meaningless.
        const int rc = X509_convertFromRsapem(target.c_str(), source.c_str());
        EXPECT_TRUE(oneOf(rc, codesFor(special, v.name, {0x120003}))) << v.name << ": " << hex(rc);
        EXPECT_FALSE(exists(target)) << v.name << ": a target was written";
    }
}

TEST(BadInput, P12CheckKeyStore) {
    const auto variants = badVariants(fixture("keys/a.p12"), kNotPkcs12);
    // Only a missing key store has its own code. The other variants, wrong kinds of file included,
    // are answered with 0x21002.
    const std::vector<Expected> special = {{"missing", {0x21001}}};
    for (const BadInput& v : variants) {
        TempDir dir;
        const std::string p12 = dir.file("in.p12");
        place(v, p12);
        const int rc = P12_check(dataPath("keys/a.cert.der").c_str(), p12.c_str(), kPin);
        EXPECT_TRUE(oneOf(rc, codesFor(special, v.name, {0x21002}))) << v.name << ": " << hex(rc);
    }
    // Well-formed key stores that cannot pass: no RSA key, no key, another key.
    const struct {
        const char* p12;
        // These stores can be read, so the codes move from the 0x2100x range to 0x2200x. For the
        // store with another key either of two codes passes, while a store without a usable RSA
        // key has exactly one.
        std::vector<long> codes;
    } stores[] = {{"crypt/ec.p12", {0x22000}}, {"crypt/certonly.p12", {0x22000}}, {"keys/b.p12", {0x22002, 0x22003}}};
    for (const auto& s : stores) {
        const int rc = P12_check(dataPath("keys/a.cert.der").c_str(), dataPath(s.p12).c_str(), kPin);
        EXPECT_TRUE(oneOf(rc, s.codes)) << s.p12 << ": " << hex(rc);
    }
}

TEST(BadInput, P12CheckCertificateAndPin) {
    // A certificate file that does not read is no failure: the key store's own is used.
    for (const BadInput& v : badVariants(fixture("keys/a.cert.der"))) {
        TempDir dir;
        const std::string cert = dir.file("in.cer");
        place(v, cert);
        EXPECT_EQ(P12_check(cert.c_str(), dataPath("keys/a.p12").c_str(), kPin), 0) << v.name;
    }
    // The fallback to the key store's own certificate ends where the given file does read: a
    // readable certificate is held against the key, so one of another key or of another key type
    // must fail.
    const struct {
        const char* cert;
        std::vector<long> codes;
    } certs[] = {{"keys/b.cert.der", {0x22002, 0x22003}}, {"crypt/ec.cert.der", {0x22000}}};
    for (const auto& c : certs) {
        const int rc = P12_check(dataPath(c.cert).c_str(), dataPath("keys/a.p12").c_str(), kPin);
        EXPECT_TRUE(oneOf(rc, c.codes)) << c.cert << ": " << hex(rc);
    }
    // 1 << 20 gives 1,048,576 characters. The string has to outlive the loop below, which holds
    // only its c_str() pointer.
    const std::string longPin(1 << 20, '7');
    // The cast gives the braced list one element type. A bare nullptr next to string literals
    // would leave the compiler unable to deduce it.
    for (const char* pin : {static_cast<const char*>(nullptr), "", "12345", "1234567", longPin.c_str()}) {
        const int rc = P12_check(dataPath("keys/a.cert.der").c_str(), dataPath("keys/a.p12").c_str(), pin);
        // A null PIN is expected to give the same code as a wrong one. The message guards strlen,
        // which must not be called on null, so null and "" both print as 0 bytes.
        EXPECT_EQ(rc, 0x22000) << "PIN of " << (pin ? std::strlen(pin) : 0) << " bytes";
    }
}

// A damaged MAC: the last byte of the file is the MAC's iteration count.
BadInput macDamaged() {
    std::string bytes = fixture("keys/a.p12");
    // XOR with 0x02 flips one bit, so the byte is sure to change while the file keeps its length
    // and structure. A count stored as 08 00 (2048) would become 08 02 (2050). The MAC key is
    // derived with that count, so the check fails even with the right PIN.
    bytes.back() = static_cast<char>(bytes.back() ^ 0x02);
    return {"MAC damaged", BadInput::Bytes, bytes};
}

TEST(BadInput, P12ChangePin) {
    auto variants = badVariants(fixture("keys/a.p12"), kNotPkcs12);
    variants.push_back(macDamaged());
    // A damaged MAC cannot be told from a wrong PIN, so it shares 0x41004 with the wrong old PIN
    // tested further down. The other variants fail earlier, with 0x41002 or 0x41003.
    const std::vector<Expected> special = {{"missing", {0x41002}}, {"MAC damaged", {0x41004}}};
    for (const BadInput& v : variants) {
        TempDir dir;
        const std::string p12 = dir.file("in.p12");
        place(v, p12);
        // Taken after place and before the call, so the comparison at the end of the loop shows
        // any file the call itself added or removed.
        const std::vector<std::string> before = listFolder(dir.path());
        const int rc = P12_changePin(p12.c_str(), kPin, kNewPin);
        EXPECT_TRUE(oneOf(rc, codesFor(special, v.name, {0x41003}))) << v.name << ": " << hex(rc);
        // Only variants made of bytes have file content to compare. For the others the folder
        // listing is the check.
        if (v.kind == BadInput::Bytes) {
            EXPECT_EQ(readFile(p12), v.bytes) << v.name << ": the file changed";
        }
        EXPECT_EQ(listFolder(dir.path()), before) << v.name << ": files were left";
    }
    // A wrong old PIN, and PINs that are not there or too short.
    TempDir dir;
    // The four refused calls share this one copy. Each relies on the one before having left the
    // file and its PIN alone, and the comparison with the fixture at the end covers all four.
    const std::string p12 = dir.file("a.p12");
    ASSERT_TRUE(copyFixture("keys/a.p12", p12));
    EXPECT_EQ(P12_changePin(p12.c_str(), "000000", kNewPin), 0x41004);
    EXPECT_EQ(P12_changePin(p12.c_str(), nullptr, kNewPin), 0x41001);
    EXPECT_EQ(P12_changePin(p12.c_str(), kPin, nullptr), 0x41001);
    EXPECT_EQ(P12_changePin(p12.c_str(), kPin, "123"), 0x41007);
    EXPECT_EQ(readFile(p12), fixture("keys/a.p12"));
    EXPECT_EQ(listFolder(dir.path()), std::vector<std::string>{"a.p12"});
}

TEST(BadInput, P12GetX509) {
    auto variants = badVariants(fixture("keys/a.p12"), kNotPkcs12);
    variants.push_back(macDamaged());
    // As in P12ChangePin, the damaged MAC gets the code of a wrong PIN, here 0x81003, and not the
    // 0x81002 of a store that cannot be read.
    const std::vector<Expected> special = {{"missing", {0x81001}}, {"MAC damaged", {0x81003}}};
    for (const BadInput& v : variants) {
        TempDir dir;
        const std::string p12 = dir.file("in.p12"), target = dir.file("out.cer");
        place(v, p12);
        const int rc = P12_getX509(target.c_str(), p12.c_str(), kPin);
        EXPECT_TRUE(oneOf(rc, codesFor(special, v.name, {0x81002}))) << v.name << ": " << hex(rc);
        EXPECT_FALSE(exists(target)) << v.name << ": a target was written";
    }
    TempDir dir;
    EXPECT_EQ(P12_getX509(dir.file("out.cer").c_str(), dataPath("keys/a.p12").c_str(), "000000"), 0x81003);
    // A null PIN counts as a wrong PIN here, whereas P12_changePin has a separate code for it,
    // 0x41001.
    EXPECT_EQ(P12_getX509(dir.file("out.cer").c_str(), dataPath("keys/a.p12").c_str(), nullptr), 0x81003);
    EXPECT_FALSE(exists(dir.file("out.cer")));
}

// Certificate parameters are the host's data too: texts the crypto library
// refuses leave their attribute out, and the creation still ends with a key
// store that opens with its PIN, or with the creation's failure code.
TEST(BadInput, P12CreateParameters) {
    const std::string huge(1 << 20, 'N');
    const struct {
        const char* name;
        // std::function lets rows with different lambdas share one type. The last row captures
        // huge by reference, so huge must be declared before the table and outlive it.
        std::function<void(zelk::zelkcrypt::ZelkZertifikatParameter&)> spoil;
    } rows[] = {
        {"validity not a time", [](auto& p) { p.setzeGueltigkeit("gestern", "morgen"); }},
        {"validity empty", [](auto& p) { p.setzeGueltigkeit("", ""); }},
        {"texts not UTF-8 or too long",
         [&huge](auto& p) {
             p.setzeSubjektName(huge.c_str());
             // "\303" is the first byte of a two-byte UTF-8 sequence with nothing after it, and
             // the bytes \374, \377 and \376 never occur in valid UTF-8. An octal escape takes at
             // most three digits, so the text after \374 stays separate.
             p.setzeSubjektAdresse("DEU", "\303", "M\374ller \377\376");
             p.setzeSeriennummer(4711, std::string(65, '1').c_str());
         }},
    };
    for (const auto& r : rows) {
        TempDir dir;
        // Built anew for each row, so that values spoiled by one row do not carry over into the
        // next.
        auto p = parameters();
        r.spoil(p);
        const std::string cer = dir.file("c.cer"), p12 = dir.file("k.p12");
        const int rc = P12_create(cer.c_str(), p12.c_str(), kPin, &p);
        EXPECT_TRUE(rc == 0 || rc == 610201016) << r.name << ": " << rc;
        if (rc == 0) {
            // Passing the new certificate as well as the PIN checks that the two created files
            // belong together, not only that the store opens.
            EXPECT_EQ(P12_check(cer.c_str(), p12.c_str(), kPin), 0) << r.name;
        }
    }
}

// The certificate readers of the key class over memory, in every encoding.
TEST(BadInput, CertificateFromMemory) {
    const auto buffers = badBuffers(fixture("keys/a.cert.der"), {"keys/a.p12", "keys/a.key.pkcs1.der",
                                                                 "capi/a.cert.rsapem", "crypt/signed.pem"});
    // One object serves all buffers and encodings, so later calls run on a key object that has
    // already refused earlier input.
    ZelkKey key;
    for (const BadInput& v : buffers) {
        const auto* data = reinterpret_cast<const unsigned char*>(v.bytes.data());
        const auto length = static_cast<unsigned int>(v.bytes.size());
        // The refusal must hold for each value in this list: no choice of encoding may turn one of
        // these buffers into a certificate.
        for (int encoding : {0, 1, 2, 7, -1}) {
            const auto e = static_cast<CERT_ENCODING>(encoding);
            X509* cert = key.readX509(data, length, e);
            EXPECT_EQ(cert, nullptr) << v.name << ", encoding " << encoding;
            // X509_free does nothing on null, the expected case. If a certificate is returned
            // after all, the test fails on the expectation above without adding a leak of its own.
            X509_free(cert);
            // Marker values: if a refused call cleared or half filled its output, the comparisons
            // below would show it.
            std::string fingerprint = "unchanged", keyId = "unchanged";
            EXPECT_EQ(key.X509_getFingerprint(data, length, e, fingerprint, FP_ALGORITHM_SHA1), 0x100001) << v.name;
            EXPECT_EQ(key.X509_getKeyID(data, length, e, keyId), 0x110001) << v.name;
            EXPECT_EQ(fingerprint, "unchanged");
            EXPECT_EQ(keyId, "unchanged");
        }
    }
    EXPECT_EQ(key.readX509(static_cast<const unsigned char*>(nullptr), 0, CERT_ENCODING_DER), nullptr);
}

TEST(BadInput, CertificateAndKeySizeFromFiles) {
    ZelkKey key;
    // The Base64 file is bad input for the DER read and good input for the BASE64 read below. A
    // variant taken from a fixture carries the fixture's path as its name, which is how that one
    // case is picked out.
    for (const BadInput& v : badVariants(fixture("keys/a.cert.der"), {"keys/a.cert.b64", "keys/a.p12"})) {
        TempDir dir;
        const std::string path = dir.file("in");
        place(v, path);
        X509* cert = key.readX509(path, CERT_ENCODING_DER);
        EXPECT_EQ(cert, nullptr) << v.name;
        X509_free(cert);
        std::string fingerprint = "unchanged";
        EXPECT_EQ(key.X509_getFingerprint(path, CERT_ENCODING_BASE64, fingerprint, FP_ALGORITHM_MD5),
                  v.name == "keys/a.cert.b64" ? 0 : 0x100001)
            << v.name;
        // With false and no PIN the path is read as a certificate. The Base64 file must give -1
        // here too, although the fingerprint call accepts it.
        EXPECT_EQ(key.getRSA_size(path, false, nullptr), -1) << v.name;
    }
    // Now the path is read as a key store with a PIN. crypt/ec.p12 is intact but has no RSA key,
    // so there is no size to report and -1 is expected as for damaged files.
    for (const BadInput& v : badVariants(fixture("keys/a.p12"), {"crypt/ec.p12", "keys/a.cert.der"})) {
        TempDir dir;
        const std::string path = dir.file("in");
        place(v, path);
        EXPECT_EQ(key.getRSA_size(path, true, kPin), -1) << v.name;
    }
}

}  // namespace
}  // namespace faults
}  // namespace zelk

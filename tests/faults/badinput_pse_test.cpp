// Bad input for the PSE functions and the conversion: PSE folders whose files
// are damaged or of the wrong kind, odd paths for the type detection, and
// certificate and key buffers that KonvertiereWKey must refuse without
// leaving a "PSE" folder behind.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <zelkcrypt/capi.h>
#include <zelkcrypt/pse.h>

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

// The names the PSE functions look for inside the "PSE" folder: the key store and its certificate.
const char kPrivate[] = "zelk_private.p12";
const char kPublic[] = "zelk_public.cer";

// psePrivate: parent/PSE with a good certificate and `v` as its key store.
std::string psePrivate(const TempDir& parent, const BadInput& v) {
    // The result is the path of the PSE folder itself. Callers need both paths, because some
    // functions take the parent and others this folder.
    const std::string pse = parent.file("PSE");
    ::mkdir(pse.c_str(), 0700);
    // The certificate is intact, so whatever the PSE functions report is due to the key store.
    copyFixture("keys/a.cert.der", pse + "/" + kPublic);
    place(v, pse + "/" + kPrivate);
    return pse;
}

TEST(BadInput, PseFunctionsOverADamagedKeyStore) {
    const auto variants = badVariants(fixture("keys/a.p12"), {"keys/a.cert.der"});
    for (const BadInput& v : variants) {
        TempDir parent;
        const std::string pse = psePrivate(parent, v);
        // True when the variant puts a regular file in place. Otherwise the key store counts as
        // absent, and the codes come from the folder check (0x20003) instead of from reading the
        // store (0x21002, the same code P12_check gives).
        const bool file = v.kind == BadInput::Bytes;
        int rc = P12_check_PSE(parent.path().c_str(), kPin);
        EXPECT_EQ(rc, file ? 0x21002 : 0x20003) << v.name << ": " << hex(rc);
        rc = P12_changePin_PSE(parent.path().c_str(), kPin, kNewPin);
        EXPECT_EQ(rc, file ? 0x41003 : 0x40003) << v.name << ": " << hex(rc);
        // A change of PIN that fails must leave the damaged bytes exactly as they were.
        if (file) {
            EXPECT_EQ(readFile(pse + "/" + kPrivate), v.bytes) << v.name;
        }

        // The message is an empty PEM block and the same for each variant, so the two codes
        // expected below differ only through the key store.
        writeFile(parent.file("in.p7"), "-----BEGIN PKCS7-----\n-----END PKCS7-----\n");
        // This function is given the PSE folder, unlike the P12 functions above, which are given
        // its parent.
        rc = P7_envelopedDecrypt_PSE(parent.file("in.p7").c_str(), parent.file("out").c_str(), pse.c_str(), kPin);
        EXPECT_EQ(rc, file ? 0x121001 : 0x120002) << v.name << ": " << hex(rc);
        // Detection goes by the presence of the files and not by their content, so a folder with a
        // damaged key store still counts.
        EXPECT_EQ(isZElK_PSE(parent.path().c_str()), file) << v.name;
    }
}

TEST(BadInput, PseFunctionsOverOddFolders) {
    TempDir parent;
    // "PSE" is a file; then a folder whose entries are folders named like the files.
    writeFile(parent.file("PSE"), fixture("keys/a.p12"));
    // The last digit tells which level failed: 1 for the parent, 2 for "PSE", 3 for the files in
    // it. The same digits return below with the prefixes 0x4000 and 0x8000.
    EXPECT_EQ(P12_check_PSE(parent.path().c_str(), kPin), 0x20002);
    EXPECT_EQ(P12_changePin_PSE(parent.path().c_str(), kPin, kNewPin), 0x40002);
    EXPECT_EQ(P12_getX509_PSE(parent.file("out").c_str(), parent.path().c_str()), 0x80002);
    EXPECT_EQ(getPseType(parent.file("PSE").c_str()), PSE_TYPE_QVANTOR);
    ::unlink(parent.file("PSE").c_str());
    // The same path is used again, now for a folder. The file has to be unlinked first, because
    // mkdir fails on a name that exists.
    const std::string pse = parent.file("PSE");
    ::mkdir(pse.c_str(), 0700);
    ::mkdir((pse + "/" + kPrivate).c_str(), 0700);
    ::mkdir((pse + "/" + kPublic).c_str(), 0700);
    // Folders that merely carry the right names do not count as the PSE's files, so the type is
    // that of an empty folder.
    EXPECT_EQ(getPseType(pse.c_str()), PSE_TYPE_EMPTY_FOLDER);
    EXPECT_EQ(P12_check_PSE(parent.path().c_str(), kPin), 0x20003);
    EXPECT_EQ(P12_getX509_PSE(parent.file("out").c_str(), parent.path().c_str()), 0x80003);
    // Covers both P12_getX509_PSE calls so far, since they share this target.
    EXPECT_FALSE(exists(parent.file("out")));
    // The parent is a file, or nothing.
    EXPECT_EQ(P12_check_PSE(dataPath("keys/a.p12").c_str(), kPin), 0x20001);
    EXPECT_EQ(P12_changePin_PSE(parent.file("none").c_str(), kPin, kNewPin), 0x40001);
    EXPECT_EQ(P12_getX509_PSE(parent.file("out").c_str(), parent.file("none").c_str()), 0x80001);
    // The folder argument is a file here. This function takes the PSE folder directly, so its
    // digit 1 stands for that folder and not for a parent.
    EXPECT_EQ(P7_envelopedDecrypt_PSE(parent.file("in").c_str(), parent.file("out").c_str(),
                                      dataPath("keys/a.p12").c_str(), kPin),
              0x120001);
}

TEST(BadInput, PseTypeOfOddPaths) {
    TempDir dir;
    // 5000 characters exceed the limit of 255 for a file name on common Linux file systems, so the
    // path cannot even be looked up.
    const std::string longName(5000, 'x');
    ::symlink(dir.file("loop").c_str(), dir.file("loop").c_str());
    ::symlink(dataPath("keys/pse_a").c_str(), dir.file("link").c_str());
    // Paths that cannot be resolved are expected to give PSE_TYPE_QVANTOR and no error, among them
    // the empty path and "loop", a link to itself. "link" shows that a symbolic link to a real PSE
    // folder is followed.
    const struct {
        std::string path;
        int type;
    } rows[] = {{"", PSE_TYPE_QVANTOR},
                {dir.file(longName), PSE_TYPE_QVANTOR},
                {dir.file("loop"), PSE_TYPE_QVANTOR},
                {dir.file("link"), PSE_TYPE_ZELK},
                {dataPath("keys/a.p12"), PSE_TYPE_QVANTOR},
                {dir.path() + "/\xfc\xdf\t*?", PSE_TYPE_QVANTOR}};
    // The path is cut to 80 characters so that a failure with the 5000-character name keeps a
    // readable message.
    for (const auto& r : rows) EXPECT_EQ(getPseType(r.path.c_str()), r.type) << r.path.substr(0, 80);
    EXPECT_EQ(getPseType(nullptr), PSE_TYPE_QVANTOR);
    EXPECT_FALSE(isZElK_PSE(nullptr));
    EXPECT_FALSE(isZElK_PSE(dir.file(longName).c_str()));
}

// A PEM block with a body that is not Base64, and one with nothing in it.
std::vector<BadInput> pemDamage(const char* label) {
    const std::string begin = std::string("-----BEGIN ") + label + "-----\n";
    const std::string end = std::string("-----END ") + label + "-----\n";
    // "!" is not in the Base64 alphabet, so decoding has to fail although both marker lines are
    // right. In the last entry the body is valid Base64 and only the END line is absent.
    return {{"PEM body not Base64", BadInput::Bytes, begin + "!!!! kein Base64 !!!!\n" + end},
            {"PEM empty", BadInput::Bytes, begin + end},
            {"PEM header only", BadInput::Bytes, begin + base64(fixture("keys/a.cert.der")) + "\n"}};
}

TEST(BadInput, KonvertiereWKeyCertificate) {
    // The certificates of b and of the EC key are intact. They must be refused because they do not
    // match key a, so parsing alone is not enough.
    auto buffers = badBuffers(fixture("keys/a.cert.der"), {"keys/a.key.pkcs1.der", "keys/a.p12", "crypt/ec.cert.der",
                                                           "keys/b.cert.der", "capi/a.cert.rsapem"});
    for (const BadInput& v : pemDamage("CERTIFICATE")) buffers.push_back(v);
    // The key is good throughout, which leaves the certificate as the only cause of a refusal.
    const std::string key = fixture("keys/a.key.pkcs1.der");
    for (const BadInput& v : buffers) {
        TempDir parent;
        const int rc = KonvertiereWKey(v.bytes, key, kPin, parent.path());
        EXPECT_EQ(rc, 610201016) << v.name;
        // Checked for each buffer, because a mismatch may show only after both inputs have been
        // read, and even then no folder may stay behind.
        EXPECT_FALSE(exists(parent.file("PSE"))) << v.name << ": a PSE folder remains";
    }
}

TEST(BadInput, KonvertiereWKeyKey) {
    // The mirror of the certificate test: the certificate stays good and the key varies. Key b in
    // its two encodings and the EC keys are readable but do not belong to certificate a.
    auto buffers = badBuffers(fixture("keys/a.key.pkcs1.der"),
                              {"keys/a.cert.der", "keys/a.p12", "keys/b.key.pkcs1.der", "keys/b.key.pkcs8.der",
                               "capi/ec.key.pkcs8.der", "capi/ec.key.pem", "crypt/ec.key.pem"});
    for (const BadInput& v : pemDamage("PRIVATE KEY")) buffers.push_back(v);
    const std::string cert = fixture("keys/a.cert.der");
    for (const BadInput& v : buffers) {
        TempDir parent;
        const int rc = KonvertiereWKey(cert, v.bytes, kPin, parent.path());
        EXPECT_EQ(rc, 610201016) << v.name;
        EXPECT_FALSE(exists(parent.file("PSE"))) << v.name << ": a PSE folder remains";
    }
}

TEST(BadInput, KonvertiereWKeyTarget) {
    const std::string cert = fixture("keys/a.cert.der"), key = fixture("keys/a.key.pkcs1.der");
    TempDir dir;
    // The parent is a file, is missing, or its "PSE" is a file: nothing is made or touched.
    EXPECT_EQ(KonvertiereWKey(cert, key, kPin, dataPath("keys/a.p12")), 610201016);
    // Neither "none" nor "deeper" exists. The check below makes sure that no part of the path was
    // created on the way.
    EXPECT_EQ(KonvertiereWKey(cert, key, kPin, dir.file("none/deeper")), 610201016);
    EXPECT_FALSE(exists(dir.file("none")));
    writeFile(dir.file("PSE"), "kein Ordner");
    // An existing "PSE" has its own code, 610201207, distinct from the general failure 610201016.
    // The text written before is read back to show that the file was not replaced.
    EXPECT_EQ(KonvertiereWKey(cert, key, kPin, dir.path()), 610201207);
    EXPECT_EQ(readFile(dir.file("PSE")), "kein Ordner");
}

}  // namespace
}  // namespace faults
}  // namespace zelk

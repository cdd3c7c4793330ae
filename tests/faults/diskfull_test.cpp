// A full disk: every operation that writes files runs in a child whose writes
// fail part-way, once through a file-size limit (EFBIG) and once on a small
// tmpfs that is full (ENOSPC). Each must report failure without crashing, and
// leave behind only what it may: the old key store after a PIN change, no
// "PSE" folder after a conversion.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <zelkcrypt/capi.h>
#include <zelkcrypt/compression.h>
#include <zelkcrypt/pse.h>
#include <zelkcrypt/qvantoradapter.h>
#include <zelkcrypt/zelkcert.h>
#include <zelkcrypt/zelkcertfunctions.h>
#include <zelkcrypt/zelkcertmanager.h>
#include <zelkcrypt/zelkcrypt.h>
#include <zelkcrypt/zelkxmldekodierer.h>

#include "badfiles.h"
#include "child.h"
#include "support/fixtures.h"
#include "support/tempdir.h"

namespace zelk {
namespace faults {
namespace {

using zelk::test::readFile;
using zelk::test::writeFile;
using zelk::zelkcrypt::PKCS7_ENCODING;

// What a sound aftermath lacks; index 0 is "sound".
const char* const kFlaws[] = {
    "",
    "the key store changed",
    "the key store no longer opens with the old PIN",
    "files were left beside the key store",
    "a PSE folder remains",
    "preparation failed",
    "a half-converted PSE blocks the next conversion",
    "temporary files remain",
    "a partial output file remains",
};
// The values are indexes into kFlaws, so both lists must keep the same order: PREPARE_FAILED is 5
// and names "preparation failed". They travel through the child's pipe as longs.
enum Flaw { SOUND, STORE_CHANGED, OLD_PIN_FAILS, FILES_LEFT, PSE_REMAINS, PREPARE_FAILED, CONVERSION_BLOCKED, TEMP_LEFT,
           PARTIAL_OUTPUT };

// WriteOperation: one operation that writes, with what it needs beforehand
// and what must hold after it failed. All three run in the child, in `dir`.
struct WriteOperation {
    // Shown in messages and turned into the test name, and also matched by tmpfsCases, so renaming
    // an operation there means renaming it here as well.
    const char* name;
    // Runs before the limit is set or the disk is filled, but after the tmpfs is mounted. Files it
    // needs in dir must be made here, since the mount hides whatever was there before.
    std::function<bool(const std::string& dir)> prepare;
    std::function<long(const std::string& dir)> run;
    // A result matches if it equals any entry. A run that cannot set up its own objects returns
    // -1, which no row lists, so that never passes as the expected failure.
    std::vector<long> failures;  // results that answer the fault (failure codes, or 0 where it must not matter)
    // Under a file-size limit this runs with the limit still in force, so it can read files but
    // must lift the limit before writing any.
    std::function<Flaw(const std::string& dir)> aftermath;
    // The limit bounds each file by itself, not their sum. 0 stops the first byte; the larger ones
    // let a write start and cut it later. The tmpfs tests do not use this list.
    std::vector<long> limits;  // file-size limits that make a write fail part-way
};

bool nothing(const std::string&) { return true; }
// For operations whose leftovers are not judged, a cut output file included; only the result code
// counts.
Flaw anything(const std::string&) { return SOUND; }

// wholeOrAbsent: an output whose Part allows no partial file is either
// complete or not there.
std::function<Flaw(const std::string&)> wholeOrAbsent(const std::string& name, const std::string& fixtureName) {
    // Both names are captured by value, because the returned function outlives the arguments it
    // was made from.
    return [name, fixtureName](const std::string& dir) {
        const std::string path = dir + "/" + name;
        // The whole content is compared, so an output cut at 400 bytes is a PARTIAL_OUTPUT even if
        // what is there is correct.
        return !exists(path) || readFile(path) == fixture(fixtureName) ? SOUND : PARTIAL_OUTPUT;
    };
}

// A key store and its certificate in dir, as the committed fixture.
bool storeFiles(const std::string& dir) {
    // Copies, because the PIN change rewrites the store in place and the fixture must stay as it
    // is for the other rows.
    return copyFixture("keys/a.p12", dir + "/a.p12") && copyFixture("keys/a.cert.der", dir + "/a.cer");
}
// Returns the first flaw found: changed bytes, then a store that fails P12_check with the old PIN,
// then extra or missing files. The names are compared as a list, so they must be given in the
// order that listFolder returns.
Flaw storeUnchanged(const std::string& dir, const std::string& p12, const std::string& cer,
                    const std::vector<std::string>& names) {
    if (readFile(p12) != fixture("keys/a.p12")) return STORE_CHANGED;
    if (P12_check(cer.c_str(), p12.c_str(), kPin) != 0) return OLD_PIN_FAILS;
    if (listFolder(dir) != names) return FILES_LEFT;
    return SOUND;
}

bool pseFolder(const std::string& dir) {
    const std::string pse = dir + "/PSE";
    // mkdir fails if the folder already exists, so this also shows that the row starts without
    // one.
    return ::mkdir(pse.c_str(), 0700) == 0 && copyFixture("keys/pse_a/zelk_private.p12", pse + "/zelk_private.p12") &&
           copyFixture("keys/pse_a/zelk_public.cer", pse + "/zelk_public.cer");
}

// Text that compresses well, so that its gzip form is small and its
// decompression writes much more than the limit.
std::string compressibleText(size_t n) {
    std::string s;
    for (size_t i = 0; s.size() < n; ++i) s += "Zeile " + std::to_string(i) + ": Steuerdaten und Nutzdaten.\n";
    // Cuts the last line so that the text has exactly n bytes; the limits chosen for the
    // decompression row rely on that size.
    s.resize(n);
    return s;
}

bool gzipFile(const std::string& path, const std::string& plain) {
    unsigned char* out = nullptr;
    unsigned int outLength = 0;
    // compressGZIP takes a non-const pointer, so it gets a copy of the text.
    std::string copy = plain;
    if (compressGZIP(reinterpret_cast<unsigned char*>(&copy[0]), static_cast<unsigned int>(copy.size()), &out,
                     &outLength) != 0)
        return false;
    writeFile(path, std::string(reinterpret_cast<char*>(out), outLength));
    // The buffer comes from compressGZIP, but releasing it is up to the caller.
    std::free(out);
    return true;
}

// Same input, recipient and output path for each encoding, so the rows that use it differ only in
// how the output is written.
int encryptWith(const std::string& dir, PKCS7_ENCODING encoding) {
    zelk::zelkcrypt::ZelkCrypt crypt;
    return crypt.P7_envelopedEncrypt(dir + "/in.bin", dir + "/out.p7", zelk::test::dataPath("keys/a.cert.der"),
                                     CERT_ENCODING_DER, encoding, nullptr, nullptr);
}

std::vector<WriteOperation> operations() {
    // A limit of p12Size - 1 lets all but the last byte of a store of the fixture's size through,
    // the latest point at which its write can fail.
    const long p12Size = static_cast<long>(fixture("keys/a.p12").size());
    std::vector<WriteOperation> ops;
    ops.push_back({"P12_create", nothing,
                   [](const std::string& dir) {
                       const auto p = parameters();
                       return static_cast<long>(
                           P12_create((dir + "/new.cer").c_str(), (dir + "/new.p12").c_str(), kPin, &p));
                   },
                   {610201016}, anything, {0, 300, 1200, 2000}});
    ops.push_back({"P12_create_PSE", nothing,
                   [](const std::string& dir) {
                       const auto p = parameters();
                       return static_cast<long>(P12_create_PSE(dir.c_str(), kPin, &p));
                   },
                   {610201016}, anything, {0, 1200}});
    ops.push_back({"P12_changePin", storeFiles,
                   [](const std::string& dir) {
                       return static_cast<long>(P12_changePin((dir + "/a.p12").c_str(), kPin, kNewPin));
                   },
                   {0x41006},
                   [](const std::string& dir) {
                       // Only the store and its certificate may be there afterwards; a temporary
                       // file left beside them shows up as FILES_LEFT.
                       return storeUnchanged(dir, dir + "/a.p12", dir + "/a.cer", {"a.cer", "a.p12"});
                   },
                   {0, 1000, p12Size - 1}});
    ops.push_back({"P12_changePin_PSE", pseFolder,
                   [](const std::string& dir) {
                       return static_cast<long>(P12_changePin_PSE(dir.c_str(), kPin, kNewPin));
                   },
                   {0x41006},
                   [](const std::string& dir) {
                       // Looks inside the PSE folder only; files left directly in dir are not part
                       // of this check.
                       return storeUnchanged(dir + "/PSE", dir + "/PSE/zelk_private.p12", dir + "/PSE/zelk_public.cer",
                                             {"zelk_private.p12", "zelk_public.cer"});
                   },
                   {0, p12Size / 2}});
    auto input = [](const std::string& dir) {
        // The envelope holds the whole content plus its own structure, so its DER form is larger
        // than 100000 bytes and even the highest limit of the encryption rows cuts it.
        writeFile(dir + "/in.bin", randomBytes(100000, 7));
        return true;
    };
    ops.push_back({"P7_envelopedEncrypt", input,
                   [](const std::string& dir) {
                       return static_cast<long>(P7_envelopedEncrypt((dir + "/in.bin").c_str(),
                                                                    (dir + "/out.p7").c_str(),
                                                                    zelk::test::dataPath("keys/a.cert.der").c_str(),
                                                                    CERT_ENCODING_DER));
                   },
                   {0x11000a}, anything, {0, 4096, 100000}});
    // Base64 writes four characters for three bytes, so the two Base64 forms exceed 133000
    // characters and the same limits cut them too.
    const struct {
        const char* name;
        PKCS7_ENCODING encoding;
    } encodings[] = {{"ZelkCrypt::P7_envelopedEncrypt DER", zelk::zelkcrypt::PKCS7_ENCODING_DER},
                     {"ZelkCrypt::P7_envelopedEncrypt Base64", zelk::zelkcrypt::PKCS7_ENCODING_BASE64},
                     {"ZelkCrypt::P7_envelopedEncrypt Base64 one line", zelk::zelkcrypt::PKCS7_ENCODING_BASE64_ONELINE}};
    for (const auto& e : encodings) {
        // A copy for the lambda to capture, since the loop variable is gone by the time the
        // operation runs.
        const PKCS7_ENCODING encoding = e.encoding;
        ops.push_back({e.name, input, [encoding](const std::string& dir) { return encryptWith(dir, encoding); },
                       {0x11000a}, anything, {0, 4096, 100000}});
    }
    ops.push_back({"P7_envelopedDecrypt",
                   [input](const std::string& dir) {
                       // The input is a real envelope made on the spot. If that encryption fails,
                       // the row ends as PREPARE_FAILED and not as a failed decryption. It is
                       // larger than the limit of 50000, so it has to be written before the limit
                       // is set.
                       return input(dir) && P7_envelopedEncrypt((dir + "/in.bin").c_str(), (dir + "/in.p7").c_str(),
                                                                zelk::test::dataPath("keys/a.cert.der").c_str(),
                                                                CERT_ENCODING_DER) == 0;
                   },
                   [](const std::string& dir) {
                       return static_cast<long>(P7_envelopedDecrypt((dir + "/in.p7").c_str(),
                                                                    (dir + "/out.bin").c_str(),
                                                                    zelk::test::dataPath("keys/a.p12").c_str(), kPin));
                   },
                   {0x121004}, anything, {0, 50000}});
    ops.push_back({"KonvertiereWKey", nothing,
                   [](const std::string& dir) {
                       // Certificate and key are passed as bytes, so what gets written is the
                       // result under dir. Whatever limit stops it, even one that cuts the store
                       // by a byte, the folder must be gone afterwards.
                       return static_cast<long>(KonvertiereWKey(fixture("keys/a.cert.der"),
                                                                fixture("keys/a.key.pkcs1.der"), kPin, dir));
                   },
                   {610201016},
                   [](const std::string& dir) { return exists(dir + "/PSE") ? PSE_REMAINS : SOUND; },
                   {0, 1000, p12Size - 1}});
    ops.push_back({"decompressGZIPfile",
                   [](const std::string& dir) { return gzipFile(dir + "/in.gz", compressibleText(300000)); },
                   [](const std::string& dir) {
                       return static_cast<long>(decompressGZIPfile((dir + "/in.gz").c_str(), (dir + "/out").c_str()));
                   },
                   {-2010}, anything, {0, 40000, 200000}});
    ops.push_back({"compressGZIPfile",
                   [](const std::string& dir) {
                       // Random bytes do not compress, so the gzip file stays near 200000 bytes
                       // and the limit of 50000 is sure to cut it.
                       writeFile(dir + "/in", randomBytes(200000, 8));
                       return true;
                   },
                   [](const std::string& dir) {
                       return static_cast<long>(compressGZIPfile((dir + "/in").c_str(), (dir + "/out.gz").c_str()));
                   },
                   {-2010}, anything, {0, 50000}});
    ops.push_back({"P12_getX509", nothing,
                   [](const std::string& dir) {
                       return static_cast<long>(P12_getX509((dir + "/out.cer").c_str(),
                                                            zelk::test::dataPath("keys/a.p12").c_str(), kPin));
                   },
                   {0x81005}, anything, {0, 400}});
    // Unlike P12_getX509 above, this one may not leave a cut file: out.cer has to equal the DER
    // certificate or be absent.
    ops.push_back({"X509_convertFromRsapem", nothing,
                   [](const std::string& dir) {
                       return static_cast<long>(X509_convertFromRsapem(
                           (dir + "/out.cer").c_str(), zelk::test::dataPath("capi/a.cert.rsapem").c_str()));
                   },
                   {0x120003}, wholeOrAbsent("out.cer", "keys/a.cert.der"), {0, 400}});
    ops.push_back({"DES3_decrypt", nothing,
                   [](const std::string& dir) {
                       return static_cast<long>(
                           DES3_decrypt(fixture("crypt/enc.b64").c_str(), (dir + "/out.txt").c_str(), "geheim"));
                   },
                   {1}, anything, {0, 10}});
    // Reads the certificate from the PSE folder under dir but writes beside it, so the output
    // check does not touch the folder.
    ops.push_back({"P12_getX509_PSE", pseFolder,
                   [](const std::string& dir) {
                       return static_cast<long>(P12_getX509_PSE((dir + "/out.cer").c_str(), dir.c_str()));
                   },
                   {0x80004}, wholeOrAbsent("out.cer", "keys/a.cert.der"), {0, 400}});
    // The diagnostic dump is written beside the work; when it cannot be
    // written, the decryption itself still succeeds.
    ops.push_back({"P7 decryption from memory with the dump",
                   [](const std::string& dir) {
                       // Set in the child, so neither the test process nor the other rows see
                       // these variables.
                       return ::setenv("ZELK_BASIS_LOG_DIR", dir.c_str(), 1) == 0 &&
                              ::setenv("ZELK_LOG_CRYPT", "dump.b64", 1) == 0;
                   },
                   [](const std::string&) {
                       const std::string in = fixture("certificate/a.p7.der");
                       zelk::zelkcrypt::ZelkCrypt crypt;
                       unsigned char* out = nullptr;
                       unsigned int outLength = 0;
                       const long rc = crypt.P7_envelopedDecrypt(
                           reinterpret_cast<const unsigned char*>(in.data()), static_cast<unsigned int>(in.size()),
                           &out, &outLength, zelk::test::dataPath("keys/a.p12"), kPin,
                           zelk::zelkcrypt::PKCS7_ENCODING_DER, nullptr, nullptr);
                       // A return code of 0 alone would not show that the decryption worked, so
                       // the plaintext is compared as well.
                       const bool plain = std::string(reinterpret_cast<char*>(out), outLength) ==
                                          fixture("certificate/plain.txt");
                       std::free(out);
                       // Here the list of accepted results holds 0, because the operation must
                       // succeed. Success with wrong plaintext is turned into -1, which fails the
                       // row.
                       return rc == 0 && !plain ? -1L : rc;
                   },
                   {0}, anything, {0, 20}});
    // Payload the inflater refuses goes to the token library's decompressor
    // through temporary files; when they cannot be written the element fails.
    ops.push_back({"dekodiere with the token fallback",
                   [](const std::string& dir) {
                       // A folder of its own for temporary files, so that any entry found in it
                       // afterwards was left by the operation.
                       const std::string temp = dir + "/tmp";
                       return ::mkdir(temp.c_str(), 0700) == 0 && ::setenv("ZELK_BASIS_TEMP_DIR", temp.c_str(), 1) == 0;
                   },
                   [](const std::string&) {
                       zelk::zelkcrypt::ZElKCert* cert = nullptr;
                       const auto* table = zelk::zelkcrypt::ZElKCertManager::getInstance();
                       // Fails with -1, a result the row does not accept, so trouble with the key
                       // store is not mistaken for the expected write failure.
                       if (table->createCertificate(zelk::test::dataPath("keys/pse_a"), cert) != 0) return -1L;
                       const std::string block = "<Nutzdatenblock><Nutzdaten>" +
                                                 base64(fixture("certificate/a.p7.der")) +
                                                 "</Nutzdaten></Nutzdatenblock>";
                       zelk::zelkcrypt::ZelkXMLDekodierer decoder;
                       char* out = nullptr;
                       const long rc = decoder.dekodiere(cert, kPin, block.c_str(), &out, "TadrinLohn");
                       std::free(out);
                       // Each certificate obtained from the manager is given back by its handle;
                       // rc is taken before that, so the release cannot change the result.
                       table->releaseCertificate(cert->getHandle());
                       return rc;
                   },
                   {610001862},
                   [](const std::string& dir) { return listFolder(dir + "/tmp").empty() ? SOUND : TEMP_LEFT; },
                   {0, 20}});
    ops.push_back({"doDecompressUNIXfile", nothing,
                   [](const std::string& dir) {
                       // The input is read from the fixtures, so only the output in dir meets the
                       // limit.
                       return static_cast<long>(doDecompressUNIXfile(zelk::test::dataPath("compress/mixed.txt.Z").c_str(),
                                                                     (dir + "/out").c_str()));
                   },
                   {610201119}, wholeOrAbsent("out", "compress/mixed.txt"), {0, 10000}});
    // Input that is not compressed is copied; the copy fails.
    ops.push_back({"doDecompressUNIX copy", nothing,
                   [](const std::string& dir) {
                       return static_cast<long>(
                           doDecompressUNIX(zelk::test::dataPath("compress/mixed.txt").c_str(), (dir + "/out").c_str()));
                   },
                   {610001001}, wholeOrAbsent("out", "compress/mixed.txt"), {0, 10000}});
    ops.push_back({"QVantorAdapter::decompress memory",
                   [](const std::string& dir) {
                       const std::string temp = dir + "/tmp";
                       return ::mkdir(temp.c_str(), 0700) == 0 && ::setenv("ZELK_BASIS_TEMP_DIR", temp.c_str(), 1) == 0;
                   },
                   [](const std::string&) {
                       // Input and output are both in memory, yet temporary files are written on
                       // the way; these are what the limit hits and what must not remain. Two
                       // codes are accepted for the failure.
                       const std::string z = fixture("compress/mixed.txt.Z");
                       unsigned char* out = nullptr;
                       int outLength = 0;
                       const long rc = zelk::zelkcrypt::QVantorAdapter::getInstance()->decompress(
                           reinterpret_cast<const unsigned char*>(z.data()), static_cast<int>(z.size()), &out,
                           &outLength);
                       std::free(out);
                       return rc;
                   },
                   {610201119, 610001001},
                   [](const std::string& dir) { return listFolder(dir + "/tmp").empty() ? SOUND : TEMP_LEFT; },
                   {0, 10000}});
    ops.push_back({"PSE_to_P12", nothing,
                   [](const std::string& dir) {
                       return static_cast<long>(PSE_to_P12(kPin, zelk::test::dataPath("certificate/a.rsapem.pem").c_str(),
                                                           (dir + "/PSE").c_str()));
                   },
                   {0x200004, 0x200005},
                   [](const std::string& dir) {
                       // Once the write troubles are over, the conversion must go through.
                       if (!liftFileSizeLimit()) return PREPARE_FAILED;
                       // Repeats the call with the same target folder: a half-written one that
                       // makes it fail gives CONVERSION_BLOCKED.
                       return PSE_to_P12(kPin, zelk::test::dataPath("certificate/a.rsapem.pem").c_str(),
                                         (dir + "/PSE").c_str()) == 0
                                  ? SOUND
                                  : CONVERSION_BLOCKED;
                   },
                   {0, 1000}});
    ops.push_back({"ZElKCert::decryptFile", pseFolder,
                   [](const std::string& dir) {
                       zelk::zelkcrypt::ZElKCert* cert = nullptr;
                       const auto* table = zelk::zelkcrypt::ZElKCertManager::getInstance();
                       if (table->createCertificate(dir + "/PSE", cert) != 0 || cert == nullptr) return -1L;
                       // The result is written outside the PSE folder, as a complete plaintext or
                       // not at all; with a limit of 10 it is cut almost at once.
                       const long rc = static_cast<long>(cert->decryptFile(
                           kPin, zelk::test::dataPath("certificate/a.p7.der").c_str(), (dir + "/out").c_str()));
                       table->releaseCertificate(cert->getHandle());
                       return rc;
                   },
                   {610001001}, wholeOrAbsent("out", "certificate/plain.txt"), {0, 10}});
    return ops;
}

std::string rowName(const std::string& name) {
    std::string s;
    // Test names may hold only letters, digits and underscores: "ZElKCert::decryptFile" becomes
    // "ZElKCert__decryptFile". The cast is needed because isalnum is undefined for negative char
    // values. Operation names must still differ after this, or two tests get the same name.
    for (char c : name) s += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return s;
}

struct LimitCase {
    // An index into operations(), not the operation itself. It stays valid because each call
    // builds the same list in the same order, so an entry must not be added conditionally.
    size_t op;
    long limit;
};
// gtest finds this by its name and uses it in messages; otherwise it would print the raw bytes of
// the struct.
void PrintTo(const LimitCase& c, std::ostream* os) { *os << operations()[c.op].name << ", limit " << c.limit; }

std::vector<LimitCase> limitCases() {
    std::vector<LimitCase> cases;
    const auto ops = operations();
    for (size_t i = 0; i < ops.size(); ++i)
        for (long limit : ops[i].limits) cases.push_back({i, limit});
    return cases;
}

bool contains(const std::vector<long>& v, long x) { return std::find(v.begin(), v.end(), x) != v.end(); }

class FileSizeLimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(FileSizeLimit, WriteFailsPartWay) {
    const WriteOperation op = operations()[GetParam().op];
    const long limit = GetParam().limit;
    zelk::test::TempDir dir;
    // Three values mean that the operation ran: SOUND, its result and the flaw. A single value
    // means that it never got that far, and tells why.
    const ChildOutcome outcome = runInChild([&]() -> std::vector<long> {
        // Prepared before the limit is set, as the input files would otherwise be cut as well.
        if (!op.prepare(dir.path())) return {PREPARE_FAILED};
        if (!limitFileSize(limit)) return {kChildSkip};
        const long result = op.run(dir.path());
        return {SOUND, result, op.aftermath(dir.path())};
    });
    ASSERT_TRUE(outcome.reported) << op.name << " crashed: " << outcome.describe();
    // Must come before the size check: the skip marker is negative and would index kFlaws out of
    // range in that message.
    ASSERT_NE(outcome.values[0], kChildSkip) << "RLIMIT_FSIZE cannot be set";
    // A report of one value is PREPARE_FAILED at this point, and the message looks up its text.
    ASSERT_EQ(outcome.values.size(), 3u) << kFlaws[outcome.values[0]];
    EXPECT_TRUE(contains(op.failures, outcome.values[1]))
        << op.name << " under a file-size limit of " << limit << " returned 0x" << std::hex << outcome.values[1];
    EXPECT_EQ(outcome.values[2], SOUND) << op.name << ": " << kFlaws[outcome.values[2]];
}

INSTANTIATE_TEST_SUITE_P(Operations, FileSizeLimit, ::testing::ValuesIn(limitCases()),
                         [](const ::testing::TestParamInfo<LimitCase>& info) {
                             // Gives names such as P12_changePin_limit_1000, which can be used to
                             // run a single case.
                             return rowName(operations()[info.param.op].name) + "_limit_" +
                                    std::to_string(info.param.limit);
                         });

// The same operations on a tmpfs that is full, or that has one page left
// (so that the first file of two fits and the second does not): writes fail
// with ENOSPC.
struct TmpfsCase {
    size_t op;
    long slack;
};
void PrintTo(const TmpfsCase& c, std::ostream* os) { *os << operations()[c.op].name << ", " << c.slack << " bytes free"; }

class FullTmpfs : public ::testing::TestWithParam<TmpfsCase> {};

// 2097152 bytes: enough for the prepared files, the largest being about 100000 to 200000 bytes,
// and quick to fill.
constexpr long kTmpfsSize = 2L << 20;
// tmpfs hands out space by the page, so with pages of this size cutting the filler by 4096 bytes
// frees one page.
constexpr long kPage = 4096;

TEST_P(FullTmpfs, WriteFails) {
    const WriteOperation op = operations()[GetParam().op];
    const long slack = GetParam().slack;
    // Made by the parent, so the directory outlives the child. The tmpfs over it exists only in
    // the child's mount namespace and vanishes with it.
    zelk::test::TempDir dir;
    std::string why;
    const ChildOutcome outcome = runInChild([&]() -> std::vector<long> {
        if (!mountSmallTmpfs(dir.path(), kTmpfsSize, &why)) return {kChildSkip};
        // The order matters: the files go onto the new mount, and they need room, so the disk is
        // filled only after them.
        if (!op.prepare(dir.path()) || !fillFilesystem(dir.path(), slack)) return {PREPARE_FAILED};
        const long result = op.run(dir.path());
        // Deleting the filler also frees the space that the repeated PSE conversion needs in its
        // aftermath.
        const std::string filler = dir.path() + "/.filler";
        ::unlink(filler.c_str());  // not part of the aftermath
        return {SOUND, result, op.aftermath(dir.path())};
    });
    ASSERT_TRUE(outcome.reported) << op.name << " crashed: " << outcome.describe();
    // Skips where the limit test fails: mounting depends on privileges the machine may not grant.
    if (outcome.values[0] == kChildSkip) GTEST_SKIP() << "no tmpfs can be mounted here";
    ASSERT_EQ(outcome.values.size(), 3u) << kFlaws[outcome.values[0]];
    EXPECT_TRUE(contains(op.failures, outcome.values[1]))
        << op.name << " on a tmpfs with " << slack << " bytes free returned 0x" << std::hex << outcome.values[1];
    EXPECT_EQ(outcome.values[2], SOUND) << op.name << ": " << kFlaws[outcome.values[2]];
}

// Operations that write two files also run with one page free.
std::vector<TmpfsCase> tmpfsCases() {
    // Compared with the operations' names as text; an entry that matches none adds no case and
    // raises no error.
    const char* const twoFiles[] = {"P12_create", "P12_create_PSE", "KonvertiereWKey", "PSE_to_P12"};
    std::vector<TmpfsCase> cases;
    const auto ops = operations();
    for (size_t i = 0; i < ops.size(); ++i) {
        // Each operation runs on the full disk; P12_create, for one, gets a second case with 4096
        // bytes free.
        cases.push_back({i, 0});
        for (const char* name : twoFiles)
            if (std::string(ops[i].name) == name) cases.push_back({i, kPage});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Operations, FullTmpfs, ::testing::ValuesIn(tmpfsCases()),
                         [](const ::testing::TestParamInfo<TmpfsCase>& info) {
                             return rowName(operations()[info.param.op].name) + "_free_" +
                                    std::to_string(info.param.slack);
                         });

// The counterpart: one free page is enough for the replacing file, and the
// PIN change then succeeds.
TEST(FullTmpfsPinChange, OneFreePageIsEnough) {
    zelk::test::TempDir dir;
    std::string why;
    const ChildOutcome outcome = runInChild([&]() -> std::vector<long> {
        if (!mountSmallTmpfs(dir.path(), kTmpfsSize, &why)) return {kChildSkip};
        // The old store and the certificate already take up their pages, so the free page is all
        // that is left for the new store, which therefore has to fit into 4096 bytes.
        if (!storeFiles(dir.path()) || !fillFilesystem(dir.path(), kPage)) return {PREPARE_FAILED};
        const std::string p12 = dir.path() + "/a.p12", cer = dir.path() + "/a.cer";
        const long result = P12_changePin(p12.c_str(), kPin, kNewPin);
        // Checked with the new PIN, so a return code of 0 with the old store still in place would
        // not pass.
        return {SOUND, result, P12_check(cer.c_str(), p12.c_str(), kNewPin)};
    });
    ASSERT_TRUE(outcome.reported) << outcome.describe();
    if (outcome.values[0] == kChildSkip) GTEST_SKIP() << "no tmpfs can be mounted here";
    ASSERT_EQ(outcome.values.size(), 3u) << kFlaws[outcome.values[0]];
    EXPECT_EQ(outcome.values[1], 0);
    EXPECT_EQ(outcome.values[2], 0);
}

}  // namespace
}  // namespace faults
}  // namespace zelk

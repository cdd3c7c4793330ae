// Bad input for what reaches certificate handles and the token library: the
// signature check, handle numbers, decryption through a handle, handles over
// damaged PSE folders, the token-PSE conversion, UNIX-compress data, token
// messages and the response decoder. Each answers with its failure code,
// hands back what it allocated and leaves no half-made files.
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <zelkcrypt/qvantoradapter.h>
#include <zelkcrypt/zelkcert.h>
#include <zelkcrypt/zelkcertfunctions.h>
#include <zelkcrypt/zelkcertmanager.h>
#include <zelkcrypt/zelkcrypt.h>
#include <zelkcrypt/zelkxmldekodierer.h>
#include <zelkutil/exceptions.h>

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
using zelk::zelkcrypt::QVantorAdapter;
using zelk::zelkcrypt::ZElKCert;
using zelk::zelkcrypt::ZElKCertManager;

// The pointer is into s and is valid only while s lives and stays unchanged. A temporary, as in
// bytes("x"), lasts until the end of the full call expression, which is enough for the calls here.
const unsigned char* bytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// Handle: a handle of the table over a PSE folder, released with this object.
class Handle {
public:
    // Failure is not reported here: get() then returns null, and the tests assert on that before
    // they use the handle.
    explicit Handle(const std::string& pse) {
        if (ZElKCertManager::getInstance()->createCertificate(pse, cert_) != 0) cert_ = nullptr;
    }
    // The table is given the number and not the pointer; this class does not delete the object
    // itself. After a failed creation there is nothing to release.
    ~Handle() {
        if (cert_ != nullptr) ZElKCertManager::getInstance()->releaseCertificate(cert_->getHandle());
    }
    // A copy would release the same number a second time.
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    const ZElKCert* get() const { return cert_; }

private:
    ZElKCert* cert_ = nullptr;
};

// psePair: a PSE folder in dir from a key store and a certificate fixture (or bytes).
std::string pseFolder(const TempDir& dir, const std::string& p12, const std::string& cer) {
    // The bytes are written as they come, so a test can pair any key store with any certificate,
    // damaged ones included. The name "pse" is fixed, which allows one such folder per TempDir.
    const std::string pse = dir.file("pse");
    ::mkdir(pse.c_str(), 0700);
    writeFile(pse + "/zelk_private.p12", p12);
    writeFile(pse + "/zelk_public.cer", cer);
    return pse;
}

// Returns the empty string for a null handle as well as for a failed signature; the null test
// comes first, so signData is not reached without a handle. Callers have to check for the empty
// string before they rely on the result.
std::string signWith(const ZElKCert* cert, const std::string& data) {
    std::string signature;
    if (cert == nullptr || cert->signData(signature, kPin, bytes(data), static_cast<unsigned int>(data.size())) != 0)
        return "";
    return signature;
}

// pemBody: the Base64 lines between the PEM header and footer.
std::string pemBody(const std::string& pem) {
    // The line feeds between the Base64 lines and the one before the footer stay in the result.
    // Without any line feed npos + 1 wraps to 0 and the text is taken from its start; without a
    // footer the count is too large and substr stops at the end.
    const size_t begin = pem.find('\n') + 1;
    const size_t end = pem.find("-----END");
    return pem.substr(begin, end - begin);
}

TEST(BadInput, ValidiereSignatur) {
    Handle a(dataPath("keys/pse_a"));
    ASSERT_NE(a.get(), nullptr);
    TempDir dir;
    // Declared after dir, so b is destroyed first and its handle is released while the folder
    // still exists.
    Handle b(pseFolder(dir, fixture("keys/b.p12"), fixture("keys/b.cert.der")));
    ASSERT_NE(b.get(), nullptr);
    const std::string data = "Nutzdaten zum Signieren\n";
    const std::string good = signWith(a.get(), data);
    ASSERT_FALSE(good.empty());

    // The codes mark how far a signature gets. Text that does not yield PKCS#7 gives 610201108,
    // even a certificate, which is valid DER of another kind. PKCS#7 that does not verify against
    // the handle's certificate gives 610201201, and that includes an envelope, which carries no
    // signature at all. A missing handle has its own code, although the signature in that row is
    // good.
    const struct {
        const char* name;
        const ZElKCert* cert;
        std::string signature;
        int code;
    } rows[] = {
        {"empty", a.get(), "", 610201108},
        {"not Base64", a.get(), "!!!! keine Signatur !!!!", 610201108},
        {"random", a.get(), base64(randomBytes(4096, 21)), 610201108},
        {"random 3 MiB", a.get(), base64(randomBytes(3u << 20, 22)), 610201108},
        {"a certificate", a.get(), base64(fixture("keys/a.cert.der")), 610201108},
        {"first half", a.get(), good.substr(0, good.size() / 2), 610201108},
        {"an envelope", a.get(), pemBody(fixture("certificate/a.p7.pem")), 610201201},
        {"signed by b", a.get(), signWith(b.get(), data), 610201201},
        {"signed by a, checked with b", b.get(), good, 610201201},
        // The signer's certificate travels inside; only the handle's may verify.
        {"own certificate inside", b.get(), pemBody(fixture("crypt/signed.pem")), 610201201},
        {"no handle", nullptr, good, 610201200},
    };
    for (const auto& r : rows) {
        const int rc = validiereSignatur(r.cert, bytes(data), static_cast<unsigned int>(data.size()),
                                         r.signature.data(), static_cast<int>(r.signature.size()));
        EXPECT_EQ(rc, r.code) << r.name;
    }
    // One character longer than data. The signature is still well formed, so the mismatch has to
    // show up as 610201201 and not as a format error.
    const std::string other = "Nutzdaten zum Signieren!\n";
    EXPECT_EQ(validiereSignatur(a.get(), bytes(other), static_cast<unsigned int>(other.size()), good.data(),
                                static_cast<int>(good.size())),
              610201201);
    // No bytes at all make no stream.
    EXPECT_EQ(validiereSignatur(a.get(), nullptr, 0, good.data(), static_cast<int>(good.size())), 610201104);
    // The null pointer decides, not the length: 0 and 16 get the same refusal, so a claimed length
    // must not lead to a read through it.
    EXPECT_EQ(validiereSignatur(a.get(), bytes(data), static_cast<unsigned int>(data.size()), nullptr, 0), 610201104);
    EXPECT_EQ(validiereSignatur(a.get(), bytes(data), static_cast<unsigned int>(data.size()), nullptr, 16), 610201104);
    // A negative length must not make the text be measured as a C string: the
    // bytes end here without a terminator.
    std::unique_ptr<char[]> unterminated(new char[good.size()]);
    std::memcpy(unterminated.get(), good.data(), good.size());
    // OpenSSL's BIO_new_mem_buf, for one, takes a negative length as a request for strlen. The
    // array is exactly as long as the signature, so such a measurement would run past its end and
    // show up under ASan.
    for (int length : {-1, -100, INT_MIN}) {
        EXPECT_EQ(validiereSignatur(a.get(), bytes(data), static_cast<unsigned int>(data.size()), unterminated.get(),
                                    length),
                  610201104)
            << length;
    }
}

TEST(BadInput, GetPublicKeyOfBadNumbers) {
    Handle a(dataPath("keys/pse_a"));
    ASSERT_NE(a.get(), nullptr);
    // A number 1000 above the live handle, so one that this test did not create. Together with 0
    // and ULONG_MAX it covers both ends of the range and a gap in it.
    const unsigned long released = a.get()->getHandle() + 1000;
    for (unsigned long number : {0UL, released, 99999UL, ULONG_MAX}) {
        // Preset so that the check below shows a failed call leaves the caller's string alone.
        std::string publicKey = "unchanged";
        EXPECT_EQ(GetPublicKey(number, kPin, publicKey), 610201101) << number;
        EXPECT_EQ(publicKey, "unchanged");
    }
    // The largest number is the edge case for a lookup that does arithmetic on it: one added to
    // ULONG_MAX wraps to 0. Lookup and release must both answer that nothing is there.
    EXPECT_EQ(ZElKCertManager::getInstance()->getCertificate(ULONG_MAX), nullptr);
    EXPECT_FALSE(ZElKCertManager::getInstance()->releaseCertificate(0));
    EXPECT_FALSE(ZElKCertManager::getInstance()->releaseCertificate(ULONG_MAX));
}

// decryptThrough: a handle's decrypt; any buffer goes back through freeMem.
unsigned long decryptThrough(const ZElKCert* cert, const std::string& input) {
    // cert must not be null. The buffer is returned to the handle that gave it, and that happens
    // whatever the code is, because a failing decrypt may still have set out.
    unsigned char* out = nullptr;
    unsigned int outLength = 0;
    const unsigned long rc =
        cert->decrypt(kPin, bytes(input), static_cast<unsigned int>(input.size()), &out, &outLength);
    if (out != nullptr) cert->freeMem(&out);
    return rc;
}

// The marker is 40 characters long. TokenMessages depends on that: one row cuts it to 39, another
// replaces the 40th character.
const char kOvkHeader[] = "-----BEGIN PRIVACY-ENHANCED MESSAGE-----";

TEST(BadInput, HandleDecrypt) {
    Handle a(dataPath("keys/pse_a"));
    ASSERT_NE(a.get(), nullptr);
    auto buffers = badBuffers(fixture("certificate/a.p7.der"), {"keys/a.cert.der", "keys/a.p12", "crypt/signed.pem"});
    for (const BadInput& v : buffers) {
        const unsigned long rc = decryptThrough(a.get(), v.bytes);
        // Signed data is PKCS#7 and gets as far as the decryption, which fails with 610201109. The
        // other buffers are not PKCS#7 and stop at 610201108.
        const unsigned long expected = v.name == "crypt/signed.pem" ? 610201109 : 610201108;
        EXPECT_EQ(rc, expected) << v.name;
    }
    // Messages of the token format that are not: header alone, header and junk.
    const std::string header = kOvkHeader;
    // The last message needs the explicit count of 3: built from the literal alone, the string
    // would end at the first NUL and add nothing to the header.
    for (const std::string& message : {header, header + "\n", header + randomBytes(4096, 23),
                                       header + std::string(1 << 20, 'A'), header + std::string("\0\0\0", 3)}) {
        const unsigned long rc = decryptThrough(a.get(), message);
        // Which of the two steps notices the junk is left open; a success or any other code is not
        // accepted.
        EXPECT_TRUE(rc == 610201108 || rc == 610201109) << message.size() << " bytes: " << rc;
    }
    // An envelope for another key, and the right one with a wrong PIN.
    const struct {
        const char* name;
        std::string input;
        const char* pin;
        unsigned long code;
    } rows[] = {{"wrong PIN", fixture("certificate/a.p7.der"), "000000", 610201106},
                {"NULL PIN", fixture("certificate/a.p7.der"), nullptr, 610201106}};
    // decrypt is called directly because decryptThrough passes kPin. A null PIN must give the code
    // of a wrong one.
    for (const auto& r : rows) {
        unsigned char* out = nullptr;
        unsigned int outLength = 0;
        EXPECT_EQ(a.get()->decrypt(r.pin, bytes(r.input), static_cast<unsigned int>(r.input.size()), &out, &outLength),
                  r.code)
            << r.name;
        if (out != nullptr) a.get()->freeMem(&out);
    }
    unsigned int outLength = 0;
    // Input and output pointer are both null while the length claims 100 bytes, so any refusal is
    // accepted as long as neither is used.
    EXPECT_NE(a.get()->decrypt(kPin, nullptr, 100, nullptr, &outLength), 0u);
}

TEST(BadInput, HandlesOverDamagedPse) {
    const std::string envelope = fixture("certificate/a.p7.der");
    for (const BadInput& v : badBuffers(fixture("keys/a.p12"), {"keys/a.cert.der", "crypt/ec.p12"})) {
        TempDir dir;
        Handle h(pseFolder(dir, v.bytes, fixture("keys/a.cert.der")));
        // Creating the handle must succeed even over damaged files. The content is judged at the
        // first use, which is why the failures are expected from the calls below.
        ASSERT_NE(h.get(), nullptr) << v.name;
        // crypt/ec.p12 can be read, but it has to fail here like the damaged stores, as it does
        // not hold the key that opens this envelope.
        EXPECT_NE(decryptThrough(h.get(), envelope), 0u) << v.name;
        std::string signature = "unchanged";
        // The first ten bytes of the envelope merely serve as something to sign.
        const unsigned long rc = h.get()->signData(signature, kPin, bytes(envelope), 10);
        if (v.name != "crypt/ec.p12") {  // a well-formed key store signs with its EC key
            EXPECT_NE(rc, 0u) << v.name;
        }
    }
    // The roles are swapped: now the key store is good and the certificate file is damaged, so
    // signing may work while whatever reads the certificate must fail.
    for (const BadInput& v : badBuffers(fixture("keys/a.cert.der"), {"keys/a.p12", "crypt/ec.cert.der"})) {
        TempDir dir;
        Handle h(pseFolder(dir, fixture("keys/a.p12"), v.bytes));
        ASSERT_NE(h.get(), nullptr) << v.name;
        std::string fingerprint = "unchanged";
        const unsigned long rc = h.get()->getFingerprint(kPin, fingerprint);
        // An EC certificate is still a proper certificate. A fingerprint does not depend on the
        // kind of key inside, so this variant is the one that succeeds.
        if (v.name == "crypt/ec.cert.der") {
            EXPECT_EQ(rc, 0u) << v.name;
        } else {
            EXPECT_NE(rc, 0u) << v.name;
        }
        // Neither code nor text of the next call is checked; it just has to cope with the damaged
        // file.
        std::string publicKey;
        (void)GetPublicKey(h.get()->getHandle(), kPin, publicKey);
        const std::string data = "Nutzdaten";
        const std::string signature = signWith(h.get(), data);
        // If signing was refused, there is nothing left to check. If it worked, the signature is
        // from a's key and must not be accepted with a certificate file that does not hold a's
        // certificate.
        if (!signature.empty()) {
            EXPECT_NE(validiereSignatur(h.get(), bytes(data), static_cast<unsigned int>(data.size()), signature.data(),
                                        static_cast<int>(signature.size())),
                      0)
                << v.name << ": signed with a's key, checked with a damaged certificate";
        }
    }
}

// Paths the handle table takes for a key store of the token library (not a
// folder), and folders that are no PSE: a code or the documented exception,
// never a handle.
TEST(BadInput, CreateCertificate) {
    const ZElKCertManager* table = ZElKCertManager::getInstance();
    for (const BadInput& v : badVariants(fixture("keys/a.p12"), {"keys/a.cert.der", "certificate/a.rsapem.pem"})) {
        TempDir dir;
        place(v, dir.file("token"));
        ZElKCert* cert = nullptr;
        // A failure may arrive as a code or as an exception. Both ways end at the same check after
        // the block, which requires that cert was not set.
        try {
            const zelk_fehlercode rc = table->createCertificate(dir.file("token"), cert);
            EXPECT_NE(rc, ZELK_OK) << v.name;
        } catch (const ZelkException& e) {
            EXPECT_NE(e.getCode(), 0) << v.name;
        }
        EXPECT_EQ(cert, nullptr) << v.name;
        // Reached only if the check above has failed; the entry is then released so that it does
        // not stay in the table for later tests.
        if (cert != nullptr) table->releaseCertificate(cert->getHandle());
    }
    TempDir dir;
    writeFile(dir.file("other"), "x");
    ZElKCert* cert = nullptr;
    // The loop accepts any failure, whereas this case is tied to one code. dir itself is the path
    // here, with "other" as its sole content.
    EXPECT_EQ(table->createCertificate(dir.path(), cert), 610201203);  // a folder holding another file
    EXPECT_EQ(cert, nullptr);
}

TEST(BadInput, PseToP12Source) {
    auto variants = badVariants(fixture("certificate/a.rsapem.pem"),
                                {"keys/a.p12", "keys/a.cert.pem", "keys/a.key.pem", "token/mismatch.pem"});
    for (const BadInput& v : variants) {
        TempDir dir;
        place(v, dir.file("source"));
        const int rc = PSE_to_P12(kPin, dir.file("source").c_str(), dir.file("target").c_str());
        // The missing file alone has its own code. A folder, damaged bytes and well-formed files
        // of the wrong kind share 0x200004.
        EXPECT_EQ(rc, v.kind == BadInput::Missing ? 0x200001 : 0x200004) << v.name << ": " << hex(rc);
        // listFolder also returns an empty list for a folder that does not exist, so this holds
        // whether or not the target was created.
        EXPECT_TRUE(listFolder(dir.file("target")).empty()) << v.name << ": files were left";
    }
    TempDir dir;
    // The source is the good one here, so the wrong PIN alone causes the failure. It shares its
    // code with an unusable source, while null arguments give -1.
    EXPECT_EQ(PSE_to_P12("000000", dataPath("certificate/a.rsapem.pem").c_str(), dir.file("t").c_str()), 0x200004);
    EXPECT_TRUE(listFolder(dir.file("t")).empty());
    EXPECT_EQ(PSE_to_P12(nullptr, dataPath("certificate/a.rsapem.pem").c_str(), dir.file("t").c_str()), -1);
    EXPECT_EQ(PSE_to_P12(kPin, nullptr, dir.file("t").c_str()), -1);
}

// Bad UNIX-compress input: refused with a code and no output, copied when it
// is not compressed at all, or, cut at a code boundary, a prefix of the text.
TEST(BadInput, DecompressUnix) {
    const std::string plain = fixture("compress/lines.txt");
    auto variants = badVariants(fixture("compress/lines.txt.Z"), {"compress/empty.Z", "keys/a.p12"});
    // In the compress format the low five bits of the third byte hold the largest code width. 0x9f
    // & 0x1f is 31, more than the 16 bits the format goes up to; the next variant's 0x90 gives a
    // valid 16.
    variants.push_back({"header, 31 bits", BadInput::Bytes, std::string("\x1f\x9d\x9f", 3)});
    variants.push_back({"header and junk", BadInput::Bytes, std::string("\x1f\x9d\x90", 3) + randomBytes(4096, 24)});
    variants.push_back({"header only", BadInput::Bytes, std::string("\x1f\x9d", 2)});
    for (const BadInput& v : variants) {
        for (auto fn : {&doDecompressUNIXfile, &doDecompressUNIX}) {
            TempDir dir;
            place(v, dir.file("in.Z"));
            const int rc = fn(dir.file("in.Z").c_str(), dir.file("out").c_str());
            // Only the first two bytes count. "first byte" is too short to be taken as compressed,
            // so if it is accepted it has to come out as an unchanged copy.
            const bool compressed = v.bytes.size() >= 2 && v.bytes.compare(0, 2, "\x1f\x9d") == 0;
            if (rc != 0) {
                // A refusal must be one of the long result codes, not -1 or a small number.
                EXPECT_GT(rc, 610000000) << v.name;
                EXPECT_FALSE(exists(dir.file("out"))) << v.name << ": output after " << rc;
            } else if (!compressed) {
                // With code 0, input without the two marker bytes must have been copied byte for
                // byte.
                EXPECT_EQ(readFile(dir.file("out")), v.bytes) << v.name << ": not a copy";
            } else if (v.name != "header and junk") {
                // "header and junk" is exempt because random codes can expand to bytes that have
                // nothing to do with the text. For the rest, compare looks at as many characters
                // as out has: for a text "abcdef", "abc" and an empty output pass, while "abcdefg"
                // fails because it is longer than the text.
                const std::string out = readFile(dir.file("out"));
                EXPECT_EQ(plain.compare(0, out.size(), out), 0) << v.name << ": not a prefix";
            }
        }
    }
}

TEST(BadInput, DecompressUnixMemory) {
    TempDir temp;
    // Points the temporary files at a folder of this test's own, so that listFolder can show
    // whether any remain. The variable is removed again at the end so that later tests do not
    // inherit it.
    ASSERT_EQ(::setenv("ZELK_BASIS_TEMP_DIR", temp.path().c_str(), 1), 0);
    const QVantorAdapter* adapter = QVantorAdapter::getInstance();
    auto buffers = badBuffers(fixture("compress/lines.txt.Z"), {"compress/empty.Z"});
    buffers.push_back({"header, 31 bits", BadInput::Bytes, std::string("\x1f\x9d\x9f", 3)});
    for (const BadInput& v : buffers) {
        // The code of the call below is not checked, since input that is not compressed may be
        // accepted and copied. What counts is that the buffer can be freed and that no temporary
        // file stays behind.
        unsigned char* out = nullptr;
        int outLength = 0;
        (void)adapter->decompress(bytes(v.bytes), static_cast<int>(v.bytes.size()), &out, &outLength);
        std::free(out);
        EXPECT_TRUE(listFolder(temp.path()).empty()) << v.name << ": temporary files remain";
    }
    unsigned char* out = nullptr;
    int outLength = 0;
    // A negative length, a null input with a positive length and a null output pointer are tried
    // one at a time and share one code.
    EXPECT_EQ(adapter->decompress(bytes("x"), -1, &out, &outLength), 610001222);
    EXPECT_EQ(adapter->decompress(nullptr, 10, &out, &outLength), 610001222);
    EXPECT_EQ(adapter->decompress(bytes("x"), 1, nullptr, &outLength), 610001222);
    ::unsetenv("ZELK_BASIS_TEMP_DIR");
}

TEST(BadInput, TokenMessages) {
    const QVantorAdapter* adapter = QVantorAdapter::getInstance();
    const std::string header = kOvkHeader;
    // The count of 25 in the last row covers the line feed, the NUL, the 22 characters of the
    // header line and its line feed. Without it the string would end before the NUL and the row
    // would test nothing of the kind.
    const struct {
        const char* name;
        std::string message;
        zelk_fehlercode code;
    } rows[] = {
        {"39 bytes", header.substr(0, 39), ZELK_CRYPT_DECRYPT_FAILED},
        {"other header", "-----BEGIN PRIVACY-ENHANCED MESSAGE----X" + std::string(100, 'A'), ZELK_CRYPT_DECRYPT_FAILED},
        {"header only", header, ZELK_CRYPT_DECRYPT_FAILED},
        {"header and junk", header + "\n" + randomBytes(4096, 25), ZELK_CRYPT_DECRYPT_FAILED},
        {"header and 3 MiB", header + "\n" + std::string(3u << 20, 'Q'), ZELK_CRYPT_DECRYPT_FAILED},
        {"header and NUL", header + std::string("\n\0Proc-Type: 4,ENCRYPTED\n", 25), ZELK_CRYPT_DECRYPT_FAILED},
    };
    for (const auto& r : rows) {
        zelk::zelkcrypt::QVantorOvkInfo* info = nullptr;
        const zelk_fehlercode rc = adapter->openOvk(&info, r.message.data(), static_cast<int>(r.message.size()));
        EXPECT_EQ(rc, r.code) << r.name;
        EXPECT_EQ(info, nullptr) << r.name;
        // Closes what a wrongly successful call returned, so that one failed check does not add a
        // leak.
        if (info != nullptr) adapter->closeOvk(info);
        TempDir dir;
        writeFile(dir.file("ovk"), r.message);
        // The pointer may have been closed just above, so it is reset before it is used again. The
        // same message read from a file must give the same code as from memory.
        info = nullptr;
        EXPECT_EQ(adapter->openOvkFile(&info, dir.file("ovk").c_str()), r.code) << r.name;
        if (info != nullptr) adapter->closeOvk(info);
    }
    zelk::zelkcrypt::QVantorOvkInfo* info = nullptr;
    TempDir dir;
    ::mkdir(dir.file("folder").c_str(), 0700);
    writeFile(dir.file("empty"), "");
    // Nothing readable at a valid path counts as not being a message, whereas a null path further
    // down is an invalid argument.
    for (const std::string& path : {dir.file("empty"), dir.file("folder"), dir.file("missing")})
        EXPECT_EQ(adapter->openOvkFile(&info, path.c_str()), ZELK_CRYPT_NO_PKCS7) << path;
    EXPECT_EQ(adapter->openOvk(&info, header.c_str(), 0), ZELK_GLOBAL_PARAMETER_INVALID);
    EXPECT_EQ(adapter->openOvk(&info, nullptr, 100), ZELK_GLOBAL_PARAMETER_INVALID);
    // 40 is the full length of the header, so the null first argument is the one thing wrong with
    // this call.
    EXPECT_EQ(adapter->openOvk(nullptr, header.c_str(), 40), ZELK_GLOBAL_PARAMETER_INVALID);
    EXPECT_EQ(adapter->openOvkFile(&info, nullptr), ZELK_GLOBAL_PARAMETER_INVALID);
    char buffer[2000];
    // The buffer and its size are valid, which leaves the null info as the reason for the refusal.
    EXPECT_EQ(adapter->readOvkInfo(nullptr, 1, buffer, sizeof buffer), ZELK_GLOBAL_PARAMETER_INVALID);
    EXPECT_EQ(adapter->closeOvk(nullptr), ZELK_GLOBAL_PARAMETER_INVALID);
}

// Uses a new decoder for each call, so no state passes from one row to the next. The output is
// freed here and the caller learns just whether there was one, which has to be recorded before the
// free.
int decode(const ZElKCert* cert, const char* block, const char* procedure, bool& gotOutput) {
    zelk::zelkcrypt::ZelkXMLDekodierer decoder;
    char* out = nullptr;
    const int rc = decoder.dekodiere(cert, kPin, block, &out, procedure);
    gotOutput = out != nullptr;
    std::free(out);
    return rc;
}

TEST(BadInput, ResponseDecoder) {
    Handle a(dataPath("keys/pse_a"));
    ASSERT_NE(a.get(), nullptr);
    const std::string envelope = base64(fixture("certificate/a.p7.der"));  // not compressed inside
    std::string many = "<Nutzdatenblock>";
    // Each round adds an empty payload and a metadata element that is not Base64. The result must
    // be the same as for a single failing element, and the output must still come.
    for (int i = 0; i < 100; ++i) many += "<Datenpaket></Datenpaket><Metadaten>!</Metadaten>";
    many += "</Nutzdatenblock>";
    const std::string ovk = std::string("<Nutzdatenblock><Datenpaket>") + kOvkHeader + "\nProc-Type: 4,ENCRYPTED\n\n" +
                            randomBytes(64, 26) + "</Datenpaket></Nutzdatenblock>";
    // The rows fall into three groups. A block, root or procedure name that is not accepted gives
    // 610001001 and no output; the comparison is strict, so a leading line feed or a name in lower
    // case is enough. An element that cannot be decoded gives 610001862 together with an output.
    // Code 0 also covers a payload that was not compressed and a block that ends inside a tag.
    const struct {
        const char* name;
        std::string block;
        const char* procedure;
        int code;
        bool output;
    } rows[] = {
        {"empty", "", "TadrinDatenabholung", 610001001, false},
        {"not a block", "<Antwort><Datenpaket>x</Datenpaket></Antwort>", "TadrinDatenabholung", 610001001, false},
        {"random", randomBytes(4096, 27), "TadrinDatenabholung", 610001001, false},
        {"line feed first", "\n<Nutzdatenblock></Nutzdatenblock>", "TadrinDatenabholung", 610001001, false},
        {"two roots", "<Nutzdatenblock><Nutzdatenblock>", "TadrinLohn", 610001001, false},
        {"unknown procedure", "<Nutzdatenblock></Nutzdatenblock>", "tadrinlohn", 610001001, false},
        {"payload not PKCS#7", "<Nutzdatenblock><Datenpaket>!!!</Datenpaket></Nutzdatenblock>",
         "TadrinDatenabholung", 610001862, true},
        // Plaintext the inflater refuses goes through the token library's
        // decompressor, which copies what is not compressed.
        {"payload not compressed", "<Nutzdatenblock><Nutzdaten>" + envelope + "</Nutzdaten></Nutzdatenblock>",
         "TadrinLohn", 0, true},
        {"payload a token message of junk", ovk, "TadrinDatenabholung", 610001862, true},
        {"metadata not Base64", "<Nutzdatenblock><Metadaten>*?*</Metadaten></Nutzdatenblock>",
         "TadrinDatenabholung", 610001862, true},
        {"ends inside a payload", "<Nutzdatenblock><Datenpaket>" + envelope.substr(0, 100), "TadrinDatenabholung",
         610001862, true},
        {"ends inside a tag", "<Nutzdatenblock><Daten", "TadrinDatenabholung", 0, true},
        {"many failing elements", many, "TadrinDatenabholung", 610001862, true},
    };
    for (const auto& r : rows) {
        bool output = false;
        // The block is passed as a C string, so a NUL among the random bytes would end it early.
        // The seeds are fixed, which makes that the same on each run.
        EXPECT_EQ(decode(a.get(), r.block.c_str(), r.procedure, output), r.code) << r.name;
        // Checked apart from the code, because a failure with 610001862 still hands out a buffer
        // that the caller has to free.
        EXPECT_EQ(output, r.output) << r.name;
    }
    bool output = false;
    // Handle, block and procedure are null in turn while the other arguments stay valid.
    EXPECT_EQ(decode(nullptr, "<Nutzdatenblock></Nutzdatenblock>", "TadrinLohn", output), 610001001);
    EXPECT_EQ(decode(a.get(), nullptr, "TadrinLohn", output), 610001001);
    EXPECT_EQ(decode(a.get(), "<Nutzdatenblock></Nutzdatenblock>", nullptr, output), 610001001);
    zelk::zelkcrypt::ZelkXMLDekodierer decoder;
    // decode passes the address of its own pointer, so a null output argument can only be tried on
    // the decoder directly.
    EXPECT_EQ(decoder.dekodiere(a.get(), kPin, "<Nutzdatenblock></Nutzdatenblock>", nullptr, "TadrinLohn"),
              610001001);
}

}  // namespace
}  // namespace faults
}  // namespace zelk

// Privacy-enhanced messages of the stand-in: written, read, decrypted and
// verified; tampered and malformed messages.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "qvantortest.h"
#include "support/tempdir.h"

using namespace qvtest;
using zelk::test::readFile;

namespace {

// Takes privacy-enhanced messages through their whole round: writeMessage signs with the
// originator's token and encrypts for the recipient's certificate, and decrypt reads the text into
// a handle and an info record, then opens the recipient's token and decrypts through that handle.
// Most tests change the text between the two steps and check which code comes back and whether
// plaintext was delivered. The info record has fixed offsets, and a value is cut out up to its
// first NUL or its full width. Buffers go back through qvantFree and message handles through
// qvantFreeOvk.
std::string field(const char* info, int offset, int width) {
    size_t n = 0;
    while (n < static_cast<size_t>(width) && info[offset + n] != '\0') ++n;
    return std::string(info + offset, n);
}

// Writes a message from the holder of originatorP12 to the holder of recipientCertDer.
std::string writeMessage(const std::string& originatorP12, const std::string& recipientCertDer,
                         const std::string& plain, const char* description = "Bescheid 2024") {
    Token t(originatorP12);
    EXPECT_EQ(t.rc, 0) << t.error;
    std::string cert = readFile(recipientCertDer);
    char err[1024];
    char* out = nullptr;
    int len = 0;
    int rc = qvantWriteOvk(t.handle, kPin, reinterpret_cast<const unsigned char*>(cert.data()),
                           static_cast<int>(cert.size()), reinterpret_cast<const unsigned char*>(plain.data()),
                           static_cast<int>(plain.size()), description, &out, &len, err, sizeof err, nullptr);
    EXPECT_EQ(rc, 0) << err;
    // EXPECT only records the failure and goes on, so the function leaves here before it touches
    // out; callers then get an empty message.
    if (rc != 0) return std::string();
    std::string text(out, static_cast<size_t>(len));
    // The library owns this buffer's allocation, so it is copied into text first and then given
    // back through qvantFree.
    qvantFree(out, nullptr);
    return text;
}

// The flag delivered tells an empty plaintext from no plaintext at all, which plain alone cannot:
// both leave it "".
struct Decrypted {
    int rc = -1;
    std::string plain;
    bool delivered = false;
};

Decrypted decrypt(const std::string& p12, const std::string& message) {
    Decrypted d;
    char info[QVANT_OVK_INFO_SIZE];
    int handle = 0;
    char err[1024];
    d.rc = qvantReadOvk(message.c_str(), &handle, info, err, sizeof err, nullptr);
    // A message that cannot be read yields no handle, so there is nothing to free on this path.
    if (d.rc != 0) return d;
    Token t(p12);
    EXPECT_EQ(t.rc, 0);
    unsigned char* out = nullptr;
    int len = -1;
    d.rc = qvantDecryptOvk(t.handle, kPin, handle, &out, &len, err, sizeof err, nullptr);
    // This looks at out and not at d.rc, because a failed signature check returns an error and
    // still hands over the plaintext, which has to be recorded and freed.
    if (out != nullptr) {
        d.delivered = true;
        d.plain.assign(reinterpret_cast<char*>(out), static_cast<size_t>(len));
        EXPECT_EQ(qvantFree(out, nullptr), 0);
    }
    qvantFreeOvk(handle);
    return d;
}

// Replaces the first occurrence only. The check that from occurs keeps a test from passing with a
// message that was never changed.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    size_t p = text.find(from);
    EXPECT_NE(p, std::string::npos) << from;
    if (p != std::string::npos) text.replace(p, from.size(), to);
    return text;
}

// The text holds a byte above 127 and, near its end, a NUL, so it survives only if content is
// handled by length and not as a C string. The NUL is added as a string of its own, since a
// literal with one inside would end there. In all it has 24 + 3000 + 1 + 3 = 3028 bytes.
const std::string kPlain = std::string("Steuerbescheid f\374r 2024\n") + std::string(3000, 'x') + std::string(1, '\0') + "end";

}  // namespace

TEST(QvantorOvk, WrittenMessageDecryptsForTheRecipientAndVerifies) {
    std::string msg = writeMessage(keyPath("a.p12"), keyPath("b.cert.der"), kPlain);
    // Searching backwards from position 0 can match only there, so this asks whether the message
    // starts with the BEGIN line.
    ASSERT_EQ(msg.rfind("-----BEGIN PRIVACY-ENHANCED MESSAGE-----\n", 0), 0u);
    EXPECT_NE(msg.find("\n-----END PRIVACY-ENHANCED MESSAGE-----\n"), std::string::npos);
    Decrypted d = decrypt(keyPath("b.p12"), msg);
    EXPECT_EQ(d.rc, 0);
    EXPECT_EQ(d.plain, kPlain);
    // Empty content too.
    d = decrypt(keyPath("b.p12"), writeMessage(keyPath("a.p12"), keyPath("b.cert.der"), ""));
    EXPECT_EQ(d.rc, 0);
    EXPECT_TRUE(d.delivered);
    EXPECT_EQ(d.plain, "");
}

TEST(QvantorOvk, InfoRecordFields) {
    std::string msg = writeMessage(keyPath("a.p12"), keyPath("b.cert.der"), "x", "Bescheid 2024");
    char info[QVANT_OVK_INFO_SIZE];
    // The record is filled with a visible letter first, so any padding that qvantReadOvk does not
    // clear shows up in the fields below.
    std::memset(info, 'Z', sizeof info);
    int handle = 0;
    ASSERT_EQ(qvantReadOvk(msg.c_str(), &handle, info, nullptr, 0, nullptr), 0);
    // The fields follow each other without gaps: each offset is the previous offset plus the
    // previous width, as in 1024 + 256 = 1280 and 1280 + 3 = 1283. A changed width moves the
    // fields behind it.
    EXPECT_EQ(field(info, 0, 1024), "Bescheid 2024");
    EXPECT_NE(field(info, 1024, 256).find("CN=Test a"), std::string::npos) << field(info, 1024, 256);
    EXPECT_EQ(field(info, 1280, 3), "4");
    EXPECT_EQ(field(info, 1283, 64), "ENCRYPTED");
    EXPECT_EQ(field(info, 1347, 64), "RFC822");
    EXPECT_EQ(field(info, 1411, 64), "DES-EDE3-CBC");
    EXPECT_EQ(field(info, 1475, 128), "01343C9D");  // serial 20200605
    EXPECT_EQ(field(info, 1603, 128), "Test a");
    EXPECT_EQ(field(info, 1731, 20).size(), 15u);
    EXPECT_NE(field(info, 1751, 256).find("CN=Test a"), std::string::npos);  // self-signed
    EXPECT_EQ(field(info, 2007, 64), "RSA-SHA256");
    EXPECT_EQ(field(info, 2071, 64), "RSA-OAEP-SHA256");
    EXPECT_NE(field(info, 2135, 256).find("CN=Test b"), std::string::npos);
    EXPECT_EQ(field(info, 2391, 128), "01343C9D");
    EXPECT_EQ(field(info, 2519, 128).size(), 40u);
    EXPECT_EQ(field(info, 2647, 20).size(), 15u);
    // The field at 2519 is 128 wide and holds 40 characters, so 2646 is its last byte, far behind
    // the text. It would still be 'Z' if only a terminator had been written.
    EXPECT_EQ(info[2646], '\0');  // padding of field 15
    qvantFreeOvk(handle);
}

TEST(QvantorOvk, NotTheRecipient) {
    std::string msg = writeMessage(keyPath("a.p12"), keyPath("b.cert.der"), kPlain);
    // The originator is not among the readers of its own message: the content key is encrypted for
    // b alone.
    Decrypted d = decrypt(keyPath("a.p12"), msg);
    EXPECT_EQ(d.rc, QVANT_E_OVK_RECIPIENT);
    EXPECT_FALSE(d.delivered);
}

TEST(QvantorOvk, BrokenSignatureGives35WithThePlaintext) {
    std::string msg = writeMessage(keyPath("a.p12"), keyPath("b.cert.der"), kPlain, "Bescheid 2024");
    // A signed header changed: the content still decrypts.
    Decrypted d = decrypt(keyPath("b.p12"), replaced(msg, "Bescheid 2024", "Bescheid 2025"));
    EXPECT_EQ(d.rc, QVANT_E_OVK_VERIFY);
    EXPECT_TRUE(d.delivered);
    EXPECT_EQ(d.plain, kPlain);

    // Passed off as another originator: b's certificate in place of a's.
    std::string certA = readFile(keyPath("a.cert.b64"));
    std::string certB = readFile(keyPath("b.cert.b64"));
    while (!certA.empty() && certA.back() == '\n') certA.pop_back();
    while (!certB.empty() && certB.back() == '\n') certB.pop_back();
    std::string unfolded = msg;
    size_t start = unfolded.find("Originator-Certificate:");
    size_t end = unfolded.find("Recipient-ID-Asymmetric:");
    ASSERT_TRUE(start != std::string::npos && end != std::string::npos);
    // The part from the originator's certificate up to the recipient's header is swapped for b's
    // certificate. It is a valid one, so reading succeeds, and the recipient's key is untouched;
    // what no longer fits is the signature, which a made.
    std::string forged = unfolded.substr(0, start) + "Originator-Certificate: " + certB + "\n" + unfolded.substr(end);
    d = decrypt(keyPath("b.p12"), forged);
    EXPECT_EQ(d.rc, QVANT_E_OVK_VERIFY);
}

TEST(QvantorOvk, DamagedContentOrKeyDoesNotDecrypt) {
    std::string msg = writeMessage(keyPath("a.p12"), keyPath("b.cert.der"), kPlain);
    // The last body line before the END line: its final blocks carry the padding.
    size_t endLine = msg.find("-----END");
    // The search starts before the newline that ends the last body line, so it finds the one in
    // front of that line. In "AAAA\nBBBB\n-----END" endLine is 10, the search runs back from 8 to
    // the newline at 4, and lastLine is 5.
    size_t lastLine = msg.rfind('\n', endLine - 2) + 1;
    std::string damaged = msg;
    // The swap always changes the character and stays within the Base64 alphabet, so the message
    // still reads and the damage shows only on decryption.
    damaged[lastLine + 2] = damaged[lastLine + 2] == 'A' ? 'B' : 'A';
    Decrypted d = decrypt(keyPath("b.p12"), damaged);
    // Damaged blocks usually break the padding, but it can come out valid by chance; then the
    // signature check is what fails. Both codes are therefore accepted, and only the first one
    // rules out delivered plaintext.
    EXPECT_TRUE(d.rc == QVANT_E_OVK_DECRYPT || d.rc == QVANT_E_OVK_VERIFY) << d.rc;
    if (d.rc == QVANT_E_OVK_DECRYPT) {
        EXPECT_FALSE(d.delivered);
    }

    size_t key = msg.find("Key-Info: RSA-OAEP-SHA256,");
    ASSERT_NE(key, std::string::npos);
    damaged = msg;
    // The first newline after Key-Info ends the header's first line, so five characters further on
    // lies in its continuation, past the fold.
    size_t p = msg.find('\n', key) + 5;  // inside the folded key
    damaged[p] = damaged[p] == 'A' ? 'B' : 'A';
    d = decrypt(keyPath("b.p12"), damaged);
    EXPECT_EQ(d.rc, QVANT_E_OVK_DECRYPT);
    EXPECT_FALSE(d.delivered);
}

TEST(QvantorOvk, MalformedMessages) {
    const std::string msg = writeMessage(keyPath("a.p12"), keyPath("b.cert.der"), "inhalt");
    ASSERT_FALSE(msg.empty());
    // Each row starts from the same valid message and breaks one thing, so the format error can be
    // traced to that change.
    struct Row {
        const char* what;
        std::string text;
    } rows[] = {
        {"empty", ""},
        {"header only", "-----BEGIN PRIVACY-ENHANCED MESSAGE-----"},
        {"no end line", msg.substr(0, msg.find("-----END"))},
        {"no blank line", replaced(msg, "\n\n", "\n")},
        {"header twice", replaced(msg, "Content-Domain: RFC822\n", "Content-Domain: RFC822\nContent-Domain: RFC822\n")},
        {"header missing", replaced(msg, "Content-Domain: RFC822\n", "")},
        {"other Proc-Type", replaced(msg, "Proc-Type: 4,ENCRYPTED", "Proc-Type: 4,MIC-ONLY")},
        {"bad IV", replaced(msg, "DEK-Info: DES-EDE3-CBC,", "DEK-Info: DES-EDE3-CBC,XY")},
        {"bad Base64 body", replaced(msg, "\n\n", "\n\n*")},
        {"bad date", replaced(msg, "Date: 2", "Date: x")},
        {"continuation first", replaced(msg, "Proc-Type:", " Proc-Type:")},
        {"not a certificate", replaced(msg, "Originator-Certificate:", "Originator-Certificate: QUJD\nX-Old:")},
    };
    for (const Row& r : rows) {
        char info[QVANT_OVK_INFO_SIZE];
        // The odd start value shows that a failed read leaves the caller's handle as it was.
        int handle = -7;
        char err[1024] = "";
        EXPECT_EQ(qvantReadOvk(r.text.c_str(), &handle, info, err, sizeof err, nullptr), QVANT_E_OVK_FORMAT) << r.what;
        EXPECT_EQ(handle, -7) << r.what;
        EXPECT_NE(std::string(err), "") << r.what;
    }
    int handle = 0;
    char info[QVANT_OVK_INFO_SIZE];
    // A null message is a wrong argument, unlike the empty text above, which is a malformed
    // message.
    EXPECT_EQ(qvantReadOvk(nullptr, &handle, info, nullptr, 0, nullptr), QVANT_E_PARAM);
}

TEST(QvantorOvk, ReadingStopsAtTheEndLineAndCrLfIsAccepted) {
    std::string msg = writeMessage(keyPath("a.p12"), keyPath("b.cert.der"), kPlain);
    Decrypted d = decrypt(keyPath("b.p12"), msg + "anything after the end line \x01\x02");
    EXPECT_EQ(d.rc, 0);
    std::string crlf;
    for (char c : msg) {
        // The line ends change throughout, signed headers included, and the result is still 0, so
        // the signature does not depend on the kind of line end.
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    d = decrypt(keyPath("b.p12"), crlf);
    EXPECT_EQ(d.rc, 0);
    EXPECT_EQ(d.plain, kPlain);
}

TEST(QvantorOvk, HandlesAndWriterArguments) {
    Token a(keyPath("a.p12"));
    ASSERT_EQ(a.rc, 0);
    unsigned char* out = nullptr;
    int len = 0;
    EXPECT_EQ(qvantDecryptOvk(a.handle, kPin, 12345, &out, &len, nullptr, 0, nullptr), QVANT_E_OVK_HANDLE);
    std::string msg = writeMessage(keyPath("a.p12"), keyPath("b.cert.der"), "x");
    char info[QVANT_OVK_INFO_SIZE];
    int handle = 0;
    ASSERT_EQ(qvantReadOvk(msg.c_str(), &handle, info, nullptr, 0, nullptr), 0);
    qvantFreeOvk(handle);
    qvantFreeOvk(handle);  // ignored
    // A released handle is refused with the same code as the number 12345 above, which no read had
    // returned.
    EXPECT_EQ(qvantDecryptOvk(a.handle, kPin, handle, &out, &len, nullptr, 0, nullptr), QVANT_E_OVK_HANDLE);

    std::string cert = readFile(keyPath("b.cert.der"));
    const auto* c = reinterpret_cast<const unsigned char*>(cert.data());
    const int cl = static_cast<int>(cert.size());
    char* text = nullptr;
    // The description becomes a header of the message, and a line break in it would start another
    // header line. Certificate and PIN are good here, so the description is the only cause.
    EXPECT_EQ(qvantWriteOvk(a.handle, kPin, c, cl, nullptr, 0, "two\nlines", &text, &len, nullptr, 0, nullptr),
              QVANT_E_PARAM);
    EXPECT_EQ(qvantWriteOvk(a.handle, kPin, reinterpret_cast<const unsigned char*>("junk"), 4, nullptr, 0, nullptr,
                            &text, &len, nullptr, 0, nullptr),
              QVANT_E_INPUT);
    // Null content with length 0 is allowed, so this call gets as far as the PIN and fails there.
    EXPECT_EQ(qvantWriteOvk(a.handle, "bad", c, cl, nullptr, 0, nullptr, &text, &len, nullptr, 0, nullptr),
              QVANT_E_PIN_WRONG);
}

// Password-based DES-EDE3 decryption of the salted "enc" format.
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <zelkcrypt/zelkcrypt.h>

#include "crypt/crypt_fixtures.h"
#include "crypt/util/enc.h"
#include "support/tempdir.h"

using namespace zelk;
using namespace zelk::zelkcrypt;
using zelk::test::cryptPath;
using zelk::test::readFile;
using zelk::test::TempDir;

namespace {

const unsigned char kSalt[8] = {1, 2, 3, 4, 5, 6, 7, 8};

std::string base64OneLine(const std::string& data) {
    // EVP_EncodeBlock writes no line breaks and ends with a zero byte that its return value n does
    // not count, so building the string from n leaves that byte out.
    std::vector<unsigned char> out(EVP_ENCODE_LENGTH(data.size()) + 1);
    int n = EVP_EncodeBlock(out.data(), reinterpret_cast<const unsigned char*>(data.data()),
                            static_cast<int>(data.size()));
    return std::string(reinterpret_cast<char*>(out.data()), n);
}

// DES-EDE3-CBC of plain under the key and IV that EVP_BytesToKey (MD5, count
// 1) derives from password and salt; final padding checked or not.
std::string des3(const std::string& data, const std::string& password, bool encrypt, bool* paddingOk = nullptr) {
    unsigned char key[24], iv[8];
    // MD5 gives 16 bytes a round, so two rounds supply the 24 key bytes and the 8 bytes of IV. The
    // decrypting side has to use the same digest and count to get the same 32 bytes.
    EVP_BytesToKey(EVP_des_ede3_cbc(), EVP_md5(), kSalt, reinterpret_cast<const unsigned char*>(password.data()),
                   static_cast<int>(password.size()), 1, key, iv);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(ctx, EVP_des_ede3_cbc(), nullptr, key, iv, encrypt ? 1 : 0);
    std::string out(data.size() + 16, '\0');
    int n = 0, m = 0;
    EVP_CipherUpdate(ctx, reinterpret_cast<unsigned char*>(&out[0]), &n,
                     reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
    int ok = EVP_CipherFinal_ex(ctx, reinterpret_cast<unsigned char*>(&out[n]), &m);
    if (paddingOk != nullptr) *paddingOk = ok == 1;
    EVP_CIPHER_CTX_free(ctx);
    // After a failed final step the last block is left out, since decryption holds it back until
    // its padding is checked; n then covers the blocks before it. A good final step adds its m
    // bytes.
    out.resize(static_cast<size_t>(n + (ok == 1 ? m : 0)));
    return out;
}

// The salted format as `openssl enc -des3 -a -A -md md5` writes it, with a fixed salt.
std::string salted(const std::string& plain, const std::string& password) {
    // Eight bytes of magic, eight of salt, then the ciphertext. For an empty plaintext that is 8 +
    // 8 + 8 = 24 bytes, or 32 Base64 characters.
    return base64OneLine("Salted__" + std::string(reinterpret_cast<const char*>(kSalt), 8) +
                         des3(plain, password, true));
}

class Des3 : public ::testing::Test {
protected:
    // session comes before crypt because crypt is given its address: members are built in this
    // order and destroyed in reverse, so the session outlives its user.
    ZelkOpenSSL session;
    ZelkCrypt crypt{&session};
    TempDir dir;

    // Runs the decryption; returns its result and what it wrote to standard error.
    int run(const std::string& text, const std::string& out, const std::string& password, std::string* err) {
        ::testing::internal::CaptureStderr();
        int rc = crypt.DES3_decrypt(text, out, password);
        std::string e = ::testing::internal::GetCapturedStderr();
        if (err != nullptr) *err = e;
        return rc;
    }
};

}  // namespace

struct PlainCase {
    const char* name;
    std::string plain;
    std::string password;
};
// CTest test names carry the printed row: its name, not its bytes.
static void PrintTo(const PlainCase& c, std::ostream* os) { *os << c.name; }

class Des3Decrypts : public Des3, public ::testing::WithParamInterface<PlainCase> {};

TEST_P(Des3Decrypts, TheComputedFormat) {
    const PlainCase& c = GetParam();
    std::string err;
    ASSERT_EQ(run(salted(c.plain, c.password), dir.file("out"), c.password, &err), 0) << err;
    // Compared inside EXPECT_TRUE so that a mismatch does not print up to 30000 binary bytes.
    EXPECT_TRUE(readFile(dir.file("out")) == c.plain);
    EXPECT_EQ(err, "");
    EXPECT_EQ(ERR_peek_error(), 0u);
}

// The lambda takes the test name from the row. gtest accepts letters, digits and underscores
// there, so a name with spaces would be refused.
INSTANTIATE_TEST_SUITE_P(
    Table, Des3Decrypts,
    ::testing::Values(PlainCase{"Short", "Hallo Welt", "geheim"},
                      PlainCase{"Empty", "", "geheim"},
                      // A whole block of padding, removed again.
                      PlainCase{"MultipleOfEight", "12345678abcdefgh", "geheim"},
                      PlainCase{"EmptyPassword", "ohne Passwort", ""},
                      PlainCase{"Latin1Password", "Umlaut", "Gr\374\337e"},
                      // More than one read step of 8192 bytes.
                      PlainCase{"SeveralReadSteps", zelk::test::someBytes(30000, 9), "lang"}),
    [](const ::testing::TestParamInfo<PlainCase>& i) { return std::string(i.param.name); });

TEST_F(Des3, OpensslEncOutput) {
    // Committed output of `openssl enc -des3 -a -A -md md5 -pass pass:geheim` (tests/data/crypt/make.sh).
    std::string text = readFile(cryptPath("enc.b64"));
    ASSERT_EQ(run(text, dir.file("out"), "geheim", nullptr), 0);
    EXPECT_EQ(readFile(dir.file("out")), readFile(cryptPath("plain.txt")));

    // The committed sample above needs no tool and has been checked by now; from here on a machine
    // without the openssl command skips.
    if (!zelk::test::haveTool("openssl")) GTEST_SKIP() << "no openssl command";
    const std::string plain = zelk::test::someBytes(20000, 4);
    zelk::test::writeFile(dir.file("plain"), plain);
    std::string cmd = "openssl enc -des3 -a -A -md md5 -pass pass:Pass -in " + zelk::test::quoted(dir.file("plain")) +
                      " -out " + zelk::test::quoted(dir.file("enc")) + " 2>/dev/null";
    ASSERT_EQ(zelk::test::runCommand(cmd), 0);
    ASSERT_EQ(run(readFile(dir.file("enc")), dir.file("out2"), "Pass", nullptr), 0);
    EXPECT_TRUE(readFile(dir.file("out2")) == plain);
}

TEST_F(Des3, Failures) {
    const std::string plain = "drei Bloecke Klartext, bitte!!!";  // 31 bytes: 4 blocks with padding
    const std::string good = salted(plain, "geheim");
    // "falsch" with this salt fails the padding check (about 1 wrong key in 256 passes it).
    bool paddingOk = true;
    // The inner call encrypts under the right password, the outer one decrypts under the wrong
    // one. If the padding came out valid by chance, the wrong-password row below could not expect
    // bad decrypt, so the test stops here first.
    des3(des3(plain, "geheim", true), "falsch", false, &paddingOk);
    ASSERT_FALSE(paddingOk);

    // The newline after 12 characters splits otherwise good Base64, and Sauted__ keeps the length
    // of the real magic, so each of these two texts differs from good in one respect.
    std::string withBreak = good.substr(0, 12) + "\n" + good.substr(12);
    std::string badMagic = base64OneLine("Sauted__" + std::string(reinterpret_cast<const char*>(kSalt), 8) +
                                         des3(plain, "geheim", true));
    struct Row {
        const char* name;
        std::string text;
        std::string password;
        std::string message;
        long outLength;  // -1: no output file
    };
    std::vector<Row> rows = {
        {"wrong password", good, "falsch", "bad decrypt\n", 24},  // all but the last block
        {"line break in the text", withBreak, "geheim", "error reading input file\n", 0},
        {"bad magic", badMagic, "geheim", "bad magic number\n", 0},
        {"empty text", "", "geheim", "error reading input file\n", 0},
        {"too short", base64OneLine("Salted__1234"), "geheim", "error reading input file\n", 0},
    };
    // The rows share one output path. The first leaves 24 bytes, three of its four blocks, and the
    // next expects 0, so each run has to empty the file even when it fails before decrypting.
    for (const auto& row : rows) {
        std::string err;
        EXPECT_EQ(run(row.text, dir.file("out"), row.password, &err), 1) << row.name;
        // Only the start is compared, because OpenSSL's own error lines may follow the message.
        EXPECT_EQ(err.substr(0, row.message.size()), row.message) << row.name << ": " << err;
        EXPECT_EQ(zelk::test::fileMode(dir.file("out")) >= 0, true) << row.name;
        EXPECT_EQ(static_cast<long>(readFile(dir.file("out")).size()), row.outLength) << row.name;
        EXPECT_EQ(ERR_peek_error(), 0u) << row.name;
    }
}

TEST_F(Des3, OutputFolderMissing) {
    std::string err;
    std::string out = dir.file("nofolder/out");
    EXPECT_EQ(run(salted("x", "p"), out, "p", &err), 1);
    EXPECT_EQ(err.rfind(out + ": ", 0), 0u) << err;  // perror with the path
    EXPECT_EQ(zelk::test::fileMode(out), -1);
}

TEST_F(Des3, PasswordAndDataEndAtTheirFirstZeroByte) {
    std::string text = salted("Inhalt", "geh");
    std::string err;
    // The explicit lengths keep the zero bytes: 8 for the zero and garbage, 7 for geh, zero and
    // eim. Cut at the zero, the password is the geh that the text was encrypted with, and the
    // Base64 ends where its valid part ends.
    EXPECT_EQ(run(text + std::string("\0garbage", 8), dir.file("out"), std::string("geh\0eim", 7), &err), 0) << err;
    EXPECT_EQ(readFile(dir.file("out")), "Inhalt");
}

TEST(EncMain, RefusesWhatItDoesNotServe) {
    ZelkOpenSSL session;
    TempDir dir;
    std::string out = dir.file("out");
    struct Row {
        const char* name;
        std::vector<std::string> args;
    };
    std::vector<Row> rows = {
        {"no decryption", {"enc", "-des3", "-a", "-A", "-in", "x", "-pass", "pass:p", "-out", out}},
        {"unknown option", {"enc", "-des3", "-d", "-zzz", "-in", "x", "-pass", "pass:p", "-out", out}},
        {"option without value", {"enc", "-des3", "-d", "-a", "-A", "-in"}},
        {"no pass: source", {"enc", "-des3", "-d", "-a", "-A", "-in", "x", "-pass", "env:P", "-out", out}},
    };
    for (const auto& row : rows) {
        std::vector<char*> argv;
        // argv points into the strings of the row, so they must outlive the call; looping by value
        // here would leave dangling pointers.
        for (const auto& a : row.args) argv.push_back(const_cast<char*>(a.c_str()));
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(enc_main(static_cast<int>(argv.size()), argv.data()), 1) << row.name;
        std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_FALSE(err.empty()) << row.name;
    }
}

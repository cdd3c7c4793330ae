// The PSE wrappers: their folder conventions, own codes and the whole road a
// host walks through the exported functions, with tracing on.
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <sys/stat.h>

#include <zelkcrypt/capi.h>
#include <zelkcrypt/pse.h>
#include <zelkcrypt/zelkkey.h>
#include <zelkutil/files.h>
#include <zelkutil/logger.h>

#include "capitest.h"

using namespace zelk;
using namespace capitest;

namespace {

// Expected log texts are built as START plus ": " plus the paths of the call, so spacing counts:
// START has two blanks inside each star group, END has three before and after the word.
const std::string START = "* * *  START  * * *";
const std::string END = "* * *   END   * * *";

// ASSERT_EQ needs a void function and leaves only this helper. After a failed mkdir the calling
// test is marked failed but carries on.
void mkdirOrFail(const std::string& path) { ASSERT_EQ(::mkdir(path.c_str(), 0700), 0) << path; }

// The END line of a convention-A function carries its result.
void expectFrame(const zelk::testing::LogCapture& cap, const std::string& context, const std::string& start,
                 long code) {
    // Only the first and last line under the context are compared. If a function ran several
    // times, the START text is that of the first call and the code that of the last one.
    // P12_check_PSE runs three times in HostRoad with 0, 0x22000 and 0, and the 0 expected there
    // is the third result.
    const auto lines = linesOf(cap, context);
    // Has to be fatal, because front() and back() on an empty vector are undefined.
    ASSERT_GE(lines.size(), 2u) << context << "\n" << cap.dump();
    EXPECT_EQ(lines.front().message, start) << context;
    EXPECT_EQ(lines.back().message, END) << context;
    EXPECT_EQ(lines.back().code, code) << context;
}

// One long test on purpose of order: every step uses what an earlier one left on disk. The PIN
// change needs the created PSE, the envelope needs the exported certificate, and the log checks at
// the end count the calls made above them, so an added call can shift the expected line counts and
// last codes.
TEST(HostRoad, CreateCheckChangePinExportEnvelopeOpen) {
    const char* pin = "Alt#Pin-4711";
    const char* newPin = "Neu#Pin-0815";
    zelk::test::TempDir dir;
    const std::string parent = dir.path();
    const std::string pse = dir.file("PSE");
    const auto params = parameters();
    // The capture has to exist before the first exported call, otherwise the frame of
    // P12_create_PSE would be missing from the checks below.
    zelk::testing::LogCapture cap;

    // The wrapper gets the parent and makes the folder "PSE" in it. Fatal on failure, since
    // nothing below can work without the two files.
    ASSERT_EQ(P12_create_PSE(parent.c_str(), pin, &params), 0) << cap.dump();
    EXPECT_EQ(zelk::test::fileMode(pse), 0700);
    EXPECT_EQ(filesIn(pse), (std::vector<std::string>{"zelk_private.p12", "zelk_public.cer"}));
    EXPECT_TRUE(isZElK_PSE(parent.c_str()));
    // getPseType takes the PSE folder, isZElK_PSE just above takes its parent. Both paths exist
    // here, so mixing them up gives a wrong answer and not an error.
    EXPECT_EQ(getPseType(pse.c_str()), PSE_TYPE_ZELK);

    EXPECT_EQ(P12_check_PSE(parent.c_str(), pin), 0);
    EXPECT_EQ(P12_changePin_PSE(parent.c_str(), pin, newPin), 0);
    // The old PIN must now fail and the new one pass. Together the two checks show that the file
    // on disk was changed, not just that the change reported 0.
    EXPECT_EQ(P12_check_PSE(parent.c_str(), pin), 0x22000);
    EXPECT_EQ(P12_check_PSE(parent.c_str(), newPin), 0);

    const std::string exported = dir.file("exported.cer");
    EXPECT_EQ(P12_getX509_PSE(exported.c_str(), parent.c_str()), 0);
    // The export is a byte-for-byte copy of the stored certificate, with no PIN passed to the
    // call.
    EXPECT_EQ(zelk::test::readFile(exported), zelk::test::readFile(pse + "/zelk_public.cer"));
    EXPECT_TRUE(isX509bin(exported.c_str()));

    const std::string plain = dir.file("plain.txt"), env = dir.file("plain.p7"), back = dir.file("back.txt");
    // Mixed line ends, CRLF and then LF, would show up a text-mode conversion anywhere between
    // encrypting and decrypting.
    zelk::test::writeFile(plain, "Lohnsteuer-Anmeldung\r\nZeile 2\n");
    EXPECT_EQ(P7_envelopedEncrypt(plain.c_str(), env.c_str(), exported.c_str(), CERT_ENCODING_DER), 0);
    EXPECT_EQ(P7_envelopedDecrypt_PSE(env.c_str(), back.c_str(), pse.c_str(), newPin), 0);
    EXPECT_EQ(zelk::test::readFile(back), zelk::test::readFile(plain));
    // The old PIN again, for the failure path of decryption. The exact code, 0x121009, is checked
    // further down through the fourth log line.
    EXPECT_NE(P7_envelopedDecrypt_PSE(env.c_str(), dir.file("wrong.txt").c_str(), pse.c_str(), pin), 0);

    // Each exported call logged its frame; the PSE wrappers hold the facades' lines.
    {
        // This context has no "zelkcrypt::" in front, unlike those of the other wrappers.
        // P12_create below also yields exactly two lines, although P12_create_PSE logged two of
        // its own, so contexts are compared whole and not by prefix.
        const auto lines = linesOf(cap, "P12_create_PSE");
        ASSERT_EQ(lines.size(), 2u) << cap.dump();
        EXPECT_EQ(lines[0].message, START + ": " + parent);
        EXPECT_EQ(lines[1].message, END);
        EXPECT_EQ(lines[1].code, 0);
        const auto inner = linesOf(cap, "P12_create");
        ASSERT_EQ(inner.size(), 2u);
        // P12_create names the certificate first and puts blanks around the slash. P12_check below
        // joins its paths with a bare slash and names the certificate twice.
        EXPECT_EQ(inner[0].message, START + ": " + pse + "/zelk_public.cer / " + pse + "/zelk_private.p12");
    }
    expectFrame(cap, "zelkcrypt::P12_check_PSE", START + ": " + parent, 0);
    expectFrame(cap, "zelkcrypt::P12_check", START + ": " + pse + "/zelk_public.cer/" + pse + "/zelk_private.p12/" +
                                                 pse + "/zelk_public.cer",
                0);
    expectFrame(cap, "zelkcrypt::P12_changePin_PSE", START + ": " + parent, 0);
    expectFrame(cap, "zelkcrypt::P12_changePin", START + ": " + pse + "/zelk_private.p12", 0);
    expectFrame(cap, "zelkcrypt::P12_getX509_PSE", START + ": " + exported + "/" + parent, 0);
    expectFrame(cap, "zelkcrypt::P7_envelopedEncrypt", START, 0);
    {
        const auto lines = linesOf(cap, "zelkcrypt::P7_envelopedDecrypt_PSE");
        ASSERT_EQ(lines.size(), 4u) << cap.dump();
        EXPECT_EQ(lines[0].message, START);
        EXPECT_EQ(lines[1].message, END);
        EXPECT_EQ(lines[1].code, 0);
        EXPECT_EQ(lines[3].code, 0x121009);
    }
    // The yes/no answer is logged as a number, 1 for true.
    EXPECT_EQ(linesOf(cap, "zelkcrypt::isZElK_PSE").back().code, 1);

    // No line of the whole road holds either PIN.
    EXPECT_GT(cap.records().size(), 50u);
    EXPECT_TRUE(recordsHolding(cap, pin).empty()) << ::testing::PrintToString(recordsHolding(cap, pin));
    EXPECT_TRUE(recordsHolding(cap, newPin).empty()) << ::testing::PrintToString(recordsHolding(cap, newPin));
    // Searching for the tail alone also finds a line that holds just a part of the PIN, for
    // example one cut at the '#'.
    EXPECT_TRUE(recordsHolding(cap, "Pin-4711").empty());
    EXPECT_TRUE(recordsHolding(cap, "Pin-0815").empty());
    // Peeking reads the OpenSSL error queue without emptying it. Zero means that even the calls
    // that failed on a wrong PIN left no entry behind for the host's own OpenSSL use.
    EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST(P12CreatePse, ExistingEntryIsLeftAlone) {
    zelk::test::TempDir dir;
    const auto params = parameters();
    struct Case {
        bool folder;
        const char* message;
    };
    // File and folder give the same return code, 610201207. Only the logged message tells them
    // apart.
    for (const Case c : {Case{true, "PSE-Erzeugung: PSE existiert bereits als Ordner"},
                         Case{false, "PSE-Erzeugung: PSE existiert bereits als Datei"}}) {
        // A new parent for each case, because both need the name "PSE" for a different kind of
        // entry.
        zelk::test::TempDir parent;
        if (c.folder) {
            mkdirOrFail(parent.file("PSE"));
            zelk::test::writeFile(parent.file("PSE/keep"), "x");
        } else {
            zelk::test::writeFile(parent.file("PSE"), "keep");
        }
        // Created inside the loop so that the count of two lines starts from nothing for each
        // case.
        zelk::testing::LogCapture cap;
        EXPECT_EQ(P12_create_PSE(parent.path().c_str(), "123456", &params), 610201207);
        const auto lines = linesOf(cap, "P12_create_PSE");
        ASSERT_EQ(lines.size(), 2u) << cap.dump();
        EXPECT_EQ(lines[0].message, START + ": " + parent.path());
        EXPECT_EQ(lines[1].message, c.message);  // no END line on this return
        // The line carries 99 and not the returned 610201207, so on this path the result is known
        // to the caller but not to the log.
        EXPECT_EQ(lines[1].code, 99);
        if (c.folder) {
            EXPECT_EQ(filesIn(parent.file("PSE")), std::vector<std::string>{"keep"});
        } else {
            EXPECT_EQ(zelk::test::readFile(parent.file("PSE")), "keep");
        }
    }
}

TEST(P12CreatePse, FolderNotCreatable) {
    zelk::test::TempDir dir;
    const auto params = parameters();
    zelk::testing::LogCapture cap;
    // The parent itself is missing, and the call does not create it. It stops at making the PSE
    // folder.
    EXPECT_EQ(P12_create_PSE(dir.file("missing").c_str(), "123456", &params), 610201016);
    EXPECT_EQ(linesOf(cap, "P12_create_PSE").back().message, "PSE-Erzeugung: PSE-Ordner kann nicht erzeugt werden");
}

TEST(P12CreatePse, FailedCreationKeepsTheFolder) {
    zelk::test::TempDir dir;
    const auto params = parameters();
    zelk::testing::LogCapture cap;
    // Three characters are one too few for a PIN. The folder is made before this failure is
    // returned, and the call ends with a normal END line carrying the code, unlike the early
    // return for an existing entry.
    EXPECT_EQ(P12_create_PSE(dir.path().c_str(), "123", &params), 610201206);
    const auto lines = linesOf(cap, "P12_create_PSE");
    ASSERT_EQ(lines.size(), 2u) << cap.dump();
    EXPECT_EQ(lines[1].message, END);
    EXPECT_EQ(lines[1].code, 610201206);
    EXPECT_EQ(zelk::pathExists(dir.file("PSE")), 'd');
    // The folder left by the failed call now counts as an existing PSE. A host that retries with a
    // good PIN gets 610201207 until it removes the folder.
    EXPECT_EQ(P12_create_PSE(dir.path().c_str(), "123456", &params), 610201207);
}

// Folder layouts for the own codes of the wrappers; nothing cryptographic runs.
struct Layout {
    const char* name;
    // What is set up on disk before the calls. The file flags need pse to be set, since the files
    // are written inside that folder.
    bool parent, pse, privateFile, publicFile;
    // Expected return values. A changePin of -1 is no code but a mark that the change must
    // succeed, which the test then proves with a further check.
    int check, changePin, getX509;
};
// GoogleTest finds this by argument-dependent lookup and prints the row's name instead of the raw
// bytes of the struct.
void PrintTo(const Layout& l, std::ostream* os) { *os << l.name; }

// The first missing piece decides the code: ending 1 is the parent, 2 the PSE folder, 3 the file
// the function needs first. That is the private file for check and PIN change but the certificate
// for getX509, so "public_only" gives 0x20003, 0x40003 and 0. Ending 4 in "private_only" is the
// certificate, which the check misses only after finding the private file.
const std::vector<Layout> LAYOUTS = {
    {"no_parent", false, false, false, false, 0x20001, 0x40001, 0x80001},
    {"no_pse", true, false, false, false, 0x20002, 0x40002, 0x80002},
    {"empty_pse", true, true, false, false, 0x20003, 0x40003, 0x80003},
    {"public_only", true, true, false, true, 0x20003, 0x40003, 0},
    {"private_only", true, true, true, false, 0x20004, -1, 0x80003},
};

class PseLayout : public ::testing::TestWithParam<Layout> {};

TEST_P(PseLayout, OwnCodes) {
    const Layout& l = GetParam();
    zelk::test::TempDir dir;
    const std::string parent = l.parent ? dir.path() : dir.file("missing");
    if (l.pse) mkdirOrFail(dir.file("PSE"));
    // Copied into the temporary folder because the PIN change rewrites the file, and the fixture
    // has to keep its PIN for other tests.
    if (l.privateFile) zelk::test::writeFile(dir.file("PSE/zelk_private.p12"), fixture("keys/a.p12"));
    if (l.publicFile) zelk::test::writeFile(dir.file("PSE/zelk_public.cer"), fixture("keys/a.cert.der"));

    zelk::testing::LogCapture cap;
    EXPECT_EQ(P12_check_PSE(parent.c_str(), "123456"), l.check);
    // The wrapper logs a full frame on failure too, with its own code on the END line.
    expectFrame(cap, "zelkcrypt::P12_check_PSE", START + ": " + parent, l.check);
    // The PIN change does not look at the certificate file.
    if (l.changePin >= 0) {
        EXPECT_EQ(P12_changePin_PSE(parent.c_str(), "123456", "654321"), l.changePin);
    } else {
        // Works only if the fixture key was stored with "123456". The folder has no certificate in
        // this row, so the check with the new PIN takes it from the fixtures.
        EXPECT_EQ(P12_changePin_PSE(parent.c_str(), "123456", "654321"), 0);
        EXPECT_EQ(P12_check(fixturePath("keys/a.cert.der").c_str(), dir.file("PSE/zelk_private.p12").c_str(),
                            "654321"),
                  0);
    }
    const std::string out = dir.file("out.cer");
    EXPECT_EQ(P12_getX509_PSE(out.c_str(), parent.c_str()), l.getX509);
}

// The lambda puts the row name into the test name, so names must be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Pse, PseLayout, ::testing::ValuesIn(LAYOUTS),
                         [](const ::testing::TestParamInfo<Layout>& i) { return std::string(i.param.name); });

TEST(P12GetX509Pse, OverwritesAndNeedsNoPin) {
    zelk::test::TempDir dir;
    const std::string out = dir.file("out.cer");
    zelk::test::writeFile(out, "old content that is longer than nothing");
    const std::string keys = fixturePath("keys");
    // keys/ holds no "PSE"; take a parent that does.
    mkdirOrFail(dir.file("PSE"));
    zelk::test::writeFile(dir.file("PSE/zelk_public.cer"), fixture("keys/a.cert.der"));
    EXPECT_EQ(P12_getX509_PSE(out.c_str(), dir.path().c_str()), 0);
    // Equality with the fixture shows that the old content was replaced and not appended to.
    EXPECT_EQ(zelk::test::readFile(out), fixture("keys/a.cert.der"));
    // The source is complete here, so 0x80004 stands for the target that cannot be written.
    EXPECT_EQ(P12_getX509_PSE(dir.file("no/such/folder.cer").c_str(), dir.path().c_str()), 0x80004);
    EXPECT_EQ(P12_getX509_PSE(out.c_str(), keys.c_str()), 0x80002);
}

TEST(P7EnvelopedDecryptPse, TakesThePseFolderItself) {
    zelk::test::TempDir dir;
    const std::string plain = dir.file("p"), env = dir.file("e"), back = dir.file("b");
    zelk::test::writeFile(plain, "Daten");
    ASSERT_EQ(P7_envelopedEncrypt(plain.c_str(), env.c_str(), fixturePath("keys/a.cert.der").c_str(), 0), 0);
    // This PSE must hold the key that belongs to a.cert.der, as the envelope above was encrypted
    // for that certificate.
    const std::string pse = fixturePath("keys/pse_a");
    EXPECT_EQ(P7_envelopedDecrypt_PSE(env.c_str(), back.c_str(), pse.c_str(), FIXTURE_PIN), 0);
    EXPECT_EQ(zelk::test::readFile(back), "Daten");
    // The parent of a PSE is not the folder this function takes.
    EXPECT_EQ(P7_envelopedDecrypt_PSE(env.c_str(), back.c_str(), dir.path().c_str(), FIXTURE_PIN), 0x120002);
    // A path that does not exist gives 0x120001, while the existing folder without the PSE files
    // above gives 0x120002.
    EXPECT_EQ(P7_envelopedDecrypt_PSE(env.c_str(), back.c_str(), dir.file("none").c_str(), FIXTURE_PIN), 0x120001);
    // Inner result unchanged: a wrong PIN.
    EXPECT_EQ(P7_envelopedDecrypt_PSE(env.c_str(), back.c_str(), pse.c_str(), "falsch"), 0x121009);
}

}  // namespace

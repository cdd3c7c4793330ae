// Result-code texts, version texts and the diagnostic helpers.
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <zelkcrypt/capi.h>
#include <zelkutil/clock.h>

#include "capi/diagnose.h"
#include "loadorder.h"
#include "support/tempdir.h"

using namespace zelk;
using namespace zelk::zelkcrypt;

namespace {

// Result 0 means the code has an entry, -1 that it has none. The buffer is filled either way, with
// a fallback text for unknown codes. 0x20001, which P12_check_PSE returns for a missing parent, is
// among the codes without an entry.
struct TextRow {
    int code;
    // Umlauts are written as octal escapes, \374 for a small u umlaut, \366 for o and \304 for a
    // capital A, so the bytes do not depend on the encoding of this source. An octal escape ends
    // after three digits, so the letters that follow stay separate.
    const char* text;  // after the prefix, Windows-1252
    int result;
};

// A sample of the table: every group, the formatted row, the longest row and
// codes the table does not hold.
const std::vector<TextRow> TEXTS = {
    {0, "Kein Fehler", 0},
    {-1, "Unbekannter Fehler (init)", 0},
    {0x1000, "Lesen des X509-Zertifikates", 0},
    {0x10003, "PSE-Erzeugung: PSE-Ordner kann nicht erzeugt werden", 0},
    {0x11002, "Schl\374sselerzeugung: Ung\374ltige PIN (weniger als 4 Zeichen)", 0},
    {0x21001, "Schl\374sseltest: PKCS#12-Datei kann nicht ge\366ffnet werden", 0},
    {0x22003, "Schl\374sseltest: Token-Vergleich fehlgeschlagen", 0},
    {0x41000, "PIN-\304nderung", 0},
    {0x41007, "PIN-\304nderung: Die PIN muss mindestens 4 Zeichen lang sein!", 0},
    {0x81005, "Hole Zertifikat: X509-Datei kann nicht geschrieben werden", 0},
    {0x100001, "Fingerprint-Ermittlung: X509-Zertifikat kann nicht aus Datei eingelesen werden", 0},
    {0x41001, "Errorcode nicht bekannt", -1},
    {0x20001, "Errorcode nicht bekannt", -1},
    {610001001, "Errorcode nicht bekannt", -1},
};

TEST(TranslateZelkcryptRC, TextsAndResults) {
    for (const auto& row : TEXTS) {
        const std::string want = std::string("zelkcrypt: ") + row.text;
        char buf[300];
        // Goes in as the capacity and comes back as the text length without the terminator, so it
        // has to be set again for every row.
        unsigned int len = sizeof buf;
        EXPECT_EQ(translateZelkcryptRC(row.code, buf, &len), row.result) << std::hex << row.code;
        EXPECT_EQ(std::string(buf), want);
        EXPECT_EQ(len, want.size());
    }
}

TEST(TranslateZelkcryptRC, ByteLengths) {
    // Umlauts are single bytes.
    const std::vector<std::pair<int, unsigned int>> lengths = {{0, 22}, {0x41007, 69}, {0x100001, 89}};
    // The prefix "zelkcrypt: " has 11 bytes and "Kein Fehler" another 11, which gives 22. The text
    // for 0x41007 has 69 bytes with its umlaut as one byte; in UTF-8 it would be 70.
    for (const auto& [code, n] : lengths) {
        unsigned int len = 0;
        EXPECT_EQ(translateZelkcryptRC(code, nullptr, &len), -2);
        // A size query reports room for the terminator as well, hence n + 1.
        EXPECT_EQ(len, n + 1) << std::hex << code;
    }
}

TEST(TranslateZelkcryptRC, BufferRules) {
    struct Case {
        int code;
        unsigned int capacity;
        int result;
        // Has two meanings: the text length without terminator after a full copy, but the size
        // needed with terminator after -2. "Kein Fehler" thus gives 22 or 23.
        unsigned int lengthAfter;
        std::string content;  // buffer content up to the terminator
    };
    const std::string kein = "zelkcrypt: Kein Fehler";
    // 23 bytes are just enough for 22 characters and the terminator. With 22 the text is cut to 21
    // characters and still terminated, with 1 only the terminator fits, and with 0 nothing is
    // written. For unknown codes a short buffer comes first: the result is -2 and not -1, and 35
    // is the 34 bytes of the fallback text plus one.
    const std::vector<Case> cases = {
        {0, 23, 0, 22, kein},
        {0, 100, 0, 22, kein},
        {0, 22, -2, 23, kein.substr(0, 21)},
        {0, 1, -2, 23, ""},
        {0, 0, -2, 23, "untouched"},
        {0x41001, 10, -2, 35, "zelkcrypt"},
        {610001001, 10, -2, 35, "zelkcrypt"},
    };
    for (const auto& c : cases) {
        char buf[128];
        // A known content shows whether the call wrote at all, which matters for capacity 0.
        std::strcpy(buf, "untouched");
        unsigned int len = c.capacity;
        EXPECT_EQ(translateZelkcryptRC(c.code, buf, &len), c.result) << c.capacity;
        EXPECT_EQ(len, c.lengthAfter) << c.capacity;
        EXPECT_EQ(std::string(buf), c.content) << c.capacity;
    }
}

TEST(TranslateZelkcryptRC, AskForTheSizeThenFetch) {
    unsigned int len = 0;
    ASSERT_EQ(translateZelkcryptRC(0x41007, nullptr, &len), -2);
    // The reported size already includes the terminator, so the buffer needs no extra byte: 70
    // here, and the second call sets len back to 69.
    std::vector<char> buf(len);
    EXPECT_EQ(translateZelkcryptRC(0x41007, buf.data(), &len), 0);
    EXPECT_EQ(len, 69u);
    EXPECT_EQ(std::strlen(buf.data()), 69u);
}

TEST(TranslateZelkcryptRC, NullLengthCopiesTheWholeText) {
    char buf[300];
    // Leaves no zero byte in the buffer, so the length of 89 below proves that the call wrote the
    // terminator itself.
    std::memset(buf, 'x', sizeof buf);
    // Without a length there is no limit on the copy. The caller must supply a buffer that holds
    // the longest text, 89 bytes plus terminator in this sample.
    EXPECT_EQ(translateZelkcryptRC(0x100001, buf, nullptr), 0);
    EXPECT_EQ(std::strlen(buf), 89u);
    EXPECT_EQ(translateZelkcryptRC(12345, buf, nullptr), -1);
    EXPECT_STREQ(buf, "zelkcrypt: Errorcode nicht bekannt");
}

TEST(TranslateZelkcryptRC, NullBufferIsNeverWritten) {
    // 50 would be enough for the text, yet the result is -2: a null buffer makes the call a size
    // query whatever the capacity says.
    unsigned int len = 50;
    EXPECT_EQ(translateZelkcryptRC(0, nullptr, &len), -2);
    EXPECT_EQ(len, 23u);
    EXPECT_EQ(translateZelkcryptRC(0, nullptr, nullptr), -2);
}

TEST(Versions, Forms) {
    const ZelkSharedLibVersion product = getZelkSharedLibProductversion();
    const ZelkSharedLibVersion file = getZelkSharedLibFileversion();
    EXPECT_STREQ(product.version, ZELK_EXPECTED_PRODUCT_VERSION);
    EXPECT_TRUE(std::regex_match(product.version, std::regex("[0-9]+, [0-9]+, [0-9]+, [0-9]+"))) << product.version;
    // regex_match covers the whole string, so the last group is exactly one digit. That gives the
    // 15 characters checked below: 4 + 2 + 2 + 1 digits and three separators of two characters.
    EXPECT_TRUE(std::regex_match(file.version, std::regex("[0-9]{4}, [0-9]{2}, [0-9]{2}, [0-9]"))) << file.version;
    EXPECT_EQ(std::strlen(file.version), 15u);
}

TEST(Diagnose, Timestamps) {
    // Month, day and the smaller units have one digit here to show the zero padding: 6, 5 and 5
    // become 06, 05 and 06 with the hour 14 between them. The variant with milliseconds adds three
    // digits without a separator.
    zelk::testing::FixedClock clock(2020, 6, 5, 14, 5, 6, 789);
    EXPECT_EQ(getTimestamp(), "20200605140506");
    EXPECT_EQ(getTimestampMs(), "20200605140506789");
}

TEST(Diagnose, LoggerAndSetting) {
    EXPECT_NE(getZelkcryptLogger(), nullptr);
    // Compares pointers, so it must be the very same logger object and not just one of the same
    // category.
    EXPECT_EQ(getZelkcryptLogger(), load::compressionLogger);
    ::setenv("ZELK_LOG_QXCRYPT", "1", 1);
    EXPECT_TRUE(isLogQxcryptEnabled());
    ::setenv("ZELK_LOG_QXCRYPT", "", 1);
    // A variable that is set but empty counts as off. The changed answer also shows that the
    // environment is read again on each call and not kept from the first one.
    EXPECT_FALSE(isLogQxcryptEnabled());
}

// Collects the path lines in logging order. The whole text sits in the context field, so message,
// value and code have to be empty on each line, which is checked on the way.
std::vector<std::string> pathLines(const zelk::testing::LogCapture& cap) {
    std::vector<std::string> lines;
    for (const auto& r : cap.records()) {
        if (r.category != "zelkcrypt" || r.kind != LogKind::Log) continue;
        EXPECT_EQ(r.message, "");
        EXPECT_EQ(r.value, LOG_NO_VALUE);
        EXPECT_EQ(r.code, LOG_NO_VALUE);
        lines.push_back(r.context);
    }
    return lines;
}

TEST(Diagnose, LogPathInfo) {
    zelk::test::TempDir dir;
    const std::string d = dir.path();
    // No folder here holds more than one file and one subfolder, so the expected order does not
    // depend on the order in which the file system lists entries.
    zelk::test::writeFile(dir.file("f.txt"), "12345");
    ASSERT_EQ(::mkdir(dir.file("sub").c_str(), 0700), 0);
    zelk::test::writeFile(dir.file("sub/g"), "1");
    ASSERT_EQ(::mkdir(dir.file("sub/deeper").c_str(), 0700), 0);

    zelk::testing::LogCapture cap;
    logPathInfo(dir.file("nothing"), false);
    logPathInfo(dir.file("f.txt"), false);
    EXPECT_EQ(pathLines(cap), (std::vector<std::string>{"Datei '" + d + "/nothing' existiert nicht",
                                                        "Datei '" + d + "/f.txt' existiert mit 5 Bytes"}));
    cap.clear();
    // Without the flag only the folder's direct entries are counted and listed, files before
    // subfolders. "sub" gets a single line, and its own content is not looked at.
    logPathInfo(d, false);
    EXPECT_EQ(pathLines(cap),
              (std::vector<std::string>{"Verzeichnis '" + d + "' existiert mit 1 Unterverzeichnissen und 1 Dateien",
                                        "Datei '" + d + "/f.txt' existiert mit 5 Bytes",
                                        "Unterverzeichnis '" + d + "/sub'"}));
    cap.clear();
    // The flag goes down one level only: "sub" is now listed in full, while "sub/deeper" gets just
    // the short line that "sub" had before.
    logPathInfo(d, true);
    EXPECT_EQ(pathLines(cap),
              (std::vector<std::string>{
                  "Verzeichnis '" + d + "' existiert mit 1 Unterverzeichnissen und 1 Dateien",
                  "Datei '" + d + "/f.txt' existiert mit 5 Bytes",
                  "Verzeichnis '" + d + "/sub' existiert mit 1 Unterverzeichnissen und 1 Dateien",
                  "Datei '" + d + "/sub/g' existiert mit 1 Bytes",
                  "Unterverzeichnis '" + d + "/sub/deeper'",
              }));
}

// The test assigns none of these values, so they must have been filled before its body runs. C++
// does not fix the order in which globals of different source files are set up, so a start-up
// dependency would show here as a null pointer or a wrong text.
TEST(LoadOrder, ServiceFetchedAtLoad) {
    ASSERT_NE(load::utilService, nullptr);
    EXPECT_EQ(load::utilService->getId(), 0);
    EXPECT_EQ(load::START_TEXT, "* * *  START  * * *");
    EXPECT_EQ(load::END_TEXT, "* * *   END   * * *");
    EXPECT_NE(load::capiLogger, nullptr);
    EXPECT_EQ(load::capiLogger->getCategory(), "zelk.crypt");
}

}  // namespace

// Privacy-enhanced messages and decompression of QVantorAdapter against the
// scripted token library.
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include <zelkcrypt/qvantoradapter.h>
#include <zelkutil/files.h>
#include <zelkutil/logger.h>

#include "fakeqvantor.h"
#include "support/tempdir.h"

using namespace zelk;
using namespace zelk::zelkcrypt;
using zelk::testing::LogCapture;

namespace {

// Exactly 40 characters without the NUL, which is why the tests pass 40 as the length of a minimal
// message.
const char kHeader[] = "-----BEGIN PRIVACY-ENHANCED MESSAGE-----";
// Text for a null info argument; openOvk, readOvkInfo and closeOvk share it.
const char kInvalid[] = "Eingabeparameter ungueltig: info darf nicht NULL sein";

// Gives each test a freshly reset fake library, a log capture and a leak check at the end. The
// adapter comes from getInstance and is not released here.
class OvkAdapter : public ::testing::Test {
protected:
    void SetUp() override {
        // The fake's state is one global for the whole process. Without the reset, call counts and
        // scripted results of an earlier test would leak into this one.
        fake::reset();
        adapter = QVantorAdapter::getInstance();
        ASSERT_NE(adapter, nullptr);
    }
    // outstanding counts buffers the fake handed out and has not got back, so failure paths are
    // checked for leaks too, without a line in the test itself.
    void TearDown() override { EXPECT_EQ(fake::state.outstanding, 0) << "library memory not given back"; }
    // Returns copies of the log lines of one context, in captured order. Records of another kind,
    // such as trace, are dropped, so that size checks count real log lines only.
    std::vector<LogRecord> at(const std::string& context) const {
        std::vector<LogRecord> lines;
        for (const LogRecord& r : cap.withContext(context)) {
            if (r.kind == LogKind::Log) lines.push_back(r);
        }
        return lines;
    }
    // An opened message over kHeader.
    QVantorOvkInfo* open() {
        // Uses EXPECT because the fatal ASSERT macros need a function returning void. The caller
        // has to pass the result to closeOvk.
        QVantorOvkInfo* info = nullptr;
        EXPECT_EQ(adapter->openOvk(&info, kHeader, 40), 0);
        return info;
    }

    const QVantorAdapter* adapter = nullptr;
    LogCapture cap;
};

}  // namespace

TEST_F(OvkAdapter, HeaderCheckBeforeTheLibrary) {
    char buf[41];
    std::memcpy(buf, kHeader, 40);
    buf[40] = 'X';  // not terminated after the 40 bytes
    // Starts as a non-null pointer, so the null check after the refused call proves that openOvk
    // clears it.
    QVantorOvkInfo* info = reinterpret_cast<QVantorOvkInfo*>(&buf);
    // One byte short of the 40-byte header: refused as a bad message, not as a bad argument, and
    // before qvantReadOvk is called.
    EXPECT_EQ(adapter->openOvk(&info, buf, 39), 610201109);
    EXPECT_EQ(info, nullptr);
    EXPECT_EQ(fake::state.calls[fake::READ_OVK], 0);
    // Now the length is sufficient but byte 3 is wrong, so it is the comparison of the header that
    // must refuse the text.
    buf[3] = '+';
    EXPECT_EQ(adapter->openOvk(&info, buf, 41), 610201109);
    EXPECT_EQ(fake::state.calls[fake::READ_OVK], 0);
    EXPECT_TRUE(at("QVantorAdapter::openOvk").empty()) << cap.dump();  // no log line, only trace
    EXPECT_TRUE(at("qvantor: readOvk").empty());

    // Repairs the header. buf[40] still holds 'X', so a text handed on without its own terminator
    // would show up as a length other than 40.
    buf[3] = '-';
    ASSERT_EQ(adapter->openOvk(&info, buf, 40), 0);
    EXPECT_EQ(fake::state.calls[fake::READ_OVK], 1);
    // The library got exactly the 40 bytes, terminated.
    EXPECT_EQ(fake::state.lastOvkTextLength, 40);
    EXPECT_EQ(adapter->closeOvk(info), 0);
    EXPECT_EQ(fake::state.calls[fake::FREE_OVK], 1);
}

TEST_F(OvkAdapter, OpenArgumentsAndLibraryFailure) {
    QVantorOvkInfo* info = nullptr;
    EXPECT_EQ(adapter->openOvk(nullptr, kHeader, 40), 610001222);
    EXPECT_TRUE(cap.contains(kInvalid));
    EXPECT_EQ(adapter->openOvk(&info, nullptr, 40), 610001222);
    // Length 0 counts as missing input: it gives the same code and, as the next check shows, the
    // same text as a null pointer.
    EXPECT_EQ(adapter->openOvk(&info, kHeader, 0), 610001222);
    EXPECT_EQ(at("QVantorAdapter::openOvk").back().message, "Eingabeparameter ungueltig: input darf nicht NULL sein");
    EXPECT_EQ(at("QVantorAdapter::openOvk").back().code, LOG_NO_VALUE);

    fake::state.result[fake::READ_OVK] = QVANT_E_OVK_FORMAT;
    // Non-null again, this time to show that info is also cleared when the failure comes from the
    // library instead of the header check.
    info = reinterpret_cast<QVantorOvkInfo*>(&info);
    EXPECT_EQ(adapter->openOvk(&info, kHeader, 40), 610201109);
    EXPECT_EQ(info, nullptr);
    auto lines = at("qvantor: readOvk");
    // One line only, with the adapter's own text and the library's raw code; the mapped code
    // 610201109 is what the caller gets.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].message, "Fehler beim Einlesen der OVK-Datei");
    EXPECT_EQ(lines[0].code, QVANT_E_OVK_FORMAT);
}

TEST_F(OvkAdapter, OpenFile) {
    zelk::test::TempDir dir;
    zelk::test::writeFile(dir.file("empty.ovk"), "");
    zelk::test::writeFile(dir.file("msg.ovk"), std::string(kHeader) + "\nrest");
    QVantorOvkInfo* info = nullptr;
    // An empty file and a missing one are not told apart: both give 610201108, and the library is
    // not asked.
    EXPECT_EQ(adapter->openOvkFile(&info, dir.file("empty.ovk").c_str()), 610201108);
    EXPECT_EQ(adapter->openOvkFile(&info, dir.file("missing.ovk").c_str()), 610201108);
    EXPECT_EQ(fake::state.calls[fake::READ_OVK], 0);
    EXPECT_EQ(adapter->openOvkFile(&info, nullptr), 610001222);
    EXPECT_EQ(at("QVantorAdapter::openOvkFile").back().message,
              "Eingabeparameter ungueltig: ovk_file muss angegeben werden");
    EXPECT_EQ(adapter->openOvkFile(nullptr, "x"), 610001222);

    ASSERT_EQ(adapter->openOvkFile(&info, dir.file("msg.ovk").c_str()), 0);
    // 40 header bytes plus the 5 of "\nrest" make 45, so the whole file reached the library.
    EXPECT_EQ(fake::state.lastOvkTextLength, 45);
    EXPECT_EQ(adapter->closeOvk(info), 0);  // frees the file's bytes (the leak check sees it)

    // The file was read before the library refuses it, so this takes the path where openOvkFile
    // fails late; info must come back null.
    fake::state.result[fake::READ_OVK] = 22;
    EXPECT_EQ(adapter->openOvkFile(&info, dir.file("msg.ovk").c_str()), 610201122);
    EXPECT_EQ(info, nullptr);
}

TEST_F(OvkAdapter, ReadInfoFields) {
    // Zeroes the whole block, so whatever a field shows below was put there by this test.
    for (int i = 0; i < QVANT_OVK_INFO_SIZE; ++i) fake::state.ovkInfo[i] = 0;
    // Field 2 starts at 1024 and is 256 wide, so field 3 starts at 1024 + 256 = 1280.
    std::memcpy(fake::state.ovkInfo + 1280, "4", 1);  // field 3, width 3
    std::memset(fake::state.ovkInfo + 2647, 'D', 20);  // field 16 full: no NUL
    // The 16 bytes are 11 of name, a NUL and 4 of "Rest". The tail lies inside field 2 and must
    // not reach the caller.
    std::memcpy(fake::state.ovkInfo + 1024, "CN=Absender\0Rest", 16);
    QVantorOvkInfo* info = open();
    ASSERT_NE(info, nullptr);

    char buf[300];
    // The filler makes visible which bytes readOvkInfo writes.
    std::memset(buf, 'Z', sizeof buf);
    // A field needs its width plus one byte for the NUL. Field 3 is 3 wide, so a buffer of 3 is
    // refused before anything is written.
    EXPECT_EQ(adapter->readOvkInfo(info, 3, buf, 3), 610001222);
    EXPECT_EQ(buf[0], 'Z');  // untouched
    ASSERT_EQ(adapter->readOvkInfo(info, 3, buf, 4), 0);
    EXPECT_EQ(std::memcmp(buf, "4\0\0\0", 4), 0);
    EXPECT_EQ(buf[4], 'Z');  // width + 1 bytes only

    // buf[20] still holds 'Z' from the fill above, and the field itself has no NUL, so the string
    // can end after 20 characters only if the adapter terminates it.
    ASSERT_EQ(adapter->readOvkInfo(info, 16, buf, 21), 0);
    EXPECT_EQ(std::string(buf), std::string(20, 'D'));
    ASSERT_EQ(adapter->readOvkInfo(info, 2, buf, 257), 0);
    EXPECT_EQ(std::string(buf), "CN=Absender");
    // The name occupies indexes 0 to 10. From 11 on the buffer must be zero up to index 256, which
    // also shows that "Rest" was not copied.
    for (int i = 11; i < 257; ++i) ASSERT_EQ(buf[i], '\0') << i;

    // Valid field numbers run from 1 to 16. The ones just outside give the general failure, not
    // the code for bad arguments, although the buffer is large enough.
    EXPECT_EQ(adapter->readOvkInfo(info, 0, buf, 300), 610001001);
    EXPECT_EQ(adapter->readOvkInfo(info, 17, buf, 300), 610001001);
    EXPECT_EQ(adapter->readOvkInfo(nullptr, 1, buf, 300), 610001222);
    EXPECT_EQ(at("QVantorAdapter::readOvkInfo").back().message, kInvalid);
    adapter->closeOvk(info);
    EXPECT_EQ(adapter->closeOvk(nullptr), 610001222);
}

TEST_F(OvkAdapter, DecryptHandsOutMallocCopy) {
    QVantorOvkInfo* info = open();
    unsigned char* out = nullptr;
    int len = 0;
    ASSERT_EQ(adapter->decryptOvk(7, "123456", info, &out, &len), 0);
    // The string is built from len, so the check does not rely on a NUL after the plaintext.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), static_cast<size_t>(len)), "Klartext");
    std::free(out);  // malloc memory of the adapter
    EXPECT_EQ(fake::state.calls[fake::FREE], 1);  // the library's buffer went back
    adapter->closeOvk(info);
}

// The mend: 35 (the originator's signature does not verify) ends the
// operation; the plaintext the library delivered is given back, not out.
TEST_F(OvkAdapter, UnverifiedMessageIsRefused) {
    QVantorOvkInfo* info = open();
    fake::state.result[fake::DECRYPT_OVK] = QVANT_E_OVK_VERIFY;
    // Makes the fake deliver plaintext along with the error, the case in which a careless caller
    // would either use it or leak it.
    fake::state.bufferOnFailure = true;
    // out and len start with recognisable values, so the checks below can tell "left alone" from
    // "set to null and zero".
    unsigned char sentinel = 0;
    unsigned char* out = &sentinel;
    int len = -5;
    EXPECT_EQ(adapter->decryptOvk(7, "123456", info, &out, &len), 610201109);
    EXPECT_EQ(out, &sentinel);
    EXPECT_EQ(len, -5);
    // The refused plaintext was returned to the library, exactly once.
    EXPECT_EQ(fake::state.calls[fake::FREE], 1);
    auto lines = at("qvantor: decryptOvk");
    // The library's error text comes first, then the adapter's own verdict; both lines carry the
    // raw code 35, while the caller sees 610201109.
    ASSERT_EQ(lines.size(), 2u) << cap.dump();
    EXPECT_EQ(lines[0].message, "fake error text");
    EXPECT_EQ(lines[0].code, 35);
    EXPECT_EQ(lines[1].message, "OVK-Signatur ungueltig (E_OVK_VERIFY): Klartext wird verworfen");
    EXPECT_EQ(lines[1].code, 35);
    EXPECT_FALSE(cap.contains("wird ignoriert"));

    // 34 maps to the same returned code as 35, here without a buffer from the library, so there is
    // nothing to give back.
    fake::state.result[fake::DECRYPT_OVK] = 34;
    fake::state.bufferOnFailure = false;
    EXPECT_EQ(adapter->decryptOvk(7, "123456", info, &out, &len), 610201109);
    EXPECT_EQ(out, &sentinel);
    EXPECT_EQ(adapter->decryptOvk(7, "123456", nullptr, &out, &len), 610001222);
    EXPECT_EQ(at("QVantorAdapter::decryptOvk").back().message,
              "Eingabeparameter ungueltig: Das OVK-Info Objekt muss uebergeben werden");
    adapter->closeOvk(info);
}

TEST_F(OvkAdapter, DecompressFile) {
    zelk::test::TempDir dir;
    zelk::test::writeFile(dir.file("in"), "nicht komprimiert");
    EXPECT_EQ(adapter->decompress(nullptr, "x"), 610001222);
    EXPECT_EQ(at("QVantorAdapter::decompress").back().message,
              "Eingabeparameter ungueltig: inFile und outFile muessen uebergeben werden");

    // "Not compressed" is not an error for the caller: the adapter copies the input to the output
    // path and returns 0.
    fake::state.result[fake::DECOMPRESS] = QVANT_E_NOT_COMPRESSED;
    // Drops the line of the refused call above, so that the count of two covers this call alone.
    cap.clear();
    EXPECT_EQ(adapter->decompress(dir.file("in").c_str(), dir.file("out").c_str()), 0);
    EXPECT_EQ(zelk::test::readFile(dir.file("out")), "nicht komprimiert");
    auto lines = at("QVantorAdapter::decompress");
    ASSERT_EQ(lines.size(), 2u) << cap.dump();
    EXPECT_EQ(lines[0].message, "fake error text");
    EXPECT_EQ(lines[0].code, 36);
    EXPECT_EQ(lines[1].message, "qvantor: Datei wahrscheinlich nicht komprimiert");
    EXPECT_EQ(lines[1].code, 36);
    // The copy fails: 36 stays and maps to the general failure.
    EXPECT_EQ(adapter->decompress(dir.file("in").c_str(), dir.file("no/out").c_str()), 610001001);

    // Unlike 36, this code is a real failure: there is no fallback to copying, and it is returned
    // as 610201125.
    fake::state.result[fake::DECOMPRESS] = 25;
    EXPECT_EQ(adapter->decompress(dir.file("in").c_str(), dir.file("out").c_str()), 610201125);
    fake::state.result[fake::DECOMPRESS] = 0;
    cap.clear();
    EXPECT_EQ(adapter->decompress(dir.file("in").c_str(), dir.file("out").c_str()), 0);
    lines = at("QVantorAdapter::decompress");
    ASSERT_EQ(lines.size(), 1u);  // the (empty) text, logged on success too
    EXPECT_EQ(lines[0].code, 0);
}

// The memory form of decompress goes through files in a folder of its own below
// ZELK_BASIS_TEMP_DIR. Pointing that variable at an empty folder lets the test see anything left
// behind.
TEST_F(OvkAdapter, DecompressMemoryUsesAnOwnerOnlyFolderThatGoesAway) {
    zelk::test::TempDir base;
    ::setenv("ZELK_BASIS_TEMP_DIR", base.path().c_str(), 1);
    std::memcpy(fake::state.decompressed, "entpackt", 8);
    fake::state.decompressedLength = 8;
    const unsigned char data[3] = {0x1f, 0x9d, 0x90};
    unsigned char* out = nullptr;
    int len = 0;
    ASSERT_EQ(adapter->decompress(data, 3, &out, &len), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), static_cast<size_t>(len)), "entpackt");
    std::free(out);
    // The fake notes the mode while qvantDecompress runs, since the folder no longer exists once
    // the adapter returns.
    EXPECT_EQ(fake::state.dirMode, 0700);
    EXPECT_TRUE(DirReader(base.path(), "*").getDirectories().empty());

    // Failure of the library, and input that is not compressed (length 0).
    fake::state.result[fake::DECOMPRESS] = 25;
    // The old pointer was freed above. Starting from null shows that the failing call hands out no
    // buffer.
    out = nullptr;
    EXPECT_EQ(adapter->decompress(data, 3, &out, &len), 610201125);
    EXPECT_EQ(out, nullptr);
    EXPECT_TRUE(DirReader(base.path(), "*").getDirectories().empty());
    fake::state.result[fake::DECOMPRESS] = QVANT_E_NOT_COMPRESSED;
    // Length 0 is valid input as long as the data pointer is set. The result is success with len 0
    // and no buffer, so callers must accept a null out after a 0.
    ASSERT_EQ(adapter->decompress(data, 0, &out, &len), 0);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(out, nullptr);
    // The success, the failure and the empty input each reached the library; empty input is not
    // answered by a shortcut.
    EXPECT_EQ(fake::state.calls[fake::DECOMPRESS], 3);
    EXPECT_TRUE(DirReader(base.path(), "*").getDirectories().empty());
    EXPECT_TRUE(DirReader(base.path(), "*").getFiles().empty());

    // Negative lengths are refused, which puts the lower limit at the 0 accepted above.
    EXPECT_EQ(adapter->decompress(data, -1, &out, &len), 610001222);
    EXPECT_TRUE(cap.contains("Eingabeparameter ung\374ltig: Eingabedaten nicht vorhanden oder ungueltige Laenge der Daten"));
    EXPECT_EQ(adapter->decompress(nullptr, 3, &out, &len), 610001222);
    EXPECT_EQ(adapter->decompress(data, 3, nullptr, &len), 610001222);
    EXPECT_TRUE(cap.contains("Eingabeparameter ung\374ltig: Speicherbereich fuer Uebergabe der Laenge und/oder des "
                             "Puffers der dekomprimierten Daten fehlt"));

    ::setenv("ZELK_BASIS_TEMP_DIR", base.file("missing").c_str(), 1);
    // The parent folder is missing, so the working folder cannot be made, and the general failure
    // is returned.
    EXPECT_EQ(adapter->decompress(data, 3, &out, &len), 610001001);
    EXPECT_TRUE(cap.contains("Erzeugen des temporaeren Verzeichnisses fehlgeschlagen"));
    ::unsetenv("ZELK_BASIS_TEMP_DIR");
}

// Failure texts name no code: value and code of the line are LOG_NO_VALUE,
// the code is only returned.
TEST_F(OvkAdapter, FailureTextsCarryNoCode) {
    zelk::test::TempDir base;
    QVantorOvkInfo* info = nullptr;
    unsigned char* out = nullptr;
    int len = 0;
    char buf[8];
    // One refused call per row. The calls are plain function pointers, to which only lambdas
    // without captures convert, so everything a row may need, including the base path, is passed
    // as a parameter.
    struct Row {
        const char* context;
        const char* message;
        int expected;
        zelk_fehlercode (*call)(const QVantorAdapter*, QVantorOvkInfo**, unsigned char**, int*, char*,
                                const std::string&);
    } rows[] = {
        {"QVantorAdapter::openOvk", kInvalid, 610001222,
         [](const QVantorAdapter* a, QVantorOvkInfo**, unsigned char**, int*, char*, const std::string&) {
             return a->openOvk(nullptr, kHeader, 40);
         }},
        {"QVantorAdapter::openOvk", "Eingabeparameter ungueltig: input darf nicht NULL sein", 610001222,
         [](const QVantorAdapter* a, QVantorOvkInfo** i, unsigned char**, int*, char*, const std::string&) {
             return a->openOvk(i, nullptr, 40);
         }},
        {"QVantorAdapter::openOvkFile", "Eingabeparameter ungueltig: ovk_file muss angegeben werden", 610001222,
         [](const QVantorAdapter* a, QVantorOvkInfo** i, unsigned char**, int*, char*, const std::string&) {
             return a->openOvkFile(i, nullptr);
         }},
        {"QVantorAdapter::readOvkInfo", kInvalid, 610001222,
         [](const QVantorAdapter* a, QVantorOvkInfo**, unsigned char**, int*, char* b, const std::string&) {
             return a->readOvkInfo(nullptr, 1, b, 8);
         }},
        {"QVantorAdapter::decryptOvk", "Eingabeparameter ungueltig: Das OVK-Info Objekt muss uebergeben werden",
         610001222,
         [](const QVantorAdapter* a, QVantorOvkInfo**, unsigned char** o, int* l, char*, const std::string&) {
             return a->decryptOvk(7, "123456", nullptr, o, l);
         }},
        {"QVantorAdapter::closeOvk", kInvalid, 610001222,
         [](const QVantorAdapter* a, QVantorOvkInfo**, unsigned char**, int*, char*, const std::string&) {
             return a->closeOvk(nullptr);
         }},
        {"QVantorAdapter::decompress", "Eingabeparameter ungueltig: inFile und outFile muessen uebergeben werden",
         610001222,
         [](const QVantorAdapter* a, QVantorOvkInfo**, unsigned char**, int*, char*, const std::string&) {
             return a->decompress("in", nullptr);
         }},
        {"QVantorAdapter::decompress_mem",
         "Eingabeparameter ung\374ltig: Eingabedaten nicht vorhanden oder ungueltige Laenge der Daten", 610001222,
         [](const QVantorAdapter* a, QVantorOvkInfo**, unsigned char** o, int* l, char*, const std::string&) {
             // Only the data pointer is wrong here; the out pointers are valid, so the text about
             // the input is the one to expect.
             return a->decompress(nullptr, 1, o, l);
         }},
        {"QVantorAdapter::decompress_mem",
         "Eingabeparameter ung\374ltig: Speicherbereich fuer Uebergabe der Laenge und/oder des Puffers der "
         "dekomprimierten Daten fehlt",
         610001222,
         [](const QVantorAdapter* a, QVantorOvkInfo**, unsigned char** o, int*, char*, const std::string&) {
             // Real data with a length of 1, so that the missing length pointer is the only thing
             // to complain about.
             const unsigned char d[1] = {0};
             return a->decompress(d, 1, o, nullptr);
         }},
        {"QVantorAdapter::decompress_mem", "Erzeugen des temporaeren Verzeichnisses fehlgeschlagen", 610001001,
         [](const QVantorAdapter* a, QVantorOvkInfo**, unsigned char** o, int* l, char*, const std::string& b) {
             ::setenv("ZELK_BASIS_TEMP_DIR", (b + "/missing").c_str(), 1);
             const unsigned char d[1] = {0};
             // The code is kept in rc so that the variable can be unset before returning;
             // otherwise later calls would still look for the missing folder.
             zelk_fehlercode rc = a->decompress(d, 1, o, l);
             ::unsetenv("ZELK_BASIS_TEMP_DIR");
             return rc;
         }},
    };
    for (const Row& r : rows) {
        // Contexts repeat between rows, for example decompress_mem, so without clearing, the line
        // of an earlier row would be counted again.
        cap.clear();
        EXPECT_EQ(r.call(adapter, &info, &out, &len, buf, base.path()), r.expected) << r.message;
        auto lines = at(r.context);
        // Must be fatal: the checks below index lines[0], which does not exist if nothing was
        // logged.
        ASSERT_EQ(lines.size(), 1u) << r.message << cap.dump();
        EXPECT_EQ(lines[0].message, r.message);
        EXPECT_EQ(lines[0].value, LOG_NO_VALUE) << r.message;
        EXPECT_EQ(lines[0].code, LOG_NO_VALUE) << r.message;
    }
    // All rows fail before the library is reached, including the one that cannot make its folder.
    EXPECT_EQ(fake::state.calls[fake::READ_OVK], 0);
    EXPECT_EQ(fake::state.calls[fake::DECOMPRESS], 0);
}

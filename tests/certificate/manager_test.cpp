// The handle table: kinds by key-store type, numbering and reuse of numbers.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <zelkcrypt/zelkcertmanager.h>
#include <zelkcrypt/zelkcertpoz.h>
#include <zelkcrypt/zelkcertsez.h>
#include <zelkutil/exceptions.h>
#include <zelkutil/fehlercode.h>

#include "certtest.h"

using namespace zelk;
using namespace zelk::zelkcrypt;
using namespace certtest;

namespace {

// Checks the one table that turns key-store paths into handles: which number a handle gets, when a
// number is free again and which kind of handle a path leads to. The expected numbers are
// absolute, so each test needs an empty table at its start, although the table is a single shared
// instance. A failed creation shows either as a return code or as a ZelkException; in both cases
// the caller's pointer ends up null and the number stays available.
const ZElKCertManager* table() { return ZElKCertManager::getInstance(); }

// Opens the same folder at each call and still gets a separate handle each time. 0 means failure
// and cannot be confused with a handle, since numbers begin at 1.
unsigned long newHandle() {
    ZElKCert* c = create(keyFile("pse_a"));
    return c != nullptr ? c->getHandle() : 0;
}

}  // namespace

TEST(HandleTable, OneInstance) {
    ASSERT_NE(table(), nullptr);
    EXPECT_EQ(table(), ZElKCertManager::getInstance());
}

TEST(HandleTable, NumbersStartAtOneAndCount) {
    EXPECT_EQ(table()->getCertificate(0), nullptr);
    EXPECT_FALSE(table()->releaseCertificate(0));
    EXPECT_EQ(newHandle(), 1u);
    EXPECT_EQ(newHandle(), 2u);
    EXPECT_EQ(newHandle(), 3u);
    for (unsigned long h : {1ul, 2ul, 3ul}) {
        ZElKCert* c = table()->getCertificate(h);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->getHandle(), h);
    }
    EXPECT_EQ(table()->getCertificate(4), nullptr);
    EXPECT_FALSE(table()->releaseCertificate(4));
}

TEST(HandleTable, ReleasedNumberIsReused) {
    for (int i = 0; i < 3; ++i) newHandle();
    // Of 1, 2 and 3 the middle one goes. The next handle fills the gap as 2, and the one after it
    // goes to the end as 4.
    EXPECT_TRUE(table()->releaseCertificate(2));
    EXPECT_EQ(table()->getCertificate(2), nullptr);
    EXPECT_FALSE(table()->releaseCertificate(2));  // released twice
    EXPECT_EQ(newHandle(), 2u);
    EXPECT_EQ(newHandle(), 4u);
}

TEST(HandleTable, SmallestReleasedNumberFirst) {
    for (int i = 0; i < 4; ++i) newHandle();
    EXPECT_TRUE(table()->releaseCertificate(3));
    // Released as 3, then 2, but given out again as 2, then 3: the smallest free number wins, not
    // the order of release. With no gap left, the next one is 5.
    EXPECT_TRUE(table()->releaseCertificate(2));
    EXPECT_EQ(newHandle(), 2u);
    EXPECT_EQ(newHandle(), 3u);
    EXPECT_EQ(newHandle(), 5u);
}

TEST(HandleTable, KindFollowsTheKeyStoreType) {
    ZElKCert* sez = create(keyFile("pse_a"));
    ZElKCert* poz = create(keyFile("a.p12"));  // a file: a key store of the token library
    ASSERT_TRUE(sez != nullptr && poz != nullptr);
    EXPECT_EQ(sez->getCertType(), "SEZ-openssl");
    EXPECT_EQ(poz->getCertType(), "POZ");
    // Compares addresses, not texts: getCertType must return a reference to the very string that
    // ID() returns.
    EXPECT_EQ(&poz->getCertType(), &ZElKCertPOZ::ID());
}

TEST(HandleTable, UnusableFoldersUseNoNumber) {
    zelk::test::TempDir dir;
    std::string empty = dir.file("empty");
    std::string other = dir.file("other");
    ASSERT_TRUE(createDir(empty, 0700));
    ASSERT_TRUE(createDir(other, 0700));
    zelk::test::writeFile(other + "/readme.txt", "x");
    EXPECT_EQ(newHandle(), 1u);

    zelk::testing::LogCapture cap;
    // A non-null marker that is never dereferenced. Finding null afterwards proves that the
    // failing call wrote to the pointer.
    ZElKCert* c = reinterpret_cast<ZElKCert*>(1);
    EXPECT_EQ(table()->createCertificate(empty, c), ZELK_CRYPT_CERT_NOT_CREATED);
    EXPECT_EQ(c, nullptr);
    EXPECT_TRUE(cap.contains("Zertifikat erzeugen fehlgeschlagen"));
    c = reinterpret_cast<ZElKCert*>(1);
    EXPECT_EQ(table()->createCertificate(other, c), ZELK_CRYPT_KEYSTORE_TYPE_UNKNOWN);
    EXPECT_EQ(c, nullptr);
    EXPECT_TRUE(cap.contains("Typ: unbekannt"));
    // The number directly after 1, so neither failure used one up.
    EXPECT_EQ(newHandle(), 2u);
}

TEST(HandleTable, FailingPortalTokenThrowsAndKeepsItsNumberFree) {
    for (int i = 0; i < 2; ++i) newHandle();
    // Leaves a gap at 1, the number that the failing creation would take.
    ASSERT_TRUE(table()->releaseCertificate(1));
    zelk::test::TempDir dir;
    ZElKCert* c = reinterpret_cast<ZElKCert*>(1);
    try {
        // The path names no existing file and is treated as a token key store, so the failure
        // appears only when the token is opened.
        table()->createCertificate(dir.file("no-such-key-store.p12"), c);
        FAIL() << "no exception";
    } catch (const ZelkException& e) {
        EXPECT_EQ(e.getMessage(), "Fehler bei der Initialisierung eines Portalzertifikates");
        EXPECT_EQ(e.getCode(), ZELK_CRYPT_TOKEN_BASE + 2);  // the token library's "cannot open"
    }
    // The pointer is null although the call ended in an exception, so it must have been cleared
    // before the throw.
    EXPECT_EQ(c, nullptr);
    EXPECT_EQ(table()->getCertificate(1), nullptr);
    EXPECT_EQ(newHandle(), 1u);
    // Beyond the table's end too.
    try {
        // Numbers 1 and 2 are both taken now, so this attempt would have extended the table to 3.
        // That the next handle gets 3 shows that no entry was left behind.
        table()->createCertificate(dir.file("no-such-key-store.p12"), c);
        FAIL() << "no exception";
    } catch (const ZelkException&) {
    }
    EXPECT_EQ(newHandle(), 3u);
}

TEST(HandleTable, LogLines) {
    // Must stand before the first use of table(), which creates the instance and writes the first
    // expected line.
    zelk::testing::LogCapture cap;
    ASSERT_NE(table(), nullptr);
    newHandle();
    table()->getCertificate(1);
    table()->releaseCertificate(1);
    std::vector<LogRecord> lines = cap.withContext("ZElKCertManager");
    // One line for the instance, three for the creation, and one each for fetching and releasing.
    ASSERT_EQ(lines.size(), 6u) << cap.dump();
    EXPECT_EQ(lines[0].message, "Instanz erzeugt");
    EXPECT_EQ(lines[1].message, "Zertifikat erzeugen zu " + keyFile("pse_a"));
    EXPECT_EQ(lines[2].message, "Typ: selbsterzeugtes Zertifikat (zelk)");
    EXPECT_EQ(lines[3].message, "Zertifikat erzeugt");
    EXPECT_EQ(lines[3].value, 1);  // entry 0 only
    EXPECT_EQ(lines[4].message, "Zertifikat holen");
    EXPECT_EQ(lines[4].value, 1);
    EXPECT_EQ(lines[5].message, "Zertifikat freigeben");
    for (const LogRecord& r : lines) EXPECT_EQ(r.code, LOG_NO_VALUE);
}

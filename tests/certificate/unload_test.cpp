// At unload or exit the handle table goes before the token adapter: open
// portal tokens are closed once, through the adapter that is still alive.
// Both go after the host's own exit handlers, which may still release
// handles. Runs the exit in a child process and reads the log it wrote to
// standard error (ZELK_LOG_FILE=-), the teardown's lines last.
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "certtest.h"
#include "support/loglines.h"

using namespace zelk;
using namespace zelk::zelkcrypt;
using namespace certtest;

namespace {


// Three tokens closed once each (one before the exit, one by the host's exit
// handler, one by the teardown), by the one adapter of the process.
bool closedOnceEach(const std::string& log) {
    std::vector<std::string> announced = zelk::test::logMessages(log, "qvantor: close", "Token 0x");
    return announced.size() == 3 && std::set<std::string>(announced.begin(), announced.end()).size() == 3 &&
           zelk::test::logMessages(log, "qvantor: close", "Token erfolgreich geschlossen").size() == 3 &&
           zelk::test::logMessages(log, "qvantor: close", "Fehler beim Schliessen des Tokens").empty() &&
           zelk::test::logMessages(log, "qvantor: version", "").size() == 1;
}

unsigned long releasedAtExit = 0;

// Registered by the host before its first use of the table; it runs before
// the table's teardown all the same, and the handle is still there to release.
void releaseAtExit() {
    if (!ZElKCertManager::getInstance()->releaseCertificate(releasedAtExit)) {
        std::fprintf(stderr, "release at exit failed\n");
        _exit(5);
    }
}

}  // namespace

TEST(UnloadDeathTest, OpenPortalTokensAreClosedOnceThroughTheLiveAdapter) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(
        {
            std::atexit(releaseAtExit);
            ZElKCert* first = create(keyFile("a.p12"));
            ZElKCert* second = create(keyFile("b.p12"));
            ZElKCert* third = create(keyFile("a.p12"));
            create(keyFile("pse_a"));
            if (first == nullptr || second == nullptr || third == nullptr) _exit(2);
            releasedAtExit = first->getHandle();
            // One portal handle released before the exit: closed then, not again.
            if (!ZElKCertManager::getInstance()->releaseCertificate(second->getHandle())) _exit(3);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), ::testing::Truly(closedOnceEach));
}

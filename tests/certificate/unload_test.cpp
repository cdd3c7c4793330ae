// At unload the handle table goes before the token adapter: open portal
// tokens are closed once, through the adapter that is still alive. Runs the
// exit in a child process and checks the log after every teardown.
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include <zelkutil/logger.h>

#include "certtest.h"

using namespace zelk;
using namespace zelk::zelkcrypt;
using namespace certtest;

namespace {

zelk::testing::LogCapture* capture = nullptr;  // kept alive through the exit

int countLines(const std::string& context, const std::string& prefix, std::set<std::string>* messages = nullptr) {
    int n = 0;
    for (const LogRecord& r : capture->records()) {
        if (r.context == context && r.message.compare(0, prefix.size(), prefix) == 0) {
            ++n;
            if (messages != nullptr) messages->insert(r.message);
        }
    }
    return n;
}

// Registered before the table and the adapter exist, so it runs after both
// teardowns: three tokens closed once each (one of them before the exit), by
// the one adapter of the process.
void checkAfterTeardown() {
    std::set<std::string> announced;
    int closing = countLines("qvantor: close", "Token 0x", &announced);
    int closed = countLines("qvantor: close", "Token erfolgreich geschlossen");
    int failed = countLines("qvantor: close", "Fehler beim Schliessen des Tokens");
    int adapters = countLines("qvantor: version", "");
    bool ok = closing == 3 && announced.size() == 3 && closed == 3 && failed == 0 && adapters == 1;
    if (!ok) std::fprintf(stderr, "closing=%d distinct=%zu closed=%d failed=%d adapters=%d\n%s", closing,
                          announced.size(), closed, failed, adapters, capture->dump().c_str());
    std::fflush(stderr);
    _exit(ok ? 0 : 1);
}

}  // namespace

TEST(UnloadDeathTest, OpenPortalTokensAreClosedOnceThroughTheLiveAdapter) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(
        {
            capture = new zelk::testing::LogCapture();
            std::atexit(checkAfterTeardown);
            ZElKCert* first = create(keyFile("a.p12"));
            ZElKCert* second = create(keyFile("b.p12"));
            ZElKCert* third = create(keyFile("a.p12"));
            create(keyFile("pse_a"));
            if (first == nullptr || second == nullptr || third == nullptr) _exit(2);
            // One portal handle released before the exit: closed then, not again.
            if (!ZElKCertManager::getInstance()->releaseCertificate(second->getHandle())) _exit(3);
            if (countLines("qvantor: close", "Token erfolgreich geschlossen") != 1) _exit(4);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

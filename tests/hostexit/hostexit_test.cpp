// Runs host_at_exit, a host linked to the library whose global object gives
// back at exit what the library handed out in main (see host_at_exit.cpp),
// and reads the log it wrote and what it wrote to standard error. With ZELK_VALGRIND set, the host runs under
// that valgrind, and any error or block lost fails it.
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/fixtures.h"
#include "support/loglines.h"
#include "support/tempdir.h"

extern char** environ;

namespace {

using zelk::test::readFile;
using zelk::test::TempDir;

struct HostRun {
    int status = -1;     // as waitpid reports it
    std::string log;     // the library's log file
    std::string stderrText;
};

HostRun runHost(const std::string& mode) {
    TempDir dir;
    HostRun run;
    std::vector<std::string> args;
    if (const char* valgrind = std::getenv("ZELK_VALGRIND")) {
        args = {valgrind, "--quiet", "--leak-check=full", "--errors-for-leak-kinds=definite,indirect",
                "--error-exitcode=99"};
    }
    args.insert(args.end(), {ZELK_HOST_AT_EXIT, mode, ZELK_TEST_DATA_DIR});
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        if (entry.compare(0, 9, "ZELK_LOG_") != 0) env.push_back(entry);
    }
    env.push_back("ZELK_LOG_LEVEL=trace");
    env.push_back("ZELK_LOG_FILE=" + dir.file("zelk.log"));

    std::vector<char*> argv, envp;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    for (std::string& e : env) envp.push_back(&e[0]);
    envp.push_back(nullptr);
    const std::string errPath = dir.file("stderr.txt");
    pid_t pid = ::fork();
    if (pid == 0) {
        int fd = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || ::dup2(fd, 2) < 0) _exit(126);
        ::execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    EXPECT_GT(pid, 0);
    if (pid > 0) {
        EXPECT_EQ(::waitpid(pid, &run.status, 0), pid);
    }
    run.log = readFile(dir.file("zelk.log"));
    run.stderrText = readFile(errPath);
    return run;
}

bool exitedWithZero(const HostRun& run) { return WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0; }


size_t distinct(const std::vector<std::string>& lines) { return std::set<std::string>(lines.begin(), lines.end()).size(); }

// The host saw the function called before OpenSSL's clean-up (it ends with
// code 4 when one comes after).
bool calledBeforeCleanUp(const HostRun& run, const std::string& function) {
    return run.stderrText.find("host_at_exit: " + function + " before OpenSSL's clean-up") != std::string::npos;
}

}  // namespace

TEST(HostAtExit, AGlobalReleasesHandlesBeforeTheTableGoes) {
    HostRun run = runHost("table");
    ASSERT_TRUE(exitedWithZero(run)) << "status " << run.status << "\n" << run.stderrText << run.log;
    // The global released one portal handle, the library's teardown the
    // other: each token closed once, through the one adapter.
    std::vector<std::string> announced = zelk::test::logMessages(run.log, "qvantor: close", "Token 0x");
    EXPECT_EQ(announced.size(), 2u) << run.log;
    EXPECT_EQ(distinct(announced), 2u) << run.log;
    EXPECT_EQ(zelk::test::logMessages(run.log, "qvantor: close", "Token erfolgreich geschlossen").size(), 2u) << run.log;
    EXPECT_TRUE(zelk::test::logMessages(run.log, "qvantor: close", "Fehler").empty()) << run.log;
    EXPECT_EQ(zelk::test::logMessages(run.log, "qvantor: version", "").size(), 1u) << run.log;
    EXPECT_TRUE(calledBeforeCleanUp(run, "qvantReleaseToken")) << run.stderrText;
    EXPECT_TRUE(calledBeforeCleanUp(run, "OSSL_PROVIDER_unload")) << run.stderrText;
}

TEST(HostAtExit, AGlobalSignsAndClosesItsMessageAndTokenBeforeTheAdapterGoes) {
    HostRun run = runHost("adapter");
    ASSERT_TRUE(exitedWithZero(run)) << "status " << run.status << "\n" << run.stderrText << run.log;
    EXPECT_EQ(zelk::test::logMessages(run.log, "qvantor: sign", "XML erfolgreich signiert").size(), 2u) << run.log;
    EXPECT_EQ(zelk::test::logMessages(run.log, "qvantor: close", "Token erfolgreich geschlossen").size(), 1u) << run.log;
    EXPECT_EQ(zelk::test::logMessages(run.log, "qvantor: version", "").size(), 1u) << run.log;
    EXPECT_TRUE(calledBeforeCleanUp(run, "OSSL_PROVIDER_unload")) << run.stderrText;
}

TEST(HostAtExit, AGlobalStillCompressesAndChecksKeyStores) {
    HostRun run = runHost("functions");
    ASSERT_TRUE(exitedWithZero(run)) << "status " << run.status << "\n" << run.stderrText << run.log;
    const std::string end = "* * *   END   * * *";
    EXPECT_EQ(zelk::test::logMessages(run.log, "zelkcrypt::compressGZIP", end).size(), 2u) << run.log;
    EXPECT_EQ(zelk::test::logMessages(run.log, "zelkcrypt::P12_check", end).size(), 2u) << run.log;
    EXPECT_TRUE(calledBeforeCleanUp(run, "OSSL_PROVIDER_unload")) << run.stderrText;
}

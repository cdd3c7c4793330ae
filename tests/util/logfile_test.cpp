// The default log file and a ZELK_LOG_FILE path: written only when they are
// this user's own regular file (created owner-only); anything else planted
// there is left alone, and the process logs on without file output.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/planted.h"
#include "support/tempdir.h"

extern char** environ;

using zelk::test::PlantKind;
using zelk::test::Planted;
using zelk::test::TempDir;

namespace {

// runProbe: the probe's exit status (-1 when it did not end normally), with
// the log configuration of this process replaced by the given one.
int runProbe(const std::string& logDir, const std::string& logFile) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
        if (std::string(*e).rfind("ZELK_", 0) != 0) env.emplace_back(*e);
    env.push_back("ZELK_LOG_LEVEL=info");
    env.push_back("ZELK_BASIS_LOG_DIR=" + logDir);
    if (!logFile.empty()) env.push_back("ZELK_LOG_FILE=" + logFile);
    std::vector<char*> envp;
    for (std::string& s : env) envp.push_back(&s[0]);
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(ZELK_LOGPROBE), nullptr};
    pid_t pid;
    if (::posix_spawn(&pid, ZELK_LOGPROBE, nullptr, nullptr, argv, envp.data()) != 0) return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string lineText() { return " | probe | 99 | eine Zeile | 99\n"; }

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Each planted kind, at the default path and at a configured one.
struct Case {
    PlantKind kind;
    bool configured;  // ZELK_LOG_FILE names the path
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << zelk::test::plantKindName(c.kind) << (c.configured ? " at ZELK_LOG_FILE" : " at zelk.log");
}

class LogFileRefuses : public ::testing::TestWithParam<Case> {};

std::vector<Case> cases() {
    std::vector<Case> out;
    for (PlantKind k : zelk::test::allPlantKinds()) {
        out.push_back({k, false});
        out.push_back({k, true});
    }
    return out;
}

}  // namespace

TEST(LogFile, CreatedOwnerOnlyAndAppended) {
    for (bool configured : {false, true}) {
        SCOPED_TRACE(configured);
        TempDir dir;
        const std::string path = configured ? dir.file("eigen.log") : dir.file("zelk.log");
        ASSERT_EQ(runProbe(dir.path(), configured ? path : ""), 0);
        EXPECT_EQ(zelk::test::fileMode(path), 0600);
        ASSERT_EQ(runProbe(dir.path(), configured ? path : ""), 0);
        EXPECT_EQ(count(zelk::test::readFile(path), lineText()), 2u);
    }
    // Standard error: no file at all.
    TempDir dir;
    ASSERT_EQ(runProbe(dir.path(), "-"), 0);
    EXPECT_EQ(zelk::test::fileMode(dir.file("zelk.log")), -1);
}

TEST_P(LogFileRefuses, LeavesItAndLogsOn) {
    const Case c = GetParam();
    if (!Planted::unsupported(c.kind).empty()) GTEST_SKIP() << Planted::unsupported(c.kind);
    TempDir dir;
    const std::string path = c.configured ? dir.file("eigen.log") : dir.file("zelk.log");
    Planted planted(c.kind, path);
    EXPECT_EQ(runProbe(dir.path(), c.configured ? path : ""), 0);  // no crash, no hang
    EXPECT_TRUE(planted.untouched());
}

INSTANTIATE_TEST_SUITE_P(Kinds, LogFileRefuses, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(zelk::test::plantKindName(info.param.kind)) +
                                    (info.param.configured ? "_Configured" : "_Default");
                         });

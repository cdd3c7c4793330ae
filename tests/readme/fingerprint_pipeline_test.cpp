// The README's openssl pipeline for a certificate's fingerprint: run as the
// README shows it, from the repository root, it prints what
// X509_getFingerprint gives for the fixture it names, and the value the
// README quotes beside it is that value too.
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <zelkcrypt/zelkkey.h>
#include <zelkcrypt/zelkopenssl.h>

#include "support/tempdir.h"

namespace {

std::string readme() {
    std::ifstream in(std::string(ZELK_SOURCE_DIR) + "/README.md", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The ```sh blocks of the README that run `openssl dgst`.
std::vector<std::string> digestBlocks(const std::string& text) {
    std::vector<std::string> blocks;
    const std::regex fence("```sh\n([\\s\\S]*?)```\n");
    for (std::sregex_iterator it(text.begin(), text.end(), fence), end; it != end; ++it) {
        const std::string body = (*it)[1];
        if (body.find("openssl dgst") != std::string::npos) blocks.push_back(body);
    }
    return blocks;
}

}  // namespace

TEST(ReadmeFingerprint, PipelineGivesTheFunctionsValue) {
    if (!zelk::test::haveTool("openssl")) GTEST_SKIP() << "openssl not on PATH";
    const std::vector<std::string> blocks = digestBlocks(readme());
    ASSERT_EQ(blocks.size(), 1u) << "one fingerprint pipeline in README.md";
    const std::string& pipeline = blocks[0];

    std::smatch fixture;
    ASSERT_TRUE(std::regex_search(pipeline, fixture, std::regex("-in (tests/data/[^ ]+\\.der)"))) << pipeline;
    std::smatch quoted;
    ASSERT_TRUE(std::regex_search(pipeline, quoted, std::regex("\n# ([0-9a-f]{40})\\b"))) << pipeline;

    zelk::zelkcrypt::ZelkOpenSSL session;
    zelk::zelkcrypt::ZelkKey key(&session);
    std::string fingerprint;
    ASSERT_EQ(key.X509_getFingerprint(std::string(ZELK_SOURCE_DIR) + "/" + fixture[1].str(), CERT_ENCODING_DER,
                                      fingerprint, FP_ALGORITHM_SHA1),
              0);
    EXPECT_EQ(quoted[1].str(), fingerprint);

    zelk::test::TempDir dir;
    zelk::test::writeFile(dir.file("pipeline.sh"), pipeline);
    ASSERT_EQ(zelk::test::runCommand("cd '" ZELK_SOURCE_DIR "' && bash -e -o pipefail '" + dir.file("pipeline.sh") +
                                     "' > '" + dir.file("out") + "'"),
              0);
    EXPECT_EQ(zelk::test::readFile(dir.file("out")), fingerprint + "\n");
}

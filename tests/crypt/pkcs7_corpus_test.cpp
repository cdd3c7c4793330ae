// Replays the seed corpus of the PKCS#7 fuzz harness (with tracing on, so the
// conversion's log lines are formatted for every input too).
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include <zelkutil/files.h>

#include "support/tempdir.h"

extern "C" int pkcs7FuzzOne(const uint8_t* data, size_t size);

TEST(Pkcs7FuzzCorpus, Replays) {
    const std::string dir = std::string(ZELK_FUZZ_CORPUS_DIR) + "/pkcs7";
    zelk::DirReader reader(dir, "*");
    ASSERT_FALSE(reader.getFiles().empty());
    for (const auto& f : reader.getFiles()) {
        const std::string data = zelk::test::readFile(dir + "/" + f);
        EXPECT_EQ(pkcs7FuzzOne(reinterpret_cast<const uint8_t*>(data.data()), data.size()), 0) << f;
    }
}

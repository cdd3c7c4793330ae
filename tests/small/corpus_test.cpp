// Replays the fuzz harnesses' seed corpora, so every build checks them.
#include <cstdint>
#include <cstdlib>
#include <dirent.h>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/tempdir.h"

extern "C" int csimplecryptFuzzOne(const uint8_t* data, size_t size);
extern "C" int hexFuzzOne(const uint8_t* data, size_t size);

namespace {
std::vector<std::string> corpus(const std::string& name) {
    std::vector<std::string> files;
    const std::string dir = std::string(std::getenv("ZELK_FUZZ_CORPUS_DIR")) + "/" + name;
    // A folder that cannot be opened gives an empty list, which replay() reports as a failure.
    if (DIR* d = ::opendir(dir.c_str())) {
        while (struct dirent* e = ::readdir(d)) {
            // The leading dot also drops "." and "..", which readdir returns with the files.
            if (e->d_name[0] != '.') files.push_back(dir + "/" + e->d_name);
        }
        ::closedir(d);
    }
    return files;
}

void replay(const std::string& name, int (*harness)(const uint8_t*, size_t)) {
    const std::vector<std::string> files = corpus(name);
    // Without this check a wrong folder name would pass, since the loop below would run zero
    // times.
    ASSERT_FALSE(files.empty()) << name;
    for (const std::string& f : files) {
        SCOPED_TRACE(f);
        const std::string data = zelk::test::readFile(f);
        // EXPECT goes on with the next file after a failure, and the trace above names the file
        // that caused it.
        EXPECT_EQ(harness(reinterpret_cast<const uint8_t*>(data.data()), data.size()), 0);
    }
}
}  // namespace

TEST(FuzzCorpus, CSimpleCrypt) { replay("csimplecrypt", csimplecryptFuzzOne); }
TEST(FuzzCorpus, Hex) { replay("hex", hexFuzzOne); }

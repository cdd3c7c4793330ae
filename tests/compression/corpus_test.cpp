// Replays the fuzz corpus of memory decompression as an ordinary test, so the
// sanitizer build sees every seed, and compares each outcome with zlib's own.
#include <dirent.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <zelkcrypt/compression.h>

#include "gzip_helpers.h"
#include "support/tempdir.h"

using gz::Bytes;

TEST(GzipCorpus, EverySeedDecompressesLikeZlib) {
    std::vector<std::string> names;
    DIR* d = ::opendir(ZELK_GZIP_CORPUS_DIR);
    ASSERT_NE(d, nullptr) << ZELK_GZIP_CORPUS_DIR;
    while (struct dirent* e = ::readdir(d))
        if (e->d_name[0] != '.') names.push_back(e->d_name);
    ::closedir(d);
    // With no seeds the loop below would check nothing and still pass.
    ASSERT_FALSE(names.empty());
    int decoded = 0;
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        Bytes in = gz::bytes(zelk::test::readFile(std::string(ZELK_GZIP_CORPUS_DIR) + "/" + name));
        // Both results start out as neither null nor 0, so the checks for a failed call hold only
        // if the call itself reset them.
        unsigned char* r = reinterpret_cast<unsigned char*>(1);
        unsigned int n = 1;
        int rc = doDecompressGZIP(in.data(), static_cast<unsigned>(in.size()), &r, &n);
        Bytes expected;
        bool zlibOk = gz::inflateAll(in, expected);
        // Only success or failure is compared with zlib, since the error codes differ; the bytes
        // are compared only after a success.
        EXPECT_EQ(rc == 0, zlibOk) << "result " << rc;
        if (rc == 0) {
            EXPECT_EQ(Bytes(r, r + n), expected);
            ++decoded;
        } else {
            EXPECT_EQ(r, nullptr);
            EXPECT_EQ(n, 0u);
        }
        std::free(r);
    }
    // At least one seed has to decode, or the comparison of contents never ran.
    EXPECT_GT(decoded, 0);
}

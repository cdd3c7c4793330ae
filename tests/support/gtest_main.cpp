// Test main: prints OpenSSL's error queue when a test fails, so the library's
// reasons show next to the failed assertion.
#include <cstdio>

#include <gtest/gtest.h>
#include <openssl/err.h>

namespace {
class OpenSslErrorPrinter : public ::testing::EmptyTestEventListener {
    void OnTestPartResult(const ::testing::TestPartResult& result) override {
        if (!result.failed()) return;
        ERR_print_errors_fp(stderr);
    }
};
}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new OpenSslErrorPrinter);
    return RUN_ALL_TESTS();
}

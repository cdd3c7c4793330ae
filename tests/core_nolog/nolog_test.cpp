/*
 * Checks that getInstance gives null when no logger is available, and that a ZelkOpenSSL session
 * without one still empties OpenSSL's error queue, here of two errors, when it is destroyed.
 */
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/evperr.h>

#include <zelkcrypt/zelkopenssl.h>

#include "loadorder.h"

using namespace zelk;
using namespace zelk::zelkcrypt;

TEST(NoLogger, LoggersAreNull) {
    EXPECT_EQ(Logger::getInstance("zelk.security.key"), nullptr);
    EXPECT_EQ(load::capiLogger, nullptr);
    EXPECT_EQ(load::compressionLogger, nullptr);
}

TEST(NoLogger, SessionStillDrainsTheQueue) {
    {
        ZelkOpenSSL s;
        EXPECT_EQ(s.logger, nullptr);
        ERR_raise(ERR_LIB_EVP, EVP_R_BAD_DECRYPT);
        ERR_raise(ERR_LIB_EVP, EVP_R_BAD_DECRYPT);
    }
    EXPECT_EQ(ERR_peek_error(), 0u);
}

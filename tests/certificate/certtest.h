#pragma once
// Shared helpers of the certificate-handle tests.
#include <string>

#include <gtest/gtest.h>

#include <zelkcrypt/zelkcert.h>
#include <zelkcrypt/zelkcertmanager.h>
#include <zelkutil/files.h>

#include "support/fixtures.h"
#include "support/tempdir.h"

namespace certtest {

const char* const PIN = "123456";

inline std::string keyFile(const std::string& name) { return zelk::test::dataPath("keys/" + name); }
inline std::string certFile(const std::string& name) { return zelk::test::dataPath("certificate/" + name); }
inline std::string fixture(const std::string& path) { return zelk::test::readFile(path); }

inline const unsigned char* bytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }
inline unsigned int length(const std::string& s) { return static_cast<unsigned int>(s.size()); }

// create: a handle from the table; fails the test when none is made.
inline zelk::zelkcrypt::ZElKCert* create(const std::string& path) {
    zelk::zelkcrypt::ZElKCert* c = nullptr;
    EXPECT_EQ(zelk::zelkcrypt::ZElKCertManager::getInstance()->createCertificate(path, c), zelk::ZELK_OK) << path;
    return c;
}

// copyPse: a PSE folder of key a inside dir, as dir/pse.
inline std::string copyPse(const zelk::test::TempDir& dir) {
    std::string pse = dir.file("pse");
    EXPECT_TRUE(zelk::createDir(pse, 0700));
    EXPECT_TRUE(zelk::copyFile(keyFile("pse_a/zelk_private.p12"), pse + "/zelk_private.p12", false));
    EXPECT_TRUE(zelk::copyFile(keyFile("pse_a/zelk_public.cer"), pse + "/zelk_public.cer", false));
    return pse;
}

// decryptToString: decrypt through the handle; the buffer goes back through freeMem.
inline unsigned long decryptToString(const zelk::zelkcrypt::ZElKCert* c, const char* pin, const std::string& in,
                                     std::string& out) {
    unsigned char* buf = nullptr;
    unsigned int len = 0;
    unsigned long rc = c->decrypt(pin, bytes(in), length(in), &buf, &len);
    if (buf != nullptr) {
        out.assign(reinterpret_cast<const char*>(buf), len);
        EXPECT_EQ(c->freeMem(&buf), 0u);
        EXPECT_EQ(buf, nullptr);
    }
    return rc;
}

}  // namespace certtest

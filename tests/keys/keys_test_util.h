#pragma once
// Helpers of the key tests: fixture paths, byte files, certificate loading.
#include <string>
#include <vector>

#include <openssl/bio.h>
#include <openssl/x509.h>

#include "support/fixtures.h"
#include "support/tempdir.h"

namespace keytest {

// The committed key fixtures (tests/data/keys/make.sh); PIN of a.p12 and b.p12.
inline std::string key(const std::string& name) { return zelk::test::dataPath("keys/" + name); }
constexpr const char* kPin = "123456";

inline std::vector<unsigned char> bytesOf(const std::string& path) {
    std::string s = zelk::test::readFile(path);
    return std::vector<unsigned char>(s.begin(), s.end());
}

inline void writeBytes(const std::string& path, const std::vector<unsigned char>& b) {
    zelk::test::writeFile(path, std::string(b.begin(), b.end()));
}

// derCert: a certificate read directly with OpenSSL, caller frees.
inline X509* derCert(const std::string& path) {
    BIO* b = BIO_new_file(path.c_str(), "rb");
    X509* x = b != nullptr ? d2i_X509_bio(b, nullptr) : nullptr;
    BIO_free(b);
    return x;
}

inline std::string derOf(const X509* x) {
    unsigned char* p = nullptr;
    int n = i2d_X509(x, &p);
    std::string s = n > 0 ? std::string(reinterpret_cast<char*>(p), static_cast<size_t>(n)) : std::string();
    OPENSSL_free(p);
    return s;
}

// Records the lengths that the random spy was asked for; failNext makes the
// next request fail.
struct RandomSpy {
    static std::vector<size_t>& requests();
    static bool& failNext();
};

}  // namespace keytest

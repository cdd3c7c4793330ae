#pragma once
// Shared helpers of the envelope tests: the committed keys and small OpenSSL
// objects made from them.
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <zelkutil/logger.h>

namespace zelk {
namespace test {

const char kPin[] = "123456";

// Paths of committed fixtures.
std::string keyPath(const std::string& name);    // tests/data/keys/<name>
std::string cryptPath(const std::string& name);  // tests/data/crypt/<name>

// Loaded from the PEM fixtures; the caller frees them.
X509* loadCert(const std::string& path);
EVP_PKEY* loadKey(const std::string& path);

// n pseudo-random bytes (a fixed seed, so failures repeat).
std::string someBytes(size_t n, unsigned seed = 1);

// The never-gated log lines (not the trace banners) of one context.
std::vector<LogRecord> logLines(const zelk::testing::LogCapture& cap, const std::string& context);

// Shell-quoted for a command line.
std::string quoted(const std::string& s);

}  // namespace test
}  // namespace zelk

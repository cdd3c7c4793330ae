/*
 * Loads the committed keys and certificates for the envelope tests, makes repeatable test bytes,
 * filters captured log records and quotes strings for the shell.
 */
#include "crypt/crypt_fixtures.h"

#include <random>

#include <openssl/pem.h>

#include "support/fixtures.h"

namespace zelk {
namespace test {

std::string keyPath(const std::string& name) { return dataPath("keys/" + name); }
std::string cryptPath(const std::string& name) { return dataPath("crypt/" + name); }

X509* loadCert(const std::string& path) {
    BIO* b = BIO_new_file(path.c_str(), "rb");
    if (b == nullptr) return nullptr;
    // A missing file and unreadable PEM both give null; in either case OpenSSL's error queue keeps
    // an entry.
    X509* x = PEM_read_bio_X509(b, nullptr, nullptr, nullptr);
    BIO_free(b);
    return x;
}

EVP_PKEY* loadKey(const std::string& path) {
    BIO* b = BIO_new_file(path.c_str(), "rb");
    if (b == nullptr) return nullptr;
    EVP_PKEY* k = PEM_read_bio_PrivateKey(b, nullptr, nullptr, nullptr);
    BIO_free(b);
    return k;
}

std::string someBytes(size_t n, unsigned seed) {
    // The C++ standard fixes the output sequence of mt19937, so a seed gives the same bytes on
    // each platform.
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(gen() & 0xFF);
    return s;
}

std::vector<LogRecord> logLines(const zelk::testing::LogCapture& cap, const std::string& context) {
    std::vector<LogRecord> out;
    for (const auto& r : cap.records())
        if (r.kind == LogKind::Log && r.context == context) out.push_back(r);
    return out;
}

std::string quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
        // Inside single quotes the shell has no escape, so the quote is closed, written as \' and
        // opened again: it's becomes 'it'\''s'.
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

}  // namespace test
}  // namespace zelk

// The PKCS#7 encoding guess and the conversion to DER over arbitrary bytes.
// Whatever the input: a failure leaves the outputs alone, and DER that comes
// out converts like OpenSSL's own read and write of it, also when it is
// handed back as PEM or as Base64 on one line or in lines. (Not always to
// itself: OpenSSL writes some values it accepts in a form it then refuses.)
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/pkcs7.h>

#include <zelkcrypt/zelkopenssl.h>

using zelk::zelkcrypt::PKCS7_ENCODING;
using zelk::zelkcrypt::ZelkOpenSSL;

namespace {
void check(bool ok) {
    if (!ok) __builtin_trap();
}

bool isWhitespace(unsigned char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

std::string base64(const unsigned char* der, unsigned int length, size_t columns, const char* lineEnd) {
    std::vector<unsigned char> out(EVP_ENCODE_LENGTH(length) + 1);
    const int n = EVP_EncodeBlock(out.data(), der, static_cast<int>(length));
    const std::string line(reinterpret_cast<const char*>(out.data()), n > 0 ? static_cast<size_t>(n) : 0);
    if (columns == 0) return line;
    std::string s;
    for (size_t i = 0; i < line.size(); i += columns) s += line.substr(i, columns) + lineEnd;
    return s;
}

// One session for the whole run: building one loads the providers and logs.
const ZelkOpenSSL& session() {
    static const ZelkOpenSSL* s = new ZelkOpenSSL();
    return *s;
}

// OpenSSL alone: the DER of what it reads from der[0..length), or false.
bool reencoded(const unsigned char* der, unsigned int length, std::string& result) {
    const unsigned char* p = der;
    PKCS7* p7 = d2i_PKCS7(nullptr, &p, static_cast<long>(length));
    if (p7 == nullptr) return false;
    unsigned char* out = nullptr;
    const int n = i2d_PKCS7(p7, &out);
    PKCS7_free(p7);
    if (n <= 0) return false;
    result.assign(reinterpret_cast<const char*>(out), static_cast<size_t>(n));
    OPENSSL_free(out);
    return true;
}

// Converts text: to exactly expected, or, when expected is NULL, not at all.
void convertsTo(const std::string& text, const std::string* expected) {
    unsigned char* out = nullptr;
    unsigned int outLength = 0;
    const int rc = session().PKCS7_checkAndConvert2der(reinterpret_cast<const unsigned char*>(text.data()),
                                                       static_cast<unsigned int>(text.size()), &out, &outLength);
    if (expected == nullptr) {
        check(rc == ZelkOpenSSL::P7CONVERT_NO_PKCS7 && out == nullptr);
        return;
    }
    check(rc == ZelkOpenSSL::P7CONVERT_OK && out != nullptr);
    check(outLength == expected->size() && std::memcmp(out, expected->data(), outLength) == 0);
    std::free(out);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > static_cast<size_t>(INT_MAX)) return 0;
    const unsigned int n = static_cast<unsigned int>(size);

    const PKCS7_ENCODING guess = ZelkOpenSSL::PKCS7_guess_encoding(data, n);
    size_t start = 0;
    while (start < size && isWhitespace(data[start])) ++start;
    const bool pemHeader = size - start > 21 && std::memcmp(data + start, "-----BEGIN PKCS7-----", 21) == 0;
    check((guess == zelk::zelkcrypt::PKCS7_ENCODING_PEM) == pemHeader);
    check(guess >= zelk::zelkcrypt::PKCS7_ENCODING_DER && guess <= zelk::zelkcrypt::PKCS7_ENCODING_BASE64_ONELINE);

    // Sentinels: a failure before the DER step must leave them as they are.
    unsigned char sentinel = 0;
    unsigned char* out = &sentinel;
    unsigned int outLength = 12345;
    const int rc = session().PKCS7_checkAndConvert2der(data, n, &out, &outLength);
    if (rc == ZelkOpenSSL::P7CONVERT_NO_PKCS7) {
        check(out == &sentinel && outLength == 12345);
        return 0;
    }
    if (rc == ZelkOpenSSL::P7CONVERT_NO_DER) {
        check(out == nullptr && outLength == 0);
        return 0;
    }
    check(rc == ZelkOpenSSL::P7CONVERT_OK && out != nullptr && out != &sentinel && outLength > 0);

    const std::string der(reinterpret_cast<const char*>(out), outLength);
    std::string again;
    const std::string* expected = reencoded(out, outLength, again) ? &again : nullptr;
    convertsTo(der, expected);
    convertsTo("-----BEGIN PKCS7-----\n" + base64(out, outLength, 64, "\n") + "-----END PKCS7-----\n", expected);
    convertsTo(base64(out, outLength, 0, ""), expected);
    convertsTo(base64(out, outLength, 64, "\r\n"), expected);
    std::free(out);
    return 0;
}

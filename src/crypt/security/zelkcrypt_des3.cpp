// ZelkCrypt: password-based DES-EDE3 decryption through the "enc" routine.
#include <zelkcrypt/zelkcrypt.h>

#include <cstring>
#include <string>

#include <openssl/crypto.h>

#include "crypt/util/enc.h"

namespace zelk {
namespace zelkcrypt {

namespace {

// A copy of text up to its first zero byte, from OPENSSL_malloc.
char* copyText(const std::string& text) { return OPENSSL_strdup(text.c_str()); }

// "pass:" and the password up to its first zero byte, built in place so that
// no unwiped copy is left behind.
char* copyPass(const std::string& password) {
    size_t n = std::strlen(password.c_str());
    char* p = static_cast<char*>(OPENSSL_malloc(5 + n + 1));
    if (p == nullptr) return nullptr;
    std::memcpy(p, "pass:", 5);
    std::memcpy(p + 5, password.c_str(), n);
    p[5 + n] = '\0';
    return p;
}

// Frees a copy; the password copy is wiped first.
void freeText(char* text, bool wipe) {
    if (text == nullptr) return;
    if (wipe) OPENSSL_cleanse(text, std::strlen(text));
    OPENSSL_free(text);
}

}  // namespace

int ZelkCrypt::DES3_decrypt(const std::string& base64, const std::string& outPath, const std::string& password) {
    // The cipher lookup by name relies on the tables this object's session registered.
    char* data = copyText(base64);
    char* pass = copyPass(password);
    char* out = copyText(outPath);
    int result = DES3_FAILED;
    if (data != nullptr && pass != nullptr && out != nullptr) {
        char command[] = "enc", des3[] = "-des3", dec[] = "-d", a[] = "-a", oneLine[] = "-A", in[] = "-in",
             passOpt[] = "-pass", outOpt[] = "-out";
        char* argv[] = {command, des3, dec, a, oneLine, in, data, passOpt, pass, outOpt, out};
        result = enc_main(static_cast<int>(sizeof argv / sizeof argv[0]), argv);
    }
    freeText(data, false);
    freeText(pass, true);
    freeText(out, false);
    return result;
}

}  // namespace zelkcrypt
}  // namespace zelk

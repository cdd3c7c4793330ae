#pragma once
// Test handle for the decoder: "decrypts" by Base64-decoding the element
// content. A few contents script failures. Every buffer it hands out is
// malloc'd and counted, so tests can see that each one came back.
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <zelkcrypt/zelkcert.h>
#include <zelkutil/base64.h>
#include <zelkutil/fehlercode.h>

namespace zelk {
namespace test {

class TestCert : public zelkcrypt::ZElKCert {
public:
    TestCert() : ZElKCert(1) {}
    ~TestCert() override {}

    const std::string& getCertType() const override { return type; }
    unsigned long getPinStatus(int, int* status) const override {
        *status = 0;
        return 0;
    }
    unsigned long getEncryptionCertificate(const char*, std::string&) const override { return ZELK_GLOBAL_UNKNOWN; }
    unsigned long signXML(const std::string&, const char*, const std::string&, std::string&) const override {
        return ZELK_GLOBAL_UNKNOWN;
    }
    unsigned long signData(std::string&, const char*, const unsigned char*, unsigned int) const override {
        return ZELK_GLOBAL_UNKNOWN;
    }

    // Scripted contents: "FAIL" answers 610201109, "FAIL+BUFFER" the same but
    // leaves a buffer, "NOMEM" 610001013, "THROW" throws. Anything else is
    // Base64 of the plaintext (610201108 when it is not).
    unsigned long decrypt(const char* pin, const unsigned char* input, unsigned int inputLength,
                          unsigned char** output, unsigned int* outputLength) const override {
        std::string in(reinterpret_cast<const char*>(input), inputLength);
        pins.push_back(pin);
        inputs.push_back(in);
        if (in == "THROW") throw std::runtime_error("scripted");
        if (in == "NOMEM") return ZELK_GLOBAL_OUT_OF_MEMORY;
        if (in == "FAIL") return ZELK_CRYPT_DECRYPT_FAILED;
        if (in == "FAIL+BUFFER") {
            *output = give(4);
            return ZELK_CRYPT_DECRYPT_FAILED;
        }
        std::vector<unsigned char> plain(BaseDecode::Base64DecodeGetLength(in.size()) + 1);
        size_t n;
        try {
            n = BaseDecode::Base64Decode(plain.data(), in.data(), in.size());
        } catch (const std::runtime_error&) {
            return ZELK_CRYPT_NO_PKCS7;
        }
        *output = give(n);
        if (n > 0) std::memcpy(*output, plain.data(), n);
        *outputLength = static_cast<unsigned int>(n);
        return 0;
    }
    unsigned long freeMem(unsigned char** buffer) const override {
        ++freeCalls;
        if (*buffer != nullptr) --outstanding;
        std::free(*buffer);
        *buffer = nullptr;
        return 0;
    }

    std::string type = "test";
    mutable std::vector<const char*> pins;
    mutable std::vector<std::string> inputs;
    mutable int freeCalls = 0;
    mutable int outstanding = 0;  // buffers handed out and not yet given back

private:
    unsigned char* give(size_t n) const {
        ++outstanding;
        return static_cast<unsigned char*>(std::malloc(n + 1));
    }
};

}  // namespace test
}  // namespace zelk

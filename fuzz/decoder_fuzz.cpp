// The response decoder on arbitrary blocks. The first byte picks the
// procedure; the rest, up to its first zero byte, is the block. The handle
// "decrypts" by Base64-decoding the content, or passes it through as it is
// when that fails, so both the inflater and the Base64 path see fuzzed bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include <zelkcrypt/zelkcert.h>
#include <zelkcrypt/zelkxmldekodierer.h>
#include <zelkutil/base64.h>
#include <zelkutil/fehlercode.h>

namespace {

// Stands in for a real certificate so that the decoder runs without keys. Only decrypt and freeMem
// do work, as a malloc and free pair; the PIN, certificate and signing calls just return an error
// code.
class FuzzCert : public zelk::zelkcrypt::ZElKCert {
public:
    FuzzCert() : ZElKCert(1) {}
    ~FuzzCert() override {}
    const std::string& getCertType() const override { return type; }
    unsigned long getPinStatus(int, int*) const override { return zelk::ZELK_GLOBAL_UNKNOWN; }
    unsigned long getEncryptionCertificate(const char*, std::string&) const override {
        return zelk::ZELK_GLOBAL_UNKNOWN;
    }
    unsigned long signXML(const std::string&, const char*, const std::string&, std::string&) const override {
        return zelk::ZELK_GLOBAL_UNKNOWN;
    }
    unsigned long signData(std::string&, const char*, const unsigned char*, unsigned int) const override {
        return zelk::ZELK_GLOBAL_UNKNOWN;
    }
    unsigned long decrypt(const char*, const unsigned char* input, unsigned int length, unsigned char** output,
                          unsigned int* outputLength) const override {
        // Two exact contents steer into error paths: FAIL returns an error code and THROW raises
        // an exception, both before anything is allocated and with the outputs untouched.
        if (length == 4 && std::memcmp(input, "FAIL", 4) == 0) return zelk::ZELK_CRYPT_DECRYPT_FAILED;
        if (length == 5 && std::memcmp(input, "THROW", 5) == 0) throw std::runtime_error("scripted");
        // The sum has room for either outcome, the decoded bytes or the raw copy of length bytes.
        // The extra byte keeps the request above zero, since malloc(0) may return NULL and would
        // then look like exhausted memory.
        unsigned char* buffer = static_cast<unsigned char*>(
            std::malloc(zelk::BaseDecode::Base64DecodeGetLength(length) + length + 1));
        if (buffer == nullptr) return zelk::ZELK_GLOBAL_OUT_OF_MEMORY;
        size_t n;
        try {
            n = zelk::BaseDecode::Base64Decode(buffer, reinterpret_cast<const char*>(input), length);
        } catch (const std::runtime_error&) {
            // Copies over the buffer from its start, so whatever a broken-off decode left there is
            // not reported as content.
            if (length > 0) std::memcpy(buffer, input, length);
            n = length;
        }
        *output = buffer;
        *outputLength = static_cast<unsigned int>(n);
        return 0;
    }
    unsigned long freeMem(unsigned char** buffer) const override {
        std::free(*buffer);
        *buffer = nullptr;
        return 0;
    }

private:
    std::string type = "fuzz";
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // Only the lowest bit counts: 0x61 selects TadrinDatenabholung, 0x62 TadrinLohn.
    const char* verfahren = (data[0] & 1) ? "TadrinDatenabholung" : "TadrinLohn";
    // The copy supplies the terminator that the fuzzer's bytes lack; an input of one byte gives an
    // empty block.
    std::string block(reinterpret_cast<const char*>(data + 1), size - 1);
    FuzzCert cert;
    zelk::zelkcrypt::ZelkXMLDekodierer decoder;
    char* result = nullptr;
    int rc = decoder.dekodiere(&cert, "pin", block.c_str(), &result, verfahren);
    // Checks the contract in both directions: a full or partial success must deliver a result, and
    // any other code must leave the pointer NULL, as it was initialised.
    if ((rc == zelk::ZELK_OK || rc == zelk::ZELK_DECODER_PARTIAL) != (result != nullptr)) __builtin_trap();
    std::free(result);
    return 0;
}

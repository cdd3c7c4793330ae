// The unscrambling constructor over arbitrary text. Input: one byte whose low
// three bits give the key length, the key, then the text. Text that is not
// Base64 must give empty buffers without an exception; text that decodes must
// scramble back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include <zelkcrypt/csimplecrypt.h>

namespace {
void check(bool ok) {
    if (!ok) __builtin_trap();
}

bool same(const unsigned char* a, const unsigned char* b, unsigned int n) {
    return n == 0 || std::memcmp(a, b, n) == 0;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 0x7FFFFFFF) return 0;
    size_t keyLength = data[0] & 7u;
    if (keyLength > size - 1) keyLength = size - 1;
    const std::string key(reinterpret_cast<const char*>(data + 1), keyLength);  // c_str() stops at a zero
    const unsigned char* text = data + 1 + keyLength;
    const size_t textLength = size - 1 - keyLength;

    CSimpleCrypt dec(text, static_cast<int>(textLength), key.c_str(), 1);
    check(dec.GetPlain() != nullptr && dec.GetCry() != nullptr && dec.GetCryBase64() != nullptr);
    check(dec.GetPlainLen() == dec.GetCryLen());
    check(dec.GetCryLen() <= 3 * textLength / 4);
    if (dec.GetCryLen() > 0) {
        check(dec.GetCryBase64Len() == textLength && same(dec.GetCryBase64(), text, dec.GetCryBase64Len()));
    }

    CSimpleCrypt enc(dec.GetPlain(), static_cast<int>(dec.GetPlainLen()), key.c_str(), 0);
    check(enc.GetCryLen() == dec.GetCryLen() && same(enc.GetCry(), dec.GetCry(), enc.GetCryLen()));
    check(enc.GetCryBase64()[enc.GetCryBase64Len()] == 0);

    CSimpleCrypt again(enc.GetCryBase64(), static_cast<int>(enc.GetCryBase64Len()), key.c_str(), 1);
    check(again.GetPlainLen() == dec.GetPlainLen() && same(again.GetPlain(), dec.GetPlain(), again.GetPlainLen()));

    // Copies own their buffers: the source goes away first.
    CSimpleCrypt* source = new CSimpleCrypt(dec);
    CSimpleCrypt copy(*source);
    copy = enc;
    copy = *source;
    delete source;
    check(copy.GetPlainLen() == dec.GetPlainLen() && same(copy.GetPlain(), dec.GetPlain(), copy.GetPlainLen()));
    return 0;
}

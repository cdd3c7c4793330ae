// hex_decode over arbitrary text and capacities. Input: two bytes of capacity
// (little end first), then the text. Checks the result code against the text,
// the size it reports, and that accepted text encodes back to its lowercase.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <zelkcrypt/hex.h>

namespace {
void check(bool ok) {
    if (!ok) __builtin_trap();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const unsigned int capacity = data[0] | (static_cast<unsigned int>(data[1]) << 8);
    const std::string text(reinterpret_cast<const char*>(data + 2), size - 2);
    std::vector<unsigned char> buffer(capacity);  // exactly the capacity, so overruns show

    unsigned int length = capacity;
    const int rc = hex_decode(text, buffer.data(), &length);
    const size_t half = text.size() / 2;
    if (text.size() % 2 != 0) {
        check(rc == -2 && length == capacity);
        return 0;
    }
    if (capacity < half) {
        check(rc == -3 && length == half);
        return 0;
    }
    check(length == capacity);
    bool allHex = true;
    for (char c : text) allHex = allHex && std::isxdigit(static_cast<unsigned char>(c));
    check(rc == (allHex ? 0 : -4));
    if (rc == 0) {
        std::string lower;
        for (char c : text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string out;
        check(hex_encode(buffer.data(), static_cast<unsigned int>(half), out) == 0 && out == lower);
    }
    return 0;
}

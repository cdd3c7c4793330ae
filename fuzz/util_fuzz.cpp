// The utility layer's parsers: the Base64 decoder and the Inflater.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include <zelkutil/base64.h>
#include <zelkutil/exceptions.h>
#include <zelkutil/inflater.h>

// Gives the same bytes to both parsers in turn. Each has its own try block, so text that Base64
// rejects still reaches the inflater.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<unsigned char> out(zelk::BaseDecode::Base64DecodeGetLength(size) + 1);
    try {
        size_t n = zelk::BaseDecode::Base64Decode(out.data(), reinterpret_cast<const char*>(data), size);
        if (n > out.size()) __builtin_trap();
    } catch (const std::runtime_error&) {
    }

    try {
        zelk::Inflater inf;
        inf.setInput(data, 0, size);
        unsigned char buf[4096];
        size_t total = 0;
        // The round limit ends the loop for any input, even one that never reaches FINISHED.
        for (int i = 0; i < 4096 && inf.getState() != zelk::Inflater::FINISHED; ++i) {
            size_t n = inf.inflate(buf, 0, sizeof buf);
            total += n;
            // All input was handed over at once, so a truncated stream would otherwise keep asking
            // for more until the round limit.
            if (n == 0 && inf.getState() == zelk::Inflater::NEEDS_INPUT) break;
            if (total > (64u << 20)) break;
        }
    } catch (const zelk::ZLibException&) {
    } catch (const zelk::ZelkIllegalStateException&) {
    }
    return 0;
}

// readOvk of the token adapter over the stand-in's message parser, and the
// decryption of what it accepts with the token of key b. Seeds: messages that
// qvantWriteOvk wrote from key a to certificate b (tests/data/keys): a valid
// one, an empty one with CR LF line ends, one with a changed signed header.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <zelkcrypt/qvantoradapter.h>

#include "token/qvantorovkinfo.h"

using namespace zelk::zelkcrypt;

namespace {
const QVantorAdapter* adapter = nullptr;
int token = -1;
}  // namespace

// The token is opened once, before inputs run (and before leak tracking).
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    adapter = QVantorAdapter::getInstance();
    int info = 0;
    adapter->init(&token, &info, std::string(ZELK_SOURCE_DIR) + "/tests/data/keys/b.p12");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > INT_MAX) return 0;
    QVantorOvkInfo* info = nullptr;
    if (readOvk(&info, nullptr, false, reinterpret_cast<const char*>(data), static_cast<int>(size)) != 0) {
        if (info != nullptr) __builtin_trap();
        return 0;
    }
    char field[1025];
    for (int i = 1; i <= 16; ++i) adapter->readOvkInfo(info, i, field, sizeof field);
    unsigned char* plain = nullptr;
    int length = 0;
    if (adapter->decryptOvk(token, "123456", info, &plain, &length) == 0) {
        if (plain == nullptr || length < 0) __builtin_trap();
        std::free(plain);
    }
    adapter->closeOvk(info);
    return 0;
}

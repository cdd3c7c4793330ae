#include <zelkcrypt/capi.h>

#include <cstring>

#include "zelkversion.h"

namespace {

ZelkSharedLibVersion versionOf(const char* text) {
    ZelkSharedLibVersion v;
    std::memset(&v, 0, sizeof v);
    const size_t n = std::strlen(text);
    std::memcpy(v.version, text, n < sizeof v.version ? n : sizeof v.version - 1);
    return v;
}

}  // namespace

static_assert(sizeof ZELK_PRODUCT_VERSION_TEXT <= sizeof(ZelkSharedLibVersion::version), "product version too long");
static_assert(sizeof ZELK_FILE_VERSION_TEXT <= sizeof(ZelkSharedLibVersion::version), "file version too long");

ZelkSharedLibVersion getZelkSharedLibProductversion(void) { return versionOf(ZELK_PRODUCT_VERSION_TEXT); }

ZelkSharedLibVersion getZelkSharedLibFileversion(void) { return versionOf(ZELK_FILE_VERSION_TEXT); }

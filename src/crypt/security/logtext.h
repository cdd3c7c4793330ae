#pragma once
// Texts shared by the log lines of every unit.
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string>

namespace zelk {
namespace zelkcrypt {

// pointerText: an address as upper-case hex digits at the pointer's full width.
// The log texts write their "0x" themselves; glibc's %p would add a second
// "0x", and print "(nil)" for NULL.
inline std::string pointerText(const void* p) {
    char text[2 * sizeof(void*) + 1];
    std::snprintf(text, sizeof text, "%0*" PRIXPTR, static_cast<int>(2 * sizeof(void*)),
                  reinterpret_cast<std::uintptr_t>(p));
    return text;
}

}  // namespace zelkcrypt
}  // namespace zelk

// Encoding detection and the memory stream over its result: whatever the
// input, the payload and the label lie inside it, and a PEM result has the
// footer its label promises.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <openssl/bio.h>

#include <zelkcrypt/kodiertedaten.h>

#include "crypt/security/bio.h"

using zelk::zelkcrypt::Bio;
using zelk::zelkcrypt::KodierteDaten;

namespace {
// Traps instead of using assert, so the checks stay active when NDEBUG is defined.
void check(bool ok) {
    if (!ok) __builtin_trap();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The detection takes its length as unsigned int. A larger size would be cut by the cast, and
    // the comparisons with data and end would no longer describe the same input.
    if (size > 0xFFFFFFFFu) return 0;
    const unsigned int n = static_cast<unsigned int>(size);
    const KodierteDaten k = KodierteDaten::detektiereKodierung(data, n);
    const uint8_t* end = data + size;

    switch (k.getKodierung()) {
        case KodierteDaten::KODIERUNG_KEINE:
            check(k.getDaten() == nullptr && k.getDatenLaenge() == 0 && k.pemLabel == nullptr);
            break;
        case KodierteDaten::KODIERUNG_BINAER:
            check(k.getDaten() == data && k.getDatenLaenge() == n && k.pemLabel == nullptr);
            break;
        case KodierteDaten::KODIERUNG_PEM: {
            const uint8_t* label = reinterpret_cast<const uint8_t*>(k.pemLabel);
            // The label must have room for the 11 bytes of the header's start before it. This is
            // checked first because the next line reads from label - 11.
            check(label != nullptr && label >= data + 11 && label + k.pemLabelLaenge <= end);
            check(std::memcmp(label - 11, "-----BEGIN ", 11) == 0);
            const uint8_t* footer = k.getDaten() + k.getDatenLaenge();
            // The 5 are the dashes closing the header, the 14 the footer's 9 bytes before and 5
            // after the label. With a label of one byte, the body starts at label + 6 or later and
            // 15 bytes must remain from the footer on. The comparisons below rely on this bound.
            check(k.getDaten() >= label + k.pemLabelLaenge + 5 && footer + k.pemLabelLaenge + 14 <= end);
            check(std::memcmp(footer, "-----END ", 9) == 0);
            check(std::memcmp(footer + 9, label, k.pemLabelLaenge) == 0);
            check(std::memcmp(footer + 9 + k.pemLabelLaenge, "-----", 5) == 0);
            break;
        }
        case KodierteDaten::KODIERUNG_BASE64_EINZEILIG:
        case KodierteDaten::KODIERUNG_BASE64_MEHRZEILIG:
            check(k.pemLabel == nullptr && k.pemLabelLaenge == 0);
            // Empty input is exempt from the range check; otherwise the payload may be trimmed but
            // must stay inside the input.
            check(size == 0 || (k.getDaten() >= data && k.getDaten() + k.getDatenLaenge() <= end));
            break;
        default:
            check(false);
    }

    // The stream over the same input reads within bounds.
    Bio bio(reinterpret_cast<const char*>(data), n);
    check((bio.get() == nullptr) == (k.getKodierung() == KodierteDaten::KODIERUNG_KEINE));
    if (bio.get() != nullptr) {
        unsigned char buf[4096];
        // The bytes are discarded; reading to the end is what makes a stream running past its
        // input visible to a memory checker.
        while (BIO_read(bio.get(), buf, sizeof buf) > 0) {
        }
    }
    return 0;
}

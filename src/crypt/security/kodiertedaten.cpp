/*
 * Sorts a caller's bytes into PEM, Base64 or binary and returns an object that marks the part to
 * decode. White space at both ends is set aside first, then a PEM header is looked for, and only
 * without one do the characters themselves decide. Nothing is copied or decoded: the data and
 * label pointers lead into the caller's buffer, which must outlive the object. Null input, or a
 * PEM header without its matching footer, gives the value of keine().
 */
#include <zelkcrypt/kodiertedaten.h>

#include <cstring>

namespace zelk {
namespace zelkcrypt {

namespace {

// Only the first bytes decide between Base64 and binary; a long input is
// not scanned to its end.
constexpr unsigned int MAX_EXAMINED = 1024;

bool isBase64Char(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
           c == '=';
}
bool isLineBreak(unsigned char c) { return c == '\r' || c == '\n'; }
bool isWhitespace(unsigned char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }
bool isNotWhitespace(unsigned char c) { return !isWhitespace(c); }

KodierteDaten keine() { return KodierteDaten(KodierteDaten::KODIERUNG_KEINE, nullptr, 0, nullptr, 0); }

}  // namespace

const char KodierteDaten::PEM_BEGIN_HEAD[] = "-----BEGIN ";
const char KodierteDaten::PEM_END_HEAD[] = "-----END ";
const char KodierteDaten::PEM_TAIL[] = "-----";

KodierteDaten::KodierteDaten(Kodierung k, const unsigned char* d, unsigned int dl, const char* l, unsigned int ll)
    : kodierung(k), daten(d), datenLaenge(dl), pemLabel(l), pemLabelLaenge(ll) {}

KodierteDaten::Kodierung KodierteDaten::getKodierung() const { return kodierung; }
const unsigned char* KodierteDaten::getDaten() const { return daten; }
unsigned int KodierteDaten::getDatenLaenge() const { return datenLaenge; }

// The length test comes first because the label is not zero-terminated in the buffer; memcmp then
// stays within it. Results other than PEM carry no label and answer false.
bool KodierteDaten::istPem(const std::string& label) const {
    if (pemLabel == nullptr) return false;
    return label.size() == pemLabelLaenge && std::memcmp(label.data(), pemLabel, pemLabelLaenge) == 0;
}

KodierteDaten KodierteDaten::detektiereKodierung(const unsigned char* data, unsigned int length) {
    return detektiereKodierung(reinterpret_cast<const char*>(data), length);
}

KodierteDaten KodierteDaten::detektiereKodierung(const char* data, unsigned int length) {
    if (data == nullptr) return keine();
    const unsigned char* in = reinterpret_cast<const unsigned char*>(data);

    unsigned int start = 0;
    while (start < length && isWhitespace(in[start])) ++start;
    unsigned int end = length;
    while (end > start && !isNotWhitespace(in[end - 1])) --end;
    const unsigned int n = end - start;

    // The minus 1 drops the terminating zero of each array, giving 11, 9 and 5 bytes.
    const unsigned int beginLen = sizeof PEM_BEGIN_HEAD - 1;
    const unsigned int endLen = sizeof PEM_END_HEAD - 1;
    const unsigned int tailLen = sizeof PEM_TAIL - 1;

    if (n > beginLen && std::memcmp(in + start, PEM_BEGIN_HEAD, beginLen) == 0) {
        // A PEM header commits to PEM: without a matching footer the input is unusable.
        const unsigned int labelStart = start + beginLen;
        unsigned int tail = labelStart;
        while (end - tail >= tailLen && std::memcmp(in + tail, PEM_TAIL, tailLen) != 0) ++tail;
        if (end - tail < tailLen) return keine();
        const unsigned int labelLen = tail - labelStart;

        unsigned int body = tail + tailLen;
        while (body < end && isWhitespace(in[body])) ++body;

        // For the label PKCS7 this is 5 + 9 + 5 = 19 bytes, the length of "-----END PKCS7-----".
        // The room test must precede the subtraction, or the footer could start before the body.
        const unsigned int footerLen = labelLen + endLen + tailLen;
        if (end - body < footerLen) return keine();
        const unsigned int footer = end - footerLen;
        if (std::memcmp(in + footer, PEM_END_HEAD, endLen) != 0 ||
            std::memcmp(in + footer + endLen, in + labelStart, labelLen) != 0 ||
            std::memcmp(in + footer + endLen + labelLen, PEM_TAIL, tailLen) != 0) {
            return keine();
        }
        return KodierteDaten(KODIERUNG_PEM, in + body, footer - body, data + labelStart, labelLen);
    }

    bool lineBreak = false;
    const unsigned int examined = n < MAX_EXAMINED ? n : MAX_EXAMINED;
    for (unsigned int i = 0; i < examined; ++i) {
        const unsigned char c = in[start + i];
        if (isBase64Char(c) || c == '\t' || c == ' ') continue;
        if (isLineBreak(c)) {
            lineBreak = true;
            continue;
        }
        // Binary data goes back untrimmed, since a leading or trailing 0x0A or 0x20 may belong to
        // it.
        return KodierteDaten(KODIERUNG_BINAER, in, length, nullptr, 0);
    }
    // Breaks at the ends were trimmed before, so "QUJD\n" counts as single-line and "QUJD\nREVG"
    // as multi-line.
    return KodierteDaten(lineBreak ? KODIERUNG_BASE64_MEHRZEILIG : KODIERUNG_BASE64_EINZEILIG, in + start, n, nullptr,
                         0);
}

}  // namespace zelkcrypt
}  // namespace zelk

#pragma once
#include <string>

#include <zelkcrypt/export.h>

namespace zelk {
namespace zelkcrypt {

// KodierteDaten: how a key or certificate in memory is encoded and where its
// payload lies. The pointers point into the caller's input (nothing is
// copied), so the input must outlive the value.
class ZELK_EXPORT KodierteDaten {
public:
    enum Kodierung {
        KODIERUNG_KEINE = 0,              // nothing usable
        KODIERUNG_BINAER = 1,             // the whole input, untrimmed
        KODIERUNG_PEM = 2,                // the body between header and footer
        KODIERUNG_BASE64_EINZEILIG = 3,   // trimmed input, no line break seen
        KODIERUNG_BASE64_MEHRZEILIG = 4,  // trimmed input with line breaks
    };

    // "-----BEGIN " (11 bytes), "-----END " (9), "-----" (5).
    static const char PEM_BEGIN_HEAD[];
    static const char PEM_END_HEAD[];
    static const char PEM_TAIL[];

    KodierteDaten(Kodierung kodierung, const unsigned char* daten, unsigned int datenLaenge, const char* pemLabel,
                  unsigned int pemLabelLaenge);

    Kodierung getKodierung() const;
    const unsigned char* getDaten() const;
    unsigned int getDatenLaenge() const;

    // istPem: true when a PEM label is stored and `label` equals it byte for byte.
    bool istPem(const std::string& label) const;

    // detektiereKodierung: looks at the input without decoding it. NULL gives
    // KODIERUNG_KEINE; a PEM header without its matching footer too. Only the
    // first 1024 trimmed bytes are examined for Base64.
    static KodierteDaten detektiereKodierung(const char* data, unsigned int length);
    static KodierteDaten detektiereKodierung(const unsigned char* data, unsigned int length);

    Kodierung kodierung;
    const unsigned char* daten;  // not owned
    unsigned int datenLaenge;
    const char* pemLabel;        // not owned, not terminated; NULL unless PEM
    unsigned int pemLabelLaenge;
};

}  // namespace zelkcrypt
}  // namespace zelk

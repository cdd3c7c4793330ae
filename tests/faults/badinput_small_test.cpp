// Bad input for the small helpers that read the host's buffers: hex text,
// the unscrambling of XOR-and-Base64 text, and the encoding detection.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <zelkcrypt/csimplecrypt.h>
#include <zelkcrypt/hex.h>
#include <zelkcrypt/kodiertedaten.h>

#include "badfiles.h"

namespace zelk {
namespace faults {
namespace {

using zelk::zelkcrypt::KodierteDaten;

TEST(BadInput, HexDecode) {
    const struct {
        const char* name;
        // Held as std::string so that the row with embedded NULs keeps all four characters; it is
        // built with an explicit length because a bare literal would end after "00".
        std::string text;
        // Room offered in bytes, not digits: "00112233" decodes to four bytes, so a capacity of 3
        // must give -3.
        unsigned int capacity;
        int code;
    } rows[] = {
        {"odd length", "abc", 8, -2},
        {"not hex", "zz", 8, -4},
        {"not hex later", "00ff0g", 8, -4},
        {"blank inside", "00 0", 8, -4},
        {"NUL inside", std::string("00\0\0", 4), 8, -4},
        {"too small", "00112233", 3, -3},
        {"no room", "00", 0, -3},
        {"oversized", std::string(1 << 22, 'f'), 16, -3},
    };
    for (const auto& r : rows) {
        // One byte more than the capacity, preset to 0xee, acts as a sentinel. With capacity 0 it
        // is the only byte, and data() still points at real storage.
        std::vector<unsigned char> buffer(r.capacity + 1, 0xee);
        unsigned int length = r.capacity;
        EXPECT_EQ(hex_decode(r.text, buffer.data(), &length), r.code) << r.name;
        EXPECT_EQ(buffer[r.capacity], 0xee) << r.name << ": written past the capacity";
    }
}

TEST(BadInput, SimpleCryptUnscramble) {
    // The explicit length 9 covers "QUJD", the NUL and "REVG", so the text after the NUL is part
    // of the input too.
    const std::vector<std::string> texts = {"!!!!", "A", "AB=C", "====", std::string("QUJD\0REVG", 9),
                                            randomBytes(4096, 11), std::string(1 << 20, '*')};
    for (const std::string& t : texts) {
        CSimpleCrypt c(reinterpret_cast<const unsigned char*>(t.data()), static_cast<int>(t.size()), "schluessel", 1);
        EXPECT_EQ(c.GetPlainLen(), 0u) << t.substr(0, 16);
        EXPECT_EQ(c.GetCryLen(), 0u) << t.substr(0, 16);
    }
    // A null pointer with a positive length, then a valid pointer with a negative one: either half
    // of the pair may be unusable, and both must leave the plain length at 0.
    CSimpleCrypt none(nullptr, 12, "schluessel", 1);
    EXPECT_EQ(none.GetPlainLen(), 0u);
    CSimpleCrypt negative(reinterpret_cast<const unsigned char*>("QUJD"), -4, "schluessel", 1);
    EXPECT_EQ(negative.GetPlainLen(), 0u);
}

TEST(BadInput, EncodingDetection) {
    std::vector<BadInput> inputs = badBuffers(fixture("keys/a.cert.pem"), {"keys/a.p12"});
    inputs.push_back({"PEM without footer", BadInput::Bytes, "-----BEGIN CERTIFICATE-----\nQUJD\n"});
    inputs.push_back({"PEM footer of another label", BadInput::Bytes,
                      "-----BEGIN CERTIFICATE-----\nQUJD\n-----END PRIVATE KEY-----\n"});
    inputs.push_back({"PEM head cut", BadInput::Bytes, "-----BEGIN CERT"});
    inputs.push_back({"PEM label unended", BadInput::Bytes, "-----BEGIN " + std::string(5000, 'A')});
    for (const BadInput& v : inputs) {
        const KodierteDaten k = KodierteDaten::detektiereKodierung(v.bytes.data(), static_cast<unsigned int>(v.bytes.size()));
        // The payload lies inside the input.
        if (k.getDatenLaenge() > 0) {
            const char* begin = v.bytes.data();
            const char* data = reinterpret_cast<const char*>(k.getDaten());
            EXPECT_TRUE(data >= begin && data + k.getDatenLaenge() <= begin + v.bytes.size()) << v.name;
        }
        // rfind with position 0 matches only at the start, so this is a prefix test on the row's
        // name. Naming a row "PEM ..." therefore binds it to this expectation; the PEM rows added
        // above must not be recognised as PEM.
        if (v.name.rfind("PEM", 0) == 0) {
            EXPECT_NE(k.getKodierung(), KodierteDaten::KODIERUNG_PEM) << v.name;
        }
    }
    EXPECT_EQ(KodierteDaten::detektiereKodierung(static_cast<const char*>(nullptr), 100).getKodierung(),
              KodierteDaten::KODIERUNG_KEINE);
}

}  // namespace
}  // namespace faults
}  // namespace zelk

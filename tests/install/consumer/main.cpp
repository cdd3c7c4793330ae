// A host in miniature: calls a few exported functions of the installed
// library and says which copy of the library it loaded.
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <string>

#include <zelkcrypt/capi.h>
#include <zelkcrypt/hex.h>
#include <zelkcrypt/zelkzertifikatparameter.h>
#include <zelkutil/base64.h>

int main() {
    int failures = 0;
    auto expect = [&failures](bool ok, const char* what) {
        std::printf("%s: %s\n", ok ? "ok" : "FAILED", what);
        if (!ok) ++failures;
    };

    Dl_info info{};
    const bool found = dladdr(reinterpret_cast<void*>(&translateZelkcryptRC), &info) != 0 && info.dli_fname;
    std::printf("library: %s\n", found ? info.dli_fname : "?");
    std::printf("version: %s\n", getZelkSharedLibProductversion().version);

    char text[64];
    unsigned int length = sizeof text;
    expect(translateZelkcryptRC(0, text, &length) == 0 && std::string(text) == "zelkcrypt: Kein Fehler",
           "translateZelkcryptRC(0)");

    zelk::zelkcrypt::ZelkZertifikatParameter parameter(1);
    parameter.generiereSeriennummerUndGueltigkeit();
    expect(parameter.validiereParameter() == 0 && parameter.getSubjektSeriennummer().size() == 17,
           "ZelkZertifikatParameter");

    unsigned char bytes[] = {0x00, 0x7f, 0xfc};
    std::string hex;
    expect(hex_encode(bytes, sizeof bytes, hex) == 0 && hex == "007ffc", "hex_encode");

    // The utility library comes along as a linked dependency.
    char b64[8] = {};
    expect(zelk::BaseEncode::Base64Encode(b64, bytes, sizeof bytes) == 4 && std::strcmp(b64, "AH/8") == 0,
           "BaseEncode");

    return failures == 0 ? 0 : 1;
}

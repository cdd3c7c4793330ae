// Exported facades over ZelkCrypt: one session and one envelope object per call.
#include <zelkcrypt/capi.h>

#include <string>

#include <zelkcrypt/zelkcrypt.h>
#include <zelkcrypt/zelkopenssl.h>

#include "capi/capiframe.h"

using namespace zelk;
using namespace zelk::zelkcrypt;

namespace {

// withCrypt: the convention-A body of a facade, as for the key facades.
template <class Call>
int withCrypt(const std::string& context, bool argumentsGiven, Call call) {
    // The caller has already written START, so this exit needs its own END. It also keeps call
    // from running with a NULL path, from which its lambda may build a std::string.
    if (!argumentsGiven) {
        capiEnd(context, ZELK_GLOBAL_PARAMETER_INVALID);
        return ZELK_GLOBAL_PARAMETER_INVALID;
    }
    ZelkOpenSSL session;
    // The crypt object holds a pointer to the session; declared second, it is destroyed first.
    ZelkCrypt crypt(&session);
    const int result = call(crypt);
    capiEnd(context, result);
    return result;
}

}  // namespace

int P7_envelopedEncrypt(const char* inPath, const char* outPath, const char* certPath, int certEncoding) {
    const std::string context = "zelkcrypt::P7_envelopedEncrypt";
    capiStart(context);
    // The encoding is fixed to PEM here and in P7_envelopedDecrypt, so the two must change
    // together.
    return withCrypt(context, inPath != nullptr && outPath != nullptr && certPath != nullptr, [&](ZelkCrypt& c) {
        return c.P7_envelopedEncrypt(inPath, outPath, certPath, static_cast<CERT_ENCODING>(certEncoding),
                                     PKCS7_ENCODING_PEM, nullptr, nullptr);
    });
}

int P7_envelopedDecrypt(const char* inPath, const char* outPath, const char* p12Path, const char* pin) {
    const std::string context = "zelkcrypt::P7_envelopedDecrypt";
    capiStart(context);
    // pin is not among the tested arguments: a NULL pin reaches ZelkCrypt as it is, and its result
    // decides.
    return withCrypt(context, inPath != nullptr && outPath != nullptr && p12Path != nullptr, [&](ZelkCrypt& c) {
        return c.P7_envelopedDecrypt(std::string(inPath), std::string(outPath), std::string(p12Path), pin,
                                     PKCS7_ENCODING_PEM, nullptr, nullptr);
    });
}

int DES3_decrypt(const char* base64, const char* outPath, const char* password) {
    // The log context reads 3DES_decrypt, unlike the exported name, which as a C identifier cannot
    // begin with a digit.
    const std::string context = "zelkcrypt::3DES_decrypt";
    capiStart(context);
    return withCrypt(context, base64 != nullptr && outPath != nullptr && password != nullptr,
                     [&](ZelkCrypt& c) { return c.DES3_decrypt(base64, outPath, password); });
}

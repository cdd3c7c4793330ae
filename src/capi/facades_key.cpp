// Exported facades over ZelkKey: one session and one key object per call.
#include <zelkcrypt/capi.h>

#include <cstdint>
#include <string>

#include <zelkcrypt/zelkkey.h>
#include <zelkcrypt/zelkopenssl.h>
#include <zelkutil/text.h>

#include "capi/capiframe.h"
#include "crypt/security/logtext.h"

using namespace zelk;
using namespace zelk::zelkcrypt;

namespace {

// withKey: the convention-A body of a facade. Without its arguments the call
// ends at once with 610001222; otherwise a session and a key object live for
// the one call, and the END line is written before they are torn down.
template <class Call>
int withKey(const std::string& context, bool argumentsGiven, Call call) {
    if (!argumentsGiven) {
        capiEnd(context, ZELK_GLOBAL_PARAMETER_INVALID);
        return ZELK_GLOBAL_PARAMETER_INVALID;
    }
    ZelkOpenSSL session;
    ZelkKey key(&session);
    const int result = call(key);
    capiEnd(context, result);
    return result;
}

}  // namespace

int P12_create(const char* certPath, const char* p12Path, const char* pin, const ZelkZertifikatParameter* parameter) {
    OperationTracer tracer(load::capiLogger, "P12_create");
    if (p12Path == nullptr) {
        tracer.log("Eingabeparameter ungueltig: p12Datei darf nicht NULL sein");
        return ZELK_GLOBAL_PARAMETER_INVALID;
    }
    traceStart(tracer, startLine({certPath, p12Path}, " / "));
    if (parameter == nullptr) return traceEnd(tracer, ZELK_GLOBAL_PARAMETER_INVALID);

    int result;
    {
        ZelkOpenSSL session;
        ZelkKey key(&session);
        result = key.P12_create(certPath != nullptr ? certPath : "", p12Path, pin, *parameter, CERT_SIGALG_MD5);
        traceEnd(tracer, result);
    }
    return result;
}

bool isX509bin(const char* path) {
    const std::string context = "zelkcrypt::isX509";
    capiStart(context, startLine({path}, ""));
    bool read;
    {
        ZelkOpenSSL session;
        ZelkKey key(&session);
        X509* certificate = path != nullptr ? key.readX509(std::string(path), CERT_ENCODING_DER) : nullptr;
        read = certificate != nullptr;
        // The object's address in hex, as wide as a pointer.
        const std::string line = getFormattedString(
            100, "0x%s%s", pointerText(certificate).c_str(), read ? "->X509-Zertifikat" : "->rsapem-Zertifikat");
        capiEnd(context, load::END_TEXT + ": " + line, LOG_NO_VALUE);
        X509_free(certificate);
    }
    return read;
}

int X509_convertFromRsapem(const char* targetPath, const char* sourcePath) {
    const std::string context = "zelkcrypt::X509_convertFromRsapem";
    capiStart(context);
    return withKey(context, targetPath != nullptr && sourcePath != nullptr,
                   [&](ZelkKey& key) { return key.X509_convertFromRsapem(targetPath, sourcePath); });
}

int P12_check(const char* certPath, const char* p12Path, const char* pin) {
    const std::string context = "zelkcrypt::P12_check";
    // The third argument is the PIN: the certificate path stands in its place.
    capiStart(context, startLine({certPath, p12Path, certPath}, "/"));
    return withKey(context, certPath != nullptr && p12Path != nullptr, [&](ZelkKey& key) {
        return key.P12_check(std::string(certPath), std::string(p12Path), pin);
    });
}

int P12_changePin(const char* p12Path, const char* oldPin, const char* newPin) {
    const std::string context = "zelkcrypt::P12_changePin";
    capiStart(context, startLine({p12Path}, ""));
    return withKey(context, p12Path != nullptr,
                   [&](ZelkKey& key) { return key.P12_changePin(p12Path, oldPin, newPin); });
}

int P12_getX509(const char* certPath, const char* p12Path, const char* pin) {
    const std::string context = "zelkcrypt::P12_getX509";
    capiStart(context, startLine({certPath, p12Path}, "/"));
    return withKey(context, certPath != nullptr && p12Path != nullptr,
                   [&](ZelkKey& key) { return key.P12_getX509(certPath, p12Path, pin); });
}

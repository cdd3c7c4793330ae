// The scripted token library (see fakeqvantor.h).
#include "fakeqvantor.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

namespace fake {

State state;

void reset() {
    std::memset(&state, 0, sizeof state);
    state.token = 7;
    state.info = 1;
    std::memcpy(state.output, "Klartext", 8);
    state.outputLength = 8;
    std::snprintf(state.errorText, sizeof state.errorText, "fake error text");
    state.ovkHandle = 42;
}

}  // namespace fake

using fake::state;

namespace {

int finish(fake::Fn fn, char* errorText, int errorTextSize) {
    int rc = state.result[fn];
    if (rc != 0 && errorText != nullptr && errorTextSize > 0) {
        std::snprintf(errorText, static_cast<size_t>(errorTextSize), "%s", state.errorText);
    }
    return rc;
}

void notePin(const char* pin) { std::snprintf(state.lastPin, sizeof state.lastPin, "%s", pin ? pin : "(null)"); }

unsigned char* handOut(const unsigned char* data, int length) {
    auto* p = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(length) + 1));
    std::memcpy(p, data, static_cast<size_t>(length));
    p[length] = 0;
    ++state.outstanding;
    return p;
}

}  // namespace

extern "C" {

const char* qvantGetVersion(void) { return "fake qvantor"; }

int qvantGetToken(int* token, int* info, const char*, char* errorText, int errorTextSize, const qvantLogRecord*) {
    ++state.calls[fake::GET_TOKEN];
    int rc = finish(fake::GET_TOKEN, errorText, errorTextSize);
    if (rc == 0) {
        *token = state.token;
        *info = state.info;
    }
    return rc;
}

int qvantReleaseToken(int, const qvantLogRecord*) {
    ++state.calls[fake::RELEASE_TOKEN];
    return state.result[fake::RELEASE_TOKEN];
}

int qvantSign(int, const char* pin, const char*, int, const char* sigXPath, const char* refXPath, char** out,
              int* outLength, char* errorText, int errorTextSize, const qvantLogRecord*) {
    int n = state.calls[fake::SIGN]++;
    notePin(pin);
    std::snprintf(state.lastSigXPath, sizeof state.lastSigXPath, "%s", sigXPath);
    std::snprintf(state.lastRefXPath, sizeof state.lastRefXPath, "%s", refXPath);
    int action = n < 8 ? state.sign[n] : 0;
    if (action == fake::THROW_STD) throw std::runtime_error("fake sign failure");
    if (action == fake::THROW_OTHER) throw 5;
    if (action != 0) {
        if (errorText != nullptr) std::snprintf(errorText, static_cast<size_t>(errorTextSize), "%s", state.errorText);
        return action;
    }
    *out = reinterpret_cast<char*>(handOut(state.output, state.outputLength));
    *outLength = state.outputLength;
    return 0;
}

int qvantGetEncrCert(int, const char* pin, char** out, int* outLength, int format, char* errorText,
                     int errorTextSize, const qvantLogRecord*) {
    ++state.calls[fake::GET_ENCR_CERT];
    notePin(pin);
    state.lastFormat = format;
    int rc = finish(fake::GET_ENCR_CERT, errorText, errorTextSize);
    if (rc == 0) {
        *out = reinterpret_cast<char*>(handOut(state.output, state.outputLength));
        *outLength = state.outputLength;
    }
    return rc;
}

int qvantDecrypt(int, const char* pin, unsigned char*, int, unsigned char** out, int* outLength, char* errorText,
                 int errorTextSize, const qvantLogRecord*) {
    ++state.calls[fake::DECRYPT];
    notePin(pin);
    int rc = finish(fake::DECRYPT, errorText, errorTextSize);
    if (rc == 0) {
        *out = handOut(state.output, state.outputLength);
        *outLength = state.outputLength;
    }
    return rc;
}

int qvantGetPinStatus(int, int* status, int keyType, char* errorText, int errorTextSize, const qvantLogRecord*) {
    ++state.calls[fake::PIN_STATUS];
    state.lastKeyType = keyType;
    int rc = finish(fake::PIN_STATUS, errorText, errorTextSize);
    if (rc == 0) *status = state.pinStatus;
    return rc;
}

int qvantFree(void* memory, const qvantLogRecord*) {
    ++state.calls[fake::FREE];
    if (state.result[fake::FREE] != 0) return state.result[fake::FREE];
    if (memory != nullptr) {
        std::free(memory);
        --state.outstanding;
    }
    return 0;
}

int pem2pkcs12(const char*, const char*, const char* pin, char* errorText, int errorTextSize,
               const qvantLogRecord*) {
    ++state.calls[fake::PEM2PKCS12];
    notePin(pin);
    return finish(fake::PEM2PKCS12, errorText, errorTextSize);
}

int qvantReadOvk(const char* message, int* handle, char* info, char* errorText, int errorTextSize,
                 const qvantLogRecord*) {
    ++state.calls[fake::READ_OVK];
    state.lastOvkTextLength = static_cast<int>(std::strlen(message));
    std::snprintf(state.lastOvkText, sizeof state.lastOvkText, "%s", message);
    int rc = finish(fake::READ_OVK, errorText, errorTextSize);
    if (rc == 0) {
        *handle = state.ovkHandle;
        std::memcpy(info, state.ovkInfo, QVANT_OVK_INFO_SIZE);
    }
    return rc;
}

void qvantFreeOvk(int) { ++state.calls[fake::FREE_OVK]; }

int qvantDecryptOvk(int, const char* pin, int, unsigned char** out, int* outLength, char* errorText,
                    int errorTextSize, const qvantLogRecord*) {
    ++state.calls[fake::DECRYPT_OVK];
    notePin(pin);
    int rc = finish(fake::DECRYPT_OVK, errorText, errorTextSize);
    if (rc == 0 || state.bufferOnFailure) {
        *out = handOut(state.output, state.outputLength);
        *outLength = state.outputLength;
    }
    return rc;
}

int qvantWriteOvk(int, const char*, const unsigned char*, int, const unsigned char*, int, const char*, char**, int*,
                  char*, int, const qvantLogRecord*) {
    return QVANT_E_PARAM;
}

int qvantDecompress(const char* inPath, const char* outPath, char* errorText, int errorTextSize,
                    const qvantLogRecord*) {
    ++state.calls[fake::DECOMPRESS];
    std::string dir(inPath);
    dir = dir.substr(0, dir.rfind('/'));
    struct stat st;
    state.dirMode = ::stat(dir.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
    int rc = finish(fake::DECOMPRESS, errorText, errorTextSize);
    if (rc == 0) {
        if (std::FILE* f = std::fopen(outPath, "wb")) {
            std::fwrite(state.decompressed, 1, static_cast<size_t>(state.decompressedLength), f);
            std::fclose(f);
        }
    }
    return rc;
}

}  // extern "C"

#pragma once
// A scripted token library for the adapter's tests: fake_qvantor.cpp defines
// every function of <qvantor/qvantor.h>. Its state is a plain global that
// needs no destructor, since the adapter's teardown at exit may still call it.
#include <qvantor/qvantor.h>

namespace fake {

enum Fn { GET_TOKEN, RELEASE_TOKEN, SIGN, GET_ENCR_CERT, DECRYPT, PIN_STATUS, FREE, PEM2PKCS12, READ_OVK,
          FREE_OVK, DECRYPT_OVK, DECOMPRESS, FN_COUNT };

// What a scripted qvantSign attempt does: a result code, or one of these.
constexpr int THROW_STD = -100;    // throws std::runtime_error("fake sign failure")
constexpr int THROW_OTHER = -101;  // throws an int

struct State {
    int result[FN_COUNT];         // result of each function (qvantSign: see sign)
    int calls[FN_COUNT];
    int sign[8];                  // results of the successive qvantSign calls; past the end: 0
    char errorText[64];           // what failing calls leave in errorText
    char lastPin[64];             // PIN of the latest call ("(null)" for NULL)
    char lastSigXPath[128];
    char lastRefXPath[128];
    int lastKeyType;
    int lastFormat;
    int token;                    // handed out by qvantGetToken
    int info;
    int pinStatus;
    unsigned char output[128];    // returned by qvantDecrypt / qvantDecryptOvk / qvantSign / qvantGetEncrCert
    int outputLength;
    bool bufferOnFailure;         // qvantDecryptOvk hands out its buffer on failure too
    int ovkHandle;
    char ovkInfo[QVANT_OVK_INFO_SIZE];
    char lastOvkText[64];         // the start of the text qvantReadOvk got
    int lastOvkTextLength;        // strlen of it
    int outstanding;              // buffers handed out and not yet freed
    int dirMode;                  // mode of the input file's folder during qvantDecompress
    unsigned char decompressed[64];
    int decompressedLength;
};

extern State state;
// reset: results 0, no calls, output "Klartext", token 7, info 1.
void reset();

}  // namespace fake

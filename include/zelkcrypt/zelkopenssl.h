#pragma once
#include <string>

#include <openssl/bio.h>
#include <openssl/pkcs7.h>

#include <zelkcrypt/export.h>
#include <zelkutil/logger.h>

namespace zelk {
namespace zelkcrypt {

// PKCS7_ENCODING: the outer form of PKCS#7 data. Not the numbering of
// KodierteDaten::Kodierung (there 1 is binary); both use 3 for one-line Base64.
// Fixed underlying type: any int is a valid value (unknown ones act as Base64).
enum PKCS7_ENCODING : int {
    PKCS7_ENCODING_DER = 0,             // binary DER
    PKCS7_ENCODING_BASE64 = 1,          // Base64 with line breaks
    PKCS7_ENCODING_PEM = 2,             // PEM, "-----BEGIN PKCS7-----"
    PKCS7_ENCODING_BASE64_ONELINE = 3,  // Base64 without line breaks
};

// ZelkOpenSSL: the session over the cryptographic library. Building one loads
// the algorithm tables (OpenSSL's default and legacy providers, once per
// process); destroying one drains the error queue into the log.
class ZELK_EXPORT ZelkOpenSSL {
public:
    ZelkOpenSSL();
    // A copy shares the logger only: it registers nothing and logs no
    // constructor banner, but drains the queue when destroyed.
    ZelkOpenSSL(const ZelkOpenSSL& other);
    ZelkOpenSSL& operator=(const ZelkOpenSSL& other);
    virtual ~ZelkOpenSSL();

    // readOpenSSLErrorStack: writes every queued error (oldest first) as one
    // trace line and empties the queue, whether or not a logger exists.
    void readOpenSSLErrorStack() const;

    // writeBase64encoded2file: writes data as Base64 text (lines of 64
    // characters, each ended by LF) into a fresh owner-only file that then
    // replaces the one at the path. Only a regular file of the effective user
    // is replaced, never through a link at the path. True when the file was
    // put in place; false for an empty path, a failed open or a refused path
    // (which is left as it was).
    static bool writeBase64encoded2file(const unsigned char* data, unsigned length, const std::string& path);

    // Results of PKCS7_checkAndConvert2der.
    enum : int {
        P7CONVERT_OK = 0,
        P7CONVERT_NULL_ARGUMENT = 0x218001,  // input, output or length pointer NULL
        P7CONVERT_NO_STREAM = 0x218002,      // no memory stream over the input
        P7CONVERT_NO_PKCS7 = 0x218003,       // no PKCS#7 structure read
        P7CONVERT_NO_DER = 0x218004,         // DER form not produced
    };

    // PKCS7_guess_encoding: how the PKCS#7 data in data[0..length) is most
    // likely encoded. data may be NULL only with length 0. Never fails.
    static PKCS7_ENCODING PKCS7_guess_encoding(const unsigned char* data, unsigned int length);

    // PKCS7_checkAndConvert2der: reads PKCS#7 data in any PKCS7_ENCODING and
    // re-encodes it as DER. 0: *out is a malloc buffer the caller frees with
    // free, *outLength its length. Otherwise one of the P7CONVERT_ codes; on
    // 0x218001 and 0x218003 the outputs are left untouched, on 0x218004 they
    // are NULL and 0. Logs under "P7check" and drains the error queue on failure.
    int PKCS7_checkAndConvert2der(const unsigned char* in, unsigned int inLength, unsigned char** out,
                                  unsigned int* outLength) const;

    // PKCS7_dataInitX: starts the content encryption of the enveloped data p7
    // (type and cipher set, recipients added) with the caller's content key,
    // which must have the cipher's key length and is neither generated nor
    // wiped here. Returns the cipher filter over bio (over a new memory stream
    // when bio is NULL), owned by the caller; finish with PKCS7_dataFinal.
    // NULL on failure, with the reasons queued.
    static BIO* PKCS7_dataInitX(PKCS7* p7, BIO* bio, unsigned char* key, int keyLength);

    // PKCS7_type_is_other: 1 when p7's content type is none of the six
    // PKCS#7 types, else 0.
    static int PKCS7_type_is_other(PKCS7* p7);
    // PKCS7_type_is_octet_string: 1 when the type is "other" and its content
    // is present and an OCTET STRING, else 0.
    static int PKCS7_type_is_octet_string(PKCS7* p7);

    // registerAlgorithms: loads the providers once per load of the library
    // (released when it is unloaded or the process ends); true when both are there.
    static bool registerAlgorithms();

    Logger* logger;  // "zelk.security.key"; not owned, may be NULL
};

}  // namespace zelkcrypt
}  // namespace zelk

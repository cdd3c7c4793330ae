/*
 * qvantor.h: C interface of the signature-token library.
 *
 * A token is a PKCS#12 file (a portal key store, or the zelk_private.p12 of a
 * PSE folder). qvantGetToken opens it and hands out a small integer handle;
 * the PIN travels with every operation that needs the private key.
 *
 * Common conventions of every function returning int:
 *  - 0 is success, QVANT_E_* below is a failure, QVANT_E_BUSY means "try again".
 *  - errorText/errorTextSize: a caller buffer; on return it holds a
 *    NUL-terminated message (empty on success). NULL or a size below 1 means
 *    no message is written.
 *  - log: the caller's log record (see qvantLogRecord) or NULL for no logging.
 *    The library calls log->callback(level, message, log->context) on the
 *    calling thread; messages never hold a PIN.
 *  - Memory handed out through an out pointer belongs to the library and goes
 *    back through qvantFree, never through free().
 *  - Output arguments are written only on success.
 *
 * The library is thread-safe. A token or message that is in use by another
 * call (another thread, or a callback re-entering the library) answers
 * QVANT_E_BUSY.
 *
 * When the library is unloaded or the process ends, it frees what open tokens
 * and read messages still hold, releases the OpenSSL providers it loaded and
 * shuts down the xmlsec that qvantSign started (with libxslt's globals).
 * Neither keeps a count of its initialisations: a caller that uses xmlsec or
 * libxslt itself must not unload this library while it still does. Calls in
 * progress must have returned by then.
 */
#ifndef QVANTOR_QVANTOR_H
#define QVANTOR_QVANTOR_H

#if defined(__GNUC__)
#define QVANT_API __attribute__((visibility("default")))
#else
#define QVANT_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes. 1 to 27 map onto the product's token codes one by one. */
enum {
    QVANT_OK = 0,
    QVANT_E_PARAM = 1,           /* a required argument is NULL or out of range */
    QVANT_E_TOKEN_OPEN = 2,      /* key-store file missing or unreadable */
    QVANT_E_TOKEN_FORMAT = 3,    /* key-store file is not PKCS#12 */
    QVANT_E_NO_MEMORY = 4,       /* memory or an OpenSSL object could not be created */
    QVANT_E_TOKEN_HANDLE = 5,    /* no open token with this handle */
    QVANT_E_PIN_WRONG = 6,       /* the PIN does not open the key store */
    QVANT_E_PIN_MISSING = 7,     /* NULL PIN where the key store needs one */
    QVANT_E_INPUT = 8,           /* input is not PKCS#7 enveloped data (DER) */
    QVANT_E_DECRYPT = 9,         /* decryption failed (wrong key, damaged data) */
    QVANT_E_NO_KEY = 10,         /* the key store holds no RSA private key */
    QVANT_E_NO_CERT = 11,        /* the key store holds no certificate */
    QVANT_E_XML_PARSE = 12,      /* the XML text is not well-formed */
    QVANT_E_XML_NAMESPACE = 13,  /* the document element has no namespace */
    QVANT_E_SIG_ELEMENT = 14,    /* the signature XPath selects no element */
    QVANT_E_SIGN = 15,           /* creating the XML signature failed */
    QVANT_E_OPERATION = 16,      /* reference XPath "unknown": no such operation kind */
    QVANT_E_KEY_TYPE = 17,       /* key type is neither 0 nor 1 */
    QVANT_E_FILE_READ = 18,      /* an input file cannot be read */
    QVANT_E_FILE_WRITE = 19,     /* an output file cannot be written */
    QVANT_E_PEM_FORMAT = 20,     /* the PEM key store lacks a key or a certificate */
    QVANT_E_P12_CREATE = 21,     /* the PKCS#12 file could not be built */
    QVANT_E_OVK_HANDLE = 22,     /* no open message with this handle */
    QVANT_E_OVK_RECIPIENT = 23,  /* the message is not addressed to this token */
    QVANT_E_LIMIT = 24,          /* too many open tokens or messages */
    QVANT_E_LZW_FORMAT = 25,     /* compressed data is damaged or truncated */
    QVANT_E_LZW_BITS = 26,       /* compressed with more than 16 bits */
    QVANT_E_KEY_MISMATCH = 27,   /* key and certificate of a key store do not match */
    QVANT_E_INTERNAL = 28,       /* an unexpected OpenSSL or libxml2 failure */
    QVANT_E_ENCODING = 29,       /* format argument of qvantGetEncrCert is not 1 */
    QVANT_E_OVK_WRITE = 30,      /* a message could not be written */
    QVANT_E_PIN_LOCKED = 31,     /* reserved: the stand-in never locks a PIN */
    QVANT_E_FILE_EMPTY = 32,     /* an input file is empty */
    QVANT_E_OVK_FORMAT = 33,     /* not a privacy-enhanced message of our form */
    QVANT_E_OVK_DECRYPT = 34,    /* content key or content cannot be decrypted */
    QVANT_E_OVK_VERIFY = 35,     /* the originator's signature does not verify;
                                    the plaintext is delivered all the same */
    QVANT_E_NOT_COMPRESSED = 36, /* input is not UNIX-compress data (no 1F 9D) */
    QVANT_E_TOO_LARGE = 37,      /* a result does not fit an int length */
    QVANT_E_FREE_UNKNOWN = 38,   /* qvantFree: not memory of this library */
    QVANT_E_BUSY = 1000          /* token or message in use: try again */
};

/* Log levels passed to the callback. */
enum {
    QVANT_LOG_FATAL = 0,
    QVANT_LOG_ERROR = 1,
    QVANT_LOG_WARN = 2,
    QVANT_LOG_INFO = 3,
    QVANT_LOG_DEBUG = 4,
    QVANT_LOG_TRACE = 5
};

typedef void (*qvantLogCallback)(int level, const char* message, void* context);

/* qvantLogRecord: what the library reads of the caller's log record; a caller
 * may keep further fields of its own after these two. Not owned. */
typedef struct qvantLogRecord {
    qvantLogCallback callback; /* NULL: no logging */
    void* context;             /* passed back unchanged */
} qvantLogRecord;

/* Token info number that qvantGetToken reports. */
enum {
    QVANT_INFO_SOFT_TOKEN = 1,      /* PKCS#12 file; the PIN opens it */
    QVANT_INFO_SOFT_TOKEN_NOPIN = 2 /* PKCS#12 file with an empty password */
};

/* Size of the info record that qvantReadOvk fills. */
#define QVANT_OVK_INFO_SIZE 2667

/* qvantGetVersion returns the library's version text; static, never NULL. */
QVANT_API const char* qvantGetVersion(void);

/* qvantGetToken opens the PKCS#12 file at keyStorePath. On success *token is a
 * handle (above 0) for the other calls and *info a QVANT_INFO_* number.
 * Fails with QVANT_E_TOKEN_OPEN, QVANT_E_TOKEN_FORMAT, QVANT_E_LIMIT. */
QVANT_API int qvantGetToken(int* token, int* info, const char* keyStorePath, char* errorText,
                            int errorTextSize, const qvantLogRecord* log);

/* qvantReleaseToken closes a token. QVANT_E_TOKEN_HANDLE when not open. */
QVANT_API int qvantReleaseToken(int token, const qvantLogRecord* log);

/* qvantSign signs an XML document with the token's key: a W3C XML signature
 * (RSA-SHA256, SHA-256 digest, inclusive C14N 1.0) whose Reference has URI ""
 * and the transforms enveloped-signature and XPath Filter 2.0 "intersect"
 * with refXPath. The ds:Signature element is appended to the element that
 * sigXPath selects (the first one). In both XPaths the prefix
 * tadrinDefaultNs binds the namespace of the document element, and refXPath
 * may use here(). KeyInfo carries the token's certificate.
 * On success *out is the signed document (NUL-terminated, library memory,
 * in the input's declared encoding) and *outLength its length in bytes.
 * Fails with QVANT_E_OPERATION when refXPath is "unknown", QVANT_E_XML_PARSE,
 * QVANT_E_XML_NAMESPACE, QVANT_E_SIG_ELEMENT, QVANT_E_SIGN and the PIN codes. */
QVANT_API int qvantSign(int token, const char* pin, const char* xml, int xmlLength, const char* sigXPath,
                        const char* refXPath, char** out, int* outLength, char* errorText, int errorTextSize,
                        const qvantLogRecord* log);

/* qvantGetEncrCert gives the token's certificate, DER in Base64 without line
 * breaks (format must be 1, else QVANT_E_ENCODING). The PIN may be NULL once an
 * earlier call with the PIN opened the key store, or when it has no password.
 * *out: library memory, NUL-terminated; *outLength excludes the NUL. */
QVANT_API int qvantGetEncrCert(int token, const char* pin, char** out, int* outLength, int format,
                               char* errorText, int errorTextSize, const qvantLogRecord* log);

/* qvantDecrypt opens PKCS#7 enveloped data (DER) with the token's key.
 * *out: the plaintext in library memory; *outLength its length.
 * Fails with QVANT_E_INPUT (not enveloped DER), QVANT_E_DECRYPT, PIN codes. */
QVANT_API int qvantDecrypt(int token, const char* pin, unsigned char* input, int inputLength,
                           unsigned char** out, int* outLength, char* errorText, int errorTextSize,
                           const qvantLogRecord* log);

/* qvantGetPinStatus: *status is the number of calls on this token since it was
 * opened whose PIN was wrong (0: none). keyType 0 is the signature key, 1 the
 * encryption key (one PIN guards both); other values give QVANT_E_KEY_TYPE. */
QVANT_API int qvantGetPinStatus(int token, int* status, int keyType, char* errorText, int errorTextSize,
                                const qvantLogRecord* log);

/* qvantFree gives back memory that this library handed out. NULL does nothing
 * and gives 0; any other pointer not handed out (or already freed) gives
 * QVANT_E_FREE_UNKNOWN and is left alone. */
QVANT_API int qvantFree(void* memory, const qvantLogRecord* log);

/* pem2pkcs12 reads a PEM key store at rsapemPath (an RSA private key encrypted
 * with the PIN, and its certificate) and writes a PKCS#12 file at p12Path
 * under the same PIN (mode 0600): key bag pbeWithSHA1And3-KeyTripleDES-CBC and
 * certificate bag pbeWithSHA1And40BitRC2-CBC, 2048 iterations each, MAC
 * HMAC-SHA-1 with one iteration, localKeyID the SHA-1 of the certificate.
 * Fails with QVANT_E_FILE_READ, QVANT_E_PIN_MISSING, QVANT_E_PIN_WRONG,
 * QVANT_E_PEM_FORMAT, QVANT_E_KEY_MISMATCH, QVANT_E_P12_CREATE,
 * QVANT_E_FILE_WRITE. */
QVANT_API int pem2pkcs12(const char* rsapemPath, const char* p12Path, const char* pin, char* errorText,
                         int errorTextSize, const qvantLogRecord* log);

/*
 * Privacy-enhanced messages ("OVK"). Text form, lines ended by LF or CR LF:
 *
 *   -----BEGIN PRIVACY-ENHANCED MESSAGE-----
 *   Proc-Type: 4,ENCRYPTED
 *   Content-Domain: RFC822
 *   Content-Description: <free text, may be empty>
 *   Date: <YYYYMMDDHHMMSSZ, UTC>
 *   DEK-Info: DES-EDE3-CBC,<IV, 16 hex digits>
 *   Originator-Certificate: <Base64 of the originator's certificate (DER)>
 *   Recipient-ID-Asymmetric: <Base64 of the recipient's issuer name (DER)>,<serial, hex>
 *   Key-Info: RSA-OAEP-SHA256,<Base64 of the content key encrypted for the recipient>
 *   MIC-Info: RSA-SHA256,<IV, 16 hex digits>,<Base64 of the signature, DES-EDE3-CBC encrypted>
 *   <blank line>
 *   <Base64 of the content, DES-EDE3-CBC with PKCS#7 padding>
 *   -----END PRIVACY-ENHANCED MESSAGE-----
 *
 * A header value may continue on following lines that begin with a blank or a
 * tab (the line break and leading blanks are dropped). The content key is 24
 * random bytes, encrypted with RSAES-OAEP (SHA-256, MGF1-SHA-256). The signature
 * is RSASSA-PKCS1-v1_5 with SHA-256 by the originator's key over the signed
 * block: for each header Proc-Type, Content-Domain, Content-Description, Date,
 * DEK-Info, Originator-Certificate, Recipient-ID-Asymmetric, Key-Info in this
 * order the line "<name>: <unfolded value>\n", then the plaintext. It travels
 * encrypted with the content key, so it cannot be used to test guesses of the
 * plaintext. The originator is not checked against any trust anchor: the info
 * record names it and the caller decides whether to trust it.
 *
 * Info record (QVANT_OVK_INFO_SIZE bytes), 16 fixed-width text fields; a text
 * shorter than its field is NUL-padded, a longer one is cut to the width:
 *
 *   field offset width  content
 *     1       0  1024   Content-Description
 *     2    1024   256   originator subject (RFC 2253, one line)
 *     3    1280     3   Proc-Type version ("4")
 *     4    1283    64   Proc-Type kind ("ENCRYPTED")
 *     5    1347    64   Content-Domain ("RFC822")
 *     6    1411    64   content cipher ("DES-EDE3-CBC")
 *     7    1475   128   originator certificate serial number (hex)
 *     8    1603   128   originator common name
 *     9    1731    20   originator certificate notAfter (YYYYMMDDHHMMSSZ)
 *    10    1751   256   originator issuer (RFC 2253, one line)
 *    11    2007    64   signature algorithm ("RSA-SHA256")
 *    12    2071    64   key transport ("RSA-OAEP-SHA256")
 *    13    2135   256   recipient issuer (RFC 2253, one line)
 *    14    2391   128   recipient certificate serial number (hex)
 *    15    2519   128   originator certificate SHA-1 fingerprint (lower-case hex)
 *    16    2647    20   Date header (YYYYMMDDHHMMSSZ)
 */

/* qvantReadOvk parses a message: text up to its NUL or its END line (nothing
 * after the END line is read). On success *handle is a message handle for
 * qvantDecryptOvk/qvantFreeOvk and info (QVANT_OVK_INFO_SIZE bytes) is filled.
 * The library keeps its own copy; the text may be freed after the call.
 * Fails with QVANT_E_PARAM, QVANT_E_OVK_FORMAT, QVANT_E_LIMIT. */
QVANT_API int qvantReadOvk(const char* message, int* handle, char* info, char* errorText, int errorTextSize,
                           const qvantLogRecord* log);

/* qvantFreeOvk releases a message handle; unknown handles are ignored. */
QVANT_API void qvantFreeOvk(int handle);

/* qvantDecryptOvk decrypts a message with the token's key. On 0, and also on
 * QVANT_E_OVK_VERIFY (the signature does not verify), *out holds the plaintext
 * (library memory) and *outLength its length. Other failures:
 * QVANT_E_OVK_HANDLE, QVANT_E_OVK_RECIPIENT, QVANT_E_OVK_DECRYPT, token and
 * PIN codes. */
QVANT_API int qvantDecryptOvk(int token, const char* pin, int handle, unsigned char** out, int* outLength,
                              char* errorText, int errorTextSize, const qvantLogRecord* log);

/* qvantWriteOvk writes a message from the token's key holder (the
 * originator) to the holder of recipientCert (DER). description may be NULL
 * (empty) and must not hold a line break. *out: the message text in library
 * memory (NUL-terminated), *outLength its length. Fails with QVANT_E_PARAM,
 * QVANT_E_INPUT (recipient certificate unreadable or not RSA),
 * QVANT_E_OVK_WRITE, token and PIN codes. */
QVANT_API int qvantWriteOvk(int token, const char* pin, const unsigned char* recipientCert,
                            int recipientCertLength, const unsigned char* data, int dataLength,
                            const char* description, char** out, int* outLength, char* errorText,
                            int errorTextSize, const qvantLogRecord* log);

/* qvantDecompress decompresses a UNIX-compress (.Z, LZW) file into outPath,
 * which is created or replaced (input and output may name the same file).
 * QVANT_E_NOT_COMPRESSED when the input does not begin with 1F 9D (outPath is
 * then not touched); QVANT_E_LZW_FORMAT or QVANT_E_LZW_BITS for damaged or
 * unsupported data (no output file is left then); QVANT_E_FILE_READ,
 * QVANT_E_FILE_WRITE. */
QVANT_API int qvantDecompress(const char* inPath, const char* outPath, char* errorText, int errorTextSize,
                              const qvantLogRecord* log);

#ifdef __cplusplus
}
#endif

#endif /* QVANTOR_QVANTOR_H */

#pragma once
// zelk_fehlercode: the product's result codes. 0 is success; 6100xxxxx are
// general failures, 6102xxxxx failures of key stores, certificates, signatures
// and tokens.

namespace zelk {

enum zelk_fehlercode : int {
    ZELK_OK = 0,

    ZELK_GLOBAL_UNKNOWN = 610001001,            // general failure
    ZELK_GLOBAL_OUT_OF_MEMORY = 610001013,      // out of memory
    ZELK_GLOBAL_PARAMETER_INVALID = 610001222,  // input parameter missing or invalid
    ZELK_CERT_PARAMETER_INVALID = 610001226,    // certificate parameters invalid
    ZELK_DECODER_PARTIAL = 610001862,           // some elements could not be decoded

    ZELK_CRYPT_KEYSTORE_FAILED = 610201016,     // key-store operation failed

    // 610201100 + n: code n (1 to 27) of the signature-token library; some of
    // them are also returned by the library itself with the meaning noted.
    ZELK_CRYPT_TOKEN_BASE = 610201100,
    ZELK_CRYPT_NO_CERT_OBJECT = 610201101,      // no certificate object for the handle
    ZELK_CRYPT_NO_MEMORY = 610201104,           // memory, stream or object not created
    ZELK_CRYPT_CERT_NOT_CREATED = 610201105,    // no certificate object for the path
    ZELK_CRYPT_WRONG_PIN = 610201106,           // PKCS#12 integrity check failed
    ZELK_CRYPT_NO_PKCS7 = 610201108,            // no readable input, no PKCS#7 structure
    ZELK_CRYPT_DECRYPT_FAILED = 610201109,      // not a PEM message, or decryption failed
    ZELK_CRYPT_KEYSTORE_ACCESS = 610201111,     // key store not accessible / not parsed
    ZELK_CRYPT_P12_PARSE = 610201112,           // PKCS#12 not parsed, not the PIN
    ZELK_CRYPT_NO_PRIVATE_KEY = 610201113,      // private key missing
    ZELK_CRYPT_PUBLIC_CERT_UNREADABLE = 610201114,
    ZELK_CRYPT_TOKEN_31 = 610201120,            // token-library code 31
    ZELK_CRYPT_CERT_UNUSABLE = 610201200,       // fingerprint failed, certificate missing
    ZELK_CRYPT_SIGN_FAILED = 610201201,         // signing failed or signature invalid
    ZELK_CRYPT_KEYSTORE_TYPE_UNKNOWN = 610201203,
    ZELK_CRYPT_ALREADY_CONVERTED = 610201204,
    ZELK_CRYPT_PIN_MISSING = 610201205,
    ZELK_CRYPT_PIN_TOO_SHORT = 610201206,
    ZELK_CRYPT_KEYSTORE_EXISTS = 610201207,
};

}  // namespace zelk

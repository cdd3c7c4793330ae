#pragma once
// Result codes of the library. 0 is success everywhere.
// zelk_fehlercode (the product's codes) comes from the utility library; the
// small families below are the codes of single operations, passed through the
// exported C functions unchanged. A code is read together with the operation
// that returned it: the same number can mean different things in two families.
#include <zelkutil/fehlercode.h>

namespace zelk {
namespace zelkcrypt {

using zelk::zelk_fehlercode;

// Base of each small family (the producing unit names its members).
enum ZelkcryptCodeFamily : int {
    RC_PSE_CHECK = 0x20000,          // P12_check_PSE          0x20001..0x20004
    RC_P12_CHECK_FILE = 0x21000,     // ZelkKey::P12_check     0x21001..0x21002
    RC_P12_CHECK_KEY = 0x22000,      // ZelkKey::P12_check     0x22000..0x22003
    RC_RSA = 0x30000,                // ZelkCrypt RSA helpers  0x30001..0x30004, -1
    RC_PSE_CHANGEPIN = 0x40000,      // P12_changePin_PSE      0x40001..0x40003
    RC_P12_CHANGEPIN = 0x41000,      // ZelkKey::P12_changePin 0x41001..0x41007
    RC_PSE_GETX509 = 0x80000,        // P12_getX509_PSE        0x80001..0x80004
    RC_P12_GETX509 = 0x81000,        // ZelkKey::P12_getX509   0x81001..0x81005
    RC_FINGERPRINT = 0x100000,       // X509_getFingerprint    0x100001
    RC_KEYID = 0x110000,             // X509_getKeyID          0x110001..0x110003
    RC_P7_ENCRYPT = 0x110000,        // P7_envelopedEncrypt    0x110001..0x11000a
    RC_RSAPEM = 0x120000,            // X509_convertFromRsapem 0x120001..0x120003
    RC_PSE_P7DECRYPT = 0x120000,     // P7_envelopedDecrypt_PSE 0x120001..0x120002
    RC_P7_DECRYPT = 0x121000,        // P7_envelopedDecrypt    0x121001..0x121009
    RC_PSE_TO_P12 = 0x200000,        // PSE_to_P12             0x200001..0x200005, -1
    RC_P7_RECEIVERS = 0x210000,      // P7_parseReceivers      0x210001..0x210002
    RC_P7_CONVERT = 0x218000,        // PKCS7_checkAndConvert2der 0x218001..0x218004
};

// Compression: -2000 to -2010 and zlib's own codes.
// hex_decode: -2, -3, -4. translateZelkcryptRC: 0, -1, -2.
// Signature-token library: 0 to 38, 1000 (busy, try again).

}  // namespace zelkcrypt
}  // namespace zelk

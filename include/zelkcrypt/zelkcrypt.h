#pragma once
#include <list>
#include <string>

#include <openssl/bio.h>
#include <openssl/evp.h>

#include <zelkcrypt/export.h>
#include <zelkcrypt/zelkkey.h>
#include <zelkcrypt/zelkopenssl.h>
#include <zelkutil/logger.h>

namespace zelk {
namespace zelkcrypt {

// ZelkCrypt: PKCS#7 envelopes (envelopedData, DES-EDE3-CBC) for one recipient
// certificate and their opening with a PKCS#12 key store, raw RSA blocks with
// PKCS#1 v1.5 padding, and the password-based DES-EDE3 decryption of the
// salted "enc" format. Every resource of an operation is released before it
// returns; no operation throws.
class ZELK_EXPORT ZelkCrypt {
public:
    // Result codes. A code is read together with the operation that returned
    // it: 0x110001..0x110003 also mean other things for ZelkKey::X509_getKeyID.
    enum : int {
        // P7_envelopedEncrypt
        P7ENC_CERT = 0x110001,       // recipient certificate not readable
        P7ENC_INPUT = 0x110002,      // input file not openable
        P7ENC_PKCS7 = 0x110003,      // PKCS#7 object not creatable or typed
        P7ENC_CIPHER = 0x110004,     // cipher not obtainable or settable
        P7ENC_RECIPIENT = 0x110005,  // recipient not addable
        P7ENC_DATAINIT = 0x110006,   // content encryption not started
        P7ENC_COPY = 0x110007,       // input not read or content not encrypted completely
        P7ENC_DATAFINAL = 0x110008,  // content encryption not finished
        P7ENC_OUTPUT = 0x110009,     // output file not openable
        P7ENC_WRITE = 0x11000a,      // filter not creatable or object not written
        // P7_envelopedDecrypt
        P7DEC_P12 = 0x121001,        // PKCS#12 file not readable or not parsable (not the PIN)
        P7DEC_INPUT = 0x121002,      // input file or memory stream not openable
        P7DEC_PKCS7 = 0x121003,      // no PKCS#7 object in the input
        P7DEC_DECRYPT = 0x121004,    // decryption failed
        P7DEC_OUTPUT = 0x121005,     // output file or memory stream not openable
        P7DEC_WRONG_PIN = 0x121009,  // the PKCS#12 MAC does not verify with the PIN
        // P7_parseReceivers
        P7RCV_OPEN = 0x210001,       // file not openable
        P7RCV_PKCS7 = 0x210002,      // no PKCS#7 object, or not enveloped data
        // RSA helpers (results of 0 and more are output lengths)
        RSA_NO_PUBKEY = -1,          // the certificate yields no public key
        RSA_NO_KEY = 0x30001,        // no certificate or private key taken from the file
        RSA_NOT_RSA = 0x30002,       // not an RSA key
        RSA_ENCRYPT_FAILED = 0x30003,
        RSA_DECRYPT_FAILED = 0x30004,
        // DES3_decrypt
        DES3_FAILED = 1,
    };

    // ZelkCrypt: works over session, which stays the caller's; with NULL it
    // creates a session of its own and deletes it when destroyed.
    explicit ZelkCrypt(const ZelkOpenSSL* session = nullptr);
    // Copies share a session that is not owned; a copy of an owning object
    // gets a session of its own, so no session is ever deleted twice.
    ZelkCrypt(const ZelkCrypt& other);
    ZelkCrypt& operator=(const ZelkCrypt& other);
    virtual ~ZelkCrypt();

    // P7_envelopedEncrypt: writes the input file as enveloped data for the
    // certificate in certPath (read with certEncoding) into outPath, in the
    // given outer form. 0 or a P7ENC_ code; the output file is touched only
    // from P7ENC_OUTPUT on. The last two arguments are not used.
    int P7_envelopedEncrypt(const std::string& inPath, const std::string& outPath, const std::string& certPath,
                            CERT_ENCODING certEncoding, PKCS7_ENCODING encoding, unsigned char**, unsigned int*);

    // P7_envelopedDecrypt (files): opens the enveloped data in inPath with the
    // key store p12Path and pin and writes the plaintext to outPath. 0 or a
    // P7DEC_ code; once opened, the output file stays as far as it was written.
    // The last two arguments are not used.
    int P7_envelopedDecrypt(const std::string& inPath, const std::string& outPath, const std::string& p12Path,
                            const char* pin, PKCS7_ENCODING encoding, unsigned char**, unsigned int*);

    // P7_envelopedDecrypt (memory): opens data[0..dataLength). Unless a memory
    // stream failed (P7DEC_INPUT, P7DEC_OUTPUT), *result receives a malloc
    // buffer of *resultLength bytes that the caller frees with free, also when
    // the decryption failed. 0 or a P7DEC_ code. With Einstellungen::logCrypt
    // set, the result is also dumped as Base64 into that file (owner-only).
    // The last two arguments are not used.
    int P7_envelopedDecrypt(const unsigned char* data, unsigned int dataLength, unsigned char** result,
                            unsigned int* resultLength, const std::string& p12Path, const char* pin,
                            PKCS7_ENCODING encoding, unsigned char**, unsigned int*);

    // P7_parseReceivers: the issuer serialNumber texts of the recipients of
    // the enveloped data in path, in their order; receivers is emptied first.
    // 0, P7RCV_OPEN or P7RCV_PKCS7.
    int P7_parseReceivers(const std::string& path, std::list<std::string>& receivers, PKCS7_ENCODING encoding);

    // MapP7FehlerAufZelkFehler: the zelk_fehlercode of a P7_envelopedDecrypt
    // result; 610001001 (logged) for a code without a mapping.
    static unsigned long MapP7FehlerAufZelkFehler(unsigned long code);

    // RSA_publicEncrypt: one PKCS#1 v1.5 block of in[0..inLength) with the
    // public key into out (room for the modulus size). The modulus size in
    // bytes, or RSA_NOT_RSA, RSA_ENCRYPT_FAILED. key stays the caller's.
    int RSA_publicEncrypt(EVP_PKEY* key, const unsigned char* in, int inLength, unsigned char* out);
    // RSA_privateDecrypt: decrypts one block with the private key into out
    // (room for the modulus size). The plaintext length, or RSA_NOT_RSA,
    // RSA_DECRYPT_FAILED (error queue left as it is). key stays the caller's.
    int RSA_privateDecrypt(EVP_PKEY* key, const unsigned char* in, int inLength, unsigned char* out);
    // RSA_publicEncrypt (file): the public key of the DER certificate in path,
    // or of the certificate in the PKCS#12 file path (isP12, opened with pin).
    // As the key form, plus RSA_NO_KEY and RSA_NO_PUBKEY.
    int RSA_publicEncrypt(const std::string& path, const unsigned char* in, int inLength, unsigned char* out,
                          bool isP12, const char* pin);
    // RSA_privateDecrypt (file): the private key of the PKCS#12 file p12Path
    // opened with pin. As the key form, plus RSA_NO_KEY.
    int RSA_privateDecrypt(const std::string& p12Path, const unsigned char* in, int inLength, unsigned char* out,
                           const char* pin);

    // DES3_decrypt: decrypts the salted "enc" format (one line of Base64:
    // "Salted__", salt, DES-EDE3-CBC ciphertext; key and IV from password by
    // EVP_BytesToKey with MD5) into the file outPath. 0, or 1 with a message
    // on standard error.
    int DES3_decrypt(const std::string& base64, const std::string& outPath, const std::string& password);

    const ZelkOpenSSL* session;  // owned only when ownsSession
    bool ownsSession;
    Logger* logger;  // "zelk.security.crypt"; not owned, may be NULL

private:
    // P7_envelopedDecrypt (streams): the core of the two other forms; closes
    // neither stream. The last two arguments are not used.
    int P7_envelopedDecrypt(BIO* in, BIO* out, const std::string& p12Path, const char* pin,
                            PKCS7_ENCODING encoding, unsigned char**, unsigned int*);
};

}  // namespace zelkcrypt
}  // namespace zelk

#pragma once
// Exported C functions of the library: the key and envelope facades, the
// result-code texts and the version texts.
//
// Each facade works through a session of its own and returns the result of
// the one core operation it wraps unchanged (see <zelkcrypt/zelkkey.h> and
// <zelkcrypt/zelkcrypt.h> for their codes). A path or text argument that the
// operation cannot take as NULL gives 610001222 (input parameter missing).
// No log line holds a PIN or a password.
// The functions have C linkage under their plain names. The header compiles
// as C too (C99 and later); P12_create, which takes a C++ class, is declared
// for C++ only.
#ifndef __cplusplus
#include <stdbool.h>
#endif

#include <zelkcrypt/certencoding.h>
#include <zelkcrypt/export.h>
#ifdef __cplusplus
#include <zelkcrypt/zelkzertifikatparameter.h>

// P12_create: a new key store at p12Path with a fresh RSA-2048 key and a
// self-signed certificate (MD5) from `parameter`; the certificate also as DER
// at certPath (NULL: none). 610001222 for a NULL p12Path or parameter, else
// ZelkKey::P12_create's zelk_fehlercode.
ZELK_EXTERN_C ZELK_EXPORT int P12_create(const char* certPath, const char* p12Path, const char* pin,
                                         const zelk::zelkcrypt::ZelkZertifikatParameter* parameter);
#endif

// isX509bin: true when the file holds a DER certificate; false for anything
// else, such as the "rsapem" form.
ZELK_EXTERN_C ZELK_EXPORT bool isX509bin(const char* path);
// X509_convertFromRsapem: writes the DER certificate inside an "rsapem" file to targetPath.
ZELK_EXTERN_C ZELK_EXPORT int X509_convertFromRsapem(const char* targetPath, const char* sourcePath);
// P12_check: the RSA round trip of the key store against the certificate file.
ZELK_EXTERN_C ZELK_EXPORT int P12_check(const char* certPath, const char* p12Path, const char* pin);
// P12_changePin: re-protects the key store under newPin.
ZELK_EXTERN_C ZELK_EXPORT int P12_changePin(const char* p12Path, const char* oldPin, const char* newPin);
// P12_getX509: writes the key store's certificate as DER to certPath.
ZELK_EXTERN_C ZELK_EXPORT int P12_getX509(const char* certPath, const char* p12Path, const char* pin);
// P7_envelopedEncrypt: envelopes the input file for the recipient certificate
// (read in certEncoding, a CERT_ENCODING value); the output is always PEM.
ZELK_EXTERN_C ZELK_EXPORT int P7_envelopedEncrypt(const char* inPath, const char* outPath, const char* certPath,
                                                  int certEncoding);
// P7_envelopedDecrypt: opens PEM enveloped data with the key store and PIN.
ZELK_EXTERN_C ZELK_EXPORT int P7_envelopedDecrypt(const char* inPath, const char* outPath, const char* p12Path,
                                                  const char* pin);
// DES3_decrypt: decrypts the salted "enc" format (one line of Base64) with
// the password into outPath. 0 success, 1 failure.
ZELK_EXTERN_C ZELK_EXPORT int DES3_decrypt(const char* base64, const char* outPath, const char* password);

// ZelkSharedLibVersion: a version text "A, B, C, D" of at most 15 characters,
// zero-terminated.
struct ZelkSharedLibVersion {
    char version[16];
};

// translateZelkcryptRC: the German text of a key-store result code,
// "zelkcrypt: " and the code's text, as Windows-1252 bytes. *length is the
// buffer's capacity on entry; afterwards the text's length when it fitted, or
// the size needed with the terminator. Returns 0 (known code), -1 (unknown
// code, fallback text) or -2 (buffer too small, text cut or nothing written).
// A NULL length means a buffer of 300 bytes.
ZELK_EXTERN_C ZELK_EXPORT int translateZelkcryptRC(int code, char* buffer, unsigned int* length);

// getZelkSharedLibProductversion: the product version, four numbers.
ZELK_EXTERN_C ZELK_EXPORT struct ZelkSharedLibVersion getZelkSharedLibProductversion(void);
// getZelkSharedLibFileversion: "YYYY, MM, DD, N", the build date and build number.
ZELK_EXTERN_C ZELK_EXPORT struct ZelkSharedLibVersion getZelkSharedLibFileversion(void);

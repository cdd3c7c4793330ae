#pragma once
// Exported C functions over the PSE, the library's key-store folder: a folder
// "PSE" holding "zelk_private.p12" (PKCS#12, protected by the PIN) and
// "zelk_public.cer" (the certificate, DER). Which folder a function takes
// differs: most take the parent of "PSE"; getPseType and
// P7_envelopedDecrypt_PSE take the PSE folder itself.
// The functions have C linkage under their plain names, KonvertiereWKey too
// although it takes strings. The header compiles as C too (C99 and later);
// P12_create_PSE and KonvertiereWKey, whose parameters are C++ types, are
// declared for C++ only.
#ifdef __cplusplus
#include <string>
#else
#include <stdbool.h>
#endif

#include <zelkcrypt/export.h>
#ifdef __cplusplus
#include <zelkcrypt/zelkzertifikatparameter.h>
#endif

// PseType: what getPseType finds at a path.
enum PseType {
    PSE_TYPE_UNKNOWN = 0,       // a folder holding other files, not both key-store files
    PSE_TYPE_QVANTOR = 1,       // not a folder: a token-library key store, or nothing
    PSE_TYPE_ZELK = 2,          // a folder holding both key-store files
    PSE_TYPE_EMPTY_FOLDER = 4,  // a folder without files, or with one key-store file alone
};
#ifndef __cplusplus
typedef enum PseType PseType;
#endif

// getPseType: the type of the PSE folder `path` (letter case of the file
// names is ignored; subfolders do not count). A NULL path is type 1.
ZELK_EXTERN_C ZELK_EXPORT int getPseType(const char* path);
// translatePseTypeID: a static text for the type; "Unbekannte PSE" for any
// value other than 1, 2 and 4.
ZELK_EXTERN_C ZELK_EXPORT const char* translatePseTypeID(int type);
// isZElK_PSE: true when parent/PSE is a PSE of this library (type 2).
ZELK_EXTERN_C ZELK_EXPORT bool isZElK_PSE(const char* parent);

#ifdef __cplusplus
// P12_create_PSE: creates parent/PSE and a new key store in it (see
// P12_create). 610001222 for a NULL parent or parameter; 610201207 when
// "PSE" exists (untouched); 610201016 when the folder cannot be made; else
// P12_create's result. The folder stays when P12_create fails.
ZELK_EXTERN_C ZELK_EXPORT int P12_create_PSE(const char* parent, const char* pin,
                                             const zelk::zelkcrypt::ZelkZertifikatParameter* parameter);
#endif

// P12_check_PSE: P12_check on the two files of parent/PSE. 0x20001 parent,
// 0x20002 PSE folder, 0x20003 PKCS#12 file, 0x20004 certificate file missing.
ZELK_EXTERN_C ZELK_EXPORT int P12_check_PSE(const char* parent, const char* pin);
// P12_changePin_PSE: P12_changePin on parent/PSE/zelk_private.p12. 0x40001
// parent, 0x40002 PSE folder, 0x40003 PKCS#12 file missing.
ZELK_EXTERN_C ZELK_EXPORT int P12_changePin_PSE(const char* parent, const char* oldPin, const char* newPin);
// P12_getX509_PSE: copies parent/PSE/zelk_public.cer to outPath (overwriting
// it); no PIN needed. 0; 610001222 for a NULL outPath; 0x80001 parent,
// 0x80002 PSE folder, 0x80003 certificate file missing; 0x80004 copy failed.
ZELK_EXTERN_C ZELK_EXPORT int P12_getX509_PSE(const char* outPath, const char* parent);
// P7_envelopedDecrypt_PSE: P7_envelopedDecrypt with the key store of the PSE
// folder pseFolder itself (not its parent). 0x120001 not a folder, 0x120002
// no "zelk_private.p12" in it.
ZELK_EXTERN_C ZELK_EXPORT int P7_envelopedDecrypt_PSE(const char* inPath, const char* outPath,
                                                      const char* pseFolder, const char* pin);

#ifdef __cplusplus
// KonvertiereWKey: builds parent/PSE from a certificate and its RSA private
// key (each DER, PEM or Base64 on one or several lines; the key PKCS#1 or
// PKCS#8) under the PIN. 0 leaves a checked PSE; on any failure nothing new
// stays on disk. 610201205 PIN missing, 610201206 PIN shorter than 4 bytes,
// 610201204 this pair is already in parent/PSE, 610201207 "PSE" exists
// otherwise, 610201016 anything unreadable or failing.
ZELK_EXTERN_C ZELK_EXPORT int KonvertiereWKey(const std::string& certificate, const std::string& privateKey,
                                              const char* pin, const std::string& parent);
#endif

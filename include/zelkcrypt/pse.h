#pragma once
// Exported C functions over the PSE, the library's key-store folder: a folder
// "PSE" holding "zelk_private.p12" (PKCS#12, protected by the PIN) and
// "zelk_public.cer" (the certificate, DER). Which folder a function takes
// differs: most take the parent of "PSE"; getPseType and
// P7_envelopedDecrypt_PSE take the PSE folder itself.
#include <zelkcrypt/export.h>

#ifndef __cplusplus
#include <stdbool.h>
#endif

// PseType: what getPseType finds at a path.
enum PseType {
    PSE_TYPE_UNKNOWN = 0,       // a folder holding other files, not both key-store files
    PSE_TYPE_QVANTOR = 1,       // not a folder: a token-library key store, or nothing
    PSE_TYPE_ZELK = 2,          // a folder holding both key-store files
    PSE_TYPE_EMPTY_FOLDER = 4,  // a folder without files, or with one key-store file alone
};

// getPseType: the type of the PSE folder `path` (letter case of the file
// names is ignored; subfolders do not count). A NULL path is type 1.
ZELK_EXTERN_C ZELK_EXPORT int getPseType(const char* path);
// translatePseTypeID: a static text for the type; "Unbekannte PSE" for any
// value other than 1, 2 and 4.
ZELK_EXTERN_C ZELK_EXPORT const char* translatePseTypeID(int type);
// isZElK_PSE: true when parent/PSE is a PSE of this library (type 2).
ZELK_EXTERN_C ZELK_EXPORT bool isZElK_PSE(const char* parent);

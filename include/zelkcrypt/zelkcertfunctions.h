#pragma once
// Exported functions over certificate handles and the signature-token library.
// The header compiles as C too: PSE_to_P12 and doDecompressUNIXfile are
// declared for C and C++, the functions over handles and strings for C++ only.
#ifdef __cplusplus
#include <string>
#endif

#include <zelkcrypt/export.h>
#ifdef __cplusplus
#include <zelkcrypt/zelkcert.h>
#endif

// PSE_to_P12: converts a key store of the token library into the two files of
// a PSE folder (targetFolder, created when missing; NULL: the source path).
// 0; -1 (PIN or source NULL); 0x200001 source missing; 0x200002 folder not
// created; 0x200003 a target file exists; 0x200004 conversion failed;
// 0x200005 certificate not extracted (the PKCS#12 file is removed).
ZELK_EXTERN_C ZELK_EXPORT int PSE_to_P12(const char* pin, const char* sourcePse, const char* targetFolder);

// doDecompressUNIXfile: decompresses a UNIX-compress file into outputFile
// through the token library (an uncompressed input is copied); the adapter's code.
ZELK_EXTERN_C ZELK_EXPORT int doDecompressUNIXfile(const char* inputFile, const char* outputFile);

#ifdef __cplusplus
// GetPublicKey: the handle's encryption certificate as the public-key string
// "[B64|01|" + length (six digits at least) + "]" + Base64 text. 0; 610201101
// when the number has no object; the certificate's own code otherwise, with
// publicKey untouched.
ZELK_EXTERN_C ZELK_EXPORT int GetPublicKey(unsigned long handle, const char* pin, std::string& publicKey);

// validiereSignatur: checks a detached PKCS#7 signature (Base64 text) over
// the data against the handle's encryption certificate; only that
// certificate may have made it. The data is taken as given and, failing
// that, in canonical text form (LF as CR LF), the form signData signs.
// 0 valid; 610201104 stream or list not created; 610201108 not Base64 of
// PKCS#7; 610201200 certificate missing (also a NULL handle) or unreadable;
// 610201201 the signature does not verify.
ZELK_EXPORT int validiereSignatur(const zelk::zelkcrypt::ZElKCert* certificate, const unsigned char* data,
                                  unsigned int dataLength, const char* signature, int signatureLength);

// doDecompressUNIX: the same as doDecompressUNIXfile, with C++ linkage.
ZELK_EXPORT int doDecompressUNIX(const char* inputFile, const char* outputFile);
#endif

#pragma once
// Gzip compression and decompression for the host, from memory to a new
// buffer and from file to file. Compression writes one gzip member (RFC 1952);
// decompression reads gzip or zlib data (RFC 1952, RFC 1950) and stops at the
// end of the first member.
//
// Memory forms: on success 0, *result a buffer of exactly *resultLength bytes
// (no terminator) from calloc, owned by the caller, who frees it with free();
// on failure a negative code, *result NULL and *resultLength 0. Compression
// fails with zlib's own negative codes, decompression with -2003, -2008 or
// -2010. File forms: 0 or one of -2000 to -2010. NULL paths and NULL result
// pointers are outside the contract.
#include <zelkcrypt/export.h>

#ifdef __cplusplus
// doCompressGZIP / doDecompressGZIP: the inner memory forms, exported with
// C++ linkage (names that encode their argument types).
ZELK_EXPORT int doCompressGZIP(unsigned char* data, unsigned int length, unsigned char** result,
                               unsigned int* resultLength);
ZELK_EXPORT int doDecompressGZIP(unsigned char* data, unsigned int length, unsigned char** result,
                                 unsigned int* resultLength);
#endif

// doCompressGZIPfile: gzip-compresses inPath into outPath (created or
// truncated); 0, -2001 input not openable, -2002 output not openable, -2003
// stream set-up failed, -2010 any later failure.
ZELK_EXTERN_C ZELK_EXPORT int doCompressGZIPfile(const char* inPath, const char* outPath);
// doDecompressGZIPfile: decompresses inPath into outPath; 0, -2001, -2003,
// -2005 read error or input ended early, -2008 bad data, -2010 any other
// failure. A failure at the first step leaves no output file.
ZELK_EXTERN_C ZELK_EXPORT int doDecompressGZIPfile(const char* inPath, const char* outPath);

// compressGZIP, decompressGZIP, compressGZIPfile, decompressGZIPfile: the
// inner functions above with the C interface's start and end lines.
ZELK_EXTERN_C ZELK_EXPORT int compressGZIP(unsigned char* data, unsigned int length, unsigned char** result,
                                           unsigned int* resultLength);
ZELK_EXTERN_C ZELK_EXPORT int decompressGZIP(unsigned char* data, unsigned int length, unsigned char** result,
                                             unsigned int* resultLength);
ZELK_EXTERN_C ZELK_EXPORT int compressGZIPfile(const char* inPath, const char* outPath);
ZELK_EXTERN_C ZELK_EXPORT int decompressGZIPfile(const char* inPath, const char* outPath);

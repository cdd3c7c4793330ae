#pragma once
// CERT_ENCODING: how a certificate to be read is encoded. Any other value is
// read as DER. C and C++; the key class and P7_envelopedEncrypt take it.
#ifdef __cplusplus
enum CERT_ENCODING : int {
#else
enum CERT_ENCODING {
#endif
    CERT_ENCODING_DER = 0,
    CERT_ENCODING_BASE64 = 1,           // one line, else with line breaks
    CERT_ENCODING_BASE64_PREFIXED = 2,  // as 1, behind a 15-byte prefix (files only)
};
#ifndef __cplusplus
typedef enum CERT_ENCODING CERT_ENCODING;
#endif

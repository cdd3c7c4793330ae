#!/usr/bin/env bash
# Makes the committed fixtures of the certificate-handle tests from the keys in
# ../keys. Run from this folder; the outputs are committed. The envelopes are
# random each run, so a re-run changes them (tests only decrypt them).
#   a.rsapem.pem     key store of the token library's PEM form for key a: the
#                    private key encrypted with the PIN 123456, then the certificate
#   plain.txt        the plaintext of the envelopes (LF, CR LF and no final line end)
#   a.p7.der         PKCS#7 enveloped data (DES-EDE3-CBC) of plain.txt for certificate a;
#                    -binary keeps the bytes exactly
#   a.p7.pem         the same in PEM
#   a.p7.b64         a.p7.der as Base64 in lines of 64; a.p7.b64line as one line
#   compressed.txt.Z compressed.txt in UNIX-compress form (ncompress)
set -euo pipefail
openssl pkey -in ../keys/a.key.pem -aes256 -passout pass:123456 -out a.rsapem.pem
cat ../keys/a.cert.pem >> a.rsapem.pem
printf 'Nutzdaten f\374r den Test\nzweite Zeile\r\nohne Ende' > plain.txt
openssl smime -encrypt -des3 -binary -in plain.txt -outform DER -out a.p7.der ../keys/a.cert.pem
openssl smime -encrypt -des3 -binary -in plain.txt -outform PEM -out a.p7.pem ../keys/a.cert.pem
openssl base64 -in a.p7.der -out a.p7.b64
openssl base64 -A -in a.p7.der -out a.p7.b64line
printf 'Komprimierte Daten\nKomprimierte Daten\nKomprimierte Daten\n' > compressed.txt
compress -c compressed.txt > compressed.txt.Z

#!/usr/bin/env bash
# Makes the token fixtures from the keys in ../keys. Run from this folder.
#   plain.txt        : a small plaintext
#   envelope_a.der   : PKCS#7 enveloped data (DES-EDE3-CBC) of plain.txt for key a
#   a.rsapem.pem     : PEM key store for pem2pkcs12: key a encrypted with PIN 123456, certificate a
#   mismatch.pem     : the same form with key a and certificate b
#   nopin.p12        : PKCS#12 of key a with an empty password
set -euo pipefail
printf 'Steuerdaten f\374r den Test\nzweite Zeile\n' > plain.txt
openssl smime -encrypt -binary -des3 -outform DER -in plain.txt -out envelope_a.der ../keys/a.cert.pem
openssl pkcs8 -topk8 -v2 aes-256-cbc -in ../keys/a.key.pem -passout pass:123456 -out a.rsapem.pem
cat ../keys/a.cert.pem >> a.rsapem.pem
openssl pkcs8 -topk8 -v2 aes-256-cbc -in ../keys/a.key.pem -passout pass:123456 -out mismatch.pem
cat ../keys/b.cert.pem >> mismatch.pem
openssl pkcs12 -export -legacy -inkey ../keys/a.key.pem -in ../keys/a.cert.pem -passout pass: -out nopin.p12

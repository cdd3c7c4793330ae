#!/usr/bin/env bash
# Makes the committed key fixtures. Run from this folder; the outputs are
# committed, so tests never generate RSA keys per process.
#   a, b : RSA-2048 keys (exponent 65537), self-signed certificates with SHA-1,
#          subject serialNumber as the key identifier
#   *.p12: PKCS#12 in the key-store file form (key bag PBE-SHA1-3DES, certificate
#          bag PBE-SHA1-RC2-40, 2048 iterations, MAC HMAC-SHA-1 with 1 iteration), PIN 123456
#   pse_a: a PSE folder for key a
set -euo pipefail
for k in a b; do
  openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -pkeyopt rsa_keygen_pubexp:65537 -out $k.key.pem
  openssl req -new -x509 -key $k.key.pem -sha1 -days 36500 -set_serial 20200605 \
    -subj "/serialNumber=2020060514050678$([ $k = a ] && echo 9 || echo 8)/CN=Test $k/C=DE/O=TADRIN/OU=ZElK" \
    -sigopt rsa_padding_mode:pkcs1 -out $k.cert.pem
  openssl x509 -in $k.cert.pem -outform DER -out $k.cert.der
  openssl base64 -A -in $k.cert.der -out $k.cert.b64
  openssl pkcs12 -export -legacy -inkey $k.key.pem -in $k.cert.pem -out $k.p12 -passout pass:123456 \
    -keypbe PBE-SHA1-3DES -certpbe PBE-SHA1-RC2-40 -iter 2048 -macalg sha1 -nomaciter
  openssl rsa -in $k.key.pem -traditional -out $k.key.pkcs1.pem 2>/dev/null
  openssl rsa -in $k.key.pem -outform DER -traditional -out $k.key.pkcs1.der 2>/dev/null
  openssl pkcs8 -topk8 -nocrypt -in $k.key.pem -outform DER -out $k.key.pkcs8.der
done
mkdir -p pse_a
cp a.p12 pse_a/zelk_private.p12
cp a.cert.der pse_a/zelk_public.cer

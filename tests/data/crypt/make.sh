#!/usr/bin/env bash
# Makes the committed fixtures of the envelope tests. Run from this folder; it
# uses ../keys (key and certificate a). The outputs are committed.
#   ec.*          : an EC P-256 key with a self-signed certificate and a key
#                   store (PIN 123456) in the key-store file form: not an RSA key
#   certonly.p12  : a key store holding certificate a only, no private key (PIN 123456)
#   signed.pem    : PKCS#7 signedData (PEM) over plain.txt, signed with key a
#   plain.txt     : a short text
#   enc.b64       : plain.txt in the salted "enc" format, password "geheim",
#                   random salt, one line of Base64 (with -S the salt would not be written)
set -euo pipefail
K=../keys
openssl ecparam -name prime256v1 -genkey -noout -out ec.key.pem
openssl req -new -x509 -key ec.key.pem -sha256 -days 36500 -set_serial 7 \
  -subj "/serialNumber=20200605140506777/CN=Test ec/C=DE/O=TADRIN/OU=ZElK" -out ec.cert.pem
openssl x509 -in ec.cert.pem -outform DER -out ec.cert.der
openssl pkcs12 -export -legacy -inkey ec.key.pem -in ec.cert.pem -out ec.p12 -passout pass:123456 \
  -keypbe PBE-SHA1-3DES -certpbe PBE-SHA1-RC2-40 -iter 2048 -macalg sha1 -nomaciter
openssl pkcs12 -export -legacy -nokeys -in $K/a.cert.pem -out certonly.p12 -passout pass:123456 \
  -certpbe PBE-SHA1-RC2-40 -iter 2048 -macalg sha1 -nomaciter
printf 'Gr\374\337e aus dem Test.\nZweite Zeile.\n' > plain.txt
openssl smime -sign -binary -in plain.txt -signer $K/a.cert.pem -inkey $K/a.key.pem -outform PEM -out signed.pem
openssl enc -des3 -a -A -md md5 -pass pass:geheim -in plain.txt -out enc.b64 2>/dev/null

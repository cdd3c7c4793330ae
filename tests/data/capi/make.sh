#!/usr/bin/env bash
# Makes the fixtures of the C-interface tests from the key fixtures in ../keys.
# Run from this folder; the outputs are committed.
#   a.cert.b64lines     certificate a, Base64 in lines of 64 characters
#   a.key.pkcs1.b64     key a, PKCS#1 DER as one line of Base64
#   a.key.pkcs1.b64lines  the same in lines of 64 characters
#   a.key.pkcs8.b64lines  key a, PKCS#8 DER in lines of 64 characters
#   a.cert.rsapem       certificate a in the token library's "rsapem" form: an
#                       outer element header 0x30 0x82 <len>, 7 further bytes,
#                       then the DER certificate (offset 11)
#   a.cert.rsapem9      the same with a short-form header 0x30 0x10 (offset 9)
#   ec.key.pkcs8.der    an unencrypted PKCS#8 P-256 key (not RSA)
#   ec.key.pem          the same key in PEM (PKCS#8)
#   ecpair.key.pkcs8.der  the EC key of ../crypt (which pairs with
#                       ../crypt/ec.cert.der) as unencrypted PKCS#8 DER
#   ecpair.key.pem      the same key in PEM (PKCS#8)
#   ed25519.key.pem     an Ed25519 key in PEM (PKCS#8)
#   ed25519.key.pkcs8.der  the same key as PKCS#8 DER
#   ed25519.cert.der    its self-signed certificate
#   garbage.bin         64 random bytes, neither key nor certificate
set -euo pipefail
k=../keys
openssl base64 -in $k/a.cert.der -out a.cert.b64lines
openssl base64 -A -in $k/a.key.pkcs1.der -out a.key.pkcs1.b64
openssl base64 -in $k/a.key.pkcs1.der -out a.key.pkcs1.b64lines
openssl base64 -in $k/a.key.pkcs8.der -out a.key.pkcs8.b64lines

len=$(stat -c %s $k/a.cert.der)
total=$((len + 7))
{
  printf "\\x30\\x82\\x$(printf %02x $((total >> 8)))\\x$(printf %02x $((total & 255)))"
  printf '\x02\x01\x00\x04\x02\x00\x00'
  cat $k/a.cert.der
} > a.cert.rsapem
{
  printf '\x30\x10'
  printf '\x02\x01\x00\x04\x02\x00\x00'
  cat $k/a.cert.der
} > a.cert.rsapem9

openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out ec.key.pem
openssl pkcs8 -topk8 -nocrypt -in ec.key.pem -outform DER -out ec.key.pkcs8.der
openssl pkcs8 -topk8 -nocrypt -in ../crypt/ec.key.pem -outform DER -out ecpair.key.pkcs8.der
openssl pkcs8 -topk8 -nocrypt -in ../crypt/ec.key.pem -out ecpair.key.pem
openssl genpkey -algorithm ED25519 -out ed25519.key.pem
openssl pkcs8 -topk8 -nocrypt -in ed25519.key.pem -outform DER -out ed25519.key.pkcs8.der
openssl req -new -x509 -key ed25519.key.pem -days 36500 -set_serial 9 \
  -subj "/serialNumber=20200605140506779/CN=Test ed25519/C=DE/O=TADRIN/OU=ZElK" -outform DER -out ed25519.cert.der
openssl rand -out garbage.bin 64

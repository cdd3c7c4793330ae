#!/usr/bin/env bash
# Writes the seeds of pkcs7/ (run from this folder): one envelope for
# certificate a in every form the conversion reads, a signedData, and the
# edges of the guess. The envelope's key and IV are random, so a re-run gives
# other bytes of the same shapes.
# Not made here: env-any-universal-0.der, found by fuzzing: an envelope whose
# key-transport parameter is [UNIVERSAL 0] constructed and empty (20 00).
# OpenSSL reads it and writes it back as 00 00, which it then refuses, so
# the DER handed out does not convert again.
set -euo pipefail
K=../../tests/data/keys
d=pkcs7
printf 'Inhalt der Nachricht\n' > "$d/.plain"
openssl smime -encrypt -des3 -binary -outform DER -in "$d/.plain" -out "$d/env.der" $K/a.cert.pem
openssl smime -encrypt -des3 -binary -outform PEM -in "$d/.plain" -out "$d/env.pem" $K/a.cert.pem
openssl base64 -A -in "$d/env.der" -out "$d/env.b64"                        # one line, no line end
openssl base64 -in "$d/env.der" -out "$d/env.b64lines"                      # 64 columns, LF
sed 's/$/\r/' "$d/env.b64lines" > "$d/env.b64crlf"                           # 64 columns, CR LF
{ printf '\r\n\t \n'; cat "$d/env.pem"; } > "$d/env-blank-lines.pem"        # whitespace before the header
openssl smime -sign -binary -nodetach -in "$d/.plain" -signer $K/a.cert.pem -inkey $K/a.key.pem \
  -outform DER -out "$d/signed.der"
openssl base64 -A -in "$d/signed.der" -out "$d/signed.b64"                  # one line longer than 1024
openssl crl2pkcs7 -nocrl -certfile $K/a.cert.pem -outform DER -out "$d/certs-only.der"
rm "$d/.plain"
printf -- '-----BEGIN PKCS7-----' > "$d/header-only"                      # 21 bytes: taken for DER
sed 's/PKCS7/CMS/' "$d/env.pem" > "$d/other-label.pem"                       # another label: taken for DER
: > "$d/empty"                                                               # one-line Base64, nothing read
head -c 300 "$d/env.der" > "$d/env-truncated.der"

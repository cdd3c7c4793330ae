#!/usr/bin/env python3
# Writes the seeds of csimplecrypt/ and hex/ (run from this folder).
# csimplecrypt: key length byte, key, text; hex: capacity (2 bytes, little end first), text.
import base64
import os


def w(d, name, b):
    with open(os.path.join(d, name), 'wb') as f:
        f.write(b)


def xor(data, key):
    n = len(key)
    return bytes(b ^ key[n - 1 - j % n] for j, b in enumerate(data))


d = 'csimplecrypt'
w(d, 'key3-oneline', b'\x03abc' + base64.b64encode(xor(b'Steuernummer 1234/567/89012', b'abc')))
w(d, 'key1-wrapped', b'\x01K' + base64.encodebytes(xor(bytes(range(100)), b'K')))
w(d, 'key7-unpadded', b'\x077654321' + base64.b64encode(xor(b'\x00\xff\x10\x20\x30', b'7654321')).rstrip(b'='))
w(d, 'nokey-crlf', b'\x00' + b'QUJD\r\nREVG\r\n')
w(d, 'bad-char', b'\x02xy' + b'QUJD!REVG')
w(d, 'bad-padding', b'\x02xy' + b'QQ=Q')
w(d, 'dangling', b'\x02xy' + b'QUJDR')
w(d, 'blanks-only', b'\x02xy' + b' \t\r\n')

d = 'hex'
w(d, 'exact', b'\x02\x00' + b'0A1b')
w(d, 'roomy', b'\x05\x00' + b'deadBEEF')
w(d, 'odd', b'\x05\x00' + b'0A1')
w(d, 'small', b'\x01\x00' + b'0A1b')
w(d, 'nonhex', b'\x02\x00' + b'00zz')
w(d, 'empty', b'\x00\x00')
w(d, 'all-bytes', b'\x00\x01' + bytes(range(256)).hex().encode())

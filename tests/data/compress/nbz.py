# Writes UNIX-compress data without block mode (no CLEAR code), as old
# compress versions did: python3 nbz.py MAXBITS < plain > out.Z
import sys
maxbits = int(sys.argv[1])
data = sys.stdin.buffer.read()
table = {bytes([i]): i for i in range(256)}
maxmax = 1 << maxbits
codes = []
free = 256
w = b''
for c in data:
    wc = w + bytes([c])
    if wc in table:
        w = wc
        continue
    codes.append(table[w])
    if free < maxmax:
        table[wc] = free
        free += 1
    w = bytes([c])
if w:
    codes.append(table[w])
bits = []  # (value, width) in stream order
pos = 0
seg = 0
n = 9
maxcode = (1 << n) - 1
for i, code in enumerate(codes):
    dec_free = 256 if i == 0 else min(256 + i - 1, maxmax)
    if dec_free > maxcode:
        group = n * 8
        pos = seg + (pos - seg + group - 1) // group * group
        seg = pos
        n += 1
        maxcode = maxmax if n == maxbits else (1 << n) - 1
    bits.append((pos, code, n))
    pos += n
out = bytearray((pos + 7) // 8)
for p, code, width in bits:
    for k in range(width):
        if code >> k & 1:
            out[(p + k) >> 3] |= 1 << ((p + k) & 7)
sys.stdout.buffer.write(bytes([0x1f, 0x9d, maxbits]) + bytes(out))

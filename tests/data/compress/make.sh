#!/usr/bin/env bash
# Makes the UNIX-compress fixtures (needs ncompress's `compress`). Run from this folder.
#   hello.txt.Z       : compress -c hello.txt
#   lines.txt.Z       : compress -c lines.txt (seq 1 4000; code widths 9 to 13)
#   mixed.txt.Z       : compress -b 10 -c mixed.txt (the table fills and is cleared once)
#   nonblock.txt.Z    : lines.txt without block mode and 10 bits, as old compress
#                       versions wrote it (python3 nbz.py 10; gzip -dc reads it)
#   empty.Z           : compress -c -f of an empty file (the bare header)
# compress -b 9 is not used: ncompress 4.2.4.6 writes -b 9 data that neither it
# nor gzip reads back.
set -euo pipefail
printf 'hello hello hello, token stand-in\n' > hello.txt
compress -c hello.txt > hello.txt.Z
seq 1 4000 > lines.txt
compress -c lines.txt > lines.txt.Z
{ python3 -c "import sys; sys.stdout.write(('abcabcabcabc\\n' * 1000)[:12000])"; seq 1 3000; } > mixed.txt
compress -b 10 -c mixed.txt > mixed.txt.Z
python3 nbz.py 10 < lines.txt > nonblock.txt.Z
: > empty
compress -c -f empty > empty.Z
rm empty

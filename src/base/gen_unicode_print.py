# Prints the table of unicode.cpp: ranges of printable runes (categories L, M, N, P, S
# and U+0020, as Go's unicode.IsPrint), from Debian's unicode-data package.
# Run: python3 gen_unicode_print.py [UnicodeData.txt]
import sys

cats = {}
prev = None
for line in open(sys.argv[1] if len(sys.argv) > 1 else '/usr/share/unicode/UnicodeData.txt'):
    f = line.split(';')
    cp = int(f[0], 16)
    if f[1].endswith(', Last>'):
        for c in range(prev + 1, cp + 1):
            cats[c] = f[2]
    else:
        cats[cp] = f[2]
    prev = cp
ranges, start = [], None
for c in range(0x110001):
    p = c < 0x110000 and (c == 0x20 or cats.get(c, 'Cn')[0] in 'LMNPS')
    if p and start is None:
        start = c
    if not p and start is not None:
        ranges.append((start, c - 1))
        start = None
items = ['{0x%04X, 0x%04X}' % r for r in ranges]
for i in range(0, len(items), 5):
    print('    ' + ', '.join(items[i:i + 5]) + ',')

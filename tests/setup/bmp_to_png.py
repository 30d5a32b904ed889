#!/usr/bin/env python3
"""bmp_to_png.py IN.bmp OUT.png: a 24- or 32-bit BMP as an RGB PNG."""
import struct
import sys
import zlib

data = open(sys.argv[1], "rb").read()
offset, = struct.unpack_from("<I", data, 10)
width, height, _, bits = struct.unpack_from("<iiHH", data, 18)
step = bits // 8
stride = (width * step + 3) & ~3
rows = []
for y in range(abs(height)):
    src = (abs(height) - 1 - y) if height > 0 else y
    line = data[offset + src * stride: offset + src * stride + width * step]
    row = bytearray(b"\0")
    for x in range(0, width * step, step):
        blue, green, red = line[x:x + 3]
        row += bytes((red, green, blue))
    rows.append(bytes(row))


def chunk(kind, body):
    return (struct.pack(">I", len(body)) + kind + body +
            struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))


png = (b"\x89PNG\r\n\x1a\n" +
       chunk(b"IHDR", struct.pack(">IIBBBBB", width, abs(height), 8, 2, 0, 0, 0)) +
       chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b""))
open(sys.argv[2], "wb").write(png)
print(f"{sys.argv[2]}: {width}x{abs(height)}")

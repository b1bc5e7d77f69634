#!/usr/bin/env python3
# Writes the small pictures the display acceptance games load (data/Graph).
# Run from this folder; the files are kept in the repository.
import os, struct, zlib

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data", "Graph")


def bmp(name, width, height, bits, rows_bottom_up, palette=b""):
    # rows_bottom_up: stored rows, already padded.
    pixels = b"".join(rows_bottom_up)
    off = 14 + 40 + len(palette)
    head = b"BM" + struct.pack("<IHHI", off + len(pixels), 0, 0, off)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, 0, len(pixels), 0, 0,
                       len(palette) // 4, 0)
    write(name, head + info + palette + pixels)


def png(name, width, height, bit_depth, colour_type, raw_rows, extra=b""):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    ihdr = struct.pack(">IIBBBBB", width, height, bit_depth, colour_type, 0, 0, 0)
    data = b"".join(b"\0" + r for r in raw_rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + extra +
            chunk(b"IDAT", zlib.compress(data)) + chunk(b"IEND", b""))


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def write(name, data):
    path = os.path.join(OUT, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


# 2 x 2, 24 bits: stored bottom row red, red; top row blue, blue.
red, blue = b"\x00\x00\xff", b"\xff\x00\x00"
bmp("rgb24.bmp", 2, 2, 24, [red * 2 + b"\0\0", blue * 2 + b"\0\0"])
# 3 x 1, 16 bits 5-5-5: 0x7FFF, 0x0001, 0x0000.
bmp("p16.bmp", 3, 1, 16, [struct.pack("<HHH", 0x7FFF, 0x0001, 0x0000) + b"\0\0"])
# 2 x 1, 8 bits: the palette's fourth byte becomes alpha.
bmp("pal8.bmp", 2, 1, 8, [b"\x01\x00\x00\x00"],
    palette=b"\x10\x20\x30\x40" + b"\xff\x00\x00\x80")
# 1 x 1, 32 bits: alpha kept.
bmp("c32.bmp", 1, 1, 32, [struct.pack("<I", 0x80112233)])
# 4 x 2 opaque grey-blue picture for copies and separators.
bmp("sub/inner.bmp", 4, 2, 24, [b"\x44\x33\x22" * 4, b"\x44\x33\x22" * 4])
# A file that is too short to be a picture, and one whose header asks for
# 100000 x 100000 pixels with no rows behind it.
write("junk.bmp", b"BMjunk")
bmp("huge.bmp", 100000, 100000, 24, [b"\0" * 12])

# PNGs: RGB without alpha; palette with a transparent entry 0; grey 4 bits.
write("rgb.png", png(None, 2, 1, 8, 2, [b"\x10\x20\x30\xa0\xb0\xc0"]))
plte = chunk(b"PLTE", b"\x11\x22\x33\x44\x55\x66") + chunk(b"tRNS", b"\x00")
write("pal.png", png(None, 2, 1, 8, 3, [b"\x00\x01"], plte))
write("grey4.png", png(None, 2, 1, 4, 0, [b"\x5f"]))
# RGBA for composing: (10,20,30,255), (200,100,50,128), (1,2,3,0).
write("over.png", png(None, 3, 1, 8, 6, [bytes([10, 20, 30, 255, 200, 100, 50, 128, 1, 2, 3, 0])]))
# Colour picture and grey mask for the masked compose (2 x 1 each).
write("col.png", png(None, 2, 1, 8, 2, [bytes([200, 100, 50, 200, 100, 50])]))
write("mask.png", png(None, 2, 1, 8, 0, [bytes([255, 128])]))
full = png(None, 8, 8, 8, 2, [bytes(range(24))] * 8)
write("trunc.png", full[:60])
# 2 x 1 at 4 bits per pixel: a depth without converter.
bmp("bits4.bmp", 2, 1, 4, [b"\x12\x00\x00\x00"], palette=b"\xff\xff\xff\x00" * 16)
# 4 x 4 at 24 bits with only one of its four rows in the file.
bmp("short.bmp", 4, 4, 24, [b"\x10\x20\x30" * 4])
# 16 bits per sample (cut to the high bytes), grey with alpha, and a 2-bit
# palette picture of four pixels 0, 1, 2, 3.
write("rgb16.png", png(None, 1, 1, 16, 2, [bytes([0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC])]))
write("greya.png", png(None, 1, 1, 8, 4, [bytes([0x40, 0x80])]))
plte4 = chunk(b"PLTE", bytes([1, 2, 3, 40, 50, 60, 70, 80, 90, 200, 210, 220]))
write("pal2.png", png(None, 4, 1, 2, 3, [bytes([0b00011011])], plte4))
# Grey at 2 bits: samples 0, 1, 2, 3.
write("grey2.png", png(None, 4, 1, 2, 0, [bytes([0b00011011])]))
# Damaged pictures: a PNG header asking for 30000 x 30000 pixels, a PNG
# whose image data fails its check, BMPs whose rows start past the end
# or whose size is zero.
write("hugepng.png", png(None, 30000, 30000, 8, 2, [b"\0\0\0"]))
good = png(None, 2, 1, 8, 2, [b"\x10\x20\x30\xa0\xb0\xc0"])
at = good.find(b"IDAT")
write("badcrc.png", good[:at + 6] + bytes([good[at + 6] ^ 0xFF]) + good[at + 7:])
far = bytearray(open(os.path.join(OUT, "rgb24.bmp"), "rb").read())
far[10:14] = struct.pack("<I", 0x7FFFFFF0)
write("faroff.bmp", bytes(far))
bmp("zero.bmp", 0, 0, 24, [b""])
# 8 bits, index 255 with a palette of two entries: the entry lies past
# the end of the file.
bmp("palfar.bmp", 1, 1, 8, [b"\xff\x00\x00\x00"], palette=b"\x10\x20\x30\x40" * 2)

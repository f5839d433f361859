#!/usr/bin/env python3
"""Writes the seed corpora fuzz/corpus/<name>/: small valid (and a few nearly valid)
inputs for each harness, so the fuzzers start from every format and path. Images come
from ImageMagick's `convert`; everything else is built here. Run from anywhere:
    fuzz/make_seeds.py
"""
import os
import struct
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")


def write(harness, name, data):
    d = os.path.join(CORPUS, harness)
    os.makedirs(d, exist_ok=True)
    if isinstance(data, str):
        data = data.encode("utf-8")
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


def guid(text):
    """'{73646976-0000-0010-8000-00AA00389B71}' in its memory layout."""
    t = text.strip("{}").split("-")
    return struct.pack("<IHH", int(t[0], 16), int(t[1], 16), int(t[2], 16)) + bytes.fromhex(t[3] + t[4])


MEDIATYPE_VIDEO = guid("{73646976-0000-0010-8000-00AA00389B71}")
MEDIASUBTYPE_RGB24 = guid("{E436EB7D-524F-11CE-9F53-0020AF0BA770}")
MEDIASUBTYPE_RGB32 = guid("{E436EB7E-524F-11CE-9F53-0020AF0BA770}")
FORMAT_VIDEOINFO = guid("{05589F80-C356-11CE-BF01-00AA0055595A}")
MEDIATYPE_AUDIO = guid("{73647561-0000-0010-8000-00AA00389B71}")


# ---- images ----

def images():
    with tempfile.TemporaryDirectory() as tmp:
        # A 6x4 picture with colour, a transparent corner and a half-transparent pixel.
        base = os.path.join(tmp, "base.png")
        subprocess.run(["convert", "-size", "6x4", "gradient:red-blue", "-alpha", "set",
                        "-fill", "none", "-draw", "color 0,0 point",
                        "-fill", "#00FF0080", "-draw", "color 5,3 point", base], check=True)
        cases = [
            ("rgba.png", ["PNG32:"]),
            ("rgb.png", ["-alpha", "off", "PNG24:"]),
            ("palette.png", ["-colors", "8", "PNG8:"]),
            ("gray.png", ["-colorspace", "gray", "-alpha", "off", "PNG:"], ["-define", "png:color-type=0"]),
            ("gray2.png", ["-colorspace", "gray", "-alpha", "off", "-depth", "2", "PNG:"]),
            ("rgb16.png", ["-depth", "16", "PNG64:"]),
            ("interlaced.png", ["-interlace", "PNG", "PNG32:"]),
            ("baseline.jpg", ["-alpha", "off", "-quality", "80", "JPEG:"]),
            ("progressive.jpg", ["-alpha", "off", "-interlace", "JPEG", "JPEG:"]),
            ("gray.jpg", ["-alpha", "off", "-colorspace", "gray", "JPEG:"]),
            ("cmyk.jpg", ["-alpha", "off", "-colorspace", "cmyk", "JPEG:"]),
            ("transparent.gif", ["GIF:"]),
            ("plain87.gif", ["-alpha", "off", "GIF87:"]),
            ("rgb24.bmp", ["-alpha", "off", "BMP3:"]),
            ("rgba32.bmp", ["-define", "bmp:format=bmp4", "BMP:"]),
            ("palette8.bmp", ["-alpha", "off", "-colors", "16", "-type", "palette", "BMP3:"]),
            ("mono.bmp", ["-alpha", "off", "-monochrome", "BMP3:"]),
            ("os2.bmp", ["-alpha", "off", "BMP2:"]),
            ("rle8.bmp", ["-alpha", "off", "-colors", "16", "-type", "palette", "-compress", "RLE", "BMP3:"]),
            ("icon.ico", ["ICO:"]),
            ("none.tif", ["-compress", "none", "TIFF:"]),
            ("lzw.tif", ["-compress", "lzw", "TIFF:"]),
            ("zip.tif", ["-compress", "zip", "TIFF:"]),
            ("palette.tif", ["-alpha", "off", "-colors", "8", "-type", "palette", "TIFF:"]),
            ("bigendian.tif", ["-endian", "MSB", "-compress", "none", "TIFF:"]),
            ("rgb16.tif", ["-depth", "16", "-compress", "none", "TIFF:"]),
            ("jpeg.tif", ["-alpha", "off", "-compress", "jpeg", "TIFF:"]),
            ("bigtiff.tif", ["-compress", "none", "TIFF64:"]),
            ("lossy.webp", ["-alpha", "off", "-quality", "70", "WEBP:"]),
            ("lossless.webp", ["-define", "webp:lossless=true", "WEBP:"]),
            ("alpha.webp", ["-quality", "70", "WEBP:"]),
        ]
        for case in cases:
            name, args = case[0], case[1]
            pre = case[2] if len(case) > 2 else []
            out = os.path.join(tmp, name)
            *opts, fmt = args
            # No time stamps, so the seeds come out the same on every run.
            subprocess.run(["convert", base, "-define", "png:exclude-chunk=date,time"] + pre + opts + [fmt + out],
                           check=True)
            with open(out, "rb") as f:
                write("image", name, f.read())
        # Two frames: the decoders read only the first.
        anim = os.path.join(tmp, "anim.gif")
        subprocess.run(["convert", "-delay", "10", base, "-negate", base, "GIF:" + anim], check=True)
        with open(anim, "rb") as f:
            write("image", "animated.gif", f.read())
        # An icon holding a PNG picture.
        png_ico = os.path.join(tmp, "png.ico")
        subprocess.run(["convert", base, "-resize", "256x256!", "-define", "icon:auto-resize=256",
                        "ICO:" + png_ico], check=True)
        with open(png_ico, "rb") as f:
            write("image", "png-inside.ico", f.read())
    # Small BMPs of our own making for the layouts convert does not write.
    write("image", "rle4.bmp", bmp_rle4())
    write("image", "bitfields565.bmp", bmp_bitfields565())
    write("image", "topdown.bmp", bmp_topdown())


def bmp_file(header, palette, pixels):
    off = 14 + len(header) + len(palette)
    return b"BM" + struct.pack("<IHHI", off + len(pixels), 0, 0, off) + header + palette + pixels


def info_header(w, h, bpp, compression, size_image=0, colours=0):
    return struct.pack("<IiiHHIIiiII", 40, w, h, 1, bpp, compression, size_image, 2835, 2835, colours, 0)


def bmp_rle4():
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in
                       [(0, 0, 0), (255, 0, 0), (0, 255, 0), (0, 0, 255)] + [(9, 9, 9)] * 12)
    # Row 0: a run of 4 of (1,2); end of line; row 1: literal 3 indices; delta; end.
    data = bytes([4, 0x12, 0, 0, 0, 3, 0x31, 0x20, 0, 0, 0, 2, 1, 0, 2, 0x33, 0, 1])
    return bmp_file(info_header(4, 3, 4, 2, len(data), 16), palette, data)


def bmp_bitfields565():
    masks = struct.pack("<III", 0xF800, 0x07E0, 0x001F)
    rows = b""
    for y in range(2):
        rows += struct.pack("<HHH", 0xF800, 0x07E0, 0x001F) + b"\0\0"  # 3 pixels + padding
    return bmp_file(info_header(3, 2, 16, 3, len(rows)), masks, rows)


def bmp_topdown():
    rows = b""
    for y in range(2):
        rows += bytes([10 * y, 20, 30, 40, 50, 60 + y]) + b"\0\0"
    return bmp_file(info_header(2, -2, 24, 0, len(rows)), b"", rows)


# ---- settings scripts ----

def scripts():
    with open(os.path.join(HERE, "..", "host", "cli", "demo", "demo.qvs"), "rb") as f:
        write("script", "demo.qvs", f.read())
    write("script", "every_setter.qvs", "\n".join([
        'SetTextPosition 0 10 20',
        'SetTextVisible 0 1',
        'SetText 0 "Hello \\"world\\" \\\\ \\n\\t\\x41"',
        'SetTextFont 0 "Liberation Sans" 24',
        'SetTextOption 1',
        'SetTextColor 0 255 0 0',
        'SetTextFillColor 0 0 255 0',
        'SetTextOutlineColor 0 0 0 255',
        'SetTextTextureFile 0 "texture.png"',
        'SetTextHatch 0 5 0 0 0 255 255 255',
        'SetTextEffect 0 3',
        'SetTextFontStyle 0 3',
        'SetImagePosition 59 -5 0x10',
        'SetImageVisible 59 1',
        'SetImageFile 59 "logo.png"',
        'SetImageTransparency 59 255 0 255 128',
        'SetImageOption 59 1',
        'SetImageStretch 59 1',
        'SetTextAlpha 0 128',
        'SetFrameAdjustA -1',
        'SetFrameAdjustB 0',
        'SetFrameNegative 1',
        'SetFrameAdjustTripleA 1 2 3',
        'SetFrameAdjustC -1',
        'SetFrameAdjustTripleB -1 -1 -1',
        'SetDateVisible 1',
        'SetDateFontStyle 2',
        'SetDateFont "Liberation Mono" 18',
        'SetDateColor 255 255 0',
        'SetDatePosition 8 8',
        'SetDateFormat 3',
        'SetFrameOrientation 11',
    ]) + "\n")
    write("script", "triggers.qvs",
          "\ufeff# times and frames\r\n"
          "@0 SetTextVisible 0 1\r\n"
          "@12 SetText 0 \"frame twelve\"\r\n"
          "@2.5s SetTextPosition 0 1 2   # seconds\r\n"
          "@ 3 s SetFrameNegative 0\n"
          "@1099511627776 SetFrameOrientation 1\n"
          "@1000000000s SetDateVisible 0\n")
    write("script", "mistakes.qvs", "\n".join([
        'SetTxt 0 "typo"',
        'SetText 60 "index out of range"',
        'SetText 0 "unterminated',
        'SetText 0 "\\q bad escape"',
        'SetText 0 "\\x0"',
        'SetText 0 "\\x00"',
        'SetTextColor 0 256 0 0',
        'SetTextPosition 0 2147483648 -2147483649',
        'SetTextPosition 0 0x 1',
        'SetTextVisible 0',
        'SetTextVisible 0 1 2',
        '@1.5 SetFrameNegative 1',
        '@1.2.3s SetFrameNegative 1',
        '@x SetFrameNegative 1',
        '@99999999999999999999 SetFrameNegative 1',
        '@5',
        '"quoted" 1 2',
        'SetText 0 unquoted',
        'SetFrameAdjustA "string"',
        'SetText 0 "' + "x" * 1100 + '"',
    ]) + "\n")
    write("script", "empty.qvs", "")
    write("script", "comments.qvs", "# only a comment\n   \t\n#\n")
    write("script", "blocks.qvs",
          "@5 { SetText 0 \"a;}{\"; SetTextVisible 0 1 }\n"
          "@2.5s {\n  SetFrameNegative 1   # inside\n\n  SetFrameOrientation 2;\n}\n"
          "{ SetDateVisible 0 }\n"
          "@3 { }\n"
          "@1 {\n  @2 { SetFrameNegative 1 }\n  @4 SetFrameNegative 0\n  SetTxt 1\n}\n"
          "SetFrameNegative 1; SetFrameNegative 0 }\n"
          "@x { SetFrameNegative 1 } SetFrameNegative 0\n"
          "@7 {\n  SetText 0 \"never closed\n")


# ---- registry files ----

def reg_hex(b):
    return b.hex().upper()


def registries():
    header = "QUORVANE-REGISTRY\t1\n"
    write("registry", "empty.reg", header + "END\n")
    clsid = "{6B6F6F51-0000-4000-8000-000000000001}"
    category = "{083863F1-70DE-11D0-BD40-00A0C911CE86}"
    pins = pins_value([pin("In", 0, [(MEDIATYPE_VIDEO, MEDIASUBTYPE_RGB24)]),
                       pin("Out", 2, [(MEDIATYPE_VIDEO, MEDIASUBTYPE_RGB24)])])
    write("registry", "registered.reg", header +
          "K\tCLSID\n"
          f"K\tCLSID\\{clsid}\n"
          "V\t1\t\tQuorvane overlay\n"
          f"K\tCLSID\\{clsid}\\InprocServer32\n"
          "V\t1\t\t/usr/lib/quorvane/Quorvane.ax\n"
          "V\t1\tThreadingModel\tBoth\n"
          f"K\tCLSID\\{category}\\Instance\\{clsid}\n"
          f"V\t1\tCLSID\t{clsid}\n"
          "V\t1\tFriendlyName\tQuorvane overlay\n"
          "V\t4\tMerit\t00002000\n"
          f"V\t3\tPins\t{reg_hex(pins)}\n"
          "END\n")
    write("registry", "types.reg", header +
          "K\t\n"
          "V\t1\troot value\t%25 percent %09tab %0A line\n"
          "K\tTypes\n"
          "V\t0\tnone\t\n"
          "V\t2\texpand\t%25HOME%25/x\n"
          "V\t3\tbinary\t00FF10\n"
          "V\t4\tdword\t78563412\n"
          "V\t7\tmulti\t61006200000063000000\n"
          "V\t11\tqword\t0102030405060708\n"
          "V\t4294967295\tbig type\tAB\n"
          "K\tTypes\\Ünïcödé Σίσυφος Кириллица\n"
          "V\t1\tsurrogate %uD800 alone\t%uDFFF\n"
          "V\t1\temoji\t\U0001F600\n"
          "K\tdeep\\a\\b\\c\\d\\e\\f\\g\n"
          "END\n")
    # Nearly right: the writer's own mistakes the reader must refuse.
    write("registry", "no_trailer.reg", header + "K\tA\n")
    write("registry", "duplicate_key.reg", header + "K\tA\nK\ta\nEND\n")
    write("registry", "bad_dword.reg", header + "K\tA\nV\t4\tx\t0102\nEND\n")


# ---- version blocks ----

def vs_node(key, value=b"", value_length=0, vtype=0, children=b""):
    body = bytearray(struct.pack("<HHH", 0, value_length, vtype))
    body += key.encode("utf-16-le") + b"\0\0"
    while len(body) % 4:
        body += b"\0"
    body += value
    while len(body) % 4 and children:
        body += b"\0"
    body += children
    struct.pack_into("<H", body, 0, len(body))
    while len(body) % 4:
        body += b"\0"
    return bytes(body)


def vs_string(key, text):
    value = text.encode("utf-16-le") + b"\0\0"
    return vs_node(key, value, len(text) + 1, 1)


def version_block(strings, table="040904e4", translation=0x04E40409):
    fixed = struct.pack("<13I", 0xFEEF04BD, 0x00010000, 0x00010002, 0x00030004, 0x00010002, 0x00030004,
                        0x3F, 0, 0x00040004, 2, 0, 0, 0)
    st = vs_node(table, vtype=1, children=b"".join(vs_string(k, v) for k, v in strings))
    sfi = vs_node("StringFileInfo", vtype=1, children=st)
    vfi = vs_node("VarFileInfo", vtype=1, children=vs_node("Translation", struct.pack("<I", translation), 4, 0))
    return vs_node("VS_VERSION_INFO", fixed, len(fixed), 0, sfi + vfi)


def elf_with_section(block, bits=64, extended=False):
    names = b"\0.shstrtab\0.qv_version\0"
    if bits == 64:
        ehsize, shentsize = 64, 64
    else:
        ehsize, shentsize = 52, 40
    names_at = ehsize
    block_at = names_at + len(names)
    table_at = (block_at + len(block) + 7) & ~7
    count = 3
    ident = b"\x7fELF" + bytes([2 if bits == 64 else 1, 1, 1]) + b"\0" * 9
    shnum = 0 if extended else count
    shstrndx = 0xFFFF if extended else 1
    if bits == 64:
        eh = ident + struct.pack("<HHIQQQIHHHHHH", 3, 62, 1, 0, 0, table_at, 0, ehsize, 0, 0, shentsize,
                                 shnum, shstrndx)

        def sh(name, stype, off, size, link=0):
            return struct.pack("<IIQQQQIIQQ", name, stype, 0, 0, off, size, link, 0, 1, 0)
    else:
        eh = ident + struct.pack("<HHIIIIIHHHHHH", 3, 3, 1, 0, 0, table_at, 0, ehsize, 0, 0, shentsize,
                                 shnum, shstrndx)

        def sh(name, stype, off, size, link=0):
            return struct.pack("<IIIIIIIIII", name, stype, 0, 0, off, size, link, 0, 1, 0)
    first = sh(0, 0, 0, count if extended else 0, 1 if extended else 0)
    table = first + sh(1, 3, names_at, len(names)) + sh(11, 1, block_at, len(block))
    out = bytearray(eh + names + block)
    out += b"\0" * (table_at - len(out))
    return bytes(out + table)


def versions():
    strings = [("CompanyName", "Quorvane"), ("FileDescription", "Overlay filter"), ("FileVersion", "1.2.3.4"),
               ("ProductName", "Quorvane"), ("ProductVersion", "1.2"), ("LegalCopyright", ""),
               ("OriginalFilename", "Quorvane.ax")]
    block = version_block(strings)
    write("version", "block.bin", block)
    write("version", "block_unicode_table.bin", version_block([("FileDescription", "Überlagerung")], "040704b0",
                                                              0x04B00407))
    write("version", "block_no_strings.bin", version_block([]))
    write("version", "module64.elf", elf_with_section(block, 64))
    write("version", "module32.elf", elf_with_section(block, 32))
    write("version", "extended_numbering.elf", elf_with_section(block, 64, extended=True))
    write("version", "cut_table.elf", elf_with_section(block, 64)[:-64])
    # Damaged on purpose: a root longer than the block, a string without terminator.
    bad = bytearray(block)
    struct.pack_into("<H", bad, 0, len(block) + 4)
    write("version", "root_too_long.bin", bytes(bad))


# ---- filter mapper pins ----

def pin(name, flags, types, connects_to_pin="", connects_to=b"\0" * 16):
    return (name, flags, types, connects_to_pin, connects_to)


def text16(s):
    units = s.encode("utf-16-le")
    return struct.pack("<I", len(units) // 2) + units


def pins_value(pins, version=1):
    out = struct.pack("<II", version, len(pins))
    for name, flags, types, to_pin, to_filter in pins:
        out += struct.pack("<I", flags) + to_filter + text16(name) + text16(to_pin)
        out += struct.pack("<I", len(types)) + b"".join(major + minor for major, minor in types)
    return out


def pinsets():
    video = [(MEDIATYPE_VIDEO, MEDIASUBTYPE_RGB24)]
    write("pins", "overlay.bin", pins_value([pin("In", 0, video), pin("Out", 2, video)]))
    write("pins", "none.bin", pins_value([]))
    write("pins", "all_flags.bin", pins_value([
        pin("Renderer input", 1 | 4 | 8, video + [(MEDIATYPE_AUDIO, b"\0" * 16), (b"\0" * 16, b"\0" * 16)],
            "Output", guid("{6B6F6F51-0000-4000-8000-000000000001}")),
        pin("Ausgänge ✓", 2, []),
    ]))
    write("pins", "version2.bin", pins_value([pin("In", 0, video)], version=2))
    write("pins", "trailing.bin", pins_value([pin("In", 0, video)]) + b"\0")


# ---- media types ----

def media_input(width, height, bpp=24, in_size=None, out_size=None, length=None, orientation=0, negative=0,
                flags=0, guids=b"", block_bytes=88, size_image=0):
    stride = ((width * 3) + 3) & ~3
    frame = stride * abs(height)
    in_size = frame if in_size is None else in_size
    out_size = in_size if out_size is None else out_size
    length = in_size if length is None else length
    head = struct.pack("<BBBBIII", flags, orientation, negative, 0, in_size, out_size, length)
    rows = min(abs(height), 0x7FFFFFFF)
    vih = struct.pack("<iiiiiiiiIIq", 0, 0, width, rows, 0, 0, width, rows, 0, 0, 400000)
    bmih = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bpp, 0, size_image, 0, 0, 0, 0)
    block = (vih + bmih)[:block_bytes] if block_bytes <= 88 else vih + bmih + b"\0" * (block_bytes - 88)
    return head + guids + block


def media():
    write("media", "frame8x4.bin", media_input(8, 4))
    write("media", "odd5x3_padded.bin", media_input(5, 3))
    write("media", "topdown.bin", media_input(7, -3))
    write("media", "square_quarter_turn.bin", media_input(4, 4, orientation=1))
    write("media", "wide_quarter_turn.bin", media_input(6, 2, orientation=3))
    write("media", "every_flip.bin", media_input(3, 5, orientation=6))
    write("media", "negative.bin", media_input(4, 3, negative=1))
    write("media", "scratch_route.bin", media_input(5, 2, flags=4, orientation=2))
    write("media", "input_too_small.bin", media_input(8, 4, in_size=95, out_size=96))
    write("media", "output_too_small.bin", media_input(8, 4, out_size=64, length=64))
    write("media", "short_length.bin", media_input(8, 4, length=10))
    write("media", "larger_buffers.bin", media_input(5, 3, in_size=100, out_size=120))
    write("media", "empty_frame.bin", media_input(0, 4))
    write("media", "date_stamp.bin", media_input(120, 120, flags=8))
    write("media", "bpp32.bin", media_input(4, 4, bpp=32))
    write("media", "short_block.bin", media_input(4, 4, block_bytes=87))
    write("media", "long_block.bin", media_input(4, 4, block_bytes=120))
    write("media", "min_height.bin", media_input(1, -2147483648, in_size=64))
    write("media", "null_block.bin", media_input(4, 4, flags=2))
    write("media", "explicit_guids.bin",
          media_input(4, 2, flags=1, guids=MEDIATYPE_VIDEO + MEDIASUBTYPE_RGB24 + FORMAT_VIDEOINFO))
    write("media", "rgb32_subtype.bin",
          media_input(4, 2, flags=1, guids=MEDIATYPE_VIDEO + MEDIASUBTYPE_RGB32 + FORMAT_VIDEOINFO))
    write("media", "audio.bin", media_input(4, 2, flags=1, guids=MEDIATYPE_AUDIO + b"\0" * 32))


def text_input(text, effect=0, font=0, size=12, style=0, x=2, y=2, alpha=255, hatch=0, width=64, height=24, flags=0):
    head = bytes([effect, font, size & 0xFF, style]) + struct.pack("<hh", x, y)
    head += bytes([alpha, hatch, (width - 1) % 96, (height - 1) % 64, flags])
    return head + text.encode("utf-8", "surrogatepass")


def texts():
    write("text", "solid.bin", text_input("Hello"))
    for effect in range(1, 5):
        write("text", "effect%d.bin" % effect, text_input("Effect", effect=effect, size=14, hatch=effect * 7))
    write("text", "missing_font.bin", text_input("Fallback", font=4))
    write("text", "cjk_and_arabic.bin", text_input("\u4e2d\u6587 \u0645\u0631\u062d\u0628\u0627 e\u0301", font=2))
    write("text", "wraps_and_clips.bin", text_input("a long line that wraps " * 4, x=-10, y=-5, width=20, height=9))
    write("text", "negative_size.bin", text_input("x", size=-3))
    write("text", "bold_italic_topdown.bin", text_input("Style", style=3, flags=1))
    write("text", "broken_utf8.bin", text_input("ok") + b"\xc3\x28\xed\xa0\x80\xf0\x9f\x98")


def frame_call(slot, *args):
    out = bytes([slot - 1])
    for kind, value in args:
        if kind == "i":
            out += struct.pack("<i", value)
        elif kind == "b":
            out += bytes([value & 0xFF])
        elif kind == "image":
            out += bytes([255])
        else:
            data = value.encode("utf-8")
            out += bytes([len(data)]) + data
    return out


def frame_input(width, height, flags, *calls):
    return bytes([(width - 1) % 64, (height - 1) % 48, flags]) + b"".join(calls)


def frames():
    write("frame", "reset.bin", frame_input(16, 8, 0))
    write("frame", "text_and_image.bin", frame_input(
        32, 20, 1,
        frame_call(3, ("i", 0), ("s", "Hi")), frame_call(4, ("i", 0), ("s", "Liberation Sans"), ("i", 10)),
        frame_call(2, ("i", 0), ("b", 1)), frame_call(15, ("i", 1), ("image", None)),
        frame_call(14, ("i", 1), ("b", 1)), frame_call(13, ("i", 1), ("i", 3), ("i", 4)),
        frame_call(16, ("i", 1), ("b", 0), ("b", 0), ("b", 0), ("b", 128))))
    write("frame", "turned_negative_stamp.bin", frame_input(
        9, 5, 0, frame_call(32, ("i", 1)), frame_call(22, ("b", 1)), frame_call(26, ("b", 1)),
        frame_call(28, ("s", "DejaVu Sans"), ("i", 8))))
    write("frame", "texture_and_stretch.bin", frame_input(
        24, 24, 1,
        frame_call(3, ("i", 2), ("s", "Tex")), frame_call(4, ("i", 2), ("s", "DejaVu Serif"), ("i", 14)),
        frame_call(9, ("i", 2), ("image", None)), frame_call(11, ("i", 2), ("i", 4)), frame_call(2, ("i", 2), ("b", 1)),
        frame_call(15, ("i", 0), ("image", None)), frame_call(18, ("i", 0), ("b", 1)), frame_call(14, ("i", 0), ("b", 1))))
    write("frame", "out_of_range.bin", frame_input(
        5, 7, 0, frame_call(1, ("i", 60), ("i", 0), ("i", 0)), frame_call(31, ("i", 99)), frame_call(32, ("i", -1))))


if __name__ == "__main__":
    images()
    scripts()
    registries()
    versions()
    pinsets()
    media()
    texts()
    frames()

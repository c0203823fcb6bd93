#!/usr/bin/python3
"""Makes FontCheck's small test fonts in the given folder with fontTools:
a TrueType font of three glyphs, the same as a CFF-flavoured OpenType font,
their WOFF and WOFF2 copies, and a collection of both TrueType faces."""
import sys

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.t2CharStringPen import T2CharStringPen
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import TTFont
from fontTools.ttLib.ttCollection import TTCollection

GLYPHS = [".notdef", "A", "B"]


def square(pen, size):
    pen.moveTo((100, 0))
    pen.lineTo((100, size))
    pen.lineTo((size, size))
    pen.lineTo((size, 0))
    pen.closePath()


def build(cff, style):
    builder = FontBuilder(1000, isTTF=not cff)
    builder.setupGlyphOrder(GLYPHS)
    builder.setupCharacterMap({0x41: "A", 0x42: "B"})
    if cff:
        charstrings = {}
        for index, name in enumerate(GLYPHS):
            pen = T2CharStringPen(600, None)
            square(pen, 300 + 100 * index)
            charstrings[name] = pen.getCharString()
        builder.setupCFF("QuorvelTest-" + style, {"FullName": "Quorvel Test"},
                         charstrings, {})
    else:
        glyphs = {}
        for index, name in enumerate(GLYPHS):
            pen = TTGlyphPen(None)
            square(pen, 300 + 100 * index)
            glyphs[name] = pen.glyph()
        builder.setupGlyf(glyphs)
    builder.setupHorizontalMetrics({name: (600, 100) for name in GLYPHS})
    builder.setupHorizontalHeader(ascent=800, descent=-200)
    builder.setupNameTable({"familyName": "Quorvel Test", "styleName": style})
    builder.setupOS2()
    builder.setupPost()
    return builder.font


def main(folder):
    build(False, "Regular").save(folder + "/test.ttf")
    build(True, "Regular").save(folder + "/test.otf")
    for flavor in ("woff", "woff2"):
        font = TTFont(folder + "/test.ttf")
        font.flavor = flavor
        font.save(folder + "/test." + flavor)
    build(False, "Bold").save(folder + "/bold.ttf")
    collection = TTCollection()
    collection.fonts = [TTFont(folder + "/test.ttf"), TTFont(folder + "/bold.ttf")]
    collection.save(folder + "/test.ttc")


if __name__ == "__main__":
    main(sys.argv[1])

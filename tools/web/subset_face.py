"""Cuts the IPAGothic face to the characters of code page 932, every character a Shift-JIS message
can hold, for the web pages: the glyphs, their hinting and metrics stay as they are, so each
character draws as it does with the whole face. The IPA Font License asks a face derived from
IPAGothic to bear another name, so the cut face is named Message Kit Gothic.

    python3 tools/web/subset_face.py IPAG.TTF OUT.TTF
"""

import sys

from fontTools import subset
from fontTools.ttLib import TTFont

FAMILY = "Message Kit Gothic"
POSTSCRIPT = "MessageKitGothic"


def code_page_932():
    """The code points of every single- and double-byte character of code page 932."""
    leads = [*range(0x81, 0xA0), *range(0xE0, 0xFD)]
    sequences = [bytes([byte]) for byte in range(0x100)]
    sequences += [bytes([lead, trail]) for lead in leads for trail in range(0x40, 0xFD)]
    points = set()
    for sequence in sequences:
        try:
            text = sequence.decode("cp932")
        except UnicodeDecodeError:
            continue
        if len(text) == 1:
            points.add(ord(text))
    return points


def rename(font):
    """Every name that says IPAGothic says Message Kit Gothic instead."""
    names = {1: FAMILY, 3: f"{POSTSCRIPT} (cut to code page 932)", 4: FAMILY, 6: POSTSCRIPT,
             16: FAMILY, 17: "Regular"}
    table = font["name"]
    for record in table.names:
        if record.nameID in names:
            record.string = names[record.nameID]


def main():
    source, target = sys.argv[1:3]
    options = subset.Options()
    options.layout_features = ["*"]
    options.name_IDs = ["*"]
    options.name_languages = ["*"]
    options.hinting = True
    options.notdef_outline = True
    font = TTFont(source)
    subsetter = subset.Subsetter(options)
    subsetter.populate(unicodes=code_page_932())
    subsetter.subset(font)
    rename(font)
    font.save(target)


if __name__ == "__main__":
    main()

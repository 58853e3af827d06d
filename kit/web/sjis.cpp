// sjis.cpp — Shift-JIS (code page 932) to Unicode through the browser's own TextDecoder, whose
// "shift_jis" is Windows' code page 932.
#include <emscripten.h>

#include <new>

#include "internal.h"

// Makes the page's decoder: 1, or 0 when the browser has none.
// clang-format off
EM_JS(int, open_page_decoder, (), {
    try {
        Module.kitShiftJis = new TextDecoder('shift_jis', {fatal : true});
        return 1;
    } catch (e) {
        return 0;
    }
});
// clang-format on

// The character of one or two bytes (count), or 0 when they are not one character.
// clang-format off
EM_JS(int, decode_on_page, (int lead, int trail, int count), {
    try {
        const text = Module.kitShiftJis.decode(new Uint8Array(count == 2 ? [ lead, trail ] : [lead]));
        const code = text.codePointAt(0);
        return text.length == (code > 0xffff ? 2 : 1) ? code : 0;
    } catch (e) {
        return 0;
    }
});
// clang-format on

namespace kit {

struct ShiftJisConverter {};

void ShiftJisCloser::operator()(ShiftJisConverter *converter) const {
    delete converter;
}

ShiftJisPtr open_shift_jis(std::string &reason) {
    if (open_page_decoder() == 0) {
        reason = "the browser has no TextDecoder for shift_jis";
        return nullptr;
    }
    auto *converter = new (std::nothrow) ShiftJisConverter;
    if (converter == nullptr) {
        reason = "out of memory";
    }
    return ShiftJisPtr(converter);
}

char32_t shift_jis_to_unicode(ShiftJisConverter &, unsigned code) {
    const int decoded = code > 0xff ? decode_on_page(static_cast<int>(code >> 8), code & 0xff, 2)
                                    : decode_on_page(static_cast<int>(code), 0, 1);
    return static_cast<char32_t>(decoded);
}

}  // namespace kit

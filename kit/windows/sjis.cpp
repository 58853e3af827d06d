// sjis.cpp — Shift-JIS (code page 932) to Unicode through Windows' own code page 932.
#include <new>

#include "internal.h"
#include "support.h"

namespace kit {

struct ShiftJisConverter {};

void ShiftJisCloser::operator()(ShiftJisConverter *converter) const {
    delete converter;
}

ShiftJisPtr open_shift_jis(std::string &reason) {
    if (!IsValidCodePage(932)) {
        reason = "code page 932 is not installed";
        return nullptr;
    }
    auto *converter = new (std::nothrow) ShiftJisConverter;
    if (converter == nullptr) {
        reason = system_message(ERROR_NOT_ENOUGH_MEMORY);
    }
    return ShiftJisPtr(converter);
}

char32_t shift_jis_to_unicode(ShiftJisConverter &, unsigned code) {
    char in[2];
    int in_length = 0;
    if (code > 0xff) {
        in[in_length++] = static_cast<char>(code >> 8);
    }
    in[in_length++] = static_cast<char>(code & 0xff);
    // Every character of code page 932 is a single UTF-16 unit.
    wchar_t out[2] = {};
    const int length = MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, in, in_length, out, 2);
    return length == 1 ? static_cast<char32_t>(out[0]) : 0;
}

}  // namespace kit

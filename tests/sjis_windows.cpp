// sjis_windows.cpp — code page 932 conversions through Windows' own tables, for tests.
#include <windows.h>

#include <stdexcept>
#include <string>

#include "sjis.h"

namespace {

// Converts between code pages by way of UTF-16: to_wide decodes, from_wide encodes, and to_sjis
// and from_sjis chain them in opposite directions. Each helper calls Windows twice, first without
// a buffer to learn the length, then to fill a string of that length.
std::wstring to_wide(UINT code_page, const std::string &text) {
    // The Windows call fails on a zero length, so empty text has to be answered here or it would
    // be reported as a conversion error.
    if (text.empty()) {
        return std::wstring();
    }
    const int size = static_cast<int>(text.size());
    const int length =
        MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
    if (length <= 0) {
        throw std::runtime_error("cannot convert from code page " + std::to_string(code_page));
    }
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, text.data(), size, wide.data(), length);
    return wide;
}

std::string from_wide(UINT code_page, const std::wstring &wide) {
    if (wide.empty()) {
        return std::string();
    }
    const int size = static_cast<int>(wide.size());
    BOOL lost = FALSE;
    // Code page 65001 takes no default character.
    BOOL *lost_pointer = code_page == CP_UTF8 ? nullptr : &lost;
    // Measuring already sets lost when a character had to be replaced, so the filling call below
    // passes no pointer.
    const int length =
        WideCharToMultiByte(code_page, 0, wide.data(), size, nullptr, 0, nullptr, lost_pointer);
    if (length <= 0 || lost) {
        throw std::runtime_error("cannot convert to code page " + std::to_string(code_page));
    }
    std::string text(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(code_page, 0, wide.data(), size, text.data(), length, nullptr, nullptr);
    return text;
}

}  // namespace

std::string to_sjis(const std::string &utf8) {
    return from_wide(932, to_wide(CP_UTF8, utf8));
}

std::string from_sjis(const std::string &sjis) {
    return from_wide(CP_UTF8, to_wide(932, sjis));
}

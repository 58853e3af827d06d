// sjis.cpp — code page 932 conversions through iconv, for tests.
#include "sjis.h"

#include <iconv.h>

#include <stdexcept>
#include <vector>

namespace {

// Converts a whole string between two encodings with one iconv call or throws std::runtime_error;
// to_sjis and from_sjis differ only in the encodings they name.
std::string convert(const char *to, const char *from, const std::string &text) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        throw std::runtime_error("iconv_open failed");
    }
    // Four output bytes per input byte leave room for growth: a one-byte half-width katakana takes
    // three in UTF-8.
    std::vector<char> out(text.size() * 4 + 4);
    char *in = const_cast<char *>(text.data());
    size_t in_left = text.size();
    char *out_pointer = out.data();
    size_t out_left = out.size();
    const size_t result = iconv(cd, &in, &in_left, &out_pointer, &out_left);
    // Closed before the result is checked, so the throw below leaks no descriptor.
    iconv_close(cd);
    if (result == static_cast<size_t>(-1) || in_left != 0) {
        throw std::runtime_error(std::string("cannot convert from ") + from);
    }
    return std::string(out.data(), out_pointer);
}

}  // namespace

std::string to_sjis(const std::string &utf8) {
    return convert("CP932", "UTF-8", utf8);
}

std::string from_sjis(const std::string &sjis) {
    return convert("UTF-8", "CP932", sjis);
}

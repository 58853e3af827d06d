// sjis.cpp — Shift-JIS (code page 932) to Unicode through the C library's iconv.
#include <iconv.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "internal.h"

namespace kit {

namespace {

// glibc's iconv_open says EINVAL whenever it cannot load the conversion, also when no descriptor
// or no memory is left to load its module with (about 100 KB): a descriptor that cannot be
// opened, or 1 MiB that cannot be mapped, names the real cause.
int iconv_open_cause(int error) {
    if (error != EINVAL) {
        return error;
    }
    if (const int shortage = descriptor_shortage(1)) {
        return shortage;
    }
    constexpr std::size_t kRoom = std::size_t{1} << 20;
    void *room = mmap(nullptr, kRoom, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (room == MAP_FAILED) {
        return errno;
    }
    munmap(room, kRoom);
    return error;
}

}  // namespace

struct ShiftJisConverter {
    iconv_t handle;
};

void ShiftJisCloser::operator()(ShiftJisConverter *converter) const {
    iconv_close(converter->handle);
    delete converter;
}

ShiftJisPtr open_shift_jis(std::string &reason) {
    const iconv_t handle = iconv_open("UTF-32LE", "CP932");
    if (handle == reinterpret_cast<iconv_t>(-1)) {
        reason = std::strerror(iconv_open_cause(errno));
        return nullptr;
    }
    auto *converter = new (std::nothrow) ShiftJisConverter{handle};
    if (converter == nullptr) {
        iconv_close(handle);
        reason = std::strerror(ENOMEM);
    }
    return ShiftJisPtr(converter);
}

char32_t shift_jis_to_unicode(ShiftJisConverter &converter, unsigned code) {
    char in[2];
    std::size_t in_left = 0;
    if (code > 0xff) {
        in[in_left++] = static_cast<char>(code >> 8);
    }
    in[in_left++] = static_cast<char>(code & 0xff);
    unsigned char out[4] = {};
    char *in_next = in;
    char *out_next = reinterpret_cast<char *>(out);
    std::size_t out_left = sizeof out;
    iconv(converter.handle, nullptr, nullptr, nullptr, nullptr);
    if (iconv(converter.handle, &in_next, &in_left, &out_next, &out_left) ==
            static_cast<std::size_t>(-1) ||
        in_left != 0 || out_left != 0) {
        return 0;
    }
    return static_cast<char32_t>(out[0] | out[1] << 8 | out[2] << 16 | out[3] << 24);
}

}  // namespace kit

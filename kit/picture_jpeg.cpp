// picture_jpeg.cpp — pictures: JPEG files recognised by their content, decoded with libjpeg
// and converted once, at load, to the screen's pixel format.
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "internal.h"

// After <cstdio>: jpeglib.h uses FILE and size_t without declaring them.
#include <jerror.h>
#include <jpeglib.h>

namespace kit {

namespace {

constexpr std::size_t max_file_bytes = std::size_t{64} << 20;
constexpr unsigned max_side = 8192;
constexpr unsigned long max_pixels = 16ul << 20;
// libjpeg decodes every scan over the whole picture and accepts a file that repeats its scans
// without end. No encoder writes this many; TurboJPEG offers the same bound for that reason.
constexpr int max_scans = 500;
// The decoding work, in units of about the slowest Huffman-coded coefficient. A scan costs, for
// each block it covers, 2 plus the coefficients of its band; arithmetic coding, which can take
// 16 times as long per coefficient, 16 times that; the output costs 2 a pixel. What the heaviest
// picture within the bound costs is measured in docs/kit.md.
constexpr unsigned long max_work = 24'000'000;
constexpr unsigned long long output_work_per_pixel = 2;
constexpr unsigned long long block_work = 2;
constexpr unsigned long long arithmetic_factor = 16;
// The memory libjpeg may take for a picture it must hold whole while its scans come in (a
// progressive one: two bytes a coefficient); a picture that needs more is refused before any
// of it is decoded.
constexpr long max_decoder_memory = 48l << 20;

// One slot per handle. Releasing empties the slots but keeps them, so a stale handle stays
// unknown instead of naming a picture loaded later.
std::vector<Canvas> pictures;

bool is_jpeg(const unsigned char *bytes, std::size_t size) {
    return size >= 3 && bytes[0] == 0xff && bytes[1] == 0xd8 && bytes[2] == 0xff;
}

struct ErrorManager {
    jpeg_error_mgr base;  // first, so libjpeg's pointer to it leads back here
    std::jmp_buf jump;
    const char *path;
    char message[JMSG_LENGTH_MAX];
};

ErrorManager &errors_of(j_common_ptr info) {
    return *reinterpret_cast<ErrorManager *>(info->err);
}

// Ends decoding with the reason already in the message: longjmp returns to the setjmp that is
// current.
[[noreturn]] void stop(j_common_ptr info) {
    std::longjmp(errors_of(info).jump, 1);
}

// libjpeg's own handler exits the process; this one returns to the setjmp that is current.
[[noreturn]] void error_exit(j_common_ptr info) {
    if (info->err->msg_code == JERR_NO_BACKING_STORE) {
        // libjpeg asks for a backing store once the memory it may take is not enough.
        std::snprintf(errors_of(info).message, sizeof errors_of(info).message,
                      "needs more memory to decode than the bound of %ld MiB",
                      max_decoder_memory >> 20);
    } else {
        (*info->err->format_message)(info, errors_of(info).message);
    }
    stop(info);
}

void output_message(j_common_ptr info) {
    char message[JMSG_LENGTH_MAX];
    (*info->err->format_message)(info, message);
    log_line("picture %s: %s", errors_of(info).path, message);
}

// Counts every warning but logs only the first: damaged data can warn once per block row.
void emit_message(j_common_ptr info, int level) {
    if (level >= 0) {
        return;  // trace output
    }
    if (info->err->num_warnings++ == 0) {
        (*info->err->output_message)(info);
    }
}

struct Progress {
    jpeg_progress_mgr base;  // first, so libjpeg's pointer to it leads back here
    unsigned long long work;
    int counted_scans;  // the scans whose work is in work
};

// libjpeg calls this before each row of input or output it decodes, so before the data of every
// scan: each scan is counted before it is decoded, and a quit request is seen within a row.
void watch_progress(j_common_ptr common) {
    if (!common->is_decompressor) {
        return;
    }
    const auto info = reinterpret_cast<j_decompress_ptr>(common);
    char *message = errors_of(common).message;
    if (const char *request = quit_request()) {
        std::snprintf(message, JMSG_LENGTH_MAX, "%s asked the run to end; not loaded", request);
        stop(common);
    }
    auto &progress = *reinterpret_cast<Progress *>(info->progress);
    if (info->input_scan_number == progress.counted_scans) {
        return;
    }
    progress.counted_scans = info->input_scan_number;
    if (info->input_scan_number > max_scans) {
        std::snprintf(message, JMSG_LENGTH_MAX, "more than %d scans", max_scans);
        stop(common);
    }
    // An MCU of a scan with one component is one block.
    const unsigned long long blocks = static_cast<unsigned long long>(info->MCUs_per_row) *
                                      info->MCU_rows_in_scan * info->blocks_in_MCU;
    const unsigned long long band =
        static_cast<unsigned long long>(info->progressive_mode ? info->Se - info->Ss + 1 : 64);
    progress.work += blocks * (block_work + band) * (info->arith_code ? arithmetic_factor : 1);
    if (progress.work > max_work) {
        std::snprintf(message, JMSG_LENGTH_MAX,
                      "more decoding work than the bound of %lu by scan %d", max_work,
                      info->input_scan_number);
        stop(common);
    }
}

// libjpeg's state for one picture, destroyed however decoding ends.
struct Decoder {
    jpeg_decompress_struct info{};
    ErrorManager errors{};
    Progress progress{};
    bool all_rows = false;

    explicit Decoder(const char *path) {
        info.err = jpeg_std_error(&errors.base);
        errors.base.error_exit = error_exit;
        errors.base.output_message = output_message;
        errors.base.emit_message = emit_message;
        errors.path = path;
        progress.base.progress_monitor = watch_progress;
    }
    ~Decoder() { jpeg_destroy_decompress(&info); }
    Decoder(const Decoder &) = delete;
    Decoder &operator=(const Decoder &) = delete;
};

// The two functions that call setjmp hold no objects with destructors, so a longjmp out of
// libjpeg skips none. On false, libjpeg's reason is in decoder.errors.message.

bool read_header(Decoder &decoder, const unsigned char *bytes, std::size_t size) {
    if (setjmp(decoder.errors.jump) != 0) {
        return false;
    }
    jpeg_create_decompress(&decoder.info);
    decoder.info.progress = &decoder.progress.base;  // after the create, which clears it
    decoder.info.mem->max_memory_to_use = max_decoder_memory;
    jpeg_mem_src(&decoder.info, bytes, size);
    jpeg_read_header(&decoder.info, TRUE);
    return true;
}

int to_byte(int a, int b) {
    return (a * b + 127) / 255;
}

void convert_row(const JSAMPLE *samples, J_COLOR_SPACE space, bool inverted, Canvas &canvas,
                 int y) {
    const PixelFormat format = canvas.format();
    for (int x = 0; x < canvas.width(); ++x) {
        int red, green, blue;
        if (space == JCS_GRAYSCALE) {
            red = green = blue = samples[x];
        } else if (space == JCS_RGB) {
            red = samples[3 * x];
            green = samples[3 * x + 1];
            blue = samples[3 * x + 2];
        } else {
            // Adobe files hold CMYK inverted, so there 255 means no ink.
            const JSAMPLE *ink = samples + 4 * x;
            const int c = inverted ? ink[0] : 255 - ink[0];
            const int m = inverted ? ink[1] : 255 - ink[1];
            const int yellow = inverted ? ink[2] : 255 - ink[2];
            const int k = inverted ? ink[3] : 255 - ink[3];
            red = to_byte(c, k);
            green = to_byte(m, k);
            blue = to_byte(yellow, k);
        }
        canvas.set_pixel(x, y, pack_colour(format, red, green, blue));
    }
}

bool decode_rows(Decoder &decoder, Canvas &canvas, bool inverted) {
    if (setjmp(decoder.errors.jump) != 0) {
        return false;
    }
    jpeg_decompress_struct &info = decoder.info;
    jpeg_start_decompress(&info);
    JSAMPARRAY row = (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE,
                                               info.output_width * info.output_components, 1);
    while (info.output_scanline < info.output_height) {
        const int y = static_cast<int>(info.output_scanline);
        if (jpeg_read_scanlines(&info, row, 1) != 1) {
            std::snprintf(decoder.errors.message, sizeof decoder.errors.message,
                          "decoder stopped at row %d", y);
            return false;
        }
        convert_row(row[0], info.out_color_space, inverted, canvas, y);
    }
    decoder.all_rows = true;
    jpeg_finish_decompress(&info);
    return true;
}

int load(const char *path, PixelFormat format) {
    std::vector<unsigned char> bytes;
    std::string reason;
    if (!read_whole_file(path, max_file_bytes, bytes, reason)) {
        log_line("picture %s: %s", path, reason.c_str());
        return -1;
    }
    if (pictures.size() >= static_cast<std::size_t>(INT_MAX)) {
        log_line("picture %s: too many pictures loaded", path);
        return -1;
    }
    Canvas canvas;
    const char *space = decode_picture(bytes.data(), bytes.size(), path, format, canvas);
    if (space == nullptr) {
        return -1;
    }
    pictures.push_back(std::move(canvas));
    const int handle = static_cast<int>(pictures.size() - 1);
    const Canvas &picture = pictures.back();
    log_line("picture %s: %d x %d, %s, handle %d", path, picture.width(), picture.height(), space,
             handle);
    return handle;
}

}  // namespace

const char *decode_picture(const unsigned char *bytes, std::size_t size, const char *path,
                           PixelFormat format, Canvas &picture) {
    if (!is_jpeg(bytes, size)) {
        log_line("picture %s: not a JPEG picture", path);
        return nullptr;
    }
    Decoder decoder(path);
    if (!read_header(decoder, bytes, size)) {
        log_line("picture %s: %s", path, decoder.errors.message);
        return nullptr;
    }
    jpeg_decompress_struct &info = decoder.info;
    const unsigned width = info.image_width, height = info.image_height;
    if (width > max_side || height > max_side ||
        static_cast<unsigned long>(width) * height > max_pixels) {
        log_line(
            "picture %s: %u x %u is larger than the bound of %u pixels a side and %lu pixels "
            "in all",
            path, width, height, max_side, max_pixels);
        return nullptr;
    }
    // The output's share of the work, known before any of it is done.
    decoder.progress.work = output_work_per_pixel * width * height;
    if (decoder.progress.work > max_work) {
        log_line("picture %s: %u x %u is more decoding work than the bound of %lu", path, width,
                 height, max_work);
        return nullptr;
    }

    bool inverted = false;
    const char *space;
    switch (info.jpeg_color_space) {
        case JCS_GRAYSCALE:
            space = "grayscale";
            info.out_color_space = JCS_GRAYSCALE;
            break;
        case JCS_YCbCr:
            space = "YCbCr";
            info.out_color_space = JCS_RGB;
            break;
        case JCS_RGB:
            space = "RGB";
            info.out_color_space = JCS_RGB;
            break;
        case JCS_CMYK:
        case JCS_YCCK:
            inverted = info.saw_Adobe_marker;
            space = info.jpeg_color_space == JCS_CMYK
                        ? (inverted ? "CMYK (Adobe, inverted)" : "CMYK")
                        : (inverted ? "YCCK (Adobe, inverted)" : "YCCK");
            info.out_color_space = JCS_CMYK;
            break;
        default:
            log_line("picture %s: unsupported colour space (%d components)", path,
                     info.num_components);
            return nullptr;
    }

    Canvas canvas(static_cast<int>(width), static_cast<int>(height), format);
    if (!decode_rows(decoder, canvas, inverted)) {
        if (!decoder.all_rows) {
            log_line("picture %s: %s", path, decoder.errors.message);
            return nullptr;
        }
        log_line("picture %s: %s after the last row; the picture is kept", path,
                 decoder.errors.message);
    }
    if (info.err->num_warnings > 0) {
        log_line("picture %s: damaged data (%ld warnings); drawn as far as it decodes", path,
                 info.err->num_warnings);
    }
    picture = std::move(canvas);
    return space;
}

int load_picture(const char *path, PixelFormat format) {
    if (path == nullptr) {
        log_line("picture: no path given");
        return -1;
    }
    try {
        return load(path, format);
    } catch (const std::bad_alloc &) {
        log_line("picture %s: out of memory", path);
        return -1;
    }
}

bool picture_exists(int handle) {
    return handle >= 0 && static_cast<std::size_t>(handle) < pictures.size() &&
           !pictures[static_cast<std::size_t>(handle)].empty();
}

int draw_picture(Canvas &target, int x, int y, int handle, Rect *drawn) {
    if (!picture_exists(handle)) {
        return -1;
    }
    const Canvas &picture = pictures[static_cast<std::size_t>(handle)];
    if (picture.format() != target.format()) {
        log_line("picture %d: loaded for another pixel format than the canvas; not drawn", handle);
        return -1;
    }
    // Nothing shows past the right or bottom edge; returning here also keeps blit's
    // x + width from overflowing.
    if (x >= target.width() || y >= target.height()) {
        return 0;
    }
    const Rect covered = blit(target, picture, x, y);
    if (drawn != nullptr) {
        *drawn = covered;
    }
    return 0;
}

void release_pictures() {
    for (Canvas &picture : pictures) {
        picture = Canvas();
    }
}

}  // namespace kit

// test_pictures.cpp — writing the test pictures (and one PNG with libpng).
#include "test_pictures.h"

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>

namespace {

// Builds, in memory, the pictures that tests look up by name: JPEGs in several storages, damaged
// or costly ones, and files that are no JPEG. make_jpeg turns a storage into encoder settings and
// hands the encoder a sampler, which takes its colours from test_colour and lays them out as that
// storage needs. make_all gathers the results into one list, which test_pictures builds on first
// use and test_picture searches. Random content comes from fixed seeds, so the set is the same in
// every run.
constexpr Rgb palette[4] = {{220, 60, 40}, {40, 170, 70}, {50, 80, 210}, {245, 235, 200}};
constexpr int greys[4] = {60, 110, 170, 230};

// Ink amounts (0 none, 255 full) that the kit's CMYK conversion turns back into colour.
void ink_for(const Rgb &colour, unsigned char ink[4]) {
    // The brightest channel decides the black ink, and the other inks hold each channel's share of
    // it. For {220, 60, 40} black is 255 - 220 = 35, the shares are 255, 70 and 46, and the inks
    // are 0, 185, 209 and 35.
    const int brightest = std::max({colour.red, colour.green, colour.blue});
    const int channels[3] = {colour.red, colour.green, colour.blue};
    for (int i = 0; i < 3; ++i) {
        // Adding half the divisor rounds to the nearest value. Pure black would divide by zero, so
        // its shares are 0 and all four inks come out full.
        const int share = brightest == 0 ? 0 : (channels[i] * 255 + brightest / 2) / brightest;
        ink[i] = static_cast<unsigned char>(255 - share);
    }
    ink[3] = static_cast<unsigned char>(255 - brightest);
}

// Writes one byte for greyscale, four for CMYK and three otherwise, which has to agree with the
// colour space make_jpeg sets for the same storage.
void sample(int x, int y, Storage storage, unsigned char *out) {
    const bool grey = storage == Storage::grayscale;
    const Rgb colour = test_colour(x, y, grey);
    if (grey) {
        out[0] = static_cast<unsigned char>(colour.red);
    } else if (storage == Storage::cmyk_inverted || storage == Storage::cmyk_plain) {
        ink_for(colour, out);
        if (storage == Storage::cmyk_inverted) {
            // Inks 0, 185, 209, 35 are stored as 255, 70, 46, 220.
            for (int i = 0; i < 4; ++i) {
                out[i] = static_cast<unsigned char>(255 - out[i]);
            }
        }
    } else {
        out[0] = static_cast<unsigned char>(colour.red);
        out[1] = static_cast<unsigned char>(colour.green);
        out[2] = static_cast<unsigned char>(colour.blue);
    }
}

Bytes png_of_one_pixel() {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = 1;
    image.height = 1;
    image.format = PNG_FORMAT_RGB;
    const unsigned char pixel[3] = {220, 60, 40};
    png_alloc_size_t size = 0;
    // With no buffer, libpng only reports the size needed; the second call writes the file.
    png_image_write_to_memory(&image, nullptr, &size, 0, pixel, 0, nullptr);
    Bytes bytes(size);
    if (size == 0 ||
        png_image_write_to_memory(&image, bytes.data(), &size, 0, pixel, 0, nullptr) == 0) {
        std::fprintf(stderr, "test_pictures: cannot write a PNG\n");
        std::abort();
    }
    // The second call sets size to the bytes really written, so anything beyond them is cut off.
    bytes.resize(size);
    return bytes;
}

Bytes random_bytes(std::size_t count, unsigned seed) {
    std::mt19937 random(seed);
    Bytes bytes(count);
    for (unsigned char &byte : bytes) {
        byte = static_cast<unsigned char>(random());
    }
    return bytes;
}

// A count beyond the end gives all the bytes instead of reading past them.
Bytes first(const Bytes &bytes, std::size_t count) {
    return Bytes(bytes.begin(), bytes.begin() + static_cast<long>(std::min(count, bytes.size())));
}

std::vector<TestPicture> make_all() {
    struct Drawable {
        const char *name;
        int width, height;
        Storage storage;
        const char *space;
    };
    const Drawable drawable[] = {
        {"baseline.jpg", 96, 48, Storage::baseline, "YCbCr"},
        {"progressive.jpg", 96, 48, Storage::progressive, "YCbCr"},
        {"grayscale.jpg", 96, 48, Storage::grayscale, "grayscale"},
        {"cmyk_inverted.jpg", 96, 48, Storage::cmyk_inverted, "CMYK (Adobe, inverted)"},
        {"cmyk_plain.jpg", 96, 48, Storage::cmyk_plain, "CMYK"},
        {"restarts.jpg", 96, 48, Storage::restarts, "YCbCr"},
        {"arithmetic.jpg", 96, 48, Storage::arithmetic, "YCbCr"},
        {"one_pixel.jpg", 1, 1, Storage::baseline, "YCbCr"},
        {"larger_than_screen.jpg", 1024, 768, Storage::baseline, "YCbCr"},
    };
    std::vector<TestPicture> all;
    for (const Drawable &d : drawable) {
        all.push_back({d.name, make_jpeg(d.width, d.height, d.storage), d.width, d.height,
                       d.storage == Storage::grayscale, d.space});
    }
    const Bytes whole = make_jpeg(256, 128, Storage::baseline);
    const Bytes whole_progressive = make_jpeg(256, 128, Storage::progressive);
    const Bytes small = make_jpeg(96, 48, Storage::baseline);
    Bytes signature_then_noise = random_bytes(4096, 11);
    // The JPEG start-of-image marker and the first byte of the marker after it; the rest stays
    // noise.
    signature_then_noise[0] = 0xff, signature_then_noise[1] = 0xd8, signature_then_noise[2] = 0xff;
    Bytes noise = random_bytes(4096, 7);
    // A fixed first byte other than 0xff means this noise cannot begin like a JPEG.
    noise[0] = 0x42;
    const std::string text = "This is not a picture.\n";
    const std::pair<const char *, Bytes> undrawable[] = {
        {"half.jpg", first(whole, whole.size() / 2)},
        {"half_progressive.jpg", first(whole_progressive, whole_progressive.size() / 2)},
        {"first_200_bytes.jpg", first(small, 200)},
        {"claims_65500.jpg", with_claimed_size(small, 65500, 65500)},
        {"signature_then_noise.jpg", signature_then_noise},
        {"random.jpg", noise},
        {"png_named.jpg", png_of_one_pixel()},
        {"text.jpg", Bytes(text.begin(), text.end())},
        {"empty.jpg", {}},
        // 500 scans of little data, each decoded over the whole picture.
        {"refinement_flood_8192.jpg",
         make_scan_flood({8192, 2048, true, false, FloodedScan::refinement, 498})},
        {"refinement_flood_1024.jpg",
         make_scan_flood({1024, 1024, false, false, FloodedScan::refinement, 498})},
    };
    // Width and height 0 mark these as files the kit cannot show.
    for (const auto &[name, bytes] : undrawable) {
        all.push_back({name, bytes, 0, 0, false, ""});
    }
    return all;
}

}  // namespace

Rgb test_colour(int x, int y, bool grey) {
    // Squares with equal x / 16 + y / 16 share a colour, which makes the diagonals. At (40, 20)
    // the index is (2 + 1) % 4 = 3. Coordinates must not be negative, or the index could be too.
    const int index = (x / 16 + y / 16) % 4;
    return grey ? Rgb{greys[index], greys[index], greys[index]} : palette[index];
}

Bytes make_jpeg(int width, int height, Storage storage) {
    JpegSettings settings;
    switch (storage) {
        case Storage::grayscale:
            settings.given = settings.stored = JpegSpace::grayscale;
            break;
        case Storage::cmyk_inverted:
        case Storage::cmyk_plain:
            settings.given = settings.stored = JpegSpace::cmyk;
            // The marker goes with the inversion in sample; both depend on the same storage value
            // and must change together.
            settings.adobe_marker = storage == Storage::cmyk_inverted;
            break;
        default:
            break;
    }
    settings.progressive = storage == Storage::progressive;
    settings.restart_interval = storage == Storage::restarts ? 1 : 0;  // after every block
    settings.arithmetic = storage == Storage::arithmetic;
    return write_jpeg(width, height, settings,
                      [storage](int x, int y, unsigned char *out) { sample(x, y, storage, out); });
}

namespace {

JpegSampler noise_sampler(unsigned seed) {
    // The generator is shared, so copies of the sampler continue one sequence. The coordinates are
    // ignored: a pixel's value depends on the order of the calls.
    auto random = std::make_shared<std::mt19937>(seed);
    return [random](int, int, unsigned char *out) {
        out[0] = static_cast<unsigned char>((*random)());
    };
}

JpegSettings grey_settings(bool arithmetic, bool noise) {
    JpegSettings settings;
    settings.given = settings.stored = JpegSpace::grayscale;
    settings.arithmetic = arithmetic;
    settings.quality = noise ? 100 : 95;
    return settings;
}

}  // namespace

Bytes make_scan_flood(const ScanFlood &flood) {
    JpegSettings settings = grey_settings(flood.arithmetic, flood.noise);
    // Each scan names its component, its first and last coefficient, and the high and low bit
    // positions. A coefficient of 5 is sent as 2 in the second scan, and its last bit, 1, in the
    // third. The order must match FloodedScan, whose value is used below as the index of the scan
    // to repeat.
    settings.scans = {{{0}, 0, 0, 0, 0}, {{0}, 1, 63, 0, 1}, {{0}, 1, 63, 1, 0}};
    const Bytes three =
        flood.noise
            ? write_jpeg(flood.width, flood.height, settings, noise_sampler(3))
            : write_jpeg(flood.width, flood.height, settings, [](int x, int y, unsigned char *out) {
                  out[0] = static_cast<unsigned char>(test_colour(x, y, true).red);
              });
    return with_scan_repeated(three, static_cast<std::size_t>(flood.repeated),
                              static_cast<std::size_t>(flood.count));
}

Bytes make_noise_jpeg(int width, int height, bool arithmetic) {
    return write_jpeg(width, height, grey_settings(arithmetic, true), noise_sampler(5));
}

const std::vector<TestPicture> &test_pictures() {
    // Built once, on the first call, and kept until the program ends, so references to its
    // pictures stay valid.
    static const std::vector<TestPicture> all = make_all();
    return all;
}

const TestPicture &test_picture(const std::string &name) {
    for (const TestPicture &picture : test_pictures()) {
        if (picture.name == name) {
            return picture;
        }
    }
    std::fprintf(stderr, "test_pictures: no picture named %s\n", name.c_str());
    std::abort();
}

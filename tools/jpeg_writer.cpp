// jpeg_writer.cpp — writing JPEG files into memory with libjpeg.
#include "jpeg_writer.h"

#include <cstdio>
#include <cstdlib>

// After <cstdio>: jpeglib.h uses FILE and size_t without declaring them.
#include <jpeglib.h>

namespace {

// The switch has no default, so a compiler can warn when an enumerator is added without a case.
// The return after it answers a value outside the enumerators.
J_COLOR_SPACE libjpeg_space(JpegSpace space) {
    switch (space) {
        case JpegSpace::grayscale:
            return JCS_GRAYSCALE;
        case JpegSpace::rgb:
            return JCS_RGB;
        case JpegSpace::ycbcr:
            return JCS_YCbCr;
        case JpegSpace::cmyk:
            return JCS_CMYK;
        case JpegSpace::ycck:
            return JCS_YCCK;
    }
    return JCS_UNKNOWN;
}

int components_of(JpegSpace space) {
    return space == JpegSpace::grayscale ? 1 : space == JpegSpace::cmyk ? 4 : 3;
}

}  // namespace

// Order matters here: jpeg_set_defaults reads the input colour space, and it and
// jpeg_set_colorspace fill in fields that the settings then override. An override moved above
// those calls would be lost.
Bytes write_jpeg(int width, int height, const JpegSettings &settings, const JpegSampler &sample) {
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.in_color_space = libjpeg_space(settings.given);
    info.input_components = components_of(settings.given);
    jpeg_set_defaults(&info);
    // Resets the component table and the Adobe marker flag to suit the stored space, so both
    // adjustments below have to follow it.
    jpeg_set_colorspace(&info, libjpeg_space(settings.stored));
    jpeg_set_quality(&info, settings.quality, TRUE);
    if (!settings.adobe_marker) {
        info.write_Adobe_marker = FALSE;
    }
    if (settings.full_chroma) {
        for (int i = 0; i < info.num_components; ++i) {
            // Chroma is halved because luma defaults to 2x2 against 1x1; equal factors give every
            // component the same resolution.
            info.comp_info[i].h_samp_factor = info.comp_info[i].v_samp_factor = 1;
        }
    }
    // libjpeg keeps only a pointer to these entries, so the vector must outlive compression and
    // stay unchanged once data() is taken.
    std::vector<jpeg_scan_info> script;
    for (const JpegScan &scan : settings.scans) {
        jpeg_scan_info one{};
        one.comps_in_scan = static_cast<int>(scan.components.size());
        // The bound protects the fixed component_index array. comps_in_scan keeps the full count,
        // so libjpeg still rejects an overlong scan.
        for (std::size_t i = 0; i < scan.components.size() && i < MAX_COMPS_IN_SCAN; ++i) {
            one.component_index[i] = scan.components[i];
        }
        one.Ss = scan.Ss;
        one.Se = scan.Se;
        one.Ah = scan.Ah;
        one.Al = scan.Al;
        script.push_back(one);
    }
    // An explicit script takes precedence over the progressive flag.
    if (!script.empty()) {
        info.scan_info = script.data();
        info.num_scans = static_cast<int>(script.size());
    } else if (settings.progressive) {
        jpeg_simple_progression(&info);
    }
    info.arith_code = settings.arithmetic ? TRUE : FALSE;
    info.restart_interval = static_cast<unsigned>(settings.restart_interval);
    jpeg_start_compress(&info, TRUE);
    std::vector<JSAMPLE> row(static_cast<std::size_t>(width) * info.input_components);
    // jpeg_write_scanlines advances next_scanline, which serves as both loop counter and y.
    while (info.next_scanline < info.image_height) {
        for (int x = 0; x < width; ++x) {
            sample(x, static_cast<int>(info.next_scanline),
                   &row[static_cast<std::size_t>(x) * info.input_components]);
        }
        JSAMPROW rows[] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    // buffer and size are final only after jpeg_finish_compress. The memory was allocated by
    // libjpeg's memory destination and is the caller's to free, hence the copy first.
    Bytes bytes(buffer, buffer + size);
    std::free(buffer);
    return bytes;
}

std::vector<ScanSpan> scans_of(const Bytes &jpeg) {
    std::vector<ScanSpan> scans;
    std::size_t at = 2;
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xff && jpeg[at + 1] != 0xd9) {
        // A segment length is big-endian and counts its own two bytes but not the marker: at 100
        // with length 12, the header ends at 114.
        const std::size_t header_end = at + 2 + (jpeg[at + 2] << 8 | jpeg[at + 3]);
        if (jpeg[at + 1] != 0xda) {
            at = header_end;
            continue;
        }
        // The data runs to the next marker that is neither a stuffed 0xff nor a restart.
        std::size_t end = header_end;
        // The mask folds 0xd0 to 0xd7 into 0xd0: 0xd3 gives 0xd0 and is passed over, while 0xd9
        // gives 0xd8 and ends the scan.
        while (end + 1 < jpeg.size() &&
               !(jpeg[end] == 0xff && jpeg[end + 1] != 0 && (jpeg[end + 1] & 0xf8) != 0xd0)) {
            ++end;
        }
        scans.push_back({at, end});
        at = end;
    }
    return scans;
}

// A span starts at its SOS marker, so tables defined before it are not repeated. A count of 0
// removes the scan.
Bytes with_scan_repeated(const Bytes &jpeg, std::size_t index, std::size_t count) {
    const std::vector<ScanSpan> scans = scans_of(jpeg);
    if (index >= scans.size()) {
        std::fprintf(stderr, "jpeg_writer: no scan %zu\n", index);
        std::abort();
    }
    const ScanSpan scan = scans[index];
    Bytes bytes(jpeg.begin(), jpeg.begin() + static_cast<long>(scan.start));
    bytes.reserve(jpeg.size() + (scan.end - scan.start) * count);
    for (std::size_t copy = 0; copy < count; ++copy) {
        bytes.insert(bytes.end(), jpeg.begin() + static_cast<long>(scan.start),
                     jpeg.begin() + static_cast<long>(scan.end));
    }
    bytes.insert(bytes.end(), jpeg.begin() + static_cast<long>(scan.end), jpeg.end());
    return bytes;
}

Bytes with_claimed_size(Bytes jpeg, int width, int height) {
    // Markers after the signature, up to the frame header (SOF0 to SOF2).
    std::size_t at = 2;
    // Other segments are skipped by length, including Huffman tables (0xc4).
    while (at + 9 < jpeg.size() &&
           !(jpeg[at] == 0xff && jpeg[at + 1] >= 0xc0 && jpeg[at + 1] <= 0xc2)) {
        at += 2 + (jpeg[at + 2] << 8 | jpeg[at + 3]);
    }
    if (at + 9 >= jpeg.size()) {
        std::fprintf(stderr, "jpeg_writer: no frame header\n");
        std::abort();
    }
    // Marker, length and precision fill the first five bytes; height precedes width, high byte
    // first. Width 560 is stored as 0x02, 0x30.
    jpeg[at + 5] = static_cast<unsigned char>(height >> 8);
    jpeg[at + 6] = static_cast<unsigned char>(height);
    jpeg[at + 7] = static_cast<unsigned char>(width >> 8);
    jpeg[at + 8] = static_cast<unsigned char>(width);
    return jpeg;
}

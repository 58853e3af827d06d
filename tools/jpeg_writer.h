// jpeg_writer.h — JPEG files written with libjpeg, for the message-box picture and the tests'
// pictures, in any storage the kit reads.
#pragma once

#include <functional>
#include <vector>

using Bytes = std::vector<unsigned char>;

enum class JpegSpace { grayscale, rgb, ycbcr, cmyk, ycck };

struct JpegSettings {
    JpegSpace given = JpegSpace::rgb;     // the samples: grayscale (1), rgb (3) or cmyk (4 values)
    JpegSpace stored = JpegSpace::ycbcr;  // what the file holds
    bool progressive = false;
    // False leaves out the Adobe marker libjpeg writes with CMYK and YCCK; readers take the
    // marker to mean that ink is stored inverted.
    bool adobe_marker = true;
    bool arithmetic = false;   // arithmetic coding instead of Huffman
    int restart_interval = 0;  // MCUs between restart markers; 0 for none
    int quality = 95;
};

// Writes the samples of pixel (x, y) to out, as many as settings.given has components.
using JpegSampler = std::function<void(int x, int y, unsigned char *out)>;

// The whole file. libjpeg ends the process, with its message, on settings it cannot write.
Bytes write_jpeg(int width, int height, const JpegSettings &settings, const JpegSampler &sample);

// The same file with another size written into its frame header; aborts when it has none.
Bytes with_claimed_size(Bytes jpeg, int width, int height);

// jpeg_writer.h — JPEG files written with libjpeg, for the message-box picture and the tests'
// pictures, in any storage the kit reads.
#pragma once

#include <functional>
#include <vector>

using Bytes = std::vector<unsigned char>;

enum class JpegSpace { grayscale, rgb, ycbcr, cmyk, ycck };

// One scan of a progressive file: its components (indexes into the frame's), the band of
// coefficients Ss to Se, and the successive approximation bits Ah and Al, as libjpeg takes them.
struct JpegScan {
    std::vector<int> components = {};
    int Ss = 0, Se = 63, Ah = 0, Al = 0;
};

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
    // Every component sampled at full resolution, instead of libjpeg's halved chroma.
    bool full_chroma = false;
    // The scans of a progressive file, for a script other than libjpeg's own.
    std::vector<JpegScan> scans = {};
};

// Writes the samples of pixel (x, y) to out, as many as settings.given has components.
using JpegSampler = std::function<void(int x, int y, unsigned char *out)>;

// The whole file. libjpeg ends the process, with its message, on settings it cannot write.
Bytes write_jpeg(int width, int height, const JpegSettings &settings, const JpegSampler &sample);

// The start of every scan (its SOS marker) and where its entropy-coded data ends.
struct ScanSpan {
    std::size_t start, end;
};
std::vector<ScanSpan> scans_of(const Bytes &jpeg);

// The file with its scan number index (from 0) given count times in a row; aborts when the
// file has no such scan.
Bytes with_scan_repeated(const Bytes &jpeg, std::size_t index, std::size_t count);

// The same file with another size written into its frame header; aborts when it has none.
Bytes with_claimed_size(Bytes jpeg, int width, int height);

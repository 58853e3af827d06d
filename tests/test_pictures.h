// test_pictures.h — the pictures the program-level tests and the fuzz corpus are made from:
// JPEGs in every storage the kit reads, and files that only look like one.
#pragma once

#include <string>
#include <vector>

#include "jpeg_writer.h"

struct Rgb {
    int red, green, blue;
};

// What every test picture shows at (x, y): 16 x 16 squares in diagonal stripes of four colours,
// aligned with the encoder's blocks so that each square decodes to nearly its own colour.
// Greyscale pictures show one grey for each colour.
Rgb test_colour(int x, int y, bool grey);

enum class Storage {
    baseline,
    progressive,
    grayscale,
    cmyk_inverted,  // Adobe marker, ink stored as 255 - amount, as most CMYK writers do
    cmyk_plain,     // no Adobe marker, ink stored as the amount
    restarts,       // a restart marker after every block row
    arithmetic,     // arithmetic coding instead of Huffman
};

Bytes make_jpeg(int width, int height, Storage storage);

// Pictures made to cost decoding work. Greyscale and progressive, in three scans: the DC, every AC
// coefficient but its last bit, and that last bit; one of them given count times in a row.
enum class FloodedScan { dc = 0, ac = 1, refinement = 2 };
struct ScanFlood {
    int width = 0, height = 0;
    bool arithmetic = false;
    bool noise = false;  // random samples at quality 100: every coefficient large
    FloodedScan repeated = FloodedScan::refinement;
    int count = 1;
};
Bytes make_scan_flood(const ScanFlood &flood);

// One sequential greyscale scan of random samples at quality 100: every coefficient large.
Bytes make_noise_jpeg(int width, int height, bool arithmetic);

struct TestPicture {
    std::string name;  // a file name
    Bytes bytes;
    int width = 0;  // 0 for files that are no picture the kit can show
    int height = 0;
    bool grey = false;
    std::string space;  // the colour space the kit logs for it
};

// Every picture by name: the drawable ones, then cut and damaged ones, then files that are no
// JPEG at all. The same set every time.
const std::vector<TestPicture> &test_pictures();
const TestPicture &test_picture(const std::string &name);  // aborts for an unknown name

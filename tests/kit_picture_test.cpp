// kit_picture_test.cpp — loading JPEG pictures into the screen's formats, and drawing them.
#include <gtest/gtest.h>

#include <algorithm>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>
#ifndef _WIN32
#include <atomic>
#include <chrono>
#include <thread>
#endif

#include "internal.h"
#include "test_pictures.h"
#include "test_support.h"

namespace {

using kit::Canvas;
using kit::PixelFormat;

// The order matters to SolidColoursDecodeInBothFormats, which takes index 0 as the 16-bit canvas
// and index 1 as the 32-bit one.
constexpr PixelFormat formats[] = {PixelFormat::rgb565, PixelFormat::xrgb8888};

// The sampler keeps its own copy of the components, so it may outlive the caller's vector. It
// writes as many bytes per pixel as the vector holds, so the length must match the colour space
// given to the encoder: one for grey, three for RGB, four for CMYK.
JpegSampler solid(std::vector<unsigned char> components) {
    return [components](int, int, unsigned char *out) {
        std::copy(components.begin(), components.end(), out);
    };
}

// Detail in every block, so that the scan is most of the file.
Bytes gradient(int width, int height, bool progressive = false) {
    JpegSettings settings;
    settings.progressive = progressive;
    return write_jpeg(width, height, settings, [](int x, int y, unsigned char *out) {
        // The casts wrap modulo 256, which keeps neighbouring values changing across the whole
        // picture: at x = 100 the red is 300 - 256 = 44.
        out[0] = static_cast<unsigned char>(x * 3);
        out[1] = static_cast<unsigned char>(y * 5);
        out[2] = static_cast<unsigned char>((x * y) ^ (x + y));
    });
}

// The file with its last scan repeated until it holds count scans in all.
Bytes with_scans(const Bytes &jpeg, std::size_t count) {
    const std::size_t scans = scans_of(jpeg).size();
    EXPECT_LE(scans, count);
    // The last argument is how often the last scan appears in all, the original included: from 10
    // scans to 500 it is 500 - 10 + 1 = 491, and 9 + 491 = 500. With more scans than asked for,
    // the unsigned subtraction would wrap, so the file comes back unchanged and the expectation
    // above fails the test.
    return scans > count ? jpeg : with_scan_repeated(jpeg, scans - 1, count - scans + 1);
}

// The clipping cases rely on the size of 640 x 480 for their positions, and count_wrong relies on
// getting the same ground here as the target was made with.
Canvas blank(PixelFormat format) {
    Canvas canvas(640, 480, format);
    canvas.fill(kit::pack_colour(format, 1, 2, 3));
    return canvas;
}

// Counts pixels of target that differ from what drawing picture (whose pixels drawn at (0, 0)
// are in reference) at (px, py) onto blank() should give; reports the first.
int count_wrong(const Canvas &target, const Canvas &reference, int width, int height, long px,
                long py) {
    const Canvas untouched = blank(target.format());
    int wrong = 0;
    for (int y = 0; y < target.height(); ++y) {
        for (int x = 0; x < target.width(); ++x) {
            // The canvas position turned back into one within the picture: with the picture at px
            // = -20, canvas column 0 shows picture column 20.
            const long u = x - px, v = y - py;
            const bool inside = u >= 0 && u < width && v >= 0 && v < height;
            // The reference is read only inside the picture's rectangle. A width and height of 0
            // leave no inside, so callers pass these to check that the whole canvas is still as
            // blank() made it.
            const std::uint32_t want =
                inside ? reference.pixel(static_cast<int>(u), static_cast<int>(v))
                       : untouched.pixel(x, y);
            // The count goes up for each differing pixel, as the right-hand side runs only after a
            // mismatch, but the failure is added only while the old count is 0.
            if (target.pixel(x, y) != want && wrong++ == 0) {
                ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << target.pixel(x, y)
                              << ", wanted " << want << (inside ? " from the picture" : "");
            }
        }
    }
    return wrong;
}

class PictureTest : public testing::Test {
  protected:
    // The log has to be open before the first load, as the tests read the reasons for refusals out
    // of it.
    void SetUp() override { kit::open_log(path("Log.txt").c_str()); }

    void TearDown() override {
        // Loaded pictures belong to the kit rather than to the fixture, so without this they would
        // stay loaded into the next test.
        kit::release_pictures();
        kit::close_log();
    }

    std::string path(const std::string &name) const { return dir_.file(name); }

    std::string write(const std::string &name, const Bytes &bytes) const {
        // The stream is a temporary that closes at the end of this statement, so all the bytes are
        // in the file before its path is handed to a loader.
        std::ofstream(path(name), std::ios::binary)
            .write(reinterpret_cast<const char *>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        return path(name);
    }

    // Tests call this while the log is still open, so they depend on each line reaching the file
    // as it is logged.
    std::string log() const { return dir_.read("Log.txt"); }

    // The search covers everything logged since SetUp, earlier cases of the same test included.
    // Callers therefore put the file's path in the text, and give each case a file name of its
    // own.
    bool logged(const std::string &text) const { return log().find(text) != std::string::npos; }

    WorkDir dir_;
};

TEST_F(PictureTest, SolidColoursDecodeInBothFormats) {
    using Space = JpegSpace;
    struct Case {
        const char *name;
        JpegSettings settings;
        // The components handed to the encoder, in the first space of the settings; the second is
        // the space the file holds. For CMYK the drawn colour is ink times black over 255: the
        // Adobe case gives 255 * 200 / 255 = 200, 128 * 200 / 255 = 100 and 0. The plain case
        // holds the complements, so (255 - 0) * (255 - 55) / 255 is 200 again.
        std::vector<unsigned char> stored;
        int rgb[3];         // what should be drawn
        // Only the start of the logged text is compared. The comma in "CMYK," matters: without it
        // the plain case would also accept the Adobe wording.
        const char *space;  // as logged
    };
    const Case cases[] = {
        {"baseline.jpg", {Space::rgb, Space::ycbcr}, {220, 120, 30}, {220, 120, 30}, "YCbCr"},
        {"progressive.jpg",
         {Space::rgb, Space::ycbcr, true},
         {220, 120, 30},
         {220, 120, 30},
         "YCbCr"},
        {"named-png.png", {Space::rgb, Space::ycbcr}, {30, 200, 160}, {30, 200, 160}, "YCbCr"},
        {"rgb.jpg", {Space::rgb, Space::rgb}, {10, 90, 240}, {10, 90, 240}, "RGB"},
        {"grey.jpg", {Space::grayscale, Space::grayscale}, {155}, {155, 155, 155}, "grayscale"},
        // Adobe CMYK is stored inverted: 255 is no ink.
        {"cmyk-adobe.jpg",
         {Space::cmyk, Space::cmyk},
         {255, 128, 0, 200},
         {200, 100, 0},
         "CMYK (Adobe"},
        {"cmyk-plain.jpg",
         {Space::cmyk, Space::cmyk, false, false},
         {0, 127, 255, 55},
         {200, 100, 0},
         "CMYK,"},
        {"ycck.jpg", {Space::cmyk, Space::ycck}, {255, 128, 0, 200}, {200, 100, 0}, "YCCK (Adobe"},
    };
    // JPEG is lossy and the colour conversions round, so even a solid colour may come back a few
    // steps off.
    constexpr int width = 40, height = 24, left = 10, top = 20, tolerance = 6;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file =
            write(c.name, write_jpeg(width, height, c.settings, solid(c.stored)));
        Canvas drawn[2];
        for (int f = 0; f < 2; ++f) {
            const int handle = kit::load_picture(file.c_str(), formats[f]);
            // An assertion rather than an expectation, since the pixel checks below mean nothing
            // without both drawings.
            ASSERT_GE(handle, 0) << log();
            drawn[f] = blank(formats[f]);
            ASSERT_EQ(kit::draw_picture(drawn[f], left, top, handle), 0);
        }
        EXPECT_TRUE(logged(file + ": 40 x 24, " + c.space)) << log();

        const Canvas &wide = drawn[1], &narrow = drawn[0];
        // Only the picture's rectangle is drawn.
        EXPECT_EQ(wide.pixel(left - 1, top), blank(wide.format()).pixel(0, 0));
        EXPECT_EQ(wide.pixel(left, top - 1), blank(wide.format()).pixel(0, 0));
        EXPECT_EQ(wide.pixel(left + width, top), blank(wide.format()).pixel(0, 0));
        EXPECT_EQ(wide.pixel(left, top + height), blank(wide.format()).pixel(0, 0));
        // Mismatches are counted and checked once after the loops, so a wrong colour gives one
        // message instead of up to 40 * 24 = 960.
        int off_colour = 0, off_packing = 0;
        for (int y = top; y < top + height; ++y) {
            for (int x = left; x < left + width; ++x) {
                std::uint8_t rgb[3];
                kit::unpack_colour(PixelFormat::xrgb8888, wide.pixel(x, y), rgb);
                off_colour += std::abs(rgb[0] - c.rgb[0]) > tolerance ||
                              std::abs(rgb[1] - c.rgb[1]) > tolerance ||
                              std::abs(rgb[2] - c.rgb[2]) > tolerance;
                // The same decode, packed to 16 bits by keeping the high bits.
                off_packing += narrow.pixel(x, y) !=
                               kit::pack_colour(PixelFormat::rgb565, rgb[0], rgb[1], rgb[2]);
            }
        }
        std::uint8_t first[3];
        kit::unpack_colour(PixelFormat::xrgb8888, wide.pixel(left, top), first);
        // The braces widen each component to int, as a std::uint8_t would be printed as a
        // character.
        EXPECT_EQ(off_colour, 0) << "first pixel is " << int{first[0]} << ", " << int{first[1]}
                                 << ", " << int{first[2]};
        EXPECT_EQ(off_packing, 0);
    }
}

TEST_F(PictureTest, RefusesBadFilesWithTheReasonLogged) {
    const Bytes good = gradient(32, 32);
    // The fixed seed gives the same noise on every run, so a failure can be repeated.
    std::mt19937 random(7);
    Bytes noise(4096);
    for (unsigned char &byte : noise) {
        byte = static_cast<unsigned char>(random());
    }
    // A JPEG file starts with 0xff, so this first byte makes sure that the noise fails on its
    // signature whatever the generator gave.
    noise[0] = 0x42;
    Bytes jpeg_noise = noise;
    // The start-of-image marker and the first byte of the next one, enough to get past a signature
    // check, so that the refusal comes from decoding the noise.
    jpeg_noise[0] = 0xff, jpeg_noise[1] = 0xd8, jpeg_noise[2] = 0xff;

    struct Case {
        const char *name;
        std::function<void(const std::string &path)> make;
        // Compared as the start of the logged reason. An empty one accepts any reason, for noise
        // where the first thing the decoder trips over is of no interest.
        std::string reason;
    };
    const auto bytes = [this](const Bytes &content) {
        // The content is captured by value because the returned function runs later, when the
        // argument of the outer call is gone. Only the file name is passed on, as write() puts the
        // directory in front itself.
        return [this, content](const std::string &file) {
            write(std::filesystem::path(file).filename().string(), content);
        };
    };
#ifdef _WIN32
    const std::string missing = "cannot open: File not found";  // Windows' own words
#else
    const std::string missing = "cannot open: No such file or directory";
#endif
    // The two size cases meet different bounds: 65500 is over 8192 a side, while 8000 x 4000 keeps
    // both sides within it and fails on its 32000000 pixels against 16777216.
    std::vector<Case> cases = {
        {"missing.jpg", [](const std::string &) {}, missing},
        {"empty.jpg", bytes({}), "empty file"},
        {"folder.jpg", [](const std::string &file) { std::filesystem::create_directory(file); },
         "is a directory"},
        {"big.jpg",
         [](const std::string &file) {
             std::ofstream(file).put('\xff');
             // One byte past the bound: 64 * 1048576 + 1 = 67108865. Growing the file by resizing
             // avoids writing 64 MiB of data.
             std::filesystem::resize_file(file, (64u << 20) + 1);
         },
         "67108865 bytes is larger than the bound of 67108864 bytes"},
        {"noise.jpg", bytes(noise), "not a JPEG picture"},
        {"png.jpg", bytes({0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H'}),
         "not a JPEG picture"},
        {"signature-then-noise.jpg", bytes(jpeg_noise), ""},
        {"head.jpg", bytes(Bytes(good.begin(), good.begin() + 200)), "Invalid JPEG file structure"},
        {"huge.jpg", bytes(with_claimed_size(good, 65500, 65500)),
         "65500 x 65500 is larger than the bound of 8192 pixels a side and 16777216 pixels"},
        {"many-pixels.jpg", bytes(with_claimed_size(good, 8000, 4000)), "8000 x 4000 is larger"},
    };
#ifndef _WIN32
    // An ordinary open of a FIFO for reading waits until a writer comes, and none does here, so a
    // loader that opened it that way would hang the test instead of failing it.
    cases.push_back({"fifo.jpg", [](const std::string &file) { mkfifo(file.c_str(), 0644); },
                     "not a regular file"});
#endif
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = path(c.name);
        c.make(file);
        EXPECT_EQ(kit::load_picture(file.c_str(), PixelFormat::xrgb8888), -1);
        EXPECT_TRUE(logged("picture " + file + ": " + c.reason)) << log();
        // The size line belongs to a loaded picture. The files cut or altered from the good one
        // must not log its true size as if they had loaded.
        EXPECT_FALSE(logged(file + ": " + "32 x 32")) << log();
    }
}

// libjpeg (libjpeg-turbo as Debian builds it) warns at the end of the data and fills in what
// is missing, so a cut file is drawn rather than refused.
TEST_F(PictureTest, TruncatedPictureIsDrawnAsFarAsItDecodes) {
    for (const bool progressive : {false, true}) {
        SCOPED_TRACE(progressive ? "progressive" : "baseline");
        const Bytes whole = gradient(128, 128, progressive);
        const std::string file = write(progressive ? "half-progressive.jpg" : "half.jpg",
                                       Bytes(whole.begin(), whole.begin() + whole.size() / 2));
        const int handle = kit::load_picture(file.c_str(), PixelFormat::xrgb8888);
        ASSERT_GE(handle, 0) << log();
        EXPECT_TRUE(logged("picture " + file + ": Premature end of JPEG file\n")) << log();
        EXPECT_TRUE(
            logged("picture " + file + ": damaged data (2 warnings); drawn as far as it decodes\n"))
            << log();
        EXPECT_TRUE(logged(file + ": 128 x 128, YCbCr, handle")) << log();
        Canvas target = blank(PixelFormat::xrgb8888);
        EXPECT_EQ(kit::draw_picture(target, 0, 0, handle), 0);
        // Only a baseline file stores the picture from top to bottom. Half a progressive one holds
        // the early, coarse scans of the whole area, so none of its rows need match the full
        // picture.
        if (!progressive) {
            // The rows whose data is all there come out as in the whole picture.
            const int full =
                kit::load_picture(write("whole.jpg", whole).c_str(), PixelFormat::xrgb8888);
            ASSERT_GE(full, 0);
            Canvas reference = blank(PixelFormat::xrgb8888);
            kit::draw_picture(reference, 0, 0, full);
            // A quarter of the 128 rows is compared, well short of the half of the file that was
            // kept. Each row is 128 pixels of 4 bytes.
            for (int y = 0; y < 32; ++y) {
                ASSERT_EQ(std::memcmp(target.row(y), reference.row(y), 128 * 4), 0) << "row " << y;
            }
        }
    }
}

// Each scan is decoded over the whole picture, so a file that repeats one without end would
// hold the program for as long as it likes; more scans than any encoder writes are refused.
TEST_F(PictureTest, PictureWithMoreScansThanAnyEncoderWritesIsRefused) {
    const Bytes progressive = gradient(16, 16, true);
    // libjpeg's standard progression for a YCbCr picture has 10 scans. Holding to that makes the
    // first case below the file as encoded, its last scan appearing 10 - 10 + 1 = 1 time.
    ASSERT_EQ(scans_of(progressive).size(), 10u);
    struct Case {
        std::size_t scans;
        bool loads;
    };
    // 500 and 501 stand on either side of the bound; 5000 shows that going far past it ends in the
    // same refusal.
    const Case cases[] = {{10, true}, {500, true}, {501, false}, {5000, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.scans << " scans");
        const std::string name = std::to_string(c.scans) + "-scans.jpg";
        const std::string file = write(name, with_scans(progressive, c.scans));
        const int handle = kit::load_picture(file.c_str(), PixelFormat::xrgb8888);
        if (c.loads) {
            EXPECT_GE(handle, 0) << log();
            EXPECT_TRUE(logged(file + ": 16 x 16, YCbCr, handle")) << log();
        } else {
            EXPECT_EQ(handle, -1);
            EXPECT_TRUE(logged("picture " + file + ": more than 500 scans\n")) << log();
            EXPECT_FALSE(logged(file + ": 16 x 16")) << log();
        }
    }
}

// Every scan is decoded over the whole picture, and how long one takes depends on its band and
// coding, so the work is bounded rather than the scans alone: these took from seconds to minutes.
TEST_F(PictureTest, PicturesPastTheBoundOfDecodingWorkAreRefused) {
    const std::string over = "more decoding work than the bound of 24000000";
    JpegSettings cmyk;
    cmyk.given = cmyk.stored = JpegSpace::cmyk;
    cmyk.progressive = true;
    // One even colour leaves almost no data to decode, so the claimed size alone decides.
    // Progressive decoding holds every coefficient at once: 4096 * 2048 samples * 4 components * 2
    // bytes = 64 MiB, over the bound of 48.
    const Bytes progressive_cmyk =
        write_jpeg(64, 64, cmyk, [](int, int, unsigned char *ink) { std::fill_n(ink, 4, 128); });
    struct Case {
        const char *what;
        Bytes bytes;
        std::string reason;  // empty when the picture loads
    };
    // The first case has exactly 16777216 pixels, which the size bound still allows, so it is the
    // work that refuses it. Each pair at the bound differs by 16 rows. The arithmetic pair turns
    // at about 1.3 million pixels and the Huffman pair at about 7.9 million, so the coding weighs
    // in as well as the size.
    const Case cases[] = {
        {"arithmetic, 8192 x 2048, a refinement scan 498 times",
         make_scan_flood({8192, 2048, true, false, FloodedScan::refinement, 498}),
         "8192 x 2048 is " + over},
        {"arithmetic, 2048 x 1024, a refinement scan 498 times",
         make_scan_flood({2048, 1024, true, false, FloodedScan::refinement, 498}), over},
        {"Huffman, 1024 x 1024, a refinement scan 498 times",
         make_scan_flood({1024, 1024, false, false, FloodedScan::refinement, 498}), over},
        {"arithmetic, 1024 x 1024 of noise, the full AC scan 30 times",
         make_scan_flood({1024, 1024, true, true, FloodedScan::ac, 30}), over},
        // At the bound: the heaviest Huffman and arithmetic pictures of one scan still load.
        {"Huffman, 4096 x 1920 of noise", make_noise_jpeg(4096, 1920, false), ""},
        {"Huffman, 4096 x 1936 of noise", make_noise_jpeg(4096, 1936, false), over},
        {"arithmetic, 1280 x 1008 of noise", make_noise_jpeg(1280, 1008, true), ""},
        {"arithmetic, 1280 x 1024 of noise", make_noise_jpeg(1280, 1024, true), over},
        // Little work, as its data ends at once, but 64 MiB of coefficients held whole.
        {"progressive CMYK claiming 4096 x 2048", with_claimed_size(progressive_cmyk, 4096, 2048),
         "needs more memory to decode than the bound of 48 MiB"},
    };
    int index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Files are numbered because the descriptions hold spaces and commas, and a distinct name
        // keeps one case's log lines from answering for another.
        const std::string file = write("work-" + std::to_string(index++) + ".jpg", c.bytes);
        const int handle = kit::load_picture(file.c_str(), PixelFormat::xrgb8888);
        if (c.reason.empty()) {
            EXPECT_GE(handle, 0) << log();
        } else {
            EXPECT_EQ(handle, -1);
            EXPECT_TRUE(logged("picture " + file + ": " + c.reason)) << log();
        }
        // The largest picture that loads takes 4096 * 1920 * 4 bytes, about 30 MiB, so each is
        // dropped before the next case.
        kit::release_pictures();
    }
}

#ifndef _WIN32
// A quit request (here SIGTERM) that comes before or while a picture loads stops the decoding at
// libjpeg's next row; the run then ends at its next ProcessMessage.
class QuitDuringLoad : public PictureTest {
  protected:
    void SetUp() override {
        PictureTest::SetUp();
        // The signals must be caught before a test sends one, since the default action of SIGTERM
        // would end the whole test program.
        kit::catch_quit_requests();
    }
    void TearDown() override {
        kit::catch_quit_requests();  // forgets the signal caught
        kit::release_quit_requests();
        PictureTest::TearDown();
    }
    const std::string stopped = ": signal 15 (Terminated) asked the run to end; not loaded\n";
};

TEST_F(QuitDuringLoad, AQuitAlreadyAskedStopsTheLoad) {
    const std::string file = write("picture.jpg", gradient(64, 64));
    // raise() returns only after the handler has run, so the request is certain to be pending when
    // the load begins.
    ASSERT_EQ(raise(SIGTERM), 0);
    EXPECT_EQ(kit::load_picture(file.c_str(), PixelFormat::xrgb8888), -1);
    EXPECT_TRUE(logged("picture " + file + stopped)) << log();
}

// The picture is damaged after its first scan, which libjpeg warns of (and the kit logs) before
// the heavy scans that follow; the signal comes once the warning is in the log.
TEST_F(QuitDuringLoad, AQuitWhileThePictureDecodesStopsIt) {
    Bytes bytes = make_scan_flood({2048, 1024, false, true, FloodedScan::ac, 8});
    const std::size_t second = scans_of(bytes)[1].start;
    // Neither byte is 0xff, so they cannot be taken for a marker. libjpeg skips them while looking
    // for the second scan and warns of extraneous bytes, which is the sign the signalling thread
    // waits for.
    bytes.insert(bytes.begin() + static_cast<long>(second), {0x12, 0x34});
    const std::string file = write("damaged.jpg", bytes);
    // Starts at 0 so that the loop is entered; a refused load makes it -1 and ends the tries.
    int handle = 0;
    // A signal that comes only after the decoding ended proves nothing: such a try is repeated.
    for (int attempt = 0; attempt < 3 && handle >= 0; ++attempt) {
        // Forgets the signal of the try before, which would otherwise stop this load at its start.
        kit::catch_quit_requests();
        std::atomic<bool> done{false};
        std::thread signaller([&] {
            // Ends on the warning or once the load has returned, whichever comes first. The signal
            // is sent in both cases.
            while (!done && !logged("extraneous bytes")) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            // Sent to the process as a whole, since raise() here would signal only this thread.
            kill(getpid(), SIGTERM);
        });
        handle = kit::load_picture(file.c_str(), PixelFormat::xrgb8888);
        // Must be set before the join: if the warning never came, the thread would go on polling
        // and the join would never return.
        done = true;
        signaller.join();
        kit::release_pictures();
    }
    EXPECT_EQ(handle, -1);
    EXPECT_TRUE(logged("picture " + file + stopped)) << log();
}
#endif

TEST_F(PictureTest, DrawingIsClippedAtEveryEdge) {
    constexpr int width = 64, height = 48;
    const std::string file = write("gradient.jpg", gradient(width, height));
    struct Place {
        long x, y;
    };
    // The picture is 64 x 48, so (576, 432) fits exactly into the bottom right corner, (-63, -47)
    // and (639, 479) leave a single pixel, and -64 or 640 is the first column with nothing to
    // draw. At INT_MAX, adding the width as an int would overflow, so the clipping has to work
    // without that sum.
    const Place places[] = {
        {-20, 100},
        {600, 100},
        {100, -30},
        {100, 450},
        {-20, -30},
        {610, 460},
        {0, 0},
        {576, 432},
        {-63, -47},
        {639, 479},
        // Wholly outside: nothing changes.
        {-64, 100},
        {640, 100},
        {100, -48},
        {100, 480},
        {-5000, 5000},
        {INT_MAX, 0},
        {0, INT_MAX},
        {INT_MIN, INT_MIN},
        {INT_MAX, INT_MIN},
    };
    for (const PixelFormat format : formats) {
        const int handle = kit::load_picture(file.c_str(), format);
        ASSERT_GE(handle, 0) << log();
        // Drawn at the origin, where the picture fits whole, so every clipped drawing can be
        // compared with unclipped pixels.
        Canvas reference = blank(format);
        ASSERT_EQ(kit::draw_picture(reference, 0, 0, handle), 0);
        for (const Place &place : places) {
            SCOPED_TRACE(testing::Message() << "at " << place.x << ", " << place.y);
            Canvas target = blank(format);
            // A drawing that falls wholly outside the canvas still succeeds with 0; -1 is kept for
            // handles that cannot be drawn.
            EXPECT_EQ(kit::draw_picture(target, static_cast<int>(place.x),
                                        static_cast<int>(place.y), handle),
                      0);
            EXPECT_EQ(count_wrong(target, reference, width, height, place.x, place.y), 0);
        }
    }
}

TEST_F(PictureTest, UnknownHandlesDrawNothingAndLogNothing) {
    const std::string file = write("small.jpg", gradient(16, 16));
    const int handle = kit::load_picture(file.c_str(), PixelFormat::xrgb8888);
    ASSERT_GE(handle, 0);
    // Taken after the load, which writes a line of its own, so that any later difference comes
    // from the refused draws.
    const std::string log_before = log();
    const Canvas untouched = blank(PixelFormat::xrgb8888);
    Canvas target = blank(PixelFormat::xrgb8888);
    // handle + 1 is the nearest number not yet given out, which a bounds check off by one would
    // let through.
    for (const int unknown : {-1, INT_MIN, handle + 1, 1000, INT_MAX}) {
        EXPECT_EQ(kit::draw_picture(target, 0, 0, unknown), -1) << unknown;
    }
    EXPECT_EQ(count_wrong(target, untouched, 0, 0, 0, 0), 0);
    EXPECT_EQ(log(), log_before);

    kit::release_pictures();
    EXPECT_EQ(kit::draw_picture(target, 0, 0, handle), -1);
    // A picture loaded after the release does not bring the old handle back.
    const int again = kit::load_picture(file.c_str(), PixelFormat::xrgb8888);
    ASSERT_GE(again, 0);
    // Numbers are not used again after a release, so code still holding an old handle gets -1
    // rather than some other picture.
    EXPECT_NE(again, handle);
    EXPECT_EQ(kit::draw_picture(target, 0, 0, handle), -1);
    EXPECT_EQ(count_wrong(target, untouched, 0, 0, 0, 0), 0);
    EXPECT_EQ(kit::draw_picture(target, 0, 0, again), 0);
    // The last corner of the 16 x 16 picture. The gradient there is 45, 75 and 225 ^ 30 = 255, far
    // from the ground of 1, 2, 3 even after lossy coding, while the first pixel is nearly black
    // and would show little.
    EXPECT_NE(target.pixel(15, 15), untouched.pixel(15, 15));
}

TEST_F(PictureTest, PictureIsNotDrawnOntoAnotherFormat) {
    const std::string file = write("small.jpg", gradient(16, 16));
    const int handle = kit::load_picture(file.c_str(), PixelFormat::rgb565);
    ASSERT_GE(handle, 0);
    Canvas target = blank(PixelFormat::xrgb8888);
    // The pixels were packed for 16 bits when loaded, and drawing does not convert them, so a
    // mismatch is answered like an unknown handle.
    EXPECT_EQ(kit::draw_picture(target, 0, 0, handle), -1);
    EXPECT_EQ(count_wrong(target, blank(PixelFormat::xrgb8888), 0, 0, 0, 0), 0);
}

}  // namespace

// The default font: glyph placement, emboldening, pen advance, decoding, clipping and the
// character limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "internal.h"
#include "sjis.h"
#include "test_support.h"

namespace kit {
namespace {

constexpr std::uint32_t kInk = 0x00c08040;
constexpr std::uint32_t kPaper = 0x00102030;

using Points = std::set<std::pair<int, int>>;

Points pixels_of(const Canvas &canvas, std::uint32_t colour) {
    Points points;
    for (int y = 0; y < canvas.height(); ++y) {
        for (int x = 0; x < canvas.width(); ++x) {
            if (canvas.pixel(x, y) == colour) {
                points.emplace(x, y);
            }
        }
    }
    return points;
}

// The pixels that text drawn at (x, y) sets on a canvas of paper.
Points draw(const std::string &text, int x, int y, int width = 200, int height = 48) {
    Canvas canvas(width, height, PixelFormat::xrgb8888);
    canvas.fill(kPaper);
    EXPECT_EQ(draw_string(canvas, x, y, text.c_str(), kInk), 0);
    return pixels_of(canvas, kInk);
}

Points shifted(const Points &points, int dx, int dy) {
    Points moved;
    for (const auto &[x, y] : points) {
        moved.emplace(x + dx, y + dy);
    }
    return moved;
}

Points joined(Points a, const Points &b) {
    a.insert(b.begin(), b.end());
    return a;
}

class FontTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ASSERT_TRUE(open_default_font()); }
    static void TearDownTestSuite() { release_font(); }
};

TEST_F(FontTest, GlyphsSitInsideTheCellBelowTheGivenTop) {
    // "A", "g", "_", "は", "ー", "漢"
    for (const std::string text : {"A", "g", "_", "\x82\xcd", "\x81\x5b", "\x8a\xbf"}) {
        SCOPED_TRACE(text);
        const Points at = draw(text, 3, 5);
        ASSERT_FALSE(at.empty());
        for (const auto &[x, y] : at) {
            EXPECT_GE(y, 5);
            EXPECT_LT(y, 5 + 16);
            EXPECT_GE(x, 3 - 1);
            EXPECT_LT(x, 3 + 17);
        }
        EXPECT_EQ(draw(text, 3 + 13, 5 + 7), shifted(at, 13, 7));
    }
    // Capitals stand on the baseline; a descender goes below it.
    int a_bottom = 0, g_bottom = 0;
    for (const auto &point : draw("A", 0, 0))
        a_bottom = std::max(a_bottom, point.second);
    for (const auto &point : draw("g", 0, 0))
        g_bottom = std::max(g_bottom, point.second);
    EXPECT_GT(g_bottom, a_bottom);
}

// Weight 600: no stroke is a single pixel wide, whether or not the face itself is bold, in glyphs
// whose strokes all stand two pixels or more apart. (Where two stand one pixel apart, as in "は",
// the gap stays open and the stroke before it keeps its width.)
TEST_F(FontTest, StrokesAreAtLeastTwoPixelsWide) {
    const Points points = draw(
        "\x82\xb1\x82\xeb\x81\x5b"
        "Il|1",
        0, 0);  // "ころーIl|1"
    ASSERT_FALSE(points.empty());
    for (const auto &[x, y] : points) {
        EXPECT_TRUE(points.count({x - 1, y}) + points.count({x + 1, y}) > 0) << x << "," << y;
    }
}

// One character drawn alone with room all round, as rows of '#' (set) and '.'.
using Picture = std::vector<std::string>;

Picture picture_of(const std::string &character) {
    Canvas canvas(40, 32, PixelFormat::xrgb8888);
    canvas.fill(kPaper);
    EXPECT_EQ(draw_string(canvas, 12, 8, character.c_str(), kInk), 0);
    Picture rows(canvas.height(), std::string(canvas.width(), '.'));
    for (const auto &[x, y] : pixels_of(canvas, kInk)) {
        rows[y][x] = '#';
    }
    return rows;
}

struct Span {
    int start, end;  // columns [start, end)
};

std::vector<Span> runs_of(const std::string &row) {
    std::vector<Span> runs;
    for (int x = 0; x < static_cast<int>(row.size()); ++x) {
        if (row[x] == '#' && (x == 0 || row[x - 1] != '#')) {
            runs.push_back({x, x + 1});
        } else if (row[x] == '#') {
            runs.back().end = x + 1;
        }
    }
    return runs;
}

std::string side_by_side(const Picture &a, const Picture &b) {
    std::string text;
    for (std::size_t y = 0; y < a.size(); ++y) {
        text += a[y] + "  " + b[y] + "\n";
    }
    return text;
}

// Weight 600 from a lighter face, as the faces here are: in every row each run of the regular
// glyph grows one pixel to the right, unless that pixel is all that parts it from the next run.
// So a row keeps its number of runs, no run gets shorter, and nothing is set outside the regular
// glyph's box and the column after it.
TEST_F(FontTest, EmboldeningGrowsEveryRunWithoutClosingAGap) {
    std::vector<std::string> characters;
    for (char c = 0x21; c < 0x7f; ++c) {
        characters.emplace_back(1, c);
    }
    // The kana of the programs' messages, then dense kanji.
    const std::string wide = to_sjis(
        "あいうえおかきくけこさしすせそたちつてとなにぬねのはひふへほまみむめもやゆよらりるれろわを"
        "んーど鬱驚龍議曜");
    for (std::size_t i = 0; i < wide.size(); i += 2) {
        characters.push_back(wide.substr(i, 2));
    }

    std::vector<Picture> regular;
    allow_emboldening(false);
    for (const std::string &character : characters) {
        regular.push_back(picture_of(character));
    }
    allow_emboldening(true);

    int gaps_kept = 0, runs_grown = 0;
    for (std::size_t i = 0; i < characters.size(); ++i) {
        const Picture bold = picture_of(characters[i]);
        SCOPED_TRACE(from_sjis(characters[i]) + "\n" + side_by_side(regular[i], bold));
        bool drawn = false;
        for (std::size_t y = 0; y < bold.size(); ++y) {
            const std::vector<Span> before = runs_of(regular[i][y]), after = runs_of(bold[y]);
            ASSERT_EQ(after.size(), before.size()) << "row " << y;
            for (std::size_t k = 0; k < before.size(); ++k) {
                const bool gap_of_one =
                    k + 1 < before.size() && before[k + 1].start == before[k].end + 1;
                EXPECT_EQ(after[k].start, before[k].start) << "row " << y;
                EXPECT_EQ(after[k].end, before[k].end + (gap_of_one ? 0 : 1)) << "row " << y;
                gaps_kept += gap_of_one;
                runs_grown += !gap_of_one;
            }
            drawn = drawn || !before.empty();
        }
        EXPECT_TRUE(drawn);
    }
    // The table has both kinds of run.
    EXPECT_GT(gaps_kept, 0);
    EXPECT_GT(runs_grown, 0);
}

TEST_F(FontTest, OnlyGlyphPixelsChangeAndDrawingAgainChangesNothing) {
    Canvas canvas(64, 24, PixelFormat::xrgb8888);
    for (int y = 0; y < canvas.height(); ++y) {
        for (int x = 0; x < canvas.width(); ++x) {
            canvas.set_pixel(x, y, static_cast<std::uint32_t>(y * 1000 + x));
        }
    }
    const char *text =
        "\x82\xcd"
        "Ag";  // "はAg"
    ASSERT_EQ(draw_string(canvas, 4, 3, text, kInk), 0);
    const Canvas once = canvas;
    ASSERT_EQ(draw_string(canvas, 4, 3, text, kInk), 0);
    EXPECT_EQ(pixels_of(canvas, kInk), pixels_of(once, kInk));

    const Points ink = pixels_of(canvas, kInk);
    EXPECT_EQ(ink, draw(text, 4, 3, 64, 24));
    for (int y = 0; y < canvas.height(); ++y) {
        for (int x = 0; x < canvas.width(); ++x) {
            if (ink.count({x, y}) == 0) {
                ASSERT_EQ(canvas.pixel(x, y), static_cast<std::uint32_t>(y * 1000 + x))
                    << x << "," << y;
            }
        }
    }
}

TEST_F(FontTest, PenAdvancesHalfAndFullWidthSteps) {
    // "はろーhe": three full-width characters, then two half-width ones.
    const Points whole = draw(
        "\x82\xcd\x82\xeb\x81\x5b"
        "he",
        5, 2);
    const struct {
        const char *text;
        int x;
    } pieces[] = {{"\x82\xcd", 5}, {"\x82\xeb", 21}, {"\x81\x5b", 37}, {"h", 53}, {"e", 61}};
    Points together;
    for (const auto &piece : pieces) {
        const Points alone = draw(piece.text, piece.x, 2);
        EXPECT_FALSE(alone.empty()) << piece.text;
        together = joined(together, alone);
    }
    EXPECT_EQ(whole, together);
}

TEST_F(FontTest, EachCharacterMovesThePenByItsWidth) {
    const Points a = draw("A", 0, 0);
    const struct {
        const char *prefix;
        int advance;
        bool draws;
    } cases[] = {
        {" ", 8, false},          // half-width space
        {"\x81\x40", 16, false},  // full-width space
        {"\xb1", 8, true},        // half-width katakana
        {"\x82\xcd", 16, true},   // hiragana
        {"\x80", 8, false},       // single bytes code page 932 leaves unassigned
        {"\xa0", 8, false},
        {"\xfd", 8, false},
        {"\x85\x40", 16, false},  // an unassigned double-byte code
        {"\x82"
         "A",
         16, false},  // a lead byte takes the next byte whatever it is
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.prefix);
        const Points prefix = draw(c.prefix, 0, 0);
        EXPECT_EQ(!prefix.empty(), c.draws);
        EXPECT_EQ(draw(std::string(c.prefix) + "A", 0, 0),
                  joined(prefix, shifted(a, c.advance, 0)));
    }
}

TEST_F(FontTest, LoneLeadByteEndsTheString) {
    EXPECT_EQ(draw(std::string("A\x82\0B", 4), 0, 0), draw("A", 0, 0));
}

TEST_F(FontTest, DrawsAtMost256Characters) {
    for (const std::string unit : {"A", "\x82\xcd"}) {
        SCOPED_TRACE(unit);
        auto repeated = [&](int count) {
            std::string text;
            for (int i = 0; i < count; ++i)
                text += unit;
            return draw(text, 0, 0, 300 * 16, 16);
        };
        const Points limit = repeated(256);
        EXPECT_EQ(repeated(300), limit);
        EXPECT_NE(repeated(255), limit);
    }
}

TEST_F(FontTest, ClipsToTheCanvas) {
    constexpr int kWidth = 40, kHeight = 20, kMargin = 100;
    const char *text =
        "\x82\xcd"
        "Ag";  // "はAg", 32 pixels wide
    // Drawn at (x, y) on the small canvas, the text must set exactly the pixels that the same
    // text sets inside the window of a canvas with a margin all round.
    const struct {
        int x, y;
        bool visible;
    } cases[] = {
        {-5, 2, true},   {30, 2, true},  {4, -9, true},   {4, 12, true},  {-20, -10, true},
        {-40, 2, false}, {41, 2, false}, {4, -16, false}, {4, 20, false},
    };
    const Points big = draw(text, kMargin, kMargin, kWidth + 2 * kMargin, kHeight + 2 * kMargin);
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        Points expected;
        for (const auto &[x, y] : shifted(big, c.x - kMargin, c.y - kMargin)) {
            if (x >= 0 && x < kWidth && y >= 0 && y < kHeight) {
                expected.emplace(x, y);
            }
        }
        const Points drawn = draw(text, c.x, c.y, kWidth, kHeight);
        EXPECT_EQ(drawn, expected);
        EXPECT_EQ(!drawn.empty(), c.visible);
    }
    for (const auto &[x, y] : {std::pair{INT_MAX - 4, 0},
                               {INT_MIN, 0},
                               {0, INT_MAX},
                               {0, INT_MIN},
                               {INT_MAX, INT_MIN}}) {
        EXPECT_TRUE(draw(text, x, y, kWidth, kHeight).empty()) << x << "," << y;
    }
}

TEST_F(FontTest, BothPixelFormatsDrawTheSameShapeInThePackedColour) {
    const char *text =
        "A"
        "\x82\xcd";  // "Aは"
    Points shapes[2];
    int n = 0;
    for (const PixelFormat format : {PixelFormat::rgb565, PixelFormat::xrgb8888}) {
        Canvas canvas(40, 20, format);
        const std::uint32_t colour = pack_colour(format, 200, 100, 50);
        ASSERT_EQ(draw_string(canvas, 2, 1, text, colour), 0);
        for (int y = 0; y < canvas.height(); ++y) {
            for (int x = 0; x < canvas.width(); ++x) {
                const std::uint32_t value = canvas.pixel(x, y);
                ASSERT_TRUE(value == 0 || value == colour) << x << "," << y;
            }
        }
        shapes[n++] = pixels_of(canvas, colour);
    }
    EXPECT_FALSE(shapes[0].empty());
    EXPECT_EQ(shapes[0], shapes[1]);
}

#ifndef _WIN32
// Without any face the font draws nothing and says why; with faces again it opens. Faces come
// from fontconfig's configuration here, from GDI on Windows.
TEST(FontOpening, LogsTheFaceOrWhyThereIsNone) {
    const WorkDir dir;
    const std::string config = dir.file("fonts.conf"), log = dir.file("Log.txt");
    std::ofstream(config) << "<?xml version=\"1.0\"?>\n<fontconfig></fontconfig>\n";

    release_font();
    open_log(log.c_str());
    setenv("FONTCONFIG_FILE", config.c_str(), 1);
    EXPECT_FALSE(open_default_font());
    Canvas canvas(40, 20, PixelFormat::xrgb8888);
    canvas.fill(kPaper);
    EXPECT_EQ(draw_string(canvas, 0, 0, "A", kInk), -1);
    EXPECT_TRUE(pixels_of(canvas, kInk).empty());
    EXPECT_NE(read_file(log).find("font: no face could be made"), std::string::npos);

    unsetenv("FONTCONFIG_FILE");
    release_font();
    open_log(log.c_str());
    EXPECT_EQ(draw_string(canvas, 0, 0, "A", kInk), -1);  // not opened yet
    EXPECT_TRUE(open_default_font());
    EXPECT_EQ(draw_string(canvas, 0, 0, "A", kInk), 0);
    EXPECT_FALSE(pixels_of(canvas, kInk).empty());
    const std::string logged = read_file(log);
    EXPECT_EQ(logged.rfind("font: ", 0), 0u) << logged;
    EXPECT_NE(logged.find(" from /"), std::string::npos) << logged;

    close_log();
    release_font();
}
#endif

}  // namespace
}  // namespace kit

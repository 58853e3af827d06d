// font.cpp — the default font: a 16-pixel Japanese gothic, chosen among the faces the platform
// finds installed, drawn as 1-bit glyphs that are rasterised once and cached by their Shift-JIS
// code.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "internal.h"

namespace kit {

namespace {

// The face asked for first, by name.
constexpr const char *kDefaultFaceName = "ＭＳ ゴシック";
constexpr int kCellHeight = 16;
constexpr int kWeight = 600;  // as an OS/2 weight class
constexpr int kMaxCharacters = 256;

struct LibraryDeleter {
    void operator()(FT_Library library) const { FT_Done_FreeType(library); }
};
struct FaceDeleter {
    void operator()(FT_Face face) const { FT_Done_Face(face); }
};

using LibraryPtr = std::unique_ptr<std::remove_pointer_t<FT_Library>, LibraryDeleter>;
using FacePtr = std::unique_ptr<std::remove_pointer_t<FT_Face>, FaceDeleter>;

// A cached glyph: a 1-bit mask, rows top to bottom, each row in 64-bit words whose most
// significant bit is the leftmost column.
struct Glyph {
    int left = 0;  // from the pen to the mask's first column
    int top = 0;   // from the top of the cell to the mask's first row
    int width = 0;
    int rows = 0;
    int pitch = 0;  // words per mask row
    int advance = 0;
    std::size_t bits = 0;  // offset of the first row in Font::bits
};

struct Font {
    LibraryPtr library;
    // The face file, read as FreeType needs it, or else whole in memory.
    std::unique_ptr<ReadableFile> face_file;
    FT_StreamRec face_stream{};
    std::string face_where;
    bool read_failure_said = false;
    std::vector<unsigned char> face_bytes;
    FacePtr face;  // after what it reads, so it is destroyed first
    ShiftJisPtr to_unicode;
    int ascent = 0;
    int half_step = 0;  // advance of a half-width character the font cannot show
    bool embolden = false;
    // Shift-JIS code (a single byte, or lead << 8 | trail) to 1 + an index in glyphs, or 0;
    // untouched pages of the table cost nothing.
    ZeroedArray<std::int32_t> index;
    std::vector<Glyph> glyphs;
    std::vector<std::uint64_t> bits;
    bool out_of_memory_said = false;  // logged once, not on every tick that draws
};

// How long the font may take to be found: a cold scan of a few hundred font files on a busy
// machine fits (docs/kit.md has the times measured); a font file that is a FIFO, or an endless
// configuration, keeps the font system from ever answering.
constexpr std::chrono::seconds kFontBound(5);

std::unique_ptr<Font> font;  // once made
bool emboldening_allowed = true;

// A font being made on a thread of its own, shared with that thread. The thread may outlive the
// run: it holds this alive, and drops what it makes after the font was given up, without a word.
struct Opening {
    std::mutex lock;
    std::condition_variable finished;
    bool done = false;
    std::atomic<bool> given_up{false};
    std::unique_ptr<Font> made;  // when done: null if no font could be made
    SteadyClock::time_point deadline;
};
std::shared_ptr<Opening> opening;  // while the font is being opened

// Sizes the face to a 16-pixel cell (ascent plus descent, as the font's own metrics divide it).
bool size_face(Font &target) {
    FT_Face face = target.face.get();
    if (FT_IS_SCALABLE(face) && face->ascender - face->descender > 0) {
        FT_Size_RequestRec request = {};
        request.type = FT_SIZE_REQUEST_TYPE_CELL;
        request.height = kCellHeight * 64;
        if (FT_Request_Size(face, &request) != 0) {
            return false;
        }
        // Rounded rather than FreeType's rounded-up ascender, so ascent and descent fill
        // exactly the cell.
        const long span = face->ascender - face->descender;
        target.ascent = static_cast<int>((kCellHeight * 2L * face->ascender + span) / (2 * span));
    } else {
        if (FT_Set_Pixel_Sizes(face, 0, kCellHeight) != 0) {
            return false;
        }
        target.ascent = static_cast<int>(face->size->metrics.ascender >> 6);
    }
    target.half_step = std::max(1, (face->size->metrics.x_ppem + 1) / 2);
    return true;
}

int weight_of(FT_Face face) {
    const auto *os2 = static_cast<const TT_OS2 *>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    if (os2 != nullptr && os2->version != 0xffff && os2->usWeightClass != 0) {
        return os2->usWeightClass;
    }
    return (face->style_flags & FT_STYLE_FLAG_BOLD) != 0 ? 700 : 400;
}

// What a FreeType error stands for.
std::string freetype_cause(FT_Error error) {
    if (error == FT_Err_Out_Of_Memory) {
        return std::strerror(ENOMEM);
    }
    const char *text = FT_Error_String(error);
    char code[40];
    std::snprintf(code, sizeof code, "FreeType error 0x%02x", static_cast<unsigned>(error));
    return text != nullptr ? text : code;
}

// FreeType's reads of the face file: count bytes at offset, or with count 0 a seek, which answers
// 0 when offset lies in the file. A short read makes FreeType give up the glyph, which is then
// drawn blank; when the bytes were there at the open (the file was cut short under the program,
// say) the log says so once.
unsigned long read_face_file(FT_Stream stream, unsigned long offset, unsigned char *buffer,
                             unsigned long count) {
    if (count == 0) {
        return offset <= stream->size ? 0 : 1;
    }
    Font &target = *static_cast<Font *>(stream->descriptor.pointer);
    std::string reason = "file cut short";
    unsigned long done = 0;
    while (done < count) {
        const long long got =
            target.face_file->read_at(offset + done, buffer + done, count - done, reason);
        if (got <= 0) {
            if (offset + count <= stream->size && !target.read_failure_said) {
                target.read_failure_said = true;
                log_line("font: cannot read %s (%s); glyphs not made yet will be blank",
                         target.face_where.c_str(), reason.c_str());
            }
            break;
        }
        done += static_cast<unsigned long>(got);
    }
    return done;
}

// Opens the face the platform offers and sizes it to the cell.
bool make_face(Font &target, FaceSource &source) {
    const char *where = source.where.c_str();
    FT_Open_Args open{};
    if (source.file) {
        // Read as glyphs are needed: the file costs no memory, and is never mapped, so one cut
        // short under the program cannot fault it.
        target.face_file = std::move(source.file);
        target.face_where = source.where;
        target.face_stream = FT_StreamRec{};
        target.face_stream.size = static_cast<unsigned long>(target.face_file->size());
        target.face_stream.descriptor.pointer = &target;
        target.face_stream.read = read_face_file;
        open.flags = FT_OPEN_STREAM;
        open.stream = &target.face_stream;
    } else {
        target.face_bytes = std::move(source.bytes);  // the vector's storage moves with it
        open.flags = FT_OPEN_MEMORY;
        open.memory_base = target.face_bytes.data();
        open.memory_size = static_cast<FT_Long>(target.face_bytes.size());
    }
    FT_Face face = nullptr;
    const FT_Error error = FT_Open_Face(target.library.get(), &open, source.index, &face);
    if (error != 0) {
        log_line("font: cannot open %s (%s)", where, freetype_cause(error).c_str());
        return false;
    }
    target.face.reset(face);
    if (!size_face(target)) {
        log_line("font: %s has no 16-pixel size", where);
        target.face.reset();
        return false;
    }
    target.embolden = weight_of(face) < kWeight;
    log_line("font: %s from %s%s", source.name.c_str(), where,
             target.embolden ? " (emboldened)" : "");
    return true;
}

bool bitmap_bit(const FT_Bitmap &bitmap, int x, int y) {
    const int stride = bitmap.pitch < 0 ? -bitmap.pitch : bitmap.pitch;
    const int row = bitmap.pitch < 0 ? static_cast<int>(bitmap.rows) - 1 - y : y;
    const unsigned char *line = bitmap.buffer + static_cast<std::ptrdiff_t>(row) * stride;
    if (bitmap.pixel_mode == FT_PIXEL_MODE_MONO) {
        return (line[x >> 3] & (0x80 >> (x & 7))) != 0;
    }
    return line[x] >= 128;  // FT_PIXEL_MODE_GRAY
}

// Weight 600 from a lighter face: each run of set pixels in the row grows one pixel to the right,
// except where that pixel is all that parts it from the next run. Strokes one pixel apart (the
// "W" of a 16-pixel gothic) stay apart; the row gets no new run and loses none.
void embolden_row(std::uint64_t *row, int pitch) {
    std::uint64_t before = 0;  // the regular word to the left
    for (int word = 0; word < pitch; ++word) {
        const std::uint64_t regular = row[word];
        const std::uint64_t after = word + 1 < pitch ? row[word + 1] : 0;
        const std::uint64_t left_set = regular >> 1 | before << 63;
        const std::uint64_t right_set = regular << 1 | after >> 63;
        row[word] = regular | (left_set & ~right_set);
        before = regular;
    }
}

// Renders one character into the cache; throws std::bad_alloc, having cached nothing, when there
// is no memory for it. A character the font cannot show (none in code page 932, or none in the
// face) draws nothing and advances a half-width step per byte.
std::int32_t cache_glyph(Font &target, unsigned code) {
    Glyph glyph;
    glyph.advance = target.half_step * (code > 0xff ? 2 : 1);
    const char32_t unicode = shift_jis_to_unicode(*target.to_unicode, code);
    FT_Face face = target.face.get();
    const FT_UInt glyph_index = unicode != 0 ? FT_Get_Char_Index(face, unicode) : 0;
    const bool blank = code == 0x20 || code == 0x8140;
    if (glyph_index != 0 && FT_Load_Glyph(face, glyph_index, FT_LOAD_TARGET_MONO) == 0 &&
        FT_Render_Glyph(face->glyph, FT_RENDER_MODE_MONO) == 0) {
        const FT_GlyphSlot slot = face->glyph;
        const FT_Bitmap &bitmap = slot->bitmap;
        glyph.advance = static_cast<int>((slot->advance.x + 32) >> 6);
        const bool usable =
            bitmap.pixel_mode == FT_PIXEL_MODE_MONO || bitmap.pixel_mode == FT_PIXEL_MODE_GRAY;
        if (!blank && usable && bitmap.width > 0 && bitmap.rows > 0) {
            // One more column for emboldening; the advance stays as it was.
            const bool embolden = target.embolden && emboldening_allowed;
            const int extra = embolden ? 1 : 0;
            glyph.left = slot->bitmap_left;
            glyph.top = target.ascent - slot->bitmap_top;
            glyph.width = static_cast<int>(bitmap.width) + extra;
            glyph.rows = static_cast<int>(bitmap.rows);
            glyph.pitch = (glyph.width + 63) / 64;
            glyph.bits = target.bits.size();
            target.bits.resize(glyph.bits + static_cast<std::size_t>(glyph.pitch) * glyph.rows);
            std::uint64_t *mask = target.bits.data() + glyph.bits;
            const auto set = [&](int x, int y) {
                mask[y * glyph.pitch + x / 64] |= std::uint64_t{1} << (63 - x % 64);
            };
            for (int y = 0; y < glyph.rows; ++y) {
                for (int x = 0; x < static_cast<int>(bitmap.width); ++x) {
                    if (bitmap_bit(bitmap, x, y)) {
                        set(x, y);
                    }
                }
                if (embolden) {
                    embolden_row(mask + y * glyph.pitch, glyph.pitch);
                }
            }
        }
    }
    target.glyphs.push_back(glyph);
    const auto slot = static_cast<std::int32_t>(target.glyphs.size() - 1);
    target.index[code] = slot + 1;
    return slot;
}

// Writes colour at each set bit of the visible part of each mask row.
template <typename Pixel>
void paint_bits(Canvas &canvas, const std::uint64_t *mask, int pitch, long long left, long long top,
                long long first_x, long long end_x, long long first_y, long long end_y,
                Pixel colour) {
    const auto first_word = static_cast<int>(first_x / 64);
    const auto end_word = static_cast<int>((end_x + 63) / 64);
    for (long long y = first_y; y < end_y; ++y) {
        const std::uint64_t *row = mask + y * pitch;
        std::uint8_t *pixels = canvas.row(static_cast<int>(top + y));
        for (int word = first_word; word < end_word; ++word) {
            const long long base = word * 64LL;
            const long long from = std::max(first_x - base, 0LL);
            const long long to = std::min(end_x - base, 64LL);
            std::uint64_t bits = row[word] & (~std::uint64_t{0} >> from);
            if (to < 64) {
                bits &= ~(~std::uint64_t{0} >> to);
            }
            while (bits != 0) {
                const long long x = left + base + 63 - __builtin_ctzll(bits);
                bits &= bits - 1;
                std::memcpy(pixels + x * static_cast<long long>(sizeof colour), &colour,
                            sizeof colour);
            }
        }
    }
}

// Visits only the set bits of the visible part of each row. Returns the part of the canvas the
// mask covers.
Rect paint(Canvas &canvas, const Font &source, const Glyph &glyph, long long left, long long top,
           std::uint32_t colour) {
    const long long first_x = std::max(0LL, -left);
    const long long end_x = std::min<long long>(glyph.width, canvas.width() - left);
    const long long first_y = std::max(0LL, -top);
    const long long end_y = std::min<long long>(glyph.rows, canvas.height() - top);
    if (first_x >= end_x || first_y >= end_y) {
        return {};
    }
    const std::uint64_t *mask = source.bits.data() + glyph.bits;
    if (canvas.format() == PixelFormat::rgb565) {
        paint_bits(canvas, mask, glyph.pitch, left, top, first_x, end_x, first_y, end_y,
                   static_cast<std::uint16_t>(colour));
    } else {
        paint_bits(canvas, mask, glyph.pitch, left, top, first_x, end_x, first_y, end_y, colour);
    }
    return {static_cast<int>(left + first_x), static_cast<int>(top + first_y),
            static_cast<int>(end_x - first_x), static_cast<int>(end_y - first_y)};
}

// Offers make_face the installed faces, best first: kDefaultFaceName, else a Japanese
// fixed-pitch gothic, else any face. False when none could be made.
bool choose_face(Font &made) {
    const TryFace try_face = [&made](FaceSource &source) { return make_face(made, source); };
    InstalledFaces faces;
    if (!faces.unavailable().empty()) {
        log_line("font: %s", faces.unavailable().c_str());
        return false;
    }
    if (faces.offer_family(kDefaultFaceName, try_face)) {
        return true;
    }
    log_line("font: %s is not installed", kDefaultFaceName);
    if (faces.offer_japanese_fixed_pitch(try_face)) {
        return true;
    }
    log_line("font: no Japanese face installed; Japanese characters will be blank");
    return faces.offer_any(try_face);
}

// The default font, or null with the reason logged. Touches none of the state above, so that it
// can run on a thread of its own.
std::unique_ptr<Font> make_font() {
    try {
        auto made = std::make_unique<Font>();
        FT_Library library = nullptr;
        const FT_Error error = FT_Init_FreeType(&library);
        if (error != 0) {
            log_line("font: FreeType cannot start (%s); no font could be made",
                     freetype_cause(error).c_str());
            return nullptr;
        }
        made->library.reset(library);
        std::string reason;
        made->to_unicode = open_shift_jis(reason);
        if (!made->to_unicode) {
            log_line("font: no Shift-JIS conversion (%s); no font could be made", reason.c_str());
            return nullptr;
        }
        if (!choose_face(*made)) {
            log_line("font: no face could be made; text will not be drawn");
            return nullptr;
        }
        made->index = zeroed_array<std::int32_t>(0x10000);
        if (!made->index) {
            log_line("font: out of memory; no font could be made");
            return nullptr;
        }
        return made;
    } catch (const std::bad_alloc &) {  // on the thread, an exception would end the process
        log_line("font: out of memory (%s); no font could be made", std::strerror(ENOMEM));
        return nullptr;
    }
}

// Makes the font and hands it over, unless it was given up meanwhile; from then on the thread
// logs nothing, so the lines about the font end with why it was given up.
void open_on_thread(const std::shared_ptr<Opening> &shared) {
    quiet_thread_log_when(&shared->given_up);
    std::unique_ptr<Font> made = make_font();
    std::unique_lock<std::mutex> hold(shared->lock);
    shared->done = true;
    if (!shared->given_up) {
        shared->made = std::move(made);
        shared->finished.notify_all();
    }
    hold.unlock();
    quiet_thread_log_when(nullptr);
}

}  // namespace

bool open_default_font() {
    if (!font) {
        start_looking_up_faces(kDefaultFaceName);
        font = make_font();
    }
    return font != nullptr;
}

void start_opening_font() {
    release_font();
    // Before the thread: the look-up may fork a process of its own.
    start_looking_up_faces(kDefaultFaceName);
    try {
        opening = std::make_shared<Opening>();
        opening->deadline = SteadyClock::now() + kFontBound;
        if (kRunsThreads) {
            std::thread(open_on_thread, opening).detach();
        } else {
            open_on_thread(opening);
        }
    } catch (const std::exception &) {  // no thread, or no memory for one
        opening.reset();
        font = make_font();
    }
}

bool font_settled(std::chrono::milliseconds wait) {
    if (!opening) {
        return true;
    }
    Opening &shared = *opening;
    std::unique_lock<std::mutex> hold(shared.lock);
    const SteadyClock::time_point until = std::min(SteadyClock::now() + wait, shared.deadline);
    if (!shared.finished.wait_until(hold, until, [&shared] { return shared.done; })) {
        if (SteadyClock::now() < shared.deadline) {
            return false;
        }
        hold.unlock();
        char why[96];
        std::snprintf(why, sizeof why,
                      "none found within %lld s (the font system does not answer); text will not "
                      "be drawn",
                      static_cast<long long>(kFontBound.count()));
        give_up_font(why);
        return true;
    }
    font = std::move(shared.made);
    hold.unlock();
    opening.reset();
    return true;
}

void give_up_font(const char *why) {
    if (!opening) {
        return;
    }
    {
        const std::lock_guard<std::mutex> hold(opening->lock);
        opening->given_up = true;
    }
    stop_looking_up_faces();
    opening.reset();
    log_line("font: given up: %s", why);
}

bool font_ready() {
    return font != nullptr;
}

int draw_string(Canvas &target, int x, int y, const char *text, std::uint32_t colour, Rect *drawn) {
    if (!font) {
        return -1;
    }
    if (text == nullptr) {
        log_line("font: draw_string without text");
        return -1;
    }
    Font &source = *font;
    long long pen = x;
    const auto *bytes = reinterpret_cast<const unsigned char *>(text);
    for (int count = 0; count < kMaxCharacters && *bytes != 0; ++count) {
        unsigned code = *bytes++;
        if (is_shift_jis_lead_byte(code)) {
            if (*bytes == 0) {
                break;
            }
            code = code << 8 | *bytes++;
        }
        std::int32_t slot = source.index[code] - 1;
        if (slot < 0) {
            try {
                slot = cache_glyph(source, code);
            } catch (const std::bad_alloc &) {
                // The cache is left as it was; the text stops at the character.
                if (!source.out_of_memory_said) {
                    log_line("font: no memory for another glyph (%s); text is cut short",
                             std::strerror(ENOMEM));
                    source.out_of_memory_said = true;
                }
                return -1;
            }
        }
        const Glyph &glyph = source.glyphs[slot];
        const Rect covered = paint(target, source, glyph, pen + glyph.left,
                                   static_cast<long long>(y) + glyph.top, colour);
        if (drawn != nullptr) {
            *drawn = unite(*drawn, covered);
        }
        pen += glyph.advance;
    }
    return 0;
}

void allow_emboldening(bool allowed) {
    emboldening_allowed = allowed;
    if (font) {
        font->glyphs.clear();
        font->bits.clear();
        std::fill_n(font->index.get(), 0x10000, 0);
    }
}

void release_font() {
    if (!font_settled(std::chrono::milliseconds(0))) {
        give_up_font("the kit shuts down first");
    }
    font.reset();
}

}  // namespace kit

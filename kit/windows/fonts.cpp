// fonts.cpp — the installed faces, as GDI finds them. GDI hands over a face's file (GetFontData),
// which FreeType then opens from memory.
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "internal.h"
#include "support.h"

namespace kit {

namespace {

// For contexts made with CreateCompatibleDC, which are deleted; one got from GetDC would have to
// be released instead.
struct DcDeleter {
    void operator()(HDC dc) const { DeleteDC(dc); }
};
using DcPtr = std::unique_ptr<std::remove_pointer_t<HDC>, DcDeleter>;

// The font selected into a device context while it lives.
class SelectedFont {
  public:
    SelectedFont(HDC dc, const LOGFONTW &request) : dc_(dc), font_(CreateFontIndirectW(&request)) {
        if (font_ != nullptr) {
            old_ = SelectObject(dc_, font_);
        }
    }
    // The old font goes back first: a font must not be deleted while a device context still has it
    // selected. So dc_ has to outlive this object.
    ~SelectedFont() {
        if (font_ != nullptr) {
            SelectObject(dc_, old_);
            DeleteObject(font_);
        }
    }
    // A copy would select the old font back and delete the same font a second time.
    SelectedFont(const SelectedFont &) = delete;
    SelectedFont &operator=(const SelectedFont &) = delete;

    // SelectObject gives null when it fails, so a font that was created but not selected does not
    // count either.
    bool made() const { return font_ != nullptr && old_ != nullptr; }

  private:
    HDC dc_;
    HFONT font_;
    HGDIOBJ old_ = nullptr;
};

// The first letter goes into the lowest byte, the order GetFontData takes: "ttcf" gives
// 0x66637474. The 5 counts the literal's closing zero.
constexpr DWORD table_tag(const char (&tag)[5]) {
    return static_cast<DWORD>(static_cast<unsigned char>(tag[0])) |
           static_cast<DWORD>(static_cast<unsigned char>(tag[1])) << 8 |
           static_cast<DWORD>(static_cast<unsigned char>(tag[2])) << 16 |
           static_cast<DWORD>(static_cast<unsigned char>(tag[3])) << 24;
}

// A table of the selected font (0 for the whole font), or false.
bool font_data(HDC dc, DWORD table, std::vector<unsigned char> &bytes) {
    // Without a buffer GetFontData only tells the size, or GDI_ERROR when the font has no such
    // table.
    const DWORD size = GetFontData(dc, table, 0, nullptr, 0);
    if (size == GDI_ERROR || size == 0) {
        return false;
    }
    bytes.resize(size);
    return GetFontData(dc, table, 0, bytes.data(), size) == size;
}

// Font files store the highest byte first: 00 01 00 00 reads as 65536. The caller makes sure that
// at + 3 lies inside bytes.
std::uint32_t big_endian(const std::vector<unsigned char> &bytes, std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at]) << 24 | bytes[at + 1] << 16 | bytes[at + 2] << 8 |
           bytes[at + 3];
}

// Which face of a collection (a .ttc file) has the given 'name' table; -1 when none has.
int face_in_collection(const std::vector<unsigned char> &file,
                       const std::vector<unsigned char> &name) {
    // The header is 12 bytes, with the number of faces at byte 8; a 4-byte offset for each face
    // follows.
    if (file.size() < 12) {
        return -1;
    }
    const std::uint32_t faces = big_endian(file, 8);
    for (std::uint32_t face = 0; face < faces && 12 + 4 * (face + 1) <= file.size(); ++face) {
        const std::size_t directory = big_endian(file, 12 + 4 * face);
        // A face whose directory would run past the end is passed over, and the later ones are
        // still tried.
        if (directory + 12 > file.size()) {
            continue;
        }
        const std::size_t tables =
            static_cast<std::size_t>(file[directory + 4]) << 8 | file[directory + 5];
        for (std::size_t i = 0; i < tables; ++i) {
            // Table records of 16 bytes follow the directory's 12: the tag at 0, the offset at 8,
            // the length at 12. With a directory at 32, the second record is at 60.
            const std::size_t record = directory + 12 + 16 * i;
            if (record + 16 > file.size()) {
                break;
            }
            if (std::memcmp(&file[record], "name", 4) != 0) {
                continue;
            }
            const std::size_t offset = big_endian(file, record + 8);
            const std::size_t length = big_endian(file, record + 12);
            // Offsets count from the start of the whole file, not of the face. Testing offset
            // first keeps the subtraction from wrapping below zero.
            if (length == name.size() && offset <= file.size() && length <= file.size() - offset &&
                std::memcmp(&file[offset], name.data(), length) == 0) {
                return static_cast<int>(face);
            }
        }
    }
    return -1;
}

LOGFONTW font_request(const std::wstring &face, BYTE charset) {
    LOGFONTW request{};
    request.lfHeight = 16;
    request.lfWeight = 600;
    request.lfCharSet = charset;
    request.lfOutPrecision = OUT_TT_ONLY_PRECIS;
    request.lfPitchAndFamily = FIXED_PITCH | FF_MODERN;
    // copy writes no closing zero; the zeroed structure supplies it, since at most 31 of the 32
    // characters are filled.
    face.copy(request.lfFaceName, LF_FACESIZE - 1);
    return request;
}

// Compares without regard to case and by code units, so the user's locale has no say.
bool same_name(const std::wstring &a, const std::wstring &b) {
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// Makes a font from request and, when wanted is empty or names the face GDI really chose (a
// substitute for a name asked for does not count), offers it to try_face.
bool offer(HDC dc, const LOGFONTW &request, const std::wstring &wanted, const TryFace &try_face) {
    // Stays selected until offer returns, because GetTextFaceW and font_data both ask about the
    // context's current font.
    const SelectedFont font(dc, request);
    wchar_t face[LF_FACESIZE] = {};
    if (!font.made() || GetTextFaceW(dc, LF_FACESIZE, face) == 0) {
        return false;
    }
    const std::wstring chosen = face;
    // GDI may name "ＭＳ ゴシック" by its English name.
    const bool is_wanted = wanted.empty() || same_name(chosen, wanted) ||
                           (same_name(wanted, L"ＭＳ ゴシック") && same_name(chosen, L"MS Gothic"));
    if (!is_wanted) {
        return false;
    }
    FaceSource source;
    source.name = utf8(chosen);
    std::vector<unsigned char> name;
    // The "ttcf" tag gets the whole collection file and fails for a font that is not in one; only
    // then is table 0 asked for. The face's own 'name' table then serves to find its index in the
    // collection.
    if (font_data(dc, table_tag("ttcf"), source.bytes)) {
        if (!font_data(dc, table_tag("name"), name) ||
            (source.index = face_in_collection(source.bytes, name)) < 0) {
            log_line("font: %s is not found in its collection", utf8(chosen).c_str());
            return false;
        }
    } else if (!font_data(dc, 0, source.bytes)) {
        log_line("font: GDI gives no file for %s", utf8(chosen).c_str());
        return false;
    }
    // Reads "GDI (5000 bytes)" for face 0 or a file of one face, and "GDI (5000 bytes, face 2)"
    // for a later face of a collection.
    source.where = "GDI (" + std::to_string(source.bytes.size()) + " bytes";
    source.where += source.index > 0 ? ", face " + std::to_string(source.index) + ")" : ")";
    return try_face(source);
}

// Japanese fixed-pitch gothics by the names they are installed under, best first.
constexpr const wchar_t *kJapaneseGothics[] = {
    L"BIZ UDゴシック", L"BIZ UDGothic",          L"IPAゴシック", L"IPAGothic",
    L"TakaoGothic",    L"Noto Sans Mono CJK JP", L"VL Gothic",
};

// The Shift-JIS fixed-pitch modern faces GDI lists, but vertical ones (named "@...").
int CALLBACK list_face(const LOGFONTW *font, const TEXTMETRICW *, DWORD type, LPARAM faces) {
    // The low two bits hold the pitch and the high four the family, so 0x31 passes: FIXED_PITCH is
    // 1 and FF_MODERN 0x30.
    if ((type & TRUETYPE_FONTTYPE) != 0 && font->lfFaceName[0] != L'@' &&
        (font->lfPitchAndFamily & 3) == FIXED_PITCH &&
        (font->lfPitchAndFamily & 0xf0) == FF_MODERN) {
        reinterpret_cast<std::vector<std::wstring> *>(faces)->push_back(font->lfFaceName);
    }
    // Anything but 0 keeps the enumeration going.
    return 1;
}

}  // namespace

// GDI answers at once, in the process.
void start_looking_up_faces(const char * /*family*/) {}
void stop_looking_up_faces() {}

struct InstalledFaces::System {
    DcPtr dc;
};

// On failure unavailable_ holds the reason and no System is made. The offer methods use system_
// without testing it, so they may be called only after this has succeeded.
InstalledFaces::InstalledFaces() {
    DcPtr dc(CreateCompatibleDC(nullptr));
    if (!dc) {
        unavailable_ = "GDI gives no device context (" + system_message(GetLastError()) + ")";
        return;
    }
    system_ = std::make_unique<System>(System{std::move(dc)});
}

// Defaulted here, where System is a complete type and can be deleted.
InstalledFaces::~InstalledFaces() = default;

bool InstalledFaces::offer_family(const char *family, const TryFace &try_face) {
    // The family name comes as UTF-8, not in the ANSI code page that widen assumes by default.
    const std::wstring wanted = widen(family, CP_UTF8);
    return offer(system_->dc.get(), font_request(wanted, SHIFTJIS_CHARSET), wanted, try_face);
}

bool InstalledFaces::offer_japanese_fixed_pitch(const TryFace &try_face) {
    std::vector<std::wstring> gothics(std::begin(kJapaneseGothics), std::end(kJapaneseGothics));
    // The empty face name lists every family that has the Shift-JIS character set. list_face
    // appends to gothics, so the preferred names stay in front; one listed again is merely offered
    // again if it was turned down.
    LOGFONTW listed{};
    listed.lfCharSet = SHIFTJIS_CHARSET;
    EnumFontFamiliesExW(system_->dc.get(), &listed, list_face, reinterpret_cast<LPARAM>(&gothics),
                        0);
    for (const std::wstring &name : gothics) {
        if (offer(system_->dc.get(), font_request(name, SHIFTJIS_CHARSET), name, try_face)) {
            return true;
        }
    }
    return false;
}

bool InstalledFaces::offer_any(const TryFace &try_face) {
    // With no name asked for, offer accepts whichever face GDI picks for the height, weight and
    // pitch.
    return offer(system_->dc.get(), font_request(L"", DEFAULT_CHARSET), L"", try_face);
}

}  // namespace kit

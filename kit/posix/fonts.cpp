// font_face_fontconfig.cpp — the default face found through fontconfig: "ＭＳ ゴシック" where
// installed, else a Japanese fixed-pitch gothic, else whatever fontconfig offers.
#include <fontconfig/fontconfig.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "internal.h"

namespace kit {

namespace {

struct ConfigDeleter {
    void operator()(FcConfig *config) const { FcConfigDestroy(config); }
};
struct PatternDeleter {
    void operator()(FcPattern *pattern) const { FcPatternDestroy(pattern); }
};

using ConfigPtr = std::unique_ptr<FcConfig, ConfigDeleter>;
using PatternPtr = std::unique_ptr<FcPattern, PatternDeleter>;

std::string family_list(FcPattern *pattern) {
    std::string names;
    FcChar8 *name = nullptr;
    for (int n = 0; FcPatternGetString(pattern, FC_FAMILY, n, &name) == FcResultMatch; ++n) {
        names += n == 0 ? "" : ",";
        names += reinterpret_cast<const char *>(name);
    }
    return names;
}

bool has_family(FcPattern *pattern, const char *family) {
    FcChar8 *name = nullptr;
    for (int n = 0; FcPatternGetString(pattern, FC_FAMILY, n, &name) == FcResultMatch; ++n) {
        if (std::strcmp(reinterpret_cast<const char *>(name), family) == 0) {
            return true;
        }
    }
    return false;
}

// Whether every glyph of the face in file is one or two cells wide, as fontconfig measured it.
// Asked of fontconfig's own list: a match carries the requested spacing when the face has none.
bool fixed_pitch(FcConfig *config, const FcChar8 *file, int index) {
    const FcFontSet *fonts = FcConfigGetFonts(config, FcSetSystem);
    for (int n = 0; fonts != nullptr && n < fonts->nfont; ++n) {
        FcChar8 *name = nullptr;
        int at = 0, spacing = FC_PROPORTIONAL;
        if (FcPatternGetString(fonts->fonts[n], FC_FILE, 0, &name) == FcResultMatch &&
            FcStrCmp(name, file) == 0 &&
            FcPatternGetInteger(fonts->fonts[n], FC_INDEX, 0, &at) == FcResultMatch &&
            at == index) {
            FcPatternGetInteger(fonts->fonts[n], FC_SPACING, 0, &spacing);
            return spacing == FC_MONO || spacing == FC_DUAL || spacing == FC_CHARCELL;
        }
    }
    return true;  // not known
}

// Why fontconfig may have offered a face that is not fixed-pitch: short of descriptors, it
// silently skips the configuration files that rank the fixed-pitch Japanese faces first.
std::string not_fixed_pitch_cause() {
    constexpr rlim_t kFewFiles = 16;  // a few more than the kit and fontconfig hold at once
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < kFewFiles) {
        return "; the process may open only " + std::to_string(files.rlim_cur) +
               " files, which can keep fontconfig from reading all its configuration";
    }
    return "";
}

bool has_lang(FcPattern *pattern, const char *lang) {
    FcLangSet *langs = nullptr;
    return FcPatternGetLangSet(pattern, FC_LANG, 0, &langs) == FcResultMatch &&
           FcLangSetHasLang(langs, reinterpret_cast<const FcChar8 *>(lang)) != FcLangDifferentLang;
}

// The best match for one request; family and lang may be null.
PatternPtr match_face(FcConfig *config, const char *family, const char *lang) {
    PatternPtr request(FcPatternCreate());
    if (!request) {
        return nullptr;
    }
    if (family != nullptr) {
        FcPatternAddString(request.get(), FC_FAMILY, reinterpret_cast<const FcChar8 *>(family));
    }
    if (lang != nullptr) {
        FcPatternAddString(request.get(), FC_LANG, reinterpret_cast<const FcChar8 *>(lang));
    }
    FcPatternAddInteger(request.get(), FC_SPACING, FC_MONO);
    FcPatternAddInteger(request.get(), FC_WEIGHT, FC_WEIGHT_DEMIBOLD);
    FcPatternAddInteger(request.get(), FC_SLANT, FC_SLANT_ROMAN);
    if (!FcConfigSubstitute(config, request.get(), FcMatchPattern)) {
        return nullptr;
    }
    FcDefaultSubstitute(request.get());
    FcResult result = FcResultNoMatch;
    return PatternPtr(FcFontMatch(config, request.get(), &result));
}

// fontconfig (2.14) crashes when memory runs out while it reads its configuration, as it may
// under an address-space limit: it is asked only when this much could be had.
constexpr std::size_t kFontconfigRoom = std::size_t{32} << 20;

// Whether kFontconfigRoom can be mapped; its pages are never touched, so it costs no memory.
bool room_for_fontconfig() {
    void *room =
        mmap(nullptr, kFontconfigRoom, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (room == MAP_FAILED) {
        return false;
    }
    munmap(room, kFontconfigRoom);
    return true;
}

// The largest face file read: the biggest Japanese collections are about 30 MB.
constexpr std::size_t kMaxFaceBytes = std::size_t{64} << 20;

// fontconfig reads the file FONTCONFIG_FILE names whole before parsing it, from a device such
// as /dev/zero without end; a FIFO blocks it. Why such a file is refused, or "".
std::string unreadable_configuration() {
    const char *file = std::getenv("FONTCONFIG_FILE");
    struct stat status {};
    if (file == nullptr || file[0] != '/' || stat(file, &status) != 0 || S_ISREG(status.st_mode) ||
        S_ISDIR(status.st_mode)) {
        return "";  // fontconfig itself says what is wrong with a missing file
    }
    return std::string("FONTCONFIG_FILE=") + file + " is not a regular file or a directory";
}

}  // namespace

bool find_face(const std::function<bool(FaceSource &)> &try_face) {
    if (!room_for_fontconfig()) {
        log_line("font: fontconfig is not asked: %zu MiB of memory cannot be had (%s)",
                 kFontconfigRoom >> 20, std::strerror(errno));
        return false;
    }
    const std::string refusal = unreadable_configuration();
    if (!refusal.empty()) {
        log_line("font: fontconfig is not asked: %s", refusal.c_str());
        return false;
    }
    ConfigPtr config(FcInitLoadConfigAndFonts());
    if (!config) {
        log_line("font: fontconfig has no configuration");
        return false;
    }
    struct Request {
        const char *family;
        const char *lang;
    };
    const std::array<Request, 3> requests = {{{kDefaultFaceName, nullptr}, {nullptr, "ja"}, {}}};
    for (const Request &request : requests) {
        PatternPtr match = match_face(config.get(), request.family, request.lang);
        if (!match) {
            continue;
        }
        if (request.family != nullptr && !has_family(match.get(), request.family)) {
            log_line("font: %s is not installed", request.family);
            continue;
        }
        if (request.lang != nullptr && !has_lang(match.get(), request.lang)) {
            log_line(
                "font: no Japanese face installed (language %s); Japanese characters will "
                "be blank",
                request.lang);
            continue;
        }
        FcChar8 *file = nullptr;
        if (FcPatternGetString(match.get(), FC_FILE, 0, &file) != FcResultMatch) {
            log_line("font: the match names no file");
            continue;
        }
        FaceSource source;
        source.name = family_list(match.get());
        source.where = reinterpret_cast<const char *>(file);
        FcPatternGetInteger(match.get(), FC_INDEX, 0, &source.index);
        // Read once into memory, as a file that is not regular or that changes later must not
        // block or break the font.
        std::string reason;
        if (!read_whole_file(source.where.c_str(), kMaxFaceBytes, source.bytes, reason)) {
            log_line("font: cannot read %s (%s)", source.where.c_str(), reason.c_str());
            continue;
        }
        if (try_face(source)) {
            if (!fixed_pitch(config.get(), file, source.index)) {
                log_line("font: %s is not fixed-pitch: fontconfig offered no fixed-pitch face%s",
                         source.name.c_str(), not_fixed_pitch_cause().c_str());
            }
            return true;
        }
    }
    return false;
}

}  // namespace kit

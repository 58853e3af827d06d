// fonts.cpp — the installed faces, as fontconfig finds them.
#include <fontconfig/fontconfig.h>
#include <malloc.h>
#include <sys/mman.h>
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

struct InstalledFaces::System {
    ConfigPtr config;

    // Offers try_face the face of match, its file open.
    bool offer(FcPattern *match, const TryFace &try_face) {
        FcChar8 *file = nullptr;
        if (FcPatternGetString(match, FC_FILE, 0, &file) != FcResultMatch) {
            log_line("font: the match names no file");
            return false;
        }
        FaceSource source;
        source.name = family_list(match);
        source.where = reinterpret_cast<const char *>(file);
        FcPatternGetInteger(match, FC_INDEX, 0, &source.index);
        // Opened here, so that a file that is not regular is refused instead of blocking FreeType.
        std::string reason;
        source.file = std::make_unique<ReadableFile>(source.where.c_str(), reason);
        if (!source.file->is_open()) {
            log_line("font: cannot read %s (%s)", source.where.c_str(), reason.c_str());
            return false;
        }
        if (!try_face(source)) {
            return false;
        }
        if (!fixed_pitch(config.get(), file, source.index)) {
            log_line("font: %s is not fixed-pitch: fontconfig offered no fixed-pitch face",
                     source.name.c_str());
        }
        return true;
    }
};

InstalledFaces::InstalledFaces() {
    if (!room_for_fontconfig()) {
        unavailable_ = "fontconfig is not asked: " + std::to_string(kFontconfigRoom >> 20) +
                       " MiB of memory cannot be had (" + std::strerror(errno) + ")";
        return;
    }
    unavailable_ = unreadable_configuration();
    if (!unavailable_.empty()) {
        unavailable_ = "fontconfig is not asked: " + unavailable_;
        return;
    }
    ConfigPtr config(FcInitLoadConfigAndFonts());
    if (!config) {
        unavailable_ = "fontconfig has no configuration";
        return;
    }
    system_ = std::make_unique<System>(System{std::move(config)});
}

InstalledFaces::~InstalledFaces() {
    system_.reset();
#ifdef __GLIBC__
    // fontconfig's configuration, freed just now on the font's thread, would otherwise stay with
    // that thread's heap for the run (about 0.4 MB).
    malloc_trim(0);
#endif
}

bool InstalledFaces::offer_family(const char *family, const TryFace &try_face) {
    const PatternPtr match = match_face(system_->config.get(), family, nullptr);
    return match && has_family(match.get(), family) && system_->offer(match.get(), try_face);
}

bool InstalledFaces::offer_japanese_fixed_pitch(const TryFace &try_face) {
    const PatternPtr match = match_face(system_->config.get(), nullptr, "ja");
    return match && has_lang(match.get(), "ja") && system_->offer(match.get(), try_face);
}

bool InstalledFaces::offer_any(const TryFace &try_face) {
    const PatternPtr match = match_face(system_->config.get(), nullptr, nullptr);
    return match && system_->offer(match.get(), try_face);
}

}  // namespace kit

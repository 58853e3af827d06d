// fonts.cpp — the faces of a web page: none is installed, so the page ships one in the program's
// file system: IPAGothic cut to the characters of code page 932, and renamed, as its licence asks
// (tools/web/subset_face.py). It is Japanese and fixed-pitch, and the only face there is.
#include <cstring>
#include <memory>

#include "internal.h"

namespace kit {

namespace {

constexpr const char *kShippedFace = "/fonts/message-kit-gothic.ttf";
constexpr const char *kShippedFamily = "Message Kit Gothic";

bool offer_shipped_face(const TryFace &try_face) {
    FaceSource source;
    source.name = kShippedFamily;
    source.where = kShippedFace;
    std::string reason;
    source.file = std::make_unique<ReadableFile>(kShippedFace, reason);
    if (!source.file->is_open()) {
        log_line("font: cannot read %s (%s)", kShippedFace, reason.c_str());
        return false;
    }
    return try_face(source);
}

}  // namespace

// The shipped face needs no look-up.
void start_looking_up_faces(const char * /*family*/) {}
void stop_looking_up_faces() {}

struct InstalledFaces::System {};

InstalledFaces::InstalledFaces() = default;
InstalledFaces::~InstalledFaces() = default;

bool InstalledFaces::offer_family(const char *family, const TryFace &try_face) {
    return std::strcmp(family, kShippedFamily) == 0 && offer_shipped_face(try_face);
}

bool InstalledFaces::offer_japanese_fixed_pitch(const TryFace &try_face) {
    return offer_shipped_face(try_face);
}

bool InstalledFaces::offer_any(const TryFace &try_face) {
    return offer_shipped_face(try_face);
}

}  // namespace kit

// fonts.cpp — the installed faces, as fontconfig finds them. fontconfig is asked in a child
// process under a bound of memory: a configuration can make it read without end (a file or an
// <include> naming /dev/zero, a huge sparse file) into memory, by about 100 MB a second, and it
// cannot be interrupted. The child is killed when the font is given up; a crash in it costs
// only the text.
#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "internal.h"

namespace kit {

namespace {

// How much the child's data (its heap, and private memory it maps) may grow beyond what it has at
// the fork. fontconfig takes under 1 MB more with its caches, and with a scan of this machine's
// 24 font files afresh; the font files it reads are mapped, which this does not count.
constexpr std::size_t kLookUpBound = std::size_t{64} << 20;

// The requests the child answers, in the order the kit offers them.
enum Request { kFamily, kJapanese, kAny, kRequests };

// A face the child found for one request.
struct FoundFace {
    int found;        // 0 when fontconfig offered no face that answers the request
    int index;        // the face within the file
    int fixed_pitch;  // 0 when fontconfig measured glyphs other than one or two cells wide
    char file[PATH_MAX];
    char names[512];  // the family names, comma-separated, cut short if longer
};

// How the child ended its work.
enum Outcome { kUnfinished, kAnswered, kNoConfiguration, kNotBounded };

// Memory the parent and the child share: the family asked for, written before the fork, and
// what the child found. Plain data: the child writes it without allocating.
struct Answers {
    char family[256];
    FoundFace faces[kRequests];
    int outcome;
    int error;  // errno, for kNotBounded
};

struct AnswersUnmapper {
    void operator()(Answers *answers) const { munmap(answers, sizeof(Answers)); }
};
using AnswersPtr = std::unique_ptr<Answers, AnswersUnmapper>;

// fontconfig (2.14) crashes when memory runs out while it reads its configuration, as it may
// under an address-space limit: it is asked only when this much could be had.
constexpr std::size_t kFontconfigRoom = std::size_t{32} << 20;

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

// What runs in the child. It is a copy of the thread that forked, which the kit does while it
// runs one thread; it allocates only inside fontconfig, never logs, and leaves by _exit.

// Copies text into a buffer of size bytes, cut short to fit.
void copy_cut(char *target, std::size_t size, const char *text) {
    std::snprintf(target, size, "%s", text);
}

void list_families(FcPattern *pattern, char *names, std::size_t size) {
    names[0] = '\0';
    std::size_t used = 0;
    FcChar8 *name = nullptr;
    for (int n = 0; FcPatternGetString(pattern, FC_FAMILY, n, &name) == FcResultMatch; ++n) {
        const int wrote = std::snprintf(names + used, size - used, "%s%s", n == 0 ? "" : ",",
                                        reinterpret_cast<const char *>(name));
        if (wrote < 0 || used + static_cast<std::size_t>(wrote) >= size) {
            return;
        }
        used += static_cast<std::size_t>(wrote);
    }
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

bool has_lang(FcPattern *pattern, const char *lang) {
    FcLangSet *langs = nullptr;
    return FcPatternGetLangSet(pattern, FC_LANG, 0, &langs) == FcResultMatch &&
           FcLangSetHasLang(langs, reinterpret_cast<const FcChar8 *>(lang)) != FcLangDifferentLang;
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

// The best match for one request, or null; family and lang may be null. Left to the process's
// end, as everything the child makes.
FcPattern *match_face(FcConfig *config, const char *family, const char *lang) {
    FcPattern *request = FcPatternCreate();
    if (request == nullptr) {
        return nullptr;
    }
    if (family != nullptr) {
        FcPatternAddString(request, FC_FAMILY, reinterpret_cast<const FcChar8 *>(family));
    }
    if (lang != nullptr) {
        FcPatternAddString(request, FC_LANG, reinterpret_cast<const FcChar8 *>(lang));
    }
    FcPatternAddInteger(request, FC_SPACING, FC_MONO);
    FcPatternAddInteger(request, FC_WEIGHT, FC_WEIGHT_DEMIBOLD);
    FcPatternAddInteger(request, FC_SLANT, FC_SLANT_ROMAN);
    if (!FcConfigSubstitute(config, request, FcMatchPattern)) {
        return nullptr;
    }
    FcDefaultSubstitute(request);
    FcResult result = FcResultNoMatch;
    return FcFontMatch(config, request, &result);
}

// Writes the face of match into found, when it answers the request.
void answer(FcConfig *config, FcPattern *match, bool answers, FoundFace &found) {
    FcChar8 *file = nullptr;
    if (match == nullptr || !answers ||
        FcPatternGetString(match, FC_FILE, 0, &file) != FcResultMatch ||
        std::strlen(reinterpret_cast<const char *>(file)) >= sizeof found.file) {
        return;
    }
    copy_cut(found.file, sizeof found.file, reinterpret_cast<const char *>(file));
    FcPatternGetInteger(match, FC_INDEX, 0, &found.index);
    list_families(match, found.names, sizeof found.names);
    found.fixed_pitch = fixed_pitch(config, file, found.index) ? 1 : 0;
    found.found = 1;
}

// Holds the child's data to what it has now and kLookUpBound more. False, with errno, when its
// size cannot be read.
bool bound_memory() {
    const int status_file = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (status_file < 0) {
        return false;
    }
    char text[4096] = {};
    const ssize_t got = read(status_file, text, sizeof text - 1);
    const int error = errno;
    close(status_file);
    const char *data = got > 0 ? std::strstr(text, "\nVmData:") : nullptr;
    if (data == nullptr) {
        errno = got < 0 ? error : EIO;
        return false;
    }
    const rlim_t wanted =
        std::strtoull(data + std::strlen("\nVmData:"), nullptr, 10) * 1024 + kLookUpBound;
    rlimit limit{};
    if (getrlimit(RLIMIT_DATA, &limit) != 0) {
        return false;
    }
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > wanted) {
        limit.rlim_cur = wanted;  // never above the hard limit, which is at least the soft one
    }
    return setrlimit(RLIMIT_DATA, &limit) == 0;
}

[[noreturn]] void answer_in_child(Answers &answers, pid_t parent) {
    // Ends with the kit's process, however that ends.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) {
        _exit(1);
    }
    if (!bound_memory()) {
        answers.error = errno;
        answers.outcome = kNotBounded;
        _exit(0);
    }
    FcConfig *config = FcInitLoadConfigAndFonts();
    if (config == nullptr) {
        answers.outcome = kNoConfiguration;
        _exit(0);
    }
    FcPattern *match = match_face(config, answers.family, nullptr);
    answer(config, match, match != nullptr && has_family(match, answers.family),
           answers.faces[kFamily]);
    match = match_face(config, nullptr, "ja");
    answer(config, match, match != nullptr && has_lang(match, "ja"), answers.faces[kJapanese]);
    answer(config, match_face(config, nullptr, nullptr), true, answers.faces[kAny]);
    answers.outcome = kAnswered;
    _exit(0);
}

// The look-up started and not yet taken by an InstalledFaces, or the child still running.
struct LookUp {
    pid_t child = 0;      // until reaped
    AnswersPtr answers;   // until taken
    std::string refused;  // why none was started
    bool stopped = false;
};
std::mutex look_up_lock;
LookUp look_up;

// With look_up_lock held: kills the child and reaps it, and drops answers not taken.
void end_look_up() {
    if (look_up.child != 0) {
        kill(look_up.child, SIGKILL);
        while (waitpid(look_up.child, nullptr, 0) < 0 && errno == EINTR) {
        }
        look_up.child = 0;
    }
    look_up.answers.reset();
}

// Waits for the child to end, and reaps it unless stop_looking_up_faces did. Why no answers
// came, or "" when they did.
std::string wait_for(pid_t child, const Answers &answers) {
    siginfo_t ended{};
    while (waitid(P_PID, static_cast<id_t>(child), &ended, WEXITED | WNOWAIT) != 0 &&
           errno == EINTR) {
    }
    int status = 0;
    {
        const std::lock_guard<std::mutex> hold(look_up_lock);
        if (look_up.child != child) {
            return "the look-up was stopped";
        }
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        look_up.child = 0;
    }
    if (WIFSIGNALED(status)) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "fontconfig ended by signal %d (%s), in a process of its own whose memory "
                      "may grow by %zu MiB",
                      WTERMSIG(status), strsignal(WTERMSIG(status)), kLookUpBound >> 20);
        return text;
    }
    switch (answers.outcome) {
        case kAnswered:
            return "";
        case kNoConfiguration:
            return "fontconfig has no configuration";
        case kNotBounded:
            return std::string("fontconfig is not asked: its memory cannot be bounded (") +
                   std::strerror(answers.error) + ")";
        default:
            return "the look-up of the faces ended unfinished";
    }
}

}  // namespace

void start_looking_up_faces(const char *family) {
    const std::lock_guard<std::mutex> hold(look_up_lock);
    end_look_up();
    look_up = LookUp{};
    if (!room_to_map(kFontconfigRoom)) {
        look_up.refused = "fontconfig is not asked: " + std::to_string(kFontconfigRoom >> 20) +
                          " MiB of memory cannot be had (" + std::strerror(errno) + ")";
        return;
    }
    look_up.refused = unreadable_configuration();
    if (!look_up.refused.empty()) {
        look_up.refused = "fontconfig is not asked: " + look_up.refused;
        return;
    }
    // Shared, so the child's answers reach the parent without a descriptor, which may be
    // scarcer than memory.
    void *shared =
        mmap(nullptr, sizeof(Answers), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) {
        look_up.refused = std::string("fontconfig is not asked: no memory to share with it (") +
                          std::strerror(errno) + ")";
        return;
    }
    AnswersPtr answers(static_cast<Answers *>(shared));  // zeroed by the mapping
    copy_cut(answers->family, sizeof answers->family, family);
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child == 0) {
        answer_in_child(*answers, parent);
    }
    if (child < 0) {
        look_up.refused = std::string("fontconfig is not asked: no process for it (") +
                          std::strerror(errno) + ")";
        return;
    }
    look_up.child = child;
    look_up.answers = std::move(answers);
}

void stop_looking_up_faces() {
    const std::lock_guard<std::mutex> hold(look_up_lock);
    look_up.stopped = look_up.child != 0 || look_up.answers != nullptr;
    end_look_up();
}

struct InstalledFaces::System {
    std::string family;  // the family looked up
    std::array<FoundFace, kRequests> faces;

    // Offers try_face the face found for a request, its file open.
    bool offer(const FoundFace &found, const TryFace &try_face) const {
        if (found.found == 0) {
            return false;
        }
        FaceSource source;
        source.name = found.names;
        source.where = found.file;
        source.index = found.index;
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
        if (found.fixed_pitch == 0) {
            log_line("font: %s is not fixed-pitch: fontconfig offered no fixed-pitch face",
                     source.name.c_str());
        }
        return true;
    }
};

InstalledFaces::InstalledFaces() {
    pid_t child = 0;
    AnswersPtr answers;
    {
        const std::lock_guard<std::mutex> hold(look_up_lock);
        if (look_up.answers == nullptr) {
            unavailable_ = look_up.stopped           ? "the look-up was stopped"
                           : look_up.refused.empty() ? "no look-up of the faces was started"
                                                     : look_up.refused;
            return;
        }
        child = look_up.child;
        answers = std::move(look_up.answers);
    }
    unavailable_ = wait_for(child, *answers);
    if (unavailable_.empty()) {
        auto system = std::make_unique<System>();
        system->family = answers->family;
        std::copy(std::begin(answers->faces), std::end(answers->faces), system->faces.begin());
        system_ = std::move(system);
    }
}

InstalledFaces::~InstalledFaces() = default;

bool InstalledFaces::offer_family(const char *family, const TryFace &try_face) {
    return system_->family == family && system_->offer(system_->faces[kFamily], try_face);
}

bool InstalledFaces::offer_japanese_fixed_pitch(const TryFace &try_face) {
    return system_->offer(system_->faces[kJapanese], try_face);
}

bool InstalledFaces::offer_any(const TryFace &try_face) {
    return system_->offer(system_->faces[kAny], try_face);
}

}  // namespace kit

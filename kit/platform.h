// platform.h — what each platform gives the shared kit: one file per concern, under the same name
// in every platform's folder. The shared kit holds the state and every rule; a platform only
// answers what its system knows. The platforms, each with a README.md that says what it cannot do
// and what it depends on:
//   kit/linux/    Linux desktops, X11 or Wayland (wayland.cpp): fontconfig, iconv, signals
//   kit/windows/  Windows x64: GDI, code page 932, the session's end
//   kit/web/      a web page, as WebAssembly: the canvas, TextDecoder, Web Locks; no threads
//   kit/posix/    not a platform: files.cpp, POSIX's file system, for kit/linux/ and kit/web/
// CMake builds one platform's folder.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct SDL_Rect;
struct SDL_Surface;
struct SDL_Window;

namespace kit {

// Which keys are down, by DirectInput scan code.
constexpr int kKeyCodes = 256;
using KeyStates = std::array<bool, kKeyCodes>;

// process.cpp: the process around the kit.
const char *program_name();  // the executable's name, without ".exe"
// POSIX: opens /dev/null on whichever of descriptors 0 to 2 are closed, so that no file the kit
// opens later takes their place and receives what a library writes to standard error. SIGXFSZ and
// SIGPIPE are ignored from then on: a write past the file size limit, or to a closed pipe, fails,
// and is logged, instead of ending the process.
void make_standard_streams_valid();
// Requests to end the run as the close box does: SIGINT, SIGTERM and SIGHUP; on Windows logging
// off and shutting down, and Ctrl-C, Ctrl-Break and the console being closed where there is one.
void catch_quit_requests();
void release_quit_requests();
// What asked the run to end, as the log says it ("signal 1 (Hangup)", "Ctrl-C"), or null.
const char *quit_request();
// Whether bytes more of address space can be had now: mapped and at once unmapped, its pages
// never touched, so it costs no memory. On Linux a limit on the address space (RLIMIT_AS) or
// strict overcommit refuses it; elsewhere always true. errno says why it could not.
bool room_to_map(std::size_t bytes);
// Says why start-up fails where the user looks besides standard error, which the shared kit
// writes: on Windows, for a desktop program in a window, a message box, which waits for the user;
// nothing elsewhere. logged: whether Log.txt has the reason (it says more there).
void tell_failure(const char *reason, bool logged);
// Whether the platform runs threads of the kit's own. The web does not (a page has threads only
// when served with cross-origin isolation, which a plain static server does not send): there the
// font's work, which elsewhere overlaps the window's start on a thread of its own, runs to its end
// at once, in turn, and the window opens after it.
extern const bool kRunsThreads;

// files.cpp: the file system. Failures give the reason in reason.
// How the system's own text files end a line, Log.txt's too: CR LF on Windows, LF elsewhere.
extern const char kLogLineEnd[];
// Removes path (a link itself, never what it points to) and creates it afresh for writing, never
// through a link made in between; null on failure.
std::FILE *create_fresh_file(const char *path, std::string &reason);
// A regular file open for reading, closed when it goes. A FIFO or a device is refused without
// blocking, with the reason: "cannot open: No such file or directory", "is a directory", "not a
// regular file".
class ReadableFile {
  public:
    ReadableFile(const char *path, std::string &reason);
    ~ReadableFile();
    ReadableFile(const ReadableFile &) = delete;
    ReadableFile &operator=(const ReadableFile &) = delete;

    bool is_open() const { return handle_ != -1; }
    unsigned long long size() const { return size_; }  // when it was opened
    // Up to count bytes from offset into bytes: how many were read (0 at the end), or -1 with the
    // reason.
    long long read_at(unsigned long long offset, unsigned char *bytes, std::size_t count,
                      std::string &reason);

  private:
    std::intptr_t handle_ = -1;  // a descriptor, or a Windows HANDLE
    unsigned long long size_ = 0;
};
// Whether files can be made in the directory at path. False with the system's reason when path
// cannot be reached ("No such file or directory"), with reason empty when it is no directory or
// one the process cannot write to.
bool writable_directory(const char *path, std::string &reason);
// When fewer than count more descriptors can be opened now, the error that says why (EMFILE,
// ENFILE); else 0. A library that runs out of them often gives another reason. Windows' handles
// have no such limit: 0 there.
int descriptor_shortage(int count);

// fonts.cpp: the faces the system has installed.
// Starts looking up the faces that answer the requests InstalledFaces offers, family first, for
// the next InstalledFaces to take. Called while the process runs one thread: Linux forks here
// the child process that asks fontconfig, under a bound of memory. Nothing elsewhere.
void start_looking_up_faces(const char *family);
// Ends the look-up started, from any thread: the InstalledFaces that waits for it, or would take
// it, offers no face. On Linux the child is killed and reaped.
void stop_looking_up_faces();
struct FaceSource {
    std::string name;   // the face's name, for the log
    std::string where;  // where it came from, for the log
    int index = 0;      // the face within the file
    // The face file: open, for FreeType to read as it needs it, or else whole in memory.
    std::unique_ptr<ReadableFile> file;
    std::vector<unsigned char> bytes;
};
using TryFace = std::function<bool(FaceSource &)>;
// The system's list of faces while one lives; on Linux what the look-up started found, waited for
// here. Each offer gives try_face the faces that answer one request, best first, and stops when
// try_face takes one; it is false when none was taken. A face that cannot be read is passed over,
// with the reason logged. On Linux, offer_family knows only the family the look-up started with.
class InstalledFaces {
  public:
    InstalledFaces();
    ~InstalledFaces();
    InstalledFaces(const InstalledFaces &) = delete;
    InstalledFaces &operator=(const InstalledFaces &) = delete;

    // Why the system's list cannot be had, or empty when it can.
    const std::string &unavailable() const { return unavailable_; }
    bool offer_family(const char *family, const TryFace &try_face);
    bool offer_japanese_fixed_pitch(const TryFace &try_face);
    bool offer_any(const TryFace &try_face);

    struct System;  // the platform's own handle on its list

  private:
    std::unique_ptr<System> system_;
    std::string unavailable_;
};

// sjis.cpp: Shift-JIS (code page 932) to Unicode.
struct ShiftJisConverter;
struct ShiftJisCloser {
    void operator()(ShiftJisConverter *converter) const;
};
using ShiftJisPtr = std::unique_ptr<ShiftJisConverter, ShiftJisCloser>;
ShiftJisPtr open_shift_jis(std::string &reason);  // null with the reason
// code is a single byte, or lead << 8 | trail; 0 when code page 932 has no such character.
char32_t shift_jis_to_unicode(ShiftJisConverter &converter, unsigned code);

// window_system.cpp: what the window needs of its window system beyond SDL.
// The display the window goes on, as the environment names it.
struct DisplayName {
    std::string name;       // for messages: ":0", "wayland-0", "desktop"
    bool x_server = false;  // an X server's, which itself holds the single-instance mark
};
// Sets what the window system and SDL read from the environment, and what a lost connection does,
// before any other thread runs; names the display. False, with the reason, when there is none.
bool open_window_system(DisplayName &display, std::string &reason);
// For a screen whose pixels SDL cannot draw (an X screen deeper than 24 bits): has SDL make its
// windows with a visual of 8 bits a channel, and is true; false where there is none. depth
// receives the screen's depth, for the log, 0 when unknown.
bool use_8_bit_visual(int &depth);
// Shows the window SDL made, black until the first frame. From then on, where the window system
// can lose the window, the loss is told to report_window_lost (another client destroyed it) or
// end_run_at_once (the display is gone); and where keys come as events, the window's key events
// go to report_key.
void show_window(SDL_Window *window);
// The pixels a window shows its frame from, which hold the frame on show.
class Framebuffer {
  public:
    virtual ~Framebuffer() = default;
    // The pixels to bring up to date, holding the frame on show; fresh when they are new (black),
    // as after the window's size changed. Null, with the reason in SDL_GetError, when there are
    // none.
    virtual SDL_Surface *pixels(bool &fresh) = 0;
    // Shows what changed in the pixels pixels() gave, as count rectangles; false when it cannot.
    virtual bool show(const SDL_Rect *rects, int count) = 0;
    // The window's size changed: the next pixels are fresh.
    virtual void resized() = 0;
    // The window asks for its frame again.
    virtual void repaint() = 0;
};
// The window's framebuffer where the platform keeps one of its own, for a window SDL makes none
// for without OpenGL (Wayland); null where SDL's window surface serves. Made once the window is
// shown. While it lives, pump_key_events hands on the keys it receives.
std::unique_ptr<Framebuffer> own_framebuffer(SDL_Window *window);
// Where keys come from a source of the platform's own that SDL's pump does not handle (Wayland's
// keyboard), hands the key events that came to report_key; nothing elsewhere.
void pump_key_events();
// Whether the platform fits the window to whatever room the screen has, so that a screen smaller
// than the window is no reason to refuse it: a web page scales its canvas to the page's width,
// and its own button makes it full screen. Elsewhere the window must fit the screen, and the kit
// itself scales the frame to the window, opens it at the desktop's scale and toggles full screen
// on F11 and Alt+Enter.
extern const bool kFitsWindowToScreen;
// The desktop's dots per inch where the window is, 96 at a scale of 100 % (X11's Xft.dpi, the
// monitor's on Windows); 96 where the platform has no word for it.
double display_dpi(SDL_Window *window);
// The dots per inch of the screen the window has just moved to, once for each move to a screen of
// another scale (Windows' WM_DPICHANGED); 0 when there is no such news.
double moved_to_dpi();
// How the window is shown, where the platform scales it itself (the web): the scale, in device
// pixels a frame pixel, and whether it fills the screen; false where it is shown as SDL made it.
struct WindowView {
    double scale = 1;
    bool full_screen = false;
};
bool window_view(WindowView &view);
// A string DrawString drew: where, and its Shift-JIS bytes.
struct ShownText {
    int x = 0;
    int y = 0;
    std::string bytes;
};
// The text on show whenever it changes, top to bottom and left to right, for the platform to
// offer where the window's pixels cannot be read: the web hands it to the page, which reads it
// out. Nothing elsewhere.
void show_text(const ShownText *texts, std::size_t count);
// While the window is paused: returns once the window system may have news for the window (SDL
// pumps it), or after milliseconds.
void wait_for_window_events(int milliseconds);

// instance.cpp: one running copy per display (X: the X server's word on which display it is;
// Wayland: per user and compositor; Windows: per user and session; the web: per site). What the
// claim found; the shared kit decides what follows.
enum class Claim {
    taken,        // this copy holds the mark until release_instance
    held,         // another copy holds it; detail says where: "on display :0", "in this session"
    unavailable,  // no mark can be had here; detail says why
    unreachable,  // the display cannot be reached to ask; detail says why
};
Claim claim_instance(const DisplayName &display, std::string &detail);
void release_instance();

// clock.cpp: the window's waits.
using SteadyClock = std::chrono::steady_clock;
// Returns at the deadline, or within about a millisecond after it.
void sleep_until(SteadyClock::time_point deadline);
// While one lives, waits keep to about a millisecond: Windows raises its timer resolution to
// 1 ms for the run; POSIX timers are that precise already.
class PreciseTiming {
  public:
    PreciseTiming();
    ~PreciseTiming();
    PreciseTiming(const PreciseTiming &) = delete;
    PreciseTiming &operator=(const PreciseTiming &) = delete;

  private:
    [[maybe_unused]] unsigned period_ = 0;  // milliseconds, when raised (Windows)
};

// For the window system, from the shared kit.
// window_sdl.cpp: the window is lost, for the reason why (a string that lives for the run); the
// run ends at the next ProcessMessage. Safe from any thread and from Xlib's handlers; the first
// reason stands.
void report_window_lost(const char *why);
// kit.cpp: a key went down or up, by DirectInput code, as the window system tells it, on the
// thread that pumps the window's events. A key told down while it is down already (a repeat) is
// no new press; a code outside 1 to 255 is passed over.
void report_key(int key_code, bool down);
// kit.cpp: the window no longer has the keyboard: no key is down from now on, and no press made
// before counts.
void report_keys_lost();
// kit.cpp: the display is lost inside a call to a library that cannot go on without it (Xlib,
// and SDL over it): the run ends here as a lost window ends it, with the log saying why and
// status 0. Nothing is left to save; the process's end releases the rest.
[[noreturn]] void end_run_at_once(const char *why);

}  // namespace kit

// headless.h — runs a program binary headless and reads back the frames it presented.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "internal.h"
#include "test_support.h"

struct HeadlessRun {
    std::string keys;   // KIT_KEYS script
    std::string saved;  // KIT_SAVE tick list
    int ticks = 10;
    int depth = 24;
};

// What some runs need besides the kit's settings.
struct RunExtras {
    std::vector<std::string> environment;  // NAME=VALUE, set after the kit's own
    std::string cwd;  // the working directory, when not the WorkDir itself (frames still go there)
    // When not -1, run as this user and group id (needs root), from a copy of the program in a
    // fresh directory that user can reach, wherever the build tree lies.
    int user = -1;
    long *peak_kib = nullptr;             // receives the run's peak resident memory
    std::string *not_started = nullptr;   // receives why the program could not be started
    std::string *error_output = nullptr;  // receives what the program wrote to standard error
    struct Limit {
        int resource;  // as setrlimit takes it: RLIMIT_NOFILE, RLIMIT_AS, ...
        rlim_t value;
    };
    std::vector<Limit> limits;  // set on the program alone, as it starts
};

// Returned when a run as RunExtras::user could not start: the user could not be taken on, or
// could not reach the program or the working directory (RunExtras::not_started says which).
constexpr int kCannotSwitchUser = 126;

// Runs program in dir with the kit's headless settings; returns its exit status (-1 if killed).
int run_headless(const std::string &program, const WorkDir &dir, const HeadlessRun &run,
                 const RunExtras &extras = {});

// A run the test acts on while it goes (no user switch): started by the constructor, killed by
// the destructor if still running.
class BackgroundRun {
  public:
    BackgroundRun(const std::string &program, const WorkDir &dir, const HeadlessRun &run,
                  const RunExtras &extras = {});
    ~BackgroundRun();
    BackgroundRun(const BackgroundRun &) = delete;
    BackgroundRun &operator=(const BackgroundRun &) = delete;

    pid_t pid() const { return pid_; }
    // The exit status; -1 when the program was killed by a signal, or was still running after
    // the given seconds (it is killed then).
    int wait(double seconds);
    std::string error_output() const;  // what it wrote to standard error
    // After wait: the peak resident memory of the program, or of a process it reaped, if larger.
    long peak_kib() const { return peak_kib_; }

  private:
    pid_t pid_ = -1;
    int errors_ = -1;  // a file standing for its standard error
    long peak_kib_ = 0;
};

// Waits up to the given seconds for done to hold; whether it did.
bool wait_until(const std::function<bool()> &done, double seconds);

// The run's settings for a HOME whose fonts hold a FIFO, which fontconfig, meeting the directory
// for the first time, opens as a font file and waits on for good: a font that never comes.
std::vector<std::string> home_with_a_fifo_among_its_fonts(const WorkDir &dir);

// The frame saved for tick, as an xrgb8888 canvas; empty when there is none.
kit::Canvas saved_frame(const WorkDir &dir, int tick);

// What a program's frame should show, as the kit itself draws it: a black 640 x 480 screen, the
// picture at (40, 340) when one is named, and lines of text (UTF-8, drawn in Shift-JIS) 20
// pixels apart from (x, y), in grey level grey (0 black, 255 white).
kit::Canvas expected_screen(const std::string &picture, int x, int y, int grey,
                            const std::vector<std::string> &lines);

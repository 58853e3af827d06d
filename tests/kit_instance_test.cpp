// The single-instance mark: of copies claiming it at the same instant exactly one gets it; a
// copy killed while holding it leaves nothing that stops the next; on an X display every
// spelling of it, and every environment around it, meets the one mark; a display that cannot be
// reached refuses the start.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "fresh_process.h"
#include "internal.h"
#include "test_support.h"

namespace {

char read_byte(int fd) {
    char byte = 0;
    return read(fd, &byte, 1) == 1 ? byte : '?';
}

void write_text(int fd, const std::string &text) {
    if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        _exit(1);
    }
}

std::string read_all(int fd) {
    std::string text;
    char buffer[256];
    ssize_t count;
    while ((count = read(fd, buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<std::size_t>(count));
    }
    return text;
}

// Claims the mark of the display the environment names, as a start does.
kit::Claim claim(std::string &detail) {
    kit::DisplayName display;
    if (!kit::open_window_system(display, detail)) {
        return kit::Claim::unreachable;
    }
    return kit::claim_instance(display, detail);
}

// What a claim found, as a child process tells it: one letter, then the detail.
struct Outcome {
    kit::Claim claim = kit::Claim::unreachable;
    std::string detail;
};
constexpr char kLetters[] = "thur";  // taken, held, unavailable, unreachable

// Claims with the environment as it is, but for the settings given; says what the claim said.
std::string claim_text(const std::vector<std::pair<const char *, const char *>> &settings) {
    for (const auto &[name, value] : settings) {
        if (value != nullptr) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    std::string detail;
    const kit::Claim found = claim(detail);
    return kLetters[static_cast<int>(found)] + detail;
}

Outcome parse_claim(const std::string &text) {
    const char *letter = text.empty() ? nullptr : std::strchr(kLetters, text[0]);
    EXPECT_NE(letter, nullptr) << "the child said: " << text;
    if (letter == nullptr) {
        return {};
    }
    return {static_cast<kit::Claim>(letter - kLetters), text.substr(1)};
}

// The claim made in a fresh process, which gives the mark up as it ends.
Outcome claim_in_child(const std::vector<std::pair<const char *, const char *>> &settings = {}) {
    return parse_claim(in_fresh_process([&settings] { return claim_text(settings); }).value_or(""));
}

// A copy in another process that holds the mark until it is destroyed.
class Holder {
  public:
    Holder() {
        int ready[2];
        if (pipe(ready) != 0) {
            ADD_FAILURE() << "pipe: " << std::strerror(errno);
            return;
        }
        child_ = fork();
        if (child_ == 0) {
            close(ready[0]);
            write_text(ready[1], claim_text({}));
            close(ready[1]);
            pause();
            _exit(0);
        }
        close(ready[1]);
        claim_ = parse_claim(read_all(ready[0]));
        close(ready[0]);
    }
    ~Holder() { kill_now(); }
    Holder(const Holder &) = delete;
    Holder &operator=(const Holder &) = delete;

    const Outcome &claim() const { return claim_; }

    // Returns the child's wait status.
    int kill_now() {
        int status = 0;
        if (child_ > 0) {
            kill(child_, SIGKILL);
            waitpid(child_, &status, 0);
            child_ = -1;
        }
        return status;
    }

  private:
    pid_t child_ = -1;
    Outcome claim_;
};

// An Xvfb of the test's own, on a display number it chooses; stopped by the destructor.
class Xvfb {
  public:
    Xvfb() {
        int number[2];
        if (pipe(number) != 0) {
            return;
        }
        server_ = fork();
        if (server_ == 0) {
            close(number[0]);
            const std::string fd = std::to_string(number[1]);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            // -noreset: the server would reset when its last client leaves, as a killed
            // holder is, and refuse connections meanwhile.
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-noreset",
                   "-screen", "0", "640x480x24", static_cast<char *>(nullptr));
            _exit(127);
        }
        close(number[1]);
        const std::string said = read_all(number[0]);
        close(number[0]);
        number_ = said.substr(0, said.find('\n'));
    }
    ~Xvfb() {
        if (server_ > 0) {
            kill(server_, SIGTERM);
            waitpid(server_, nullptr, 0);
        }
    }
    Xvfb(const Xvfb &) = delete;
    Xvfb &operator=(const Xvfb &) = delete;

    const std::string &number() const { return number_; }  // empty when it did not start

  private:
    pid_t server_ = -1;
    std::string number_;
};

// Each test runs once on an X display and once on a Wayland compositor's name, with a runtime
// directory of its own, as a session manager makes it.
enum class Server { x11, wayland };

class Instance : public testing::TestWithParam<Server> {
  protected:
    void SetUp() override {
        ASSERT_EQ(chmod(runtime_dir_.path().c_str(), 0700), 0);
        keep("XDG_RUNTIME_DIR", runtime_dir_.path().c_str());
        if (GetParam() == Server::x11) {
            ASSERT_FALSE(xvfb_.number().empty()) << "Xvfb did not start";
            display_ = ":" + xvfb_.number();
            keep("DISPLAY", display_.c_str());
            keep("WAYLAND_DISPLAY", nullptr);
        } else {
            display_ = "instance-test-" + std::to_string(getpid());
            keep("DISPLAY", nullptr);
            keep("WAYLAND_DISPLAY", display_.c_str());
        }
    }

    void TearDown() override {
        kit::release_instance();
        for (const auto &[name, value] : saved_) {
            if (value.first) {
                setenv(name.c_str(), value.second.c_str(), 1);
            } else {
                unsetenv(name.c_str());
            }
        }
    }

    // Sets a variable for the test, to be put back after it.
    void keep(const char *name, const char *value) {
        const char *old = std::getenv(name);
        saved_.emplace_back(name, std::make_pair(old != nullptr, old != nullptr ? old : ""));
        if (value != nullptr) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }

    std::string where() const { return "on display " + display_; }

    const WorkDir runtime_dir_;
    const Xvfb xvfb_;
    std::string display_;
    std::vector<std::pair<std::string, std::pair<bool, std::string>>> saved_;
};

INSTANTIATE_TEST_SUITE_P(Servers, Instance, testing::Values(Server::x11, Server::wayland),
                         [](const testing::TestParamInfo<Server> &info) {
                             return info.param == Server::x11 ? "x11" : "wayland";
                         });

TEST_P(Instance, OfCopiesStartedAtOnceExactlyOneHoldsTheMark) {
    constexpr int kCopies = 8, kRounds = 20;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        int go[2], results[2], done[2];
        ASSERT_EQ(pipe(go), 0);
        ASSERT_EQ(pipe(results), 0);
        ASSERT_EQ(pipe(done), 0);
        std::vector<pid_t> copies;
        for (int i = 0; i < kCopies; ++i) {
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                close(go[1]);
                close(results[0]);
                close(done[1]);
                read_byte(go[0]);  // returns when the parent closes its end: all at once
                std::string detail;
                const char held = claim(detail) == kit::Claim::taken ? '1' : '0';
                if (write(results[1], &held, 1) != 1) {
                    _exit(1);
                }
                read_byte(done[0]);  // keeps the mark until every copy has tried
                _exit(0);
            }
            copies.push_back(child);
        }
        close(go[0]);
        close(results[1]);
        close(done[0]);
        close(go[1]);
        int holders = 0, refused = 0;
        for (int i = 0; i < kCopies; ++i) {
            const char result = read_byte(results[0]);
            holders += result == '1';
            refused += result == '0';
        }
        close(done[1]);
        close(results[0]);
        for (const pid_t child : copies) {
            int status = 0;
            waitpid(child, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        EXPECT_EQ(holders, 1);
        EXPECT_EQ(refused, kCopies - 1);
    }
}

TEST_P(Instance, CopyKilledWhileHoldingTheMarkLeavesNothingBehind) {
    Holder holder;
    ASSERT_EQ(holder.claim().claim, kit::Claim::taken);
    EXPECT_EQ(holder.claim().detail, "");
    std::string detail;
    EXPECT_EQ(claim(detail), kit::Claim::held) << "the mark is held by the child";
    EXPECT_EQ(detail, where());
    ASSERT_TRUE(WIFSIGNALED(holder.kill_now()));

    EXPECT_EQ(claim(detail), kit::Claim::taken) << detail;
    EXPECT_EQ(detail, "");
    kit::release_instance();
    EXPECT_EQ(claim(detail), kit::Claim::taken) << "released by its holder: " << detail;
}

// The X server answers for its display, whatever the environment around the copy says. (A
// Wayland client finds its compositor through XDG_RUNTIME_DIR: another one is another desktop.)
TEST_P(Instance, NoSpellingOfTheDisplayOrEnvironmentGetsPastTheMark) {
    if (GetParam() == Server::wayland) {
        GTEST_SKIP() << "X only";
    }
    Holder holder;
    ASSERT_EQ(holder.claim().claim, kit::Claim::taken) << holder.claim().detail;
    std::vector<std::string> spellings;
    for (const char *prefix : {":", ":+", "unix:", "unix/unix:", "unix/foo:"}) {
        spellings.push_back(prefix + xvfb_.number() + (prefix[1] == '\0' ? ".0" : ""));
    }
    std::vector<std::vector<std::pair<const char *, const char *>>> others = {
        {{"XDG_RUNTIME_DIR", nullptr}},
        {{"XDG_RUNTIME_DIR", "/tmp"}},
    };
    for (const std::string &spelling : spellings) {
        others.push_back({{"DISPLAY", spelling.c_str()}});
    }
    for (const auto &settings : others) {
        SCOPED_TRACE(testing::Message() << settings[0].first << "="
                                        << (settings[0].second ? settings[0].second : "(unset)"));
        const Outcome found = claim_in_child(settings);
        EXPECT_EQ(found.claim, kit::Claim::held) << found.detail;
        EXPECT_EQ(found.detail.rfind("on display ", 0), 0u) << found.detail;
    }
}

// Without an X server to ask the copy cannot know: it starts no window there, and says why.
TEST(InstanceOnX, DisplayThatCannotBeReachedRefusesTheStart) {
    const WorkDir runtime;
    const Outcome found =
        claim_in_child({{"DISPLAY", "localhost:999"}, {"WAYLAND_DISPLAY", nullptr}});
    EXPECT_EQ(found.claim, kit::Claim::unreachable);
    EXPECT_EQ(found.detail, "display localhost:999 cannot be opened");
}

// On Wayland the mark is a file, and only a runtime directory that is the user's alone holds it.
TEST(InstanceOnWayland, RuntimeDirectoryOpenToOthersLeavesTheCopyUnmarked) {
    const WorkDir runtime;
    ASSERT_EQ(chmod(runtime.path().c_str(), 0755), 0);
    const Outcome found = claim_in_child({{"DISPLAY", nullptr},
                                          {"WAYLAND_DISPLAY", "instance-test"},
                                          {"XDG_RUNTIME_DIR", runtime.path().c_str()}});
    EXPECT_EQ(found.claim, kit::Claim::unavailable);
    EXPECT_EQ(found.detail, "no private directory for the mark (XDG_RUNTIME_DIR " + runtime.path() +
                                " is not the user's alone)");
}

}  // namespace

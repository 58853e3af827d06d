// The single-instance mark: of copies claiming it at the same instant exactly one gets it; a
// copy killed while holding it leaves nothing that stops the next; every spelling of a display
// names one mark; and no other user can take the mark first.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "internal.h"
#include "test_support.h"

namespace {

// A display name no other test or program uses.
std::string test_display(const char *what) {
    return std::string("instance-test-") + what + "-" + std::to_string(getpid());
}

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

// What a claim said: '1' taken (or unmarked), '0' refused, then the note.
struct Claim {
    bool held = false;
    std::string note;
};

// Runs work in a child process and returns what it wrote to the pipe it is given.
std::string in_child(const std::function<void(int out)> &work) {
    int out[2];
    if (pipe(out) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return "";
    }
    const pid_t child = fork();
    if (child == 0) {
        close(out[0]);
        work(out[1]);
        _exit(0);
    }
    close(out[1]);
    const std::string text = read_all(out[0]);
    close(out[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    return text;
}

void report_claim(int out, const char *display) {
    std::string note;
    const bool held = kit::claim_instance(display, note);
    write_text(out, (held ? "1" : "0") + note);
}

Claim parse_claim(const std::string &text) {
    EXPECT_FALSE(text.empty()) << "the child said nothing";
    return {text.rfind('1', 0) == 0, text.empty() ? "" : text.substr(1)};
}

Claim claim_in_child(const char *display) {
    return parse_claim(in_child([display](int out) { report_claim(out, display); }));
}

// Binds the abstract socket name the mark once had; the socket, or -1.
int bind_old_mark(uid_t uid, const std::string &display) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const int length =
        std::snprintf(address.sun_path + 1, sizeof address.sun_path - 1, "message-kit/%u/%s",
                      static_cast<unsigned>(uid), display.c_str());
    if (fd >= 0 &&
        bind(fd, reinterpret_cast<const sockaddr *>(&address),
             static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// A copy in another process that holds the mark until it is destroyed.
class Holder {
  public:
    explicit Holder(const std::string &display) {
        int ready[2];
        if (pipe(ready) != 0) {
            ADD_FAILURE() << "pipe: " << std::strerror(errno);
            return;
        }
        child_ = fork();
        if (child_ == 0) {
            close(ready[0]);
            report_claim(ready[1], display.c_str());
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

    const Claim &claim() const { return claim_; }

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
    Claim claim_;
};

// Every test runs with a runtime directory of its own, as a session manager makes it.
class Instance : public testing::Test {
  protected:
    void SetUp() override {
        runtime_ = runtime_dir_.path();
        ASSERT_EQ(chmod(runtime_.c_str(), 0700), 0);
        const char *old = std::getenv("XDG_RUNTIME_DIR");
        had_runtime_ = old != nullptr;
        old_runtime_ = had_runtime_ ? old : "";
        setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    }

    void TearDown() override {
        kit::release_instance();
        if (had_runtime_) {
            setenv("XDG_RUNTIME_DIR", old_runtime_.c_str(), 1);
        } else {
            unsetenv("XDG_RUNTIME_DIR");
        }
    }

    const WorkDir runtime_dir_;
    std::string runtime_;
    bool had_runtime_ = false;
    std::string old_runtime_;
};

TEST_F(Instance, OfCopiesStartedAtOnceExactlyOneHoldsTheMark) {
    constexpr int kCopies = 8, kRounds = 20;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        const std::string display = test_display("race") + "-" + std::to_string(round);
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
                std::string note;
                const char held = kit::claim_instance(display.c_str(), note) ? '1' : '0';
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

TEST_F(Instance, CopyKilledWhileHoldingTheMarkLeavesNothingBehind) {
    const std::string display = test_display("killed");
    Holder holder(display);
    ASSERT_TRUE(holder.claim().held);
    EXPECT_EQ(holder.claim().note, "");
    std::string note;
    EXPECT_FALSE(kit::claim_instance(display.c_str(), note)) << "the mark is held by the child";
    EXPECT_EQ(note, "single instance: another copy runs on display " + display);
    ASSERT_TRUE(WIFSIGNALED(holder.kill_now()));

    EXPECT_TRUE(kit::claim_instance(display.c_str(), note)) << note;
    EXPECT_EQ(note, "");
    kit::release_instance();
    EXPECT_TRUE(kit::claim_instance(display.c_str(), note)) << "released by its holder: " << note;
}

TEST(CanonicalDisplay, EverySpellingOfOneDisplayIsOneName) {
    struct Case {
        const char *display;
        const char *canonical;
    };
    const Case cases[] = {
        {":60", ":60"},
        {":60.0", ":60"},
        {"unix:60", ":60"},
        {"unix/:60", ":60"},
        {":060", ":60"},
        {"unix:060.1", ":60"},
        {":0", ":0"},
        {":00", ":0"},
        {":61", ":61"},
        // Another host, or TCP to this one, may be another server.
        {"host:60", "host:60"},
        {"host:60.0", "host:60"},
        {"localhost:60", "localhost:60"},
        {"tcp/host:060", "tcp/host:60"},
        // Not an X display number: taken as it stands.
        {"wayland-0", "wayland-0"},
        {":x", ":x"},
        {":60.", ":60."},
        {"", ""},
        {nullptr, ""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(kit::canonical_display(c.display), c.canonical)
            << (c.display != nullptr ? c.display : "null");
    }
}

TEST_F(Instance, ASecondCopyIsRefusedUnderAnyNameOfTheSameDisplay) {
    Holder holder(":60");
    ASSERT_TRUE(holder.claim().held) << holder.claim().note;
    for (const char *other : {":60", ":60.0", "unix:60", "unix/:60", ":060"}) {
        const Claim claim = claim_in_child(other);
        EXPECT_FALSE(claim.held) << other;
        EXPECT_EQ(claim.note, "single instance: another copy runs on display :60") << other;
    }
    // Slashes in a name are no path: each mark is a file of the runtime directory.
    for (const char *other : {":61", "host:60", "", "tcp/host:60", "../:60"}) {
        const Claim claim = claim_in_child(other);
        EXPECT_TRUE(claim.held) << other;
        EXPECT_EQ(claim.note, "") << other;
    }
    int marks = 0;
    for (const auto &entry : std::filesystem::directory_iterator(runtime_)) {
        marks += entry.is_regular_file();
    }
    EXPECT_EQ(marks, 6);
}

// The old mark was an abstract socket named from the uid and display, which anyone could bind.
TEST_F(Instance, SocketOnTheOldAbstractNameDoesNotStopAClaim) {
    const std::string display = test_display("old-name");
    const int squatter = bind_old_mark(getuid(), display);
    ASSERT_GE(squatter, 0) << std::strerror(errno);
    std::string note;
    EXPECT_TRUE(kit::claim_instance(display.c_str(), note));
    EXPECT_EQ(note, "");
    close(squatter);
}

// Drops to uid and gid for good; false when this process may not.
bool become(uid_t uid, gid_t gid) {
    return setgroups(0, nullptr) == 0 && setgid(gid) == 0 && setuid(uid) == 0;
}

TEST_F(Instance, AnotherUserCannotHoldTheMark) {
    const passwd *nobody = getpwnam("nobody");
    if (nobody == nullptr) {
        GTEST_SKIP() << "no user nobody to play the other user";
    }
    const uid_t other_uid = nobody->pw_uid;
    const gid_t other_gid = nobody->pw_gid;
    const std::string display = test_display("squatted");
    const uid_t victim = getuid();
    // Where the mark lies, found by taking it once.
    std::string note;
    ASSERT_TRUE(kit::claim_instance(display.c_str(), note)) << note;
    kit::release_instance();
    std::vector<std::string> marks;
    for (const auto &entry : std::filesystem::directory_iterator(runtime_)) {
        marks.push_back(entry.path());
    }
    ASSERT_EQ(marks.size(), 1u);
    const std::string mark = marks[0];
    std::filesystem::remove(mark);

    // As the other user: make or lock the mark, and bind the old abstract name.
    int ready[2], done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    const pid_t squatter = fork();
    ASSERT_GE(squatter, 0);
    if (squatter == 0) {
        close(ready[0]);
        close(done[1]);
        if (!become(other_uid, other_gid)) {
            write_text(ready[1], std::string("S") + std::strerror(errno));
            _exit(0);
        }
        const int fd = open(mark.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        const bool locked = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
        const int error = errno;
        bind_old_mark(victim, display);
        write_text(ready[1], std::string(locked ? "L" : "F") + std::strerror(error));
        close(ready[1]);
        read_byte(done[0]);  // holds whatever it got until the claim below
        _exit(0);
    }
    close(ready[1]);
    close(done[0]);
    const std::string said = read_all(ready[0]);
    close(ready[0]);
    if (said.rfind('S', 0) == 0) {
        close(done[1]);
        waitpid(squatter, nullptr, 0);
        GTEST_SKIP() << "cannot become another user: " << said.substr(1);
    }
    EXPECT_EQ(said, "FPermission denied") << "the other user reached the mark";
    EXPECT_FALSE(std::filesystem::exists(mark));

    EXPECT_TRUE(kit::claim_instance(display.c_str(), note));
    EXPECT_EQ(note, "");
    close(done[1]);
    waitpid(squatter, nullptr, 0);
}

// Only a directory that is the user's alone holds the mark: XDG_RUNTIME_DIR when it is one,
// else /tmp/message-kit-UID, which anyone could have made first. Without either the copy runs
// unmarked, and nothing is made through a link another user left.
TEST_F(Instance, MarkGoesOnlyWhereNoOtherUserCanReach) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to play a user and another user (running as uid " << geteuid()
                     << ")";
    }
    // A user of the test's own, so that no real /tmp/message-kit-UID is in the way.
    const uid_t user = 40000 + static_cast<uid_t>(getpid() % 20000);
    const std::string shared = "/tmp/message-kit-" + std::to_string(user);
    ASSERT_FALSE(std::filesystem::exists(shared)) << shared << " is there already";
    const WorkDir base_dir;
    const std::string base = base_dir.path();
    // Removed however the test ends, so that no later run finds them in the way.
    struct Remover {
        std::vector<std::string> paths;
        ~Remover() {
            std::error_code ignored;
            for (const std::string &path : paths) {
                std::filesystem::remove_all(path, ignored);
            }
        }
    } const remover{{shared}};
    ASSERT_EQ(chmod(base.c_str(), 0755), 0);
    const auto make_dir = [](const std::string &path, uid_t owner, mode_t mode) {
        ASSERT_EQ(mkdir(path.c_str(), mode), 0) << path;
        ASSERT_EQ(chown(path.c_str(), owner, owner), 0);
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
    };
    // Where a link in /tmp leads: the user's own directory, which must stay empty.
    const std::string elsewhere = base + "/elsewhere";
    make_dir(elsewhere, user, 0700);
    const std::string run = base + "/run";
    const std::string display = test_display("where");

    struct Case {
        const char *name;
        std::string runtime;            // XDG_RUNTIME_DIR for the user; empty: unset
        std::function<void()> prepare;  // as root, before the claim
        std::string note;               // what the claim says
        std::string mark_in;            // where the mark is made; empty: nowhere
    };
    const std::string unmarked =
        "single instance: no private directory for the mark "
        "(XDG_RUNTIME_DIR is not set; " +
        shared;
    const std::string moved = "; the mark is in " + shared;
    const Case cases[] = {
        {"runtime directory", run, [&] { make_dir(run, user, 0700); }, "", run},
        {"runtime directory relative", "run", [] {},
         "single instance: XDG_RUNTIME_DIR run is not an absolute path" + moved, shared},
        {"runtime directory missing", run, [] {},
         "single instance: XDG_RUNTIME_DIR " + run + ": No such file or directory" + moved, shared},
        {"runtime directory another user's", run, [&] { make_dir(run, 0, 0755); },
         "single instance: XDG_RUNTIME_DIR " + run + " belongs to uid 0" + moved, shared},
        {"runtime directory open to its group", run, [&] { make_dir(run, user, 0750); },
         "single instance: XDG_RUNTIME_DIR " + run + " is open to its group or others (mode 0750)" +
             moved,
         shared},
        {"no runtime directory, /tmp's missing", "", [] {}, "", shared},
        {"no runtime directory, /tmp's the user's", "", [&] { make_dir(shared, user, 0700); }, "",
         shared},
        {"a link in /tmp", "", [&] { ASSERT_EQ(symlink(elsewhere.c_str(), shared.c_str()), 0); },
         unmarked + " is a symbolic link); running unmarked", ""},
        {"another user's directory in /tmp, open to all", "", [&] { make_dir(shared, 0, 0777); },
         unmarked + " belongs to uid 0); running unmarked", ""},
        {"the user's directory in /tmp open to others", "", [&] { make_dir(shared, user, 0755); },
         unmarked + " has mode 0755, not 0700); running unmarked", ""},
        {"a file in /tmp", "",
         [&] {
             std::FILE *file = std::fopen(shared.c_str(), "w");
             ASSERT_NE(file, nullptr);
             std::fclose(file);
         },
         unmarked + " is not a directory); running unmarked", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare();
        const std::string said = in_child([&](int out) {
            if (!become(user, user)) {
                write_text(out, std::string("S") + std::strerror(errno));
                return;
            }
            if (c.runtime.empty()) {
                unsetenv("XDG_RUNTIME_DIR");
            } else {
                setenv("XDG_RUNTIME_DIR", c.runtime.c_str(), 1);
            }
            report_claim(out, display.c_str());
        });
        if (said.rfind('S', 0) == 0) {
            GTEST_SKIP() << "cannot become another user: " << said.substr(1);
        }
        const Claim claim = parse_claim(said);
        EXPECT_TRUE(claim.held);
        EXPECT_EQ(claim.note, c.note);
        if (!c.mark_in.empty()) {
            struct stat status;
            ASSERT_EQ(lstat(c.mark_in.c_str(), &status), 0);
            EXPECT_TRUE(S_ISDIR(status.st_mode));
            EXPECT_EQ(status.st_uid, user);
            int marks = 0;
            for (const auto &entry : std::filesystem::directory_iterator(c.mark_in)) {
                marks += entry.is_regular_file();
            }
            EXPECT_EQ(marks, 1);
        }
        EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
        std::filesystem::remove_all(shared);
        std::filesystem::remove_all(run);
    }
}

}  // namespace

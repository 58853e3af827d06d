// The single-instance mark: of copies claiming it at the same instant exactly one gets it, and a
// copy killed while holding it leaves nothing that stops the next.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "internal.h"

namespace {

// A display name no other test or program uses.
std::string test_display(const char *what) {
    return std::string("instance-test-") + what + "-" + std::to_string(getpid());
}

char read_byte(int fd) {
    char byte = 0;
    return read(fd, &byte, 1) == 1 ? byte : '?';
}

TEST(Instance, OfCopiesStartedAtOnceExactlyOneHoldsTheMark) {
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
                const char held = kit::claim_instance(display.c_str()) ? '1' : '0';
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

TEST(Instance, CopyKilledWhileHoldingTheMarkLeavesNothingBehind) {
    const std::string display = test_display("killed");
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const char held = kit::claim_instance(display.c_str()) ? '1' : '0';
        if (write(ready[1], &held, 1) != 1) {
            _exit(1);
        }
        pause();
        _exit(0);
    }
    close(ready[1]);
    ASSERT_EQ(read_byte(ready[0]), '1');
    close(ready[0]);
    EXPECT_FALSE(kit::claim_instance(display.c_str())) << "the mark is held by the child";
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));

    EXPECT_TRUE(kit::claim_instance(display.c_str()));
    kit::release_instance();
    EXPECT_TRUE(kit::claim_instance(display.c_str())) << "released by its holder";
    kit::release_instance();
}

}  // namespace

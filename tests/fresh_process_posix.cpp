// fresh_process_posix.cpp — the fresh process is a fork; the bytes come back through a pipe.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include "fresh_process.h"

// Forks, lets the child run work and send its bytes down the pipe, and has the parent collect them
// until end of file. The pipe is emptied before waitpid, since a child with more bytes than the
// pipe holds blocks until they are read.
std::optional<std::string> in_fresh_process(const std::function<std::string()> &work) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) {
        throw std::runtime_error("no pipe");
    }
    // Otherwise the child would inherit unwritten stdio text and could print it again.
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) {
        throw std::runtime_error("no fork");
    }
    if (child == 0) {
        close(pipe_fds[0]);
        const std::string bytes = work();
        for (std::size_t at = 0; at < bytes.size();) {
            const ssize_t written = write(pipe_fds[1], bytes.data() + at, bytes.size() - at);
            if (written <= 0) {
                _exit(120);
            }
            at += static_cast<std::size_t>(written);
        }
        _exit(0);
    }
    // While the parent held a write end, its read loop would never meet end of file.
    close(pipe_fds[1]);
    std::string bytes;
    char buffer[4096];
    for (ssize_t got; (got = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) {
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    close(pipe_fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("the program's child process failed");
    }
    return bytes;
}

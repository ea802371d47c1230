// A program the guest tests start (quenzel-cli as installed, a shell line),
// with its output and errors on pipes that are read as it runs.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

struct VmChild {
    pid_t pid = -1;
    int outFd = -1;
    int errFd = -1;
    std::string out;
    std::string err;

    // Starts `words` (words[0] the program's path).
    explicit VmChild(const std::vector<std::string> &words)
    {
        int outEnds[2], errEnds[2];
        if (pipe(outEnds) != 0 || pipe(errEnds) != 0)
            return;
        pid = fork();
        if (pid == 0) {
            dup2(outEnds[1], 1);
            dup2(errEnds[1], 2);
            close(outEnds[0]);
            close(errEnds[0]);
            std::vector<std::string> copy = words;
            std::vector<char *> argv;
            for (std::string &w : copy)
                argv.push_back(&w[0]);
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(outEnds[1]);
        close(errEnds[1]);
        outFd = outEnds[0];
        errFd = errEnds[0];
        fcntl(outFd, F_SETFL, O_NONBLOCK);
        fcntl(errFd, F_SETFL, O_NONBLOCK);
    }

    // Reads what has come, waiting up to `ms` for more.
    void read(int ms)
    {
        pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
        if (poll(fds, 2, ms) <= 0)
            return;
        char buffer[4096];
        for (auto [fd, text] : {std::pair<int, std::string *>{outFd, &out}, {errFd, &err}}) {
            ssize_t got;
            while ((got = ::read(fd, buffer, sizeof buffer)) > 0)
                text->append(buffer, size_t(got));
        }
    }

    // Waits up to `ms` until `text` (out or err) holds `part`.
    bool waitFor(const std::string &text, const std::string &part, int ms)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (text.find(part) == std::string::npos && std::chrono::steady_clock::now() < end)
            read(50);
        return text.find(part) != std::string::npos;
    }

    // Waits for the program to end (up to `ms`, then kills it); returns its
    // exit code, or 128 + the signal that ended it.
    int finish(int ms)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        int status = 0;
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() >= end) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                break;
            }
            read(50);
        }
        read(0);
        close(outFd);
        close(errFd);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
};

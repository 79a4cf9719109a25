// The isolated package reader off Windows: a forked child reads the package and writes its
// answer into a pipe.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "packages/package_reader.h"

namespace prerq {
namespace {

long long NowMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

void WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = write(fd, text.data() + done, text.size() - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        done += static_cast<size_t>(written);
    }
}

}  // namespace

IsolatedRun ReadPackageIsolated(const std::filesystem::path& path, unsigned timeoutMs) {
    IsolatedRun run;
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) return run;
    const pid_t child = fork();
    if (child < 0) {
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        return run;
    }
    if (child == 0) {
        // A crash of the library ends this child plainly, whatever handlers the parent set up
        // (a sanitizer's or a fuzzer's would report it as their own).
        for (int fault : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) signal(fault, SIG_DFL);
        close(pipeEnds[0]);
        WriteAll(pipeEnds[1], EncodeReading(ReadPackageHere(path)));
        _exit(0);
    }
    close(pipeEnds[1]);

    const long long deadline = NowMs() + timeoutMs;
    bool timedOut = false;
    char buffer[4096];
    for (;;) {
        const long long left = deadline - NowMs();
        if (left <= 0) {
            timedOut = true;
            break;
        }
        pollfd readable{pipeEnds[0], POLLIN, 0};
        const int ready = poll(&readable, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) {
            timedOut = ready == 0;
            break;
        }
        const ssize_t got = read(pipeEnds[0], buffer, sizeof(buffer));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;  // the child closed its end: it is done
        run.output.append(buffer, static_cast<size_t>(got));
    }
    close(pipeEnds[0]);
    if (timedOut) kill(child, SIGKILL);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (timedOut) run.outcome = IsolatedRun::TimedOut;
    else if (WIFEXITED(status) && WEXITSTATUS(status) == 0) run.outcome = IsolatedRun::Finished;
    else run.outcome = IsolatedRun::Crashed;
    return run;
}

}  // namespace prerq

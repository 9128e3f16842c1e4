/*
 * Runs each lane as a forked child that waits on its own socket pair for a phase byte, runs the
 * job and answers with one byte. Shared must come before Start, since the children inherit the
 * mapping at the fork, at the same address. Run sends the phase to the lanes before it waits for
 * the first answer, so they work at the same time. A failed send or receive marks the workers
 * broken, and later phases are refused; byte 0 ends a lane.
 */
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <thread>

#include "replay/lanes.h"

namespace {

// MSG_NOSIGNAL turns a send to a lane that has died into an error; without it SIGPIPE would by
// default end the parent.
bool SendByte(int fd, char c) {
    for (;;) {
        const ssize_t n = send(fd, &c, 1, MSG_NOSIGNAL);
        if (n == 1) return true;
        if (n < 0 && errno == EINTR) continue;
        return false;
    }
}

// A read of 0 bytes means the other end is closed and counts as failure, which is how a lane
// notices that its parent has gone.
bool ReceiveByte(int fd, char* c) {
    for (;;) {
        const ssize_t n = read(fd, c, 1);
        if (n == 1) return true;
        if (n < 0 && errno == EINTR) continue;
        return false;
    }
}

}  // namespace

struct Lanes::Workers {
    bool broken = false;
    int sockets[64] = {};
    int pids[64] = {};
};

long Lanes::WriteSome(int fd, const char* data, size_t size) {
    for (;;) {
        const long n = static_cast<long>(write(fd, data, size));
        if (n >= 0 || errno != EINTR) return n;
    }
}

unsigned Lanes::Available() {
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : n;
}

char* Lanes::Shared(size_t bytes) {
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                   MAP_SHARED | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    shared_ = static_cast<char*>(p);
    sharedBytes_ = bytes;
    return shared_;
}

bool Lanes::Start(unsigned count, Job job, void* context) {
    if (workers_ == nullptr) workers_ = new Workers;
    if (count == 0 || count > sizeof workers_->pids / sizeof workers_->pids[0]) return false;
    job_ = job;
    context_ = context;
    std::fflush(nullptr);  // nothing buffered is written twice
    for (unsigned k = 0; k < count; ++k) {
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) break;
        const pid_t pid = fork();
        if (pid < 0) {
            close(pair[0]);
            close(pair[1]);
            break;
        }
        if (pid == 0) {
            // The lane: the parent's ends of the earlier lanes are not its to hold open.
            for (unsigned j = 0; j < k; ++j) close(workers_->sockets[j]);
            // Holding the parent's end here would keep this lane's own read from ever seeing the
            // close.
            close(pair[0]);
            char phase;
            while (ReceiveByte(pair[1], &phase) && phase != 0) {
                job_(context_, k, phase);
                if (!SendByte(pair[1], 1)) break;
            }
            _exit(0);  // no atexit work, no stdio flushed: the parent's alone
        }
        close(pair[1]);
        workers_->sockets[k] = pair[0];
        workers_->pids[k] = pid;
        count_ = k + 1;
    }
    if (count_ == count) return true;
    Stop();
    return false;
}

bool Lanes::Run(int phase) {
    // The phase travels as one char and 0 means stop, which leaves 1 to 127.
    if (workers_ == nullptr || workers_->broken || phase <= 0 || phase > 127) return false;
    for (unsigned k = 0; k < count_; ++k)
        if (!SendByte(workers_->sockets[k], static_cast<char>(phase))) workers_->broken = true;
    for (unsigned k = 0; k < count_; ++k) {
        char c;
        if (!workers_->broken && !ReceiveByte(workers_->sockets[k], &c)) workers_->broken = true;
    }
    return !workers_->broken;
}

bool Lanes::RunOne(unsigned lane, int phase) {
    if (workers_ == nullptr || workers_->broken || phase <= 0 || phase > 127 || lane >= count_)
        return false;
    char c;
    if (!SendByte(workers_->sockets[lane], static_cast<char>(phase)) ||
        !ReceiveByte(workers_->sockets[lane], &c))
        workers_->broken = true;
    return !workers_->broken;
}

Lanes::~Lanes() {
    Stop();
    delete workers_;
    if (shared_ != nullptr) munmap(shared_, sharedBytes_);
    shared_ = nullptr;
}

// The sockets are all closed before the first wait, so the lanes wind down together; waitpid then
// collects each child so that none stays a zombie.
void Lanes::Stop() {
    if (workers_ == nullptr) return;
    for (unsigned k = 0; k < count_; ++k) {
        SendByte(workers_->sockets[k], 0);
        close(workers_->sockets[k]);
    }
    for (unsigned k = 0; k < count_; ++k) {
        int status;
        while (waitpid(workers_->pids[k], &status, 0) < 0 && errno == EINTR) {
        }
    }
    count_ = 0;
}

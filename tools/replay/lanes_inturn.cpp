/*
 * Runs the lanes one after another in the calling process, so a job sees the caller's memory as it
 * is at that moment, and Run and RunOne return true once the jobs return.
 */
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "replay/lanes.h"

long Lanes::WriteSome(int fd, const char* data, size_t size) {
    for (;;) {
        const long n = static_cast<long>(write(fd, data, size));
        if (n >= 0 || errno != EINTR) return n;
    }
}

unsigned Lanes::Available() {
    return 1;
}

char* Lanes::Shared(size_t bytes) {
    // calloc gives the zeroed memory that callers count on, or null on failure.
    shared_ = static_cast<char*>(std::calloc(bytes, 1));
    sharedBytes_ = bytes;
    return shared_;
}

bool Lanes::Start(unsigned count, Job job, void* context) {
    job_ = job;
    context_ = context;
    count_ = count;
    return count > 0;
}

bool Lanes::Run(int phase) {
    for (unsigned k = 0; k < count_; ++k) job_(context_, k, phase);
    return true;
}

bool Lanes::RunOne(unsigned lane, int phase) {
    job_(context_, lane, phase);
    return true;
}

void Lanes::Stop() {
    count_ = 0;
}

Lanes::~Lanes() {
    Stop();
    std::free(shared_);
}

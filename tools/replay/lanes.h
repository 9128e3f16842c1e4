// Work spread over lanes that each hold their own copy of the core's globals (the plug-in's
// state): natively every lane is a process of its own, forked once at Start, so that no two
// pieces of a lap can ever share a global; elsewhere (the shipped preview, WebAssembly) the
// lanes run in turn in this process. Lanes see the parent's memory as it was at Start, and
// share only the memory of Shared: whatever a job reads that changes afterwards lives there.
#pragma once

#include <cstddef>

class Lanes {
  public:
    using Job = void (*)(void* context, unsigned lane, int phase);
    Lanes() = default;
    Lanes(const Lanes&) = delete;
    Lanes& operator=(const Lanes&) = delete;
    ~Lanes();  // ends the lanes and gives the memory back
    // `bytes` of memory every lane reads and writes, zeroed; null when it cannot be had.
    // Before Start, once.
    char* Shared(size_t bytes);
    // `count` lanes, each to run `job(context, lane, phase)` when asked. False when they cannot
    // be made (then Count is 0).
    bool Start(unsigned count, Job job, void* context);
    unsigned Count() const { return count_; }
    // Every lane's job for `phase` at once; returns when all have ended. False when a lane
    // ended without finishing (it is gone for good: Count stays, Run fails from then on).
    bool Run(int phase);
    // Lane `lane`'s job for `phase` alone, waited for.
    bool RunOne(unsigned lane, int phase);
    // write(2) of what it can of `data`, again when interrupted: bytes written, or -1 (errno).
    static long WriteSome(int fd, const char* data, size_t size);
    // Lanes this machine can run at once.
    static unsigned Available();

  private:
    void Stop();
    unsigned count_ = 0;
    Job job_ = nullptr;
    void* context_ = nullptr;
    char* shared_ = nullptr;
    size_t sharedBytes_ = 0;
    struct Workers;  // the lanes' own ends, where they have any (lanes_*.cpp)
    Workers* workers_ = nullptr;
};

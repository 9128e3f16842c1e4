// The tick flag between two threads, natively (built with ThreadSanitizer): one thread raises,
// the other consumes, round after round, and each side counts what it saw. A raise that lands
// between the consumer's read and its clear would be lost; with the flag's atomic exchange
// none is. --lossy swaps in a read-then-clear consumer, to show that the count sees a loss.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "control/tick_flag.h"

namespace {

volatile int32_t Flag = 0;
std::atomic<int> Pending{0};  // 1 from the end of a raise until the consumer has seen it
std::atomic<bool> Done{false};

bool LossyConsume(volatile int32_t* flag) {
    const bool was = __atomic_load_n(flag, __ATOMIC_SEQ_CST) != 0;
    for (volatile int spin = 0; spin < 20; ++spin) {
    }
    __atomic_store_n(flag, 0, __ATOMIC_SEQ_CST);
    return was;
}

}  // namespace

int main(int argc, char** argv) {
    long rounds = 1000000;
    bool lossy = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--lossy") == 0)
            lossy = true;
        else
            rounds = std::atol(argv[i]);
    }
    long raised = 0;
    std::thread raiser([&] {
        for (long r = 0; r < rounds; ++r) {
            // Waiting for the other side: yield, so that a machine with fewer cores than
            // spinning threads still hands over at once.
            while (Pending.load() != 0) std::this_thread::yield();
            RaiseTick(&Flag);
            ++raised;
            Pending.store(1);
        }
        Done.store(true);
    });
    long consumed = 0, empty = 0, lost = 0;
    for (;;) {
        const bool done = Done.load();
        const bool pending = Pending.load() != 0;
        if (done && !pending) break;
        const bool ticked = lossy ? LossyConsume(&Flag) : ConsumeTick(&Flag);
        if (ticked) {
            ++consumed;
            while (Pending.load() == 0) std::this_thread::yield();
            Pending.store(0);
        } else if (pending) {
            ++lost;  // raised before this consumption began, yet it saw nothing
            Pending.store(0);
        } else {
            ++empty;
            // The lossy self-check keeps spinning so a raise can land inside its window.
            if (!lossy) std::this_thread::yield();
        }
    }
    raiser.join();
    std::printf("tick-race: rounds=%ld raised=%ld consumed=%ld lost=%ld empty-consumptions=%ld%s\n",
                rounds, raised, consumed, lost, empty, lossy ? " (lossy consumer)" : "");
    if (lossy) return lost > 0 ? 0 : 1;  // the self-check must see losses
    return lost == 0 && consumed == raised && raised == rounds ? 0 : 1;
}

// A process's Direct3D 9 objects, as the render hosts ask for them, made twice over (as a game
// does that sets up its renderer again): prints "tries: N" for each, or "error: no Direct3D 9
// after N tries". side_by_side.sh starts many at once.
#include <cstdio>

#include "first_d3d9.h"

int main() {
    for (int round = 0; round < 2; ++round) {
        int tries = 0;
        IDirect3D9* d3d = FirstDirect3D9(&tries);
        if (!d3d) {
            std::printf("error: no Direct3D 9 after %d tries\n", tries);
            return 3;
        }
        d3d->Release();
        std::printf("tries: %d\n", tries);
    }
    return 0;
}

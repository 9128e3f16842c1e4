/*
 * Turns the way a camera update ended into a fixed lowercase word, a string literal the caller
 * must not free.
 */
#include "control/camera_update.h"

const char* UpdatePathName(UpdatePath path) {
    switch (path) {
        case UpdatePath::None:
            return "none";
        case UpdatePath::Pass:
            return "pass";
        case UpdatePath::Seed:
            return "seed";
        case UpdatePath::Held:
            return "held";
        case UpdatePath::Release:
            return "release";
        case UpdatePath::Control:
            return "control";
        case UpdatePath::Prime:
            return "prime";
        case UpdatePath::Jump:
            return "jump";
        case UpdatePath::Ticked:
            return "ticked";
        case UpdatePath::Unticked:
            return "unticked";
    }
    // Reached only by a value outside the enumerators; without a default case, compilers can warn
    // about an unhandled one.
    return "none";
}

// Placeholder until the kit lands; keeps the library non-empty.
#include "hookkit/hookkit.h"

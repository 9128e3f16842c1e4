/*
 * Both flags start lowered: an update before any tick is unticked.
 */
#include "control/tick_flag.h"

extern "C" {
volatile int32_t KrvTickFlagA = 0;
volatile int32_t KrvTickFlagB = 0;
}

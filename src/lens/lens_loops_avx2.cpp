// The lens's loops, with -mavx2 -mfma, called only on a CPU with both.
#include "lens_loops_kernel.h"

TARVOLIN_LENS_LOOPS_UNIT(avx2)

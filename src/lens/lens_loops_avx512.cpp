// The lens's loops, with -mavx512f, called only on a CPU with it.
#include "lens_loops_kernel.h"

TARVOLIN_LENS_LOOPS_UNIT(avx512)

// The lens's loops, built with the project's flags alone: the portable path,
// and every path where no other version is built.
#include "lens_loops_kernel.h"

TARVOLIN_LENS_LOOPS_UNIT(portable)

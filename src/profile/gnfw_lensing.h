// Forwards to gnfw_potential.h, the spherical potential's header under its
// old name, until src/lens includes the new one. To be removed then (it is
// not installed).
#ifndef TARVOLIN_GNFW_LENSING_H
#define TARVOLIN_GNFW_LENSING_H

#include "gnfw_potential.h"

#endif

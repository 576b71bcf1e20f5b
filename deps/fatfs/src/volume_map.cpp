// The volume-to-partition map: logical volumes 0 and 1 are partitions 1 and 2 of drive 0.
#include "ff.h"

extern "C" {

PARTITION VolToPart[FF_VOLUMES] = {{0, 1}, {0, 2}};

}  // extern "C"

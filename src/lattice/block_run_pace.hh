// The pace of the block runs of a Lattice call (Lattice_blocks.cc), which
// each call from outside starts afresh.
#ifndef VIRELOC_SRC_LATTICE_BLOCK_RUN_PACE_HH
#define VIRELOC_SRC_LATTICE_BLOCK_RUN_PACE_HH

namespace block_run_pace {
void reset();
}

#endif

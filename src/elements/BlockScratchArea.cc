#include "vireloc/elements/BlockScratchArea.hh"

#include "vireloc/elements/BlockScratch.hh"

namespace {
// Hundreds of KiB: each thread keeps the last one it released, so that the
// many short runs of the road take no fresh pages.
thread_local std::unique_ptr<BlockScratch> spare;
}  // namespace

BlockScratchArea::BlockScratchArea() : scratch(spare ? std::move(spare) : std::make_unique<BlockScratch>())
{
  scratch->reset();
}

BlockScratchArea::~BlockScratchArea()
{
  if (!spare)
    spare = std::move(scratch);
}

void BlockScratchArea::new_block() { scratch->reset(); }
void BlockScratchArea::slopes_changed() { scratch->rates_known = false; }

// The scratch area of one thread of the block road, handed from element to
// element of a run (BlockScratch, which the road does not look into).
#ifndef VIRELOC_ELEMENTS_BLOCKSCRATCHAREA_HH
#define VIRELOC_ELEMENTS_BLOCKSCRATCHAREA_HH

#ifndef SWIG
#include <memory>

struct BlockScratch;

class BlockScratchArea {
public:
  BlockScratchArea();
  ~BlockScratchArea();
  BlockScratchArea(const BlockScratchArea &) = delete;
  BlockScratchArea &operator=(const BlockScratchArea &) = delete;

  BlockScratch &get() { return *scratch; }
  // Other particles: nothing held is theirs.
  void new_block();
  // The particles' slopes were changed from outside the elements (a frame
  // change): their drift rates are to be found again.
  void slopes_changed();

private:
  std::unique_ptr<BlockScratch> scratch;
};
#endif

#endif

// Steps whose output does not depend on the bytes of their source, only on
// its size. A chain of them stores a file whole while every older version
// is still proved before the chain starts from it: the last step writes the
// newest version as plain literal chunks, each earlier step a stand-in of
// the size the next step expects (the size alone shapes how the next step's
// numbers are read).
#ifndef TRELVAN_MAKER_STANDALONE_STEP_H_
#define TRELVAN_MAKER_STANDALONE_STEP_H_

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "maker/step_planner.h"

namespace trelvan {

// A step that writes target as plain literal chunks and reads nothing from
// its source. False, with *error set, only on a fault of the maker.
bool MakeLiteralStep(std::span<const uint8_t> source, std::span<const uint8_t> target,
                     MadeStep* step, std::string* error);

// A step that writes output_size bytes made of its source's bytes (or of
// zeros when the source is empty), from any source of the same size; the
// bytes it writes from source go to *stand_in. False, with *error set, only
// on a fault of the maker.
bool MakeStandInStep(std::span<const uint8_t> source, uint32_t output_size, MadeStep* step,
                     std::vector<uint8_t>* stand_in, std::string* error);

}  // namespace trelvan

#endif  // TRELVAN_MAKER_STANDALONE_STEP_H_

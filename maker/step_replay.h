// An in-memory run of the delta decoder over one step, the way the applier
// runs it: the maker replays every step it writes and refuses to write one
// that does not rebuild the target exactly.
#ifndef TRELVAN_MAKER_STEP_REPLAY_H_
#define TRELVAN_MAKER_STEP_REPLAY_H_

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "maker/step_encoder.h"
#include "maker/stretches.h"

namespace trelvan {

// Decodes the streams over source into *output. output_size is the size the
// applier passes (it sizes the control numbers). False, with *error set,
// where the applier would stop with an error.
bool ReplayStep(std::span<const uint8_t> source, const StepParams& params,
                const StepStreams& streams, uint32_t output_size, std::vector<uint8_t>* output,
                std::string* error);

// Replays the step over source and checks that it rebuilds target exactly,
// without keeping its output (earlier output is read from target, which it
// equals up to there). The source bytes inside changed are read as their
// complement, as from a copy of the source that differs in every byte
// there. False, with *error set, where the applier would stop with an
// error or the output differs from target.
bool ReplayRebuilds(std::span<const uint8_t> source, const StepParams& params,
                    const StepStreams& streams, std::span<const uint8_t> target,
                    std::string* error, Unread changed = {});

}  // namespace trelvan

#endif  // TRELVAN_MAKER_STEP_REPLAY_H_

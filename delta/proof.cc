#include "delta/proof.h"

#include <vector>

#include "delta/checksum.h"

namespace trelvan {
namespace {

// A checksum that was read from a file in a known state.
struct ProvenChecksum {
  FileIdentity identity;
  SkipRange skip;
  uint32_t value;
};

std::vector<ProvenChecksum> g_proven;

}  // namespace

bool FileIsVersion(File* file, uint32_t size, SkipRange skip, uint32_t checksum) {
  if (FileSize(*file) != size) return false;
  FileIdentity identity;
  const bool known = IdentityOf(*file, &identity) && identity.size == FileSize(*file);
  if (known) {
    for (const ProvenChecksum& proven : g_proven) {
      if (proven.identity == identity && proven.skip.start == skip.start &&
          proven.skip.length == skip.length) {
        return proven.value == checksum;
      }
    }
  }
  uint32_t value;
  if (!RangeChecksumOf(file, static_cast<int32_t>(skip.start), static_cast<int32_t>(skip.length),
                       &value)) {
    return false;
  }
  if (known) g_proven.push_back({identity, skip, value});
  return value == checksum;
}

}  // namespace trelvan

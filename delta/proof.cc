#include "delta/proof.h"

#include <map>
#include <tuple>

#include "delta/checksum.h"
#include "delta/source_view.h"

namespace trelvan {
namespace {

// A checksum that was read from a file in a known state.
struct ProvenChecksum {
  FileIdentity identity;
  uint32_t value;
};

// By file (device and inode) and skip range, so that a look costs the same
// however many files were proven before.
using ProofKey = std::tuple<uint64_t, uint64_t, uint32_t, uint32_t>;
std::map<ProofKey, ProvenChecksum> g_proven;

}  // namespace

bool FileIsVersion(File* file, uint32_t size, SkipRange skip, uint32_t checksum) {
  SourceView view;
  OpenSourceView(file, &view);
  const bool is_version = SourceIsVersion(&view, size, skip, checksum);
  CloseSourceView(&view);
  return is_version;
}

bool SourceIsVersion(SourceView* view, uint32_t size, SkipRange skip, uint32_t checksum) {
  File* file = view->file;
  if (FileSize(*file) != size) return false;
  FileIdentity identity;
  const bool known = IdentityOf(*file, &identity) && identity.size == FileSize(*file);
  const ProofKey key{identity.device, identity.inode, skip.start, skip.length};
  if (known) {
    const auto proven = g_proven.find(key);
    if (proven != g_proven.end() && proven->second.identity == identity) {
      return proven->second.value == checksum;
    }
  }
  uint32_t value;
  if (!RangeChecksumThrough(view, static_cast<int32_t>(skip.start),
                            static_cast<int32_t>(skip.length), &value)) {
    return false;
  }
  if (known) g_proven[key] = {identity, value};
  return value == checksum;
}

}  // namespace trelvan

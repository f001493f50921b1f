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

// The key a file's proofs over skip are kept under.
ProofKey KeyOf(const FileIdentity& identity, SkipRange skip) {
  return ProofKey{identity.device, identity.inode, skip.start, skip.length};
}

// The file's identity, when the host can tell it and it is the file's
// now, and the key its proofs are kept under.
bool KnownIdentity(File* file, SkipRange skip, FileIdentity* identity, ProofKey* key) {
  const bool known = IdentityOf(*file, identity) && identity->size == FileSize(*file);
  *key = KeyOf(*identity, skip);
  return known;
}

// The checksum proven before of the file as it is now, if any.
const ProvenChecksum* ProvenBefore(const FileIdentity& identity, const ProofKey& key) {
  const auto proven = g_proven.find(key);
  if (proven == g_proven.end() || !(proven->second.identity == identity)) return nullptr;
  return &proven->second;
}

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
  ProofKey key;
  const bool known = KnownIdentity(file, skip, &identity, &key);
  if (known) {
    const ProvenChecksum* proven = ProvenBefore(identity, key);
    if (proven != nullptr) return proven->value == checksum;
  }
  uint32_t value;
  if (!RangeChecksumThrough(view, static_cast<int32_t>(skip.start),
                            static_cast<int32_t>(skip.length), &value)) {
    return false;
  }
  if (known) g_proven[key] = {identity, value};
  return value == checksum;
}

bool StartProof(SourceView* view, uint32_t size, SkipRange skip, uint32_t checksum,
                PendingProof* proof) {
  File* file = view->file;
  if (FileSize(*file) != size) return false;
  FileIdentity identity;
  ProofKey key;
  const bool known = KnownIdentity(file, skip, &identity, &key);
  if (known && ProvenBefore(identity, key) != nullptr) return false;
  proof->chunks = StartChunkedChecksum(file, static_cast<int32_t>(skip.start),
                                       static_cast<int32_t>(skip.length));
  if (proof->chunks == nullptr) return false;
  proof->view = view;
  proof->skip = skip;
  proof->checksum = checksum;
  proof->identity = identity;
  proof->known = known;
  return true;
}

bool FinishProof(PendingProof* proof) {
  uint32_t value;
  bool read = FinishChunkedChecksum(proof->chunks.get(), &value);
  proof->chunks.reset();
  if (!read) {
    read = RangeChecksumThrough(proof->view, static_cast<int32_t>(proof->skip.start),
                                static_cast<int32_t>(proof->skip.length), &value);
  }
  if (!read) return false;
  if (proof->known) g_proven[KeyOf(proof->identity, proof->skip)] = {proof->identity, value};
  return value == proof->checksum;
}

}  // namespace trelvan

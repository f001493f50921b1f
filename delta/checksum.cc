#include "delta/checksum.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "delta/source_view.h"
#include "platform/mapped_file.h"
#include "platform/terminal.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define TRELVAN_CRC_FOLDING 1
#endif

namespace trelvan {

namespace {

// Eight tables: entry i of table k is the register after shifting byte i
// and then k zero bytes through it. Table 0 is the usual byte table.
constexpr std::array<std::array<uint32_t, 256>, 8> MakeTables() {
  std::array<std::array<uint32_t, 256>, 8> tables{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t value = i;
    for (int bit = 0; bit < 8; ++bit) value = (value >> 1) ^ (0xEDB88320u & (0u - (value & 1)));
    tables[0][i] = value;
  }
  for (uint32_t i = 0; i < 256; ++i) {
    for (size_t k = 1; k < 8; ++k) {
      const uint32_t previous = tables[k - 1][i];
      tables[k][i] = (previous >> 8) ^ tables[0][previous & 0xFF];
    }
  }
  return tables;
}

constexpr auto kTables = MakeTables();

// Eight bytes at a time through the eight tables, the rest byte by byte.
uint32_t SlicedUpdate(uint32_t value, const uint8_t* data, size_t count) {
  for (; count >= 8; data += 8, count -= 8) {
    uint32_t low, high;
    memcpy(&low, data, 4);
    memcpy(&high, data + 4, 4);
    low ^= value;  // the register meets the first four bytes (little-endian host)
    value = kTables[7][low & 0xFF] ^ kTables[6][(low >> 8) & 0xFF] ^
            kTables[5][(low >> 16) & 0xFF] ^ kTables[4][low >> 24] ^
            kTables[3][high & 0xFF] ^ kTables[2][(high >> 8) & 0xFF] ^
            kTables[1][(high >> 16) & 0xFF] ^ kTables[0][high >> 24];
  }
  for (; count > 0; ++data, --count) value = kTables[0][(value ^ *data) & 0xFF] ^ (value >> 8);
  return value;
}

#if TRELVAN_CRC_FOLDING
// Below this many bytes the tables are as fast as folding.
constexpr size_t kFoldingMinimum = 64;

__attribute__((target("pclmul,sse4.1"))) inline __m128i Load(const uint8_t* at) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

// x carried 128 bits further (by the powers of x in k) and next added.
__attribute__((target("pclmul,sse4.1"))) inline __m128i Fold(__m128i x, __m128i k, __m128i next) {
  return _mm_xor_si128(
      _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

// The register over count bytes (at least 64, a multiple of 16) by folding
// 512 bits at a time with carry-less multiplication and a Barrett reduction
// at the end; the constants are powers of x modulo the reflected polynomial.
__attribute__((target("pclmul,sse4.1"))) uint32_t FoldingUpdate(uint32_t value,
                                                                 const uint8_t* data,
                                                                 size_t count) {
  alignas(16) static const uint64_t k1k2[] = {0x0154442bd4, 0x01c6e41596};
  alignas(16) static const uint64_t k3k4[] = {0x01751997d0, 0x00ccaa009e};
  alignas(16) static const uint64_t k5k0[] = {0x0163cd6124, 0x0000000000};
  alignas(16) static const uint64_t poly[] = {0x01db710641, 0x01f7011641};
  __m128i x1 = _mm_xor_si128(Load(data), _mm_cvtsi32_si128(static_cast<int>(value)));
  __m128i x2 = Load(data + 16);
  __m128i x3 = Load(data + 32);
  __m128i x4 = Load(data + 48);
  data += 64;
  count -= 64;
  __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(k1k2));
  for (; count >= 64; data += 64, count -= 64) {
    x1 = Fold(x1, k, Load(data));
    x2 = Fold(x2, k, Load(data + 16));
    x3 = Fold(x3, k, Load(data + 32));
    x4 = Fold(x4, k, Load(data + 48));
  }
  k = _mm_load_si128(reinterpret_cast<const __m128i*>(k3k4));
  x1 = Fold(x1, k, x2);
  x1 = Fold(x1, k, x3);
  x1 = Fold(x1, k, x4);
  for (; count >= 16; data += 16, count -= 16) x1 = Fold(x1, k, Load(data));

  // 128 bits to 64, then Barrett reduction to 32.
  __m128i x2b = _mm_clmulepi64_si128(x1, k, 0x10);
  const __m128i mask = _mm_setr_epi32(~0, 0, ~0, 0);
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x2b);
  k = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(k5k0));
  x2b = _mm_srli_si128(x1, 4);
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, mask), k, 0x00), x2b);
  k = _mm_load_si128(reinterpret_cast<const __m128i*>(poly));
  x2b = _mm_clmulepi64_si128(_mm_and_si128(x1, mask), k, 0x10);
  x2b = _mm_clmulepi64_si128(_mm_and_si128(x2b, mask), k, 0x00);
  x1 = _mm_xor_si128(x1, x2b);
  return static_cast<uint32_t>(_mm_extract_epi32(x1, 1));
}
#endif

// The product of a and b modulo the polynomial, both reflected: the top
// bit holds the coefficient of x^0, bit 0 that of x^31.
constexpr uint32_t MultiplyModulo(uint32_t a, uint32_t b) {
  uint32_t product = 0;
  for (uint32_t bit = 0x80000000u; bit != 0; bit >>= 1) {
    if (a & bit) product ^= b;
    b = (b >> 1) ^ (0xEDB88320u & (0u - (b & 1)));  // b times x
  }
  return product;
}

// Entry k is x^(2^k) modulo the polynomial: entry k + 3 carries a register
// over 2^k zero bytes.
constexpr std::array<uint32_t, 66> MakeSquaredPowers() {
  std::array<uint32_t, 66> powers{};
  powers[0] = 0x40000000u;  // x
  for (size_t k = 1; k < powers.size(); ++k) {
    powers[k] = MultiplyModulo(powers[k - 1], powers[k - 1]);
  }
  return powers;
}

constexpr auto kSquaredPowers = MakeSquaredPowers();

// The covered bytes of a range checksum, one after the other: the file's
// bytes [0, first_end), then [second_start, size).
struct CoveredBytes {
  int64_t first_end = 0;
  int64_t second_start = 0;
  int64_t count = 0;
};

// The covered bytes for a skip range that leaves the file in at most two
// spans in order; false for one that does not (it starts outside the file
// or has a negative length).
bool CoveredBytesOf(int64_t size, int64_t start, int64_t length, CoveredBytes* covered) {
  if (length == 0) {
    covered->first_end = covered->second_start = size;
  } else if (length > 0 && start >= 0 && start <= size) {
    covered->first_end = start;
    covered->second_start = std::min(size, start + length);
  } else {
    return false;
  }
  covered->count = covered->first_end + (size - covered->second_start);
  return true;
}

// A file with at least this many bytes to cover is checksummed in chunks
// of kMappedChunk bytes on up to kMappedThreads threads at once, each of
// which brings in its own part of the file. Where the view maps the file
// as one window, the chunks are read there, and that mapping stays for the
// reads that follow; a larger file is read by position, kChunkReadPiece
// bytes at a time into each thread's own buffer, so that the memory held
// stays bounded without mapping and unmapping pages, which costs more.
constexpr int64_t kSplitMappedMinimum = 4 << 20;
constexpr int64_t kMappedChunk = 1 << 20;
constexpr int kMappedThreads = 4;
constexpr int32_t kChunkReadPiece = 256 * 1024;

}  // namespace

// The covered bytes of a file in chunks, each taken by whichever thread
// comes to it first, its register started from 0. Shared with the helper
// threads, which may outlive the checksum when they start after every
// chunk has been taken (they then touch nothing else).
struct ChunkedChecksum {
  const uint8_t* data = nullptr;  // the file, mapped; or null:
  File* file = nullptr;           // the file, read by position
  std::atomic<bool> unread{false};  // a byte of it could not be read
  CoveredBytes covered;
  int64_t chunks = 0;
  std::vector<uint32_t> values;  // by chunk, once it is done
  std::atomic<int64_t> next{0};  // the first chunk no thread has taken
  std::mutex mutex;
  std::condition_variable chunk_done;
  int64_t done = 0;  // chunks done (under mutex)
  uint64_t failures_before = 0;  // MappedReadFailures() when it began
};

namespace {

// The chunk's covered bytes [from, to).
void ChunkBounds(const ChunkedChecksum& split, int64_t chunk, int64_t* from, int64_t* to) {
  *from = chunk * kMappedChunk;
  *to = std::min(split.covered.count, *from + kMappedChunk);
}

// value continued over the file's bytes [position, position + count):
// from its mapping, or read into buffer (of kChunkReadPiece bytes) piece by
// piece; a byte that cannot be read is noted in split->unread.
uint32_t ContinueOverFile(ChunkedChecksum* split, uint8_t* buffer, int64_t position,
                          int64_t count, uint32_t value) {
  if (split->data != nullptr) {
    return Crc32Update(value, split->data + position, static_cast<int32_t>(count));
  }
  for (int64_t done = 0; done < count;) {
    const int32_t piece = static_cast<int32_t>(std::min<int64_t>(kChunkReadPiece, count - done));
    if (ReadFileAt(split->file, buffer, piece, position + done) != piece) {
      split->unread = true;
      return value;
    }
    value = Crc32Update(value, buffer, piece);
    done += piece;
  }
  return value;
}

// The register over the chunk's covered bytes, started from 0.
uint32_t ChunkValue(ChunkedChecksum* split, uint8_t* buffer, int64_t chunk) {
  int64_t at, to;
  ChunkBounds(*split, chunk, &at, &to);
  const CoveredBytes& covered = split->covered;
  uint32_t value = 0;
  while (at < to) {
    const bool in_first = at < covered.first_end;
    const int64_t span_end = in_first ? std::min(to, covered.first_end) : to;
    const int64_t position = in_first ? at : at - covered.first_end + covered.second_start;
    value = ContinueOverFile(split, buffer, position, span_end - at, value);
    at = span_end;
  }
  return value;
}

void TakeMappedChunks(ChunkedChecksum* split) {
  std::unique_ptr<uint8_t[]> buffer;
  for (int64_t chunk; (chunk = split->next.fetch_add(1)) < split->chunks;) {
    if (split->data == nullptr && buffer == nullptr) buffer.reset(new uint8_t[kChunkReadPiece]);
    split->values[static_cast<size_t>(chunk)] = ChunkValue(split, buffer.get(), chunk);
    std::lock_guard<std::mutex> lock(split->mutex);
    ++split->done;
    split->chunk_done.notify_all();
  }
}

void HelpWithMappedChunks(std::shared_ptr<ChunkedChecksum> split) {
  TakeMappedChunks(split.get());
}

// Starts taking the covered bytes of the file mapped at data, or where data
// is null of file read by position, in chunks on up to helpers threads.
std::shared_ptr<ChunkedChecksum> StartChunks(const uint8_t* data, File* file,
                                             const CoveredBytes& covered, int helpers) {
  auto split = std::make_shared<ChunkedChecksum>();
  split->data = data;
  split->file = file;
  split->covered = covered;
  split->chunks = (covered.count + kMappedChunk - 1) / kMappedChunk;
  split->values.resize(static_cast<size_t>(split->chunks));
  split->failures_before = MappedReadFailures();
  // Helpers start with the breaks held, so that a break reaches this thread.
  HoldBreaks();
  try {
    for (int64_t i = 0; i < std::min<int64_t>(helpers, split->chunks); ++i) {
      std::thread(HelpWithMappedChunks, split).detach();
    }
  } catch (const std::system_error&) {
    // Fewer helpers, or none: the thread that finishes takes what they would have.
  }
  ReleaseBreaks();
  return split;
}

// Takes on this thread the chunks no helper has begun, waits for the
// others (never for a helper that has not begun one), and joins the
// chunks' registers in order. False when a byte could not be read
// meanwhile.
bool FinishChunks(ChunkedChecksum* split, uint32_t* value) {
  TakeMappedChunks(split);
  {
    std::unique_lock<std::mutex> lock(split->mutex);
    split->chunk_done.wait(lock, [split] { return split->done == split->chunks; });
  }
  if (split->unread || MappedReadFailures() != split->failures_before) return false;
  *value = 0xFFFFFFFFu;
  for (int64_t chunk = 0; chunk < split->chunks; ++chunk) {
    int64_t from, to;
    ChunkBounds(*split, chunk, &from, &to);
    *value = Crc32Join(*value, split->values[static_cast<size_t>(chunk)], to - from);
  }
  return true;
}

// The covered bytes of a file too large for one window of a view, when
// there are enough of them to be taken in chunks read by position; false
// where that is not so.
bool ReadForChunks(int64_t size, int64_t start, int64_t length, CoveredBytes* covered) {
  return size > kWholeMapLimit && CoveredBytesOf(size, start, length, covered) &&
         covered->count >= kSplitMappedMinimum;
}

// ChecksumSpan that also tells whether every byte of the span was read.
bool ChecksumSpanChecked(File* file, int64_t from, int64_t to, uint32_t* value) {
  if (to <= from) return true;
  SourceView view;
  OpenSourceView(file, &view);
  const bool read = ChecksumSourceSpan(&view, from, to, value);
  CloseSourceView(&view);
  return read;
}

// Both spans of the range checksum in one pass, through the view; false
// when a byte could not be read.
bool WholeRangeChecksumOfView(SourceView* view, int64_t start, int64_t length, uint32_t* value) {
  const int64_t size = view->size;
  *value = 0xFFFFFFFFu;
  if (length == 0) return ChecksumSourceSpan(view, 0, size, value);
  const bool first_read = ChecksumSourceSpan(view, 0, start, value);
  const bool second_read = ChecksumSourceSpan(view, start + length, size, value);
  return first_read && second_read;
}

// The range checksum of the view's file in chunks on several threads at
// once: through the view's one window, or, for a file it reads in blocks,
// read by position. False where the file is not taken so (too few bytes to
// cover, or it cannot be mapped so), or a byte could not be read; a mapped
// page that could not be read is zeros in the mapping now, so the view
// lets its windows go.
bool SplitChecksumOfView(SourceView* view, int64_t start, int64_t length, uint32_t* value) {
  CoveredBytes covered;
  std::shared_ptr<ChunkedChecksum> split;
  if (ReadForChunks(view->size, start, length, &covered)) {
    split = StartChunks(nullptr, view->file, covered, kMappedThreads - 1);
    return FinishChunks(split.get(), value);
  }
  const uint8_t* data = nullptr;
  if (CoveredBytesOf(view->size, start, length, &covered) &&
      covered.count >= kSplitMappedMinimum && (data = WholeMapping(view)) != nullptr) {
    split = StartChunks(data, nullptr, covered, kMappedThreads - 1);
    if (FinishChunks(split.get(), value)) return true;
    DropWindows(view);
  }
  return false;
}

// The range checksum through the view; false when a byte could not be
// read. A file with enough bytes to cover is taken in chunks on several
// threads at once, else (or when that fails) in one pass.
bool RangeChecksumOfView(SourceView* view, int64_t start, int64_t length, uint32_t* value) {
  return SplitChecksumOfView(view, start, length, value) ||
         WholeRangeChecksumOfView(view, start, length, value);
}

// Both spans of the range checksum, through one view of the file; false
// when a byte could not be read.
bool RangeChecksumChecked(File* file, int64_t start, int64_t length, uint32_t* value) {
  SourceView view;
  OpenSourceView(file, &view);
  const bool read = RangeChecksumOfView(&view, start, length, value);
  CloseSourceView(&view);
  return read;
}

}  // namespace

uint32_t Crc32Update(uint32_t value, const void* bytes, int32_t count) {
  if (count <= 0) return value;
  const auto* data = static_cast<const uint8_t*>(bytes);
  size_t left = static_cast<size_t>(count);
#if TRELVAN_CRC_FOLDING
  static const bool folding = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  if (folding && left >= kFoldingMinimum) {
    const size_t folded = left & ~size_t{15};
    value = FoldingUpdate(value, data, folded);
    data += folded;
    left -= folded;
  }
#endif
  return SlicedUpdate(value, data, left);
}

uint32_t Crc32Join(uint32_t front, uint32_t back, int64_t back_length) {
  size_t power = 3;  // 2^3 bits: one byte
  for (uint64_t bytes = back_length > 0 ? static_cast<uint64_t>(back_length) : 0; bytes != 0;
       bytes >>= 1, ++power) {
    if (bytes & 1) front = MultiplyModulo(kSquaredPowers[power], front);
  }
  return front ^ back;
}

uint32_t ChecksumSpan(File* file, int32_t from, int32_t to, uint32_t value) {
  ChecksumSpanChecked(file, from, to, &value);
  return value;
}

uint32_t RangeChecksum(File* file, int32_t skip_start, int32_t skip_length) {
  uint32_t value;
  RangeChecksumChecked(file, skip_start, skip_length, &value);
  return value;
}

bool RangeChecksumOf(File* file, int32_t skip_start, int32_t skip_length, uint32_t* value) {
  if (skip_length != 0 && (skip_start < 0 || skip_start > FileSize(*file))) return false;
  return RangeChecksumChecked(file, skip_start, skip_length, value);
}

bool RangeChecksumThrough(SourceView* view, int32_t skip_start, int32_t skip_length,
                          uint32_t* value) {
  if (skip_length != 0 && (skip_start < 0 || skip_start > view->size)) return false;
  return RangeChecksumOfView(view, skip_start, skip_length, value);
}

bool RangeChecksumMatches(File* file, int32_t skip_start, int32_t skip_length,
                          uint32_t expected) {
  uint32_t value;
  return RangeChecksumOf(file, skip_start, skip_length, &value) && value == expected;
}

RunningChecksum StartRunningChecksum(int32_t skip_start, int32_t skip_length) {
  RunningChecksum checksum;
  checksum.skip_start = skip_start;
  checksum.skip_end = int64_t{skip_start} + (skip_length > 0 ? skip_length : 0);
  checksum.negative_skip = skip_length < 0;
  return checksum;
}

namespace {

// Pieces shorter than this are gathered.
constexpr int32_t kShortPiece = 256;

// Takes the next count bytes of the file into the value, leaving out those
// in the skip range.
void Cover(RunningChecksum* checksum, const uint8_t* data, int64_t count) {
  const int64_t begin = checksum->covered;
  const int64_t end = begin + count;
  checksum->covered = end;
  // The part before the skip range, then the part behind it.
  const int64_t before = std::min(end, checksum->skip_start) - begin;
  if (before > 0) {
    checksum->value = Crc32Update(checksum->value, data, static_cast<int32_t>(before));
  }
  const int64_t behind_from = std::max(begin, checksum->skip_end);
  if (behind_from < end) {
    checksum->value = Crc32Update(checksum->value, data + (behind_from - begin),
                                  static_cast<int32_t>(end - behind_from));
  }
}

void CoverGathered(RunningChecksum* checksum) {
  Cover(checksum, checksum->gathered, checksum->size - checksum->covered);
}

}  // namespace

void AddToRunningChecksum(RunningChecksum* checksum, const void* bytes, int32_t count) {
  if (count <= 0) return;
  const auto* data = static_cast<const uint8_t*>(bytes);
  const int64_t gathered = checksum->size - checksum->covered;
  if (count < kShortPiece) {
    if (gathered + count > kRunningChecksumGather) CoverGathered(checksum);
    memcpy(checksum->gathered + (checksum->size - checksum->covered), data,
           static_cast<size_t>(count));
    checksum->size += count;
    return;
  }
  CoverGathered(checksum);
  checksum->size += count;
  Cover(checksum, data, count);
}

bool RunningChecksumMatches(const RunningChecksum& checksum, int64_t expected_size,
                            uint32_t expected_checksum, bool* matches) {
  if (checksum.negative_skip) return false;
  RunningChecksum whole = checksum;
  CoverGathered(&whole);
  const bool skipping = whole.skip_end != whole.skip_start;
  *matches = whole.size == expected_size &&
             !(skipping && (whole.skip_start < 0 || whole.skip_start > whole.size)) &&
             whole.value == expected_checksum;
  return true;
}

std::shared_ptr<ChunkedChecksum> StartChunkedChecksum(File* file, int32_t skip_start,
                                                      int32_t skip_length) {
  CoveredBytes covered;
  if (!ReadForChunks(FileSize(*file), skip_start, skip_length, &covered)) return nullptr;
  return StartChunks(nullptr, file, covered, kMappedThreads);
}

bool FinishChunkedChecksum(ChunkedChecksum* checksum, uint32_t* value) {
  return FinishChunks(checksum, value);
}

}  // namespace trelvan

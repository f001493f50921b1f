/*
 * Reads and writes whole blocks through the platform file calls, reporting one success flag.
 */
#include "delta/block_io.h"

namespace trelvan {

bool ReadBlock(File* file, void* data, int32_t count) {
  auto* bytes = static_cast<uint8_t*>(data);
  int32_t done = 0;
  while (done < count) {
    int32_t got = ReadFile(file, bytes + done, count - done);
    // A return of zero or less means end of file or an error; retrying would never end.
    if (got <= 0) return false;
    done += got;
  }
  return true;
}

bool WriteBlock(File* file, const void* data, int32_t count) {
  if (count <= 0) return true;
  return WriteFile(file, data, count);
}

int32_t MinLong(int32_t a, int32_t b) { return a < b ? a : b; }

int32_t MaxLong(int32_t a, int32_t b) { return a < b ? b : a; }

}  // namespace trelvan

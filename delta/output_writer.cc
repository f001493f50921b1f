/*
 * Writes output pieces to a file on a helper thread, or appends them to a memory buffer on the
 * caller's thread, with each piece first fed to an optional running checksum. WriteBehind hands
 * over one piece at a time through piece and piece_size under the mutex. Every public call first
 * waits in WaitForOutputWriter until that slot is empty, which keeps pieces in order. A failed
 * write sets failed, and every later call then returns false. Once a thread has started,
 * StopOutputWriter must join it before the writer is destroyed.
 */
#include "delta/output_writer.h"

#include <algorithm>
#include <cstring>
#include <system_error>

#include "delta/block_io.h"
#include "platform/terminal.h"

namespace trelvan {
namespace {

// Checksums and writes one piece; false when it could not be written.
bool Write(OutputWriter* writer, const uint8_t* data, int32_t count) {
  // The checksum takes each piece before any write, even when unwritten is set.
  if (writer->checksum != nullptr) AddToRunningChecksum(writer->checksum, data, count);
  if (writer->unwritten) return true;
  if (writer->memory != nullptr) {
    // With room 100 and 60 bytes held, a 41-byte piece fails and a 40-byte one fits; zero or
    // negative counts never fail.
    if (count > 0 && static_cast<size_t>(count) > writer->memory_room - writer->memory->size()) {
      return false;
    }
    writer->memory->insert(writer->memory->end(), data, data + std::max(count, 0));
    return true;
  }
  if (!WriteBlock(writer->file, data, count)) return false;
  if (writer->write_back) StartWriteBack(writer->file);
  return true;
}

void WriteHandedPieces(OutputWriter* writer) {
  std::unique_lock<std::mutex> lock(writer->mutex);
  for (;;) {
    // A handed-over piece is written before stopping takes effect, because the thread returns only
    // when piece is null.
    writer->changed.wait(lock, [writer] { return writer->piece != nullptr || writer->stopping; });
    if (writer->piece == nullptr) return;
    const uint8_t* data = writer->piece;
    const int32_t count = writer->piece_size;
    // Unlocked during the write so that StopOutputWriter can take the mutex without waiting for
    // disk I/O.
    lock.unlock();
    const bool written = Write(writer, data, count);
    lock.lock();
    if (!written) writer->failed = true;
    // Clearing piece wakes WaitForOutputWriter and the wait at the loop top.
    writer->piece = nullptr;
    writer->changed.notify_all();
  }
}

}  // namespace

void SetOutputWriter(File* file, RunningChecksum* checksum, bool write_back,
                     OutputWriter* writer) {
  writer->file = file;
  writer->checksum = checksum;
  writer->write_back = write_back;
}

void SetMemoryOutputWriter(std::vector<uint8_t>* memory, size_t room, OutputWriter* writer) {
  writer->memory = memory;
  writer->memory_room = room;
  memory->clear();
}

bool WaitForOutputWriter(OutputWriter* writer) {
  std::unique_lock<std::mutex> lock(writer->mutex);
  writer->changed.wait(lock, [writer] { return writer->piece == nullptr; });
  return !writer->failed;
}

bool WriteBehind(OutputWriter* writer, const uint8_t* data, int32_t count) {
  if (!WaitForOutputWriter(writer)) return false;
  if (writer->memory != nullptr) return WriteNow(writer, data, count);
  if (!writer->thread.joinable()) {
    // The thread starts with the breaks held, and so holds them for good:
    // breaks stay with the run (platform/terminal.h).
    HoldBreaks();
    try {
      writer->thread = std::thread(WriteHandedPieces, writer);
    } catch (const std::system_error&) {
      // No thread to be had: the piece is written here and now.
      ReleaseBreaks();
      return WriteNow(writer, data, count);
    }
    ReleaseBreaks();
  }
  std::lock_guard<std::mutex> lock(writer->mutex);
  writer->piece = data;
  writer->piece_size = count;
  writer->changed.notify_all();
  return true;
}

bool WriteNow(OutputWriter* writer, const uint8_t* data, int32_t count) {
  if (!WaitForOutputWriter(writer)) return false;
  if (!Write(writer, data, count)) writer->failed = true;
  return !writer->failed;
}

bool ReadBackOutput(OutputWriter* writer, uint8_t* bytes, int32_t count, int64_t position) {
  if (!WaitForOutputWriter(writer)) return false;
  if (writer->memory == nullptr) return ReadFileAt(writer->file, bytes, count, position) == count;
  // Reading 5 bytes at position 10 needs at least 15 bytes held.
  if (position < 0 || count < 0 || static_cast<size_t>(position) + count > writer->memory->size()) {
    return false;
  }
  memcpy(bytes, writer->memory->data() + position, static_cast<size_t>(count));
  return true;
}

void StopOutputWriter(OutputWriter* writer) {
  // No thread runs for memory output or after a failed thread start.
  if (!writer->thread.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(writer->mutex);
    writer->stopping = true;
    writer->changed.notify_all();
  }
  writer->thread.join();
}

}  // namespace trelvan

// Writing a step's output behind its decoding: each full piece is
// checksummed and written on a thread of its own while the decoder gathers
// the next one, so that neither waits for the other.
#ifndef TRELVAN_DELTA_OUTPUT_WRITER_H_
#define TRELVAN_DELTA_OUTPUT_WRITER_H_

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "delta/checksum.h"
#include "platform/file.h"

namespace trelvan {

struct OutputWriter {
  File* file = nullptr;
  RunningChecksum* checksum = nullptr;  // continued over every piece, if given
  bool write_back = false;              // the disk takes each piece at once
  bool unwritten = false;               // pieces are checksummed, not written
  // Where set, pieces are appended here instead of written to file, on the
  // caller's thread, and a piece that would take it past memory_room bytes
  // is a write that fails, as on a full disk.
  std::vector<uint8_t>* memory = nullptr;
  size_t memory_room = 0;
  std::thread thread;
  std::mutex mutex;
  std::condition_variable changed;
  const uint8_t* piece = nullptr;  // the piece handed over and not yet written
  int32_t piece_size = 0;
  bool failed = false;  // a piece could not be written
  bool stopping = false;
};

// Sets the writer on the output file, the checksum to continue (or null)
// and whether the disk is to start on each piece at once. No thread runs
// until the first piece is handed over.
void SetOutputWriter(File* file, RunningChecksum* checksum, bool write_back,
                     OutputWriter* writer);

// Sets the writer on memory instead of a file: see OutputWriter::memory.
void SetMemoryOutputWriter(std::vector<uint8_t>* memory, size_t room, OutputWriter* writer);

// Waits until the pieces handed over are written; false when one of them,
// or a piece written before, could not be.
bool WaitForOutputWriter(OutputWriter* writer);

// Waits for the pieces handed over, then hands over count bytes at data, to
// be checksummed and written after them. They must stay as they are until
// the next wait. False when an earlier piece could not be written. Where no
// thread can be started, the piece is written at once, as by WriteNow.
bool WriteBehind(OutputWriter* writer, const uint8_t* data, int32_t count);

// Checksums and writes count bytes at data on this thread, after the pieces
// handed over; false when they, or an earlier piece, could not be written.
bool WriteNow(OutputWriter* writer, const uint8_t* data, int32_t count);

// Reads count bytes of what was written at position, once the pieces
// handed over are written; false when fewer are there or they cannot be
// read.
bool ReadBackOutput(OutputWriter* writer, uint8_t* bytes, int32_t count, int64_t position);

// Waits for the pieces handed over and ends the thread.
void StopOutputWriter(OutputWriter* writer);

}  // namespace trelvan

#endif  // TRELVAN_DELTA_OUTPUT_WRITER_H_

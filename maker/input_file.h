// The bytes of an input file, mapped read-only instead of read into memory.
// While a PageRelease lives, the memory pages of the open inputs are given
// back to the host once they hold more than a budget, so that the memory a
// run holds for its inputs stays near the budget, not the files' sizes:
// inputs near 2 GiB cost little more than small ones. Pages are given back
// rarely, not all the time: each one given back is read again where it is
// used next, at the cost of a page fault.
#ifndef TRELVAN_MAKER_INPUT_FILE_H_
#define TRELVAN_MAKER_INPUT_FILE_H_

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <thread>

namespace trelvan {

class InputFile {
 public:
  InputFile() = default;
  InputFile(InputFile&& other) noexcept;
  InputFile& operator=(InputFile&& other) noexcept;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();

  // Maps the file at path, whose size the caller has taken, and watches the
  // mapping (lost_input.h). False, with errno set, when the host cannot map
  // it or no more inputs can be watched.
  bool Map(const std::string& path, size_t size);

  std::span<const uint8_t> bytes() const { return {data_, size_}; }
  size_t size() const { return size_; }

 private:
  void Close();

  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

// The memory the pages of mapped files may hold before the inputs' pages
// are given back.
inline constexpr size_t kInputPageBudget = size_t{256} << 20;

// Gives back the pages of every open input now.
void ReleaseInputPages();

// Gives back the pages of every open input when the pages of mapped files
// hold more than budget bytes (or the host cannot tell): a pass over the
// inputs calls it between pieces of its work.
void ReleaseInputPagesOver(size_t budget = kInputPageBudget);

// While one lives, a pass gives the pages back itself between its pieces
// and PageRelease leaves them alone, so that its threads do not read the
// same pages again.
class PassReleasesPages {
 public:
  PassReleasesPages();
  PassReleasesPages(const PassReleasesPages&) = delete;
  PassReleasesPages& operator=(const PassReleasesPages&) = delete;
  ~PassReleasesPages();
};

// Gives back the pages of the open inputs on a thread of its own, from its
// construction to its destruction, every few milliseconds as
// ReleaseInputPagesOver(budget) does, while no pass gives them back itself.
// What a run reads never depends on it.
class PageRelease {
 public:
  explicit PageRelease(size_t budget = kInputPageBudget);
  PageRelease(const PageRelease&) = delete;
  PageRelease& operator=(const PageRelease&) = delete;
  ~PageRelease();

  // Returns once the thread has made a whole round after the call: looked
  // at the memory the pages hold and given them back where that is due.
  void WaitForRound();

 private:
  std::mutex mutex_;
  std::condition_variable stop_signal_;
  std::condition_variable round_made_;
  bool stopping_ = false;
  uint64_t rounds_ = 0;
  std::thread thread_;
};

}  // namespace trelvan

#endif  // TRELVAN_MAKER_INPUT_FILE_H_

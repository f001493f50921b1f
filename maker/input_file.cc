#include "maker/input_file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <utility>
#include <vector>

#include "maker/lost_input.h"
#include "maker/maker_host.h"

namespace trelvan {

namespace {

// The passes that read the inputs whole look at the memory their pages hold
// themselves, piece by piece (ReleaseInputPagesOver); the others are looked
// at with this interval.
constexpr std::chrono::milliseconds kReleaseInterval{4};
// Pages are given back a slice at a time: threads that read the slice wait
// for no longer than it takes.
constexpr size_t kReleaseSlice = size_t{16} << 20;

// The mappings of the open inputs. A mapping is released only while it is
// listed, and unlisted before it is unmapped.
std::mutex open_mutex;
std::vector<std::span<const uint8_t>> open_inputs;

void List(std::span<const uint8_t> bytes) {
  std::lock_guard<std::mutex> lock(open_mutex);
  open_inputs.push_back(bytes);
}

void Unlist(const uint8_t* data) {
  std::lock_guard<std::mutex> lock(open_mutex);
  std::erase_if(open_inputs, [data](std::span<const uint8_t> bytes) { return bytes.data() == data; });
}

// The passes that give the pages back themselves, now.
std::atomic<int> releasing_passes{0};

}  // namespace

void ReleaseInputPages() {
  std::lock_guard<std::mutex> lock(open_mutex);
  for (std::span<const uint8_t> bytes : open_inputs) {
    for (size_t done = 0; done < bytes.size(); done += kReleaseSlice) {
      ReleaseMappedPages(bytes.data() + done, std::min(kReleaseSlice, bytes.size() - done));
    }
  }
}

void ReleaseInputPagesOver(size_t budget) {
  if (ResidentMappedBytes() > budget) ReleaseInputPages();
}

PassReleasesPages::PassReleasesPages() { ++releasing_passes; }

PassReleasesPages::~PassReleasesPages() { --releasing_passes; }

InputFile::InputFile(InputFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
  if (this != &other) {
    Close();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

InputFile::~InputFile() { Close(); }

bool InputFile::Map(const std::string& path, size_t size) {
  Close();
  if (size == 0) return true;
  const uint8_t* data = MapFile(path, size);
  if (data == nullptr) return false;
  if (!WatchInput({data, size}, path)) {
    UnmapFile(data, size);
    errno = EMFILE;
    return false;
  }
  data_ = data;
  size_ = size;
  List(bytes());
  return true;
}

void InputFile::Close() {
  if (data_ == nullptr) return;
  Unlist(data_);
  UnwatchInput(data_);
  UnmapFile(data_, size_);
  data_ = nullptr;
  size_ = 0;
}

PageRelease::PageRelease(size_t budget) {
  thread_ = std::thread([this, budget] {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_signal_.wait_for(lock, kReleaseInterval, [this] { return stopping_; })) {
      if (releasing_passes == 0) ReleaseInputPagesOver(budget);
      ++rounds_;
      round_made_.notify_all();
    }
  });
}

// A round holds mutex_ from its start to its end, so the first round to end
// after the count is read has begun after it.
void PageRelease::WaitForRound() {
  std::unique_lock<std::mutex> lock(mutex_);
  const uint64_t now = rounds_;
  round_made_.wait(lock, [this, now] { return rounds_ > now; });
}

PageRelease::~PageRelease() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  stop_signal_.notify_one();
  thread_.join();
}

}  // namespace trelvan

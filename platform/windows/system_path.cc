#include "platform/windows/system_path.h"

#include "platform/windows/wide_text.h"
#include "platform/windows/windows_api.h"

namespace trelvan {

namespace {

constexpr wchar_t kLongPrefix[] = L"\\\\?\\";
constexpr wchar_t kDevicePrefix[] = L"\\\\.\\";

bool StartsWith(const std::wstring& text, const wchar_t* prefix) {
  return text.compare(0, std::wstring(prefix).size(), prefix) == 0;
}

// The absolute form Win32 gives the path, or the path itself when the
// system cannot make one.
std::wstring FullPath(const std::wstring& path) {
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) return path;
    if (length < full.size()) {
      full.resize(length);
      return full;
    }
    full.resize(length);  // the size it needs, with its terminating NUL
  }
}

}  // namespace

std::wstring SystemPath(const std::string& host_path) {
  const std::wstring path = WideFromDos(host_path);
  if (path.empty() || StartsWith(path, kLongPrefix)) return path;
  const std::wstring full = FullPath(path);
  if (StartsWith(full, kLongPrefix) || StartsWith(full, kDevicePrefix)) return full;
  if (StartsWith(full, L"\\\\")) return std::wstring(kLongPrefix) + L"UNC\\" + full.substr(2);
  if (full.size() >= 2 && full[1] == L':') return kLongPrefix + full;
  return full;
}

}  // namespace trelvan

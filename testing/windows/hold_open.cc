// Holds a file open as another program would that does not let it be
// renamed or deleted meanwhile (as a running program holds its own file),
// until a line or the end comes on its standard input: hold_open FILE.
// Says "held" on standard output once it has the file.
#include <windows.h>

#include <cstdio>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return 2;
  HANDLE file = CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  std::puts("held");
  std::fflush(stdout);
  for (int key = 0; key != EOF && key != '\n';) key = std::getchar();
  CloseHandle(file);
  return 0;
}

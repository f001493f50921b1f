/*
 * Converts host paths to DOS syntax by turning each "/" into "\".
 */
#include "platform/path.h"

namespace trelvan {

std::string DosPathFromHost(const std::string& host_path) {
  std::string dos = host_path;
  for (char& c : dos) {
    if (c == '/') c = '\\';
  }
  return dos;
}

}  // namespace trelvan

#include "firma/host/env/env.h"

#include <cerrno>

namespace fl::host {

int ReadToEnd(Env& env, Handle file, std::string* text) {
  char buffer[4096];
  while (true) {
    size_t n = 0;
    int err = env.Read(file, buffer, sizeof buffer, &n);
    if (err == EINTR) continue;
    if (err != 0) return err;
    if (n == 0) return 0;
    text->append(buffer, n);
  }
}

int WriteAll(Env& env, Handle file, std::string_view bytes) {
  while (!bytes.empty()) {
    size_t n = 0;
    int err = env.Write(file, bytes.data(), bytes.size(), &n);
    if (err == EINTR) continue;
    if (err != 0) return err;
    if (n == 0) return EIO;
    bytes.remove_prefix(n);
  }
  return 0;
}

}  // namespace fl::host

/*
 * Repeats single Env calls until a whole job is done: reading to the end, writing every byte, or
 * deleting a tree, children before their directory.
 */
#include "firma/host/env/env.h"

#include <cerrno>

namespace fl::host {

int ReadToEnd(Env& env, Handle file, std::string* text) {
  char buffer[4096];
  while (true) {
    size_t n = 0;
    int err = env.Read(file, buffer, sizeof buffer, &n);
    if (err == EINTR) continue;
    // Bytes appended before the failure stay in *text.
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
    // Without this, a write that succeeds but takes nothing would repeat for ever.
    if (n == 0) return EIO;
    bytes.remove_prefix(n);
  }
  return 0;
}

int RemoveTree(Env& env, const std::string& path) {
  FileInfo info;
  int err = env.StatAt(Handle::kWorkingDirectory, path, false, &info);
  if (err == ENOENT) return 0;
  if (err != 0) return err;
  if (info.type != FileType::kDirectory) {
    err = env.Remove(Handle::kWorkingDirectory, path, false);
    // Another process may have removed it since StatAt.
    return err == ENOENT ? 0 : err;
  }
  std::vector<std::string> names;
  Handle dir = Handle::kNone;
  int first = env.OpenAt(Handle::kWorkingDirectory, path, OpenOptions{.directory = true}, &dir);
  if (first == 0) {
    first = env.List(dir, &names);
    (void)env.Close(dir);
  }
  // "/tmp/a" becomes "/tmp/a/"; a path already ending in a slash stays as it is.
  const std::string prefix = path.empty() || path.back() == '/' ? path : path + "/";
  for (const std::string& name : names) {
    err = RemoveTree(env, prefix + name);
    if (first == 0) first = err;
  }
  err = env.Remove(Handle::kWorkingDirectory, path, true);
  // Keeps an earlier error, which the failed removal of a directory still holding entries would
  // otherwise hide.
  if (first == 0 && err != ENOENT) first = err;
  return first;
}

}  // namespace fl::host

/*
 * Converts names between callers that use code page 852 and a target Env whose narrow names are
 * taken here as UTF-8. Each override turns its incoming names with Native and leaves the work to
 * the target; ReadLink and Canonical also bring the answer back through Library, and List converts
 * its entries one by one. Handles and the target's error codes pass through unchanged.
 */
#include "firma/host/env/cp852_env.h"

#include <cerrno>

#include "firma/common/cp852.h"

namespace fl::host {

namespace {

// The converted string is a temporary at each call below; it lives until the target's call
// returns, so the view passed on stays valid.
std::string Native(std::string_view name) { return Cp852ToUtf8(name); }

// A name the system gave, in code page 852; EILSEQ when code page 852 cannot write it.
int Library(std::string native, std::string* out) {
  std::optional<std::string> text = Utf8ToCp852Exact(native);
  if (!text) return EILSEQ;
  *out = std::move(*text);
  return 0;
}

}  // namespace

int Cp852NamesEnv::OpenAt(Handle dir, std::string_view name, const OpenOptions& options,
                          Handle* out) {
  return target().OpenAt(dir, Native(name), options, out);
}

int Cp852NamesEnv::OpenBeneath(Handle dir, std::string_view relative, const OpenOptions& options,
                               Handle* out) {
  return target().OpenBeneath(dir, Native(relative), options, out);
}

int Cp852NamesEnv::OpenPath(std::string_view path, const OpenOptions& options, Handle* out) {
  return target().OpenPath(Native(path), options, out);
}

int Cp852NamesEnv::StatAt(Handle dir, std::string_view relative, bool follow_link, FileInfo* info) {
  return target().StatAt(dir, Native(relative), follow_link, info);
}

int Cp852NamesEnv::List(Handle dir, std::vector<std::string>* names) {
  std::vector<std::string> native;
  int err = target().List(dir, &native);
  // Runs before err is returned: a failing List may already have appended names, and these reach
  // the caller too.
  for (std::string& name : native) {
    std::optional<std::string> text = Utf8ToCp852Exact(name);
    if (text) names->push_back(std::move(*text));
  }
  return err;
}

int Cp852NamesEnv::MakeDirectory(Handle dir, std::string_view name, uint32_t mode) {
  return target().MakeDirectory(dir, Native(name), mode);
}

int Cp852NamesEnv::Rename(Handle from_dir, std::string_view from, Handle to_dir,
                          std::string_view to, bool replace) {
  return target().Rename(from_dir, Native(from), to_dir, Native(to), replace);
}

int Cp852NamesEnv::ReplaceFile(Handle dir, std::string_view replacement, std::string_view target,
                               Handle* held) {
  // The parameter target hides the member function of that name, hence the qualified call.
  return EnvWrapper::target().ReplaceFile(dir, Native(replacement), Native(target), held);
}

int Cp852NamesEnv::Remove(Handle dir, std::string_view name, bool directory) {
  return target().Remove(dir, Native(name), directory);
}

int Cp852NamesEnv::ReadLink(Handle dir, std::string_view relative, std::string* target) {
  std::string native;
  int err = EnvWrapper::target().ReadLink(dir, Native(relative), &native);
  // Returns before the conversion, so that *target is written only on success.
  if (err != 0) return err;
  return Library(std::move(native), target);
}

int Cp852NamesEnv::Canonical(std::string_view path, std::string* canonical) {
  std::string native;
  int err = target().Canonical(Native(path), &native);
  if (err != 0) return err;
  return Library(std::move(native), canonical);
}

Env& Cp852Env() {
  // Initialised once, at the first call, even when several threads make it together.
  static Cp852NamesEnv env(Env::Default());
  return env;
}

}  // namespace fl::host

// An Env for a caller whose names are library texts in code page 852: a name is turned into the
// system's narrow name on its way in, and the names the system gives back (a canonical path, a
// link's text, a directory's entries) into code page 852. A directory entry that code page 852
// cannot write is out of the library's reach and is not listed; a link's text or a canonical
// path that it cannot write fails with EILSEQ.
//
// Thread safety: as its target's.
#pragma once

#include "firma/host/env/env.h"

namespace fl::host {

class Cp852NamesEnv : public EnvWrapper {
 public:
  explicit Cp852NamesEnv(Env& target) : EnvWrapper(target) {}

  int OpenAt(Handle dir, std::string_view name, const OpenOptions& options, Handle* out) override;
  int OpenBeneath(Handle dir, std::string_view relative, const OpenOptions& options,
                  Handle* out) override;
  int OpenPath(std::string_view path, const OpenOptions& options, Handle* out) override;
  int StatAt(Handle dir, std::string_view relative, bool follow_link, FileInfo* info) override;
  int List(Handle dir, std::vector<std::string>* names) override;
  int MakeDirectory(Handle dir, std::string_view name, uint32_t mode) override;
  int Rename(Handle from_dir, std::string_view from, Handle to_dir, std::string_view to,
             bool replace) override;
  int ReplaceFile(Handle dir, std::string_view replacement, std::string_view target,
                  Handle* held) override;
  int Remove(Handle dir, std::string_view name, bool directory) override;
  int ReadLink(Handle dir, std::string_view relative, std::string* target) override;
  int Canonical(std::string_view path, std::string* canonical) override;
};

// The running system's Env for names in code page 852 (Cp852NamesEnv over Env::Default()).
Env& Cp852Env();

}  // namespace fl::host

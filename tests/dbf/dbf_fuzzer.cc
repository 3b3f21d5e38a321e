// libFuzzer target: opening and reading a table, a filter scan over it, and a structure
// update of it, on whatever bytes the file holds. Every outcome must be a value or an
// error of the host, never a crash or an out-of-bounds read.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "firma/common/error.h"
#include "firma/host/dbf/dbf_backend.h"

namespace {

struct Fixture {
  std::string root;
  std::string year;
  std::string file;
  std::unique_ptr<fl::host::Backend> backend;

  Fixture() {
    char pattern[] = "/tmp/firma-dbf-fuzz-XXXXXX";
    root = ::mkdtemp(pattern);
    year = root + "/2024";
    ::mkdir(year.c_str(), 0700);
    file = year + "/magazyn.dbf";
    fl::host::dbf::DbfOptions options;
    options.root = root;
    options.data_dir = year;
    options.lock_wait = std::chrono::milliseconds(0);
    backend = fl::host::dbf::NewDbfBackend(options);
  }
};

void Write(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
}

// A damaged table is refused at the open: an error, as for a damaged record.
void Scan(fl::host::Backend& backend) {
  try {
    std::unique_ptr<fl::host::Cursor> c = backend.Open("MAGAZYN").cursor;
    if (!c) return;
    for (int n = 0; n < 2000 && !c->Eof(); ++n) {
      for (size_t i = 0; i < c->columns().size(); ++i) c->Get(int(i));
      c->Skip();
    }
  } catch (const fl::ErrorException&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Fixture* fixture = new Fixture();
  Write(fixture->file, data, size);
  Scan(*fixture->backend);
  try {
    fixture->backend->Exists("#SELECT * FROM MAGAZYN WHERE MAGAZYN='GL'");
  } catch (const fl::ErrorException&) {
  }
  try {
    fixture->backend->UpdateStructure(fixture->year + "\\MAGAZYN");
    Scan(*fixture->backend);
  } catch (const fl::ErrorException&) {
  }
  return 0;
}

// A model of what a disk keeps, for tests that play a power loss. A file layer (an Env of the
// DBF store, a VFS of SQLite) runs every call on the real file system and tells
// the model what changed: a write, a truncation, a sync, a file or directory created, renamed
// or removed. The model keeps, per file, what is synced and the writes since in their order,
// and per directory its synced entries and the entries created, renamed or removed since.
// From that it writes out the disk as a power loss at any earlier point would leave it: what
// was synced, and of the rest none, all, or an ordered prefix and a seeded random choice.
//
// The model keeps a write whole or drops it whole: a write is not torn within itself.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace fl::testing {

// What a power loss keeps of the changes that were not synced.
struct Survivors {
  enum class Kind { kNone, kAll, kSome };
  Kind kind = Kind::kNone;
  // kSome: the first of them in order, a share the seed picks, then each of the rest by
  // the toss of a coin.
  uint32_t seed = 0;
};
std::string Describe(const Survivors& survivors);

class SimulatedDisk {
 public:
  // What lies under `root` (a canonical path) now is taken as synced.
  explicit SimulatedDisk(std::string root);
  SimulatedDisk(const SimulatedDisk&) = delete;
  SimulatedDisk& operator=(const SimulatedDisk&) = delete;

  const std::string& root() const { return root_; }

  // The file layer's reports, each made after the real call succeeded. Paths are absolute;
  // what lies outside the root is not modelled (-1). A path the model does not know of is a
  // failure of the test.
  //
  // A file or directory opened: its node, to name it in later calls. `created`: the call made
  // it (O_CREAT on a missing file).
  int Opened(const std::string& path, bool created);
  void Wrote(int node, uint64_t offset, std::string_view bytes);
  void Truncated(int node, uint64_t size);
  // fsync or fdatasync of a file: its writes are kept; of a directory: its entries are.
  void Synced(int node);
  // The directory holding `path`, synced.
  void SyncedDirectoryOf(const std::string& path);
  void MadeDirectory(const std::string& path);
  // Within one directory: another is a failure of the test.
  void Renamed(const std::string& from, const std::string& to);
  void Removed(const std::string& path);
  // Whether the path names a file or directory now (in the model).
  bool Exists(const std::string& path) const;

  // What the run has reported done: asked whenever a file layer has just released what held
  // a change in the making (Released) and none holds another (Busy); a change made from then
  // on is made with this many done. What the run reports while a change is being made may
  // not be stored yet, and is asked for again at the next release.
  void set_done(std::function<size_t()> done) { done_ = std::move(done); }
  // Whether a file layer holds a change in the making: a lock of a record, a write
  // transaction.
  void Busy(int layer, bool busy);
  // Called by a file layer that has just released such a hold.
  void Released();

  // The changes made so far; a power loss "at" change k comes before it.
  size_t changes() const { return ops_.size(); }
  // What the run had reported done when change `cut` was made (the whole run's at changes()).
  size_t DoneAt(size_t cut) const;
  // The writes told of the file at `path` (as it is named now): none where the file layers
  // were passed by.
  size_t WritesTo(const std::string& path) const;
  // A short text of change `cut`, for messages ("write 28 at 188 of 2024/WPISY.dbf").
  std::string DescribeChange(size_t cut) const;

  // The disk as a power loss just before change `cut` would leave it, with the survivors of
  // what was not synced, written into `into` (a directory that does not exist yet).
  void WriteOut(size_t cut, const Survivors& survivors, const std::string& into) const;

 private:
  struct Node {
    bool directory = false;
    std::string data;
    std::map<std::string, int> entries;
  };
  struct Op {
    enum class Kind { kWrite, kTruncate, kSync, kLink, kUnlink, kRename };
    Kind kind = Kind::kWrite;
    int node = -1;  // the file written, truncated or synced; the directory changed
    std::string name;
    std::string to;   // kRename: the new name, in the same directory
    int target = -1;  // kLink: the node linked
    uint64_t offset = 0;
    std::string bytes;
    size_t done = 0;
  };
  struct State;

  // The node of the path's directory and the path's last part; -1 outside the root.
  int Parent(const std::string& path, std::string* name) const;
  int Lookup(const std::string& path) const;
  bool Inside(const std::string& path) const;
  static Op MakeOp(Op::Kind kind, int node);
  void Record(Op op);
  void Snapshot(int node, const std::string& path);
  std::string PathOf(int node) const;

  std::string root_;
  // The nodes as they were when the model began, synced; and the entries as they are now, to
  // find paths by.
  std::vector<Node> initial_;
  std::vector<std::map<std::string, int>> now_;
  std::vector<bool> is_directory_;
  std::vector<std::string> names_;  // each node's last known path, for messages
  std::vector<Op> ops_;
  std::function<size_t()> done_;
  size_t done_now_ = 0;
  std::map<int, bool> busy_;
};

}  // namespace fl::testing

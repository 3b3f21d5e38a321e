// The simulated disk:
//   SimulatedDisk        the nodes taken from the real file system, and the log of changes
//   Opened ... Removed   the file layers' reports, each a change of the log
//   Released, DoneAt     what the run had reported done at each change
//   WriteOut             the log replayed up to a cut: synced changes kept, the rest chosen,
//                        the tree written out
#include "firma/tests/support/simulated_disk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>

namespace fl::testing {

namespace fs = std::filesystem;

std::string Describe(const Survivors& survivors) {
  switch (survivors.kind) {
    case Survivors::Kind::kNone:
      return "nothing unsynced kept";
    case Survivors::Kind::kAll:
      return "everything unsynced kept";
    case Survivors::Kind::kSome:
      // The seed in the text is enough to repeat the same choice at the same cut.
      return "some unsynced kept (seed " + std::to_string(survivors.seed) + ")";
  }
  return "";
}

// The root has no parent and becomes node 0, where Lookup and WriteOut start.
SimulatedDisk::SimulatedDisk(std::string root) : root_(std::move(root)) { Snapshot(-1, root_); }

// Takes in the path and, for a directory, everything below it. A node's number is its index in
// initial_, now_, is_directory_ and names_ alike, so the four must grow together.
void SimulatedDisk::Snapshot(int parent, const std::string& path) {
  const int node = int(initial_.size());
  Node n;
  // The status is that of a link itself, so a symbolic link to a directory is not descended into.
  n.directory = fs::is_directory(fs::symlink_status(path));
  if (!n.directory) {
    std::ifstream in(path, std::ios::binary);
    n.data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  initial_.push_back(n);
  now_.emplace_back();
  is_directory_.push_back(n.directory);
  names_.push_back(path);
  if (parent >= 0) {
    const std::string name = fs::path(path).filename().string();
    // The entry goes into both maps because what is found here counts as synced; entries made
    // later go into now_ and the log only.
    initial_[size_t(parent)].entries[name] = node;
    now_[size_t(parent)][name] = node;
  }
  if (!n.directory) return;
  std::vector<std::string> children;
  for (const fs::directory_entry& e : fs::directory_iterator(path)) {
    children.push_back(e.path().string());
  }
  // Directory iteration has no set order; sorting gives the same tree the same node numbers in
  // each run.
  std::sort(children.begin(), children.end());
  for (const std::string& child : children) Snapshot(node, child);
}

// Only the directory has to be known, not the path itself, so this serves files about to be
// created. The name is filled in even when the result is -1.
int SimulatedDisk::Parent(const std::string& path, std::string* name) const {
  fs::path p(path);
  *name = p.filename().string();
  std::string dir = p.parent_path().string();
  return Lookup(dir);
}

// The slash after the root is checked so that, with root /t/db, the path /t/db2 is outside.
bool SimulatedDisk::Inside(const std::string& path) const {
  return path == root_ || (path.size() > root_.size() &&
                           path.compare(0, root_.size(), root_) == 0 && path[root_.size()] == '/');
}

int SimulatedDisk::Lookup(const std::string& path) const {
  if (path == root_) return 0;
  if (!Inside(path)) return -1;
  int node = 0;
  std::string rest = path.substr(root_.size() + 1);
  size_t at = 0;
  // Walks the current entries one part at a time: below the root, "a//b" gives "a", an empty part
  // that is skipped, and "b". After the last part the position passes the end, which stops the
  // loop.
  while (at <= rest.size()) {
    size_t slash = rest.find('/', at);
    std::string part = rest.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
    at = slash == std::string::npos ? rest.size() + 1 : slash + 1;
    if (part.empty() || part == ".") continue;
    auto it = now_[size_t(node)].find(part);
    if (it == now_[size_t(node)].end()) return -1;
    node = it->second;
  }
  return node;
}

bool SimulatedDisk::Exists(const std::string& path) const { return Lookup(path) >= 0; }

SimulatedDisk::Op SimulatedDisk::MakeOp(Op::Kind kind, int node) {
  Op op;
  op.kind = kind;
  op.node = node;
  return op;
}

// The change is stamped with the count taken at the last release, not with one asked for now. Its
// index in the log is the number that cuts refer to.
void SimulatedDisk::Record(Op op) {
  op.done = done_now_;
  ops_.push_back(std::move(op));
}

int SimulatedDisk::Opened(const std::string& path, bool created) {
  std::string name;
  int parent = Parent(path, &name);
  if (!created) {
    int node = Lookup(path);
    // Outside the root is not modelled; inside, every file is known.
    if (node < 0 && Inside(path)) ADD_FAILURE() << "the simulated disk does not know " << path;
    if (node >= 0) names_[size_t(node)] = path;
    return node;
  }
  if (parent < 0) return -1;
  const int node = int(initial_.size());
  initial_.push_back(Node{});
  now_.emplace_back();
  is_directory_.push_back(false);
  names_.push_back(path);
  // Only now_ gets the entry. In initial_ the node is empty and hangs nowhere, so WriteOut reaches
  // it only if the link below is kept.
  now_[size_t(parent)][name] = node;
  // The link belongs to the parent directory, so a sync of that directory makes it last; syncing
  // the file alone keeps its bytes but not its name.
  Op op = MakeOp(Op::Kind::kLink, parent);
  op.name = name;
  op.target = node;
  Record(std::move(op));
  return node;
}

void SimulatedDisk::MadeDirectory(const std::string& path) {
  std::string name;
  int parent = Parent(path, &name);
  if (parent < 0) return;
  const int node = int(initial_.size());
  Node n;
  n.directory = true;
  initial_.push_back(n);
  now_.emplace_back();
  is_directory_.push_back(true);
  names_.push_back(path);
  now_[size_t(parent)][name] = node;
  Op op = MakeOp(Op::Kind::kLink, parent);
  op.name = name;
  op.target = node;
  Record(std::move(op));
}

void SimulatedDisk::Wrote(int node, uint64_t offset, std::string_view bytes) {
  // Files outside the root have node -1 and are ignored here, so a file layer can report them
  // without checking first.
  if (node < 0) return;
  Op op = MakeOp(Op::Kind::kWrite, node);
  op.offset = offset;
  op.bytes = std::string(bytes);
  Record(std::move(op));
}

void SimulatedDisk::Truncated(int node, uint64_t size) {
  if (node < 0) return;
  Op op = MakeOp(Op::Kind::kTruncate, node);
  // For a truncation the offset field carries the new size.
  op.offset = size;
  Record(std::move(op));
}

void SimulatedDisk::Synced(int node) {
  if (node < 0) return;
  // A sync is a change of the log too: with a write at 4 and its sync at 5, a cut at 5 still
  // leaves the write unsynced, and a cut at 6 keeps it.
  Record(MakeOp(Op::Kind::kSync, node));
}

void SimulatedDisk::SyncedDirectoryOf(const std::string& path) {
  Synced(Lookup(fs::path(path).parent_path().string()));
}

void SimulatedDisk::Renamed(const std::string& from, const std::string& to) {
  std::string from_name;
  std::string to_name;
  int from_dir = Parent(from, &from_name);
  int to_dir = Parent(to, &to_name);
  // A rename wholly outside the root is ignored; one that crosses its border has two different
  // parents and fails the test below.
  if (from_dir < 0 && to_dir < 0) return;
  if (from_dir != to_dir) {
    ADD_FAILURE() << "the simulated disk renames within one directory only: " << from << " -> "
                  << to;
    return;
  }
  auto& entries = now_[size_t(from_dir)];
  auto it = entries.find(from_name);
  if (it == entries.end()) {
    ADD_FAILURE() << "the simulated disk does not know " << from;
    return;
  }
  const int node = it->second;
  entries.erase(it);
  // A file already under the new name loses its entry here, but its node stays, so a cut where the
  // rename is lost can still write it out.
  entries[to_name] = node;
  names_[size_t(node)] = to;
  Op op = MakeOp(Op::Kind::kRename, from_dir);
  op.name = from_name;
  op.to = to_name;
  Record(std::move(op));
}

void SimulatedDisk::Removed(const std::string& path) {
  std::string name;
  int parent = Parent(path, &name);
  if (parent < 0) return;
  // Only the name goes; the node and its number stay for cuts before the removal.
  now_[size_t(parent)].erase(name);
  Op op = MakeOp(Op::Kind::kUnlink, parent);
  op.name = name;
  Record(std::move(op));
}

void SimulatedDisk::Busy(int layer, bool busy) { busy_[layer] = busy; }

// A layer must first report itself no longer busy, or its own hold keeps the old count. With
// layers 1 and 2 busy, the release of 1 changes nothing and that of 2 takes the new count.
void SimulatedDisk::Released() {
  if (!done_) return;
  for (const auto& [layer, busy] : busy_) {
    if (busy) return;
  }
  done_now_ = done_();
}

size_t SimulatedDisk::DoneAt(size_t cut) const {
  return cut < ops_.size() ? ops_[cut].done : done_now_;
}

size_t SimulatedDisk::WritesTo(const std::string& path) const {
  // The file is found by its present name, so writes made before a rename count under the new one.
  // An unknown path gives 0.
  const int node = Lookup(path);
  return size_t(std::count_if(ops_.begin(), ops_.end(), [&](const Op& op) {
    return node >= 0 && op.kind == Op::Kind::kWrite && op.node == node;
  }));
}

std::string SimulatedDisk::PathOf(int node) const {
  const std::string& path = names_[size_t(node)];
  return path.size() > root_.size() ? path.substr(root_.size() + 1) : ".";
}

std::string SimulatedDisk::DescribeChange(size_t cut) const {
  if (cut >= ops_.size()) return "the end of the run";
  const Op& op = ops_[cut];
  const std::string where = PathOf(op.node);
  switch (op.kind) {
    case Op::Kind::kWrite:
      return "write " + std::to_string(op.bytes.size()) + " at " + std::to_string(op.offset) +
             " of " + where;
    case Op::Kind::kTruncate:
      return "truncation to " + std::to_string(op.offset) + " of " + where;
    case Op::Kind::kSync:
      return "sync of " + where;
    case Op::Kind::kLink:
      return "entry " + op.name + " made in " + where;
    case Op::Kind::kUnlink:
      return "entry " + op.name + " removed from " + where;
    case Op::Kind::kRename:
      return "entry " + op.name + " renamed " + op.to + " in " + where;
  }
  return "";
}

struct SimulatedDisk::State {
  std::vector<Node> nodes;
  std::vector<std::vector<size_t>> pending;  // per node, the changes not synced, in order
};

// Replays into a copy of the first state and leaves the model as it is, so one run can be written
// out at many cuts.
void SimulatedDisk::WriteOut(size_t cut, const Survivors& survivors,
                             const std::string& into) const {
  State s;
  s.nodes = initial_;
  // A node made during the run holds nothing until a change of the log puts it somewhere.
  s.pending.resize(s.nodes.size());
  auto apply = [&](const Op& op) {
    Node& n = s.nodes[size_t(op.node)];
    switch (op.kind) {
      case Op::Kind::kWrite:
        // A write past the end fills the gap with zeros: 3 bytes at 10 in a file of 4 make it 13
        // long, with 4 to 9 zero. This also covers a write whose predecessors were lost.
        if (n.data.size() < op.offset + op.bytes.size()) {
          n.data.resize(op.offset + op.bytes.size(), '\0');
        }
        std::copy(op.bytes.begin(), op.bytes.end(), n.data.begin() + std::ptrdiff_t(op.offset));
        break;
      case Op::Kind::kTruncate:
        n.data.resize(op.offset, '\0');
        break;
      case Op::Kind::kLink:
        n.entries[op.name] = op.target;
        break;
      case Op::Kind::kUnlink:
        n.entries.erase(op.name);
        break;
      case Op::Kind::kRename: {
        // A rename whose source a power loss took is no rename.
        auto it = n.entries.find(op.name);
        if (it == n.entries.end()) break;
        int moved = it->second;
        n.entries.erase(it);
        n.entries[op.to] = moved;
        break;
      }
      case Op::Kind::kSync:
        break;
    }
  };
  for (size_t i = 0; i < cut && i < ops_.size(); ++i) {
    const Op& op = ops_[i];
    if (op.kind == Op::Kind::kSync) {
      // A sync settles the waiting changes of its own node only, in their order; those of other
      // nodes go on waiting.
      for (size_t p : s.pending[size_t(op.node)]) apply(ops_[p]);
      s.pending[size_t(op.node)].clear();
    } else {
      s.pending[size_t(op.node)].push_back(i);
    }
  }
  std::vector<size_t> unsynced;
  for (const std::vector<size_t>& p : s.pending)
    unsynced.insert(unsynced.end(), p.begin(), p.end());
  // The lists were gathered node by node. Sorting the indices restores the order of the log, which
  // the prefix below and the replay of the kept changes rely on.
  std::sort(unsynced.begin(), unsynced.end());
  std::vector<size_t> kept;
  switch (survivors.kind) {
    case Survivors::Kind::kNone:
      break;
    case Survivors::Kind::kAll:
      kept = unsynced;
      break;
    case Survivors::Kind::kSome: {
      std::mt19937 random(survivors.seed);
      // The extra 1 lets the prefix cover everything: with 5 unsynced changes it is 0 to 5. At 2,
      // the first two are kept and each of the other three is drawn by one random bit. The
      // generator's sequence is fixed by the standard, so a seed repeats its choice.
      size_t prefix = unsynced.empty() ? 0 : size_t(random() % (unsynced.size() + 1));
      for (size_t i = 0; i < unsynced.size(); ++i) {
        if (i < prefix || (random() & 1) != 0) kept.push_back(unsynced[i]);
      }
      break;
    }
  }
  for (size_t i : kept) apply(ops_[i]);

  // The tree from the root; a node reached twice (never made by these changes) is written once.
  std::vector<bool> written(s.nodes.size(), false);
  std::function<void(int, const fs::path&)> write = [&](int node, const fs::path& path) {
    if (written[size_t(node)]) return;
    written[size_t(node)] = true;
    const Node& n = s.nodes[size_t(node)];
    if (is_directory_[size_t(node)]) {
      // One level only is made, so the directory that is to hold `into` must exist already.
      fs::create_directory(path);
      // Only nodes with a surviving entry are reached; a file whose name was lost is not written,
      // even if its bytes were synced.
      for (const auto& [name, child] : n.entries) write(child, path / name);
      return;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(n.data.data(), std::streamsize(n.data.size()));
  };
  write(0, into);
}

}  // namespace fl::testing

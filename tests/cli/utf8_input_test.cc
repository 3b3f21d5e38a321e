// Texts from outside the program (arguments, lists of data sets, paths) that are not UTF-8 are
// refused as such, naming the byte, before anything is opened or written; a character code
// page 852 lacks is named by its number.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "firma/host/real/demo_data_set.h"
#include "firma/tests/cli/cli_test_support.h"

namespace fl::cli::testing {
namespace {

namespace fs = std::filesystem;

TEST(Utf8Input, RefusedBeforeAnythingIsWritten) {
  TempDir dir;
  const std::string data = dir / "data";
  host::WriteDemoDataSet(data);
  // A usable data set whose directory's name is not UTF-8: only its name is wrong.
  const std::string latin2 = dir / "Ksi\xEAgowo\xB6\xE6";
  // The copy is complete, so a refusal can come only from the name. Making it needs a file system
  // that accepts arbitrary bytes in names, as the usual Linux ones do.
  fs::copy(data, latin2, fs::copy_options::recursive);
  const std::string from = dir / "roots.txt";
  std::ofstream(from) << data << "\n"
                      << dir / "\xC1\x81"
                      << "\n";

  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {"warehouse, lone byte",
       {"select", "--data", data, "--warehouse", "\xFF"},
       "firma: select: --warehouse: not valid UTF-8 (byte 1 is 0xFF)\n"},
      {"warehouse, overlong letter",
       {"select", "--data", data, "--warehouse", "A\xC1\x81"},
       "firma: select: --warehouse: not valid UTF-8 (byte 2 is 0xC1)\n"},
      {"warehouse, a character code page 852 lacks",
       {"select", "--data", data, "--warehouse", "M€"},
       "firma: select: --warehouse: \"€\" (U+20AC, byte 2) is not in code page 852\n"},
      {"setting name, surrogate",
       {"settings", "get", "\xED\xA0\x80", "--data", data},
       "firma: " + data + ": setting name: not valid UTF-8 (byte 1 is 0xED)\n"},
      {"text value, cut short",
       {"settings", "set", "FORMA_PL", "ab\xE2\x82", "--data", data},
       "firma: " + data + ": USTAW.FORMA_PL: not valid UTF-8 (bytes 3-4 are 0xE2 0x82)\n"},
      {"number value",
       {"settings", "set", "TERMIN_PL", "1\xFF", "--data", data},
       "firma: " + data + ": USTAW.TERMIN_PL: not valid UTF-8 (byte 2 is 0xFF)\n"},
      {"select's data set",
       {"select", "--data", latin2},
       "firma: " + dir / "Ksi?gowo??" + ": not valid UTF-8 (byte " +
           std::to_string(dir.path().size() + 5) + " is 0xEA)\n"},
      {"settings' data set",
       {"settings", "list", "--data", latin2},
       "firma: " + dir / "Ksi?gowo??" + ": not valid UTF-8 (byte " +
           std::to_string(dir.path().size() + 5) + " is 0xEA)\n"},
      {"checked root beyond U+10FFFF",
       {"check", data, "\xF4\x90\x80\x80"},
       "firma: check: ROOT 2: not valid UTF-8 (byte 1 is 0xF4)\n"},
      {"checked roots from a file",
       {"check", "--from", from},
       "firma: check: --from " + from + " line 2: not valid UTF-8 (byte " +
           std::to_string(dir.path().size() + 2) + " is 0xC1)\n"},
  };
  // Taken once the fixtures are complete and over the whole temporary directory, so it covers both
  // data sets and the roots file. Each run is compared with this same state.
  Snapshot before = TakeSnapshot(dir.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FirmaRun run = FirmaProcess(c.args);
    EXPECT_EQ(run.status, 2);
    // The full text is compared, so the argument or column named and the byte position must all be
    // right.
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(TakeSnapshot(dir.path()) == before) << "a refused run changed the data";
  }
}

}  // namespace
}  // namespace fl::cli::testing

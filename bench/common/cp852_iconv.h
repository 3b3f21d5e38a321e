// glibc's iconv ("CP852" <-> "UTF-8") behind the interface of common/cp852.h: the other side
// of the benchmark of the converter (cp852_bench.cc), and the converter of the program built
// for the whole-process comparison (cp852_process.sh). Its byte table equals the library's
// for all 256 bytes, and its decoder refuses every invalid form; but its one EILSEQ does not
// tell a character code page 852 lacks from bytes that are not UTF-8, so a fault is told by
// `classify` (the library's own decoder) over the bytes where iconv stopped.
#pragma once

#include <iconv.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "firma/common/cp852.h"

namespace fl::bench {

// An iconv_t holds the state of a conversion and is not safe for two threads at once: one
// pair of converters per thread.
struct IconvPair {
  iconv_t to_utf8 = iconv_open("UTF-8", "CP852");
  iconv_t to_cp852 = iconv_open("CP852", "UTF-8");
  IconvPair() {
    if (to_utf8 == iconv_t(-1) || to_cp852 == iconv_t(-1)) std::abort();
  }
  ~IconvPair() {
    iconv_close(to_utf8);
    iconv_close(to_cp852);
  }
  IconvPair(const IconvPair&) = delete;
  IconvPair& operator=(const IconvPair&) = delete;
};

inline IconvPair& ThreadIconv() {
  thread_local IconvPair pair;
  return pair;
}

inline std::string IconvCp852ToUtf8(std::string_view cp852) {
  iconv_t cd = ThreadIconv().to_utf8;
  std::string out(cp852.size() * 3, '\0');  // no character of code page 852 takes more
  char* in = const_cast<char*>(cp852.data());
  size_t in_left = cp852.size();
  char* at = out.data();
  size_t out_left = out.size();
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  if (iconv(cd, &in, &in_left, &at, &out_left) == size_t(-1)) std::abort();  // total table
  out.resize(size_t(at - out.data()));
  return out;
}

// `classify` converts a few bytes starting at a fault (the library's ConvertUtf8ToCp852).
template <typename Classify>
Cp852Conversion IconvUtf8ToCp852(std::string_view utf8, Classify classify) {
  iconv_t cd = ThreadIconv().to_cp852;
  Cp852Conversion result;
  std::string& out = result.text;
  out.resize(utf8.size());  // code page 852 takes one byte a character, never more than UTF-8
  char* in = const_cast<char*>(utf8.data());
  size_t in_left = utf8.size();
  char* at = out.data();
  size_t out_left = out.size();
  std::optional<Cp852Misfit> lacking;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  while (iconv(cd, &in, &in_left, &at, &out_left) == size_t(-1)) {
    if (errno != EILSEQ && errno != EINVAL) std::abort();
    size_t offset = size_t(in - utf8.data());
    // Only the one sequence the lead byte starts: a later fault must not be taken for it.
    auto lead = static_cast<unsigned char>(*in);
    size_t size = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    Cp852Conversion fault = classify(utf8.substr(offset, size));
    Cp852Misfit misfit = *fault.misfit;
    misfit.offset += offset;
    std::optional<Cp852Misfit>& first =
        misfit.kind == Cp852Misfit::Kind::kInvalidUtf8 ? result.misfit : lacking;
    if (!first) first = misfit;
    *at++ = '?';
    --out_left;
    in += misfit.bytes.size();
    in_left -= misfit.bytes.size();
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  out.resize(size_t(at - out.data()));
  if (!result.misfit) result.misfit = std::move(lacking);
  return result;
}

}  // namespace fl::bench

// Where the Jet tests and benchmarks find their inputs: the Jackcess-written fixtures in the
// shared folder beside the repository (absent in a fresh clone: callers skip), and the
// 300,000-row fixture, decompressed once into the build tree.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>

#ifndef KELMORA_SOURCE_DIR
#error "KELMORA_SOURCE_DIR must name the source tree"
#endif

namespace kelmora_test {

inline std::string FixturesDir() {
  return KELMORA_SOURCE_DIR "/../shared/tools/jet-oracle/fixtures";
}

inline bool HaveFixtures() {
  return std::filesystem::exists(FixturesDir() + "/kelmora-schema.mdb");
}

// Path of hex300k.mdb (HexKey Text(255) compressed, Num Long; 300,000 rows), or "" when the
// fixture or xz is missing. Safe when several test processes ask at once.
inline std::string Hex300kPath() {
  const std::string source = FixturesDir() + "/hex300k.mdb.xz";
  const std::string dir = KELMORA_BINARY_DIR "/testdata";
  const std::string target = dir + "/hex300k.mdb";
  if (std::filesystem::exists(target)) return target;
  if (!std::filesystem::exists(source)) return "";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  const std::string temp = target + ".tmp" + std::to_string(::getpid());
  if (source.find('\'') != std::string::npos || temp.find('\'') != std::string::npos) return "";
  const std::string command = "xz -dc '" + source + "' > '" + temp + "'";
  if (std::system(command.c_str()) != 0) {
    std::filesystem::remove(temp, ec);
    return "";
  }
  std::filesystem::rename(temp, target, ec);
  return ec ? "" : target;
}

}  // namespace kelmora_test

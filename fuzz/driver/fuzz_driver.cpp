// A small stand-in for libFuzzer when the compiler has none: runs every seed file, then a
// bounded number of random mutations of the seeds (bit flips, byte inserts, truncations).
// Usage: <target> [--runs=N] [--seeds=DIR] [files...]
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

// Each input, seed or mutated, goes through this entry point, which is defined by the fuzz target
// linked with the driver.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {
// Reads the whole file as raw bytes; if the file cannot be opened, the iterator range is empty and
// the seed is an empty input.
std::vector<uint8_t> read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
}  // namespace

int main(int argc, char** argv) {
  long runs = 10000;
  std::vector<std::vector<uint8_t>> seeds;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind("--runs=", 0) == 0) {
      // The count after "--runs=" is read with std::stol, which throws on text that is not a
      // number and so ends the program.
      runs = std::stol(a.substr(7));
    } else if (a.rfind("--seeds=", 0) == 0) {
      std::filesystem::path dir = a.substr(8);
      std::error_code ec;
      // The error_code form makes a missing or unreadable seed path add no seeds instead of
      // throwing.
      if (std::filesystem::is_directory(dir, ec))
        for (auto& e : std::filesystem::directory_iterator(dir))
          if (e.is_regular_file()) seeds.push_back(read_file(e.path()));
    } else {
      seeds.push_back(read_file(a));
    }
  }
  // An empty seed is added when none were given, so the modulo by seeds.size() below never divides
  // by zero.
  if (seeds.empty()) seeds.push_back({});
  for (auto& s : seeds) LLVMFuzzerTestOneInput(s.data(), s.size());

  // The fixed seed makes each invocation with the same seeds repeat exactly the same mutations, so
  // a crash can be reproduced.
  std::mt19937_64 rng(12345);
  for (long r = 0; r < runs; ++r) {
    std::vector<uint8_t> d = seeds[rng() % seeds.size()];
    int edits = 1 + static_cast<int>(rng() % 8);
    for (int e = 0; e < edits; ++e) {
      switch (rng() % 5) {
        case 0:
          if (!d.empty()) d[rng() % d.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
          break;
        case 1:
          // The position is drawn from 0 to size inclusive, so a byte can also be appended at the
          // end.
          d.insert(d.begin() + static_cast<long>(d.empty() ? 0 : rng() % (d.size() + 1)),
                   static_cast<uint8_t>(rng()));
          break;
        case 2:
          // Truncates to a strictly shorter length, possibly zero; for example, size 5 becomes 0
          // to 4 bytes.
          if (!d.empty()) d.resize(rng() % d.size());
          break;
        case 3:
          if (!d.empty()) d[rng() % d.size()] = static_cast<uint8_t>(rng());
          break;
        default:
          // Duplicates a chunk of 1 to 16 bytes elsewhere in the input; the size cap stops
          // repeated copies from growing inputs without bound. For example, size 10 and at 7 give
          // a length of 1 to 3.
          if (!d.empty() && d.size() < 65536) {
            size_t at = rng() % d.size();
            size_t len = 1 + rng() % std::min<size_t>(16, d.size() - at);
            std::vector<uint8_t> chunk(d.begin() + static_cast<long>(at),
                                       d.begin() + static_cast<long>(at + len));
            d.insert(d.begin() + static_cast<long>(rng() % d.size()), chunk.begin(), chunk.end());
          }
      }
    }
    LLVMFuzzerTestOneInput(d.data(), d.size());
  }
  std::cout << "fuzz: " << seeds.size() << " seeds, " << runs << " mutated runs, no crash\n";
  return 0;
}

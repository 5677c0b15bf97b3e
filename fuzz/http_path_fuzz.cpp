// Fuzzes the HTTP server's request-path mapping over a real folder tree that holds symbolic
// links leading out of it: whatever the path, the result is "not found" or lies inside the
// served folder once every link is followed.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include <unistd.h>

#include "tools/http_path.hpp"

namespace fs = std::filesystem;

namespace {

struct Tree {
  fs::path base, root, root_real;
  Tree() {
    base = fs::temp_directory_path() / ("tavrin-http-path-fuzz-" + std::to_string(::getpid()));
    root = base / "served";
    fs::create_directories(root / "sub" / "deeper");
    fs::create_directories(base / "outside");
    std::ofstream(base / "secret.txt") << "secret";
    std::ofstream(base / "outside" / "index.html") << "secret";
    std::ofstream(root / "a.txt") << "a";
    std::ofstream(root / "sub" / "index.html") << "i";
    std::error_code ec;
    fs::create_symlink(base / "secret.txt", root / "out", ec);
    fs::create_symlink("../secret.txt", root / "rel_out", ec);
    fs::create_directory_symlink(base / "outside", root / "dir_out", ec);
    fs::create_directory_symlink(base, root / "sub" / "up", ec);
    fs::create_symlink("../a.txt", root / "sub" / "in", ec);
    root_real = fs::canonical(root);
  }
  ~Tree() {
    std::error_code ec;
    fs::remove_all(base, ec);
  }
};

bool inside(const fs::path& root, const fs::path& p) {
  auto rel = p.lexically_relative(root);
  return !rel.empty() && *rel.begin() != "..";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Tree tree;
  std::string url(reinterpret_cast<const char*>(data), size);
  // Paths that start at the root as well as the raw bytes.
  for (const std::string& candidate : {url, "/" + url}) {
    const tavrin::ResolvedPath r = tavrin::resolve_request_path(tree.root, candidate);
    if (r.kind == tavrin::ResolvedPath::Kind::not_found) continue;
    std::error_code ec;
    const fs::path real = fs::canonical(r.path, ec);
    if (ec || !inside(tree.root_real, real)) std::abort();
  }
  return 0;
}

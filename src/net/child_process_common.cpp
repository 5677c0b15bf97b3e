// The line splitting shared by both child-process implementations.
#include "net/child_process.hpp"

namespace tavrin {

std::optional<std::string> ChildProcess::read_line() {
  for (;;) {
    if (auto lf = buffer_.find('\n'); lf != std::string::npos) {
      std::string line = buffer_.substr(0, lf);
      buffer_.erase(0, lf + 1);
      return line;
    }
    if (ended_ || !read_more()) {
      ended_ = true;
      if (buffer_.empty()) return std::nullopt;
      std::string line;
      line.swap(buffer_);
      return line;
    }
  }
}

}  // namespace tavrin

// Request paths and pages of the HTTP file server. The mapping works on components, never on
// the joined text, and is checked again against the real location of the result: the folder
// may hold symbolic links, and following one must not carry a request out of the folder.
#include "tools/http_path.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <map>
#include <system_error>

#include "core/text_util.hpp"
#include "core/unit.hpp"
#include "core/utf8_path.hpp"

namespace tavrin {

namespace fs = std::filesystem;

namespace {

// True when `inner` (canonical) is root (canonical) or below it.
bool inside(const fs::path& root, const fs::path& inner) {
  // Compares component by component, not as text, so root "/srv/www" holds "/srv/www/a" but not
  // "/srv/wwwx". Each root component must match inner's at the same position; running out of inner
  // first means inner lies above root.
  auto r = root.begin();
  auto i = inner.begin();
  for (; r != root.end(); ++r, ++i) {
    // A root ending in a separator yields an empty last component; skipping it lets "/srv/www/"
    // hold the same paths as "/srv/www".
    if (r->empty() && std::next(r) == root.end()) break;  // a trailing separator of root
    if (i == inner.end() || *r != *i) return false;
  }
  return true;
}

// The real location of p when it exists and lies inside root; empty otherwise.
fs::path real_inside(const fs::path& root_real, const fs::path& p) {
  // canonical fails for a missing or unresolvable path; the error code turns that into an empty
  // result, which callers read as not found.
  std::error_code ec;
  fs::path real = fs::canonical(p, ec);
  if (ec || !inside(root_real, real)) return {};
  return real;
}

}  // namespace

ResolvedPath resolve_request_path(const fs::path& root, std::string_view url_path) {
  ResolvedPath out;
  if (url_path.empty() || url_path.front() != '/') return out;
  std::vector<std::string> parts;
  std::size_t i = 0;
  // The bound is inclusive so the text after the last slash is taken too: "/a/b" gives "a" then
  // "b", and "/a/" gives "a" then an empty part that is skipped.
  while (i <= url_path.size()) {
    std::size_t slash = url_path.find('/', i);
    if (slash == std::string_view::npos) slash = url_path.size();
    std::string_view part = url_path.substr(i, slash - i);
    i = slash + 1;
    if (part.empty() || part == ".") continue;
    // The explicit length of 3 puts the NUL into the set; built from the plain literal, the set
    // would end before it.
    if (part == ".." || part.find_first_of(std::string_view("\\:\0", 3)) != std::string_view::npos)
      return out;
    parts.emplace_back(part);
  }
  // url_path is known to be non-empty here. The trailing slash decides between redirect and
  // listing for a folder, and turns a file into not found.
  const bool trailing_slash = url_path.back() == '/';

  std::error_code ec;
  // Canonicalizing the root once makes every later comparison one between real locations.
  const fs::path root_real = fs::canonical(root, ec);
  if (ec) return out;
  fs::path candidate = root_real;
  // Components go in as UTF-8 bytes through u8string, so a name is read the same way on every
  // platform.
  for (const auto& p : parts) candidate /= fs::path(std::u8string(p.begin(), p.end()));
  // A component that names an absolute path or a drive would have replaced the root.
  if (!inside(root_real, candidate.lexically_normal())) return out;

  // canonical follows every link along the path, so a link inside the folder that points out of it
  // yields an empty path here.
  const fs::path real = real_inside(root_real, candidate);
  if (real.empty()) return out;
  if (fs::is_directory(real, ec)) {
    if (!trailing_slash) {
      out.kind = ResolvedPath::Kind::redirect;
      out.path = real;
      return out;
    }
    // Each index name is checked through real_inside again, since the index file may itself be a
    // link leading out. index.html wins over index.htm.
    for (const char* index : {"index.html", "index.htm"}) {
      const fs::path index_real = real_inside(root_real, real / index);
      if (!index_real.empty() && fs::is_regular_file(index_real, ec)) {
        out.kind = ResolvedPath::Kind::file;
        out.path = index_real;
        return out;
      }
    }
    out.kind = ResolvedPath::Kind::listing;
    out.path = real;
    return out;
  }
  // A file asked for as a folder is not there.
  if (trailing_slash || !fs::is_regular_file(real, ec)) return out;
  out.kind = ResolvedPath::Kind::file;
  out.path = real;
  return out;
}

std::string redirect_location(std::string_view target) {
  const auto q = target.find('?');
  std::string_view raw = target.substr(0, q);
  // "//host/x/" would send a browser to another host: one leading slash only.
  while (raw.size() > 1 && raw[0] == '/' && raw[1] == '/') raw.remove_prefix(1);
  std::string path(raw);
  path += '/';
  // The query follows the added slash: "/docs?a=1" becomes "/docs/?a=1".
  if (q != std::string_view::npos) path += target.substr(q);
  return path;
}

std::string content_type_for(const fs::path& file) {
  static const std::map<std::string, std::string> types = {
      {".html", "text/html"},
      {".htm", "text/html"},
      {".css", "text/css"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".json", "application/json"},
      {".xml", "application/xml"},
      {".txt", "text/plain"},
      {".log", "text/plain"},
      {".csv", "text/csv"},
      {".md", "text/markdown"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".bmp", "image/bmp"},
      {".svg", "image/svg+xml"},
      {".ico", "image/vnd.microsoft.icon"},
      {".webp", "image/webp"},
      {".pdf", "application/pdf"},
      {".zip", "application/zip"},
      {".gz", "application/gzip"},
      {".tgz", "application/gzip"},
      {".tar", "application/x-tar"},
      {".7z", "application/x-7z-compressed"},
      {".wav", "audio/x-wav"},
      {".mp3", "audio/mpeg"},
      {".mp4", "video/mp4"},
      {".bin", "application/octet-stream"},
  };
  // extension() keeps the dot, so "Photo.JPG" looks up ".jpg" and gets image/jpeg; a name with no
  // extension looks up "" and falls to the default.
  auto it = types.find(to_lower_ascii(utf8_of(file.extension())));
  return it == types.end() ? "application/octet-stream" : it->second;
}

std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#x27;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string url_quote(std::string_view text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    // Bytes are taken as unsigned so isalnum gets a valid value for bytes above 127, which are
    // always encoded; a space becomes "%20".
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '/') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string listing_page(const fs::path& folder, std::string_view display_path) {
  struct Entry {
    std::string name, shown, link;
  };
  std::vector<Entry> entries;
  std::error_code ec;
  // The error-code overloads end the loop at the first failure, so an unreadable folder gives a
  // page with the entries read so far, possibly none.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::u8string name8 = it->path().filename().u8string();
    const std::string name(name8.begin(), name8.end());
    Entry e{name, name, name};
    std::error_code type_ec;
    // The link test comes first, so a link to a folder shows "@" and its href gets no trailing
    // slash.
    if (it->is_symlink(type_ec)) {
      e.shown += "@";
    } else if (it->is_directory(type_ec)) {
      e.shown += "/";
      e.link += "/";
    }
    entries.push_back(std::move(e));
  }
  // std::sort is not stable, so names equal when lowercased come out in no set order.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return to_lower_ascii(a.name) < to_lower_ascii(b.name);
  });
  const std::string title = "Directory listing for " + html_escape(display_path);
  std::string page =
      "<!DOCTYPE HTML>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" + title +
      "</title>\n</head>\n<body>\n<h1>" + title + "</h1>\n<hr>\n<ul>\n";
  for (const auto& e : entries)
    page += "<li><a href=\"" + html_escape(url_quote(e.link)) + "\">" + html_escape(e.shown) +
            "</a></li>\n";
  page += "</ul>\n<hr>\n</body>\n</html>\n";
  return page;
}

std::string request_log_line(const std::string& client, TimePoint time, std::string_view message) {
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // The time is cut to whole seconds before it is turned into local calendar fields.
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch());
  const std::time_t tt = static_cast<std::time_t>(secs.count());
  const std::tm tm = local_tm(tt);
  char stamp[32];
  // The month index is reduced modulo 12 so the table lookup stays in range; the stamp is 20
  // characters plus the terminator, well within 32.
  std::snprintf(stamp, sizeof stamp, "%02d/%s/%04d %02d:%02d:%02d", tm.tm_mday,
                months[tm.tm_mon % 12], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string line = client;
  line += " - - [";
  line += stamp;
  line += "] ";
  line += message;
  return line;
}

}  // namespace tavrin

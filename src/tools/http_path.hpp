// What the HTTP file server answers for a request path: the mapping of a URL path onto the
// served folder (never outside it), the content type of a file, the folder listing page, and
// the request log line.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/unit.hpp"

namespace tavrin {

struct ResolvedPath {
  enum class Kind {
    file,       // path: the file to send (a folder's index file included)
    listing,    // path: the folder whose entries are listed
    redirect,   // a folder asked for without its trailing slash
    not_found,  // missing, unreadable, outside the folder, or not a path we accept
  };
  Kind kind = Kind::not_found;
  std::filesystem::path path;
};

// url_path: the request's path after percent-decoding, without the query. The components are
// taken one by one below root; "." and empty ones are skipped, and a path with "..", a
// backslash, a colon or a NUL byte is refused. The result must also lie inside root once
// symbolic links are followed, so a link inside the folder cannot lead out of it. A folder
// answers with its index.html or index.htm when one exists, else with its listing.
ResolvedPath resolve_request_path(const std::filesystem::path& root, std::string_view url_path);

// The Location of the redirect for the raw request target: its path with a "/" added and its
// leading slashes made one, the query kept.
std::string redirect_location(std::string_view target);

// By file name extension, case ignored; application/octet-stream when unknown.
std::string content_type_for(const std::filesystem::path& file);

// The HTML page listing folder's entries, sorted by name ignoring case; sub-folders end in "/",
// symbolic links in "@". display_path is the decoded URL path shown in the title. Names are
// escaped in the text and percent-encoded in the links.
std::string listing_page(const std::filesystem::path& folder, std::string_view display_path);

// Escapes & < > " ' for HTML text and attributes.
std::string html_escape(std::string_view text);
// Percent-encodes every byte but the unreserved ones and "/".
std::string url_quote(std::string_view text);

// One request log line: client, " - - [", DD/Mon/YYYY HH:MM:SS (local, English month), "] ",
// message.
std::string request_log_line(const std::string& client, TimePoint time, std::string_view message);

}  // namespace tavrin

// View order for object lists: how two cell texts compare when a column is sorted, and the
// rows a sorted, filtered list shows. Nothing here touches the objects' own order.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin {

// Text compares case-insensitively; numbers and dotted IPv4 addresses compare by value; clock
// times (01:05:09PM, 13:05:09) compare as times of day. A value that does not read as the
// column's kind falls back to text after every value that does.
enum class SortKind { Text, Number, IpAddress, Time };

// Negative, zero or positive. Empty values (blank after trimming) come after all others,
// whichever way the list is sorted, so this is meant for the ascending direction only;
// use view_order for a reversible sort.
int compare_cells(std::string_view a, std::string_view b, SortKind kind);

// The kind a column's values suggest: the kind that every non-empty sample reads as, else Text.
SortKind guess_sort_kind(const std::vector<std::string>& samples);

// True when `needle` is empty or appears, without regard to ASCII case, in any of `cells`.
bool row_matches(const std::vector<std::string>& cells, std::string_view needle);

// The indexes of rows 0..count-1 that pass `keep`, sorted by the texts `cell(row)` under
// `kind`, reversed when `descending` (empty values stay last either way); ties keep the
// objects' own order. With no sort (`cell` empty) the rows keep their order.
std::vector<std::size_t> view_order(std::size_t count, const std::function<bool(std::size_t)>& keep,
                                    const std::function<std::string(std::size_t)>& cell,
                                    SortKind kind, bool descending);

}  // namespace tavrin

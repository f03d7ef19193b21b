#pragma once
// Path texts as the page sends them, taken apart by the host platform's rules: the last
// component, stem and extension, the parent folder, joining, resolving playlist entries
// and relative paths. All of it is lexical; only kind_of() asks the file system.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace md {

std::filesystem::path fs_path(std::string_view text);
std::string path_text(const std::filesystem::path& p);

struct LastComponent {
  std::size_t begin = 0, end = 0;  // byte range of the component in the path text
  std::string_view name;
  std::string_view stem;
  std::optional<std::string_view> extension;  // text after the last '.', when there is one
};
// The last component; trailing separators and '.' components do not count. None for a
// root, the empty text, "." and a path ending in "..".
std::optional<LastComponent> last_component(std::string_view path);

// The extension lower-cased (full Unicode mapping); empty when there is none.
std::string lowercase_extension(std::string_view path);

// The file stem, or "Unknown" when the path has no last component.
std::string default_track_name(std::string_view path);

// The path with its extension replaced by "lrc" (added when it has none); none when the
// path has no last component.
std::optional<std::string> sibling_lrc_path(std::string_view path);

// The path without its last component; a trailing separator is no component. None for a
// root or the empty text; the empty text for a bare name.
std::optional<std::string> parent_dir(std::string_view path);

// The platform's join: `name` appended to `folder` with a separator unless the folder
// already ends with one; an absolute `name` replaces the folder.
std::string join_path(std::string_view folder, std::string_view name);

bool is_absolute_path(std::string_view path);

// A playlist entry: an absolute entry unchanged, any other joined to the folder (an
// empty folder leaves it unchanged). Not normalised.
std::string resolve_entry(std::string_view folder, std::string_view entry);

// The path relative to the folder `base`, or none (see the M3U writer).
std::optional<std::string> relative_to_folder(std::string_view path, std::string_view base);

enum class FileKind { Missing, Regular, Directory, Other };
// Links followed; an error counts as missing. FIFOs, sockets and devices are Other.
FileKind kind_of(std::string_view path);

}  // namespace md

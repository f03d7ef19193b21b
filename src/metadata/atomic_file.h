#pragma once
// Replacing a file so that it is never left half written: the new content goes into a
// temporary file in the same folder, is checked, and is renamed over the original,
// which keeps its permission bits (and owner, where allowed). A failure at any point
// leaves the original byte for byte and removes the temporary file.
#include <functional>
#include <string>
#include <string_view>

namespace md {

// A seam for tests: called with the temporary file's name after it is complete and
// checked, just before the rename. Throwing interrupts the replacement.
using ReplaceHook = std::function<void(const std::string& temp_path)>;
void set_replace_hook(ReplaceHook hook);

// Writes `content` as the file at `path` (created when missing). Throws FileError.
void replace_file_contents(std::string_view path, std::string_view content);

// Copies the existing regular file at `path` to a temporary file, lets `edit` change
// that copy (by its name; it throws FileError to give up), then puts it in place.
void edit_file_atomically(std::string_view path, const std::function<void(const std::string& temp_path)>& edit);

}  // namespace md

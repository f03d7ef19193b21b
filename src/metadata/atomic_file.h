#pragma once
// Replacing a file's content so that the file is never left half written and keeps what
// makes it the user's file (its other names, owner, mode, extended attributes, ACLs).
//
// The new content is first made and checked in an unnamed working file. Where a rename
// over the original keeps everything (a single link, no extended attributes or ACLs, the
// owner and mode set on the new file, a folder we may write), the working file is renamed
// over it. Otherwise the new content is written into the original file itself, and a
// complete copy of the original, with a small record beside it, is kept (in the same
// folder where possible, else in the kept-copy folder) until the written file has been
// read back. A failure at any point leaves the original byte for byte.
//
// Our own leftovers of a save cut off by a crash carry fixed short names
// (".melodrift-save-<16 hex digits>.new|.orig|.rec"); each save cleans those in its
// folder and in the kept-copy folder first: a leftover new file and a kept copy whose
// original is complete are removed, an original left incomplete is restored from its copy.
#include <functional>
#include <string>
#include <string_view>

namespace md {

// The steps a save passes, in order, for the test seam.
enum class SaveStep {
  Ready,         // the new content is complete and checked; nothing else has changed
  Named,         // by rename: the new content stands under its temporary name
  OriginalKept,  // in place: the copy of the original and its record are on disk
  Written,       // in place: the new content stands in the original, not yet read back
};
const char* save_step_name(SaveStep step);

// A seam for tests: called at each step with the file the step concerns (the working
// file, the temporary name, the kept copy, the original). Throwing interrupts the save,
// which then undoes what it did.
using ReplaceHook = std::function<void(SaveStep step, const std::string& file)>;
void set_replace_hook(ReplaceHook hook);

// The folder for kept copies of originals whose own folder cannot take them (created when
// needed). Empty, the default, means there is none: such a save is refused.
void set_kept_copy_folder(std::string folder);
std::string kept_copy_folder();

// Writes `content` as the file at `path` (created when missing). Throws FileError.
void replace_file_contents(std::string_view path, std::string_view content);

// Copies the existing regular file at `path` to a working file, lets `edit` change that
// copy (by its name; it throws FileError to give up), then puts the result in place.
void edit_file_atomically(std::string_view path, const std::function<void(const std::string& temp_path)>& edit);

// Cleans our leftovers in `folder` (see above); a leftover that cannot be proven ours and
// complete or redundant stays. Never throws.
void clean_leftover_saves(std::string_view folder);

}  // namespace md

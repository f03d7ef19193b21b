#include "commands/playlist/commands.h"

#include <cstdlib>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <fcntl.h>
#include <unistd.h>

#include "lib/bridge/command_table.h"
#include "metadata/file_io.h"
#include "metadata/playlist.h"
#include "metadata/paths.h"
#include "metadata/scan.h"
#include "metadata/tag_writer.h"

namespace md {
namespace {

using ojson = nlohmann::ordered_json;

// Runs a library call, turning its failure into the command's failure message.
template <class Fn>
auto run(Fn&& fn) -> decltype(fn()) {
  try {
    return fn();
  } catch (const FileError& e) {
    throw CommandFailure(e.what());
  }
}

// The allocator keeps what the reading threads freed (tag buffers, covers, answer runs)
// in its arenas; after a large answer it goes back to the system.
void give_back_memory() {
#ifdef __GLIBC__
  ::malloc_trim(0);
#endif
}

constexpr std::size_t kLargeAnswer = std::size_t{1} << 20;

// Track lists answer with JSON text written as the tracks are read: a scan carries every
// cover, so no JSON tree is built for it.
void add_track_list(CommandTable& table, std::string name, std::function<std::string(const Args&)> body) {
  table.add(std::move(name), Runs::Task, [body = std::move(body)](Invocation& inv) {
    Args args = inv.bind();
    std::string answer = run([&] { return body(args); });
    const bool large = answer.size() >= kLargeAnswer;
    inv.reply.resolve_json(std::move(answer));
    if (large) give_back_memory();
  });
}

// A text answer (a file's text, a picture's data URL) moved into the reply, not copied
// through a JSON tree.
void add_text_answer(CommandTable& table, std::string name, std::function<std::string(const Args&)> body) {
  table.add(std::move(name), Runs::Task, [body = std::move(body)](Invocation& inv) {
    Args args = inv.bind();
    std::string text = run([&] { return body(args); });
    const bool large = text.size() >= kLargeAnswer;
    std::string answer;
    append_json_string(answer, text);
    text = std::string();
    inv.reply.resolve_json(std::move(answer));
    if (large) give_back_memory();
  });
}

}  // namespace

namespace {
// MELODRIFT_TEST_READ_GATE names a folder: while a file "hold" is in it, each track read of
// a scan waits, after making a file "held" there. End-to-end tests hold a scan open with
// it for as long as they need and see that it is held.
ScanOptions scan_options_from_environment() {
  ScanOptions scan;
  const char* gate = std::getenv("MELODRIFT_TEST_READ_GATE");
  if (gate != nullptr && *gate != '\0') {
    scan.before_read = [dir = std::string(gate)](const std::string&) {
      const std::string hold = dir + "/hold";
      for (bool told = false; ::access(hold.c_str(), F_OK) == 0; ::usleep(10000)) {
        if (!told) {
          int fd = ::open((dir + "/held").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
          if (fd >= 0) ::close(fd);
          told = true;
        }
      }
    };
  }
  return scan;
}
}  // namespace

void register_track_file_commands(CommandTable& table) {
  register_track_file_commands(table, TrackFileOptions{scan_options_from_environment()});
}

void register_track_file_commands(CommandTable& table, const TrackFileOptions& options) {
  const ScanOptions scan = options.scan;

  add_track_list(table, "scan_directory", [scan](const Args& a) {
    auto path = a.text("path");
    return read_tracks_json(run([&] { return scan_directory_files(path); }), scan);
  });
  add_track_list(table, "scan_tracks",
                 [scan](const Args& a) { return read_tracks_json(scan_tracks_files(a.text_list("paths")), scan); });
  table.add_value("check_playable_media", [](const Args& a, const Supplied&) -> ojson {
    return check_playable_media(a.text_list("paths"));
  }, Runs::Task);
  table.add_value("get_parent_dir", [](const Args& a, const Supplied&) -> ojson {
    auto path = a.text("path");
    return run([&] { return get_parent_dir(path); });
  }, Runs::Task);
  add_text_answer(table, "read_text_file", [](const Args& a) {
    auto path = a.text("path");
    return read_text_file(path);
  });
  table.add("get_track_metadata", Runs::Task, [](Invocation& inv) {
    auto path = inv.bind().text("path");
    Track t = run([&] { return get_track_metadata(path); });
    std::string out;
    append_track_json(out, t);
    inv.reply.resolve_json(std::move(out));
  });
  add_track_list(table, "load_m3u", [scan](const Args& a) {
    auto path = a.text("path");
    return run([&] { return load_playlist_json(path, scan); });
  });
  table.add_value("save_m3u", [](const Args& a, const Supplied&) -> ojson {
    auto path = a.text("path");
    auto tracks = a.track_list("tracks");
    run([&] { save_m3u(path, tracks); });
    return nullptr;
  }, Runs::Serial);
  table.add_value("save_track_metadata", [](const Args& a, const Supplied& supplied) -> ojson {
    auto path = a.text("path");
    Track update = a.track("update");
    // A FIFO, socket or device counts as no file; a folder fails in the writer.
    FileKind k = kind_of(path);
    if (k == FileKind::Missing || k == FileKind::Other) throw CommandFailure(kFileNotFound);
    run([&] { write_track_metadata(path, update); });
    if (supplied.app != nullptr) supplied.app->emit("metadata-updated", track_to_json(update));
    return nullptr;
  }, Runs::Serial);
  add_text_answer(table, "get_image_base64", [](const Args& a) {
    auto path = a.text("path");
    return get_image_base64(path);
  });
}

}  // namespace md

#include "commands/playlist/commands.h"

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

// Track lists answer with JSON text written as the tracks are read: a scan carries every
// cover, so no JSON tree is built for it.
void add_track_list(CommandTable& table, std::string name, std::function<std::string(const Args&)> body) {
  table.add(std::move(name), Runs::Main, [body = std::move(body)](Invocation& inv) {
    Args args = inv.bind();
    inv.reply.resolve_json(run([&] { return body(args); }));
  });
}

}  // namespace

void register_track_file_commands(CommandTable& table) { register_track_file_commands(table, TrackFileOptions{}); }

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
  });
  table.add_value("get_parent_dir", [](const Args& a, const Supplied&) -> ojson {
    auto path = a.text("path");
    return run([&] { return get_parent_dir(path); });
  });
  table.add_value("read_text_file", [](const Args& a, const Supplied&) -> ojson {
    auto path = a.text("path");
    return run([&] { return read_text_file(path); });
  });
  table.add("get_track_metadata", Runs::Main, [](Invocation& inv) {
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
  });
  table.add_value("save_track_metadata", [](const Args& a, const Supplied& supplied) -> ojson {
    auto path = a.text("path");
    Track update = a.track("update");
    // A FIFO, socket or device counts as no file; a folder fails in the writer.
    FileKind k = kind_of(path);
    if (k == FileKind::Missing || k == FileKind::Other) throw CommandFailure(kFileNotFound);
    run([&] { write_track_metadata(path, update); });
    if (supplied.app != nullptr) supplied.app->emit("metadata-updated", track_to_json(update));
    return nullptr;
  });
  table.add_value("get_image_base64", [](const Args& a, const Supplied&) -> ojson {
    auto path = a.text("path");
    return run([&] { return get_image_base64(path); });
  });
}

}  // namespace md

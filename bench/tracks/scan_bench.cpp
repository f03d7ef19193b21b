// scan_tracks of a folder of 2,000 tagged files (MP3, FLAC, M4A, each with a 30 KB cover)
// against a bare loop that opens each file with TagLib and reads its tags, properties and
// picture, each pair on the same number of threads: the command on one worker against the
// loop on one thread, the command on every core against the loop spread over as many
// threads (sharing nothing). Both run in this one process (neither pays a process start),
// each round times both members of a pair back to back, the order alternating from round
// to round, and the ratio of each round is kept; the medians of those ratios are printed
// with the load average. The command's time includes its answer (base64 covers and the
// JSON text); its reads alone, without the answer, are paired with the loop too, so that
// the answer's share shows.
//   command / loop, same threads          target >= 0.8
//
// Usage: bench_scan_tracks [files=2000] [rounds=7]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <taglib/attachedpictureframe.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/xiphcomment.h>

#include "commands/playlist/commands.h"
#include "lib/bridge/command_table.h"
#include "lib/bridge/task_pool.h"
#include "metadata/scan.h"
#include "metadata/tag_reader.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::vector<char> cover_bytes() {
  std::vector<char> b(30 * 1024);
  std::uint32_t x = 12345;
  for (auto& v : b) {
    x = x * 1664525u + 1013904223u;
    v = static_cast<char>(x >> 24);
  }
  return b;
}

void make_base(const fs::path& p, const char* codec_args) {
  std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:duration=1 -map_metadata -1 " +
                    std::string(codec_args) + " '" + p.string() + "'";
  if (std::system(cmd.c_str()) != 0) {
    std::fprintf(stderr, "could not run: %s\n", cmd.c_str());
    std::exit(1);
  }
  auto pic = cover_bytes();
  TagLib::ByteVector data(pic.data(), static_cast<unsigned>(pic.size()));
  const auto ext = p.extension();
  if (ext == ".mp3") {
    TagLib::MPEG::File f(p.c_str());
    auto* t = f.ID3v2Tag(true);
    t->setTitle("Bench Title");
    t->setArtist("Bench Artist");
    t->setAlbum("Bench Album");
    auto* a = new TagLib::ID3v2::AttachedPictureFrame();
    a->setMimeType("image/jpeg");
    a->setType(TagLib::ID3v2::AttachedPictureFrame::FrontCover);
    a->setPicture(data);
    t->addFrame(a);
    f.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripNone, TagLib::ID3v2::v4, TagLib::File::DoNotDuplicate);
  } else if (ext == ".flac") {
    TagLib::FLAC::File f(p.c_str());
    auto* x = f.xiphComment(true);
    x->setTitle("Bench Title");
    x->setArtist("Bench Artist");
    x->setAlbum("Bench Album");
    auto* pic2 = new TagLib::FLAC::Picture();
    pic2->setMimeType("image/jpeg");
    pic2->setType(TagLib::FLAC::Picture::FrontCover);
    pic2->setData(data);
    f.addPicture(pic2);
    f.save();
  } else {
    TagLib::MP4::File f(p.c_str());
    f.tag()->setTitle("Bench Title");
    f.tag()->setArtist("Bench Artist");
    f.tag()->setAlbum("Bench Album");
    TagLib::MP4::CoverArtList list;
    list.append(TagLib::MP4::CoverArt(TagLib::MP4::CoverArt::JPEG, data));
    f.tag()->setItem("covr", list);
    f.save();
  }
}

fs::path prepare(std::size_t count) {
  fs::path root = fs::path(MD_BENCH_WORK_DIR);
  fs::path dir = root / ("files" + std::to_string(count));
  if (fs::exists(dir / ".complete")) return dir;
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path bases[] = {root / "base.mp3", root / "base.flac", root / "base.m4a"};
  const char* args[] = {"-c:a libmp3lame -b:a 128k -id3v2_version 0", "-c:a flac", "-c:a aac -b:a 128k -f ipod"};
  for (int i = 0; i < 3; ++i)
    if (!fs::exists(bases[i])) make_base(bases[i], args[i]);
  for (std::size_t i = 0; i < count; ++i) {
    const fs::path& b = bases[i % 3];
    char name[64];
    std::snprintf(name, sizeof name, "track%05zu%s", i, b.extension().c_str());
    fs::copy_file(b, dir / name);
  }
  std::FILE* f = std::fopen((dir / ".complete").c_str(), "w");
  if (f) std::fclose(f);
  return dir;
}

// The bare loop's body for one file: the work any tag reader must do, nothing more.
std::size_t bare_read(const std::string& p) {
  std::size_t sink = 0;
  {
    const std::string ext = fs::path(p).extension();
    if (ext == ".mp3") {
      TagLib::MPEG::File f(p.c_str());
      auto* t = f.ID3v2Tag();
      sink += t->title().size() + t->artist().size() + t->album().size();
      sink += static_cast<std::size_t>(f.audioProperties()->lengthInMilliseconds());
      auto l = t->frameListMap()["APIC"];
      if (!l.isEmpty()) sink += static_cast<TagLib::ID3v2::AttachedPictureFrame*>(l.front())->picture().size();
    } else if (ext == ".flac") {
      TagLib::FLAC::File f(p.c_str());
      auto* x = f.xiphComment();
      sink += x->title().size() + x->artist().size() + x->album().size();
      sink += static_cast<std::size_t>(f.audioProperties()->lengthInMilliseconds());
      auto pics = f.pictureList();
      if (!pics.isEmpty()) sink += pics.front()->data().size();
    } else {
      TagLib::MP4::File f(p.c_str());
      auto* t = f.tag();
      sink += t->title().size() + t->artist().size() + t->album().size();
      sink += static_cast<std::size_t>(f.audioProperties()->lengthInMilliseconds());
      auto covers = t->item("covr").toCoverArtList();
      if (!covers.isEmpty()) sink += covers.front().data().size();
    }
  }
  return sink;
}

// The bare loop: every file in turn on the calling thread.
std::size_t bare_loop(const std::vector<std::string>& files) {
  std::size_t sink = 0;
  for (const auto& p : files) sink += bare_read(p);
  return sink;
}

// The same bare reads spread over `threads` threads: what this machine, under its
// current load, gives a reader with no shared state at all. Shown beside the command's
// parallel figure so that a low figure can be told apart from a busy machine.
std::size_t bare_loop_parallel(const std::vector<std::string>& files, unsigned threads) {
  std::atomic<std::size_t> next{0}, sink{0};
  auto work = [&] {
    std::size_t s = 0;
    for (std::size_t i; (i = next.fetch_add(1)) < files.size();) s += bare_read(files[i]);
    sink += s;
  };
  std::vector<std::thread> pool;
  for (unsigned k = 1; k < threads; ++k) pool.emplace_back(work);
  work();
  for (auto& t : pool) t.join();
  return sink;
}

struct Answer : md::Responder {
  std::size_t bytes = 0;
  bool ok = false;
  void resolve(std::string json_text) override {
    ok = true;
    bytes = json_text.size();
  }
  void reject(std::string message) override { std::fprintf(stderr, "scan_tracks failed: %s\n", message.c_str()); }
};

std::size_t run_command(const md::CommandTable& table, const std::string& folder) {
  auto answer = std::make_shared<Answer>();
  md::Invocation inv;
  inv.command = "scan_tracks";
  inv.args = {{"paths", {folder}}};
  inv.reply = md::Reply(answer);
  {
    // File commands answer from the pool's worker; the pool's end waits for it.
    md::TaskPool pool(1);
    md::dispatch_command(table, std::move(inv), pool);
  }
  if (!answer->ok) std::exit(1);
  return answer->bytes;
}

template <class Fn>
double seconds(Fn&& fn) {
  auto t0 = Clock::now();
  fn();
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t m = v.size() / 2;
  return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

std::string load_text() {
  double l[3] = {0, 0, 0};
  if (getloadavg(l, 3) != 3) return "load average unknown";
  char buf[96];
  std::snprintf(buf, sizeof buf, "load average %.2f %.2f %.2f", l[0], l[1], l[2]);
  return buf;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 2000;
  const int rounds = std::max(1, argc > 2 ? std::atoi(argv[2]) : 7);
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const fs::path dir = prepare(count);

  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string()[0] != '.') files.push_back(e.path().string());
  std::sort(files.begin(), files.end());

  std::size_t sink = 0;
  // "loop" or "read" runs only that part, for a profiler.
  if (argc > 3) {
    const std::string part = argv[3];
    for (int r = 0; r < rounds; ++r) {
      if (part == "loop") sink += bare_loop(files);
      if (part == "looppar") sink += bare_loop_parallel(files, cores);
      for (const auto& f : files)
        if (part == "read") sink += md::read_track_metadata(f, nullptr).name.size();
      if (part == "readpar") sink += md::read_tracks(files, md::ScanOptions{0}).size();
      if (part == "cmdpar") sink += md::read_tracks_json(md::scan_directory_files(dir.string()), md::ScanOptions{0}).size();
      if (part == "cmd1") sink += md::read_tracks_json(md::scan_directory_files(dir.string()), md::ScanOptions{1}).size();
    }
    return sink == 42 ? 1 : 0;
  }

  md::CommandTable single, parallel;
  md::register_track_file_commands(single, md::TrackFileOptions{md::ScanOptions{1}});
  md::register_track_file_commands(parallel, md::TrackFileOptions{md::ScanOptions{0}});

  // Warm the page cache and every code path once.
  sink += bare_loop(files);
  std::size_t answer_bytes = run_command(single, dir.string());
  run_command(parallel, dir.string());

  // The answer's share: the same reads without writing any answer, timed in the same
  // rounds as the rest. Like the command, each round lists the folder and passes the
  // listing's hints on (which files need no look for a lyrics file), so that only the
  // answer is left out.
  auto read_alone = [&] {
    const md::FileList listed = md::scan_directory_files(dir.string());
    for (std::size_t i = 0; i < listed.paths.size(); ++i) {
      std::optional<md::RawCover> cover;
      sink += md::read_track_metadata(listed.paths[i], &cover, listed.hints[i]).name.size() +
              (cover ? cover->size : 0);
    }
  };
  // One pair per line: the program's side, the anchor doing the same reads on as many threads.
  struct Pair {
    const char* name;
    std::function<void()> ours, anchor;
    std::vector<double> ours_t, anchor_t, ratio;
  };
  std::vector<Pair> pairs;
  pairs.push_back({"scan_tracks, 1 worker  / loop, 1 thread", [&] { run_command(single, dir.string()); },
                   [&] { sink += bare_loop(files); }});
  pairs.push_back({"scan_tracks, all cores / loop, all cores", [&] { run_command(parallel, dir.string()); },
                   [&] { sink += bare_loop_parallel(files, cores); }});
  pairs.push_back({"reads alone (no answer), 1 thread / loop", read_alone, [&] { sink += bare_loop(files); }});
  for (int r = 0; r < rounds; ++r) {
    for (auto& p : pairs) {
      double a, b;
      if (r % 2) {
        b = seconds(p.anchor);
        a = seconds(p.ours);
      } else {
        a = seconds(p.ours);
        b = seconds(p.anchor);
      }
      p.ours_t.push_back(a);
      p.anchor_t.push_back(b);
      // A rate ratio: files per second of ours over the anchor's.
      p.ratio.push_back(b / a);
    }
  }

  const double n = static_cast<double>(files.size());
  std::printf("files: %zu (answer %.1f MB), cores: %u, rounds: %d (medians), %s\n", files.size(),
              static_cast<double>(answer_bytes) / 1e6, cores, rounds, load_text().c_str());
  for (const auto& p : pairs) {
    const double ratio = median(p.ratio);
    std::printf("%-42s %8.0f vs %8.0f files/s   ratio %.2f (range %.2f-%.2f)   (target >= 0.80) %s\n", p.name,
                n / median(p.ours_t), n / median(p.anchor_t), ratio, *std::min_element(p.ratio.begin(), p.ratio.end()),
                *std::max_element(p.ratio.begin(), p.ratio.end()), ratio >= 0.8 ? "ok" : "BELOW");
  }
  std::printf("answer's share of the single-threaded command (base64 covers, JSON): %.0f%%\n",
              100 * (1 - median(pairs[2].ours_t) / median(pairs[0].ours_t)));
  std::printf("(%s)\n", load_text().c_str());
  return sink == 42 ? 1 : 0;
}

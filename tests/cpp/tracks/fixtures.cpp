/*
 * Gives the tests their input files, independent views of the results and a caller for the
 * registered commands. Audio is encoded once per kind and length into a shared base folder, then
 * copied into the scratch folder of the test that asks. Results are checked through ffprobe and
 * ffmpeg, so what the program wrote is judged by another reader. Commands joins a command table to
 * a fake application handle: a call is dispatched onto a pool of its own, and its answer and
 * events are read once that pool has ended.
 */
#include "fixtures.h"

#include <array>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>

#include <unistd.h>

#include "commands/playlist/commands.h"
#include "lib/bridge/task_pool.h"
#include "metadata/data_url.h"

namespace md::testing {

// Inside single quotes the shell gives no character a meaning, so only the quote itself needs
// care: it closes the string, adds an escaped quote and opens the string again. For example, it's
// becomes 'it'\''s'.
std::string quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

// Reads to the end of the output before pclose, which waits for the command. A command ended by a
// signal also counts as failed, and what it printed until then is dropped.
std::optional<std::string> run_capture(const std::string& command) {
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return std::nullopt;
  std::string out;
  std::array<char, 4096> buf;
  std::size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  int rc = ::pclose(p);
  if (rc != 0) return std::nullopt;
  return out;
}

// Must be called while a test runs, since the folder is named after it. A second call in the same
// test empties the folder again, which tests looping over rows use to start each row clean.
fs::path scratch_dir() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "." + info->name();
  // Parameterised tests have a slash in their names, which would make nested folders here.
  for (char& c : name)
    if (c == '/') c = '_';
  fs::path dir = fs::path(MD_TEST_WORK_DIR) / "scratch" / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

namespace {
const char* encode_args(const std::string& kind) {
  if (kind == "mp3") return "-c:a libmp3lame -b:a 64k -id3v2_version 0 -write_id3v1 0 -f mp3";
  if (kind == "flac") return "-c:a flac -f flac";
  if (kind == "wav") return "-c:a pcm_s16le -f wav";
  if (kind == "m4a") return "-c:a aac -b:a 64k -f ipod";
  if (kind == "ogg") return "-c:a libvorbis -f ogg";
  if (kind == "aac") return "-c:a aac -b:a 64k -f adts";
  if (kind == "alac") return "-c:a alac -f ipod";
  return nullptr;
}
}  // namespace

void make_audio(const std::string& kind, const fs::path& dest, int seconds) {
  const char* args = encode_args(kind);
  ASSERT_NE(args, nullptr) << kind;
  fs::path base = fs::path(MD_TEST_WORK_DIR) / "base" / ("tone" + std::to_string(seconds) + "." + kind);
  if (!fs::exists(base)) {
    fs::create_directories(base.parent_path());
    // Tests run as separate processes: make the file under a name of our own, then rename.
    fs::path tmp = base.string() + ".tmp" + std::to_string(::getpid());
    // Long tones use a low sample rate to stay small: 240 s at 8000 Hz is 1,920,000 samples,
    // against 10,584,000 at 44100 Hz.
    std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:duration=" + std::to_string(seconds) +
                      ":sample_rate=" + (seconds > 10 ? "8000" : "44100") + " "
                      "-map_metadata -1 -fflags +bitexact " +
                      std::string(args) + " " + quote(tmp.string());
    ASSERT_TRUE(run_capture(cmd).has_value()) << cmd;
    // The rename stays within one folder, so another process sees either no base file or a
    // complete one. If two processes make the same file, the later rename just replaces the
    // earlier.
    fs::rename(tmp, base);
  }
  fs::create_directories(dest.parent_path());
  fs::copy_file(base, dest, fs::copy_options::overwrite_existing);
}

void write_file(const fs::path& p, std::string_view bytes) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened reads as an empty string.
std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// The format's tags are taken first and emplace keeps the first value of a key, so a stream's tag
// only fills in what the format lacks. A failed probe gives an empty map.
std::map<std::string, std::string> probe_tags(const fs::path& p) {
  std::map<std::string, std::string> out;
  auto text = run_capture("ffprobe -v fatal -show_entries format_tags:stream_tags -of json " + quote(p.string()));
  if (!text) return out;
  // Parsing without exceptions: text that is not JSON gives a discarded value, which contains no
  // keys and so leaves the map empty.
  auto j = nlohmann::json::parse(*text, nullptr, false);
  auto take = [&](const nlohmann::json& tags) {
    if (!tags.is_object()) return;
    for (auto it = tags.begin(); it != tags.end(); ++it) {
      std::string k = it.key();
      for (char& c : k) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (it->is_string()) out.emplace(k, it->get<std::string>());
    }
  };
  if (j.contains("format")) take(j["format"].value("tags", nlohmann::json()));
  if (j.contains("streams"))
    for (auto& s : j["streams"]) take(s.value("tags", nlohmann::json()));
  return out;
}

// Returns ffmpeg's whole output line rather than the bare digest, so it is meant for comparing
// with another result of this function.
std::string audio_md5(const fs::path& p) {
  auto text = run_capture("ffmpeg -nostdin -v fatal -i " + quote(p.string()) + " -map 0:a:0 -f md5 -");
  return text ? *text : std::string();
}

std::vector<std::uint8_t> picture_bytes(std::size_t size, std::uint8_t seed) {
  std::vector<std::uint8_t> b(size);
  // The generator below stays at zero once it is zero. The factor is odd and seed + 1 lies in 1 to
  // 256, so the product is never zero, and the same seed gives the same bytes in every run.
  std::uint32_t x = 0x9E3779B9u * (seed + 1u);
  for (auto& v : b) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    v = static_cast<std::uint8_t>(x);
  }
  return b;
}

std::string data_url(const std::string& mime, const std::vector<std::uint8_t>& bytes) {
  return md::to_data_url(mime, bytes);
}

class FakeApp : public AppHandle {
 public:
  void emit_json(std::string_view event, std::string payload_json) override {
    std::lock_guard l(mu);
    events.emplace_back(std::string(event), std::move(payload_json));
  }
  std::shared_ptr<WindowHandle> window(std::string_view) override { return nullptr; }
  std::vector<std::shared_ptr<WindowHandle>> windows() override { return {}; }
  std::shared_ptr<WindowHandle> create_window(const WindowSpec&, std::string& error) override {
    error = "no windows in tests";
    return nullptr;
  }
  void exit(int) override {}
  // Runs the function at once on the calling thread, as there is no main loop here to hand it to.
  void post_to_main(std::function<void()> fn) override { fn(); }

  std::mutex mu;
  std::vector<std::pair<std::string, std::string>> events;
};

namespace {
// Has no lock: call() reads the fields only after its pool has ended.
struct Recorder : Responder {
  bool answered = false, ok = false;
  std::string text;
  void resolve(std::string json_text) override { answered = ok = true, text = std::move(json_text); }
  void reject(std::string message) override { answered = true, ok = false, text = std::move(message); }
};
}  // namespace

Commands::Commands() : app_(std::make_unique<FakeApp>()) { register_track_file_commands(table_); }
// Defined here, where FakeApp is complete; the header only declares it, and unique_ptr needs the
// full type to delete it.
Commands::~Commands() = default;

CallResult Commands::call(const std::string& name, const nlohmann::json& args) {
  auto r = std::make_shared<Recorder>();
  Invocation inv;
  inv.command = name;
  inv.args = args;
  inv.supplied.app = app_.get();
  inv.reply = Reply(r);
  {
    // The file commands run on workers: the pool's end waits for the call's task.
    TaskPool pool(1);
    EXPECT_TRUE(dispatch_command(table_, std::move(inv), pool)) << name;
  }
  EXPECT_TRUE(r->answered) << name;
  return CallResult{r->ok, r->text};
}

// Returned without taking the lock, which works between calls because no worker of an earlier call
// is left.
const std::vector<std::pair<std::string, std::string>>& Commands::events() const { return app_->events; }

}  // namespace md::testing

#pragma once
// Test support: a scratch folder per test, 1 s audio files made with the ffmpeg command
// line, TagLib helpers to give them exact frames, a second reader (ffprobe), and a way to
// call the registered commands as the page would.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "lib/bridge/command_table.h"

namespace md::testing {

namespace fs = std::filesystem;

// Runs a shell command; its standard output, or none when it exits non-zero.
std::optional<std::string> run_capture(const std::string& command);
std::string quote(const std::string& s);  // for the shell

// A fresh, empty folder for the running test (removed at the start of its next run).
fs::path scratch_dir();

// A file of the given kind and length (1 s unless said) ("mp3", "flac", "wav", "m4a", "ogg", "aac", "alac")
// without tags, made once per build and copied to `dest`.
void make_audio(const std::string& kind, const fs::path& dest, int seconds = 1);

void write_file(const fs::path& p, std::string_view bytes);
std::string read_file(const fs::path& p);

// ffprobe's view of a file: the format's and the streams' tags (keys lower-cased).
std::map<std::string, std::string> probe_tags(const fs::path& p);
// The md5 of the decoded audio (ffmpeg -f md5), empty when decoding fails.
std::string audio_md5(const fs::path& p);

// Bytes that stand for a picture in tags.
std::vector<std::uint8_t> picture_bytes(std::size_t size, std::uint8_t seed);
std::string data_url(const std::string& mime, const std::vector<std::uint8_t>& bytes);

// A command table with the track-file commands, and calls into it.
struct CallResult {
  bool ok = false;
  std::string text;  // the answer's JSON text, or the failure message
  nlohmann::json json() const { return nlohmann::json::parse(text); }
};

class FakeApp;

class Commands {
 public:
  Commands();
  ~Commands();
  CallResult call(const std::string& name, const nlohmann::json& args);
  // Events emitted through the application handle: (name, payload JSON text).
  const std::vector<std::pair<std::string, std::string>>& events() const;

 private:
  CommandTable table_;
  std::unique_ptr<FakeApp> app_;
};

}  // namespace md::testing

// Seeks in a 2-hour CBR MP3: the player's decoding source (frame index, then decode to the
// exact frame) against the container reader's own seek followed by the same decode, side
// by side in alternating rounds. Paused: a fresh source opened and positioned, as a paused
// seek does. Playing: a seek on a source that is already playing, until its first block.
// Prints medians and their ratio; not a test.
//
//   build/bench/library/bench_seek [file.mp3] [rounds]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/decoder/decoder_source.h"

using namespace md::audio;
using Clock = std::chrono::steady_clock;

namespace {

double since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The container reader's own seek and a decode to the exact frame, by timestamps.
struct PlainReader {
  AVFormatContext* fmt = nullptr;
  AVCodecContext* dec = nullptr;
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  int stream = -1;
  explicit PlainReader(const std::string& path) {
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) std::exit(1);
    avformat_find_stream_info(fmt, nullptr);
    stream = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    const AVCodec* c = avcodec_find_decoder(fmt->streams[stream]->codecpar->codec_id);
    dec = avcodec_alloc_context3(c);
    avcodec_parameters_to_context(dec, fmt->streams[stream]->codecpar);
    dec->pkt_timebase = fmt->streams[stream]->time_base;
    avcodec_open2(dec, c, nullptr);
  }
  ~PlainReader() {
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&dec);
    avformat_close_input(&fmt);
  }
  // Seeks 200 ms before `seconds` and decodes until a frame reaches it.
  void seek_and_decode(double seconds) {
    const AVRational tb = fmt->streams[stream]->time_base;
    const std::int64_t ts = av_rescale_q(static_cast<std::int64_t>((seconds - 0.2) * 1000), {1, 1000}, tb);
    const std::int64_t target = av_rescale_q(static_cast<std::int64_t>(seconds * 1000), {1, 1000}, tb);
    avformat_seek_file(fmt, stream, INT64_MIN, ts, ts, 0);
    avcodec_flush_buffers(dec);
    while (av_read_frame(fmt, pkt) >= 0) {
      if (pkt->stream_index == stream) avcodec_send_packet(dec, pkt);
      av_packet_unref(pkt);
      while (avcodec_receive_frame(dec, frame) == 0) {
        const bool there = frame->best_effort_timestamp + frame->pkt_duration >= target;
        av_frame_unref(frame);
        if (there) return;
      }
    }
  }
};

double load_average() {
  double l = 0;
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &l) != 1) l = 0;
    std::fclose(f);
  }
  return l;
}

}  // namespace

int main(int argc, char** argv) {
  std::string path = argc > 1 ? argv[1] : "/tmp/melodrift-bench-2h.mp3";
  const int rounds = argc > 2 ? std::max(5, std::atoi(argv[2])) : 7;
  if (!std::filesystem::exists(path)) {
    std::printf("making %s (2 hours, CBR 128 kb/s)...\n", path.c_str());
    const std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i 'sine=frequency=440:duration=7200:sample_rate=44100' "
                            "-ac 2 -c:a libmp3lame -b:a 128k '" + path + "'";
    if (std::system(cmd.c_str()) != 0) return 1;
  }
  av_log_set_level(AV_LOG_QUIET);
  const double targets[] = {6000.0, 7000.0, 3600.5, 120.25, 7150.0};
  std::vector<double> ours_paused, plain_paused, ours_playing, plain_playing;
  std::vector<float> buf(2 * 1024);
  for (int r = 0; r < rounds; ++r) {
    const double t = targets[r % 5];
    for (int side = 0; side < 2; ++side) {
      const bool ours = (r + side) % 2 == 0;  // alternate which goes first
      if (ours) {
        auto t0 = Clock::now();
        auto src = open_track(path, std::nullopt, std::nullopt);
        std::string error;
        seek_source(*src, t, error);
        src->read(buf.data(), buf.size());
        ours_paused.push_back(since(t0));

        auto playing = open_track(path, std::nullopt, std::nullopt);
        auto [tx, rx] = make_seek_channel();
        playing->set_seek_receiver(std::move(rx));
        playing->read(buf.data(), buf.size());
        t0 = Clock::now();
        tx.send(t);
        playing->read(buf.data(), buf.size());
        ours_playing.push_back(since(t0));
      } else {
        auto t0 = Clock::now();
        {
          PlainReader p(path);
          p.seek_and_decode(t);
        }
        plain_paused.push_back(since(t0));

        PlainReader playing(path);
        playing.seek_and_decode(1.0);
        t0 = Clock::now();
        playing.seek_and_decode(t);
        plain_playing.push_back(since(t0));
      }
    }
  }
  std::printf("2-hour CBR MP3 %s, %d rounds (alternating), load average %.2f\n", path.c_str(), rounds, load_average());
  std::printf("paused seek (open + position + first block): player %7.1f ms, container seek %7.1f ms, ratio %.3f\n",
              median(ours_paused), median(plain_paused), median(ours_paused) / median(plain_paused));
  std::printf("playing seek (until the first block):        player %7.1f ms, container seek %7.1f ms, ratio %.3f\n",
              median(ours_playing), median(plain_playing), median(ours_playing) / median(plain_playing));
  // The first seek after the file's first open waits for the frame index to be built
  // (one pass over the file); later opens of the same file take the index over.
  std::printf("first round alone (index being built):      player %7.1f ms paused, %7.1f ms playing\n",
              ours_paused.front(), ours_playing.front());
  std::printf("target: <= 50 ms playing or paused\n");
}

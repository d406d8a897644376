// Runs the zemview executable as a process in a temporary folder with the
// ZEMVIEW_ settings of a test, and names the small clip the tests play.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spng.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "scratch_dir.h"
#include "test_clip.h"

namespace playback_test {

namespace fs = std::filesystem;

struct ProcessResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};

using Env = std::map<std::string, std::string>;

// zemview with `args` in `dir`, its environment the test's own without any
// ZEMVIEW_ variable, plus `env` (virtual clock and no display unless given).
// With `interrupt_after_ms`, SIGINT is sent that long after the start.
inline ProcessResult RunZemview(const fs::path& dir, const std::vector<std::string>& args, Env env = {},
                                int interrupt_after_ms = -1) {
  env.emplace("ZEMVIEW_DISPLAY", "none");
  env.emplace("ZEMVIEW_CLOCK", "virtual");
  int out_pipe[2], err_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) throw std::runtime_error("pipe");
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    close(out_pipe[0]);
    close(err_pipe[0]);
    if (chdir(dir.c_str()) != 0) _exit(127);
    for (const char* name : {"ZEMVIEW_DISPLAY", "ZEMVIEW_CLOCK", "ZEMVIEW_DUMP", "ZEMVIEW_TEXT",
                             "ZEMVIEW_MACHINE", "ZEMVIEW_KEYS"})
      unsetenv(name);
    for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    std::vector<char*> argv{const_cast<char*>(ZEMVIEW_EXE)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(ZEMVIEW_EXE, argv.data());
    _exit(127);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  ProcessResult result;
  auto started = std::chrono::steady_clock::now();
  bool interrupted = interrupt_after_ms < 0;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  int open_fds = 2;
  while (open_fds > 0) {
    int timeout = -1;
    if (!interrupted) {
      auto elapsed =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
      timeout = std::max(0, interrupt_after_ms - static_cast<int>(elapsed.count()));
      if (timeout == 0) {
        kill(pid, SIGINT);
        interrupted = true;
        continue;
      }
    }
    if (poll(fds, 2, timeout) <= 0) continue;
    for (pollfd& p : fds) {
      if (p.fd < 0 || !(p.revents & (POLLIN | POLLHUP))) continue;
      char buffer[4096];
      ssize_t n = read(p.fd, buffer, sizeof buffer);
      if (n <= 0) {
        close(p.fd);
        p.fd = -1;
        --open_fds;
      } else {
        (p.fd == out_pipe[0] ? result.out : result.err).append(buffer, static_cast<size_t>(n));
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

// A temporary folder per test, whose contents are checked at the end: every
// run must leave behind only what the test put there.
class PlaybackDir {
 public:
  const fs::path& path() const { return dir_.path(); }

  void Put(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::ofstream(dir_ / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    placed_.insert(name);
  }
  // A folder the test owns (frame dumps).
  fs::path Folder(const std::string& name) {
    fs::create_directory(dir_ / name);
    placed_.insert(name);
    return dir_ / name;
  }
  void Own(const std::string& name) { placed_.insert(name); }

  // Names present that no test call placed there.
  std::set<std::string> Strays() const {
    std::set<std::string> strays;
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
      std::string name = entry.path().filename().string();
      if (!placed_.count(name)) strays.insert(name);
    }
    return strays;
  }

 private:
  zem::test::ScratchDir dir_{"zem-playback"};
  std::set<std::string> placed_;
};

// The clip the playback tests play unless they say otherwise: 32x20, 8-bit,
// frames of the test pattern at 25 frames/s, the test palette in the first.
inline zem::test::TestClip SmallClip(uint32_t frames = 4) {
  return zem::test::TestClip().Size(32, 20).Palette(zem::test::PaletteIn::kFirstFrame).Frames(frames);
}

inline std::vector<uint8_t> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The dumped frames in order.
inline std::vector<fs::path> Dumps(const fs::path& dir) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(dir)) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

struct Image {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgb;
  const uint8_t* At(uint32_t x, uint32_t y) const { return &rgb[(size_t{y} * width + x) * 3]; }
};

inline Image ReadPng(const fs::path& path) {
  std::vector<uint8_t> png = ReadFile(path);
  std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(0), &spng_ctx_free);
  spng_set_png_buffer(ctx.get(), png.data(), png.size());
  spng_ihdr ihdr{};
  Image image;
  size_t size = 0;
  if (spng_get_ihdr(ctx.get(), &ihdr) != 0 || spng_decoded_image_size(ctx.get(), SPNG_FMT_RGB8, &size) != 0)
    return image;
  image.width = ihdr.width;
  image.height = ihdr.height;
  image.rgb.resize(size);
  if (spng_decode_image(ctx.get(), image.rgb.data(), size, SPNG_FMT_RGB8, 0) != 0) image = {};
  return image;
}

}  // namespace playback_test

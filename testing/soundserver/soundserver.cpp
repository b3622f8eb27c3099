/*
 * Runs a private pulseaudio daemon with a null sink in a temporary folder, records what is played
 * into that sink through a parec child process, and measures the samples. Starting a Server points
 * this process's environment at the daemon, so it has to come before the code that connects. A
 * Recording lets parec write raw 16-bit mono samples to a file, and its waits reread that file
 * through Snapshot until their condition holds.
 */
#include "testing/soundserver/soundserver.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace testkit::sound {

// Returns 0 both when the first sample is loud and when none is; EndLoud tells the two apart, as
// it gives 0 only when none is.
size_t Samples::FirstLoud(int threshold) const {
  for (size_t i = 0; i < data.size(); ++i)
    if (std::abs(int(data[i])) > threshold) return i;
  return 0;
}

// The result is one past the last loud sample, so it pairs with FirstLoud as a half-open range.
size_t Samples::EndLoud(int threshold) const {
  for (size_t i = data.size(); i > 0; --i)
    if (std::abs(int(data[i - 1])) > threshold) return i;
  return 0;
}

// Silence between the first and last loud sample counts too: loud samples at 100 and 299 give 300
// - 100 = 200 samples.
double Samples::LoudSeconds(int threshold) const {
  size_t a = FirstLoud(threshold), b = EndLoud(threshold);
  return b > a ? static_cast<double>(b - a) / kRate : 0;
}

int Samples::Peak() const {
  int p = 0;
  // Widening to int first lets -32768 become 32768, which an int16_t cannot hold.
  for (int16_t v : data) p = std::max(p, std::abs(int(v)));
  return p;
}

double Samples::MainFrequency(size_t from, size_t to) const {
  to = std::min(to, data.size());
  // Periods between upward zero crossings. A loaded machine can drop or
  // delay audio, leaving stretches of silence inside the tone: periods far
  // from the median are such gaps and are left out.
  std::vector<size_t> periods;
  size_t last = 0;
  bool seen = false;
  for (size_t i = from + 1; i < to; ++i)
    if (data[i - 1] < 0 && data[i] >= 0) {
      if (seen) periods.push_back(i - last);
      last = i, seen = true;
    }
  // A period needs two upward crossings; with fewer there is no frequency to give.
  if (periods.empty()) return 0;
  std::vector<size_t> sorted = periods;
  std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
  const double median = static_cast<double>(sorted[sorted.size() / 2]);
  double sum = 0;
  size_t n = 0;
  // With a median of 100, periods from 50 to 150 are averaged and one of 400 is dropped. At 44100
  // samples a second an average of 100 gives 441 Hz.
  for (size_t p : periods)
    if (p >= median / 2 && p <= median * 1.5) sum += static_cast<double>(p), ++n;
  return n ? kRate / (sum / static_cast<double>(n)) : 0;
}

// Removes runs of exact zeros that are at least minRun long and keeps shorter ones, which may
// belong to the wave. With minRun 3, the samples 5 0 0 7 0 0 0 9 become 5 0 0 7 9.
Samples Samples::WithoutGaps(size_t minRun) const {
  Samples out;
  out.data.reserve(data.size());
  size_t i = 0;
  while (i < data.size()) {
    size_t j = i;
    while (j < data.size() && data[j] == 0) ++j;
    if (j - i < minRun) out.data.insert(out.data.end(), data.begin() + static_cast<long>(i), data.begin() + static_cast<long>(j));
    // A run that reaches the end has no sample after it to copy.
    if (j == data.size()) break;
    out.data.push_back(data[j]);
    i = j + 1;
  }
  return out;
}

namespace {

// A connection that succeeds shows that the daemon is listening; it is closed again at once.
bool answers(const std::string& socketPath) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  // The path has to leave room for the ending zero, which the zeroed struct already provides.
  if (socketPath.size() >= sizeof a.sun_path) {
    ::close(fd);
    return false;
  }
  std::copy(socketPath.begin(), socketPath.end(), a.sun_path);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

Server::Server() : dir_("nadro-sound") {
  const std::string runtime = dir_.MakeDir("run").string();
  ::chmod(runtime.c_str(), 0700);
  const std::string home = dir_.MakeDir("home").string();
  const std::string socketPath = runtime + "/native";
  address_ = "unix:" + socketPath;
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
  ::setenv("PULSE_SERVER", address_.c_str(), 1);

  // Recording depends on these sink settings: it reads "out.monitor" with the same rate, channel
  // count and format. The idle time of -1 keeps the daemon running while no client is connected.
  daemon_ = std::make_unique<base::os::Cmd>(
      "pulseaudio", std::vector<std::string>{"-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                                             "--log-level=error",
                                             "-L", "module-native-protocol-unix auth-anonymous=1 socket=" + socketPath,
                                             "-L", "module-null-sink sink_name=out rate=44100 channels=1 format=s16le"});
  if (auto e = daemon_->Start()) throw std::runtime_error("pulseaudio: " + e.Message());
  // Polled: the daemon tells nobody when it listens. The deadline only
  // ends a broken start; a loaded machine can take seconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    if (answers(socketPath)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  throw std::runtime_error("pulseaudio did not come up");
}

Server::~Server() { End(); }

// Waits for the daemon to end before its folder is removed. The reset lets a second call skip the
// daemon.
void Server::End() {
  if (daemon_) {
    daemon_->Signal(SIGTERM);
    daemon_->Wait();
    daemon_.reset();
  }
  dir_.Remove();
}

namespace {
// Kept outside Shared because the exit handler captures nothing and could not reach a local
// variable.
Server* shared = nullptr;
pid_t sharedOwner = 0;
}  // namespace

Server& Shared() {
  // Kept to the end: the process's connection uses it. At exit the daemon
  // (which never exits by itself) is ended and its folder removed, by the
  // process that started it only (not by a forked child).
  static Server* s = [] {
    shared = new Server;
    sharedOwner = ::getpid();
    std::atexit([] {
      if (::getpid() == sharedOwner) shared->End();
    });
    return shared;
  }();
  return *s;
}

Recording::Recording(const Server& server) {
  // Numbers the files so that recordings made by one process on the same server do not overwrite
  // each other.
  static int n = 0;
  file_ = server.folder() / ("rec-" + std::to_string(++n) + ".raw");
  fd_ = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd_ < 0) throw std::runtime_error("cannot make " + file_.string());
  rec_ = std::make_unique<base::os::Cmd>(
      "parec", std::vector<std::string>{"--server=" + server.address(), "--device=out.monitor", "--format=s16le",
                                        "--rate=44100", "--channels=1", "--latency-msec=5"});
  rec_->std_out = base::os::Stdio::Fd(fd_);
  // Taken before parec starts, so a slow start makes Through wait for more audio, not less.
  start_ = std::chrono::steady_clock::now();
  if (auto e = rec_->Start()) throw std::runtime_error("parec: " + e.Message());
  // The monitor runs all the time: data arrives once the recording runs.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (Snapshot().data.empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (Snapshot().data.empty()) throw std::runtime_error("parec recorded nothing");
}

Recording::~Recording() {
  if (rec_) {
    rec_->Signal(SIGTERM);
    rec_->Wait();
  }
  if (fd_ >= 0) ::close(fd_);
}

Samples Recording::Snapshot() const {
  Samples s;
  std::ifstream in(file_, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The file may be read while parec is writing: halving the size drops an unfinished last sample,
  // so 7 bytes give 3 samples.
  s.data.resize(bytes.size() / 2);
  // An empty vector's data() may be null, which memcpy may not be handed.
  if (!s.data.empty()) std::memcpy(s.data.data(), bytes.data(), s.data.size() * 2);
  return s;
}

// Gives up silently after 3000 rounds, at least 30 seconds, so the caller has to check the length
// if it matters.
void Recording::WaitForSeconds(double seconds) {
  for (int i = 0; i < 3000 && Snapshot().Seconds() < seconds; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

bool Recording::WaitForQuiet(double quiet, double timeout) {
  for (;;) {
    Samples s = Snapshot();
    size_t end = s.EndLoud();
    // Some sound must have been heard first; silence alone does not count as quiet.
    if (end > 0 && s.data.size() > end && static_cast<double>(s.data.size() - end) / kRate >= quiet) return true;
    // Both limits are measured in recorded audio, so the timeout counts from the start of the
    // recording and not from this call.
    if (s.Seconds() > timeout) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool Recording::WaitForSound(double sound, double quiet, double timeout) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
  for (;;) {
    Samples s = Snapshot();
    size_t end = s.EndLoud();
    // The quiet after the sound is measured on the raw samples, but the sound's length without its
    // gaps, so that dropped audio does not pass for sound. Unlike in WaitForQuiet, the timeout
    // here is clock time.
    if (end > 0 && static_cast<double>(s.data.size() - end) / kRate >= quiet &&
        s.WithoutGaps().LoudSeconds() >= sound)
      return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

Samples Recording::Through(std::chrono::steady_clock::time_point t, double after) {
  // Turns a clock time into a length of recording: a t of 2 s after the start with an after of 0.5
  // waits for 2.5 s of samples.
  const double want = std::chrono::duration<double>(t - start_).count() + after;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    Samples s = Snapshot();
    if (s.Seconds() >= want) return s;
    if (std::chrono::steady_clock::now() > deadline) {
      // Marks the test as failed but still returns what there is, so the caller's own checks go
      // on.
      ADD_FAILURE() << "the recording holds " << s.Seconds() << " s, not " << want << " s";
      return s;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

Samples Recording::Stop() {
  if (rec_) {
    rec_->Signal(SIGTERM);
    // Once parec has ended the file no longer grows, so the snapshot below is final. A second Stop
    // only rereads it.
    rec_->Wait();
    rec_.reset();
  }
  return Snapshot();
}

std::string ToneMP3(double hz, double seconds) {
  TempDir dir("nadro-tone");
  const std::string wav = dir.Path("tone.wav").string(), mp3 = dir.Path("tone.mp3").string();
  // sox writes a sine at half volume as a WAV file, which lame then encodes as a mono MP3.
  base::os::Cmd sox("sox", {"-n", "-r", "44100", "-c", "1", "-b", "16", wav, "synth", std::to_string(seconds), "sine",
                            std::to_string(hz), "vol", "0.5"});
  if (auto e = sox.Run()) throw std::runtime_error("sox: " + e.Message());
  base::os::Cmd lame("lame", {"--silent", "-m", "m", "-b", "96", wav, mp3});
  if (auto e = lame.Run()) throw std::runtime_error("lame: " + e.Message());
  auto bytes = dir.ReadFile("tone.mp3");
  if (!bytes) throw std::runtime_error("no tone: " + bytes.error().Message());
  return *bytes;
}

}  // namespace testkit::sound

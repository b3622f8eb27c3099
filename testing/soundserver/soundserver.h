// A private sound server for tests on machines without a sound card:
// pulseaudio with a null sink (44.1 kHz mono), listening on a socket in a
// temporary folder, with HOME, XDG_RUNTIME_DIR and PULSE_SERVER of this
// process pointed at it. Recordings of the sink's monitor show what was
// played, sample for sample.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/os/exec.h"
#include "testing/temp_dir.h"

namespace testkit::sound {

inline constexpr int kRate = 44100;

// Mono 16-bit samples at kRate.
struct Samples {
  std::vector<int16_t> data;

  double Seconds() const { return static_cast<double>(data.size()) / kRate; }
  // Samples louder than the threshold: the first and one past the last
  // (both 0 when none is).
  size_t FirstLoud(int threshold = 300) const;
  size_t EndLoud(int threshold = 300) const;
  // Seconds from the first to the end of the last loud sample.
  double LoudSeconds(int threshold = 300) const;
  int Peak() const;
  // The frequency of a tone in [from, to) in Hz, from the periods between
  // its zero crossings (gaps of silence left out).
  double MainFrequency(size_t from, size_t to) const;
  // The samples without their runs of at least minRun exact zeros. A sound
  // server fills with such silence while a stream it plays waits for data
  // (its player fell behind on a loaded machine); the audio itself comes
  // after the gap, delayed, not lost. Without the gaps a recording holds what
  // was played back to back, to be compared with what was meant.
  Samples WithoutGaps(size_t minRun = 32) const;
};

// Starts the server and points this process at it; throws when it does
// not come up. One per process (the process's sound connection stays with
// the first server it reaches).
class Server {
 public:
  Server();
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // "unix:<socket path>".
  const std::string& address() const { return address_; }
  const std::filesystem::path& folder() const { return dir_.path(); }
  // Ends the daemon and removes its folder; later calls do nothing.
  void End();

 private:
  TempDir dir_;
  std::string address_;
  std::unique_ptr<base::os::Cmd> daemon_;
};

// The process's server, started on first use and kept to the end.
Server& Shared();

// Records the null sink's monitor from construction until Stop.
class Recording {
 public:
  explicit Recording(const Server& server);
  ~Recording();
  Recording(const Recording&) = delete;
  Recording& operator=(const Recording&) = delete;

  // Waits (up to timeout seconds of recording) until something was heard
  // and then quiet seconds of silence followed; false on time-out.
  bool WaitForQuiet(double quiet, double timeout = 15);
  // Waits until at least `sound` seconds were heard (gaps left out, see
  // Samples::WithoutGaps) and the recording then ends in `quiet` seconds of
  // silence; false when that does not happen within `timeout` seconds of
  // real time. Asking for the sound first keeps a gap in a loaded machine's
  // playback from passing for its end.
  bool WaitForSound(double sound, double quiet, double timeout = 60);
  // Waits until the recording holds everything the sink played up to the
  // moment `t` and `after` seconds more (the sink renders a little ahead),
  // and returns it; for a player that tells when it has finished. Fails the
  // test and returns what there is when that takes over a minute.
  Samples Through(std::chrono::steady_clock::time_point t, double after = 0.25);
  // Waits until at least that many seconds are recorded.
  void WaitForSeconds(double seconds);
  // What was recorded so far, without stopping.
  Samples Snapshot() const;
  Samples Stop();

 private:
  std::filesystem::path file_;
  // Taken before the recorder started: its first sample was played later.
  std::chrono::steady_clock::time_point start_;
  std::unique_ptr<base::os::Cmd> rec_;
  int fd_ = -1;
};

// MP3 bytes (44.1 kHz mono, made with sox and lame) of a sine tone at half
// of full scale; throws when the programs fail.
std::string ToneMP3(double hz, double seconds);

}  // namespace testkit::sound

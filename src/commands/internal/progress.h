#pragma once
// One line of progress on a terminal's standard error, redrawn in place and
// cleared at the end. It shows only once a run has gone on for a while (a
// quick run leaves the screen as it was) and only while offline work runs:
// a platform read may hand the terminal to the sibling, which may prompt.
#include <chrono>
#include <condition_variable>
#include <iosfwd>
#include <mutex>
#include <string>
#include <thread>

namespace zururirodo::commands {

class TerminalProgress {
 public:
  // Disabled (or without err): every call does nothing (output that is not
  // a terminal).
  TerminalProgress(std::ostream* err, bool enabled, std::chrono::milliseconds delay);
  ~TerminalProgress();
  TerminalProgress(const TerminalProgress&) = delete;
  TerminalProgress& operator=(const TerminalProgress&) = delete;

  // What the run does now, in step (a number of the caller's); drawn once
  // the delay has passed: a new step at once, news of the same step at most
  // every so often, a long step without news by a timer.
  void show(int step, std::string text);
  // Clears the line and draws nothing until the next show.
  void pause();
  // Clears the line for good.
  void finish();

 private:
  using Steady = std::chrono::steady_clock;
  void drawLocked(Steady::time_point now);
  void clearLocked();
  void tick();

  std::ostream* err_;
  const bool enabled_;
  const std::chrono::milliseconds delay_;
  const Steady::time_point start_;
  std::mutex mu_;
  std::condition_variable wake_;
  std::thread timer_;
  std::string text_;
  std::string shown_;
  int step_ = -1;
  int shownStep_ = -1;
  Steady::time_point lastDraw_{};
  bool active_ = false;
  bool drawn_ = false;
  bool stop_ = false;
};

}  // namespace zururirodo::commands

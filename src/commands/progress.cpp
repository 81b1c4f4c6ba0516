#include "commands/internal/progress.h"

#include <unistd.h>

#include <ostream>

namespace zururirodo::commands {

namespace {
// Carriage return and "erase to the end of the line".
constexpr std::string_view kClearLine = "\r\x1b[K";
constexpr std::chrono::milliseconds kRedrawEvery{150};
}  // namespace

TerminalProgress::TerminalProgress(std::ostream* err, bool enabled,
                                   std::chrono::milliseconds delay)
    : err_(err), enabled_(enabled && err != nullptr), delay_(delay), start_(Steady::now()) {}

TerminalProgress::~TerminalProgress() { finish(); }

void TerminalProgress::show(int step, std::string text) {
  if (!enabled_) return;
  std::unique_lock lock(mu_);
  if (stop_) return;
  text_ = std::move(text);
  step_ = step;
  active_ = true;
  const auto now = Steady::now();
  if (now - start_ >= delay_ &&
      (!drawn_ || step_ != shownStep_ || now - lastDraw_ >= kRedrawEvery)) {
    drawLocked(now);
  }
  if (!timer_.joinable()) timer_ = std::thread([this] { tick(); });
}

void TerminalProgress::pause() {
  if (!enabled_) return;
  std::unique_lock lock(mu_);
  active_ = false;
  clearLocked();
}

void TerminalProgress::finish() {
  if (!enabled_) return;
  {
    std::unique_lock lock(mu_);
    active_ = false;
    stop_ = true;
    clearLocked();
  }
  wake_.notify_all();
  if (timer_.joinable()) timer_.join();
}

void TerminalProgress::drawLocked(Steady::time_point now) {
  // A background job stays quiet (with tostop, writing would stop it).
  if (::tcgetpgrp(2) != ::getpgrp()) return;
  *err_ << kClearLine << text_ << std::flush;
  shown_ = text_;
  shownStep_ = step_;
  drawn_ = true;
  lastDraw_ = now;
}

void TerminalProgress::clearLocked() {
  if (!drawn_) return;
  *err_ << kClearLine << std::flush;
  drawn_ = false;
  shown_.clear();
  shownStep_ = -1;
}

// Draws what show() could not: a step that goes on past the delay without
// news, and the latest of many quick updates.
void TerminalProgress::tick() {
  std::unique_lock lock(mu_);
  if (wake_.wait_until(lock, start_ + delay_, [this] { return stop_; })) return;
  while (!stop_) {
    if (active_ && text_ != shown_) drawLocked(Steady::now());
    wake_.wait_for(lock, kRedrawEvery, [this] { return stop_; });
  }
}

}  // namespace zururirodo::commands

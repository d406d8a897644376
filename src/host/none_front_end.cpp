// The front end that shows nothing: for tests, dumps and headless runs. When
// standard input is a terminal it reads keys from it in raw mode (the
// terminal put back as terminal_session.h says): Esc and the host's keys
// (front_end_control.h) work as in a window.
#include <unistd.h>

#include <memory>
#include <optional>

#include "host/front_end.h"
#include "host/front_end_control.h"
#include "host/terminal_keys.h"
#include "host/terminal_session.h"

namespace host {
namespace {

class NoneFrontEnd final : public FrontEnd {
 public:
  explicit NoneFrontEnd(int in_fd) : keys_(in_fd) {
    if (in_fd >= 0) session_.emplace(in_fd, STDOUT_FILENO);
  }

  void Refresh(pc::Machine& m) override {
    machine_ = &m;
    if (session_) control_.Refresh(m, keys_typed_);
  }
  bool PausePending() const override { return control_.pause_pending(); }
  void FramePresented(pc::Machine& m) override {
    machine_ = &m;
    if (session_) control_.FramePresented(m, keys_typed_);
  }
  void ModeChanged(pc::Machine&) override {}

 private:
  pc::Machine* machine_ = nullptr;  // the one being refreshed, for Ctrl-C
  TerminalKeyReader keys_;
  std::optional<TerminalSession> session_;
  HostControl control_;
  HostControl::KeySource keys_typed_ = [this](std::vector<uint16_t>* out) {
    keys_.Read(out, machine_->break_requested);
  };
};

}  // namespace

std::unique_ptr<FrontEnd> OpenNoneFrontEnd(pc::Machine&, std::string*) {
  bool keys = isatty(STDIN_FILENO) && !TerminalSession::open();
  return std::make_unique<NoneFrontEnd>(keys ? STDIN_FILENO : -1);
}

}  // namespace host

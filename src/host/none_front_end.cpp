// The front end that shows nothing: for tests, dumps and headless runs.
#include "host/front_end.h"

namespace host {
namespace {

class NoneFrontEnd final : public FrontEnd {
 public:
  void Refresh(pc::Machine&) override {}
  void FramePresented(pc::Machine&) override {}
  void ModeChanged(pc::Machine&) override {}
};

}  // namespace

std::unique_ptr<FrontEnd> OpenNoneFrontEnd(pc::Machine&, std::string*) {
  return std::make_unique<NoneFrontEnd>();
}

}  // namespace host

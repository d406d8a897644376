// Whatever way a program that used storage blocks ends, it leaves no swap or
// temporary file behind and no EMS or XMS handle taken.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#include "runtime/exit_routines.h"
#include "runtime/runtime.h"
#include "platform/dos.h"
#include "storage/block_transfer.h"
#include "storage/expanded_memory.h"
#include "storage/storage_block.h"
#include "storage_fixture.h"

namespace {

using storage_test::StorageTest;

// The values index the expected exit codes in the test below, so their order must match that
// array.
enum class Ending { kNormal, kErrorExit, kCtrlBreak };

class ProgramEndTest : public StorageTest, public testing::WithParamInterface<Ending> {
 protected:
  // Start-up, four blocks of the kinds that hold machine resources, some
  // bytes in each, and the end.
  void RunProgram(Ending ending) {
    zem::RuntimeStartup();  // module state reset, Ctrl-Break handler
    zem::RegisterStorageModule();
    zem::RunStartupRoutines();
    platform::FarPtr data = Conventional(4096);
    Pattern(data, 4096, 5);
    zem::StorageBlock blocks[4];
    const char kinds[] = {'D', 'F', 'E', 'X'};
    for (int i = 0; i < 4; ++i) {
      zem::AllocateBlock(blocks[i], 100000, std::string_view(&kinds[i], 1));
      ASSERT_EQ(zem::Status, 0) << kinds[i];
      // The E block is filled further down through the page frame instead.
      if (kinds[i] != 'E') zem::WriteBlock(blocks[i], data, 50000, 4096);
      ASSERT_EQ(zem::Status, 0) << kinds[i];
    }
    // The first four logical pages of the E block stay mapped when the program ends, so its handle
    // must be released while in use in the frame.
    zem::EmsMapPages(zem::BlockHandle(blocks[2]), 0, 0, 4);
    std::memcpy(platform::HostAddress(zem::EmsPageFrame(), 0), platform::HostAddress(data), 4096);
    // The swap file of D and the temporary file of F exist at this point; without this check an
    // empty directory afterwards would prove nothing.
    ASSERT_EQ(dir_.Files().size(), 2u);
    switch (ending) {
      // The cases need no break because EndProgram does not return: the end reaches the test as
      // pc::ProgramEnded.
      case Ending::kNormal:
        zem::EndProgram(0);
      case Ending::kErrorExit:
        zem::EndProgram(1);
      case Ending::kCtrlBreak: {
        m().break_requested = true;
        platform::Registers r;
        r.set_ah(0x2C);  // any DOS call sees the break
        platform::Int21(r);
        throw std::logic_error("Ctrl-Break did not end the program");
      }
    }
  }
};

TEST_P(ProgramEndTest, LeavesNoFileAndNoHandle) {
  // No ending gives 0xFFFF, so if an assertion makes RunProgram return early, the comparison of
  // codes fails as well.
  uint16_t code = 0xFFFF;
  try {
    RunProgram(GetParam());
  } catch (const pc::ProgramEnded& end) {
    code = end.code;
  }
  const uint16_t expected[] = {0, 1, 255};
  EXPECT_EQ(code, expected[static_cast<int>(GetParam())]);
  EXPECT_TRUE(dir_.Files().empty());
  const pc::Drivers& d = m().drivers;
  // Element 0 is left out because the handles given to programs start at 1. XMS blocks are stored
  // from handle 1 on, so there the count covers the whole list.
  EXPECT_EQ(std::count_if(d.ems.handles.begin() + 1, d.ems.handles.end(), [](auto& h) { return h.open; }), 0);
  EXPECT_EQ(std::count_if(d.xms.blocks.begin(), d.xms.blocks.end(), [](auto& b) { return b.open; }), 0);
  EXPECT_EQ(d.xms.free_kb, d.xms.total_kb);
  EXPECT_EQ(d.ems.free_pages, d.ems.total_pages);
}

// GoogleTest accepts only letters, digits and underscores in these names.
std::string EndingName(const testing::TestParamInfo<Ending>& info) {
  switch (info.param) {
    case Ending::kNormal:
      return "NormalEnd";
    case Ending::kErrorExit:
      return "ErrorExit";
    case Ending::kCtrlBreak:
      return "CtrlBreak";
  }
  return "Unknown";
}

INSTANTIATE_TEST_SUITE_P(Endings, ProgramEndTest,
                         testing::Values(Ending::kNormal, Ending::kErrorExit, Ending::kCtrlBreak),
                         EndingName);

}  // namespace

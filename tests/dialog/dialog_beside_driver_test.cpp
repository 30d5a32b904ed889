// The dialog and an open driver in one process on one thread: while the
// dialog's online test runs, the driver's request is sent and its answer
// delivered, each on its own socket.
#include <gtest/gtest.h>

#include "driver/dialog/settings_dialog.h"
#include "tests/dialog/fake_view.h"
#include "tests/driver_interface/driver_fixture.h"

namespace zorv::testing {
namespace {

class InfoPort : public plat::testing::VirtualPeer {
 public:
  void onAccept(plat::testing::ConnId) override { ++accepted; }
  void onData(plat::testing::ConnId conn, const std::uint8_t*, int) override {
    Bytes f(150, 0);
    f[0] = 3, f[3] = 150, f[7] = 0x19, f[8] = 0x67, f[9] = 0x02, f[10] = 0x27, f[11] = 1;
    plat::testing::peerSend(conn, f.data(), static_cast<int>(f.size()), 300);
  }
  int accepted = 0;
};

class DialogBesideDriver : public DriverTest {};

TEST_F(DialogBesideDriver, RequestCompletesWhileTheOnlineTestRuns) {
  Converter& conv = connectChannel0();
  caller->send(0, receiveRequest(0));
  caller->answers.clear();
  InfoPort info;
  plat::testing::listenVirtual(kConverterHost, 511, &info);

  dialogtest::FakeView view;
  dialog::TfrmDLL form(view);
  view.form = &form;
  form.FormCreate();
  EXPECT_EQ(view.address, kConverterHost);
  view.press(&dialog::TfrmDLL::Button5Click);

  conv.script.push_back(pattern(30, 9));
  caller->send(0, sendRequest(0, pattern(12, 1)));
  // The dialog's modal run: the thread's messages, nothing else.
  const std::uint32_t start = plat::tickCount();
  while (elapsedSince(start) < 2000 && (caller->answers.size() < 2 || !view.testEnabled)) {
    plat::processMessages();
    plat::waitForInputOrEvent(0, 10);
  }
  ASSERT_EQ(caller->answers.size(), 2u);
  EXPECT_EQ(caller->answers[1][14], 3);
  EXPECT_EQ(Bytes(caller->answers[1].begin() + 80, caller->answers[1].end()), pattern(30, 9));
  EXPECT_EQ(testsupport::recordedBoxes(),
            std::vector<std::string>{"communication is ok (MPI mode)"});
  EXPECT_EQ(info.accepted, 1);
  EXPECT_EQ(channelTable[0].linkState, kLinkConfirmed);
  EXPECT_EQ(conv.accepted, 1);
}

}  // namespace
}  // namespace zorv::testing

#include "driver/dialog/settings_dialog.h"

#include <cstdint>
#include <string>

#include "driver/dialog/info_answer.h"
#include "driver/dialog/settings_store.h"
#include "driver/dialog/timeout_encoding.h"
#include "driver/link/frames.h"
#include "platform/message_box.h"

namespace zorv::dialog {

TfrmDLL::TfrmDLL(DialogView& view)
    : view_(view), ClientSocket12(plat::createClientSocket(&TfrmDLL::onSocket, this)) {
  plat::setSocketPort(ClientSocket12, frames::kInfoPort);
}

TfrmDLL::~TfrmDLL() {
  FormDestroy();
  plat::destroyClientSocket(ClientSocket12);
}

void TfrmDLL::FormCreate() {
  const StoredSettings stored = loadSettings();
  view_.setAddressText(stored.address.c_str());
  view_.selectTimeoutItem(timeoutItemForStored(stored.timeout));
  // Last: filling the address raised its change event, which enabled OK.
  view_.setOkEnabled(false);
}

void TfrmDLL::FormDestroy() {
  if (destroyed_) return;
  destroyed_ = true;
  plat::setSocketActive(ClientSocket12, false);
}

void TfrmDLL::Edit1Change() {
  view_.setOkEnabled(true);
}

void TfrmDLL::ComboBox1Change() {
  view_.setOkEnabled(true);
}

void TfrmDLL::Button3Click() {
  view_.setOkEnabled(false);
  const char* timeout = storedTimeoutForItem(view_.selectedTimeoutItem());
  const std::string address = view_.addressText();
  // A value that cannot be written escapes before the close: the dialog
  // stays open with OK disabled.
  storeSettings(address.c_str(), timeout);
  view_.close();
}

void TfrmDLL::Button4Click() {
  view_.close();
}

void TfrmDLL::FormClose() {
  view_.close();
}

void TfrmDLL::Button6Click() {
  view_.selectTimeoutItem(kTimeout30s);
  storeSettings(view_.addressText().c_str(), kDefaultTimeoutText);
}

void TfrmDLL::Button5Click() {
  view_.setTestEnabled(false);
  const std::string host = view_.addressText();
  // Closes an earlier test's connection before the new one.
  if (plat::socketActive(ClientSocket12)) plat::setSocketActive(ClientSocket12, false);
  try {
    plat::setSocketHost(ClientSocket12, host.c_str());
    plat::setSocketActive(ClientSocket12, true);
  } catch (...) {
    // No socket event will follow ("No address specified"): the button
    // would otherwise stay disabled for the dialog's life.
    view_.setTestEnabled(true);
    throw;
  }
}

void TfrmDLL::ClientSocket12Connect() {
  plat::socketSend(ClientSocket12, frames::kInfoRequest, frames::kInfoRequestLen);
}

void TfrmDLL::ClientSocket12Read() {
  std::uint8_t b[kTestReadCapacity];
  int n = plat::socketReceive(ClientSocket12, b, sizeof b);
  if (n < 0) n = 0;
  const InfoVerdict verdict = judgeInfoRead(b, static_cast<std::size_t>(n));
  if (const char* text = verdictText(verdict))
    plat::messageBox("提示", text, plat::BoxIcon::information);
  view_.setTestEnabled(true);
}

void TfrmDLL::ClientSocket12Error() {
  // The error itself stays unhandled: the socket layer reports it next.
  view_.setTestEnabled(true);
}

void TfrmDLL::onSocket(void* self, plat::SocketEvent event, int* errorCode) {
  auto* form = static_cast<TfrmDLL*>(self);
  switch (event) {
    case plat::SocketEvent::connect:
      form->ClientSocket12Connect();
      break;
    case plat::SocketEvent::read:
      form->ClientSocket12Read();
      break;
    case plat::SocketEvent::error:
      (void)errorCode;
      form->ClientSocket12Error();
      break;
    case plat::SocketEvent::connecting:
    case plat::SocketEvent::disconnect:
      break;
  }
}

}  // namespace zorv::dialog

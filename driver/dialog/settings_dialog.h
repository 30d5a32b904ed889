#pragma once
#include <exception>

#include "driver/dialog/dialog_view.h"
#include "platform/application.h"
#include "platform/client_socket.h"

// TfrmDLL: the settings dialog's behaviour behind its controls. The view
// calls the event methods; the online test runs on a client socket of the
// dialog's own, whose events arrive from the thread's message processing.
namespace zorv::dialog {

constexpr int kTestReadCapacity = 3000;  // bytes taken from one read event

class TfrmDLL {
 public:
  explicit TfrmDLL(DialogView& view);  // the socket, inactive, port 511
  ~TfrmDLL();                          // runs FormDestroy when still needed
  TfrmDLL(const TfrmDLL&) = delete;
  TfrmDLL& operator=(const TfrmDLL&) = delete;

  void FormCreate();
  void FormDestroy();
  void Edit1Change();
  void ComboBox1Change();
  void Button3Click();  // OK
  void Button4Click();  // Cancel
  void Button5Click();  // online test
  void Button6Click();  // Defaults
  void FormClose();     // the close box: as Cancel

  plat::SocketId testSocket() const { return ClientSocket12; }

 private:
  static void onSocket(void* self, plat::SocketEvent event, int* errorCode);
  void ClientSocket12Connect();
  void ClientSocket12Read();
  void ClientSocket12Error();

  DialogView& view_;
  plat::SocketId ClientSocket12;
  bool destroyed_ = false;
};

// Runs one event handler the way the class library does: an error that
// escapes it goes to the application's error box, and the dialog goes on.
template <typename F>
void runEvent(F&& handler) {
  try {
    handler();
  } catch (const std::exception& e) {
    plat::reportError(e.what());
  } catch (...) {
    plat::reportError("Unknown error in a dialog event");
  }
}

}  // namespace zorv::dialog

#pragma once

// The dialog's look: every control with its kind, text, place and settings,
// in creation order, which is also the tab order.
namespace zorv::dialog::win32 {

constexpr int kClientWidth = 274;
constexpr int kClientHeight = 471;
constexpr int kFormLeft = 576;
constexpr int kFormTop = 207;

enum class Kind { groupBox, edit, upDown, label, comboEditable, comboList, button, memo };
enum class Look { form, greyed, memo };  // colours and font of the control

struct ControlSpec {
  int id;
  Kind kind;
  const char* text;  // UTF-8; items of a combo box separated by '\n'
  int x, y, w, h;    // client coordinates; for a combo box h includes its list
  bool enabled;
  bool tabStop;
  Look look;
};

extern const ControlSpec kControls[];
extern const int kControlCount;

// The caption of this build: the 64-bit build asks for the 32-bit one.
const char* formCaption();
// Ten lines of help text, joined by CR LF.
const char* memoText();

}  // namespace zorv::dialog::win32

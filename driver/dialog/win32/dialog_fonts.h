#pragma once
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

// The dialog's fonts: the face each control asks for when the system has it
// and it can draw the control's text, otherwise the first installed face that
// can (a system without "MS Sans Serif" or without Chinese glyphs in it).
namespace zorv::dialog::win32 {

class DialogFonts {
 public:
  DialogFonts() = default;
  ~DialogFonts();
  DialogFonts(const DialogFonts&) = delete;
  DialogFonts& operator=(const DialogFonts&) = delete;

  // Owned by this object; valid until it is destroyed.
  HFONT formFont(const wchar_t* text);  // "MS Sans Serif", bold, 8 pt
  HFONT memoFont(const wchar_t* text);  // "新宋体", bold, 9 pt

 private:
  HFONT pick(const wchar_t* const* faces, int height, const wchar_t* text);
  HFONT get(const wchar_t* face, int height);

  struct Entry {
    wchar_t face[LF_FACESIZE];
    int height;
    HFONT font;
  };
  static constexpr int kMaxFonts = 12;
  Entry fonts_[kMaxFonts] = {};
  int count_ = 0;
};

}  // namespace zorv::dialog::win32

// Photographs of windows for a person to look at: with TAVRIN_SHOTS_DIR set, save_shot writes
// the window as it looks on screen to <dir>/<name>.png. Tests never depend on the pictures.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/image.h>
#include <wx/window.h>

#include "gui/support/gui_test_main.hpp"

namespace tavrin::test {

inline void save_shot(wxWindow* w, const std::string& name) {
  const char* dir = std::getenv("TAVRIN_SHOTS_DIR");
  if (!dir) return;
  w->Move(0, 0);  // no window manager places it: its place on screen is known once moved
  w->Raise();
  w->Refresh();
  w->Update();
  pump_events(std::chrono::milliseconds(1500));
#if wxUSE_LIBPNG
  if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
  const wxBitmapType type = wxBITMAP_TYPE_PNG;
  const std::string extension = ".png";
#else
  // The Windows build's toolkit has no PNG support.
  const wxBitmapType type = wxBITMAP_TYPE_BMP;
  const std::string extension = ".bmp";
#endif
  const wxRect r = w->GetScreenRect();
  wxBitmap bitmap(r.GetSize());
  wxMemoryDC memory(bitmap);
  wxScreenDC screen;
  memory.Blit(0, 0, r.width, r.height, &screen, r.x, r.y);
  memory.SelectObject(wxNullBitmap);
  bitmap.SaveFile(wxString::FromUTF8((std::filesystem::path(dir) / (name + extension)).string()),
                  type);
}

}  // namespace tavrin::test

// The one way to reach a window from another thread. A WindowPost is made on the UI thread for
// one window (or any other wxTrackable); any thread may then post calls through it, and each call
// runs later on the UI thread, given the window, only while the window still exists. A call that
// arrives after the window was destroyed is dropped. Worker threads therefore never hold a raw
// window pointer, and windows need no alive flags of their own.
//
// The guard is a wxWeakRef. The toolkit tracks weak references without locks, so a reference is
// only ever made, read and destroyed on the UI thread: threads share it through a shared_ptr,
// and when the last owner is not the UI thread the reference is handed there to be destroyed.
#pragma once

#include <memory>
#include <utility>

#include <wx/app.h>
#include <wx/thread.h>
#include <wx/weakref.h>

namespace tavrin {

namespace detail {

struct UiThreadDelete {
  template <class R>
  void operator()(R* ref) const {
    if (wxThread::IsMain()) {
      delete ref;
    } else if (wxTheApp) {
      wxTheApp->CallAfter([ref] { delete ref; });
    }
    // With no application left nothing tracks the window any more; the reference is abandoned.
  }
};

}  // namespace detail

template <class W>
class WindowPost {
 public:
  WindowPost() = default;
  // UI thread only.
  explicit WindowPost(W* window) : ref_(new wxWeakRef<W>(window), detail::UiThreadDelete{}) {}

  // Any thread: runs fn(window) on the UI thread if the window is still there by then.
  template <class F>
  void operator()(F fn) const {
    if (!ref_ || !wxTheApp) return;
    wxTheApp->CallAfter([ref = ref_, fn = std::move(fn)]() mutable {
      if (W* window = ref->get()) fn(*window);
    });
  }

  explicit operator bool() const { return static_cast<bool>(ref_); }

 private:
  std::shared_ptr<wxWeakRef<W>> ref_;
};

// UI thread: runs fn(*window) after the current event, unless the window is gone by then.
template <class W, class F>
void post_to(W* window, F fn) {
  const WindowPost<W> post{window};
  post(std::move(fn));
}

}  // namespace tavrin

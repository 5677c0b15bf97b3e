// Sound playback: libcanberra on Linux (the toolkit's own player is silent there), the toolkit's
// player elsewhere. Canberra calls run on one background thread so that a slow or absent sound
// server never stalls the caller.
#include "gui/widgets/sound_player.hpp"

#include <stop_token>
#include <thread>

#include "core/blocking_queue.hpp"
#include "core/logging.hpp"
#include "core/sound_choice.hpp"
#include "core/utf8_path.hpp"

#if defined(__WXMSW__)
#include <wx/sound.h>
#elif defined(TAVRIN_HAVE_CANBERRA)
#include <canberra.h>
#endif

namespace tavrin {
namespace {

#if !defined(__WXMSW__) && defined(TAVRIN_HAVE_CANBERRA)

class CanberraPlayer {
 public:
  CanberraPlayer() : thread_([this](std::stop_token st) { run(st); }) {}
  ~CanberraPlayer() {
    thread_.request_stop();
    queue_.wake_all();
  }

  void play(std::string path) { queue_.put(std::move(path)); }

 private:
  void run(std::stop_token st) {
    ca_context* ctx = nullptr;
    if (int rc = ca_context_create(&ctx); rc != CA_SUCCESS) {
      log::general()->debug("No sound context: {}", ca_strerror(rc));
      ctx = nullptr;
    }
    while (auto path = queue_.take(st)) {
      if (!ctx) {
        log::general()->debug("Not playing {}: no sound context", *path);
        continue;
      }
      // Each arrival gets its own id so a new sound does not cut the previous one short.
      int rc = ca_context_play(ctx, ++next_id_, CA_PROP_MEDIA_FILENAME, path->c_str(),
                               CA_PROP_CANBERRA_CACHE_CONTROL, "never", nullptr);
      if (rc != CA_SUCCESS) log::general()->debug("Cannot play {}: {}", *path, ca_strerror(rc));
    }
    if (ctx) ca_context_destroy(ctx);
  }

  BlockingQueue<std::string> queue_;
  std::uint32_t next_id_ = 0;
  std::jthread thread_;  // last: starts after the queue exists, stops before it goes
};

void start_playback(const std::string& path) {
  static CanberraPlayer player;
  player.play(path);
}

#elif defined(__WXMSW__)

void start_playback(const std::string& path) {
  wxSound sound(wxString::FromUTF8(path));
  if (!sound.IsOk() || !sound.Play(wxSOUND_ASYNC)) log::general()->debug("Cannot play {}", path);
}

#else

void start_playback(const std::string& path) {
  log::general()->debug("Not playing {}: built without a sound backend", path);
}

#endif

}  // namespace

bool play_sound_async(const std::string& path, std::string* error) {
  if (!check_wav_file(path_from_utf8(path), error)) return false;
  start_playback(path);
  return true;
}

}  // namespace tavrin

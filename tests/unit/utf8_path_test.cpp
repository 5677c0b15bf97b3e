// Paths with letters outside ASCII, kept as UTF-8 text between the windows, the preferences, the
// HTTP server and the pinger. On Windows a narrow std::string read as a path is taken in the ANSI
// code page, so these fail there (run under Wine by the Windows test tier) unless the text goes
// through path_from_utf8.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "core/signal_bus.hpp"
#include "core/signals.hpp"
#include "core/storage.hpp"
#include "core/utf8_path.hpp"
#include "support/temp_dir.hpp"
#include "tools/http_server.hpp"

namespace fs = std::filesystem;
using namespace tavrin;
using namespace std::chrono_literals;

namespace {

const char* const kNames[] = {"M\xc3\xbcller", "\xc4\x90\xe1\xba\xb7ng Th\xe1\xbb\x8b",
                              "\xe6\x97\xa5\xe6\x9c\xac", "caf\xc3\xa9 et cr\xc3\xa8me"};

}  // namespace

TEST(Utf8Path, NonAsciiFoldersAreMadeFoundAndNamedBack) {
  tavrin::testing::TempDir tmp;
  for (const std::string name : kNames) {
    SCOPED_TRACE(name);
    const std::string text = utf8_of(tmp.path()) + "/" + name;
    const fs::path folder = path_from_utf8(text);
    fs::create_directories(folder);
    tavrin::testing::write_text(folder / "a.txt", "x");
    EXPECT_EQ(utf8_of(folder.filename()), name);
    EXPECT_TRUE(fs::is_regular_file(path_from_utf8(text + "/a.txt")));
    // The folder read back from the disk has the same name.
    bool found = false;
    for (const auto& e : fs::directory_iterator(tmp.path()))
      found |= utf8_of(e.path().filename()) == name;
    EXPECT_TRUE(found);
  }
}

TEST(Utf8Path, RememberedServingFolderWithNonAsciiNameIsKept) {
  tavrin::testing::TempDir tmp;
  const fs::path folder = tmp.path() / path_from_utf8(kNames[0]);
  fs::create_directories(folder);
  EXPECT_EQ(initial_serving_directory(utf8_of(folder)), folder);
}

TEST(Utf8Path, HttpServerStartsInNonAsciiFolder) {
  tavrin::testing::TempDir tmp;
  const fs::path folder = tmp.path() / path_from_utf8(kNames[0]);
  fs::create_directories(folder);

  auto bus = std::make_shared<SignalBus>();
  std::mutex m;
  std::condition_variable cv;
  std::vector<ServerStatus> seen;
  auto sub = bus->subscribe<ServerStatus>([&](const ServerStatus& s) {
    std::lock_guard l(m);
    seen.push_back(s);
    cv.notify_all();
  });
  auto controller = MyHTTPServer::create(bus);
  bus->publish(ServerControl{ServerControl::Server::start, 0, utf8_of(folder)});
  // Up (its port reported) or failed (stopped): whichever comes first is the final state.
  auto settled = [&] {
    for (const auto& s : seen)
      if (s.kind == ServerStatus::Kind::port || s.kind == ServerStatus::Kind::stopped) return true;
    return false;
  };
  {
    std::unique_lock l(m);
    ASSERT_TRUE(cv.wait_for(l, 60s, settled));
    for (const auto& s : seen)
      EXPECT_NE(s.kind, ServerStatus::Kind::error) << s.text << ": " << s.message;
  }
  controller.reset();
  sub.reset();
}

// The storage folder under a user's folder whose name the ANSI code page cannot hold.
TEST(Utf8Path, StorageFolderUnderNonAsciiLocalAppData) {
  tavrin::testing::TempDir tmp;
  const fs::path local = tmp.path() / path_from_utf8(kNames[2]);
  fs::create_directories(local);
#ifdef _WIN32
  const std::wstring old = _wgetenv(L"LOCALAPPDATA") ? _wgetenv(L"LOCALAPPDATA") : L"";
  _wputenv_s(L"LOCALAPPDATA", local.c_str());
#else
  const char* before = std::getenv("LOCALAPPDATA");
  const std::string old = before ? before : "";
  setenv("LOCALAPPDATA", local.c_str(), 1);
#endif
  const fs::path folder = get_user_appdata_folder("Tavrin");
#ifdef _WIN32
  _wputenv_s(L"LOCALAPPDATA", old.c_str());
#else
  if (before)
    setenv("LOCALAPPDATA", old.c_str(), 1);
  else
    unsetenv("LOCALAPPDATA");
#endif
  EXPECT_EQ(folder, local / "Tavrin");
  EXPECT_TRUE(fs::is_directory(local / "Tavrin"));
}

// The file-transfer progress dialog, the transfer entry's checks and dialogs, descriptor
// import, and a whole transfer to three simulated devices with one panel's Cancel pressed.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/msgdlg.h>
#include <wx/statbox.h>

#include "core/signal_bus.hpp"
#include "core/signals.hpp"
#include "core/worker_pool.hpp"
#include "gui/file_transfer_entry.hpp"
#include "gui/multiple_progress.hpp"
#include "gui/support/frame_actions.hpp"
#include "gui/support/gui_test_main.hpp"
#include "unit/support/log_capture.hpp"
#include "unit/support/temp_dir.hpp"
#include "vavorezi/file_transfer.hpp"
#include "vavorezi/vavorezi_jobs.hpp"
// The simulator helper of the network tests, compiled into this test too.
#include "e2e/support/devsim_process.cpp"
#include "e2e/support/vavorezi_harness.hpp"

namespace tavrin {
namespace {

using test::click;

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Json = ordered_json;

// Builds a unit that has only an address and, optionally, a descriptor. The descriptor defaults to
// a null JSON value, so units made without one carry no descriptor at all.
UnitPtr unit_with(const std::string& ip, Json descriptor = nullptr) {
  UnitFields f;
  f.ip_address = ip;
  f.vavorezi_config = std::move(descriptor);
  return make_unit(f);
}

// Each call makes its own Command, so the file path set here belongs to this job alone. The job
// name "file_transfer" matches what the transfer entry gives its queued jobs (checked further
// down).
JobPtr transfer_job(const UnitPtr& unit, const std::string& file) {
  auto job = make_job(unit, std::make_shared<Command>());
  job->job = "file_transfer";
  job->command->file_path = file;
  return job;
}

// A payload that carries only its job. Each test then sets show, current/max/estimate or finished
// to pick which kind of message on_progress_bar handles.
ProgressBar payload(const JobPtr& job) {
  ProgressBar p;
  p.job = job;
  return p;
}

// A small descriptor with a top-level "version" parameter and a dev.ext "File Extensions"
// parameter. Its default is a pipe-separated list such as "bin|kit". The entry test varies the
// version to make units disagree and the extensions to shape the file filter.
Json descriptor(const std::string& version, const std::string& extensions) {
  return Json{{".kind", "obj"},
              {"version", {{".kind", "param"}, {".type", "STRING"}, {".default", version}}},
              {"dev",
               {{".kind", "obj"},
                {"ext",
                 {{".kind", "param"},
                  {".name", "File Extensions"},
                  {".type", "STRING"},
                  {".default", extensions}}}}}};
}

// Each test gets a host frame, a bus, and a TransferProgress built on both. The refresh callback
// records "ip status", so tests see which units were refreshed and what status each held at that
// moment.
class TransferGui : public ::testing::Test {
 protected:
  void SetUp() override {
    frame_ = new wxFrame(nullptr, wxID_ANY, "host");
    progress_ = std::make_unique<TransferProgress>(frame_, bus_, [this](const UnitPtr& u) {
      refreshed_.push_back(u->ip_address() + " " + u->status());
    });
  }
  // The progress object goes first, while its host frame still exists. Destroy on a top-level
  // frame is deferred by wx, so the event pump lets the deletion happen before the next test
  // starts.
  void TearDown() override {
    progress_.reset();
    frame_->Destroy();
    test::pump_events(50ms);
  }

  wxFrame* frame_ = nullptr;
  SignalBus bus_;
  std::unique_ptr<TransferProgress> progress_;
  std::vector<std::string> refreshed_;
};

TEST_F(TransferGui, PanelsFollowShowUpdateFinishAndCancel) {
  std::vector<std::string> cancels;
  // The subscription lives as long as sub does. It collects the address carried by every
  // FileTransferCancel that a panel's Cancel button publishes.
  auto sub = bus_.subscribe<FileTransferCancel>(
      [&](const FileTransferCancel& c) { cancels.push_back(c.ip_address); });
  std::vector<JobPtr> jobs;
  for (const char* ip : {"10.0.0.1", "10.0.0.2", "10.0.0.3"})
    jobs.push_back(transfer_job(unit_with(ip), "/data/fw/image.bin"));
  for (auto& j : jobs) {
    j->unit->set_status("File Transfer");  // as the worker does before it shows the panel
    auto p = payload(j);
    p.show = true;
    // Each show payload adds one panel, and panel_order below expects them in arrival order.
    progress_->on_progress_bar(p);
  }
  MultipleProgress* dlg = progress_->dialog();
  ASSERT_NE(dlg, nullptr);
  EXPECT_TRUE(dlg->IsShown());
  EXPECT_EQ(dlg->GetTitle(), "File Transfer Progress");
  EXPECT_EQ(dlg->panel_order(), (std::vector<std::string>{"10.0.0.1", "10.0.0.2", "10.0.0.3"}));
  for (auto& j : jobs) {
    // Panels are looked up by the unit's address, which is also the label of each panel's box.
    const auto* v = dlg->panel(j->unit->ip_address());
    EXPECT_EQ(v->box->GetLabel(), j->unit->ip_address());
    EXPECT_EQ(v->text->GetLabel(), "Waiting for file to load");
    EXPECT_EQ(v->file_name->GetLabel(), "image.bin");
    EXPECT_EQ(v->button->GetLabel(), "Cancel");
    EXPECT_EQ(v->gauge->GetValue(), 0);
  }

  // Example: current 40 and max 120 give the label "40 of 120 -- Estimated time remaining:
  // 0:01:23". The gauge gets range 120 and value 40.
  auto update = payload(jobs[0]);
  update.current = 40;
  update.max = 120;
  update.estimate = "0:01:23";
  progress_->on_progress_bar(update);
  const auto* first = dlg->panel("10.0.0.1");
  EXPECT_EQ(first->text->GetLabel(), "40 of 120 -- Estimated time remaining: 0:01:23");
  EXPECT_EQ(first->gauge->GetRange(), 120);
  EXPECT_EQ(first->gauge->GetValue(), 40);
  EXPECT_EQ(first->button->GetLabel(), "Cancel");
  // Once current reaches max (120 of 120), the button's label turns from Cancel to Done.
  update.current = 120;
  progress_->on_progress_bar(update);
  EXPECT_EQ(first->button->GetLabel(), "Done");

  // Cancel on the second panel: only that panel goes, the dialog stays.
  click(dlg->panel("10.0.0.2")->button);
  // The click publishes exactly one cancel, carrying the second panel's address and no other.
  EXPECT_EQ(cancels, std::vector<std::string>{"10.0.0.2"});
  EXPECT_EQ(dlg->panel_order(), (std::vector<std::string>{"10.0.0.1", "10.0.0.3"}));
  EXPECT_TRUE(dlg->IsShown());

  // A late update for the cancelled panel changes nothing and is logged.
  {
    // Captures records of the "root" logger as "level|message" lines while this block runs.
    testing::LogCapture log("root");
    auto late = payload(jobs[1]);
    late.current = 3;
    late.max = 9;
    late.estimate = "0:00:01";
    progress_->on_progress_bar(late);
    EXPECT_TRUE(log.contains("critical|Trying to update a panel that doesn't exist 10.0.0.2"));
  }

  // "finished" marks the unit, saves, and closes its panel; the last one hides the dialog.
  for (int i : {0, 2}) {
    auto done = payload(jobs[i]);
    done.finished = true;
    progress_->on_progress_bar(done);
    EXPECT_EQ(jobs[i]->unit->status(), "Success");
  }
  // Each unit is refreshed after its status became "Success", in the order the finishes arrived.
  EXPECT_EQ(refreshed_, (std::vector<std::string>{"10.0.0.1 Success", "10.0.0.3 Success"}));
  // Two finishes plus one cancel leave no panels, and the dialog is hidden rather than destroyed.
  // The next show below gets the same dialog pointer back.
  EXPECT_EQ(dlg->panel_count(), 0u);
  EXPECT_FALSE(dlg->IsShown());

  // A finish for an address without a panel still marks the unit.
  jobs[1]->unit->set_status("File Transfer");
  auto stray = payload(jobs[1]);
  stray.finished = true;
  progress_->on_progress_bar(stray);
  EXPECT_EQ(jobs[1]->unit->status(), "Success");

  // The next transfer shows the same dialog again, with only its own panel.
  auto again = payload(transfer_job(unit_with("10.0.0.9"), "/x/next.kit"));
  again.show = true;
  progress_->on_progress_bar(again);
  EXPECT_EQ(progress_->dialog(), dlg);
  EXPECT_TRUE(dlg->IsShown());
  EXPECT_EQ(dlg->panel_order(), std::vector<std::string>{"10.0.0.9"});
}

// A second show for an address whose panel is still open resets that panel rather than adding one.
// Its text, file name, button and gauge go back to their starting state.
TEST_F(TransferGui, ASecondTransferToAnOpenPanelReusesIt) {
  auto unit = unit_with("10.0.0.5");
  auto first = payload(transfer_job(unit, "/a/old.bin"));
  first.show = true;
  progress_->on_progress_bar(first);
  // At 3 of 3 the panel has reached Done before the second transfer arrives.
  auto update = payload(first.job);
  update.current = 3;
  update.max = 3;
  update.estimate = "0:00:00";
  progress_->on_progress_bar(update);

  auto second = payload(transfer_job(unit, "/a/new.bin"));
  second.show = true;
  progress_->on_progress_bar(second);
  auto* dlg = progress_->dialog();
  ASSERT_EQ(dlg->panel_count(), 1u);
  const auto* v = dlg->panel("10.0.0.5");
  EXPECT_EQ(v->text->GetLabel(), "Waiting for file to load");
  EXPECT_EQ(v->file_name->GetLabel(), "new.bin");
  EXPECT_EQ(v->button->GetLabel(), "Cancel");
  EXPECT_EQ(v->gauge->GetValue(), 0);
}

// Payloads are published from another thread and must be handled on the UI thread in publish
// order.
TEST_F(TransferGui, PayloadsFromWorkerThreadsReachTheUiThreadInOrder) {
  auto job = transfer_job(unit_with("10.0.0.7"), "/f.bin");
  std::thread worker([&] {
    auto show = payload(job);
    show.show = true;
    bus_.publish(show);
    // Fifty updates with current 0 to 49. The last one is "49 of 50" with estimate "0:00:09",
    // since 49 % 10 is 9.
    for (long long i = 0; i < 50; ++i) {
      auto p = payload(job);
      p.current = i;
      p.max = 50;
      p.estimate = "0:00:0" + std::to_string(i % 10);
      bus_.publish(p);
    }
  });
  // All 51 payloads are published before any events are pumped. If the last label seen is the last
  // update's, no earlier update was handled after it.
  worker.join();
  ASSERT_TRUE(test::run_until([&] {
    return progress_->dialog() && progress_->dialog()->panel("10.0.0.7") &&
           progress_->dialog()->panel("10.0.0.7")->gauge->GetValue() == 49;
  }));
  EXPECT_EQ(progress_->dialog()->panel("10.0.0.7")->text->GetLabel(),
            "49 of 50 -- Estimated time remaining: 0:00:09");
}

// ---- the menu entry and the import ----

struct Asked {
  std::vector<std::pair<std::string, std::string>> messages;  // caption, text
  std::vector<std::string> filters;
  // Returned by every message box; wxOK unless a case sets wxCANCEL.
  int answer = wxOK;
  // Returned by the file chooser. An empty string means nothing was chosen.
  wxString file;
  // The hooks capture this, so the Asked object must outlive them. Assigning Asked{} later resets
  // the same object, and every call builds fresh hooks.
  FileDialogHooks hooks() {
    FileDialogHooks h;
    h.message_box = [this](const wxString& text, const wxString& caption, long) {
      messages.emplace_back(caption.utf8_string(), text.utf8_string());
      return answer;
    };
    h.choose_file = [this](const wxString&, const wxString&, const wxString& filter) {
      filters.push_back(filter.utf8_string());
      return file;
    };
    return h;
  }
};

// The decisions themselves are tested without a display (file_transfer_plan_test); here the
// window shows them and acts on the answers.
TEST(TransferEntry, ShowsThePlansMessagesAndActsOnTheAnswers) {
  testing::TempDir dir;
  Preferences prefs;
  JobQueue queue;
  int saves = 0;
  auto save = [&] { ++saves; };

  Asked asked;
  // With no units selected there is exactly one message and no file dialog.
  on_vavorezi_file_transfer(nullptr, prefs, {}, queue, save, dir.path(), asked.hooks());
  ASSERT_EQ(asked.messages.size(), 1u);
  EXPECT_EQ(asked.messages[0].first, "No units selected");
  EXPECT_EQ(asked.messages[0].second, "Please select at lease one unit to transfer files to");
  EXPECT_TRUE(asked.filters.empty());

  // Two versions: both problems listed; Cancel stops before the file dialog.
  std::vector<UnitPtr> mixed = {unit_with("10.0.0.1", descriptor("1.0.0.1", "bin")),
                                unit_with("10.0.0.2", descriptor("1.0.0.2", "bin"))};
  asked = Asked{};
  // The two units' versions differ, and Cancel on the warning stops before any file dialog opens.
  asked.answer = wxCANCEL;
  on_vavorezi_file_transfer(nullptr, prefs, mixed, queue, save, dir.path(), asked.hooks());
  ASSERT_EQ(asked.messages.size(), 1u);
  EXPECT_EQ(asked.messages[0].first, "Unable to determine file extension support");
  EXPECT_EQ(asked.messages[0].second,
            "Unable to determine which file extensions are supported due to these errors\r\n\r\n"
            "Not all selected units are the same version.\r\n"
            "Unable to determine file extensions supported.\r\n\r\n"
            "You can press OK and send any file even if the file is not supported.");
  EXPECT_TRUE(asked.filters.empty());

  // OK goes on to the file dialog with no filter; choosing nothing queues nothing.
  asked = Asked{};
  // The answer is the default wxOK but the chosen file is empty. The file dialog opens with an
  // empty filter, and nothing is queued or saved.
  on_vavorezi_file_transfer(nullptr, prefs, mixed, queue, save, dir.path(), asked.hooks());
  EXPECT_EQ(asked.filters, std::vector<std::string>{""});
  EXPECT_EQ(queue.size(), 0u);
  EXPECT_EQ(saves, 0);

  // Same version, extensions known: no warning, the descriptor's filter, one job per unit.
  auto file = dir.path() / "fw" / "image.bin";
  // "firmware bytes" is 14 bytes long, which is the length the shared transfer reports once
  // loaded.
  testing::write_text(file, "firmware bytes");
  std::vector<UnitPtr> good = {unit_with("10.0.0.1", descriptor("1.0.0.1", "bin|kit")),
                               unit_with("10.0.0.2", descriptor("1.0.0.1", "fw")),
                               unit_with("10.0.0.3", descriptor("1.0.0.1", "fw"))};
  asked = Asked{};
  asked.file = wxString::FromUTF8(file.string());
  on_vavorezi_file_transfer(nullptr, prefs, good, queue, save, dir.path(), asked.hooks());
  EXPECT_TRUE(asked.messages.empty());
  // The expected filter lists only bin and kit, not the "fw" of the other two units.
  EXPECT_EQ(asked.filters, std::vector<std::string>{"Transfer Files (*.bin;*.kit;)|*.bin;*.kit;"});
  // The remembered folder is the chosen file's parent directory.
  EXPECT_EQ(prefs.last_vavorezi_file_path, (dir.path() / "fw").string());
  EXPECT_EQ(saves, 1);
  auto jobs = queue.take_all();
  ASSERT_EQ(jobs.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(jobs[i]->unit, good[i]);
    EXPECT_EQ(jobs[i]->job, "file_transfer");
    EXPECT_EQ(jobs[i]->command->file_path, file.string());
    // All jobs of one transfer share a single file_transfer object.
    EXPECT_EQ(jobs[i]->file_transfer, jobs[0]->file_transfer);
  }
  // Waits up to ten seconds for the shared file to finish loading before its length is read.
  ASSERT_TRUE(jobs[0]->file_transfer->wait_ready(10s));
  EXPECT_EQ(jobs[0]->file_transfer->file_len(), 14);
}

TEST(ImportDescriptor, StoresTheDescriptorOnANewUnitAndRemembersTheFolder) {
  testing::TempDir dir;
  Preferences prefs;
  int saves = 0;
  std::vector<UnitPtr> opened;
  auto open = [&](const UnitPtr& u) { opened.push_back(u); };
  auto good = dir.path() / "desc" / "amp.json";
  // Key "b" comes before "a", and "a" holds an escaped character. This checks that key order and
  // non-ASCII text survive the import.
  testing::write_text(good, R"({".kind": "obj", "b": 1, "a": "\u00e4"})");
  auto bad = dir.path() / "other" / "broken.json";
  testing::write_text(bad, "{not json");

  Asked asked;
  asked.file = wxString::FromUTF8(good.string());
  UnitPtr unit = on_import_descriptor(
      nullptr, prefs, [&] { ++saves; }, dir.path(), open, asked.hooks());
  ASSERT_TRUE(unit);
  // ordered_json keeps insertion order, and the dump writes the escaped character as UTF-8.
  EXPECT_EQ(unit->vavorezi_config().dump(), R"({".kind":"obj","b":1,"a":"ä"})");
  // The imported unit has no address yet.
  EXPECT_EQ(unit->ip_address(), "");
  EXPECT_EQ(asked.filters, std::vector<std::string>{"JSON Files (*.json;)|*.json;"});
  EXPECT_EQ(prefs.last_descriptor_path, (dir.path() / "desc").string());
  EXPECT_EQ(saves, 1);
  EXPECT_EQ(opened, std::vector<UnitPtr>{unit});

  // A file that is not valid JSON returns no unit and opens nothing. Its folder is still
  // remembered.
  asked.file = wxString::FromUTF8(bad.string());
  EXPECT_FALSE(on_import_descriptor(
      nullptr, prefs, [&] { ++saves; }, dir.path(), open, asked.hooks()));
  EXPECT_EQ(opened.size(), 1u);
  EXPECT_EQ(prefs.last_descriptor_path, (dir.path() / "other").string());

  // An empty choice also returns no unit. Over the three imports the save count reaches two.
  asked.file = "";
  EXPECT_FALSE(on_import_descriptor(
      nullptr, prefs, [&] { ++saves; }, dir.path(), open, asked.hooks()));
  EXPECT_EQ(saves, 2);
}

TEST_F(TransferGui, TheWorkersEndStatusIsNeverOverwrittenBySuccess) {
  // The worker publishes "finished" before its closing exchange and writes its own end status
  // after it; the dialog's "Success" may be handled before or after that write. Whatever the
  // worker wrote last stands.
  struct Case {
    const char* before;
    const char* after;
  };
  // Each case pairs the status the worker wrote before the dialog handles "finished" with the
  // status expected after. Only "File Transfer" becomes "Success"; the other statuses are left as
  // they were.
  for (const Case& c :
       {Case{"File Transfer", "Success"}, Case{"Transfer Complete", "Transfer Complete"},
        Case{"Connection reset by peer", "Connection reset by peer"}}) {
    // Each case uses a fresh job for the same address. The previous case's finish closed its
    // panel, so show makes a new one.
    auto job = transfer_job(unit_with("10.0.0.7"), "/data/fw/image.bin");
    auto show = payload(job);
    show.show = true;
    progress_->on_progress_bar(show);
    // Set after the show, the status stands for the worker's end status written before the finish
    // is handled.
    job->unit->set_status(c.before);
    // Cleared so each case checks exactly one refresh.
    refreshed_.clear();
    auto done = payload(job);
    done.finished = true;
    progress_->on_progress_bar(done);
    EXPECT_EQ(job->unit->status(), c.after) << c.before;
    EXPECT_EQ(refreshed_, std::vector<std::string>{std::string("10.0.0.7 ") + c.after}) << c.before;
    EXPECT_EQ(progress_->dialog()->panel("10.0.0.7"), nullptr) << c.before;
  }
}

// ---- a whole transfer ----

TEST_F(TransferGui, AFileReachesThreeSimulatedUnitsAndOneIsCancelledFromItsPanel) {
  // Three loopback addresses, one per simulated device. One free port found on the first address
  // serves all three, since each device binds a different address.
  const std::vector<std::string> ips = {"127.0.80.1", "127.0.80.2", "127.0.80.3"};
  const auto port = e2e::free_tcp_port(ips[0]);
  Json devices = Json::array();
  // 3,000,000 bytes at a 262,144-byte block size is about 11.4, so 12 blocks per device. The
  // slow_blocks_ms setting is passed with each block.
  for (int i = 0; i < 3; ++i)
    devices.push_back({{"hostname", "gui-" + std::to_string(i + 1)},
                       {"bind", ips[i]},
                       {"telnet", false},
                       {"descriptor", "controller.json"},
                       {"putfile_blocksize", 262144},
                       {"slow_blocks_ms", 40}});
  e2e::DevsimProcess sim(Json{{"devices", devices}},
                         {"--vavorezi-port", std::to_string(port), "--discovery-port", "0"});
  testing::TempDir dir;
  auto file = dir.path() / "firmware.bin";
  testing::write_text(file, std::string(3000000, 'x'));

  VAvoreziJobsOptions options;
  options.port = port;
  auto queue = std::make_shared<JobQueue>();
  // Three workers, so all three units are served at once. The workers publish on bus_, which feeds
  // the fixture's TransferProgress.
  WorkerPool pool("VAvoreziJobs", queue, 3, make_vavorezi_workers(bus_, options));
  std::vector<UnitPtr> units;
  for (const auto& ip : ips) units.push_back(unit_with(ip));
  Preferences prefs;
  // Queues one job per unit for the file. The save callback does nothing here.
  start_file_transfer(file.string(), prefs, units, *queue, [] {});

  ASSERT_TRUE(test::run_until(
      [&] { return progress_->dialog() && progress_->dialog()->panel_count() == 3; }, 20s));
  auto* dlg = progress_->dialog();
  // Waits until the second unit's gauge has moved at least once, so the cancel hits a transfer
  // already under way.
  ASSERT_TRUE(test::run_until(
      [&] {
        const auto* v = dlg->panel(ips[1]);
        return v && v->gauge->GetValue() >= 1;
      },
      20s));
  // Cancels only the second unit's transfer from its panel.
  click(dlg->panel(ips[1])->button);

  // Waits until every unit shows an end status and every panel has closed.
  ASSERT_TRUE(test::run_until(
      [&] {
        for (auto& u : units) {
          auto s = u->status();
          if (s != "Transfer Complete" && s != "Transfer Cancelled!") return false;
        }
        return dlg->panel_count() == 0;
      },
      60s));
  EXPECT_EQ(units[0]->status(), "Transfer Complete");
  EXPECT_EQ(units[1]->status(), "Transfer Cancelled!");
  EXPECT_EQ(units[2]->status(), "Transfer Complete");
  for (int i : {0, 2}) {
    // The simulator stores each received file under the device's hostname.
    const auto stored = sim.output_dir() / ("gui-" + std::to_string(i + 1)) / "firmware.bin";
    ASSERT_TRUE(fs::exists(stored));
    EXPECT_EQ(fs::file_size(stored), 3000000u);
  }
  // The cancelled unit must have no stored copy of the file.
  EXPECT_FALSE(fs::exists(sim.output_dir() / "gui-2" / "firmware.bin"));
  EXPECT_FALSE(dlg->IsShown());
}

}  // namespace
}  // namespace tavrin

// Hands the arguments to the shared GUI test runner instead of a plain gtest main.
int main(int argc, char** argv) {
  return tavrin::test::run_gui_tests(argc, argv);
}

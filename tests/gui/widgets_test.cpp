// GUI tests of the object list view, the debug pane and the sound player, on real windows
// driven through the toolkit (mouse and keyboard via wxUIActionSimulator).
#include <algorithm>
#include <atomic>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/frame.h>
#include <wx/sizer.h>
#include <wx/stc/stc.h>
#include <wx/uiaction.h>

#include "gui/support/gui_test_main.hpp"
#include "gui/ui_post.hpp"
#include "gui/widgets/debug_pane.hpp"
#include "gui/widgets/object_list_view.hpp"
#include "gui/widgets/sound_player.hpp"

namespace tavrin {
namespace {

using namespace std::chrono_literals;
using test::pump_events;
using test::run_until;

struct Row {
  std::string name;
  std::string value;
  std::string fixed;
  int reads = 0;  // how often a column getter looked at this row
};
using RowPtr = std::shared_ptr<Row>;

std::vector<RowPtr> make_rows(int n) {
  std::vector<RowPtr> rows;
  for (int i = 0; i < n; ++i) {
    const auto s = std::to_string(i);
    rows.push_back(std::make_shared<Row>(Row{"name" + s, "value" + s, "f" + s}));
  }
  return rows;
}

class ObjectListViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    frame_ = new wxFrame(nullptr, wxID_ANY, "list", wxPoint(0, 0), wxSize(600, 400));
    list_ = new ObjectListView<RowPtr>(frame_, wxBORDER_SUNKEN);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(list_, 1, wxEXPAND);
    frame_->SetSizer(sizer);
    auto setter = [this](std::string Row::*field) {
      return [this, field](const RowPtr& r, const std::string& v) {
        edits_.push_back(v);
        (*r).*field = v;
      };
    };
    auto getter = [](std::string Row::*field) {
      return [field](const RowPtr& r) {
        ++r->reads;
        return (*r).*field;
      };
    };
    list_->set_columns({
        {"Name", Align::Left, 150, true, getter(&Row::name), setter(&Row::name)},
        {"Value", Align::Center, 150, true, getter(&Row::value), setter(&Row::value)},
        {"Fixed", Align::Right, 100, false, getter(&Row::fixed), nullptr},
    });
    list_->set_empty_list_msg(kEmptyMsg);
    list_->on_cell_edit_finished = [this] { finished_.push_back(edits_.size()); };
    test::show_and_wait(frame_);
  }

  void TearDown() override {
    frame_->Destroy();
    pump_events(20ms);
  }

  wxDataViewVirtualListModel* model() const {
    return static_cast<wxDataViewVirtualListModel*>(list_->control()->GetModel());
  }

  // What the control gets for a cell, straight from the model it draws from.
  std::string shown(unsigned row, unsigned col) const {
    wxVariant v;
    model()->GetValueByRow(v, row, col);
    return v.GetString().utf8_string();
  }

  // Screen position of the middle of a cell.
  wxPoint cell_centre(const RowPtr& row, int column) const {
    auto* ctrl = list_->control();
    const auto& objs = list_->get_objects();
    const auto idx = static_cast<unsigned>(std::find(objs.begin(), objs.end(), row) - objs.begin());
    const wxRect r = ctrl->GetItemRect(model()->GetItem(idx), ctrl->GetColumn(column));
    return ctrl->ClientToScreen(wxPoint(r.x + r.width / 2, r.y + r.height / 2));
  }

  void double_click(const RowPtr& row, int column) {
    wxUIActionSimulator sim;
    sim.MouseMove(cell_centre(row, column));
    pump_events(30ms);
    sim.MouseDblClick();
  }

  static constexpr const char* kEmptyMsg = "Select Tools-->Add Item to add an individual item";
  wxFrame* frame_ = nullptr;
  ObjectListView<RowPtr>* list_ = nullptr;
  std::vector<std::string> edits_;     // values the setters received
  std::vector<std::size_t> finished_;  // edits_.size() each time the finished callback ran
};

TEST_F(ObjectListViewTest, ShowsRowsAndColumnsAndTheEmptyMessageOnlyWhenEmpty) {
  auto* ctrl = list_->control();
  ASSERT_EQ(ctrl->GetColumnCount(), 3u);
  EXPECT_EQ(ctrl->GetColumn(0)->GetTitle(), "Name");
  EXPECT_EQ(ctrl->GetColumn(2)->GetTitle(), "Fixed");
  EXPECT_EQ(ctrl->GetColumn(0)->GetWidth(), 150);
  EXPECT_EQ(ctrl->GetColumn(0)->GetAlignment(), wxALIGN_LEFT);
  EXPECT_EQ(ctrl->GetColumn(2)->GetAlignment(), wxALIGN_RIGHT);
  EXPECT_GE(list_->get_best_width(), 400);

  // Empty: the message is on screen, centred over the list.
  ASSERT_TRUE(run_until([&] { return list_->is_empty_msg_shown(); }));
  wxWindow* msg = nullptr;
  for (auto* child : list_->GetChildren())
    if (child != ctrl) msg = child;
  ASSERT_NE(msg, nullptr);
  EXPECT_TRUE(msg->IsShownOnScreen());
  EXPECT_EQ(static_cast<wxWindow*>(msg->GetChildren().front())->GetLabel(), kEmptyMsg);
  const wxRect area = list_->GetClientRect();
  const wxRect box = msg->GetRect();
  EXPECT_TRUE(area.Contains(box)) << box.x << "," << box.y;
  EXPECT_NEAR(box.x + box.width / 2, area.width / 2, 2);

  auto rows = make_rows(3);
  list_->set_objects(rows);
  EXPECT_FALSE(list_->is_empty_msg_shown());
  EXPECT_EQ(model()->GetCount(), 3u);
  EXPECT_EQ(shown(0, 0), "name0");
  EXPECT_EQ(shown(2, 1), "value2");
  EXPECT_EQ(shown(1, 2), "f1");

  list_->remove_objects({rows[0], rows[2]});
  ASSERT_EQ(list_->get_objects(), std::vector<RowPtr>{rows[1]});
  EXPECT_EQ(shown(0, 0), "name1");
  list_->remove_objects({rows[1]});
  EXPECT_TRUE(list_->is_empty_msg_shown());
  list_->add_object(rows[2]);
  EXPECT_FALSE(list_->is_empty_msg_shown());
  list_->add_objects({rows[0], rows[1]});
  EXPECT_EQ(list_->get_objects(), (std::vector<RowPtr>{rows[2], rows[0], rows[1]}));
  EXPECT_EQ(model()->GetCount(), 3u);
  EXPECT_EQ(shown(1, 0), "name0");
}

TEST_F(ObjectListViewTest, RefreshObjectRedrawsTheChangedRow) {
  auto rows = make_rows(8);
  list_->set_objects(rows);
  pump_events(200ms);  // the first paint reads every visible row
  ASSERT_GT(rows[4]->reads, 0) << "rows are drawn from the getters";
  pump_events(100ms);
  for (auto& r : rows) r->reads = 0;
  pump_events(100ms);
  ASSERT_EQ(rows[4]->reads, 0) << "an idle list must not keep fetching";

  rows[4]->value = "changed";
  list_->refresh_object(rows[4]);
  ASSERT_TRUE(run_until([&] { return rows[4]->reads > 0; }, 2s));
  EXPECT_EQ(shown(4, 1), "changed");

  // An object that is not in the list is ignored: no row is redrawn, it is never read and the
  // list keeps its rows.
  pump_events(100ms);
  for (auto& r : rows) r->reads = 0;
  auto stranger = std::make_shared<Row>(Row{"stranger", "s", "s"});
  list_->refresh_object(stranger);
  pump_events(200ms);
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i]->reads, 0) << "row " << i;
  EXPECT_EQ(stranger->reads, 0);
  EXPECT_EQ(list_->get_objects(), rows);
  EXPECT_EQ(model()->GetCount(), rows.size());
}

TEST_F(ObjectListViewTest, DoubleClickEditsTheCellUnderThePointer) {
  auto rows = make_rows(4);
  list_->set_objects(rows);
  pump_events(100ms);

  // A read-only column opens no editor.
  double_click(rows[2], 2);
  pump_events(300ms);
  EXPECT_FALSE(list_->is_editing());

  // The Value cell of row 1: the editor opens on that cell, typing replaces its text, Enter
  // stores it through the setter and then tells the caller.
  double_click(rows[1], 1);
  ASSERT_TRUE(run_until([&] { return list_->is_editing(); }, 3s));
  pump_events(100ms);
  wxUIActionSimulator sim;
  sim.Text("10.0.0.9");
  sim.Char(WXK_RETURN);
  ASSERT_TRUE(run_until([&] { return !finished_.empty(); }, 3s));
  EXPECT_EQ(edits_, std::vector<std::string>{"10.0.0.9"});
  EXPECT_EQ(finished_, std::vector<std::size_t>{1}) << "callback runs once, after the setter";
  EXPECT_EQ(rows[1]->value, "10.0.0.9");
  EXPECT_EQ(rows[1]->name, "name1");
  EXPECT_FALSE(list_->is_editing());

  // A single click on the now selected row must not open an editor by itself.
  sim.MouseMove(cell_centre(rows[1], 0));
  pump_events(30ms);
  sim.MouseClick();
  pump_events(600ms);
  EXPECT_FALSE(list_->is_editing());

  // Programmatic start on another column and row.
  list_->start_cell_edit(rows[3], 0);
  ASSERT_TRUE(run_until([&] { return list_->is_editing(); }, 3s));
  pump_events(100ms);
  sim.Text("host-3");
  sim.Char(WXK_RETURN);
  ASSERT_TRUE(run_until([&] { return finished_.size() == 2; }, 3s));
  EXPECT_EQ(rows[3]->name, "host-3");
}

// With a sort active, a row that arrives while a cell editor is open moves the edited row
// down; what is typed still goes to the object whose cell was opened, not to the one that now
// has its row number.
TEST_F(ObjectListViewTest, AnEditStaysWithItsObjectWhenARowArrivesAboveIt) {
  auto rows = make_rows(4);
  list_->set_objects(rows);
  list_->sort_by(0, false);
  pump_events(100ms);
  list_->start_cell_edit(rows[2], 1);
  ASSERT_TRUE(run_until([&] { return list_->is_editing(); }, 3s));
  pump_events(100ms);
  auto arrival = std::make_shared<Row>(Row{"a-first", "arrived", "f"});
  list_->add_object(arrival);
  ASSERT_EQ(list_->get_shown_objects().front(), arrival) << "sorted in above the edited row";
  pump_events(50ms);
  wxUIActionSimulator sim;
  sim.Text("typed");
  sim.Char(WXK_RETURN);
  ASSERT_TRUE(run_until([&] { return !finished_.empty(); }, 3s));
  EXPECT_EQ(edits_, std::vector<std::string>{"typed"});
  EXPECT_EQ(rows[2]->value, "typed");
  for (int i : {0, 1, 3}) EXPECT_EQ(rows[i]->value, "value" + std::to_string(i)) << "row " << i;
  EXPECT_EQ(arrival->value, "arrived");
}

TEST_F(ObjectListViewTest, SelectionComesInDisplayOrderAndSurvivesIndexRebuilds) {
  auto rows = make_rows(6);
  list_->set_objects(rows);
  list_->select_objects({rows[4], rows[0], rows[2]});
  EXPECT_EQ(list_->get_selected_objects(), (std::vector<RowPtr>{rows[0], rows[2], rows[4]}));

  // After a removal the identity index must point at the new rows.
  list_->remove_objects({rows[1], rows[2]});
  list_->select_objects({rows[5], rows[3]});
  EXPECT_EQ(list_->get_selected_objects(), (std::vector<RowPtr>{rows[3], rows[5]}));
  EXPECT_EQ(list_->control()->GetSelectedItemsCount(), 2);
  // Objects that are not in the list are not selected.
  list_->select_objects({std::make_shared<Row>()});
  EXPECT_TRUE(list_->get_selected_objects().empty());
}

TEST_F(ObjectListViewTest, KeysAndRightClicksReachTheCallbacks) {
  auto rows = make_rows(3);
  list_->set_objects(rows);
  std::vector<int> keys;
  list_->on_key_down = [&](wxKeyEvent& e) {
    keys.push_back(e.GetKeyCode());
    return e.GetKeyCode() == WXK_DELETE;
  };
  std::vector<wxPoint> clicks;
  list_->on_item_right_click = [&](const wxPoint& p) { clicks.push_back(p); };

  wxUIActionSimulator sim;
  const wxPoint at = cell_centre(rows[1], 0);
  sim.MouseMove(at);
  pump_events(30ms);
  sim.MouseClick(wxMOUSE_BTN_RIGHT);
  ASSERT_TRUE(run_until([&] { return !clicks.empty(); }, 3s));
  EXPECT_NEAR(clicks[0].x, at.x, 2);
  EXPECT_NEAR(clicks[0].y, at.y, 2);

  list_->control()->SetFocus();
  pump_events(50ms);
  sim.Char(WXK_DELETE);
  ASSERT_TRUE(run_until([&] { return !keys.empty(); }, 3s));
  EXPECT_EQ(keys[0], WXK_DELETE);

  // Ctrl+A selects every row, on every platform.
  list_->select_objects({rows[0]});
  sim.Char('a', wxMOD_CONTROL);
  EXPECT_TRUE(run_until([&] { return list_->get_selected_objects().size() == 3u; }, 3s))
      << list_->get_selected_objects().size() << " rows selected";
}

class DebugPaneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    frame_ = new wxFrame(nullptr, wxID_ANY, "debug", wxPoint(0, 0), wxSize(700, 300));
    pane_ = new DebugPane(frame_);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(pane_, 1, wxEXPAND);
    frame_->SetSizer(sizer);
    test::show_and_wait(frame_);
  }
  void TearDown() override {
    frame_->Destroy();
    pump_events(20ms);
  }
  wxFrame* frame_ = nullptr;
  DebugPane* pane_ = nullptr;
};

TEST_F(DebugPaneTest, ClearLogIsQueuedBehindEarlierLines) {
  EXPECT_EQ(pane_->GetChildren().size(), 1u);  // the box
  EXPECT_EQ(pane_->clear_button()->GetLabel(), "Clear Log");
  EXPECT_TRUE(pane_->text_ctrl()->GetReadOnly());

  pane_->append("one");
  pane_->append("two");
  pane_->clear();
  pane_->append("three");
  ASSERT_TRUE(run_until([&] { return pane_->text() == "three\r"; }, 3s)) << pane_->text();

  // The button puts its clear on the same queue: lines queued before it go, later ones stay.
  pane_->append("four");
  wxCommandEvent click(wxEVT_BUTTON, pane_->clear_button()->GetId());
  click.SetEventObject(pane_->clear_button());
  pane_->clear_button()->ProcessWindowEvent(click);
  pane_->append("five");
  EXPECT_EQ(pane_->text(), "three\r") << "nothing is drawn before the UI thread drains";
  ASSERT_TRUE(run_until([&] { return pane_->text() == "five\r"; }, 3s)) << pane_->text();
}

TEST_F(DebugPaneTest, CarriageReturnsInsideALineBreakIt) {
  pane_->append("12:00:00:000 10.0.0.5 !!!  !!! read_until:\rlogin:\rbut got:\rgarbage");
  pane_->append("12:00:00:001 System === next");
  pane_->flush();
  auto* stc = pane_->text_ctrl();
  ASSERT_EQ(stc->GetLineCount(), 6);  // five lines and the empty one after the last entry
  EXPECT_EQ(stc->GetLine(1), "login:\r");
  EXPECT_EQ(stc->GetLine(3), "garbage\r");
  EXPECT_EQ(stc->GetLine(4), "12:00:00:001 System === next\r");
  EXPECT_EQ(stc->GetLine(5), "");

  // Bytes that are not UTF-8 are kept, not dropped with their line.
  pane_->append(std::string("raw \xff\xfe end"));
  pane_->flush();
  EXPECT_NE(pane_->text().find("raw \xff\xfe end\r"), std::string::npos);
}

TEST_F(DebugPaneTest, BurstFromManyThreadsArrivesInOrderInFewBatches) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 5000;
  const auto batches_before = pane_->batch_count();
  {
    std::vector<std::jthread> producers;
    for (int t = 0; t < kThreads; ++t)
      producers.emplace_back([this, t] {
        for (int i = 0; i < kPerThread; ++i)
          pane_->append("t" + std::to_string(t) + " line " + std::to_string(i));
      });
  }
  auto* stc = pane_->text_ctrl();
  ASSERT_TRUE(run_until([&] { return stc->GetLineCount() == kThreads * kPerThread + 1; }, 20s))
      << stc->GetLineCount();

  // Each producer's lines keep their order.
  std::vector<int> next(kThreads, 0);
  for (int l = 0; l < kThreads * kPerThread; ++l) {
    const std::string line = stc->GetLine(l).utf8_string();
    const int t = line[1] - '0';
    ASSERT_EQ(line, "t" + std::to_string(t) + " line " + std::to_string(next[t]) + "\r");
    ++next[t];
  }
  const auto batches = pane_->batch_count() - batches_before;
  EXPECT_LT(batches, static_cast<std::size_t>(kThreads * kPerThread / 10))
      << "lines must be drawn in batches, not one by one";

  // The pane was at the end, so it follows the newest line.
  pump_events(100ms);
  EXPECT_GE(stc->GetFirstVisibleLine() + stc->LinesOnScreen(), stc->GetLineCount() - 1);
}

TEST(WindowPost, CallsFromOtherThreadsRunOnTheUiThreadOnlyWhileTheWindowLives) {
  auto* frame = new wxFrame(nullptr, wxID_ANY, "target");
  WindowPost<wxFrame> post(frame);
  std::vector<std::string> ran;  // touched on the UI thread only
  bool all_on_ui_thread = true;
  auto record = [&](const std::string& what) {
    return [&, what](wxFrame& f) {
      all_on_ui_thread = all_on_ui_thread && wxThread::IsMain();
      ran.push_back(what + " " + f.GetTitle().utf8_string());
    };
  };
  std::thread([post, &record] { post(record("first")); }).join();
  EXPECT_TRUE(ran.empty()) << "nothing runs before the UI thread gets to it";
  ASSERT_TRUE(run_until([&] { return ran.size() == 1; }));
  EXPECT_EQ(ran, std::vector<std::string>{"first target"});
  EXPECT_TRUE(all_on_ui_thread);

  // Posted while the window lives, delivered after it is gone: dropped.
  std::thread([post, &record] { post(record("late")); }).join();
  delete frame;
  pump_events(100ms);
  EXPECT_EQ(ran, std::vector<std::string>{"first target"});

  // A post through a handle whose window is gone is dropped too, and post_to on the UI thread
  // defers the call until after the current event.
  post(record("after"));
  auto* other = new wxFrame(nullptr, wxID_ANY, "other");
  post_to(other, record("deferred"));
  EXPECT_EQ(ran.size(), 1u);
  ASSERT_TRUE(run_until([&] { return ran.size() == 2; }));
  EXPECT_EQ(ran.back(), "deferred other");
  other->Destroy();
  pump_events(50ms);
}

TEST(SoundPlayer, RejectsFilesThatAreNotWavAndPlaysOthersWithoutWaiting) {
  const std::string dir = TAVRIN_SOURCE_DIR "/resources/sounds/";
  std::string error;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(play_sound_async(dir + "woof.wav", &error)) << error;
  EXPECT_TRUE(play_sound_async(dir + "chime.wav", &error)) << error;
  // Playback happens elsewhere; a missing audio device must not block or crash us.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);

  const std::string bad = testing::TempDir() + "not_a_sound.wav";
  std::ofstream(bad) << "just text";
  error.clear();
  EXPECT_FALSE(play_sound_async(bad, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(play_sound_async(dir + "missing.wav", nullptr));
  pump_events(300ms);
}

}  // namespace
}  // namespace tavrin

int main(int argc, char** argv) {
  return tavrin::test::run_gui_tests(argc, argv);
}

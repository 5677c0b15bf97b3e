// Dispatch: the warning, both user-input modes, and values bound to each job's own command.
#include <gtest/gtest.h>

#include <deque>

#include "core/dispatch.hpp"

using namespace tavrin;

namespace {

// Builds a command with one user-input field, "name", and two steps. For telnet both steps are put
// steps naming "name", so both should get the answer. For any other method they are set steps with
// the attributes "Name" and "name", so only the second matches the field exactly.
Command command_with_fields(std::optional<bool> once, std::string method = "telnet") {
  Command c;
  c.name = "Set Name";
  c.method = method;
  c.user_input.once_per_group = once;
  UserInputField f;
  f.display_name = "name";
  c.user_input.user_input_fields.push_back(f);
  Step put;
  put.action = method == "telnet" ? "put" : "set";
  if (method == "telnet")
    put.command = "name";
  else
    put.attribute = "Name";  // differs in case: must not receive the value
  c.steps.push_back(put);
  // The second step starts as a copy of the first, and only a non-telnet command renames its
  // attribute. A telnet command therefore carries two identical put steps.
  Step lower = put;
  if (method != "telnet") lower.attribute = "name";
  c.steps.push_back(lower);
  return c;
}

// Scripted hooks for the dispatcher. confirm records the warning text and returns confirm_answer;
// ask counts dialogs and returns the scripted answers in order; queue records each job with the
// method it was queued under.
struct Harness {
  std::deque<UserInputAnswer> answers;
  std::vector<std::pair<std::string, JobPtr>> queued;
  int asked = 0;
  bool confirm_answer = true;
  std::string warning_seen;
  DispatchHooks hooks() {
    DispatchHooks h;
    h.confirm = [this](const std::string& t) {
      warning_seen = t;
      return confirm_answer;
    };
    h.ask = [this](const Command&, const UnitPtr&) {
      ++asked;
      // Each dialog takes the next scripted answer, so a case must script at least as many answers
      // as the dialogs it expects.
      auto a = answers.front();
      answers.pop_front();
      return a;
    };
    h.queue = [this](const std::string& m, JobPtr j) { queued.emplace_back(m, std::move(j)); };
    return h;
  }
};

std::vector<UnitPtr> units(int n) {
  std::vector<UnitPtr> out;
  for (int i = 0; i < n; ++i) {
    UnitFields f;
    f.ip_address = "10.0.0." + std::to_string(i + 1);
    out.push_back(make_unit(f));
  }
  return out;
}

}  // namespace

// When once is false or unset, Cancel and an unknown result such as 7 skip only that unit, while
// Abort ends the run. When once is true, Cancel or Closed ends it. For example, once false with
// Apply, Cancel, Apply asks three times and queues units 0 and 2.
TEST(Dispatch, ModesDecideWhatCancelDoes) {
  using namespace dialog_result;
  struct Case {
    std::optional<bool> once;
    std::vector<int> results;
    std::vector<int> queued_units;
    int dialogs;
  } cases[] = {
      {false, {kApply, kCancel, kApply}, {0, 2}, 3},
      {std::nullopt, {kApply, kCancel, kApply}, {0, 2}, 3},
      {true, {kApply, kCancel, kApply}, {0}, 2},
      {false, {kApply, kAbort, kApply}, {0}, 2},
      {true, {kApply, kClosed, kApply}, {0}, 2},
      {false, {kApply, 7, kApply}, {0, 2}, 3},
  };
  for (const auto& c : cases) {
    Harness h;
    for (int r : c.results) h.answers.push_back({r, {"v"}});
    auto us = units(3);
    dispatch_command(command_with_fields(c.once), us, h.hooks());
    EXPECT_EQ(h.asked, c.dialogs);
    ASSERT_EQ(h.queued.size(), c.queued_units.size());
    for (size_t i = 0; i < c.queued_units.size(); ++i)
      EXPECT_EQ(h.queued[i].second->unit, us[static_cast<size_t>(c.queued_units[i])]);
  }
}

// With one dialog per unit, each queued job holds its own copy of the command. So unit 0's step
// stores "10" and unit 1's stores "20".
TEST(Dispatch, EachJobKeepsItsOwnValues) {
  Harness h;
  h.answers = {{dialog_result::kApply, {"10"}}, {dialog_result::kApply, {"20"}}};
  dispatch_command(command_with_fields(false), units(2), h.hooks());
  ASSERT_EQ(h.queued.size(), 2u);
  EXPECT_EQ(h.queued[0].second->command->steps[0].stored_value, "10");
  EXPECT_EQ(h.queued[1].second->command->steps[0].stored_value, "20");
  EXPECT_EQ(h.queued[0].first, "telnet");
}

TEST(Dispatch, VAvoreziMatchesAttributeCaseSensitively) {
  Harness h;
  h.answers = {{dialog_result::kApply, {"Lobby"}}};
  dispatch_command(command_with_fields(false, "vavorezi"), units(1), h.hooks());
  ASSERT_EQ(h.queued.size(), 1u);
  auto& steps = h.queued[0].second->command->steps;
  EXPECT_FALSE(steps[0].stored_value.has_value());  // "Name" != "name"
  EXPECT_EQ(steps[1].stored_value, "Lobby");
  EXPECT_EQ(h.queued[0].first, "vavorezi");
}

// An empty warning falls back to the default sentence. Declining returns 0; accepting returns the
// number of jobs queued, one per unit, and asks nothing because the command has no fields.
TEST(Dispatch, WarningDefaultTextAndCancel) {
  Command c;
  c.method = "telnet";
  c.show_warning = true;
  c.warning = "";
  Harness h;
  h.confirm_answer = false;
  EXPECT_EQ(dispatch_command(c, units(2), h.hooks()), 0);
  EXPECT_EQ(h.warning_seen, "This command will be run on all selected devices.");
  EXPECT_TRUE(h.queued.empty());
  h.confirm_answer = true;
  EXPECT_EQ(dispatch_command(c, units(2), h.hooks()), 2);
}

// Any method other than telnet or vavorezi yields zero jobs.
TEST(Dispatch, UnknownMethodQueuesNothing) {
  Command c;
  c.method = "ssh";
  Harness h;
  EXPECT_EQ(dispatch_command(c, units(2), h.hooks()), 0);
  EXPECT_TRUE(h.queued.empty());
}

// The single-command console's rules without a window: typing (the action word moved into the
// action list, JSON validity), sending (only a selected action with a body that parses; history
// entries kept once), history choice and clearing, and the remembered command at opening.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "vavorezi/single_command_model.hpp"

namespace tavrin {
namespace {

// parse_command takes the word before the first blank as the action. It removes only that one
// blank, so "exec  {}" keeps " {}". Text with no leading word, here JSON or an empty string, gets
// action "get" and the whole text as the body.
TEST(SingleCommandModel, ParseCommandSplitsAtTheFirstBlank) {
  struct Case {
    std::string text, action, body;
  };
  for (const Case& c : std::vector<Case>{
           {R"(set {"path":"/a","value":1})", "set", R"({"path":"/a","value":1})"},
           {R"(get {"path": "/b"})", "get", R"({"path": "/b"})"},
           {"exec  {}", "exec", " {}"},
           {R"({"path":"/c"})", "get", R"({"path":"/c"})"},
           {"", "get", ""},
       }) {
    const ParsedCommand p = parse_command(c.text);
    EXPECT_EQ(p.action, c.action) << c.text;
    EXPECT_EQ(p.body, c.body) << c.text;
  }
}

// The index in select_action follows the action list, with get 0, set 1, exec 2 and disco 3 as
// these rows show. A word followed by a blank is taken out of the box. A longer word that starts
// with an action, such as "getter", selects kNoAction, and the rest still replaces the box.
// Without a blank, the action is selected and box_text stays nullopt. valid is true when the
// trimmed body parses as JSON, so "42" is valid and blanks are not.
TEST(SingleCommandModel, TypingMovesTheActionWordIntoTheListAndChecksTheJson) {
  struct Case {
    std::string typed;
    // nullopt asks for no change to the selection, while kNoAction selects nothing.
    std::optional<int> select;
    std::optional<std::string> box;
    bool valid;
  };
  const std::string serial = R"({"path":"/configuration/device/serialnumber"})";
  for (const Case& c : std::vector<Case>{
           // a whole message pasted: the keyword goes to the list, the JSON stays alone
           {"get " + serial, 0, serial, true},
           {"  disco {\"params\": [\"name\"]}\n", 3, "{\"params\": [\"name\"]}", true},
           {R"(exec {"command":"reboot"})", 2, R"({"command":"reboot"})", true},
           {R"(set {"path":"/a","value":1})", 1, R"({"path":"/a","value":1})", true},
           // a longer word that begins with an action counts, and selects nothing
           {"getter {}", kNoAction, "{}", true},
           {R"(settings {"a")", kNoAction, R"({"a")", false},
           // without a blank: "get" selected, the box untouched
           {"get", 0, std::nullopt, false},
           {"set{}", 0, std::nullopt, false},
           // plain bodies: nothing moves
           {serial, std::nullopt, std::nullopt, true},
           {R"({"path":)", std::nullopt, std::nullopt, false},
           {"", std::nullopt, std::nullopt, false},
           {"   ", std::nullopt, std::nullopt, false},
           {"42", std::nullopt, std::nullopt, true},
       }) {
    const TypingOutcome out = on_body_typed(c.typed);
    EXPECT_EQ(out.select_action, c.select) << c.typed;
    EXPECT_EQ(out.box_text, c.box) << c.typed;
    EXPECT_EQ(out.valid, c.valid) << c.typed;
  }
}

// The body that was checked has surrounding blanks trimmed and no action word.
TEST(SingleCommandModel, TheCheckedBodyIsTrimmedAndWithoutTheActionWord) {
  EXPECT_EQ(on_body_typed("  {\"a\": 1}  ").body, "{\"a\": 1}");
  EXPECT_EQ(on_body_typed("set {\"a\": 1}").body, "{\"a\": 1}");
}

// plan_send gives nothing unless the index names one of the four actions and the body parses.
// Index 4 is past the list, and kNoAction names none.
TEST(SingleCommandModel, SendingNeedsAnActionAndABodyThatParses) {
  const std::vector<std::string> none;
  EXPECT_FALSE(plan_send(0, R"({"path":)", none)) << "broken JSON";
  EXPECT_FALSE(plan_send(0, "", none)) << "empty body";
  EXPECT_FALSE(plan_send(kNoAction, "{}", none)) << "no action";
  EXPECT_FALSE(plan_send(4, "{}", none)) << "index past the list";

  // The body is parsed into ordered_json, which keeps key order. The history entry is "set", then
  // one blank, then the body untrimmed, so the leading blank gives two blanks.
  auto plan = plan_send(1, R"( {"path":"/a","value":1})", none);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->action, "set");
  EXPECT_EQ(plan->body, nlohmann::ordered_json::parse(R"({"path":"/a","value":1})"));
  // the entry keeps the body exactly as typed, blank included
  EXPECT_EQ(plan->history_entry, R"(set  {"path":"/a","value":1})");
  EXPECT_TRUE(plan->append_to_history);
}

// An entry equal to one already in history, here "get {}", is not appended again. The same body
// sent with exec makes "exec {}", which is new.
TEST(SingleCommandModel, TheSameCommandTwiceIsRememberedOnce) {
  std::vector<std::string> history = {"get {}"};
  auto again = plan_send(0, "{}", history);
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->append_to_history);
  auto other_action = plan_send(2, "{}", history);
  ASSERT_TRUE(other_action);
  EXPECT_TRUE(other_action->append_to_history);
}

// A history entry is split like typed text. An unknown word such as "bogus" selects kNoAction but
// still fills the box, and broken JSON still selects and fills but is marked invalid.
TEST(SingleCommandModel, AHistoryEntrySelectsItsActionAndFillsTheBox) {
  struct Case {
    std::string entry;
    int select;
    std::string box;
    bool valid;
  };
  for (const Case& c : std::vector<Case>{
           {R"(set {"path":"/a","value":1})", 1, R"({"path":"/a","value":1})", true},
           {R"(disco {"params":["name"]})", 3, R"({"params":["name"]})", true},
           {"bogus {}", kNoAction, "{}", true},
           {R"(get {"path":)", 0, R"({"path":)", false},
       }) {
    const HistoryChoice choice = on_history_chosen(c.entry);
    EXPECT_EQ(choice.select_action, c.select) << c.entry;
    EXPECT_EQ(choice.box_text, c.box) << c.entry;
    EXPECT_EQ(choice.valid, c.valid) << c.entry;
  }
}

// No result for an empty history, for kNoAction, or for an index at or past the size. Removing
// index 1 of three keeps select at 1, which is now "exec {}". Removing the only entry selects
// kNoAction.
TEST(SingleCommandModel, ClearingAnEntrySelectsTheLastOneLeft) {
  const std::vector<std::string> history = {"get {}", "set {}", "exec {}"};
  EXPECT_FALSE(clear_history_entry({}, 0)) << "empty history";
  EXPECT_FALSE(clear_history_entry(history, kNoAction)) << "nothing selected";
  EXPECT_FALSE(clear_history_entry(history, 3)) << "past the end";

  auto middle = clear_history_entry(history, 1);
  ASSERT_TRUE(middle);
  EXPECT_EQ(middle->history, (std::vector<std::string>{"get {}", "exec {}"}));
  EXPECT_EQ(middle->select, 1);

  auto only = clear_history_entry({"get {}"}, 0);
  ASSERT_TRUE(only);
  EXPECT_TRUE(only->history.empty());
  EXPECT_EQ(only->select, kNoAction);
}

// The default is action 0 with the serial number query. A remembered pair is used only when its
// index is one of the four actions, so -1 and 4 fall back to the default.
TEST(SingleCommandModel, TheWindowOpensWithTheRememberedCommandOrTheDefault) {
  const auto def = default_single_command();
  EXPECT_EQ(def.first, 0);
  EXPECT_EQ(def.second, R"({"format": "string", "path": "/configuration/device/serialnumber"})");
  EXPECT_EQ(opening_command({2, R"({"command":"x"})"}),
            (std::pair<int, std::string>{2, R"({"command":"x"})"}));
  EXPECT_EQ(opening_command({-1, "{}"}), def);
  EXPECT_EQ(opening_command({4, "{}"}), def);
}

}  // namespace
}  // namespace tavrin

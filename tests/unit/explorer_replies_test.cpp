// Replies read off the UI thread against an explorer's shared form: their updates numbered and
// ordered by the form's parameters, and a form replaced while other threads read replies.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "vavorezi/explorer_replies.hpp"

namespace tavrin {
namespace {

// Two objects; the numbers without limits get theirs when the tree is made.
const char* kDescriptor = R"({".kind": "obj",
  "a": {".kind": "obj",
    "x": {".kind": "param", ".type": "STRING", ".access": "rw"},
    "n": {".kind": "param", ".type": "INTEGER", ".access": "rw"},
    "b": {".kind": "obj",
      "f": {".kind": "param", ".type": "FLOAT", ".access": "rw"}}},
  "c": {".kind": "obj",
    "e": {".kind": "param", ".type": "ENUM", ".enums": ["Off", "On"], ".access": "rw"},
    "go": {".kind": "command", "arguments": {
      "times": {".kind": "param", ".type": "INTEGER"}}}}})";

std::shared_ptr<ExplorerFormTree> tree() {
  return std::make_shared<ExplorerFormTree>(read_descriptor(ordered_json::parse(kDescriptor)));
}

// "/a/x=text", "/a/n=12.0", "/c/e=#1".
std::string described(const ExplorerFormTree& form, const NumberedUpdate& u) {
  std::string value;
  switch (u.update.kind) {
    case InputKind::text:
      value = u.update.text;
      break;
    case InputKind::choice:
      value = "#" + std::to_string(u.update.selection);
      break;
    default:
      value = ordered_json(u.update.number).dump();
  }
  return form.parameter(u.number)->hpath.value_or("?") + "=" + value;
}

TEST(ExplorerReplyReader, UpdatesComeInTheFormsOrderAndTheLastOfAPathWins) {
  auto form = tree();
  ASSERT_EQ(form->parameter_count(), 4u);
  EXPECT_EQ(form->parameter(0)->hpath, "/a/x");
  EXPECT_EQ(form->parameter(2)->hpath, "/a/b/f");
  EXPECT_EQ(form->parameter(3)->hpath, "/c/e");
  const auto& go = *form->root().objects.at(1)->commands.at(0);
  EXPECT_EQ(form->number(*go.arguments.at(0)), std::nullopt);
  // Written once for the whole tree: building rows later writes nothing into it.
  EXPECT_EQ(form->parameter(1)->max, kDefaultSpinMax);
  EXPECT_EQ(go.arguments.at(0)->max, kDefaultSpinMax);

  ExplorerReplyReader reader;
  EXPECT_FALSE(reader.read(ordered_json{{"path", "/a/x"}, {"value", "v"}})) << "no form yet";
  reader.set_form(form);
  auto reply = reader.read(ordered_json::parse(R"([{"path": "/c/e", "value": "On"},
      {"path": "/a/x", "value": "first"}, {"path": "/nowhere", "value": 1},
      {"path": "/a/b/f", "value": "2.25"}, {"path": "/a/x", "value": "second"},
      {"path": "/a/n", "value": 99999}])"));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->form, form);
  EXPECT_EQ(reply->error_message, std::nullopt);
  std::vector<std::string> order;
  for (const auto& u : reply->updates) {
    EXPECT_EQ(u.update.parameter, form->parameter(u.number));
    order.push_back(described(*form, u));
  }
  EXPECT_EQ(order, (std::vector<std::string>{"/a/x=first", "/a/x=second", "/a/n=65535.0",
                                             "/a/b/f=2.25", "/c/e=#1"}));

  const auto error = reader.read(ordered_json{{"error", "Device busy"}});
  ASSERT_TRUE(error);
  EXPECT_EQ(error->error_message, "Unable to connect to unit\n\nDevice busy");
  EXPECT_TRUE(error->updates.empty());
  EXPECT_FALSE(reader.read(ordered_json{{"error", "invalid path"}}));
  EXPECT_FALSE(reader.read(ordered_json::array()));
  reader.set_form(nullptr);
  EXPECT_FALSE(reader.read(ordered_json{{"path", "/a/x"}, {"value", "v"}}));
}

// What a window does: replies are read on the threads that publish them while the UI thread
// builds pages of the form and rebuilds the form. Each reply is read whole against one form,
// which it keeps alive; nothing writes to a tree while it is shared (ThreadSanitizer watches).
TEST(ExplorerReplyReader, AFormReplacedWhileRepliesAreReadKeepsEachReplyWhole) {
  ExplorerReplyReader reader;
  reader.set_form(tree());
  const ordered_json response = ordered_json::parse(R"([{"path": "/a/x", "value": "text"},
      {"path": "/a/n", "value": "12"}, {"path": "/a/b/f", "value": 0.5},
      {"path": "/c/e", "value": "on"}])");
  std::atomic<bool> stop{false};
  std::atomic<int> reads{0}, wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t)
    threads.emplace_back([&] {
      while (!stop.load()) {
        ++reads;
        auto reply = reader.read(response);
        if (!reply || !reply->form || reply->updates.size() != 4) {
          ++wrong;
          continue;
        }
        for (const auto& u : reply->updates)
          if (u.update.parameter != reply->form->parameter(u.number)) ++wrong;
        // The numbers without limits were given 0..65535 before any reply could read them.
        if (reply->updates[1].update.number != 12 || reply->updates[2].update.number != 0.5)
          ++wrong;
      }
    });
  // The window shares a form first and builds its pages as they are shown, replies arriving.
  for (int round = 0; round < 30 || reads.load() < 100; ++round) {
    auto form = tree();
    reader.set_form(form);
    for (const auto& tab : explorer_tabs(form->root()))
      EXPECT_FALSE(build_page(form->root(), tab).rows.empty());
    std::this_thread::yield();
  }
  stop = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace tavrin

// What the file-transfer entry decides from the selected units: refusal, warning with its
// problems in order, the file dialog's folder and filter.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "unit/support/log_capture.hpp"
#include "vavorezi/file_transfer_plan.hpp"

namespace tavrin {
namespace {

using Json = ordered_json;

// Builds a descriptor with a "version" STRING item at the root and a "File Extensions" STRING item
// under "dev". The extensions go in the item's default, separated by "|" as in "bin|kit".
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

// kNoExtensions has a version default but no "File Extensions" item, so only the filter can fail.
// kNoVersion is a bare root object with neither item.
const Json kNoExtensions = Json{{".kind", "obj"}, {"version", {{".default", "1.0.0.1"}}}};
const Json kNoVersion = Json{{".kind", "obj"}};

// A null Json here stands for a unit without a descriptor, as the "null: the unit has none" case
// note says.
UnitPtr unit_with(Json d) {
  UnitFields f;
  f.vavorezi_config = std::move(d);
  return make_unit(std::move(f));
}

// The problem texts that support.problems is expected to hold, listed in the order in which they
// are reported.
constexpr const char* kMissing = "Not all selected units have a descriptor file.";
constexpr const char* kVersions = "Not all selected units are the same version.";
constexpr const char* kNoFilter = "Unable to determine file extensions supported.";

TEST(FileTransferPlan, ProblemsAndFilterFromTheSelectedDescriptors) {
  struct Case {
    const char* name;
    std::vector<Json> descriptors;  // null: the unit has none
    std::vector<std::string> problems;
    std::string filter;
  };
  // Traced through the cases, the filter comes from the first unit only ("fw" from the second unit
  // is ignored). Each extension becomes "*.ext;" on both sides of the "|". Any problem leaves the
  // filter empty. One unit without a version is no mismatch, but two such units are.
  const std::vector<Case> cases = {
      {"one extension", {descriptor("1.0.0.1", "bin")}, {}, "Transfer Files (*.bin;)|*.bin;"},
      {"several, from the first unit",
       {descriptor("1.0.0.1", "bin|kit"), descriptor("1.0.0.1", "fw")},
       {},
       "Transfer Files (*.bin;*.kit;)|*.bin;*.kit;"},
      {"a unit without descriptor",
       {descriptor("1.0.0.1", "bin"), nullptr},
       {kMissing, kNoFilter},
       ""},
      {"no descriptor at all", {nullptr}, {kMissing, kNoFilter}, ""},
      {"two versions",
       {descriptor("1.0.0.1", "bin"), descriptor("1.0.0.2", "bin")},
       {kVersions, kNoFilter},
       ""},
      {"no File Extensions item", {kNoExtensions}, {kNoFilter}, ""},
      {"one unit without a version", {kNoVersion}, {kNoFilter}, ""},
      {"two units without a version", {kNoVersion, kNoVersion}, {kVersions, kNoFilter}, ""},
  };
  // Each case's units go both to check_file_extension_support and to plan_file_transfer, so the
  // plan's filter and warning can be compared with the support result.
  for (const auto& c : cases) {
    std::vector<UnitPtr> units;
    for (const auto& d : c.descriptors) units.push_back(unit_with(d));
    const ExtensionSupport support = check_file_extension_support(units);
    EXPECT_EQ(support.problems, c.problems) << c.name;
    EXPECT_EQ(support.filter, c.filter) << c.name;

    // With no remembered folder, any non-empty selection gets a plan and not a refusal, even when
    // every check fails. A warning is present exactly when there are problems, and its text is the
    // joined message.
    const FileTransferPlan plan = plan_file_transfer(units, std::nullopt, "/store");
    EXPECT_FALSE(plan.refusal) << c.name;
    EXPECT_EQ(plan.filter, c.filter) << c.name;
    EXPECT_EQ(plan.dialog_message, "File to Transfer") << c.name;
    EXPECT_EQ(plan.warning.has_value(), !c.problems.empty()) << c.name;
    if (plan.warning) {
      EXPECT_EQ(plan.warning->caption, "Unable to determine file extension support") << c.name;
      EXPECT_EQ(plan.warning->text, file_extension_message(c.problems)) << c.name;
    }
  }
}

TEST(FileTransferPlan, WarningTextUsesCrLfAndListsTheProblemsInOrder) {
  // The header and the problem list are each followed by a blank line. Every line break is "\r\n",
  // and the problems appear in the order given.
  EXPECT_EQ(file_extension_message({kVersions, kNoFilter}),
            "Unable to determine which file extensions are supported due to these errors\r\n\r\n"
            "Not all selected units are the same version.\r\n"
            "Unable to determine file extensions supported.\r\n\r\n"
            "You can press OK and send any file even if the file is not supported.");
}

TEST(FileTransferPlan, NothingSelectedIsRefusedAndTheDialogStartsInTheRememberedFolder) {
  // An empty selection is refused before any descriptor is read, so no warning is produced.
  const FileTransferPlan none = plan_file_transfer({}, "/last", "/store");
  ASSERT_TRUE(none.refusal);
  EXPECT_EQ(none.refusal->caption, "No units selected");
  EXPECT_EQ(none.refusal->text, "Please select at lease one unit to transfer files to");
  EXPECT_FALSE(none.warning);

  const std::vector<UnitPtr> one = {unit_with(descriptor("1", "bin"))};
  // The start folder is the remembered folder when one is given, otherwise the store folder.
  EXPECT_EQ(plan_file_transfer(one, "/last/fw", "/store").start_folder, "/last/fw");
  EXPECT_EQ(plan_file_transfer(one, std::nullopt, "/store").start_folder, "/store");
}

TEST(FileTransferPlan, AMissingExtensionsItemIsLoggedOnTheWindowsChannel) {
  // Captures the "Tavrin_Frame" log channel. Each failed lookup returns an empty result and logs a
  // critical line that names its own reason.
  testing::LogCapture log("Tavrin_Frame");
  EXPECT_FALSE(get_supported_file_extensions_from_unit(unit_with(kNoExtensions)));
  EXPECT_TRUE(
      log.contains("critical|Unable to find file extensions: no item named File Extensions"));
  // Here the item's name matches, but its type is INT and its default is a number, so the lookup
  // fails on the missing text default and not on the name.
  const Json numeric = Json{
      {".kind", "obj"},
      {"x", {{".kind", "param"}, {".name", "File Extensions"}, {".type", "INT"}, {".default", 3}}}};
  EXPECT_FALSE(get_supported_file_extensions_from_unit(unit_with(numeric)));
  EXPECT_TRUE(
      log.contains("critical|Unable to find file extensions: File Extensions has no default text"));
}

}  // namespace
}  // namespace tavrin

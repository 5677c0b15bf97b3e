// tavrin-cli explore and set: the explorer form without a window. The descriptor is downloaded
// as the explorer's opening does it, and every query, reply and apply goes through the same
// model a window uses, so what is printed is what the form would show and send.
#include <algorithm>
#include <cstdio>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/cli_commands.hpp"
#include "core/signals.hpp"
#include "vavorezi/explorer_model.hpp"

namespace tavrin::cli {

namespace {

// The unit with its descriptor, or nullopt after printing why not.
struct Loaded {
  UnitPtr unit;
  std::unique_ptr<DescriptorObject> root;
};

std::optional<Loaded> load_descriptor(const CliOptions& o, CliEngine& engine) {
  UnitPtr unit = download_descriptor(o, engine);
  if (!unit) return std::nullopt;
  auto root = read_descriptor(unit->vavorezi_config(), unit->ip_address());
  return Loaded{std::move(unit), std::move(root)};
}

// Replies of the jobs queued here, in the order they were published.
class ReplyCollector {
 public:
  explicit ReplyCollector(SignalBus& bus) {
    sub_ = bus.subscribe<VAvoreziResponse>([this](const VAvoreziResponse& r) {
      if (!r.job) return;
      std::lock_guard l(m_);
      if (jobs_.contains(r.job.get())) replies_.emplace_back(r.job.get(), r.response);
    });
  }
  JobPtr job(const UnitPtr& unit, const Command& command,
             const std::optional<std::string>& target) {
    auto job = make_job(unit, std::make_shared<Command>(command));
    job->target = target;
    std::lock_guard l(m_);
    jobs_.insert(job.get());
    return job;
  }
  std::vector<std::pair<const Job*, ordered_json>> replies() const {
    std::lock_guard l(m_);
    return replies_;
  }

 private:
  mutable std::mutex m_;
  std::set<const Job*> jobs_;
  std::vector<std::pair<const Job*, ordered_json>> replies_;
  SignalBus::Subscription sub_;
};

// A unit for one of several jobs that run side by side: the same device, reached the same way,
// with a status no other job writes, so each job is judged by its own end.
UnitPtr unit_for_job(CliEngine& engine, const UnitPtr& unit) {
  UnitPtr own = engine.make_unit(unit->ip_address());
  own->set_tls_required(unit->tls_required());
  own->set_tls_fingerprint(unit->tls_fingerprint());
  return own;
}

bool names_tab(const ExplorerTab& tab, const std::string& wanted) {
  if (tab.label == wanted) return true;
  if (tab.general()) return false;
  const DescriptorObject& o = *tab.object;
  const std::string key = o.hpath.substr(o.hpath.rfind('/') + 1);
  return o.name == wanted || key == wanted;
}

// A built page and, recursively, the item tabs inside it: the form's inputs, the constants
// and the section queries the window would send as each of them is shown.
void build_shown(DescriptorObject& root, const ExplorerTab& tab, ExplorerForm& form,
                 std::vector<Command>& queries) {
  const ExplorerBox page = build_page(root, tab);
  form.add(page);
  for (const auto& u : populate_constants(tab.general() ? root : *tab.object)) form.apply(u);
  if (tab.queries_when_built())
    if (auto q = section_query(root, tab)) queries.push_back(std::move(*q));
  std::vector<const ExplorerBox*> boxes{&page};
  while (!boxes.empty()) {
    const ExplorerBox* box = boxes.back();
    boxes.pop_back();
    for (const auto& nested : box->boxes) boxes.push_back(&nested);
    for (const auto& item : box->item_tabs) build_shown(root, item, form, queries);
  }
}

}  // namespace

int explore_subcommand(const CliOptions& o, CliEngine& engine) {
  auto loaded = load_descriptor(o, engine);
  if (!loaded) return 1;
  DescriptorObject& root = *loaded->root;

  std::vector<ExplorerTab> tabs = explorer_tabs(root);
  if (o.section) {
    auto it = std::find_if(tabs.begin(), tabs.end(),
                           [&](const ExplorerTab& t) { return names_tab(t, *o.section); });
    if (it == tabs.end()) {
      std::string labels;
      for (const auto& t : tabs) labels += (labels.empty() ? "" : ", ") + t.label;
      throw UsageError("no section '" + *o.section + "' in the unit's descriptor (tabs: " + labels +
                       ")");
    }
    tabs = {*it};
  }

  ExplorerForm form;
  std::vector<Command> queries;
  for (const auto& tab : tabs) build_shown(root, tab, form, queries);
  // The whole form is asked at once, as "Query All Values" does; one section is asked as its
  // tab (and each of its item tabs) would ask when shown.
  if (!o.section) queries = {big_command(root)};

  ReplyCollector collector(engine.bus());
  std::vector<JobPtr> jobs;
  for (const auto& q : queries)
    jobs.push_back(collector.job(unit_for_job(engine, loaded->unit), q, o.target));
  for (const auto& job : jobs) engine.put("vavorezi", job);
  engine.wait_all();

  bool failed = false;
  const DescriptorPathIndex paths(root);
  const auto has_input = [&form](const DescriptorParameter& p) { return form.has_input(p); };
  std::set<const Job*> reported;
  for (const auto& [job, response] : collector.replies()) {
    const ExplorerReply reply = handle_reply(paths, response, has_input);
    if (reply.error_message) {
      std::string text = *reply.error_message;
      if (auto gap = text.find("\n\n"); gap != std::string::npos) text.replace(gap, 2, ": ");
      error_line(text);
      reported.insert(job);
      failed = true;
    }
    for (const auto& u : reply.updates) form.apply(u);
  }
  // A job that could not even connect publishes no reply; its failure is its unit's status.
  for (const auto& job : jobs) {
    if (job->unit->status() == "Success") continue;
    if (!reported.contains(job.get())) error_line(job->unit->status());
    failed = true;
  }

  for (const DescriptorParameter* p : form.parameters()) {
    print_json_line(ordered_json{{"path", p->hpath.value_or("")},
                                 {"name", p->name},
                                 {"type", p->htype},
                                 {"access", p->access},
                                 {"value", form.shown_value(*p).value_or(nullptr)}});
  }
  return failed ? 1 : 0;
}

int set_subcommand(const CliOptions& o, CliEngine& engine) {
  auto loaded = load_descriptor(o, engine);
  if (!loaded) return 1;
  const auto found = find_by_attribute(*loaded->root, "hpath", o.path);
  auto* const* parameter = std::get_if<DescriptorParameter*>(&found);
  if (!parameter) throw UsageError("no parameter at '" + o.path + "' in the unit's descriptor");
  auto value = apply_value_from_text(**parameter, o.value);
  if (auto* why = std::get_if<std::string>(&value))
    throw UsageError("cannot set " + o.path + ": " + *why);

  ReplyCollector collector(engine.bus());
  auto job = collector.job(loaded->unit, apply_request(**parameter, std::get<ordered_json>(value)),
                           o.target);
  engine.put("vavorezi", job);
  engine.wait_all();

  const auto replies = collector.replies();
  if (replies.empty()) {
    error_line(loaded->unit->status());
    return 1;
  }
  const ordered_json& reply = replies.back().second;
  print_json_line(reply);
  return reply.is_object() && reply.contains("error") ? 1 : 0;
}

}  // namespace tavrin::cli

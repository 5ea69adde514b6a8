// The Dictionary screen's draft as the core keeps it: the draft requests through the router, the
// rules of its rows (by id, several pages at once, its own bounds, the base it began from), the
// events every page hears, the private file written behind the answers, what a later start finds
// in it, and what a save of the entries does.
#include "core/dictionary_draft.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "base/json_text.h"
#include "core/core_state_fixture.h"
#include "support/test_support.h"

namespace orvix::core {
namespace {

using base::Json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

Json row(const std::string& id, const std::string& from, const std::string& to) {
  return Json{{"from", from}, {"id", id}, {"to", to}};
}
Json removal(const std::string& id) { return Json{{"id", id}, {"removed", true}}; }
Json list(std::initializer_list<Json> items) { return Json(std::vector<Json>(items)); }

const Json kBase = list({row("s0", "git hub", "GitHub")});

class DictionaryDraftTest : public testing::CoreStateFixture {
 protected:
  DictionaryDraftTest() {
    state_.dictionary_draft = load();
    state_.dictionary_draft->set_listener([this](Json event) {
      std::lock_guard lock(events_mutex_);
      events_.push_back(std::move(event));
    });
  }

  fs::path draft_path() const { return home_.path() / "data" / dictionary_draft::kDraftFileName; }
  // The store a start makes from what is on disk.
  std::shared_ptr<dictionary_draft::DictionaryDraftStore> load() const {
    return dictionary_draft::DictionaryDraftStore::load(draft_path(), diagnostics::DiagnosticsLogger{log_path(), false});
  }
  Json kept() { return request("get_dictionary_draft", Json::object()).value(); }
  std::expected<Json, std::string> change(Json changes, const Json& base = nullptr, const char* source = "a") {
    Json params{{"changes", std::move(changes)}, {"source", source}};
    if (!base.is_null()) params["base"] = base;
    return request("change_dictionary_draft", params);
  }
  std::vector<Json> events() {
    std::lock_guard lock(events_mutex_);
    return events_;
  }
  std::string on_disk() {
    state_.dictionary_draft->flush();
    return orvix::testing::read_text(draft_path());
  }

  std::mutex events_mutex_;
  std::vector<Json> events_;
};

TEST_F(DictionaryDraftTest, ADraftIsKeptAsTypedInAPrivateFileThatTheNextStartFinds) {
  EXPECT_EQ(kept(), Json({{"entries", nullptr}}));
  EXPECT_FALSE(fs::exists(draft_path()));

  // As typed: a blank row just added, spaces around a phrase.
  const Json typed = list({row("s0", " kubernetes  cluster", "K8s cluster"), row("p-1", "", "")});
  auto applied = change(list({typed[0], typed[1]}), kBase);
  ASSERT_TRUE(applied.has_value()) << applied.error();
  EXPECT_EQ((*applied)["revision"], 1);
  EXPECT_EQ(kept()["entries"], typed);
  EXPECT_EQ(kept()["base"], kBase);
  const std::string text = on_disk();
  struct stat info {};
  ASSERT_EQ(::stat(draft_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(dictionary_draft::parse_draft_file(text).value().rows.size(), 2u);

  // The next start finds it, says so in the log without a word of the rows, and leaves no
  // temporary of a write that the end of the process cut short.
  orvix::testing::write_text(draft_path().parent_path() / ("." + draft_path().filename().string() + ".tmp-0a1b2c3d"), "{");
  const auto next = load();
  ASSERT_TRUE(next->get().has_value());
  EXPECT_EQ(dictionary_draft::draft_payload(next->get()), kept());
  EXPECT_NE(log_text().find("dictionary draft: kept from an earlier run (2 rows)"), std::string::npos) << log_text();
  EXPECT_EQ(log_text().find("kubernetes"), std::string::npos) << log_text();
  EXPECT_EQ(std::distance(fs::directory_iterator(draft_path().parent_path()), fs::directory_iterator()), 1);

  // Every row removed and not saved is a draft too, unlike none.
  ASSERT_TRUE(change(list({removal("s0"), removal("p-1")})).has_value());
  EXPECT_EQ(kept()["entries"], Json::array());
  (void)on_disk();
  EXPECT_EQ(load()->get()->rows, dictionary_draft::Rows{});

  ASSERT_TRUE(request("clear_dictionary_draft", Json::object()).has_value());
  EXPECT_EQ(kept(), Json({{"entries", nullptr}}));
  state_.dictionary_draft->flush();
  EXPECT_FALSE(fs::exists(draft_path()));
  EXPECT_FALSE(load()->get().has_value());
}

// A file of the first form (rows without ids or base) comes back with ids of its own and an
// unknown base, which a page then gives it.
TEST_F(DictionaryDraftTest, AFileOfTheFirstFormComesBackWithoutABase) {
  orvix::testing::write_text(draft_path(), R"({"entries":[{"from":"kubernetes cluster","to":"K8s"}],"version":1})");
  state_.dictionary_draft = load();
  const Json got = kept();
  EXPECT_EQ(got["base"], nullptr);
  EXPECT_EQ(got["entries"], list({row("kept-1", "kubernetes cluster", "K8s")}));
  EXPECT_EQ(change(list({row("x", "a", "b")}), kBase).error(), dictionary_draft::kOtherBase);
  ASSERT_TRUE(request("set_dictionary_draft", {{"entries", got["entries"]}, {"base", kBase}, {"revision", got["revision"]}})
                  .has_value());
  EXPECT_EQ(kept()["base"], kBase);
}

// The rules of the draft, each from a draft begun on one saved entry: what a request does to the
// rows, what it is refused with, and which rows it could not keep.
TEST_F(DictionaryDraftTest, EachRequestChangesOnlyTheRowsItNames) {
  const std::string cyrillic = [] {
    std::string text;
    for (int i = 0; i < 45; ++i) text += "ж";
    return text;
  }();
  const std::string too_long(dictionary_draft::kMaxTextBytes + 1, 'a');
  const auto many = [](size_t n) {
    Json out = Json::array();
    for (size_t i = 0; i < n; ++i) out.push_back(row("n" + std::to_string(i), "w" + std::to_string(i), "x"));
    return out;
  };
  struct Step {
    const char* method;
    Json params;
    const char* error = nullptr;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    Json rows;
    std::vector<std::string> not_kept = {};
  };
  const Json b1 = row("b-1", "typed in b", "B");
  const std::vector<Case> cases = {
      {"a new row is appended, the others stay",
       {{"change_dictionary_draft", {{"changes", list({row("a-1", "kubernetes", "K8s")})}}}},
       list({kBase[0], row("a-1", "kubernetes", "K8s")})},
      {"an edit of a saved row",
       {{"change_dictionary_draft", {{"changes", list({row("s0", "git hub", "GitHub Inc")})}}}},
       list({row("s0", "git hub", "GitHub Inc")})},
      {"a removal, and one of a row not there",
       {{"change_dictionary_draft", {{"changes", list({removal("s0"), removal("gone")})}}}},
       Json::array()},
      {"two pages each add a row: both stay",
       {{"change_dictionary_draft", {{"changes", list({row("a-1", "typed in a", "A")})}, {"source", "a"}}},
        {"change_dictionary_draft", {{"changes", list({b1})}, {"source", "b"}, {"base", kBase}}}},
       list({kBase[0], row("a-1", "typed in a", "A"), b1})},
      {"45 Cyrillic letters and a 201st row are kept as typed",
       {{"change_dictionary_draft", {{"changes", many(200)}}},
        {"change_dictionary_draft", {{"changes", list({row("n0", cyrillic, "x")})}}}},
       [&] {
         Json out = many(200);
         out[0]["from"] = cyrillic;
         out.insert(out.begin(), kBase[0]);
         return out;
       }()},
      {"a text past the draft's bound is not kept, nor a row past its count; a later change that fits is",
       {{"change_dictionary_draft", {{"changes", many(dictionary_draft::kMaxRows - 1)}}},
        {"change_dictionary_draft", {{"changes", list({row("s0", too_long, "x"), row("late", "a", "b")})}}},
        {"change_dictionary_draft", {{"changes", list({row("n0", "fits", "x")})}}}},
       [&] {
         Json out = many(dictionary_draft::kMaxRows - 1);
         out[0]["from"] = "fits";
         out.insert(out.begin(), kBase[0]);
         return out;
       }(),
       {"s0", "late"}},
      {"a row not kept is kept again once it fits",
       {{"change_dictionary_draft", {{"changes", list({row("s0", too_long, "x")})}}},
        {"change_dictionary_draft", {{"changes", list({row("s0", "git hub", "GH")})}}}},
       list({row("s0", "git hub", "GH")})},
      {"a change from a page that began on other saved entries is refused",
       {{"change_dictionary_draft", {{"changes", list({b1})}, {"base", list({row("s0", "other", "x")})}},
         dictionary_draft::kOtherBase}},
       kBase},
      {"a whole draft in place of the kept one, at its revision; not at another",
       {{"set_dictionary_draft", {{"entries", list({b1})}, {"base", kBase}, {"revision", 1}}},
        {"set_dictionary_draft", {{"entries", Json::array()}, {"base", kBase}, {"revision", 1}},
         dictionary_draft::kChangedMeanwhile},
        {"set_dictionary_draft", {{"entries", Json::array()}, {"base", kBase}}, dictionary_draft::kChangedMeanwhile}},
       list({b1})},
      {"a clear made at an older revision is refused",
       {{"change_dictionary_draft", {{"changes", list({b1})}}},
        {"clear_dictionary_draft", {{"revision", 1}, {"reason", "unchanged"}}, dictionary_draft::kChangedMeanwhile}},
       list({kBase[0], b1})},
      {"outside input that is no draft",
       {{"change_dictionary_draft", {{"changes", "rows"}}, "Invalid changes"},
        {"change_dictionary_draft", Json::object(), "Missing changes"},
        {"change_dictionary_draft", {{"changes", list({Json{{"id", ""}, {"from", "a"}, {"to", "b"}}})}}, "Invalid entry id"},
        {"change_dictionary_draft", {{"changes", list({row(std::string(65, 'i'), "a", "b")})}}, "Invalid entry id"},
        {"change_dictionary_draft", {{"changes", list({Json{{"id", "x"}, {"from", "a"}}})}}, "Invalid entries"},
        {"change_dictionary_draft", {{"changes", many(dictionary_draft::kMaxChanges + 1)}}, "Too many changes"},
        {"set_dictionary_draft", {{"entries", list({b1, b1})}, {"base", kBase}, {"revision", 1}}, "Repeated entry id"},
        {"set_dictionary_draft", {{"entries", many(dictionary_draft::kMaxRows + 1)}, {"base", kBase}, {"revision", 1}},
         "A dictionary draft holds at most 500 rows, each text at most 1024 bytes."},
        {"set_dictionary_draft", {{"entries", list({row("x", too_long, "")})}, {"base", kBase}, {"revision", 1}},
         "A dictionary draft holds at most 500 rows, each text at most 1024 bytes."},
        {"clear_dictionary_draft", {{"revision", "one"}}, "Invalid revision"}},
       kBase},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(request("clear_dictionary_draft", Json::object()).has_value());
    ASSERT_TRUE(change(Json::array(), kBase).has_value());
    // Revisions count on across drafts: a step's revision 1 is the one its case began at.
    const uint64_t start = kept()["revision"].get<uint64_t>();
    for (const Step& step : c.steps) {
      Json params = step.params;
      if (params.is_object() && params.contains("revision") && params["revision"].is_number()) {
        params["revision"] = start + params["revision"].get<uint64_t>() - 1;
      }
      const auto answer = request(step.method, params);
      const std::string error = answer ? std::string() : answer.error();
      EXPECT_EQ(error, step.error ? step.error : "") << step.method;
    }
    EXPECT_EQ(kept()["entries"], c.rows);
    EXPECT_EQ(kept()["notKept"], Json(c.not_kept));
  }
  // Nor may the HUD's page reach it.
  EXPECT_FALSE(state_.request(RequestCaller::HudBridge, "get_dictionary_draft", Json::object()).has_value());
  EXPECT_FALSE(state_.request(RequestCaller::HudBridge, "change_dictionary_draft", Json{{"changes", Json::array()}}).has_value());
}

// Every page hears what was accepted: the rows changed (those not kept left out), a draft begun,
// replaced or cleared, each with its revision and the page that sent it.
TEST_F(DictionaryDraftTest, EveryAcceptedRequestIsToldToThePages) {
  const std::string too_long(dictionary_draft::kMaxTextBytes + 1, 'a');
  ASSERT_TRUE(change(list({row("a-1", "x", "y"), row("a-2", too_long, "")}), kBase, "a").has_value());
  ASSERT_TRUE(request("set_dictionary_draft", {{"entries", kBase}, {"base", kBase}, {"revision", 1}, {"source", "b"}})
                  .has_value());
  EXPECT_FALSE(request("clear_dictionary_draft", {{"revision", 1}}).has_value());
  ASSERT_TRUE(request("clear_dictionary_draft", {{"revision", 2}, {"source", "a"}}).has_value());
  ASSERT_TRUE(request("clear_dictionary_draft", {{"source", "a"}}).has_value());
  const std::vector<Json> expected = {
      {{"began", true}, {"changes", list({row("a-1", "x", "y")})}, {"revision", 1}, {"source", "a"}},
      {{"replaced", true}, {"revision", 2}, {"source", "b"}},
      {{"cleared", "reverted"}, {"revision", 3}, {"source", "a"}},
  };
  EXPECT_EQ(events(), expected);
}

// Saved, the rows are no draft any more. A save of other rows (a page that saved before another
// page's change came) leaves the draft, and so does a save the core refuses.
TEST_F(DictionaryDraftTest, ASaveOfTheDraftsRowsClearsItAndNoOtherDoes) {
  ASSERT_TRUE(change(list({row("a-1", " kubernetes ", "K8s")}), kBase).has_value());
  EXPECT_FALSE(request("set_dictionary_user_entries", {{"entries", list({row("", "git hub", "")})}}).has_value());
  EXPECT_NE(kept()["entries"], Json(nullptr));
  auto saved = request("set_dictionary_user_entries", {{"entries", list({kBase[0]})}});
  ASSERT_TRUE(saved.has_value()) << saved.error();
  EXPECT_NE(kept()["entries"], Json(nullptr));
  EXPECT_TRUE(events().back().contains("changes"));

  saved = request("set_dictionary_user_entries",
                  {{"entries", list({kBase[0], Json{{"from", "kubernetes"}, {"to", "K8s"}}})}});
  ASSERT_TRUE(saved.has_value()) << saved.error();
  EXPECT_EQ(kept(), Json({{"entries", nullptr}}));
  EXPECT_EQ(events().back(), Json({{"cleared", "saved"}, {"revision", 2}, {"source", nullptr}}));
  state_.dictionary_draft->flush();
  EXPECT_FALSE(fs::exists(draft_path()));
}

// The file follows the answers by itself, one write taking the keys typed meanwhile; a flush (the
// app's way out) writes what is pending at once.
TEST_F(DictionaryDraftTest, TheFileFollowsTheAnswersAndAFlushWritesWhatIsPending) {
  std::string typed;
  for (int key = 0; key < 40; ++key) {
    typed += static_cast<char>('a' + key % 26);
    ASSERT_TRUE(change(list({row("a-1", typed, "")}), key == 0 ? kBase : Json(nullptr)).has_value());
  }
  EXPECT_TRUE(orvix::testing::eventually(
      [&] { return orvix::testing::read_text(draft_path()).find(typed + "\"") != std::string::npos; }, 30s))
      << orvix::testing::read_text(draft_path());

  ASSERT_TRUE(change(list({row("a-1", "last key", "")})).has_value());
  state_.dictionary_draft->flush();
  EXPECT_NE(orvix::testing::read_text(draft_path()).find("last key"), std::string::npos);
  EXPECT_EQ(dictionary_draft::draft_payload(load()->get()), kept());
}

}  // namespace
}  // namespace orvix::core

// The Dictionary screen's draft as the core keeps it: the three draft requests through the router,
// the private file they write, what a later start finds in it, and what a save of the entries does.
#include "core/dictionary_draft.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "base/json_text.h"
#include "core/core_state_fixture.h"
#include "support/test_support.h"

namespace orvix::core {
namespace {

using base::Json;
namespace fs = std::filesystem;

class DictionaryDraftTest : public testing::CoreStateFixture {
 protected:
  DictionaryDraftTest() { state_.dictionary_draft = load(); }

  fs::path draft_path() const { return home_.path() / "data" / dictionary_draft::kDraftFileName; }
  // The store a start makes from what is on disk.
  std::shared_ptr<dictionary_draft::DictionaryDraftStore> load() const {
    return dictionary_draft::DictionaryDraftStore::load(draft_path(), diagnostics::DiagnosticsLogger{log_path(), false});
  }
  Json kept() { return request("get_dictionary_draft", Json::object()).value(); }
  static Json rows(std::initializer_list<std::pair<const char*, const char*>> list) {
    Json out = Json::array();
    for (const auto& [from, to] : list) out.push_back({{"from", from}, {"to", to}});
    return out;
  }
};

TEST_F(DictionaryDraftTest, ADraftIsKeptAsTypedInAPrivateFileThatTheNextStartFinds) {
  EXPECT_EQ(kept(), Json({{"entries", nullptr}}));
  EXPECT_FALSE(fs::exists(draft_path()));

  // As typed: a blank row just added, spaces around a phrase, an empty list after "Clear custom…".
  const Json typed = rows({{" kubernetes  cluster", "K8s cluster"}, {"", ""}});
  ASSERT_EQ(request("set_dictionary_draft", {{"entries", typed}}), Json(true));
  EXPECT_EQ(kept(), Json({{"entries", typed}}));
  struct stat info {};
  ASSERT_EQ(::stat(draft_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(dictionary_draft::parse_draft_file(orvix::testing::read_text(draft_path())).value().size(), 2u);

  // The next start finds it, says so in the log without a word of the rows, and leaves no
  // temporary of a write that the end of the process cut short.
  orvix::testing::write_text(draft_path().parent_path() / ("." + draft_path().filename().string() + ".tmp-0a1b2c3d"), "{");
  const auto next = load();
  ASSERT_TRUE(next->get().has_value());
  EXPECT_EQ(Json(*next->get()), typed);
  EXPECT_NE(log_text().find("dictionary draft: kept from an earlier run (2 rows)"), std::string::npos) << log_text();
  EXPECT_EQ(log_text().find("kubernetes"), std::string::npos) << log_text();
  EXPECT_EQ(std::distance(fs::directory_iterator(draft_path().parent_path()), fs::directory_iterator()), 1);

  // An empty list is a draft too (every row removed and not saved), unlike none.
  ASSERT_EQ(request("set_dictionary_draft", {{"entries", Json::array()}}), Json(true));
  EXPECT_EQ(kept(), Json({{"entries", Json::array()}}));
  EXPECT_EQ(load()->get(), std::optional<dictionary_draft::Rows>(dictionary_draft::Rows{}));

  ASSERT_EQ(request("clear_dictionary_draft", Json::object()), Json(true));
  EXPECT_EQ(kept(), Json({{"entries", nullptr}}));
  EXPECT_FALSE(fs::exists(draft_path()));
  EXPECT_FALSE(load()->get().has_value());
}

// What the page sends is outside input: a list past the saved entries' limits is refused and the
// draft kept before it stays, in memory and on disk.
TEST_F(DictionaryDraftTest, AListPastTheLimitsIsRefusedAndTheKeptDraftStays) {
  const Json typed = rows({{"git hub", "GitHub"}});
  ASSERT_EQ(request("set_dictionary_draft", {{"entries", typed}}), Json(true));
  const std::string on_disk = orvix::testing::read_text(draft_path());

  Json many = Json::array();
  for (int i = 0; i < 201; ++i) many.push_back({{"from", "w" + std::to_string(i)}, {"to", "x"}});
  const std::string too_long(81, 'a');
  struct Case {
    const char* what;
    Json params;
    const char* error;
  };
  const Case cases[] = {
      {"201 rows", {{"entries", many}}, "Too many dictionary entries"},
      {"81 bytes", {{"entries", rows({{"x", too_long.c_str()}})}}, "Dictionary entry too long"},
      {"not a list", {{"entries", "git hub"}}, "Invalid entries"},
      {"no entries", Json::object(), "Missing entries"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(request("set_dictionary_draft", c.params).error(), c.error);
    EXPECT_EQ(kept(), Json({{"entries", typed}}));
    EXPECT_EQ(orvix::testing::read_text(draft_path()), on_disk);
  }
  // Nor may the HUD's page reach it.
  EXPECT_FALSE(state_.request(RequestCaller::HudBridge, "get_dictionary_draft", Json::object()).has_value());
}

// Saved, the rows are no draft any more; a save the core refuses leaves the draft as it was.
TEST_F(DictionaryDraftTest, ASavedListClearsTheDraftAndARefusedOneKeepsIt) {
  ASSERT_EQ(request("set_dictionary_draft", {{"entries", rows({{"git hub", ""}})}}), Json(true));
  EXPECT_FALSE(request("set_dictionary_user_entries", {{"entries", rows({{"git hub", ""}})}}).has_value());
  EXPECT_TRUE(fs::exists(draft_path()));
  EXPECT_NE(kept()["entries"], Json(nullptr));

  const auto saved = request("set_dictionary_user_entries", {{"entries", rows({{"git hub", "GitHub"}})}});
  ASSERT_TRUE(saved.has_value()) << saved.error();
  EXPECT_EQ((*saved)["dictionaryUserEntries"], rows({{"git hub", "GitHub"}}));
  EXPECT_EQ(kept(), Json({{"entries", nullptr}}));
  EXPECT_FALSE(fs::exists(draft_path()));
}

}  // namespace
}  // namespace orvix::core

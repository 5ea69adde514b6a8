#include "core/text/dictionary.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace orvix::core::text {
namespace {

using settings::DictionaryEntry;
using Entries = std::vector<DictionaryEntry>;

struct Case {
  const char* name;
  std::string preset;
  Entries entries;
  std::string input;
  std::string expected;
};

class DictionaryApplyTest : public testing::TestWithParam<Case> {};

TEST_P(DictionaryApplyTest, Replaces) {
  const Case& c = GetParam();
  EXPECT_EQ(apply_dictionary(c.input, c.preset, c.entries), c.expected);
}

const Entries kApi = {{"api", "API"}};

INSTANTIATE_TEST_SUITE_P(
    Dictionary, DictionaryApplyTest,
    testing::Values(
        // The preset.
        Case{"preset_phrase", "developer", {}, "push it to git hub", "push it to GitHub"},
        Case{"preset_spaces_between_words", "developer", {}, "deploy to kuber   netes",
             "deploy to Kubernetes"},
        Case{"preset_tab_and_newline", "developer", {}, "type\tscript and post\ngre",
             "TypeScript and PostgreSQL"},
        Case{"preset_nbsp_between_words", "developer", {}, "git\u00a0hub", "GitHub"},
        Case{"preset_case_ignored", "developer", {}, "Git Hub or GIT HUB on VARSEL",
             "GitHub or GitHub on Vercel"},
        Case{"preset_every_entry", "developer", {},
             "varsel subabase git hub type script post gre kuber netes",
             "Vercel Supabase GitHub TypeScript PostgreSQL Kubernetes"},
        Case{"preset_off", "off", {}, "push it to git hub", "push it to git hub"},
        Case{"preset_off_spaces", "off", {}, "deploy to kuber   netes", "deploy to kuber   netes"},
        Case{"preset_name_case_sensitive", "Developer", {}, "git hub", "git hub"},
        Case{"preset_name_not_trimmed", " developer", {}, "git hub", "git hub"},
        Case{"preset_unknown_name", "other", {}, "git hub", "git hub"},
        // User entries overriding.
        Case{"user_overrides_preset", "developer", {{"Git Hub", "Github"}}, "git hub", "Github"},
        Case{"blank_replacement_disables_preset", "developer", {{"git  hub", "  "}}, "git hub",
             "git hub"},
        Case{"later_user_entry_wins", "off", {{"foo", "Bar"}, {" FOO ", "Baz"}}, "a foo", "a Baz"},
        Case{"replacement_trimmed", "off", {{"foo", "  Bar \t"}}, "foo!", "Bar!"},
        Case{"replacement_kept_verbatim", "off", {{"foo", "a\\1b$0"}}, "x foo y", "x a\\1b$0 y"},
        Case{"user_entries_without_preset", "off", {{"git hub", "GH"}}, "git hub", "GH"},
        // Longest key first; shorter keys may act on earlier output.
        Case{"longer_key_first", "off", {{"api", "API"}, {"api key", "API key"}}, "the api key",
             "the API key"},
        Case{"shorter_key_on_replaced_text", "off", {{"ab", "x y"}, {"y", "Z"}}, "ab", "x Z"},
        // Word boundaries.
        Case{"hangul_is_boundary", "off", kApi, "api는", "API는"},
        Case{"accented_letter_is_boundary", "off", kApi, "éapié", "éAPIé"},
        Case{"ascii_letter_not_boundary", "off", kApi, "apis", "apis"},
        Case{"digit_not_boundary", "off", kApi, "api2 2api", "api2 2api"},
        Case{"underscore_is_boundary", "off", kApi, "_api_", "_API_"},
        Case{"punctuation_boundaries", "off", kApi, "(api), api.", "(API), API."},
        Case{"adjacent_occurrence_left", "off", kApi, "api api", "API api"},
        Case{"separated_occurrences", "off", kApi, "api  api", "API  API"},
        Case{"whole_text", "off", kApi, "api", "API"},
        Case{"multiline_text_anchors", "off", kApi, "x\napi\ny", "x\nAPI\ny"},
        // Non-ASCII keys and regex characters in keys.
        Case{"non_ascii_key", "off", {{"Ärger", "Anger"}}, "viel ärger heute", "viel Anger heute"},
        Case{"regex_characters_literal", "off", {{"c++", "C++"}, {"a.b", "AB"}},
             "c++ and axb and a.b", "C++ and axb and AB"},
        // Empty entries.
        Case{"blank_from_ignored", "off", {{"   ", "X"}, {"", "Y"}}, "a b", "a b"},
        Case{"blank_from_with_preset", "developer", {{" \t", "X"}}, "git hub", "GitHub"},
        Case{"empty_text", "developer", {{"api", "API"}}, "", ""},
        Case{"no_entries", "off", {}, "anything at all", "anything at all"}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(DictionaryNormalizeKey, TrimsLowersAsciiAndJoinsWords) {
  struct KeyCase {
    std::string input;
    std::string expected;
  };
  const std::vector<KeyCase> cases = {
      {"  Git\tHUB  ", "git hub"},
      {"\u00a0Kuber \n\u3000 Netes\u2028", "kuber netes"},
      {"   \t ", ""},
      {"", ""},
      {"ÄRGER Été", "Ärger Été"},
      {"ApI", "api"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_key(c.input), c.expected) << c.input;
}

TEST(DictionaryDeveloperEntries, SixEntriesInOrder) {
  const Entries expected = {
      {"varsel", "Vercel"},          {"subabase", "Supabase"},     {"git hub", "GitHub"},
      {"type script", "TypeScript"}, {"post gre", "PostgreSQL"}, {"kuber netes", "Kubernetes"},
  };
  EXPECT_EQ(developer_entries::entries(), expected);
  EXPECT_EQ(&developer_entries::entries(), &developer_entries::entries());
}

TEST(DictionaryApply, RunsOnSeveralThreadsAtOnce) {
  std::vector<std::thread> threads;
  std::vector<std::string> results(4);
  for (size_t i = 0; i < results.size(); ++i) {
    threads.emplace_back([&results, i] {
      for (int n = 0; n < 50; ++n) {
        results[i] = apply_dictionary("ship type script to varsel", "developer", kApi);
      }
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& r : results) EXPECT_EQ(r, "ship TypeScript to Vercel");
}

}  // namespace
}  // namespace orvix::core::text

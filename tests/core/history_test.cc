#include "core/history.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

#include "base/time.h"
#include "base/uuid.h"
#include "support/test_support.h"

namespace orvix::core::history {
namespace {

namespace fs = std::filesystem;
using base::Json;
using diagnostics::DiagnosticsLogger;
using orvix::testing::fixtures_dir;
using orvix::testing::read_text;
using orvix::testing::TempDir;
using orvix::testing::write_text;
using namespace std::chrono_literals;

// Compares with a golden file; ORVIX_UPDATE_GOLDENS=1 rewrites the file instead (review the diff).
void expect_golden(const std::string& actual, const std::filesystem::path& golden) {
  if (const char* update = std::getenv("ORVIX_UPDATE_GOLDENS"); update != nullptr && std::string_view(update) == "1") {
    orvix::testing::write_text(golden, actual);
    return;
  }
  EXPECT_EQ(actual, orvix::testing::read_text(golden)) << golden;
}

// The messages of the log, without their time prefixes.
std::vector<std::string> log_messages(const DiagnosticsLogger& logger) {
  std::vector<std::string> out;
  std::istringstream in(read_text(logger.path));
  std::string line;
  while (std::getline(in, line)) {
    const auto end = line.find("] ");
    out.push_back(end == std::string::npos ? line : line.substr(end + 2));
  }
  return out;
}

DiagnosticsLogger test_logger(const TempDir& dir) { return DiagnosticsLogger{dir / "orvix.log", false}; }

TranscriptionHistoryItem item_at(std::string created_at, std::string id = base::uuid_v4(),
                                 std::string text = "text") {
  TranscriptionHistoryItem item;
  item.id = std::move(id);
  item.created_at = std::move(created_at);
  item.engine_kind = "whisperLocal";
  item.inserted_text = std::move(text);
  item.insert_ok = true;
  return item;
}

std::vector<std::string> ids(const std::vector<TranscriptionHistoryItem>& items) {
  std::vector<std::string> out;
  for (const auto& item : items) out.push_back(item.id);
  return out;
}

std::vector<TranscriptionHistoryItem> golden_items() {
  TranscriptionHistoryItem full = item_at("2026-03-01T08:15:42.051Z", "0b8c3f54-2a57-4d7e-9a0c-6f1e2d3c4b5a",
                                          "Grüße \"quoted\" back\\slash / tab\there\nline \x01 한국어");
  full.target = TranscriptionTarget{-42, std::string("com.example.editor"), std::string("Editor")};
  full.insert_ok = false;
  full.error = "Secure input is enabled (macOS blocks synthetic typing).";
  full.engine_kind = "parakeetLocal";
  TranscriptionHistoryItem partial_target = item_at("2026-03-01T08:16:00.000Z", "1c9d4065-3b68-4e8f-8b1d-7a2f3e4d5c6b");
  partial_target.target = TranscriptionTarget{1234, std::nullopt, std::string("Terminal")};
  partial_target.engine_kind = "qwenLocal";
  TranscriptionHistoryItem bare = item_at("2026-03-01T08:17:00.000Z", "2d0e5176-4c79-4f90-9c2e-8b3f4e5d6e7c", "");
  return {full, partial_target, bare};
}

TEST(HistoryFile, WritesTheGoldenFormAndReadsItBack) {
  const auto items = golden_items();
  const std::string text = format_history_file(items);
  expect_golden(text, fixtures_dir() / "history" / "golden.json");
  auto parsed = parse_history_file(text);
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  EXPECT_EQ(parsed->version, 1u);
  EXPECT_EQ(parsed->items, items);
  EXPECT_EQ(format_history_file({}), "{\n  \"version\": 1,\n  \"items\": []\n}");
}

TEST(HistoryFile, ReadsArrayFormsUnknownMembersAndAnyOrder) {
  auto parsed = parse_history_file(read_text(fixtures_dir() / "history" / "lenient.json"));
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  ASSERT_EQ(parsed->items.size(), 3u);
  EXPECT_EQ(parsed->items[0].id, "b");
  EXPECT_EQ(parsed->items[0].target, (TranscriptionTarget{7, std::nullopt, std::string("Notes")}));
  EXPECT_FALSE(parsed->items[0].error.has_value());
  EXPECT_EQ(parsed->items[1].id, "a");
  EXPECT_FALSE(parsed->items[1].target.has_value());
  EXPECT_EQ(parsed->items[1].error, std::optional<std::string>("boom"));
  EXPECT_EQ(parsed->items[2].target, (TranscriptionTarget{-1, std::string("x.y"), std::nullopt}));
  auto as_array = parse_history_file(R"([1, [["i", "t", "whisperLocal", "x", null, true, null]]])");
  ASSERT_TRUE(as_array.has_value()) << as_array.error();
  EXPECT_EQ(as_array->items.at(0).id, "i");
}

TEST(HistoryFile, RejectsBrokenDocumentsWhole) {
  const std::string good_item =
      R"({"id":"a","createdAt":"t","engineKind":"whisperLocal","insertedText":"x","insertOk":true})";
  const auto doc = [](const std::string& item) { return R"({"version":1,"items":[)" + item + "]}"; };
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"missing insertOk", doc(R"({"id":"a","createdAt":"t","engineKind":"w","insertedText":"x"})")},
      {"fractional pid", doc(R"({"id":"a","createdAt":"t","engineKind":"w","insertedText":"x","insertOk":true,"target":{"pid":1.5}})")},
      {"pid out of range", doc(R"({"id":"a","createdAt":"t","engineKind":"w","insertedText":"x","insertOk":true,"target":{"pid":2147483648}})")},
      {"string for boolean", doc(R"({"id":"a","createdAt":"t","engineKind":"w","insertedText":"x","insertOk":"true"})")},
      {"number for string", doc(R"({"id":1,"createdAt":"t","engineKind":"w","insertedText":"x","insertOk":true})")},
      {"duplicate member", doc(R"({"id":"a","id":"b","createdAt":"t","engineKind":"w","insertedText":"x","insertOk":true})")},
      {"duplicate top-level key", R"({"version":1,"version":1,"items":[]})"},
      {"number beyond a double in an unknown member",
       doc(R"({"id":"a","createdAt":"t","engineKind":"w","insertedText":"x","insertOk":true,"n":12345678e9223372036854775807})")},
      {"target of wrong type", doc(R"({"id":"a","createdAt":"t","engineKind":"w","insertedText":"x","insertOk":true,"target":"app"})")},
      {"error of wrong type", doc(R"({"id":"a","createdAt":"t","engineKind":"w","insertedText":"x","insertOk":true,"error":5})")},
      {"short item array", doc(R"(["a","t","w","x",null,true])")},
      {"long target array", doc(R"(["a","t","w","x",[1,null,null,null],true,null])")},
      {"negative version", R"({"version":-1,"items":[]})"},
      {"version too large", R"({"version":4294967296,"items":[]})"},
      {"missing items", R"({"version":1})"},
      {"items not an array", R"({"version":1,"items":{}})"},
      {"truncated", doc(good_item).substr(0, 40)},
      {"trailing data", doc(good_item) + " x"},
      {"two documents", doc(good_item) + doc(good_item)},
      {"not an object", R"("history")"},
      {"empty", ""},
  };
  for (const auto& [name, text] : cases) {
    EXPECT_FALSE(parse_history_file(text).has_value()) << name;
  }
  EXPECT_TRUE(parse_history_file(doc(good_item) + " \n\t").has_value());
}

TEST(HistoryOrder, SortsByMillisecondsThenIdWithUnparsableFirst) {
  std::vector<TranscriptionHistoryItem> items = {
      item_at("2026-01-01T09:00:00.000Z", "z-utc"),
      item_at("2026-01-01T10:00:00.000+02:00", "y-offset"),  // 08:00 UTC: older
      item_at("2026-02-01T00:00:00.000Z", "b-same"),
      item_at("2026-02-01T00:00:00.000999Z", "a-same"),  // same whole millisecond
      item_at("yesterday", "x-no-time"),
      item_at("9999-12-31T23:59:59.999Z", "w-far"),
      item_at("0001-01-01T00:00:00.000Z", "v-early"),
      item_at("2026-02-01T00:00:00.000Z", "b"),  // a prefix of b-same sorts before it
  };
  sort_into_history_order(items);
  EXPECT_EQ(ids(items), (std::vector<std::string>{"x-no-time", "v-early", "y-offset", "z-utc", "a-same", "b",
                                                  "b-same", "w-far"}));
}

TEST(HistoryStore, MissingFileLoadsEmptySilentlyAndFirstAppendCreatesIt) {
  TempDir dir;
  const auto logger = test_logger(dir);
  const fs::path path = dir / "home/Library/Application Support/Orvix/transcription_history.json";
  auto store = HistoryStore::load(path, logger);
  EXPECT_TRUE(store.items().empty());
  EXPECT_FALSE(fs::exists(logger.path));

  auto item = TranscriptionHistoryItem::create("whisperLocal", "hello there", std::nullopt, true, std::nullopt);
  EXPECT_TRUE(base::is_uuid_text(item.id));
  EXPECT_EQ(item.id[14], '4');
  EXPECT_TRUE(base::parse_rfc3339(item.created_at).has_value());
  EXPECT_EQ(item.created_at.size(), 24u);
  store.append(item, 30, logger);

  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(path.parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_FALSE(fs::exists(path.string() + ".tmp"));
  EXPECT_FALSE(fs::exists(fs::path(path).replace_extension("json.tmp")));

  auto reloaded = HistoryStore::load(path, logger);
  ASSERT_EQ(reloaded.items().size(), 1u);
  EXPECT_EQ(reloaded.items()[0], item);
  EXPECT_FALSE(fs::exists(logger.path));
}

TEST(HistoryStore, NullTargetAndAbsentErrorStayAbsentWhenWrittenBack) {
  TempDir dir;
  const auto logger = test_logger(dir);
  const fs::path path = dir / kHistoryFileName;
  write_text(path, R"({"version":1,"items":[{"id":"a","createdAt":"2026-01-01T00:00:00.000Z",
    "engineKind":"whisperLocal","insertedText":"x","insertOk":true,"target":null}]})");
  auto store = HistoryStore::load(path, logger);
  ASSERT_EQ(store.items().size(), 1u);
  EXPECT_FALSE(store.items()[0].target.has_value());
  ASSERT_TRUE(store.save(logger).has_value());
  const std::string text = read_text(path);
  EXPECT_EQ(text.find("target"), std::string::npos);
  EXPECT_EQ(text.find("error"), std::string::npos);
  EXPECT_EQ(text.find("null"), std::string::npos);
}

TEST(HistoryStore, CorruptFileServesEmptyHistoryAndIsKeptAsideNotOverwritten) {
  for (const char* name : {"truncated.json", "wrong_types.json", "duplicate_keys.json"}) {
    SCOPED_TRACE(name);
    TempDir dir;
    const auto logger = test_logger(dir);
    const fs::path path = dir / kHistoryFileName;
    const std::string original = read_text(fixtures_dir() / "history" / name);
    write_text(path, original);

    auto store = HistoryStore::load(path, logger);
    EXPECT_TRUE(store.items().empty());
    EXPECT_EQ(log_messages(logger),
              std::vector<std::string>{"history: failed to read/parse file; starting empty"});
    // Listing changes nothing, so the broken file stays exactly where it was.
    EXPECT_TRUE(store.list(30, logger).empty());
    EXPECT_EQ(read_text(path), original);

    store.append(item_at(base::now_rfc3339_millis(), "new"), 30, logger);
    std::vector<fs::path> aside;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      if (entry.path().filename().string().starts_with("transcription_history.json.unreadable-")) {
        aside.push_back(entry.path());
      }
    }
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(read_text(aside[0]), original);
    const auto messages = log_messages(logger);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[1], "history: kept the unreadable file as " + aside[0].string());
    auto reloaded = HistoryStore::load(path, logger);
    EXPECT_EQ(ids(reloaded.items()), std::vector<std::string>{"new"});

    // Later saves replace the new file in place; the kept file is left alone.
    ASSERT_TRUE(store.append(item_at(base::now_rfc3339_millis(), "later"), 30, logger));
    EXPECT_EQ(read_text(aside[0]), original);
    EXPECT_EQ(log_messages(logger).size(), 2u);
  }
}

TEST(HistoryStore, NonUtf8FileIsRejected) {
  TempDir dir;
  const auto logger = test_logger(dir);
  const fs::path path = dir / kHistoryFileName;
  write_text(path, "{\"version\":1,\"items\":[]}\xff");
  EXPECT_TRUE(HistoryStore::load(path, logger).items().empty());
  write_text(path, "{\"version\":1,\"items\":[{\"id\":\"\xc3\",\"createdAt\":\"t\",\"engineKind\":\"w\","
                   "\"insertedText\":\"x\",\"insertOk\":true}]}");
  EXPECT_TRUE(HistoryStore::load(path, logger).items().empty());
  EXPECT_EQ(log_messages(logger).size(), 2u);
}

TEST(HistoryStore, UnknownVersionStartsEmptyAndKeepsTheFileUntilTheNextSave) {
  TempDir dir;
  const auto logger = test_logger(dir);
  const fs::path path = dir / kHistoryFileName;
  const std::string original = R"({"version":2,"items":[{"id":"a","createdAt":"2026-01-01T00:00:00.000Z",
    "engineKind":"whisperLocal","insertedText":"x","insertOk":true}]})";
  write_text(path, original);
  auto store = HistoryStore::load(path, logger);
  EXPECT_TRUE(store.items().empty());
  EXPECT_EQ(log_messages(logger), std::vector<std::string>{"history: unknown version; starting empty"});
  EXPECT_EQ(read_text(path), original);
  ASSERT_TRUE(store.append(item_at(base::now_rfc3339_millis(), "n"), std::nullopt, logger));
  EXPECT_EQ(ids(HistoryStore::load(path, logger).items()), std::vector<std::string>{"n"});
  bool kept = false;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    if (entry.path().filename().string().starts_with("transcription_history.json.unreadable-")) {
      kept = read_text(entry.path()) == original;
    }
  }
  EXPECT_TRUE(kept);
}

TEST(HistoryStore, PrunesStrictlyBeforeTheRetentionBoundary) {
  const auto now = *base::parse_rfc3339("2026-03-31T12:00:00.000Z");
  const auto at = [&](std::chrono::milliseconds before) { return base::format_rfc3339_millis(now - before); };
  constexpr auto kThirtyDays = std::chrono::milliseconds(30LL * 86400 * 1000);
  HistoryStore store;
  const auto reset = [&] {
    store = HistoryStore();
    std::vector<TranscriptionHistoryItem> items = {
        item_at(at(kThirtyDays + 1ms), "older-by-1ms"),
        item_at(at(kThirtyDays), "exactly-30-days"),
        item_at("2001-01-01T00:00:00+09:00", "ancient-with-offset"),
        item_at("not a time", "unparsable"),
        item_at(at(1ms), "recent"),
    };
    TempDir dir;
    const auto path = dir / kHistoryFileName;
    write_text(path, format_history_file(items));
    store = HistoryStore::load(path, DiagnosticsLogger{dir / "log", false});
  };

  reset();
  EXPECT_TRUE(store.prune(30, now));
  EXPECT_EQ(ids(store.items()), (std::vector<std::string>{"unparsable", "exactly-30-days", "recent"}));
  EXPECT_FALSE(store.prune(30, now));

  for (const std::optional<uint32_t> days : {std::optional<uint32_t>(), std::optional<uint32_t>(0)}) {
    reset();
    EXPECT_FALSE(store.prune(days, now));
    EXPECT_EQ(store.items().size(), 5u);
  }
  // A period reaching back past year 0 removes nothing and does not fail.
  reset();
  EXPECT_FALSE(store.prune(std::numeric_limits<uint32_t>::max(), now));
  EXPECT_FALSE(store.prune(std::numeric_limits<uint32_t>::max()));
  EXPECT_EQ(store.items().size(), 5u);
}

TEST(HistoryStore, AppendPrunesOnTheRealClock) {
  TempDir dir;
  const auto logger = test_logger(dir);
  auto store = HistoryStore::load(dir / kHistoryFileName, logger);
  const auto now = std::chrono::system_clock::now();
  store.append(item_at(base::format_rfc3339_millis(now - std::chrono::hours(24 * 7 + 1)), "week-old"), 7, logger);
  EXPECT_TRUE(store.items().empty());
  store.append(item_at(base::format_rfc3339_millis(now - std::chrono::hours(24 * 7 - 1)), "six-days"), 7, logger);
  EXPECT_EQ(ids(HistoryStore::load(dir / kHistoryFileName, logger).items()), std::vector<std::string>{"six-days"});
}

TEST(HistoryStore, CapKeepsTheNewestTenThousandAndLogsTheDrop) {
  TempDir dir;
  const auto logger = test_logger(dir);
  const fs::path path = dir / kHistoryFileName;
  std::vector<TranscriptionHistoryItem> items;
  const auto start = *base::parse_rfc3339("2026-01-01T00:00:00.000Z");
  for (size_t i = 0; i < kHistoryHardCap; ++i) {
    items.push_back(item_at(base::format_rfc3339_millis(start + std::chrono::seconds(i)), fmt::format("item-{:05}", i)));
  }
  write_text(path, format_history_file(items));
  auto store = HistoryStore::load(path, logger);
  ASSERT_EQ(store.items().size(), kHistoryHardCap);
  EXPECT_FALSE(store.enforce_hard_cap(logger));

  store.append(item_at(base::now_rfc3339_millis(), "newest"), std::nullopt, logger);
  EXPECT_EQ(store.items().size(), kHistoryHardCap);
  EXPECT_EQ(log_messages(logger),
            std::vector<std::string>{"history: hard cap enforced (dropped 1 oldest items)"});
  auto reloaded = HistoryStore::load(path, logger);
  ASSERT_EQ(reloaded.items().size(), kHistoryHardCap);
  EXPECT_EQ(reloaded.items().front().id, "item-00001");
  EXPECT_EQ(reloaded.items().back().id, "newest");
}

TEST(HistoryStore, ListWritesOnlyWhenItRemovedSomething) {
  TempDir dir;
  const auto logger = test_logger(dir);
  const fs::path path = dir / kHistoryFileName;
  const std::vector<TranscriptionHistoryItem> items = {item_at("2000-01-01T00:00:00.000Z", "old"),
                                                       item_at(base::now_rfc3339_millis(), "new")};
  const std::string original = format_history_file(items);
  write_text(path, original);
  auto store = HistoryStore::load(path, logger);
  fs::remove(path);  // any write would bring the file back
  EXPECT_EQ(ids(store.list(std::nullopt, logger)), (std::vector<std::string>{"old", "new"}));
  EXPECT_EQ(ids(store.list(0, logger)), (std::vector<std::string>{"old", "new"}));
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(ids(store.list(30, logger)), std::vector<std::string>{"new"});
  EXPECT_EQ(ids(HistoryStore::load(path, logger).items()), std::vector<std::string>{"new"});
}

TEST(HistoryStore, ListRestoresOrderAfterTheClockSteppedBack) {
  TempDir dir;
  const auto logger = test_logger(dir);
  auto store = HistoryStore::load(dir / kHistoryFileName, logger);
  store.append(item_at("2026-01-02T00:00:00.000Z", "later"), std::nullopt, logger);
  store.append(item_at("2026-01-01T00:00:00.000Z", "earlier"), std::nullopt, logger);
  EXPECT_EQ(ids(store.items()), (std::vector<std::string>{"later", "earlier"}));
  EXPECT_EQ(ids(store.list(std::nullopt, logger)), (std::vector<std::string>{"earlier", "later"}));
}

// The reply text is kept item by item beside the items: whatever changed the store, it reads
// as the list's values written out.
TEST(HistoryStore, TheListReplyTextIsTheCompactFormOfTheListThroughEveryChange) {
  TempDir dir;
  const auto logger = test_logger(dir);
  const fs::path path = dir / kHistoryFileName;
  auto golden = golden_items();
  TranscriptionHistoryItem bundle_only = item_at("2026-03-01T08:18:00.000Z", "3e", "\u2028 \x7f");
  bundle_only.target = TranscriptionTarget{0, std::string("org.example"), std::nullopt};
  TranscriptionHistoryItem old = item_at("2000-01-01T00:00:00.000Z", "old");
  write_text(path, format_history_file({golden[2], old, golden[0]}));
  auto store = HistoryStore::load(path, logger);
  const auto expect_list = [&](std::optional<uint32_t> retention, const std::vector<std::string>& want) {
    const std::string text = base::to_compact_json(store.list_reply(retention, logger));
    Json items = Json::array();
    for (const auto& item : store.items()) items.push_back(item.to_json_value());
    EXPECT_EQ(text, base::to_compact_json(Json{{"items", items}}));
    EXPECT_EQ(ids(store.items()), want);
  };
  expect_list(std::nullopt, {"old", golden[0].id, golden[2].id});               // read and sorted
  ASSERT_TRUE(store.append(golden[1], std::nullopt, logger));
  ASSERT_TRUE(store.append(bundle_only, std::nullopt, logger));
  expect_list(std::nullopt, {"old", golden[0].id, golden[1].id, golden[2].id, "3e"});  // appended
  ASSERT_EQ(store.delete_item(golden[2].id, logger), true);
  expect_list(std::nullopt, {"old", golden[0].id, golden[1].id, "3e"});               // deleted
  store.append(item_at("2025-01-01T00:00:00.000Z", "stepped-back"), std::nullopt, logger);
  expect_list(9000, {"stepped-back", golden[0].id, golden[1].id, "3e"});              // pruned, resorted
  ASSERT_TRUE(store.clear(logger));
  EXPECT_EQ(base::to_compact_json(store.list_reply(std::nullopt, logger)), R"({"items":[]})");
  EXPECT_TRUE(base::prepared_json_text(store.list_reply(std::nullopt, logger)).has_value());
}

TEST(HistoryStore, DeleteAndClear) {
  TempDir dir;
  const auto logger = test_logger(dir);
  const fs::path path = dir / kHistoryFileName;
  auto store = HistoryStore::load(path, logger);
  EXPECT_EQ(store.delete_item("missing", logger), false);
  EXPECT_FALSE(fs::exists(path));  // nothing removed, nothing written

  ASSERT_TRUE(store.clear(logger));  // an empty store still rewrites the file
  EXPECT_EQ(read_text(path), "{\n  \"version\": 1,\n  \"items\": []\n}");

  write_text(path, format_history_file({item_at("2026-01-01T00:00:00.000Z", "twin"), item_at("2026-01-02T00:00:00.000Z", "other"),
                                        item_at("2026-01-03T00:00:00.000Z", "twin")}));
  store = HistoryStore::load(path, logger);
  EXPECT_EQ(store.delete_item("twin", logger), true);
  EXPECT_EQ(ids(HistoryStore::load(path, logger).items()), std::vector<std::string>{"other"});
  EXPECT_EQ(store.delete_item("twi", logger), false);
  EXPECT_FALSE(fs::exists(logger.path));
}

TEST(HistoryStore, DirectoryInThePlaceOfTheFileFailsTheRenameAndChangesNothing) {
  TempDir dir;
  const auto logger = test_logger(dir);
  const fs::path path = dir / kHistoryFileName;
  fs::create_directories(path / "inside");
  write_text(path / "inside" / "note.txt", "keep me");

  auto store = HistoryStore::load(path, logger);
  EXPECT_TRUE(store.items().empty());
  EXPECT_FALSE(store.append(item_at(base::now_rfc3339_millis(), "one"), 30, logger));
  EXPECT_FALSE(store.append(item_at(base::now_rfc3339_millis(), "two"), 30, logger));
  EXPECT_TRUE(store.items().empty());  // as on disk

  const auto messages = log_messages(logger);
  ASSERT_EQ(messages.size(), 5u);
  EXPECT_EQ(messages[0], "history: failed to read/parse file; starting empty");
  for (size_t i : {1u, 3u}) {
    EXPECT_TRUE(messages[i].starts_with("history: rename failed: ")) << messages[i];
    EXPECT_EQ(messages[i + 1], "history: save failed: " + messages[i].substr(24));
  }
  EXPECT_FALSE(fs::exists(dir / "transcription_history.json.tmp"));
  EXPECT_EQ(read_text(path / "inside" / "note.txt"), "keep me");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);  // log + dir

  auto saved = store.save(logger);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(log_messages(logger).back(), "history: rename failed: " + saved.error());
}

TEST(HistoryStore, UnwritableFolderFailsTheSaveAndKeepsTheStoreAsOnDisk) {
  TempDir dir;
  const auto logger = test_logger(dir);
  write_text(dir / "blocker", "a file where the folder should be");
  const fs::path path = dir / "blocker" / "Orvix" / kHistoryFileName;
  auto store = HistoryStore::load(path, logger);
  EXPECT_TRUE(store.items().empty());
  EXPECT_FALSE(fs::exists(logger.path));
  auto appended = store.append(item_at(base::now_rfc3339_millis(), "lost"), 30, logger);
  ASSERT_FALSE(appended);
  EXPECT_TRUE(store.items().empty());
  const auto messages = log_messages(logger);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "history: save failed: " + appended.error());
  EXPECT_EQ(read_text(dir / "blocker"), "a file where the folder should be");

  // A temp path that cannot be written: the save fails before touching the file.
  const fs::path ok_path = dir / kHistoryFileName;
  fs::create_directories(dir / "transcription_history.json.tmp");
  auto other = HistoryStore::load(ok_path, logger);
  EXPECT_FALSE(other.save(logger).has_value());
  EXPECT_FALSE(fs::exists(ok_path));
}

// The names of the kept copies of the history file in `dir`, sorted.
std::vector<std::string> kept_copies(const TempDir& dir) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("transcription_history.json.unreadable-")) out.push_back(name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(HistoryStore, AChangeWhoseWriteFailsIsRefusedAndTheStoreKeepsWhatTheFileHolds) {
  struct Change {
    const char* name;
    std::function<std::expected<void, std::string>(HistoryStore&, const DiagnosticsLogger&)> run;
  };
  const std::vector<Change> changes = {
      {"append", [](HistoryStore& s, const DiagnosticsLogger& l) { return s.append(item_at(base::now_rfc3339_millis(), "new"), 1, l); }},
      {"delete", [](HistoryStore& s, const DiagnosticsLogger& l) -> std::expected<void, std::string> {
         auto removed = s.delete_item("old", l);
         if (!removed) return std::unexpected(removed.error());
         EXPECT_TRUE(*removed);
         return {};
       }},
      {"clear", [](HistoryStore& s, const DiagnosticsLogger& l) { return s.clear(l); }},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    TempDir dir;
    const auto logger = test_logger(dir);
    const fs::path path = dir / kHistoryFileName;
    // "old" is older than the one day that the append prunes to: a failed append keeps it too.
    const std::string original = format_history_file({item_at("2020-01-01T00:00:00.000Z", "old"),
                                                      item_at(base::now_rfc3339_millis(), "recent")});
    write_text(path, original);
    auto store = HistoryStore::load(path, logger);
    // The temporary file cannot be made, so no write can succeed.
    fs::create_directories(dir / "transcription_history.json.tmp");

    auto outcome = change.run(store, logger);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(log_messages(logger), std::vector<std::string>{"history: save failed: " + outcome.error()});
    EXPECT_EQ(ids(store.items()), (std::vector<std::string>{"old", "recent"}));
    EXPECT_EQ(read_text(path), original);
    // After a restart the history is what it was before the refused change.
    EXPECT_EQ(ids(HistoryStore::load(path, logger).items()), ids(store.items()));

    // Once the write works, the same change goes through. (In history order: "new" and "recent"
    // can be made in the same millisecond, and then their ids decide.)
    fs::remove(dir / "transcription_history.json.tmp");
    ASSERT_TRUE(change.run(store, logger).has_value());
    EXPECT_EQ(ids(HistoryStore::load(path, logger).items()), ids(store.list(std::nullopt, logger)));
    EXPECT_NE(read_text(path), original);
  }
}

TEST(HistoryStore, ListingKeepsWhatTheFileHoldsWhenItsPruneCannotBeWritten) {
  TempDir dir;
  const auto logger = test_logger(dir);
  const fs::path path = dir / kHistoryFileName;
  write_text(path, format_history_file({item_at("2000-01-01T00:00:00.000Z", "old"),
                                        item_at(base::now_rfc3339_millis(), "new")}));
  auto store = HistoryStore::load(path, logger);
  fs::create_directories(dir / "transcription_history.json.tmp");
  EXPECT_EQ(ids(store.list(30, logger)), (std::vector<std::string>{"old", "new"}));
  fs::remove(dir / "transcription_history.json.tmp");
  EXPECT_EQ(ids(store.list(30, logger)), std::vector<std::string>{"new"});
  EXPECT_EQ(store.list_json(30, logger), Json::array({store.items()[0].to_json_value()}));
}

TEST(HistoryStore, EachUnreadableLoadLeavesOnlyTheNewestKeptCopy) {
  TempDir dir;
  const auto logger = test_logger(dir);
  const fs::path path = dir / kHistoryFileName;
  for (int round = 1; round <= 3; ++round) {
    const std::string broken = fmt::format("{{\"version\":1,\"items\":[ broken {}", round);
    write_text(path, broken);
    auto store = HistoryStore::load(path, logger);
    ASSERT_TRUE(store.append(item_at(base::now_rfc3339_millis(), fmt::format("n{}", round)), 30, logger));
    const auto copies = kept_copies(dir);
    ASSERT_EQ(copies.size(), 1u) << round;
    EXPECT_EQ(read_text(dir / copies[0]), broken);
  }
}

TEST(HistoryStore, ClearingRemovesEveryKeptCopyAndNothingElse) {
  TempDir dir;
  const auto logger = test_logger(dir);
  const fs::path path = dir / kHistoryFileName;
  // Copies that earlier runs left, and names that only look alike.
  write_text(dir / "transcription_history.json.unreadable-2026-01-01T000000.000Z", "old transcripts");
  write_text(dir / "transcription_history.json.unreadable-2026-01-02T000000.000Z-2", "more");
  write_text(dir / "transcription_history.json.bak", "the user's own");
  write_text(dir / "other.json.unreadable-2026-01-01T000000.000Z", "not ours");
  write_text(path, "not json");

  auto store = HistoryStore::load(path, logger);
  ASSERT_TRUE(store.clear(logger).has_value());
  EXPECT_TRUE(kept_copies(dir).empty());
  EXPECT_EQ(read_text(path), "{\n  \"version\": 1,\n  \"items\": []\n}");
  // The unreadable file was history too: the log says it went with the rest, not that it was kept.
  EXPECT_EQ(log_messages(logger),
            (std::vector<std::string>{"history: failed to read/parse file; starting empty",
                                      "history: the unreadable file " + path.string() +
                                          " was removed with the cleared history"}));
  EXPECT_EQ(read_text(dir / "transcription_history.json.bak"), "the user's own");
  EXPECT_EQ(read_text(dir / "other.json.unreadable-2026-01-01T000000.000Z"), "not ours");
}

TEST(HistoryStore, AKeptCopyThatCannotBeRemovedIsLoggedAndFailsOnlyTheClear) {
  TempDir dir;
  const auto logger = test_logger(dir);
  const fs::path path = dir / kHistoryFileName;
  // A folder under a kept copy's name: it is never removed (nor anything in it).
  const fs::path folder = dir / "transcription_history.json.unreadable-2026-01-01T000000.000Z";
  fs::create_directories(folder);
  write_text(folder / "note.txt", "keep me");
  write_text(path, "not json");

  auto store = HistoryStore::load(path, logger);
  ASSERT_TRUE(store.append(item_at(base::now_rfc3339_millis(), "new"), 30, logger).has_value());
  auto messages = log_messages(logger);
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_TRUE(messages[1].starts_with("history: kept the unreadable file as ")) << messages[1];
  EXPECT_EQ(messages[2], "history: could not remove the kept file " + folder.string() + ": Is a directory");
  EXPECT_EQ(kept_copies(dir).size(), 2u);
  EXPECT_EQ(ids(HistoryStore::load(path, logger).items()), std::vector<std::string>{"new"});

  auto cleared = store.clear(logger);
  ASSERT_FALSE(cleared.has_value());
  EXPECT_EQ(cleared.error(), "The history was cleared, but a kept copy could not be removed: " + folder.string() +
                                 ": Is a directory");
  // The history itself is cleared, in memory and on disk; only the folder is left.
  EXPECT_TRUE(store.items().empty());
  EXPECT_TRUE(HistoryStore::load(path, logger).items().empty());
  EXPECT_EQ(kept_copies(dir), std::vector<std::string>{folder.filename().string()});
  EXPECT_EQ(read_text(folder / "note.txt"), "keep me");
}

TEST(HistoryStore, AnUnreadableFileThatCannotBeKeptAsideIsNeitherReplacedNorLost) {
  TempDir dir;
  const auto logger = test_logger(dir);
  // A name so long that the kept copy's name would pass the file system's limit.
  const fs::path path = dir / (std::string(230, 'h') + ".json");
  write_text(path, "not json");
  auto store = HistoryStore::load(path, logger);

  auto appended = store.append(item_at(base::now_rfc3339_millis(), "new"), 30, logger);
  ASSERT_FALSE(appended.has_value());
  EXPECT_EQ(appended.error(), "File name too long");
  EXPECT_EQ(log_messages(logger), (std::vector<std::string>{
                                      "history: failed to read/parse file; starting empty",
                                      "history: could not keep the unreadable file aside: File name too long",
                                      "history: save failed: File name too long"}));
  EXPECT_TRUE(store.items().empty());
  EXPECT_EQ(read_text(path), "not json");
  // Nothing else was left beside it: no temporary file, no copy.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);  // file + log
}

TEST(HistoryStore, TheWrittenFileIsTheFormattedDocumentOfTheItems) {
  TempDir dir;
  const auto logger = test_logger(dir);
  const fs::path path = dir / kHistoryFileName;
  auto store = HistoryStore::load(path, logger);
  for (const auto& item : golden_items()) ASSERT_TRUE(store.append(item, std::nullopt, logger));
  EXPECT_EQ(read_text(path), format_history_file(golden_items()));
  ASSERT_EQ(store.delete_item(golden_items()[1].id, logger), true);
  EXPECT_EQ(read_text(path), format_history_file({golden_items()[0], golden_items()[2]}));
}

TEST(HistoryItem, JsonValueHasSortedKeysAndOmitsAbsentMembers) {
  const auto items = golden_items();
  EXPECT_EQ(base::to_compact_json(items[1].to_json_value()),
            R"({"createdAt":"2026-03-01T08:16:00.000Z","engineKind":"qwenLocal",)"
            R"("id":"1c9d4065-3b68-4e8f-8b1d-7a2f3e4d5c6b","insertOk":true,"insertedText":"text",)"
            R"("target":{"name":"Terminal","pid":1234}})");
  EXPECT_EQ(base::to_compact_json(items[0].to_json_value()).substr(0, 60),
            R"({"createdAt":"2026-03-01T08:15:42.051Z","engineKind":"parake)");
  EXPECT_TRUE(items[0].to_json_value().contains("error"));
  EXPECT_EQ(items[0].to_json_value()["target"]["pid"], -42);
}

// The program's start does not wait for the file: it is read when the store is first used.
TEST(HistoryStore, ADeferredStoreReadsItsFileOnlyWhenFirstUsed) {
  TempDir dir;
  const auto logger = test_logger(dir);
  const fs::path path = dir / kHistoryFileName;
  auto store = HistoryStore::deferred(path, logger);
  EXPECT_FALSE(store.loaded());
  // Written after the store was made: a store that had read at once would not see it.
  write_text(path, format_history_file({item_at("2026-01-02T00:00:00.000Z", "b"), item_at("2026-01-01T00:00:00.000Z", "a")}));
  EXPECT_EQ(ids(store.items()), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(store.loaded());

  // Unreadable: the line is logged when the store is first used, and the file still kept aside.
  write_text(path, "{ broken");
  auto broken = HistoryStore::deferred(path, logger);
  EXPECT_FALSE(fs::exists(logger.path));
  ASSERT_TRUE(broken.append(item_at(base::now_rfc3339_millis(), "new"), std::nullopt, logger));
  EXPECT_EQ(log_messages(logger).front(), "history: failed to read/parse file; starting empty");
  EXPECT_EQ(kept_copies(dir).size(), 1u);
  EXPECT_EQ(ids(HistoryStore::load(path, logger).items()), std::vector<std::string>{"new"});
}

}  // namespace
}  // namespace orvix::core::history

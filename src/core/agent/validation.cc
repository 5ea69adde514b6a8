#include "core/agent/validation.h"

#include <fmt/format.h>
#include <pwd.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/unistr.h>
#include <unicode/uspoof.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>

#include "base/unicode.h"
#include "core/agent/menu_commands.h"

namespace orvix::core::agent {

namespace {

namespace fs = std::filesystem;

// The path fields in the order the policy tests them.
std::optional<std::string>* path_field(AgentAction& action, size_t index) {
  switch (index) {
    case 0: return &action.path;
    case 1: return &action.from;
    case 2: return &action.to;
  }
  return nullptr;
}
const std::optional<std::string>* path_field(const AgentAction& action, size_t index) {
  return path_field(const_cast<AgentAction&>(action), index);
}
constexpr size_t kPathFieldCount = 3;

const ActionTypeInfo* find_type(std::string_view type) {
  for (const auto& info : kActionTypes)
    if (info.type == type) return &info;
  return nullptr;
}

// Made once; checking and skeletons from any thread are safe on a checker nobody changes. Its
// one check: a word may mix scripts only as people write them (Latin with Han and kana, say, or
// with one other script but Cyrillic or Greek, whose letters pass for Latin ones).
const USpoofChecker* spoof_checker() {
  static const std::unique_ptr<USpoofChecker, decltype(&uspoof_close)> checker = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<USpoofChecker, decltype(&uspoof_close)> made(uspoof_open(&status), &uspoof_close);
    if (U_FAILURE(status)) return std::unique_ptr<USpoofChecker, decltype(&uspoof_close)>(nullptr, &uspoof_close);
    uspoof_setChecks(made.get(), USPOOF_RESTRICTION_LEVEL, &status);
    uspoof_setRestrictionLevel(made.get(), USPOOF_MODERATELY_RESTRICTIVE);
    if (U_FAILURE(status)) return std::unique_ptr<USpoofChecker, decltype(&uspoof_close)>(nullptr, &uspoof_close);
    return made;
  }();
  return checker.get();
}

std::string utf8_of(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

icu::UnicodeString unicode_of(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

// The confusable skeleton of one character: "rn" for "m", a Latin "o" for a Cyrillic one.
icu::UnicodeString skeleton_of(UChar32 c) {
  icu::UnicodeString skeleton;
  UErrorCode status = U_ZERO_ERROR;
  const USpoofChecker* checker = spoof_checker();
  if (checker != nullptr) uspoof_getSkeletonUnicodeString(checker, 0, icu::UnicodeString(c), skeleton, &status);
  if (checker == nullptr || U_FAILURE(status)) skeleton = icu::UnicodeString(c);
  return skeleton;
}

bool is_mark(UChar32 c) {
  const int8_t category = u_charType(c);
  return category == U_NON_SPACING_MARK || category == U_ENCLOSING_MARK;
}

// Where the skeleton's prototype is a letter no Latin name holds although it passes for a Latin
// one: the prototype of a Cyrillic "п" (a Greek pi) reads as "n", that of a Coptic "ⲉ" or a
// Ukrainian "є" (a c with a bar) as "e".
UChar32 latin_reading_of_prototype(UChar32 c) {
  switch (c) {
    case 0x03C0: return 'n';
    case 0xA793: return 'e';
    case 0xA792: return 'E';
  }
  return c;
}

// The skeleton without combining marks (an accent or an overlay does not make another name to a
// reader), its prototypes read as above.
icu::UnicodeString plain_skeleton(UChar32 c) {
  const icu::UnicodeString skeleton = skeleton_of(c);
  icu::UnicodeString kept;
  for (int32_t i = 0; i < skeleton.length();) {
    const UChar32 part = skeleton.char32At(i);
    i += U16_LENGTH(part);
    if (!is_mark(part)) kept.append(latin_reading_of_prototype(part));
  }
  return kept;
}

bool is_ascii(const icu::UnicodeString& text) {
  for (int32_t i = 0; i < text.length(); ++i)
    if (text.charAt(i) >= 0x80) return false;
  return true;
}

// The character's Unicode name, and the character a name names (or the fallback).
std::optional<std::string> name_of(UChar32 c) {
  char name[128];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length = u_charName(c, U_UNICODE_CHAR_NAME, name, sizeof name, &status);
  if (U_FAILURE(status) || length <= 0 || length >= static_cast<int32_t>(sizeof name)) return std::nullopt;
  return std::string(name, static_cast<size_t>(length));
}
UChar32 named_or(const std::string& name, UChar32 fallback) {
  UErrorCode status = U_ZERO_ERROR;
  const UChar32 named = u_charFromName(U_UNICODE_CHAR_NAME, name.c_str(), &status);
  return U_SUCCESS(status) ? named : fallback;
}

// A small capital is its capital in another size ("ᴇ" is "E"), which the skeleton leaves alone:
// "LATIN LETTER SMALL CAPITAL E" and "LATIN SMALL CAPITAL LETTER I WITH STROKE" name theirs.
UChar32 capital_of_small_capital(UChar32 c) {
  // Most letters of a path are ASCII: no name to look up.
  if (c < 0x80 || u_charType(c) != U_LOWERCASE_LETTER) return c;
  std::optional<std::string> text = name_of(c);
  if (!text) return c;
  for (std::string_view form : {"LETTER SMALL CAPITAL ", "SMALL CAPITAL LETTER "}) {
    if (const size_t at = text->find(form); at != std::string::npos) {
      text->replace(at, form.size(), "CAPITAL LETTER ");
      return named_or(*text, c);
    }
  }
  return c;
}

// Words of a character's name that say how a letter or digit is drawn in a shape or a style:
// "NEGATIVE CIRCLED LATIN CAPITAL LETTER E", "PARENTHESIZED LATIN SMALL LETTER E", "DINGBAT
// CIRCLED SANS-SERIF DIGIT ONE".
constexpr std::array<std::string_view, 12> kDrawnInWords = {
    "CIRCLED", "NEGATIVE", "SQUARED", "PARENTHESIZED", "DOUBLE", "CROSSED",
    "DINGBAT", "SANS-SERIF", "ITALIC", "TORTOISE", "SHELL", "BRACKETED"};

// A letter or digit drawn in a circle, a square or parentheses, filled or not, is that letter or
// digit to a reader; the skeleton leaves most of them as they are (or makes "(e)" of one), and
// compatibility folding leaves those drawn filled. Their names say which character they draw.
UChar32 drawn_character(UChar32 c) {
  if (c < 0x80 || (U_GET_GC_MASK(c) & (U_GC_SO_MASK | U_GC_NO_MASK)) == 0) return c;
  const std::optional<std::string> name = name_of(c);
  if (!name) return c;
  std::string_view rest = *name;
  for (size_t space; (space = rest.find(' ')) != std::string_view::npos;) {
    const std::string_view word = rest.substr(0, space);
    if (std::find(kDrawnInWords.begin(), kDrawnInWords.end(), word) == kDrawnInWords.end()) break;
    rest.remove_prefix(space + 1);
  }
  return rest.size() == name->size() ? c : named_or(std::string(rest), c);
}

constexpr UChar32 kDot = '.';

// Marks that show as a dot where the skeleton makes them something else or leaves them as they
// are: the raised dot, the Arabic full stop (a hyphen to the skeleton), the ideographic full stop,
// the Tibetan syllable dot, and round spots no bigger than a letter (the Z notation spot, black
// circles), which look like the bullet that the skeleton makes a middle dot.
bool is_dot_mark(UChar32 c) {
  switch (c) {
    case 0x2E33: case 0x06D4: case 0x3002: case 0xFF61: case 0x0F0B:
    case 0x2981: case 0x25CF: case 0x26AB: case 0x1F784:
      return true;
  }
  return false;
}

// The skeletons of dots: the full stop, the middle dot (the bullet, the katakana middle dot, the
// hyphenation point), the high dot (the spacing dot above), and the small rings (the degree sign
// of the ring point and the white bullet, the Devanagari abbreviation sign of a small white
// circle).
bool is_dot_prototype(const icu::UnicodeString& skeleton) {
  if (skeleton.length() != 1) return false;
  switch (skeleton.charAt(0)) {
    case kDot: case 0x00B7: case 0x0971: case 0x00B0: case 0x0970:
      return true;
  }
  return false;
}

// A combining dot above or below: on a letter it is part of that letter, on nothing a dot.
bool is_combining_dot(UChar32 c) {
  if (!is_mark(c)) return false;
  const icu::UnicodeString skeleton = skeleton_of(c);
  return skeleton == icu::UnicodeString(static_cast<UChar32>(0x0307)) ||
         skeleton == icu::UnicodeString(static_cast<UChar32>(0x0323));
}

// How one character reads. A letter drawn in a shape reads as that letter, a small capital as its
// capital. The skeleton maps a Cyrillic or Greek small т, м or τ to a letter no Latin name holds
// (the small capital ᴛ, a turned ʍ); their capitals pass for T and M, so a letter whose small form
// has no plain Latin look-alike reads as its capital's. Whatever looks like a dot reads as one.
icu::UnicodeString character_reading(UChar32 c) {
  c = drawn_character(c);
  if (is_dot_mark(c)) return icu::UnicodeString(kDot);
  c = capital_of_small_capital(c);
  icu::UnicodeString reading = plain_skeleton(c);
  if (!is_ascii(reading)) {
    if (const UChar32 capital = u_toupper(c); capital != c) {
      icu::UnicodeString capital_reading = plain_skeleton(capital);
      if (!capital_reading.isEmpty() && is_ascii(capital_reading)) reading = capital_reading;
    }
  }
  if (is_dot_prototype(reading)) reading = icu::UnicodeString(kDot);
  return reading;
}

// Blanks around a name do not show beside a slash: spaces of any width and the braille blank,
// which is no white space to Unicode but shows as one.
bool is_blank(char32_t c) { return base::is_white_space(c) || c == 0x2800; }

// The reading of a whole text, case-folded; with `fold_first` the text is folded before it is read.
// A combining dot that stands on nothing (first, or after a blank) is a dot of its own.
std::string skeleton_key(icu::UnicodeString text, bool fold_first) {
  if (fold_first) text.foldCase();
  icu::UnicodeString out;
  bool on_nothing = true;
  for (int32_t i = 0; i < text.length();) {
    const UChar32 c = text.char32At(i);
    i += U16_LENGTH(c);
    if (on_nothing && is_combining_dot(c)) {
      out.append(kDot);
    } else {
      out.append(character_reading(c));
    }
    on_nothing = is_blank(static_cast<char32_t>(c));
  }
  out.foldCase();
  return utf8_of(out);
}

std::string_view without_blanks_around(std::string_view name) { return base::trim(name, is_blank); }

// How a name reads: without the blanks around it, and both as written and folded first (the
// skeleton tells capitals and small letters apart: "I" reads as "l", "i" does not).
struct Reading {
  std::string name;  // the name without the blanks around it
  std::array<std::string, 2> keys;
};
Reading reading_of(std::string_view component) {
  const std::string_view name = without_blanks_around(component);
  const auto text = unicode_of(name);
  return {std::string(name), {skeleton_key(text, false), skeleton_key(text, true)}};
}

// Dots and blanks after a name are lost on a reader ("etc." is etc), and a Windows share drops
// them from the names it stores.
bool is_blank_or_dot(char32_t c) { return c == kDot || is_blank(c); }
std::string_view as_a_name(std::string_view key) { return base::trim_end(key, is_blank_or_dot); }

// Whether the name reads as `known` in any letter case: `known` is also read in capitals and
// with a capital initial, the forms in which a capital look-alike can stand for it.
bool reads_as(const Reading& name, std::string_view known) {
  const auto text = unicode_of(known);
  icu::UnicodeString upper = text;
  upper.toUpper();
  icu::UnicodeString initial = text;
  if (!initial.isEmpty()) {
    const UChar32 first = initial.char32At(0);
    initial.replace(0, U16_LENGTH(first), icu::UnicodeString(u_toupper(first)));
  }
  const std::array<std::string, 4> forms{skeleton_key(text, true), skeleton_key(text, false), skeleton_key(upper, false),
                                         skeleton_key(initial, false)};
  for (const auto& key : name.keys) {
    const std::string_view read = as_a_name(key);
    if (std::any_of(forms.begin(), forms.end(), [&](const std::string& form) { return as_a_name(form) == read; }))
      return true;
  }
  return false;
}

std::vector<Reading> readings_of(const std::vector<std::string>& components) {
  std::vector<Reading> out;
  out.reserve(components.size());
  for (const auto& component : components) out.push_back(reading_of(component));
  return out;
}

bool starts_with_components(const std::vector<Reading>& path, const std::vector<std::string>& prefix) {
  if (path.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (!reads_as(path[i], prefix[i])) return false;
  return true;
}

bool same_components(const std::vector<Reading>& a, const std::vector<std::string>& b) {
  return a.size() == b.size() && starts_with_components(a, b);
}

bool is_digit(char32_t c) { return u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER; }
bool is_word_character(char32_t c) {
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

// A name that reads as hidden: a dot first, or something that reads as one (a one-dot leader, a
// middle dot, an Arabic-Indic zero, a combining mark before the dot). A zero that looks like a dot
// begins a number when another digit follows and the word it begins is Arabic or Persian: its
// digits and that script's letters ("۰۱", "۰۱-عکس‌ها"). Before a second zero ("۰۰" reads as
// "..") or glued to Latin letters ("۰۱ocal" reads as ".local") it is the dot.
bool reads_as_hidden(const Reading& reading) {
  const std::string_view name = reading.name;
  if (name.starts_with('.')) return true;
  if (std::none_of(reading.keys.begin(), reading.keys.end(), [](const std::string& key) { return key.starts_with('.'); }))
    return false;
  size_t pos = 0;
  if (!is_digit(base::next_char(name, pos)) || pos >= name.size() || reading.keys[0].starts_with("..")) return true;
  if (size_t after = pos; !is_digit(base::next_char(name, after))) return true;
  while (pos < name.size()) {
    const char32_t c = base::next_char(name, pos);
    if (!is_word_character(c)) break;
    if (!is_digit(c) && !uscript_hasScript(static_cast<UChar32>(c), USCRIPT_ARABIC)) return true;
  }
  return false;
}

// A word (a run of letters, marks and digits) that mixes scripts as no one writes them: a Cyrillic
// "т" in a Latin "тmp", a Greek omicron in "οpt".
bool mixes_scripts(std::string_view component) {
  const USpoofChecker* checker = spoof_checker();
  if (checker == nullptr) return false;
  const auto text = unicode_of(component);
  icu::UnicodeString word;
  const auto mixed = [&] {
    if (word.isEmpty()) return false;
    UErrorCode status = U_ZERO_ERROR;
    const int32_t result = uspoof_check2UnicodeString(checker, word, nullptr, &status);
    word.remove();
    return U_SUCCESS(status) && (result & USPOOF_RESTRICTION_LEVEL) != 0;
  };
  for (int32_t i = 0; i < text.length();) {
    const UChar32 c = text.char32At(i);
    i += U16_LENGTH(c);
    if (is_word_character(static_cast<char32_t>(c))) {
      word.append(c);
    } else if (mixed()) {
      return true;
    }
  }
  return mixed();
}

// A backslash, and a sign drawn as a slash or a backslash (the division slash, the set minus),
// read as the separator. Letters drawn so (the katakana "ノ") stay letters.
bool reads_as_slash(UChar32 c) {
  if (c == '/' || c == '\\') return true;
  if ((U_GET_GC_MASK(c) & (U_GC_P_MASK | U_GC_S_MASK)) == 0) return false;
  const icu::UnicodeString skeleton = skeleton_of(c);
  return skeleton == icu::UnicodeString(static_cast<UChar32>('/')) ||
         skeleton == icu::UnicodeString(static_cast<UChar32>('\\'));
}

bool is_control(char32_t c) {
  const int8_t category = u_charType(static_cast<UChar32>(c));
  return category == U_CONTROL_CHAR || category == U_LINE_SEPARATOR || category == U_PARAGRAPH_SEPARATOR;
}

bool is_variation_selector(char32_t c) { return (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xE0100 && c <= 0xE01EF); }
bool is_joiner(char32_t c) { return c == 0x200C || c == 0x200D; }

bool is_hidden_character(char32_t c) {
  return is_control(c) || u_charType(static_cast<UChar32>(c)) == U_FORMAT_CHAR ||
         u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_DEFAULT_IGNORABLE_CODE_POINT);
}

// A character that shows on its own: what a joiner may join and a variation selector may follow.
bool is_shown_character(char32_t c) {
  return c != '/' && !is_hidden_character(c) && !u_isUWhiteSpace(static_cast<UChar32>(c));
}

// Characters that show as nothing, or as something they are not: controls, format characters
// (U+200B, bidirectional overrides) and the other default-ignorable code points (Hangul fillers,
// tags). Invalid UTF-8 counts too: it cannot be shown as it is. Emoji and scripts such as Persian
// need three of them inside a name, and those pass where they do their work: a variation selector
// right after a character that shows, a zero-width joiner or non-joiner between two such
// characters (the first may carry its selector). Anywhere else they would only hide.
bool has_invisible_characters(std::string_view text) {
  if (!base::is_valid_utf8(text)) return true;
  enum class Previous { other, shown, selected };
  Previous previous = Previous::other;
  for (size_t pos = 0; pos < text.size();) {
    const char32_t c = base::next_char(text, pos);
    if (is_variation_selector(c)) {
      if (previous != Previous::shown) return true;
      previous = Previous::selected;
    } else if (is_joiner(c)) {
      size_t after = pos;
      if (previous == Previous::other || after >= text.size() || !is_shown_character(base::next_char(text, after)))
        return true;
      previous = Previous::other;
    } else if (is_hidden_character(c)) {
      return true;
    } else {
      previous = is_shown_character(c) ? Previous::shown : Previous::other;
    }
  }
  return false;
}

const icu::Normalizer2* nfkc() {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* normalizer = icu::Normalizer2::getNFKCInstance(status);
  return U_FAILURE(status) ? nullptr : normalizer;
}

// A slash stays a separator however the rest of the name is read: one that only its folded form
// shows as a slash (the fullwidth solidus) separates names as they look too.
bool folds_to_slash(UChar32 c) {
  const icu::Normalizer2* normalizer = nfkc();
  if (normalizer == nullptr) return false;
  icu::UnicodeString folded;
  if (!normalizer->getDecomposition(c, folded) || folded.countChar32() != 1) return false;
  return reads_as_slash(folded.char32At(0));
}

// The text with zero-width joiners, non-joiners and variation selectors dropped, folded for
// compatibility (NFKC) when asked, and whatever reads as a slash made one.
std::string form_of(std::string_view text, bool fold_compatibility) {
  std::string kept;
  kept.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) {
    const size_t start = pos;
    const char32_t c = base::next_char(text, pos);
    if (!is_joiner(c) && !is_variation_selector(c)) kept.append(text.substr(start, pos - start));
  }
  icu::UnicodeString form = unicode_of(kept);
  if (fold_compatibility) {
    const icu::Normalizer2* normalizer = nfkc();
    if (normalizer == nullptr) return kept;
    UErrorCode status = U_ZERO_ERROR;
    form = normalizer->normalize(icu::UnicodeString(form), status);
    if (U_FAILURE(status)) return kept;
  }
  icu::UnicodeString read;
  for (int32_t i = 0; i < form.length();) {
    const UChar32 c = form.char32At(i);
    i += U16_LENGTH(c);
    read.append(reads_as_slash(c) || (!fold_compatibility && folds_to_slash(c)) ? static_cast<UChar32>('/') : c);
  }
  return utf8_of(read);
}

// The path as its characters look, unfolded.
std::string look_form(std::string_view text) { return form_of(text, false); }

// The source of these types is the folder itself that goes away or moves.
const std::optional<std::string>* moved_or_deleted(const AgentAction& action) {
  if (action.type == "delete_path") return &action.path;
  if (action.type == "move_path" || action.type == "rename_path") return &action.from;
  return nullptr;
}

std::optional<std::string> protected_folder_rule(const std::vector<Reading>& components) {
  for (const std::string& folder : protected_folders()) {
    if (same_components(components, path_components(comparison_form(folder))))
      return fmt::format("Path is blocked by policy: {}", folder);
  }
  return std::nullopt;
}

std::optional<std::string> written_path_policy(std::string_view path, bool protect) {
  if (has_invisible_characters(path)) return std::string(kControlCharactersBlocked);
  // Compared as read: a fullwidth "ｅtc" is /etc, a one-dot leader a dot, ".\u200Dssh" .ssh, and
  // so are a Cyrillic "еtc" or "етс", an "ÉTC", a small-capital "ᴇᴛᴄ", an "etc" struck through,
  // an "etc. " before the slash and "etc\" before another. Each name is read twice: folded, and
  // as its characters look before folding, which may change a look (a lunate sigma "Ϲ" folds to
  // a "Σ"; a long "ſ" that looks like an f folds to the s it is).
  const auto components = path_components(comparison_form(path));
  if (components.empty()) return std::string("Invalid empty path");
  const std::array<std::vector<Reading>, 2> readings = {readings_of(components),
                                                        readings_of(path_components(look_form(path)))};
  for (std::string_view prefix : kBlockedPathPrefixes) {
    for (const auto& form : readings)
      if (starts_with_components(form, path_components(prefix)))
        return fmt::format("Path is blocked by policy: {}", prefix);
  }
  for (const auto& form : readings)
    for (const Reading& reading : form)
      if (reads_as_hidden(reading)) return std::string("Hidden paths are blocked by policy");
  if (protect) {
    for (const auto& form : readings)
      if (auto reason = protected_folder_rule(form)) return reason;
  }
  for (const auto& component : components)
    if (mixes_scripts(component)) return std::string(kMixedScriptsBlocked);
  return std::nullopt;
}

std::optional<std::string> path_policy(std::string_view path, bool protect) {
  if (auto reason = written_path_policy(path, protect)) return reason;
  if (auto resolved = resolved_path(path); resolved && *resolved != path) {
    return written_path_policy(*resolved, protect);
  }
  return std::nullopt;
}

void add_with_ancestors(std::vector<std::string>& out, const std::string& folder) {
  if (!folder.starts_with('/')) return;
  std::filesystem::path path = std::filesystem::path(folder).lexically_normal();
  while (true) {
    std::string text = path.string();
    if (text.size() > 1 && text.ends_with('/')) text.pop_back();
    if (std::find(out.begin(), out.end(), text) == out.end()) out.push_back(text);
    if (!path.has_relative_path()) break;
    std::filesystem::path parent = path.parent_path();
    if (parent == path) break;
    path = parent;
  }
}

}  // namespace

std::string normalize_action_type(std::string_view type) {
  const std::string lowered = base::ascii_lower(base::trim(type));
  if (lowered == "open_file" || lowered == "open_folder") return "open_path";
  if (lowered == "delete_file" || lowered == "delete_folder") return "delete_path";
  return lowered;
}

bool is_risky_action(std::string_view type) {
  const ActionTypeInfo* info = find_type(type);
  return info != nullptr && info->risk_level == AgentRiskLevel::Risky;
}

bool action_is_risky(const AgentAction& action) {
  if (is_risky_action(action.type)) return true;
  return action.type == "type_text" && action.text && has_control_characters(*action.text);
}

bool has_control_characters(std::string_view text) {
  for (size_t pos = 0; pos < text.size();) {
    if (is_control(base::next_char(text, pos))) return true;
  }
  return false;
}

std::string comparison_form(std::string_view text) { return form_of(text, true); }

std::vector<std::string> protected_folders() {
  std::vector<std::string> out;
  for (const char* folder : {"/", "/root", "/run", "/mnt", "/home"}) add_with_ancestors(out, folder);
  add_with_ancestors(out, diagnostics::home_dir().string());
  // The account database is walked by one caller at a time: its cursor is shared by the process.
  static std::mutex accounts;
  std::lock_guard hold(accounts);
  ::setpwent();
  struct passwd entry {};
  struct passwd* found = nullptr;
  std::string buffer(16384, '\0');
  while (::getpwent_r(&entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
    if (found->pw_dir != nullptr) add_with_ancestors(out, found->pw_dir);
  }
  ::endpwent();
  return out;
}

std::optional<std::string> plan_size_violation(const AgentPlan& plan) {
  if (plan.actions.size() <= kMaxPlanActions) return std::nullopt;
  return fmt::format("The plan has {} actions; at most {} are allowed.", plan.actions.size(), kMaxPlanActions);
}

std::string expand_path(std::string_view path) {
  const std::string_view trimmed = base::trim(path);
  if (trimmed.size() > 1 && trimmed.starts_with("~/"))
    return base::utf8_lossy((diagnostics::home_dir() / fs::path(std::string(trimmed.substr(2)))).string());
  if (trimmed.starts_with('/')) return std::string(trimmed);
  std::error_code error;
  fs::path cwd = fs::current_path(error);
  if (error) cwd = fs::path("/");
  return base::utf8_lossy((cwd / fs::path(std::string(trimmed))).string());
}

void normalize_action_paths(AgentAction& action) {
  for (size_t i = 0; i < kPathFieldCount; ++i) {
    std::optional<std::string>& value = *path_field(action, i);
    if (value) value = expand_path(*value);
  }
}

std::optional<std::string> resolved_path(std::string_view path) {
  if (!path.starts_with('/')) return std::nullopt;
  std::error_code error;
  const fs::path resolved = fs::weakly_canonical(fs::path(std::string(path)), error);
  if (error) return std::nullopt;
  return base::utf8_lossy(resolved.string());
}

std::vector<std::string> path_components(std::string_view path) {
  std::vector<std::string> out;
  size_t pos = 0;
  const bool rooted = path.starts_with('/');
  if (rooted) out.emplace_back("/");
  bool first = true;
  while (pos <= path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view piece = path.substr(pos, end - pos);
    if (!piece.empty()) {
      if (piece != "." || (first && !rooted && pos == 0)) out.emplace_back(piece);
      first = false;
    }
    pos = end + 1;
  }
  return out;
}

std::optional<std::string> path_policy_violation(const AgentAction& action) {
  const std::optional<std::string>* source = moved_or_deleted(action);
  for (size_t i = 0; i < kPathFieldCount; ++i) {
    const std::optional<std::string>* field = path_field(action, i);
    if (const auto& value = *field) {
      if (auto reason = path_policy(*value, field == source)) return reason;
    }
  }
  return std::nullopt;
}

std::optional<std::string> validate_action_policy(const AgentAction& action, bool extended_actions) {
  const ActionTypeInfo* info = find_type(action.type);
  if (info == nullptr) return fmt::format("Unsupported action type: {}", action.type);
  if (info->risk_level == AgentRiskLevel::Risky && !extended_actions) return std::string("Extended actions are disabled");
  // A name cut short at a NUL, or one that carries an option or a line of its own, is not what
  // the user was shown.
  if (action.app && has_control_characters(*action.app)) return std::string(kControlCharactersBlocked);
  if (auto reason = path_policy_violation(action)) return reason;
  if (action.command && has_control_characters(*action.command)) return std::string(kControlCharactersBlocked);
  if (action.type == "type_text" && action.text && base::char_count(*action.text) > kMaxTypedTextChars)
    return fmt::format("Text to type exceeds the {}-character limit", kMaxTypedTextChars);
  if (action.type == "menu_command") {
    if (!action.command) return std::string("menu_command requires command");
    if (!menu_command_script(*action.command)) return fmt::format("Unsupported menu command: {}", *action.command);
  }
  return std::nullopt;
}

std::optional<std::string> menu_command_script(std::string_view command) {
  const MenuCommand* entry = find_menu_command(command);
  if (entry == nullptr) return std::nullopt;
  return fmt::format("tell application \"System Events\" to keystroke \"{}\" using {{{}}}", entry->letter,
                     entry->shift ? "command down, shift down" : "command down");
}

ValidatedAgentPlan validate_plan(AgentPlan plan, bool extended_actions) {
  ValidatedAgentPlan validated;
  validated.summary = std::move(plan.summary);
  size_t number = 0;
  for (auto& action : plan.actions) {
    ++number;
    ValidatedAgentAction item;
    item.id = action.id && !base::trim(*action.id).empty() ? *action.id : fmt::format("action-{}", number);
    action.type = normalize_action_type(action.type);
    // Paths are tested as written first: an action refused that way keeps them unexpanded.
    auto reason = validate_action_policy(action, extended_actions);
    if (!reason) {
      normalize_action_paths(action);
      reason = validate_action_policy(action, extended_actions);
    }
    if (reason) {
      item.risk_level = AgentRiskLevel::Blocked;
      item.blocked_reason = std::move(reason);
      validated.has_blocked_actions = true;
    } else if (action_is_risky(action)) {
      item.risk_level = AgentRiskLevel::Risky;
      validated.has_risky_actions = true;
    } else {
      item.risk_level = AgentRiskLevel::Safe;
    }
    item.action = std::move(action);
    validated.actions.push_back(std::move(item));
  }
  return validated;
}

}  // namespace orvix::core::agent

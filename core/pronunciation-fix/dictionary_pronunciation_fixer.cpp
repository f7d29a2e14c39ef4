/*
 * Rewrites text from a dictionary of term-to-spoken-form entries. Each term becomes an ICU regex
 * that matches it as a whole word under simple case folding, and each spoken form is split into
 * literal pieces and whole-match insertions. from_map sorts the terms longest first and compiles
 * one rule per term. from_json_file validates a JSON object and hands it to from_map, and load
 * falls back to the built-in table on any failure. fix runs the rules in order, each on the
 * previous rule's output, and uses a fresh matcher per call so that the shared rules stay
 * unchanged.
 */
#include "core/pronunciation-fix/dictionary_pronunciation_fixer.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/uniset.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include "core/support/file.hpp"
#include "core/support/json_read.hpp"

namespace zt {
namespace {

// One piece of a spoken form: literal text, or the whole matched text.
struct Piece {
  std::string text;
  // When set, text is ignored and the matched span of the input is copied in its place.
  bool whole_match = false;
};

// Unicode word characters. ICU's own \b sees no boundary before a mark or a format character (such as a
// soft hyphen), so a boundary is spelled out: a word character on exactly one side.
constexpr std::string_view kWord = "[\\p{Alphabetic}\\p{M}\\p{Nd}\\p{Pc}\\p{Join_Control}]";

// A zero-width test that holds where a word starts or ends. For an empty term the two edges meet,
// so the pattern matches at every word start and word end.
std::string boundary() { return fmt::format("(?:(?<!{0})(?={0})|(?<={0})(?!{0}))", kWord); }

void append_code_point(std::string& pattern, UChar32 c) {
  // Writes c as \x{HEX}, so that term characters such as '.' or '|' are matched literally; 'a'
  // becomes \x{61}.
  fmt::format_to(std::back_inserter(pattern), "\\x{{{:X}}}", c);
}

// ICU's case-insensitive mode folds fully ("ss" would match "ß"); matching is per character under simple case
// folding, so each character becomes the set of characters with the same simple fold.
void append_case_class(std::string& pattern, UChar32 c) {
  // closeOver also adds multi-character strings, such as "ss" for ß. removeAllStrings drops them,
  // so a class only ever stands for one code point.
  icu::UnicodeSet closure(c, c);
  closure.closeOver(USET_CASE_INSENSITIVE);
  closure.removeAllStrings();
  const UChar32 fold = u_foldCase(c, U_FOLD_CASE_DEFAULT);
  std::vector<UChar32> members;
  for (int32_t r = 0; r < closure.getRangeCount(); ++r) {
    for (UChar32 x = closure.getRangeStart(r); x <= closure.getRangeEnd(r); ++x) {
      // Keeps only the characters whose simple fold equals c's fold. This is why "straße" matches
      // "STRAẞE" but not "STRASSE".
      if (u_foldCase(x, U_FOLD_CASE_DEFAULT) == fold) members.push_back(x);
    }
  }
  // A character with no other case form, such as a digit, is emitted as a single escape.
  if (members.size() <= 1) {
    append_code_point(pattern, c);
    return;
  }
  // For example, 'A' gives [\x{41}\x{61}], since the ranges come out in ascending order.
  pattern += '[';
  for (UChar32 x : members) append_code_point(pattern, x);
  pattern += ']';
}

// Builds edge, then one class per code point, then edge again. For example, "A" becomes
// edge[\x{41}\x{61}]edge.
Result<std::string> term_pattern(std::string_view term) {
  const std::string edge = boundary();
  std::string pattern = edge;
  const auto* bytes = reinterpret_cast<const uint8_t*>(term.data());
  const int64_t length = static_cast<int64_t>(term.size());
  int64_t i = 0;
  while (i < length) {
    UChar32 c = 0;
    // U8_NEXT advances i past one code point and sets c negative on an ill-formed sequence, so a
    // term such as "bad\xFF" fails here.
    U8_NEXT(bytes, i, length, c);
    if (c < 0) return Error("the term is not valid UTF-8");
    append_case_class(pattern, c);
  }
  pattern += edge;
  return pattern;
}

Result<std::unique_ptr<icu::RegexPattern>> compile_term(std::string_view term) {
  Result<std::string> pattern = term_pattern(term);
  if (!pattern) return std::move(pattern).error();
  UErrorCode status = U_ZERO_ERROR;
  UParseError where{};
  std::unique_ptr<icu::RegexPattern> compiled(
      icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(*pattern), 0, where, status));
  if (U_FAILURE(status)) return Error(fmt::format("regex parse error: {}", u_errorName(status)));
  return compiled;
}

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The patterns have only group 0; any other number or name inserts nothing.
bool names_whole_match(std::string_view name) {
  // "0" and "00" both name group 0. An empty name, as in "${}", inserts nothing.
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return c == '0'; });
}

std::vector<Piece> parse_spoken_form(std::string_view form) {
  // A form with no '$' becomes one literal piece. An empty form therefore deletes the term.
  if (form.find('$') == std::string_view::npos) return {Piece{std::string(form)}};
  std::vector<Piece> pieces;
  std::string literal;
  size_t i = 0;
  while (i < form.size()) {
    if (form[i] != '$') {
      literal += form[i++];
      continue;
    }
    // "$$" stands for one literal '$'.
    if (i + 1 < form.size() && form[i + 1] == '$') {
      literal += '$';
      i += 2;
      continue;
    }
    std::string_view name;
    size_t next = 0;
    if (i + 1 < form.size() && form[i + 1] == '{') {
      const size_t close = form.find('}', i + 2);
      // A '${' with no closing brace keeps the '$' literally and goes on, so "${0" is copied
      // unchanged.
      if (close == std::string_view::npos) {
        literal += '$';
        ++i;
        continue;
      }
      name = form.substr(i + 2, close - (i + 2));
      next = close + 1;
    } else {
      size_t end = i + 1;
      while (end < form.size() && is_name_char(form[end])) ++end;
      // A '$' not followed by an ASCII name character stays literal, as in "cost$" or "$ $-".
      if (end == i + 1) {
        literal += '$';
        ++i;
        continue;
      }
      name = form.substr(i + 1, end - (i + 1));
      next = end;
    }
    // Any other name is dropped with nothing inserted: "a$5USD b" gives "a b".
    if (names_whole_match(name)) {
      if (!literal.empty()) pieces.push_back(Piece{std::move(literal)});
      // The string was moved from, so it is cleared to a known empty state before more text is
      // added.
      literal.clear();
      pieces.push_back(Piece{{}, true});
    }
    i = next;
  }
  if (!literal.empty()) pieces.push_back(Piece{std::move(literal)});
  return pieces;
}

Result<PronunciationDictionary> parse_dictionary(std::string_view text) {
  // Duplicate keys resolve to the later value, and the root must be an object whose values are all
  // strings. An error names the term that has the bad value.
  Result<nlohmann::json> document = json::parse_strict(text, json::DuplicateKeys::last_wins);
  if (!document) return std::move(document).error();
  if (!document->is_object())
    return Error(fmt::format("invalid type: {}, expected a map", json::describe(*document)));
  PronunciationDictionary entries;
  for (auto& [term, spoken] : document->items()) {
    Result<std::string> form = json::string_field(spoken);
    if (!form)
      return Error::wrap(fmt::format("invalid spoken form of \"{}\"", term), std::move(form).error());
    entries.emplace(term, std::move(form).value());
  }
  return entries;
}

}  // namespace

struct DictionaryPronunciationFixer::Rule {
  std::unique_ptr<icu::RegexPattern> pattern;
  std::vector<Piece> replacement;
};

DictionaryPronunciationFixer::DictionaryPronunciationFixer(std::vector<Rule> rules)
    : rules_(std::move(rules)) {}

DictionaryPronunciationFixer::~DictionaryPronunciationFixer() = default;

std::shared_ptr<DictionaryPronunciationFixer> DictionaryPronunciationFixer::builtin_dictionary() {
  static const std::pair<const char*, const char*> kEntries[] = {
      {"OpenAI", "Open-Eye"}, {"GPT-4", "G P T four"}, {"GPT", "G P T"},          {"NLLB", "N L L B"},
      {"LLM", "L L M"},       {"API", "A P I"},        {"CPU", "C P U"},          {"GPU", "G P U"},
      {"URL", "U R L"},       {"HTML", "H T M L"},     {"CSS", "C S S"},          {"JSON", "Jason"},
      {"UI", "U I"},          {"SQL", "sequel"},       {"WASAPI", "wuh-SAH-pee"}, {"TTS", "T T S"},
      {"ASR", "A S R"},
  };
  PronunciationDictionary entries;
  for (const auto& [term, spoken] : kEntries) entries.emplace(term, spoken);
  Result<std::shared_ptr<DictionaryPronunciationFixer>> fixer = from_map(entries);
  // A failure here cannot be returned, so the message is printed and the process aborts.
  if (!fixer) {
    std::fprintf(stderr, "built-in dictionary patterns are valid regex: %s\n",
                 fixer.error().full_text().c_str());
    std::abort();
  }
  return std::move(fixer).value();
}

Result<std::shared_ptr<DictionaryPronunciationFixer>> DictionaryPronunciationFixer::from_map(
    const PronunciationDictionary& entries) {
  // The views point into entries and live only during this call. Each Rule owns its compiled
  // pattern and its parsed pieces.
  std::vector<std::pair<std::string_view, std::string_view>> sorted(entries.begin(), entries.end());
  // Sorting is by byte length, longest first; terms of equal length keep the map's key order. With
  // {"AI","A I"} and {"A","ay"}, "AI" runs first and becomes "A I", and the "A" rule then gives
  // "ay I".
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  std::vector<Rule> rules;
  rules.reserve(sorted.size());
  for (const auto& [term, spoken] : sorted) {
    Result<std::unique_ptr<icu::RegexPattern>> pattern = compile_term(term);
    if (!pattern)
      return Error::wrap(fmt::format("invalid pronunciation term \"{}\"", term), std::move(pattern).error());
    rules.push_back(Rule{std::move(pattern).value(), parse_spoken_form(spoken)});
  }
  // The constructor is private, so make_shared cannot reach it.
  return std::shared_ptr<DictionaryPronunciationFixer>(new DictionaryPronunciationFixer(std::move(rules)));
}

Result<std::shared_ptr<DictionaryPronunciationFixer>> DictionaryPronunciationFixer::from_json_file(
    const std::string& path) {
  Result<std::string> text = read_file(path);
  if (!text) return std::move(text).error();
  Result<PronunciationDictionary> entries = parse_dictionary(*text);
  if (!entries) {
    return Error::wrap(fmt::format("invalid pronunciation dictionary {}", path), std::move(entries).error());
  }
  return from_map(*entries);
}

std::shared_ptr<DictionaryPronunciationFixer> DictionaryPronunciationFixer::load(const std::string& path) {
  Result<std::shared_ptr<DictionaryPronunciationFixer>> fixer = from_json_file(path);
  if (fixer) return std::move(fixer).value();
  // The file's error is discarded; the caller only sees which dictionary was loaded.
  return builtin_dictionary();
}

std::string DictionaryPronunciationFixer::fix(std::string_view text) const {
  std::string current(text);
  for (const Rule& rule : rules_) {
    UErrorCode status = U_ZERO_ERROR;
    // The UText reads current's UTF-8 bytes directly, so start64 and end64 are byte offsets into
    // current. The matcher is declared after input and so is destroyed before it. current must
    // stay unchanged until the loop ends, which is why the result is built in out.
    icu::LocalUTextPointer input(
        utext_openUTF8(nullptr, current.data(), static_cast<int64_t>(current.size()), &status));
    // Each call has its own matcher: the compiled pattern is shared, the search state is not.
    std::unique_ptr<icu::RegexMatcher> matcher(rule.pattern->matcher(status));
    // If a matcher cannot be created, that rule is skipped.
    if (U_FAILURE(status)) continue;
    matcher->reset(input.getAlias());
    std::string out;
    size_t copied = 0;
    bool matched = false;
    while (matcher->find(status) && U_SUCCESS(status)) {
      const auto start = static_cast<size_t>(matcher->start64(status));
      const auto end = static_cast<size_t>(matcher->end64(status));
      if (U_FAILURE(status)) break;
      matched = true;
      // Copies the unmatched text between the previous match and this one.
      out.append(current, copied, start - copied);
      for (const Piece& piece : rule.replacement) {
        if (piece.whole_match) {
          out.append(current, start, end - start);
        } else {
          out += piece.text;
        }
      }
      copied = end;
    }
    // When nothing matched, current is kept as it is, with no copy.
    if (!matched) continue;
    // Copies what follows the last match.
    out.append(current, copied, std::string::npos);
    current = std::move(out);
  }
  return current;
}

}  // namespace zt

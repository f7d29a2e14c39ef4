#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/pipeline/pronunciation_fixer.hpp"
#include "core/support/result.hpp"

namespace zt {

// Term (the exact text to look for) to spoken form (the text put in its place).
using PronunciationDictionary = std::map<std::string, std::string>;

// The dictionary file under the project directory, read at every run start.
inline constexpr std::string_view kPronunciationDictionaryPath = "config/pronunciation.json";

// Rewrites whole-word, case-insensitive matches of each term into its spoken form, longest terms first.
// Immutable once built; `fix` may run on several threads at once.
class DictionaryPronunciationFixer final : public PronunciationFixer {
 public:
  // The 17 built-in entries; cannot fail.
  static std::shared_ptr<DictionaryPronunciationFixer> builtin_dictionary();
  // Fails with the first term whose pattern cannot be compiled.
  static Result<std::shared_ptr<DictionaryPronunciationFixer>> from_map(
      const PronunciationDictionary& entries);
  // One JSON object of string values (a later duplicate key wins); fails on the read, the JSON or a pattern.
  static Result<std::shared_ptr<DictionaryPronunciationFixer>> from_json_file(const std::string& path);
  // The file's dictionary, or the built-in one when the file cannot be used; the failure is dropped.
  static std::shared_ptr<DictionaryPronunciationFixer> load(const std::string& path);

  ~DictionaryPronunciationFixer() override;

  std::string fix(std::string_view text) const override;
  std::string_view name() const override { return "DictionaryPronunciationFixer"; }

 private:
  struct Rule;

  explicit DictionaryPronunciationFixer(std::vector<Rule> rules);

  std::vector<Rule> rules_;
};

}  // namespace zt

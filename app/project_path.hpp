#pragma once

#include <string>
#include <string_view>

namespace zt {

// `relative` (forward slashes, such as "config/llm.json") under the project directory. The directory is
// looked up again on every call: ZORVIKTRANSLATOR_ROOT when set to valid UTF-8 (as is, even empty), else
// "../.." when
// "../../models" is a directory, else the directory the program was built from.
std::string project_path(std::string_view relative);

}  // namespace zt

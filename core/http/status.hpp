#pragma once

#include <string>

namespace zt::http {

// The status as the error messages show it: "401 Unauthorized", or "599 <unknown status code>" for a
// number without a standard reason phrase.
std::string status_text(long status);

}  // namespace zt::http

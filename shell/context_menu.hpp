#pragma once

#include <webkit2/webkit2.h>

namespace zt::shell {

// The web view's context menu without its page navigation (Back, Forward, Stop, Reload): the window shows
// one page, loaded anew only when the shell says so. What is left (the editing entries of a text field, Copy
// of a selection) keeps its order, without a separator at either end or two in a row.
void remove_page_navigation(WebKitContextMenu* menu);

}  // namespace zt::shell

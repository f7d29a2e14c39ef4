#include "shell/context_menu.hpp"

namespace zt::shell {
namespace {

bool is_page_navigation(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
    case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
    case WEBKIT_CONTEXT_MENU_ACTION_STOP:
    case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
      return true;
    default:
      return false;
  }
}

}  // namespace

void remove_page_navigation(WebKitContextMenu* menu) {
  // Walked from the end, so that a removal leaves the positions still to come as they were.
  bool separator_after = true;  // the menu's end counts as one
  for (guint i = webkit_context_menu_get_n_items(menu); i-- > 0;) {
    WebKitContextMenuItem* item = webkit_context_menu_get_item_at_position(menu, i);
    const bool separator = webkit_context_menu_item_is_separator(item);
    if (is_page_navigation(webkit_context_menu_item_get_stock_action(item)) ||
        (separator && separator_after)) {
      webkit_context_menu_remove(menu, item);
      continue;
    }
    separator_after = separator;
  }
  WebKitContextMenuItem* first = webkit_context_menu_first(menu);
  if (first != nullptr && webkit_context_menu_item_is_separator(first))
    webkit_context_menu_remove(menu, first);
}

}  // namespace zt::shell

/*
 * Checks remove_page_navigation on menus built from lists of stock actions. Each case builds a
 * menu, strips it, and compares the actions left, in order, with the expected list.
 */
#include "shell/context_menu.hpp"

#include <initializer_list>
#include <vector>

#include <gtest/gtest.h>

namespace zt::shell {
namespace {

// NO_ACTION marks a separator in the case lists: menu_of turns it into a separator item and
// actions_of maps any separator back to it.
constexpr auto kSeparator = WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION;

// A menu as WebKit proposes one: stock entries, kSeparator for a separator.
WebKitContextMenu* menu_of(std::initializer_list<WebKitContextMenuAction> actions) {
  WebKitContextMenu* menu = webkit_context_menu_new();
  for (const WebKitContextMenuAction action : actions) {
    webkit_context_menu_append(menu, action == kSeparator
                                         ? webkit_context_menu_item_new_separator()
                                         : webkit_context_menu_item_new_from_stock_action(action));
  }
  return menu;
}

std::vector<WebKitContextMenuAction> actions_of(WebKitContextMenu* menu) {
  std::vector<WebKitContextMenuAction> actions;
  for (GList* item = webkit_context_menu_get_items(menu); item != nullptr; item = item->next) {
    auto* entry = WEBKIT_CONTEXT_MENU_ITEM(item->data);
    actions.push_back(webkit_context_menu_item_is_separator(entry)
                          ? kSeparator
                          : webkit_context_menu_item_get_stock_action(entry));
  }
  return actions;
}

TEST(ContextMenu, OffersNoPageNavigationAndKeepsTheEditingEntries) {
  struct Case {
    const char* what;
    std::initializer_list<WebKitContextMenuAction> proposed;
    std::vector<WebKitContextMenuAction> shown;
  };
  // The text field's menu has nothing to remove, so all three of its separators stay. In the last
  // case the walk from the end removes RELOAD, then the trailing separator. It keeps SELECT_ALL
  // and the separator before it and removes STOP. It then drops the separator now followed by
  // another, leaving Copy, separator, Select All.
  const Case cases[] = {
      {"the page's own menu",
       {WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD,
        WEBKIT_CONTEXT_MENU_ACTION_STOP, WEBKIT_CONTEXT_MENU_ACTION_RELOAD},
       {}},
      {"a text field's menu",
       {WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS, WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING,
        WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING, kSeparator, WEBKIT_CONTEXT_MENU_ACTION_CUT,
        WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_PASTE, WEBKIT_CONTEXT_MENU_ACTION_DELETE,
        kSeparator, WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, kSeparator,
        WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS, WEBKIT_CONTEXT_MENU_ACTION_UNICODE},
       {WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS, WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING,
        WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING, kSeparator, WEBKIT_CONTEXT_MENU_ACTION_CUT,
        WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_PASTE, WEBKIT_CONTEXT_MENU_ACTION_DELETE,
        kSeparator, WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, kSeparator,
        WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS, WEBKIT_CONTEXT_MENU_ACTION_UNICODE}},
      {"navigation before a selection's Copy",
       {WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD,
        WEBKIT_CONTEXT_MENU_ACTION_RELOAD, kSeparator, WEBKIT_CONTEXT_MENU_ACTION_COPY},
       {WEBKIT_CONTEXT_MENU_ACTION_COPY}},
      {"navigation between two groups",
       {WEBKIT_CONTEXT_MENU_ACTION_COPY, kSeparator, WEBKIT_CONTEXT_MENU_ACTION_STOP, kSeparator,
        WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, kSeparator, WEBKIT_CONTEXT_MENU_ACTION_RELOAD},
       {WEBKIT_CONTEXT_MENU_ACTION_COPY, kSeparator, WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL}},
  };
  for (const Case& c : cases) {
    WebKitContextMenu* menu = menu_of(c.proposed);
    remove_page_navigation(menu);
    EXPECT_EQ(actions_of(menu), c.shown) << c.what;
    // Each case's menu is released before the next is built.
    g_object_unref(menu);
  }
}

}  // namespace
}  // namespace zt::shell

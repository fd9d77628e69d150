# Wayvane's window chrome, English. Joined after the browser core's catalog, so no id here repeats one of its ids.

## Toolbar
back = Back
forward = Forward
home = Home
add_bookmark = Add Bookmark
remove_bookmark = Remove Bookmark
share = Share
show_library = Show Library
show_all_tabs = Show All Tabs
more = More
history = History
find_on_page = Find on Page
settings = Settings
show_toolbar = Show Toolbar

## Address bar
clear_text = Clear
stop_loading = Stop Loading
reload = Reload Page
page_menu = Page Menu
main_menu = Main Menu

## Suggestions
switch_to_tab = Switch to tab · { $site }
search_with = Search { $engine }
go_to_site = Go to site
fill_in_search = Fill in search

## Find in page
find_placeholder = Find on page
find_count = { $current } of { $total }
find_none = Not found
find_previous = Previous Match
find_next = Next Match
done = Done

## Web view
open_in_new_tab = Open in New Tab
open_in_background_tab = Open in Background Tab

## Sign-in
sign_in_title = Sign In
sign_in_message = “{ $host }” asks for a name and password.
sign_in_failed = That name or password was not accepted.
user_name = User Name
password = Password
sign_in = Sign In

## Start page
favorites = Favorites
frequently_visited = Frequently Visited
favorites_empty = Your bookmarks appear here.
private_explainer = Private browsing: pages you visit in this tab stay out of your history, and the tab is forgotten when you close it.

## Menus
menu_file = File
menu_edit = Edit
menu_view = View
menu_history = History
menu_bookmarks = Bookmarks
menu_tabs = Tabs
new_private_tab = New Private Tab
open_location = Open Location…
reopen_closed_tab = Reopen Closed Tab
zoom_in = Zoom In
zoom_out = Zoom Out
actual_size = Actual Size
show_all_history = Show All History
show_bookmarks = Show Bookmarks
recently_closed = Recently Closed
no_closed_tabs = No Recently Closed Tabs
next_tab = Next Tab
previous_tab = Previous Tab
tab_number = Tab { $n }
last_tab = Last Tab
request_mobile_site = Request Mobile Website
request_desktop_site = Request Desktop Website
desktop_site = Desktop site
hide_toolbar = Hide Toolbar
text_size = Text Size

## Tabs
duplicate_tab = Duplicate Tab
close_other_tabs = Close Other Tabs

## Notices about the profile's files
library_renewed = Your history and bookmarks could not be read. The damaged file was kept as { $file }, and a new one keeps what you visit and bookmark from now on.
library_unkept = Your history and bookmarks cannot be saved: what you visit and bookmark now will be lost when Wayvane quits.
library_damaged = Your history and bookmarks cannot be saved because their file is damaged. What you visit and bookmark now is not kept.
settings_reset = Some or all of your settings and saved tabs could not be read and were reset. The unreadable file was kept as { $file }.
settings_unkept = Your settings cannot be saved: changes to them and your open tabs will be lost when Wayvane quits.
notice_dismiss = Dismiss

## A window the page was refused
window_refused = This page was kept from opening a window: { $address }
window_refused_open = Open

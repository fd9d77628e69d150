# Wayvane, English.
app_title = Wayvane

## Tabs
new_tab = New Tab
private_tab = Private Tab
close_tab = Close Tab
tab_count = { $n ->
    [one] 1 Tab
   *[other] { $n } Tabs
}

## Address bar
address_placeholder = Search { $engine } or enter address
secure_connection = Secure connection
certificate_not_trusted = Certificate not trusted

## Prompts
cancel = Cancel
open = Open
visit_anyway_title = Visit This Site Anyway?
visit_anyway_message = The identity of “{ $host }” cannot be verified. Someone may be pretending to be this site to steal what you send it.
visit_anyway = Visit Anyway
open_app_title = Open Another App?
open_app_message = “{ $url }” is handled by another application.

## Error page
try_again = Try Again
error_offline_title = You Are Offline
error_offline_message = Check your network connection, then try again.
error_host_title = Site Not Found
error_host_message = No site called “{ $host }” could be found.
error_timeout_title = The Site Took Too Long
error_timeout_message = “{ $host }” didn’t answer in time.
error_connection_title = Cannot Connect
error_connection_message = “{ $host }” refused the connection.
error_certificate_title = Connection Not Private
error_certificate_message = The certificate of “{ $host }” is not trusted.
error_certificate_strict_message = The certificate of “{ $host }” is not trusted. This site accepts only secure connections, so it cannot be visited anyway. This is often temporary.
error_secure_title = Secure Connection Failed
error_secure_message = A secure connection to “{ $host }” could not be set up.
error_other_title = Page Cannot Be Shown
error_other_message = The page on “{ $host }” could not be loaded.
error_redirect_loop_message = “{ $host }” redirected the page too many times.
error_crashed_title = This Page Stopped Working
error_crashed_message = Something went wrong while showing this page.

## History
clear_history_prompt = Clear history from:
clear_history_message = Clearing removes the pages you visited from your history.
clear_last_hour = The Last Hour
clear_today = Today
clear_two_days = Today and Yesterday
clear_all_history = All History

## Downloads
download_confirm = Download “{ $name }”?
download = Download
downloads_empty = Files you download appear here.
download_progress = { $received } of { $total }
download_failed = Failed
download_canceled = Canceled
download_failed_no_space = Failed: no space left on the device
download_interrupted = Failed: interrupted
clear_downloads = Clear
remove_download = Remove from List

## Settings
settings_search = Search
search_engine = Search engine
search_custom = Custom
search_custom_template = Search address
search_custom_placeholder = https://search.example/?q=%s
search_custom_caption = The results page’s address, with %s where the search goes.
search_suggestions = Search suggestions
search_suggestions_caption = Sends what you type in the address bar to the search engine as you type.
library_suggestions = Wayvane suggestions
library_suggestions_caption = Offers pages from your history and bookmarks as you type.
settings_browsing = Browsing
home_page = Home page
home_page_placeholder = Start page
show_frequent = Show frequently visited sites
settings_tabs = Tabs
restore_tabs = Reopen tabs from last time
address_at_top = Address bar at top
address_at_top_caption = On a phone, shows the address bar above the page instead of below it.
open_links_background = Open links in background
close_tabs = Close tabs
close_tabs_manually = Manually
close_tabs_day = After One Day
close_tabs_week = After One Week
close_tabs_month = After One Month
settings_address_bar = Address Bar
full_address = Show full website address
upgrade_https = Upgrade to HTTPS
upgrade_https_caption = Loads typed http:// addresses securely when the site allows it.
page_zoom = Page zoom
settings_websites = Websites
user_agent = User Agent
user_agent_caption = What Wayvane tells websites it is. Pages load again when this changes.
user_agent_default = Default
user_agent_engine = Embedded Web View
user_agent_custom = Custom User Agent
settings_privacy = Privacy
blocking = Ads and Trackers
blocking_level = Blocking
blocking_off = Off
blocking_light = Light
blocking_strong = Strong
blocking_aggressive = Aggressive
blocking_custom = Custom
blocking_caption = Light blocks most trackers and some ads. Strong blocks more trackers and ads; some sites might break. Aggressive blocks almost all trackers and ads; sites will break.
blocking_filter_lists = Filter Lists
blocking_reload_page = Reload Page
blocking_reload_offer = The lists changed. Reload the page to use them.
blocking_update = Update Lists Now
blocking_status_off = Blocking is off.
blocking_status_waiting = Downloading filter lists…
blocking_status_preparing = Preparing filter lists…
blocking_status_ready = { $lists ->
    [one] Using 1 filter list, kept up to date.
   *[other] Using { $lists } filter lists, kept up to date.
}
blocking_status_kept = Couldn't download { $lists }. The previous lists stay in use.
blocking_status_failed = Couldn't download the filter lists. Wayvane will try again.
blocking_unavailable = Content blocking isn't available.
blocking_document_blocking = Block pages on blocked sites
blocking_document_blocking_caption = Links to a site on a list don't open.
blocking_same_site = Block the site's own requests
blocking_same_site_caption = Blocks ads a site serves itself. Catches more, but more sites break.
blocking_lists_general = Lists
blocking_lists_regional = Regional Lists
blocking_lists_added = Added Lists
blocking_purpose_privacy = Trackers
blocking_purpose_ads = Ads
blocking_purpose_cookies = Cookie notices
blocking_purpose_annoyances = Annoyances
blocking_purpose_social = Social widgets
blocking_purpose_regional = Regional ads
blocking_purpose_security = Malware and scams
blocking_list_not_downloaded = Not downloaded
blocking_list_failed = Download failed
blocking_list_stale = Update failed; using the last copy
blocking_list_updated_now = Updated just now
blocking_list_updated_minutes = { $n ->
    [one] Updated 1 minute ago
   *[other] Updated { $n } minutes ago
}
blocking_list_updated_hours = { $n ->
    [one] Updated 1 hour ago
   *[other] Updated { $n } hours ago
}
blocking_list_updated_days = { $n ->
    [one] Updated 1 day ago
   *[other] Updated { $n } days ago
}
blocking_add_list_caption = Lists in Adblock Plus or hosts format work. Rules that run scripts or rewrite pages are counted but not applied.
blocking_add_checking = Checking the list…
blocking_add_failed = Couldn't add this list: { $error }
blocking_add_done = { $rules ->
    [one] Added “{ $title }”: 1 rule.
   *[other] Added “{ $title }”: { $rules } rules.
}
blocking_add_unsupported = { $n ->
    [one] 1 rule can't be applied.
   *[other] { $n } rules can't be applied.
}
blocking_restore_preset = Restore Preset
blocking_lists_caption = Switch lists on or off to build a level of your own.
blocking_add_list = Add List
blocking_add_list_placeholder = List address, starting with https://
blocking_remove_list = Remove
blocking_options = Options
blocking_this_site = Blocking on This Site
blocking_site_default = Use Default ({ $level })
actual_size_percent = Actual Size ({ $percent }%)
blocked_count = { $n ->
    [one] 1 item blocked
   *[other] { $n } items blocked
}
clear_history = Clear History
clear_history_confirm = Clear all browsing history? This can’t be undone.
clear_website_data = Clear Website Data
clear_website_data_caption = Removes cookies, caches and saved site data, signing you out of websites.
clear_website_data_confirm = Remove all cookies and website data? You will be signed out of websites.
clear_website_data_failed = Website Data Not Cleared
clear_website_data_failed_message = Cookies and saved site data are still kept. { $error }
clear_bookmarks = Delete All Bookmarks
clear_bookmarks_confirm = Delete every bookmark? This can’t be undone.
about_tagline = A web browser that keeps out of the way.
about_privacy_policy = Privacy Policy

# Wayvane's window chrome, हिन्दी. Joined after the browser core's catalog, so no id here repeats one of its ids.

## Toolbar
back = पीछे
forward = आगे
home = होम
add_bookmark = बुकमार्क जोड़ें
remove_bookmark = बुकमार्क हटाएँ
share = साझा करें
show_library = लाइब्रेरी दिखाएँ
show_all_tabs = सभी टैब दिखाएँ
more = और
history = इतिहास
find_on_page = पेज में ढूँढें
settings = सेटिंग्स
show_toolbar = टूलबार दिखाएँ

## Address bar
clear_text = साफ़ करें
stop_loading = लोड करना रोकें
reload = पेज फिर से लोड करें
page_menu = पेज मेनू
main_menu = मुख्य मेनू

## Suggestions
switch_to_tab = टैब पर जाएँ · { $site }
search_with = { $engine } से खोजें
go_to_site = साइट पर जाएँ
fill_in_search = खोज में भरें

## Find in page
find_placeholder = पेज में ढूँढें
find_count = { $total } में से { $current }
find_none = नहीं मिला
find_previous = पिछला मिलान
find_next = अगला मिलान
done = हो गया

## Web view
open_in_new_tab = नए टैब में खोलें
open_in_background_tab = पृष्ठभूमि टैब में खोलें

## Sign-in
sign_in_title = साइन इन करें
sign_in_message = “{ $host }” एक नाम और पासवर्ड माँग रहा है।
sign_in_failed = वह नाम या पासवर्ड स्वीकार नहीं किया गया।
user_name = उपयोगकर्ता नाम
password = पासवर्ड
sign_in = साइन इन करें

## Start page
favorites = पसंदीदा
frequently_visited = अक्सर देखी गई
favorites_empty = आपके बुकमार्क यहाँ दिखते हैं।
private_explainer = निजी ब्राउज़िंग: इस टैब में देखे गए पेज आपके इतिहास में नहीं जुड़ते, और टैब बंद करने पर उसे भुला दिया जाता है।

## Menus
menu_file = फ़ाइल
menu_edit = संपादन
menu_view = दृश्य
menu_history = इतिहास
menu_bookmarks = बुकमार्क
menu_tabs = टैब
new_private_tab = नया निजी टैब
open_location = पता खोलें…
reopen_closed_tab = बंद टैब फिर से खोलें
zoom_in = ज़ूम इन
zoom_out = ज़ूम आउट
actual_size = वास्तविक आकार
show_all_history = पूरा इतिहास दिखाएँ
show_bookmarks = बुकमार्क दिखाएँ
recently_closed = हाल ही में बंद किए गए
no_closed_tabs = हाल ही में बंद किया गया कोई टैब नहीं
next_tab = अगला टैब
previous_tab = पिछला टैब
tab_number = टैब { $n }
last_tab = आख़िरी टैब
request_mobile_site = मोबाइल वेबसाइट का अनुरोध करें
request_desktop_site = डेस्कटॉप वेबसाइट का अनुरोध करें
desktop_site = डेस्कटॉप साइट
hide_toolbar = टूलबार छिपाएँ
text_size = टेक्स्ट का आकार

## Tabs
duplicate_tab = टैब की प्रति बनाएँ
close_other_tabs = बाकी टैब बंद करें

## Notices about the profile's files
library_renewed = आपका इतिहास और बुकमार्क पढ़े नहीं जा सके। खराब फ़ाइल को { $file } के रूप में रखा गया है, और अब से आप जो देखते और बुकमार्क करते हैं, उसे एक नई फ़ाइल सहेजती है।
library_unkept = आपका इतिहास और बुकमार्क सहेजे नहीं जा सकते: अभी आप जो देखेंगे और बुकमार्क करेंगे, वह Wayvane बंद होने पर खो जाएगा।
library_damaged = आपका इतिहास और बुकमार्क सहेजे नहीं जा सकते, क्योंकि उनकी फ़ाइल खराब है। अभी आप जो देखते और बुकमार्क करते हैं, वह रखा नहीं जा रहा है।
settings_reset = आपकी कुछ या सभी सेटिंग्स और सहेजे गए टैब पढ़े नहीं जा सके, इसलिए उन्हें रीसेट कर दिया गया। न पढ़ी जा सकने वाली फ़ाइल को { $file } के रूप में रखा गया है।
settings_unkept = आपकी सेटिंग्स सहेजी नहीं जा सकतीं: उनमें किए गए बदलाव और आपके खुले टैब Wayvane बंद होने पर खो जाएँगे।
notice_dismiss = हटाएँ

## A window the page was refused
window_refused = इस पेज को एक विंडो खोलने से रोका गया: { $address }
window_refused_open = खोलें

# Wayvane, हिन्दी।
app_title = Wayvane

## Tabs
new_tab = नया टैब
private_tab = निजी टैब
close_tab = टैब बंद करें
tab_count = { $n ->
    [one] 1 टैब
   *[other] { $n } टैब
}

## Address bar
address_placeholder = { $engine } से खोजें या पता दर्ज करें
secure_connection = सुरक्षित कनेक्शन
certificate_not_trusted = प्रमाणपत्र विश्वसनीय नहीं है

## Prompts
cancel = रद्द करें
open = खोलें
visit_anyway_title = फिर भी यह साइट खोलें?
visit_anyway_message = “{ $host }” की पहचान सत्यापित नहीं की जा सकती। हो सकता है कोई इस साइट का रूप धरकर आपकी भेजी जानकारी चुराना चाहता हो।
visit_anyway = फिर भी खोलें
open_app_title = दूसरा ऐप खोलें?
open_app_message = “{ $url }” को कोई दूसरा ऐप्लिकेशन संभालता है।

## Error page
try_again = फिर से कोशिश करें
error_offline_title = आप ऑफ़लाइन हैं
error_offline_message = अपना नेटवर्क कनेक्शन जाँचें, फिर दोबारा कोशिश करें।
error_host_title = साइट नहीं मिली
error_host_message = “{ $host }” नाम की कोई साइट नहीं मिली।
error_timeout_title = साइट ने बहुत देर लगाई
error_timeout_message = “{ $host }” ने समय पर जवाब नहीं दिया।
error_connection_title = कनेक्ट नहीं हो सका
error_connection_message = “{ $host }” ने कनेक्शन अस्वीकार कर दिया।
error_certificate_title = कनेक्शन निजी नहीं है
error_certificate_message = “{ $host }” का प्रमाणपत्र भरोसेमंद नहीं है।
error_certificate_strict_message = “{ $host }” का प्रमाणपत्र भरोसेमंद नहीं है। यह साइट केवल सुरक्षित कनेक्शन स्वीकार करती है, इसलिए इसे फिर भी नहीं खोला जा सकता। अक्सर यह समस्या अस्थायी होती है।
error_secure_title = सुरक्षित कनेक्शन विफल
error_secure_message = “{ $host }” से सुरक्षित कनेक्शन नहीं बन सका।
error_other_title = पेज नहीं दिखाया जा सकता
error_other_message = “{ $host }” का पेज लोड नहीं हो सका।
error_redirect_loop_message = “{ $host }” ने पेज को बहुत बार रीडायरेक्ट किया।
error_crashed_title = इस पेज ने काम करना बंद कर दिया
error_crashed_message = यह पेज दिखाते समय कुछ गड़बड़ हो गई।

## History
clear_history_prompt = इस अवधि का इतिहास मिटाएँ:
clear_history_message = मिटाने से आपके देखे गए पेज इतिहास से हट जाते हैं।
clear_last_hour = पिछला एक घंटा
clear_today = आज
clear_two_days = आज और कल
clear_all_history = पूरा इतिहास

## Downloads
download_confirm = “{ $name }” डाउनलोड करें?
download = डाउनलोड करें
downloads_empty = आपकी डाउनलोड की गई फ़ाइलें यहाँ दिखेंगी।
download_progress = { $total } में से { $received }
download_failed = विफल
download_canceled = रद्द किया गया
download_failed_no_space = विफल: डिवाइस पर जगह नहीं बची
download_interrupted = विफल: डाउनलोड बीच में रुक गया
clear_downloads = साफ़ करें
remove_download = सूची से हटाएँ

## Settings
settings_search = खोज
search_engine = सर्च इंजन
search_custom = कस्टम
search_custom_template = खोज का पता
search_custom_placeholder = https://search.example/?q=%s
search_custom_caption = परिणाम पेज का पता, जिसमें खोज की जगह %s हो।
search_suggestions = खोज सुझाव
search_suggestions_caption = पता बार में जो आप लिखते हैं, उसे लिखते समय ही सर्च इंजन को भेजता है।
library_suggestions = Wayvane सुझाव
library_suggestions_caption = लिखते समय आपके इतिहास और बुकमार्क से पेज सुझाता है।
settings_browsing = ब्राउज़िंग
home_page = होम पेज
home_page_placeholder = प्रारंभ पेज
show_frequent = अक्सर देखी जाने वाली साइटें दिखाएँ
settings_tabs = टैब
restore_tabs = पिछली बार के टैब फिर से खोलें
address_at_top = पता बार ऊपर
address_at_top_caption = फ़ोन पर पता बार को पेज के नीचे के बजाय ऊपर दिखाता है।
open_links_background = लिंक बैकग्राउंड में खोलें
close_tabs = टैब बंद करें
close_tabs_manually = मैन्युअल रूप से
close_tabs_day = एक दिन बाद
close_tabs_week = एक सप्ताह बाद
close_tabs_month = एक महीने बाद
settings_address_bar = पता बार
full_address = वेबसाइट का पूरा पता दिखाएँ
upgrade_https = HTTPS पर अपग्रेड करें
upgrade_https_caption = साइट अनुमति दे तो लिखे गए http:// पतों को सुरक्षित रूप से लोड करता है।
page_zoom = पेज ज़ूम
settings_websites = वेबसाइटें
user_agent = यूज़र एजेंट
user_agent_caption = Wayvane वेबसाइटों को अपना परिचय कैसे देता है। इसके बदलने पर पेज फिर से लोड होते हैं।
user_agent_default = डिफ़ॉल्ट
user_agent_engine = एम्बेड किया गया वेब व्यू
user_agent_custom = कस्टम यूज़र एजेंट
settings_privacy = निजता
blocking = विज्ञापन और ट्रैकर
blocking_level = ब्लॉकिंग
blocking_off = बंद
blocking_light = हल्का
blocking_strong = मज़बूत
blocking_aggressive = आक्रामक
blocking_custom = कस्टम
blocking_caption = हल्का ज़्यादातर ट्रैकर और कुछ विज्ञापन ब्लॉक करता है। मज़बूत ज़्यादा ट्रैकर और विज्ञापन ब्लॉक करता है; कुछ साइटें ठीक से काम न करें। आक्रामक लगभग सभी ट्रैकर और विज्ञापन ब्लॉक करता है; साइटें ठीक से काम नहीं करेंगी।
blocking_filter_lists = फ़िल्टर सूचियाँ
blocking_reload_page = पेज फिर से लोड करें
blocking_reload_offer = सूचियाँ बदल गई हैं। उन्हें इस्तेमाल करने के लिए पेज फिर से लोड करें।
blocking_update = सूचियाँ अभी अपडेट करें
blocking_status_off = ब्लॉकिंग बंद है।
blocking_status_waiting = फ़िल्टर सूचियाँ डाउनलोड हो रही हैं…
blocking_status_preparing = फ़िल्टर सूचियाँ तैयार की जा रही हैं…
blocking_status_ready = { $lists ->
    [one] { $lists } फ़िल्टर सूची इस्तेमाल हो रही है, जिसे अप-टू-डेट रखा जाता है।
   *[other] { $lists } फ़िल्टर सूचियाँ इस्तेमाल हो रही हैं, जिन्हें अप-टू-डेट रखा जाता है।
}
blocking_status_kept = { $lists } डाउनलोड नहीं हो सकी। पिछली सूचियाँ इस्तेमाल होती रहेंगी।
blocking_status_failed = फ़िल्टर सूचियाँ डाउनलोड नहीं हो सकीं। Wayvane फिर से कोशिश करेगा।
blocking_unavailable = सामग्री ब्लॉकिंग उपलब्ध नहीं है।
blocking_document_blocking = ब्लॉक की गई साइटों के पेज ब्लॉक करें
blocking_document_blocking_caption = किसी सूची में शामिल साइट के लिंक नहीं खुलते।
blocking_same_site = साइट के अपने अनुरोध ब्लॉक करें
blocking_same_site_caption = साइट खुद जो विज्ञापन दिखाती है, उन्हें ब्लॉक करता है। ज़्यादा पकड़ता है, लेकिन ज़्यादा साइटें ठीक से काम नहीं करतीं।
blocking_lists_general = सूचियाँ
blocking_lists_regional = क्षेत्रीय सूचियाँ
blocking_lists_added = जोड़ी गई सूचियाँ
blocking_purpose_privacy = ट्रैकर
blocking_purpose_ads = विज्ञापन
blocking_purpose_cookies = कुकी सूचनाएँ
blocking_purpose_annoyances = परेशान करने वाले तत्व
blocking_purpose_social = सोशल विजेट
blocking_purpose_regional = क्षेत्रीय विज्ञापन
blocking_purpose_security = मैलवेयर और धोखाधड़ी
blocking_list_not_downloaded = डाउनलोड नहीं हुई
blocking_list_failed = डाउनलोड विफल
blocking_list_stale = अपडेट विफल; पिछली कॉपी इस्तेमाल हो रही है
blocking_list_updated_now = अभी-अभी अपडेट हुई
blocking_list_updated_minutes = { $n ->
    [one] { $n } मिनट पहले अपडेट हुई
   *[other] { $n } मिनट पहले अपडेट हुई
}
blocking_list_updated_hours = { $n ->
    [one] { $n } घंटा पहले अपडेट हुई
   *[other] { $n } घंटे पहले अपडेट हुई
}
blocking_list_updated_days = { $n ->
    [one] { $n } दिन पहले अपडेट हुई
   *[other] { $n } दिन पहले अपडेट हुई
}
blocking_add_list_caption = Adblock Plus या hosts फ़ॉर्मैट की सूचियाँ काम करती हैं। स्क्रिप्ट चलाने वाले या पेज बदलने वाले नियम गिने जाते हैं, पर लागू नहीं होते।
blocking_add_checking = सूची जाँची जा रही है…
blocking_add_failed = यह सूची जोड़ी नहीं जा सकी: { $error }
blocking_add_done = { $rules ->
    [one] “{ $title }” जोड़ी गई: { $rules } नियम।
   *[other] “{ $title }” जोड़ी गई: { $rules } नियम।
}
blocking_add_unsupported = { $n ->
    [one] { $n } नियम लागू नहीं हो सकता।
   *[other] { $n } नियम लागू नहीं हो सकते।
}
blocking_restore_preset = प्रीसेट बहाल करें
blocking_lists_caption = अपना स्तर बनाने के लिए सूचियाँ चालू या बंद करें।
blocking_add_list = सूची जोड़ें
blocking_add_list_placeholder = सूची का पता, https:// से शुरू
blocking_remove_list = हटाएँ
blocking_options = विकल्प
blocking_this_site = इस साइट पर अवरोधन
blocking_site_default = डिफ़ॉल्ट उपयोग करें ({ $level })
actual_size_percent = वास्तविक आकार ({ $percent }%)
blocked_count = { $n ->
    [one] { $n } आइटम अवरुद्ध
   *[other] { $n } आइटम अवरुद्ध
}
clear_history = इतिहास मिटाएँ
clear_history_confirm = पूरा ब्राउज़िंग इतिहास मिटाएँ? इसे वापस नहीं किया जा सकता।
clear_website_data = वेबसाइट डेटा मिटाएँ
clear_website_data_caption = कुकी, कैश और सहेजा गया साइट डेटा हटाता है, जिससे आप वेबसाइटों से साइन आउट हो जाते हैं।
clear_website_data_confirm = सभी कुकी और वेबसाइट डेटा हटाएँ? आप वेबसाइटों से साइन आउट हो जाएँगे।
clear_website_data_failed = वेबसाइट डेटा नहीं मिटा
clear_website_data_failed_message = कुकी और सहेजा गया साइट डेटा अब भी रखा है। { $error }
clear_bookmarks = सभी बुकमार्क हटाएँ
clear_bookmarks_confirm = हर बुकमार्क हटाएँ? इसे वापस नहीं किया जा सकता।
about_tagline = एक वेब ब्राउज़र जो रास्ते में नहीं आता।
about_privacy_policy = निजता नीति

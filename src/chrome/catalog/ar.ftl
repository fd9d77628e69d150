# Wayvane's window chrome, العربية. Joined after the browser core's catalog, so no id here repeats one of its ids.

## Toolbar
back = ارجع
forward = تقدّم
home = البداية
add_bookmark = أضف علامة
remove_bookmark = أزل العلامة
share = شارك
show_library = اعرض المكتبة
show_all_tabs = اعرض كل الألسنة
more = المزيد
history = التأريخ
find_on_page = ابحث في الصفحة
settings = الإعدادات
show_toolbar = اعرض شريط الأدوات

## Address bar
clear_text = امسح
stop_loading = أوقف التحميل
reload = أعد تحميل الصفحة
page_menu = قائمة الصفحة
main_menu = القائمة الرئيسية

## Suggestions
switch_to_tab = انتقل إلى اللسان · { $site }
search_with = ابحث في { $engine }
go_to_site = اذهب إلى الموقع
fill_in_search = ضعه في البحث

## Find in page
find_placeholder = ابحث في الصفحة
find_count = { $current } من { $total }
find_none = لم يُعثر عليه
find_previous = المطابقة السابقة
find_next = المطابقة التالية
done = تمّ

## Web view
open_in_new_tab = افتح في لسان جديد
open_in_background_tab = افتح في لسان في الخلفية

## Sign-in
sign_in_title = لِج
sign_in_message = يطلب ”{ $host }“ اسمًا وكلمة سر.
sign_in_failed = لم يُقبل هذا الاسم أو كلمة السر.
user_name = اسم المستخدم
password = كلمة السر
sign_in = لِج

## Start page
favorites = المفضّلة
frequently_visited = المزارة كثيرًا
favorites_empty = تظهر علاماتك هنا.
private_explainer = التصفح الخاص: لا تُحفظ الصفحات التي تزورها في هذا اللسان في التأريخ، ويُنسى اللسان عندما تغلقه.

## Menus
menu_file = ملف
menu_edit = تحرير
menu_view = عرض
menu_history = التأريخ
menu_bookmarks = العلامات
menu_tabs = الألسنة
new_private_tab = لسان خاص جديد
open_location = افتح عنوانًا…
reopen_closed_tab = أعد فتح اللسان المغلق
zoom_in = قرّب
zoom_out = بعّد
actual_size = الحجم الفعلي
show_all_history = اعرض كل التأريخ
show_bookmarks = اعرض العلامات
recently_closed = المغلقة حديثًا
no_closed_tabs = لا ألسنة مغلقة حديثًا
next_tab = اللسان التالي
previous_tab = اللسان السابق
tab_number = اللسان { $n }
last_tab = آخر لسان
request_mobile_site = اطلب موقع المحمول
request_desktop_site = اطلب موقع سطح المكتب
desktop_site = موقع سطح المكتب
hide_toolbar = أخفِ شريط الأدوات
text_size = حجم النص

## Tabs
duplicate_tab = كرّر اللسان
close_other_tabs = أغلق الألسنة الأخرى

## Notices about the profile's files
library_renewed = تعذّرت قراءة التأريخ والعلامات. احتُفظ بالملف التالف باسم { $file }، ومن الآن يحفظ ملف جديد ما تزوره وما تضيفه إلى العلامات.
library_unkept = يتعذّر حفظ التأريخ والعلامات: ما تزوره وما تضيفه إلى العلامات الآن سيضيع عند إنهاء Wayvane.
library_damaged = يتعذّر حفظ التأريخ والعلامات لأن ملفها تالف. ما تزوره وما تضيفه إلى العلامات الآن لا يُحفظ.
settings_reset = تعذّرت قراءة بعض إعداداتك وألسنتك المحفوظة أو كلها، فأُعيد ضبطها. احتُفظ بالملف غير المقروء باسم { $file }.
settings_unkept = يتعذّر حفظ الإعدادات: ستضيع تغييراتها والألسنة المفتوحة عند إنهاء Wayvane.
notice_dismiss = تجاهل

## A window the page was refused
window_refused = مُنعت هذه الصفحة من فتح نافذة: { $address }
window_refused_open = فتح

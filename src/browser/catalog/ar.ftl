# Wayvane، العربية.
app_title = Wayvane

## Tabs
new_tab = لسان جديد
private_tab = لسان خاص
close_tab = أغلق اللسان
tab_count = { $n ->
    [zero] لا ألسنة
    [one] لسان واحد
    [two] لسانان
    [few] { $n } ألسنة
   *[other] { $n } لسانًا
}

## Address bar
address_placeholder = ابحث في { $engine } أو أدخل عنوانًا
secure_connection = اتصال آمن
certificate_not_trusted = الشهادة غير موثوق بها

## Prompts
cancel = ألغِ
open = افتح
visit_anyway_title = أتزور هذا الموقع على أي حال؟
visit_anyway_message = تعذر التحقق من هوية ”{ $host }“. قد ينتحل أحدهم صفة هذا الموقع ليسرق ما ترسله إليه.
visit_anyway = زُره على أي حال
open_app_title = أتفتح تطبيقًا آخر؟
open_app_message = يتولى تطبيق آخر فتح ”{ $url }“.

## Error page
try_again = أعد المحاولة
error_offline_title = أنت غير متصل
error_offline_message = تحقق من اتصالك بالشبكة ثم أعد المحاولة.
error_host_title = لم يُعثر على الموقع
error_host_message = لم يُعثر على موقع باسم ”{ $host }“.
error_timeout_title = استغرق الموقع وقتًا طويلًا
error_timeout_message = لم يرد ”{ $host }“ في الوقت المحدد.
error_connection_title = تعذر الاتصال
error_connection_message = رفض ”{ $host }“ الاتصال.
error_certificate_title = الاتصال ليس خاصًا
error_certificate_message = شهادة ”{ $host }“ غير موثوقة.
error_certificate_strict_message = شهادة ”{ $host }“ غير موثوقة. لا يقبل هذا الموقع إلا الاتصالات الآمنة، لذا لا يمكن زيارته على أي حال. غالبًا ما يكون ذلك مؤقتًا.
error_secure_title = فشل الاتصال الآمن
error_secure_message = تعذر إنشاء اتصال آمن مع ”{ $host }“.
error_other_title = تعذر عرض الصفحة
error_other_message = تعذر تحميل الصفحة على ”{ $host }“.
error_redirect_loop_message = أعاد ”{ $host }“ توجيه الصفحة مرات كثيرة جدًا.
error_crashed_title = توقفت هذه الصفحة عن العمل
error_crashed_message = حدث خطأ أثناء عرض هذه الصفحة.

## History
clear_history_prompt = امسح التأريخ من:
clear_history_message = يزيل المسح الصفحات التي زرتها من التأريخ.
clear_last_hour = الساعة الأخيرة
clear_today = اليوم
clear_two_days = اليوم وأمس
clear_all_history = كل التأريخ

## Downloads
download_confirm = أتنزّل ”{ $name }“؟
download = نزّل
downloads_empty = تظهر هنا الملفات التي تنزّلها.
download_progress = { $received } من { $total }
download_failed = فشل
download_canceled = أُلغي
download_failed_no_space = فشل: لم تبقَ مساحة على الجهاز
download_interrupted = فشل: انقطع التنزيل
clear_downloads = امسح
remove_download = أزل من القائمة

## Settings
settings_search = البحث
search_engine = محرك البحث
search_custom = مخصص
search_custom_template = عنوان البحث
search_custom_placeholder = https://search.example/?q=%s
search_custom_caption = عنوان صفحة النتائج، مع %s في مكان عبارة البحث.
search_suggestions = اقتراحات البحث
search_suggestions_caption = يرسل ما تكتبه في شريط العنوان إلى محرك البحث أثناء الكتابة.
library_suggestions = اقتراحات Wayvane
library_suggestions_caption = يقترح صفحات من تأريخك وعلاماتك أثناء الكتابة.
settings_browsing = التصفح
home_page = الصفحة الرئيسية
home_page_placeholder = صفحة البدء
show_frequent = اعرض المواقع الأكثر زيارة
settings_tabs = الألسنة
restore_tabs = أعد فتح ألسنة المرة السابقة
address_at_top = شريط العنوان في الأعلى
address_at_top_caption = يعرض شريط العنوان فوق الصفحة بدلًا من أسفلها على الهاتف.
open_links_background = افتح الروابط في الخلفية
close_tabs = أغلق الألسنة
close_tabs_manually = يدويًا
close_tabs_day = بعد يوم
close_tabs_week = بعد أسبوع
close_tabs_month = بعد شهر
settings_address_bar = شريط العنوان
full_address = اعرض عنوان الموقع كاملًا
upgrade_https = رقِّ إلى HTTPS
upgrade_https_caption = يحمّل عناوين http:// المكتوبة بأمان متى سمح الموقع بذلك.
page_zoom = تكبير الصفحة
settings_websites = المواقع
user_agent = وكيل المستخدم
user_agent_caption = ما يعرّف به Wayvane نفسه للمواقع. تُعاد تحميل الصفحات عند تغييره.
user_agent_default = المبدئي
user_agent_engine = عارض الوب المضمّن
user_agent_custom = وكيل مستخدم مخصص
settings_privacy = الخصوصية
blocking = الإعلانات والمتتبعات
blocking_level = الحجب
blocking_off = معطّل
blocking_light = خفيف
blocking_strong = قوي
blocking_aggressive = شديد
blocking_custom = مخصص
blocking_caption = يحجب الخفيف معظم المتتبعات وبعض الإعلانات. ويحجب القوي مزيدًا من المتتبعات والإعلانات؛ وقد تتعطل بعض المواقع. ويحجب الشديد كل المتتبعات والإعلانات تقريبًا؛ وستتعطل مواقع.
blocking_filter_lists = قوائم التصفية
blocking_reload_page = أعد تحميل الصفحة
blocking_reload_offer = تغيّرت القوائم. أعد تحميل الصفحة لتستخدمها.
blocking_update = حدّث القوائم الآن
blocking_status_off = الحجب معطّل.
blocking_status_waiting = يجري تنزيل قوائم التصفية…
blocking_status_preparing = يجري تجهيز قوائم التصفية…
blocking_status_ready = { $lists ->
    [zero] لا تُستخدم أي قائمة تصفية.
    [one] تُستخدم قائمة تصفية واحدة تُحدَّث باستمرار.
    [two] تُستخدم قائمتا تصفية تُحدَّثان باستمرار.
    [few] تُستخدم { $lists } قوائم تصفية تُحدَّث باستمرار.
    [many] تُستخدم { $lists } قائمة تصفية تُحدَّث باستمرار.
   *[other] تُستخدم { $lists } قائمة تصفية تُحدَّث باستمرار.
}
blocking_status_kept = تعذّر تنزيل { $lists }. ما زالت القوائم السابقة مستخدمة.
blocking_status_failed = تعذّر تنزيل قوائم التصفية. سيحاول Wayvane مجددًا.
blocking_unavailable = حجب المحتوى غير متاح.
blocking_document_blocking = احجب صفحات المواقع المحجوبة
blocking_document_blocking_caption = لا تُفتح الروابط إلى موقع مدرج في قائمة.
blocking_same_site = احجب طلبات الموقع نفسه
blocking_same_site_caption = يحجب الإعلانات التي يقدّمها الموقع بنفسه. يلتقط المزيد، لكن تتعطل مواقع أكثر.
blocking_lists_general = القوائم
blocking_lists_regional = القوائم الإقليمية
blocking_lists_added = القوائم المضافة
blocking_purpose_privacy = المتتبعات
blocking_purpose_ads = الإعلانات
blocking_purpose_cookies = إشعارات ملفات تعريف الارتباط
blocking_purpose_annoyances = العناصر المزعجة
blocking_purpose_social = أدوات التواصل الاجتماعي
blocking_purpose_regional = الإعلانات الإقليمية
blocking_purpose_security = البرمجيات الخبيثة والاحتيال
blocking_list_not_downloaded = لم تُنزَّل
blocking_list_failed = فشل التنزيل
blocking_list_stale = فشل التحديث؛ تُستخدم آخر نسخة
blocking_list_updated_now = حُدّثت للتو
blocking_list_updated_minutes = { $n ->
    [zero] حُدّثت للتو
    [one] حُدّثت قبل دقيقة
    [two] حُدّثت قبل دقيقتين
    [few] حُدّثت قبل { $n } دقائق
    [many] حُدّثت قبل { $n } دقيقة
   *[other] حُدّثت قبل { $n } دقيقة
}
blocking_list_updated_hours = { $n ->
    [zero] حُدّثت للتو
    [one] حُدّثت قبل ساعة
    [two] حُدّثت قبل ساعتين
    [few] حُدّثت قبل { $n } ساعات
    [many] حُدّثت قبل { $n } ساعة
   *[other] حُدّثت قبل { $n } ساعة
}
blocking_list_updated_days = { $n ->
    [zero] حُدّثت اليوم
    [one] حُدّثت قبل يوم
    [two] حُدّثت قبل يومين
    [few] حُدّثت قبل { $n } أيام
    [many] حُدّثت قبل { $n } يومًا
   *[other] حُدّثت قبل { $n } يوم
}
blocking_add_list_caption = تعمل القوائم بصيغة Adblock Plus أو hosts. تُحصى القواعد التي تشغّل نصوصًا برمجية أو تعيد كتابة الصفحات لكنها لا تُطبَّق.
blocking_add_checking = يجري فحص القائمة…
blocking_add_failed = تعذّرت إضافة هذه القائمة: { $error }
blocking_add_done = { $rules ->
    [zero] أُضيفت ”{ $title }“: لا قواعد.
    [one] أُضيفت ”{ $title }“: قاعدة واحدة.
    [two] أُضيفت ”{ $title }“: قاعدتان.
    [few] أُضيفت ”{ $title }“: { $rules } قواعد.
    [many] أُضيفت ”{ $title }“: { $rules } قاعدة.
   *[other] أُضيفت ”{ $title }“: { $rules } قاعدة.
}
blocking_add_unsupported = { $n ->
    [one] يتعذّر تطبيق قاعدة واحدة.
    [two] يتعذّر تطبيق قاعدتين.
    [few] يتعذّر تطبيق { $n } قواعد.
    [many] يتعذّر تطبيق { $n } قاعدة.
   *[other] يتعذّر تطبيق { $n } قاعدة.
}
blocking_restore_preset = استعد إعدادًا مسبقًا
blocking_lists_caption = شغّل القوائم أو أطفئها لتبني مستوى خاصًا بك.
blocking_add_list = أضف القائمة
blocking_add_list_placeholder = عنوان القائمة، يبدأ بـ https://
blocking_remove_list = أزل
blocking_options = خيارات
blocking_this_site = الحجب في هذا الموقع
blocking_site_default = استخدم الافتراضي ({ $level })
actual_size_percent = الحجم الفعلي ({ $percent }٪)
blocked_count = { $n ->
    [zero] لم يُحجب أي عنصر
    [one] حُجب عنصر واحد
    [two] حُجب عنصران
    [few] حُجبت { $n } عناصر
    [many] حُجب { $n } عنصرًا
   *[other] حُجب { $n } عنصر
}
clear_history = امسح التأريخ
clear_history_confirm = أتمسح كل تأريخ التصفح؟ لا يمكن التراجع عن هذا.
clear_website_data = امسح بيانات المواقع
clear_website_data_caption = يزيل الكعكات والخبيئات وبيانات المواقع المحفوظة، فتُسجَّل خارج المواقع.
clear_website_data_confirm = أتزيل كل الكعكات وبيانات المواقع؟ ستُسجَّل خارج المواقع.
clear_website_data_failed = لم تُمسح بيانات المواقع
clear_website_data_failed_message = ما زالت الكعكات وبيانات المواقع المحفوظة باقية. { $error }
clear_bookmarks = احذف كل العلامات
clear_bookmarks_confirm = أتحذف كل علامة؟ لا يمكن التراجع عن هذا.
about_tagline = متصفح وب لا يعترض طريقك.
about_privacy_policy = سياسة الخصوصية

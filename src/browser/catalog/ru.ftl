# Wayvane, русский.
app_title = Wayvane

## Tabs
new_tab = Новая вкладка
private_tab = Приватная вкладка
close_tab = Закрыть вкладку
tab_count = { $n ->
    [one] { $n } вкладка
    [few] { $n } вкладки
   *[other] { $n } вкладок
}

## Address bar
address_placeholder = Искать в { $engine } или ввести адрес
secure_connection = Защищённое соединение
certificate_not_trusted = Ненадёжный сертификат

## Prompts
cancel = Отмена
open = Открыть
visit_anyway_title = Всё равно открыть этот сайт?
visit_anyway_message = Подлинность «{ $host }» не удаётся подтвердить. Кто-то может выдавать себя за этот сайт, чтобы украсть отправленные вами данные.
visit_anyway = Всё равно открыть
open_app_title = Открыть другое приложение?
open_app_message = «{ $url }» открывается другим приложением.

## Error page
try_again = Повторить
error_offline_title = Нет подключения к сети
error_offline_message = Проверьте подключение к сети и повторите попытку.
error_host_title = Сайт не найден
error_host_message = Сайт «{ $host }» не найден.
error_timeout_title = Сайт слишком долго не отвечает
error_timeout_message = «{ $host }» не ответил вовремя.
error_connection_title = Не удаётся подключиться
error_connection_message = «{ $host }» отклонил соединение.
error_certificate_title = Соединение не защищено
error_certificate_message = Сертификат «{ $host }» не является доверенным.
error_certificate_strict_message = Сертификат «{ $host }» не является доверенным. Этот сайт принимает только защищённые соединения, поэтому открыть его всё равно нельзя. Обычно это временно.
error_secure_title = Ошибка защищённого соединения
error_secure_message = Не удалось установить защищённое соединение с «{ $host }».
error_other_title = Не удаётся показать страницу
error_other_message = Не удалось загрузить страницу на «{ $host }».
error_redirect_loop_message = «{ $host }» перенаправил страницу слишком много раз.
error_crashed_title = Страница перестала работать
error_crashed_message = При показе этой страницы что-то пошло не так.

## History
clear_history_prompt = Очистить историю за:
clear_history_message = Очистка удаляет посещённые страницы из истории.
clear_last_hour = Последний час
clear_today = Сегодня
clear_two_days = Сегодня и вчера
clear_all_history = Всю историю

## Downloads
download_confirm = Скачать «{ $name }»?
download = Скачать
downloads_empty = Здесь появятся скачанные файлы.
download_progress = { $received } из { $total }
download_failed = Ошибка
download_canceled = Отменено
download_failed_no_space = Ошибка: на устройстве не осталось места
download_interrupted = Ошибка: загрузка прервана
clear_downloads = Очистить
remove_download = Убрать из списка

## Settings
settings_search = Поиск
search_engine = Поисковая система
search_custom = Другая
search_custom_template = Адрес поиска
search_custom_placeholder = https://search.example/?q=%s
search_custom_caption = Адрес страницы результатов, где %s заменяется запросом.
search_suggestions = Поисковые подсказки
search_suggestions_caption = Отправляет набираемый в адресной строке текст поисковой системе прямо во время ввода.
library_suggestions = Подсказки Wayvane
library_suggestions_caption = Предлагает страницы из истории и закладок во время ввода.
settings_browsing = Просмотр
home_page = Домашняя страница
home_page_placeholder = Начальная страница
show_frequent = Показывать часто посещаемые сайты
settings_tabs = Вкладки
restore_tabs = Открывать вкладки прошлого сеанса
address_at_top = Адресная строка сверху
address_at_top_caption = На телефоне показывает адресную строку над страницей, а не под ней.
open_links_background = Открывать ссылки в фоне
close_tabs = Закрывать вкладки
close_tabs_manually = Вручную
close_tabs_day = Через день
close_tabs_week = Через неделю
close_tabs_month = Через месяц
settings_address_bar = Адресная строка
full_address = Показывать полный адрес сайта
upgrade_https = Переходить на HTTPS
upgrade_https_caption = Загружает введённые адреса http:// по защищённому соединению, если сайт это позволяет.
page_zoom = Масштаб страницы
settings_websites = Сайты
user_agent = User agent
user_agent_caption = Как Wayvane представляется сайтам. При изменении страницы перезагружаются.
user_agent_default = По умолчанию
user_agent_engine = Встроенный веб-просмотр
user_agent_custom = Свой user agent
settings_privacy = Конфиденциальность
blocking = Реклама и трекеры
blocking_level = Блокировка
blocking_off = Выключена
blocking_light = Лёгкая
blocking_strong = Сильная
blocking_aggressive = Агрессивная
blocking_custom = Своя
blocking_caption = Лёгкая блокирует большинство трекеров и часть рекламы. Сильная блокирует больше трекеров и рекламы; некоторые сайты могут работать неправильно. Агрессивная блокирует почти все трекеры и рекламу; сайты будут работать неправильно.
blocking_filter_lists = Списки фильтров
blocking_reload_page = Перезагрузить страницу
blocking_reload_offer = Списки изменились. Перезагрузите страницу, чтобы применить их.
blocking_update = Обновить списки сейчас
blocking_status_off = Блокировка выключена.
blocking_status_waiting = Загрузка списков фильтров…
blocking_status_preparing = Подготовка списков фильтров…
blocking_status_ready = { $lists ->
    [one] Используется { $lists } список фильтров, он обновляется автоматически.
    [few] Используются { $lists } списка фильтров, они обновляются автоматически.
   *[other] Используются { $lists } списков фильтров, они обновляются автоматически.
}
blocking_status_kept = Не удалось скачать { $lists }. Используются прежние списки.
blocking_status_failed = Не удалось скачать списки фильтров. Wayvane попробует ещё раз.
blocking_unavailable = Блокировка содержимого недоступна.
blocking_document_blocking = Блокировать страницы заблокированных сайтов
blocking_document_blocking_caption = Ссылки на сайты из списков не открываются.
blocking_same_site = Блокировать собственные запросы сайта
blocking_same_site_caption = Блокирует рекламу, которую сайт показывает сам. Блокирует больше, но больше сайтов работает неправильно.
blocking_lists_general = Списки
blocking_lists_regional = Региональные списки
blocking_lists_added = Добавленные списки
blocking_purpose_privacy = Трекеры
blocking_purpose_ads = Реклама
blocking_purpose_cookies = Уведомления о cookie
blocking_purpose_annoyances = Раздражающие элементы
blocking_purpose_social = Виджеты соцсетей
blocking_purpose_regional = Региональная реклама
blocking_purpose_security = Вредоносные программы и мошенничество
blocking_list_not_downloaded = Не загружен
blocking_list_failed = Ошибка загрузки
blocking_list_stale = Не удалось обновить; используется последняя копия
blocking_list_updated_now = Обновлён только что
blocking_list_updated_minutes = { $n ->
    [one] Обновлён { $n } минуту назад
    [few] Обновлён { $n } минуты назад
   *[other] Обновлён { $n } минут назад
}
blocking_list_updated_hours = { $n ->
    [one] Обновлён { $n } час назад
    [few] Обновлён { $n } часа назад
   *[other] Обновлён { $n } часов назад
}
blocking_list_updated_days = { $n ->
    [one] Обновлён { $n } день назад
    [few] Обновлён { $n } дня назад
   *[other] Обновлён { $n } дней назад
}
blocking_add_list_caption = Поддерживаются списки в формате Adblock Plus и hosts. Правила, которые запускают скрипты или изменяют страницы, учитываются, но не применяются.
blocking_add_checking = Проверка списка…
blocking_add_failed = Не удалось добавить этот список: { $error }
blocking_add_done = { $rules ->
    [one] Добавлен «{ $title }»: { $rules } правило.
    [few] Добавлен «{ $title }»: { $rules } правила.
   *[other] Добавлен «{ $title }»: { $rules } правил.
}
blocking_add_unsupported = { $n ->
    [one] { $n } правило нельзя применить.
    [few] { $n } правила нельзя применить.
   *[other] { $n } правил нельзя применить.
}
blocking_restore_preset = Восстановить набор
blocking_lists_caption = Включайте и выключайте списки, чтобы составить собственный уровень.
blocking_add_list = Добавить список
blocking_add_list_placeholder = Адрес списка, начинающийся с https://
blocking_remove_list = Удалить
blocking_options = Параметры
blocking_this_site = Блокировка на этом сайте
blocking_site_default = По умолчанию ({ $level })
actual_size_percent = Исходный размер ({ $percent } %)
blocked_count = { $n ->
    [one] { $n } элемент заблокирован
    [few] { $n } элемента заблокировано
   *[other] { $n } элементов заблокировано
}
clear_history = Очистить историю
clear_history_confirm = Очистить всю историю просмотра? Это действие нельзя отменить.
clear_website_data = Удалить данные сайтов
clear_website_data_caption = Удаляет cookie, кэш и сохранённые данные сайтов; вы выйдете из учётных записей на сайтах.
clear_website_data_confirm = Удалить все cookie и данные сайтов? Вы выйдете из учётных записей на сайтах.
clear_website_data_failed = Данные сайтов не удалены
clear_website_data_failed_message = Cookie и сохранённые данные сайтов остались. { $error }
clear_bookmarks = Удалить все закладки
clear_bookmarks_confirm = Удалить все закладки? Это действие нельзя отменить.
about_tagline = Браузер, который не мешает.
about_privacy_policy = Политика конфиденциальности

# Wayvane's window chrome, русский. Joined after the browser core's catalog, so no id here repeats one of its ids.

## Toolbar
back = Назад
forward = Вперёд
home = Домашняя страница
add_bookmark = Добавить закладку
remove_bookmark = Удалить закладку
share = Поделиться
show_library = Показать библиотеку
show_all_tabs = Показать все вкладки
more = Ещё
history = История
find_on_page = Найти на странице
settings = Настройки
show_toolbar = Показать панель инструментов

## Address bar
clear_text = Очистить
stop_loading = Остановить загрузку
reload = Перезагрузить страницу
page_menu = Меню страницы
main_menu = Главное меню

## Suggestions
switch_to_tab = Перейти на вкладку · { $site }
search_with = Искать в { $engine }
go_to_site = Перейти на сайт
fill_in_search = Подставить в поиск

## Find in page
find_placeholder = Найти на странице
find_count = { $current } из { $total }
find_none = Не найдено
find_previous = Предыдущее совпадение
find_next = Следующее совпадение
done = Готово

## Web view
open_in_new_tab = Открыть в новой вкладке
open_in_background_tab = Открыть в фоновой вкладке

## Sign-in
sign_in_title = Вход
sign_in_message = «{ $host }» запрашивает имя и пароль.
sign_in_failed = Имя или пароль не приняты.
user_name = Имя пользователя
password = Пароль
sign_in = Войти

## Start page
favorites = Избранное
frequently_visited = Часто посещаемые
favorites_empty = Здесь появятся ваши закладки.
private_explainer = Приватный просмотр: страницы, открытые в этой вкладке, не попадают в историю, а сама вкладка забывается после закрытия.

## Menus
menu_file = Файл
menu_edit = Правка
menu_view = Вид
menu_history = История
menu_bookmarks = Закладки
menu_tabs = Вкладки
new_private_tab = Новая приватная вкладка
open_location = Открыть адрес…
reopen_closed_tab = Открыть закрытую вкладку
zoom_in = Увеличить
zoom_out = Уменьшить
actual_size = Исходный размер
show_all_history = Показать всю историю
show_bookmarks = Показать закладки
recently_closed = Недавно закрытые
no_closed_tabs = Нет недавно закрытых вкладок
next_tab = Следующая вкладка
previous_tab = Предыдущая вкладка
tab_number = Вкладка { $n }
last_tab = Последняя вкладка
request_mobile_site = Запросить мобильную версию
request_desktop_site = Запросить полную версию
desktop_site = Полная версия сайта
hide_toolbar = Скрыть панель инструментов
text_size = Размер текста

## Tabs
duplicate_tab = Дублировать вкладку
close_other_tabs = Закрыть другие вкладки

## Notices about the profile's files
library_renewed = Не удалось прочитать историю и закладки. Повреждённый файл сохранён как { $file }, а всё, что вы посещаете и добавляете в закладки, теперь сохраняется в новом файле.
library_unkept = Не удаётся сохранить историю и закладки: всё, что вы сейчас посетите и добавите в закладки, будет потеряно при выходе из Wayvane.
library_damaged = Не удаётся сохранить историю и закладки: их файл повреждён. То, что вы сейчас посещаете и добавляете в закладки, не сохраняется.
settings_reset = Не удалось прочитать часть или все ваши настройки и сохранённые вкладки, поэтому они сброшены. Нечитаемый файл сохранён как { $file }.
settings_unkept = Не удаётся сохранить настройки: их изменения и открытые вкладки будут потеряны при выходе из Wayvane.
notice_dismiss = Скрыть

## A window the page was refused
window_refused = Этой странице не дали открыть окно: { $address }
window_refused_open = Открыть

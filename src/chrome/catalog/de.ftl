# Wayvane's window chrome, Deutsch. Joined after the browser core's catalog, so no id here repeats one of its ids.

## Toolbar
back = Zurück
forward = Vor
home = Startseite
add_bookmark = Lesezeichen hinzufügen
remove_bookmark = Lesezeichen entfernen
share = Teilen
show_library = Bibliothek anzeigen
show_all_tabs = Alle Tabs anzeigen
more = Mehr
history = Verlauf
find_on_page = Auf Seite suchen
settings = Einstellungen
show_toolbar = Werkzeugleiste anzeigen

## Address bar
clear_text = Leeren
stop_loading = Laden abbrechen
reload = Seite neu laden
page_menu = Seitenmenü
main_menu = Hauptmenü

## Suggestions
switch_to_tab = Zum Tab wechseln · { $site }
search_with = Mit { $engine } suchen
go_to_site = Zur Website
fill_in_search = In die Suche übernehmen

## Find in page
find_placeholder = Auf Seite suchen
find_count = { $current } von { $total }
find_none = Nicht gefunden
find_previous = Vorheriger Treffer
find_next = Nächster Treffer
done = Fertig

## Web view
open_in_new_tab = In neuem Tab öffnen
open_in_background_tab = In Hintergrund-Tab öffnen

## Sign-in
sign_in_title = Anmelden
sign_in_message = „{ $host }“ fragt nach einem Namen und einem Passwort.
sign_in_failed = Dieser Name oder dieses Passwort wurde nicht akzeptiert.
user_name = Benutzername
password = Passwort
sign_in = Anmelden

## Start page
favorites = Favoriten
frequently_visited = Häufig besucht
favorites_empty = Ihre Lesezeichen erscheinen hier.
private_explainer = Privates Surfen: Seiten, die Sie in diesem Tab besuchen, bleiben aus Ihrem Verlauf heraus, und der Tab wird vergessen, wenn Sie ihn schließen.

## Menus
menu_file = Datei
menu_edit = Bearbeiten
menu_view = Ansicht
menu_history = Verlauf
menu_bookmarks = Lesezeichen
menu_tabs = Tabs
new_private_tab = Neuer privater Tab
open_location = Adresse öffnen …
reopen_closed_tab = Geschlossenen Tab wieder öffnen
zoom_in = Vergrößern
zoom_out = Verkleinern
actual_size = Originalgröße
show_all_history = Gesamten Verlauf anzeigen
show_bookmarks = Lesezeichen anzeigen
recently_closed = Kürzlich geschlossen
no_closed_tabs = Keine kürzlich geschlossenen Tabs
next_tab = Nächster Tab
previous_tab = Vorheriger Tab
tab_number = Tab { $n }
last_tab = Letzter Tab
request_mobile_site = Mobile Website anfordern
request_desktop_site = Desktop-Website anfordern
desktop_site = Desktop-Website
hide_toolbar = Werkzeugleiste ausblenden
text_size = Textgröße

## Tabs
duplicate_tab = Tab duplizieren
close_other_tabs = Andere Tabs schließen

## Notices about the profile's files
library_renewed = Ihr Verlauf und Ihre Lesezeichen konnten nicht gelesen werden. Die beschädigte Datei wurde als { $file } aufbewahrt, und eine neue speichert ab jetzt, was Sie besuchen und als Lesezeichen hinzufügen.
library_unkept = Ihr Verlauf und Ihre Lesezeichen können nicht gespeichert werden: Was Sie jetzt besuchen und als Lesezeichen hinzufügen, geht verloren, wenn Wayvane beendet wird.
library_damaged = Ihr Verlauf und Ihre Lesezeichen können nicht gespeichert werden, weil ihre Datei beschädigt ist. Was Sie jetzt besuchen und als Lesezeichen hinzufügen, wird nicht aufbewahrt.
settings_reset = Einige oder alle Ihrer Einstellungen und gespeicherten Tabs konnten nicht gelesen werden und wurden zurückgesetzt. Die unlesbare Datei wurde als { $file } aufbewahrt.
settings_unkept = Ihre Einstellungen können nicht gespeichert werden: Änderungen daran und Ihre offenen Tabs gehen verloren, wenn Wayvane beendet wird.
notice_dismiss = Ausblenden

## A window the page was refused
window_refused = Diese Seite wurde daran gehindert, ein Fenster zu öffnen: { $address }
window_refused_open = Öffnen

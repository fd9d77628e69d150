# Wayvane, Deutsch.
app_title = Wayvane

## Tabs
new_tab = Neuer Tab
private_tab = Privater Tab
close_tab = Tab schließen
tab_count = { $n ->
    [one] 1 Tab
   *[other] { $n } Tabs
}

## Address bar
address_placeholder = Mit { $engine } suchen oder Adresse eingeben
secure_connection = Sichere Verbindung
certificate_not_trusted = Zertifikat nicht vertrauenswürdig

## Prompts
cancel = Abbrechen
open = Öffnen
visit_anyway_title = Diese Seite trotzdem besuchen?
visit_anyway_message = Die Identität von „{ $host }“ kann nicht bestätigt werden. Jemand könnte sich als diese Seite ausgeben, um Ihre Eingaben abzufangen.
visit_anyway = Trotzdem besuchen
open_app_title = Andere App öffnen?
open_app_message = „{ $url }“ wird von einer anderen Anwendung geöffnet.

## Error page
try_again = Erneut versuchen
error_offline_title = Sie sind offline
error_offline_message = Prüfen Sie Ihre Netzwerkverbindung und versuchen Sie es dann erneut.
error_host_title = Seite nicht gefunden
error_host_message = Es wurde keine Seite namens „{ $host }“ gefunden.
error_timeout_title = Die Seite hat zu lange gebraucht
error_timeout_message = „{ $host }“ hat nicht rechtzeitig geantwortet.
error_connection_title = Verbindung nicht möglich
error_connection_message = „{ $host }“ hat die Verbindung abgelehnt.
error_certificate_title = Verbindung nicht privat
error_certificate_message = Dem Zertifikat von „{ $host }“ wird nicht vertraut.
error_certificate_strict_message = Dem Zertifikat von „{ $host }“ wird nicht vertraut. Diese Seite lässt nur sichere Verbindungen zu und kann daher nicht trotzdem besucht werden. Oft ist das nur vorübergehend.
error_secure_title = Sichere Verbindung fehlgeschlagen
error_secure_message = Eine sichere Verbindung zu „{ $host }“ konnte nicht hergestellt werden.
error_other_title = Seite kann nicht angezeigt werden
error_other_message = Die Seite auf „{ $host }“ konnte nicht geladen werden.
error_redirect_loop_message = „{ $host }“ hat die Seite zu oft umgeleitet.
error_crashed_title = Diese Seite funktioniert nicht mehr
error_crashed_message = Beim Anzeigen dieser Seite ist ein Fehler aufgetreten.

## History
clear_history_prompt = Verlauf löschen für:
clear_history_message = Beim Löschen werden die besuchten Seiten aus Ihrem Verlauf entfernt.
clear_last_hour = Die letzte Stunde
clear_today = Heute
clear_two_days = Heute und gestern
clear_all_history = Gesamten Verlauf

## Downloads
download_confirm = „{ $name }“ herunterladen?
download = Herunterladen
downloads_empty = Heruntergeladene Dateien erscheinen hier.
download_progress = { $received } von { $total }
download_failed = Fehlgeschlagen
download_canceled = Abgebrochen
download_failed_no_space = Fehlgeschlagen: kein Speicherplatz mehr auf dem Gerät
download_interrupted = Fehlgeschlagen: unterbrochen
clear_downloads = Leeren
remove_download = Aus der Liste entfernen

## Settings
settings_search = Suche
search_engine = Suchmaschine
search_custom = Benutzerdefiniert
search_custom_template = Suchadresse
search_custom_placeholder = https://search.example/?q=%s
search_custom_caption = Die Adresse der Ergebnisseite, mit %s an der Stelle der Suche.
search_suggestions = Suchvorschläge
search_suggestions_caption = Sendet Ihre Eingaben in der Adressleiste schon beim Tippen an die Suchmaschine.
library_suggestions = Wayvane-Vorschläge
library_suggestions_caption = Schlägt beim Tippen Seiten aus Verlauf und Lesezeichen vor.
settings_browsing = Surfen
home_page = Startseite
home_page_placeholder = Startseite
show_frequent = Häufig besuchte Seiten anzeigen
settings_tabs = Tabs
restore_tabs = Tabs der letzten Sitzung wieder öffnen
address_at_top = Adressleiste oben
address_at_top_caption = Zeigt die Adressleiste auf einem Telefon über der Seite statt darunter.
open_links_background = Links im Hintergrund öffnen
close_tabs = Tabs schließen
close_tabs_manually = Manuell
close_tabs_day = Nach einem Tag
close_tabs_week = Nach einer Woche
close_tabs_month = Nach einem Monat
settings_address_bar = Adressleiste
full_address = Vollständige Adresse anzeigen
upgrade_https = Auf HTTPS umstellen
upgrade_https_caption = Lädt eingegebene http://-Adressen sicher, wenn die Seite es erlaubt.
page_zoom = Seitenzoom
settings_websites = Websites
user_agent = User-Agent
user_agent_caption = Wie sich Wayvane gegenüber Websites ausweist. Seiten werden bei einer Änderung neu geladen.
user_agent_default = Standard
user_agent_engine = Eingebettete Webansicht
user_agent_custom = Eigener User-Agent
settings_privacy = Datenschutz
blocking = Werbung und Tracker
blocking_level = Blockieren
blocking_off = Aus
blocking_light = Leicht
blocking_strong = Stark
blocking_aggressive = Aggressiv
blocking_custom = Benutzerdefiniert
blocking_caption = Leicht blockiert die meisten Tracker und manche Werbung. Stark blockiert mehr Tracker und Werbung; manche Seiten funktionieren eventuell nicht. Aggressiv blockiert fast alle Tracker und Werbung; Seiten werden nicht richtig funktionieren.
blocking_filter_lists = Filterlisten
blocking_reload_page = Seite neu laden
blocking_reload_offer = Die Listen haben sich geändert. Laden Sie die Seite neu, um sie zu verwenden.
blocking_update = Listen jetzt aktualisieren
blocking_status_off = Das Blockieren ist ausgeschaltet.
blocking_status_waiting = Filterlisten werden heruntergeladen …
blocking_status_preparing = Filterlisten werden vorbereitet …
blocking_status_ready = { $lists ->
    [one] 1 Filterliste in Gebrauch, wird aktuell gehalten.
   *[other] { $lists } Filterlisten in Gebrauch, werden aktuell gehalten.
}
blocking_status_kept = Herunterladen fehlgeschlagen: { $lists }. Die bisherigen Listen bleiben in Gebrauch.
blocking_status_failed = Die Filterlisten konnten nicht heruntergeladen werden. Wayvane versucht es erneut.
blocking_unavailable = Inhaltsblockierung ist nicht verfügbar.
blocking_document_blocking = Seiten blockierter Websites sperren
blocking_document_blocking_caption = Links zu einer Website auf einer Liste werden nicht geöffnet.
blocking_same_site = Eigene Anfragen der Seite blockieren
blocking_same_site_caption = Blockiert Werbung, die eine Seite selbst ausliefert. Erfasst mehr, aber mehr Seiten funktionieren nicht.
blocking_lists_general = Listen
blocking_lists_regional = Regionale Listen
blocking_lists_added = Hinzugefügte Listen
blocking_purpose_privacy = Tracker
blocking_purpose_ads = Werbung
blocking_purpose_cookies = Cookie-Hinweise
blocking_purpose_annoyances = Störende Elemente
blocking_purpose_social = Social-Media-Elemente
blocking_purpose_regional = Regionale Werbung
blocking_purpose_security = Schadsoftware und Betrug
blocking_list_not_downloaded = Nicht heruntergeladen
blocking_list_failed = Herunterladen fehlgeschlagen
blocking_list_stale = Aktualisierung fehlgeschlagen; die letzte Kopie wird verwendet
blocking_list_updated_now = Gerade eben aktualisiert
blocking_list_updated_minutes = { $n ->
    [one] Vor 1 Minute aktualisiert
   *[other] Vor { $n } Minuten aktualisiert
}
blocking_list_updated_hours = { $n ->
    [one] Vor 1 Stunde aktualisiert
   *[other] Vor { $n } Stunden aktualisiert
}
blocking_list_updated_days = { $n ->
    [one] Vor 1 Tag aktualisiert
   *[other] Vor { $n } Tagen aktualisiert
}
blocking_add_list_caption = Listen im Adblock-Plus- oder hosts-Format funktionieren. Regeln, die Skripte ausführen oder Seiten umschreiben, werden gezählt, aber nicht angewendet.
blocking_add_checking = Liste wird geprüft …
blocking_add_failed = Diese Liste konnte nicht hinzugefügt werden: { $error }
blocking_add_done = { $rules ->
    [one] „{ $title }“ hinzugefügt: 1 Regel.
   *[other] „{ $title }“ hinzugefügt: { $rules } Regeln.
}
blocking_add_unsupported = { $n ->
    [one] 1 Regel kann nicht angewendet werden.
   *[other] { $n } Regeln können nicht angewendet werden.
}
blocking_restore_preset = Voreinstellung wiederherstellen
blocking_lists_caption = Schalten Sie Listen ein oder aus, um eine eigene Stufe zusammenzustellen.
blocking_add_list = Liste hinzufügen
blocking_add_list_placeholder = Adresse der Liste, beginnend mit https://
blocking_remove_list = Entfernen
blocking_options = Optionen
blocking_this_site = Blockieren auf dieser Website
blocking_site_default = Standard verwenden ({ $level })
actual_size_percent = Originalgröße ({ $percent } %)
blocked_count = { $n ->
    [one] 1 Element blockiert
   *[other] { $n } Elemente blockiert
}
clear_history = Verlauf löschen
clear_history_confirm = Den gesamten Verlauf löschen? Dies kann nicht rückgängig gemacht werden.
clear_website_data = Website-Daten löschen
clear_website_data_caption = Entfernt Cookies, Zwischenspeicher und gespeicherte Seitendaten und meldet Sie von Websites ab.
clear_website_data_confirm = Alle Cookies und Website-Daten entfernen? Sie werden von Websites abgemeldet.
clear_website_data_failed = Website-Daten nicht gelöscht
clear_website_data_failed_message = Cookies und gespeicherte Seitendaten sind noch vorhanden. { $error }
clear_bookmarks = Alle Lesezeichen löschen
clear_bookmarks_confirm = Jedes Lesezeichen löschen? Dies kann nicht rückgängig gemacht werden.
about_tagline = Ein Webbrowser, der nicht im Weg steht.
about_privacy_policy = Datenschutzerklärung

# Wayvane, italiano.
app_title = Wayvane

## Tabs
new_tab = Nuova scheda
private_tab = Scheda privata
close_tab = Chiudi scheda
tab_count = { $n ->
    [one] 1 scheda
   *[other] { $n } schede
}

## Address bar
address_placeholder = Cerca con { $engine } o inserisci un indirizzo
secure_connection = Connessione sicura
certificate_not_trusted = Certificato non attendibile

## Prompts
cancel = Annulla
open = Apri
visit_anyway_title = Visitare comunque questo sito?
visit_anyway_message = Non è possibile verificare l’identità di «{ $host }». Qualcuno potrebbe fingersi questo sito per rubare ciò che gli invii.
visit_anyway = Visita comunque
open_app_title = Aprire un’altra app?
open_app_message = «{ $url }» è gestito da un’altra applicazione.

## Error page
try_again = Riprova
error_offline_title = Sei offline
error_offline_message = Controlla la connessione di rete, poi riprova.
error_host_title = Sito non trovato
error_host_message = Non è stato trovato nessun sito chiamato «{ $host }».
error_timeout_title = Il sito ha impiegato troppo tempo
error_timeout_message = «{ $host }» non ha risposto in tempo.
error_connection_title = Impossibile connettersi
error_connection_message = «{ $host }» ha rifiutato la connessione.
error_certificate_title = Connessione non privata
error_certificate_message = Il certificato di «{ $host }» non è attendibile.
error_certificate_strict_message = Il certificato di «{ $host }» non è attendibile. Questo sito accetta solo connessioni sicure, quindi non può essere visitato comunque. Spesso è un problema temporaneo.
error_secure_title = Connessione sicura non riuscita
error_secure_message = Impossibile stabilire una connessione sicura con «{ $host }».
error_other_title = Impossibile mostrare la pagina
error_other_message = Non è stato possibile caricare la pagina di «{ $host }».
error_redirect_loop_message = «{ $host }» ha reindirizzato la pagina troppe volte.
error_crashed_title = Questa pagina ha smesso di funzionare
error_crashed_message = Si è verificato un problema durante la visualizzazione di questa pagina.

## History
clear_history_prompt = Cancella la cronologia di:
clear_history_message = La cancellazione rimuove dalla cronologia le pagine che hai visitato.
clear_last_hour = L’ultima ora
clear_today = Oggi
clear_two_days = Oggi e ieri
clear_all_history = Tutta la cronologia

## Downloads
download_confirm = Scaricare «{ $name }»?
download = Scarica
downloads_empty = I file che scarichi appaiono qui.
download_progress = { $received } di { $total }
download_failed = Non riuscito
download_canceled = Annullato
download_failed_no_space = Non riuscito: spazio esaurito sul dispositivo
download_interrupted = Non riuscito: download interrotto
clear_downloads = Pulisci
remove_download = Rimuovi dall’elenco

## Settings
settings_search = Ricerca
search_engine = Motore di ricerca
search_custom = Personalizzato
search_custom_template = Indirizzo di ricerca
search_custom_placeholder = https://search.example/?q=%s
search_custom_caption = L’indirizzo della pagina dei risultati, con %s al posto della ricerca.
search_suggestions = Suggerimenti di ricerca
search_suggestions_caption = Invia al motore di ricerca ciò che scrivi nella barra degli indirizzi mentre scrivi.
library_suggestions = Suggerimenti di Wayvane
library_suggestions_caption = Propone pagine della cronologia e dei segnalibri mentre scrivi.
settings_browsing = Navigazione
home_page = Pagina iniziale
home_page_placeholder = Pagina di avvio
show_frequent = Mostra i siti visitati più spesso
settings_tabs = Schede
restore_tabs = Riapri le schede dell’ultima volta
address_at_top = Barra degli indirizzi in alto
address_at_top_caption = Su un telefono, mostra la barra degli indirizzi sopra la pagina anziché sotto.
open_links_background = Apri i link in background
close_tabs = Chiudi le schede
close_tabs_manually = Manualmente
close_tabs_day = Dopo un giorno
close_tabs_week = Dopo una settimana
close_tabs_month = Dopo un mese
settings_address_bar = Barra degli indirizzi
full_address = Mostra l’indirizzo completo del sito
upgrade_https = Passa a HTTPS
upgrade_https_caption = Carica in modo sicuro gli indirizzi http:// digitati quando il sito lo consente.
page_zoom = Zoom della pagina
settings_websites = Siti web
user_agent = User agent
user_agent_caption = Come Wayvane si presenta ai siti web. Le pagine si ricaricano quando cambia.
user_agent_default = Predefinito
user_agent_engine = Vista web integrata
user_agent_custom = User agent personalizzato
settings_privacy = Privacy
blocking = Pubblicità e tracker
blocking_level = Blocco
blocking_off = Disattivato
blocking_light = Leggero
blocking_strong = Forte
blocking_aggressive = Aggressivo
blocking_custom = Personalizzato
blocking_caption = Leggero blocca la maggior parte dei tracker e alcune pubblicità. Forte blocca più tracker e pubblicità; alcuni siti potrebbero non funzionare. Aggressivo blocca quasi tutti i tracker e le pubblicità; alcuni siti non funzioneranno.
blocking_filter_lists = Elenchi di filtri
blocking_reload_page = Ricarica la pagina
blocking_reload_offer = Gli elenchi sono cambiati. Ricarica la pagina per usarli.
blocking_update = Aggiorna gli elenchi ora
blocking_status_off = Il blocco è disattivato.
blocking_status_waiting = Download degli elenchi di filtri…
blocking_status_preparing = Preparazione degli elenchi di filtri…
blocking_status_ready = { $lists ->
    [one] In uso 1 elenco di filtri, mantenuto aggiornato.
   *[other] In uso { $lists } elenchi di filtri, mantenuti aggiornati.
}
blocking_status_kept = Impossibile scaricare { $lists }. Restano in uso gli elenchi precedenti.
blocking_status_failed = Impossibile scaricare gli elenchi di filtri. Wayvane riproverà.
blocking_unavailable = Il blocco dei contenuti non è disponibile.
blocking_document_blocking = Blocca le pagine dei siti bloccati
blocking_document_blocking_caption = I collegamenti a un sito presente in un elenco non si aprono.
blocking_same_site = Blocca le richieste del sito stesso
blocking_same_site_caption = Blocca le pubblicità servite dal sito stesso. Blocca di più, ma più siti non funzionano.
blocking_lists_general = Elenchi
blocking_lists_regional = Elenchi regionali
blocking_lists_added = Elenchi aggiunti
blocking_purpose_privacy = Tracker
blocking_purpose_ads = Pubblicità
blocking_purpose_cookies = Avvisi sui cookie
blocking_purpose_annoyances = Elementi fastidiosi
blocking_purpose_social = Widget social
blocking_purpose_regional = Pubblicità regionali
blocking_purpose_security = Malware e truffe
blocking_list_not_downloaded = Non scaricato
blocking_list_failed = Download non riuscito
blocking_list_stale = Aggiornamento non riuscito; viene usata l’ultima copia
blocking_list_updated_now = Aggiornato proprio ora
blocking_list_updated_minutes = { $n ->
    [one] Aggiornato 1 minuto fa
   *[other] Aggiornato { $n } minuti fa
}
blocking_list_updated_hours = { $n ->
    [one] Aggiornato 1 ora fa
   *[other] Aggiornato { $n } ore fa
}
blocking_list_updated_days = { $n ->
    [one] Aggiornato 1 giorno fa
   *[other] Aggiornato { $n } giorni fa
}
blocking_add_list_caption = Sono supportati gli elenchi in formato Adblock Plus o hosts. Le regole che eseguono script o riscrivono le pagine vengono contate ma non applicate.
blocking_add_checking = Controllo dell’elenco…
blocking_add_failed = Impossibile aggiungere questo elenco: { $error }
blocking_add_done = { $rules ->
    [one] Aggiunto «{ $title }»: 1 regola.
   *[other] Aggiunto «{ $title }»: { $rules } regole.
}
blocking_add_unsupported = { $n ->
    [one] 1 regola non può essere applicata.
   *[other] { $n } regole non possono essere applicate.
}
blocking_restore_preset = Ripristina preimpostazione
blocking_lists_caption = Attiva o disattiva gli elenchi per comporre un livello tutto tuo.
blocking_add_list = Aggiungi elenco
blocking_add_list_placeholder = Indirizzo dell’elenco, che inizia con https://
blocking_remove_list = Rimuovi
blocking_options = Opzioni
blocking_this_site = Blocco su questo sito
blocking_site_default = Usa il predefinito ({ $level })
actual_size_percent = Dimensione reale ({ $percent }%)
blocked_count = { $n ->
    [one] 1 elemento bloccato
   *[other] { $n } elementi bloccati
}
clear_history = Cancella la cronologia
clear_history_confirm = Cancellare tutta la cronologia di navigazione? L’operazione non può essere annullata.
clear_website_data = Cancella i dati dei siti
clear_website_data_caption = Rimuove cookie, cache e dati salvati dei siti, disconnettendoti dai siti web.
clear_website_data_confirm = Rimuovere tutti i cookie e i dati dei siti? Verrai disconnesso dai siti web.
clear_website_data_failed = Dati dei siti non cancellati
clear_website_data_failed_message = I cookie e i dati salvati dei siti sono ancora conservati. { $error }
clear_bookmarks = Elimina tutti i segnalibri
clear_bookmarks_confirm = Eliminare tutti i segnalibri? L’operazione non può essere annullata.
about_tagline = Un browser che non si mette in mezzo.
about_privacy_policy = Informativa sulla privacy

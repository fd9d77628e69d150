# Wayvane's window chrome, italiano. Joined after the browser core's catalog, so no id here repeats one of its ids.

## Toolbar
back = Indietro
forward = Avanti
home = Pagina iniziale
add_bookmark = Aggiungi segnalibro
remove_bookmark = Rimuovi segnalibro
share = Condividi
show_library = Mostra la libreria
show_all_tabs = Mostra tutte le schede
more = Altro
history = Cronologia
find_on_page = Trova nella pagina
settings = Impostazioni
show_toolbar = Mostra la barra degli strumenti

## Address bar
clear_text = Cancella
stop_loading = Interrompi il caricamento
reload = Ricarica la pagina
page_menu = Menu della pagina
main_menu = Menu principale

## Suggestions
switch_to_tab = Passa alla scheda · { $site }
search_with = Cerca con { $engine }
go_to_site = Vai al sito
fill_in_search = Usa nella ricerca

## Find in page
find_placeholder = Trova nella pagina
find_count = { $current } di { $total }
find_none = Non trovato
find_previous = Risultato precedente
find_next = Risultato successivo
done = Fatto

## Web view
open_in_new_tab = Apri in una nuova scheda
open_in_background_tab = Apri in una scheda in background

## Sign-in
sign_in_title = Accedi
sign_in_message = «{ $host }» chiede un nome e una password.
sign_in_failed = Il nome o la password non sono stati accettati.
user_name = Nome utente
password = Password
sign_in = Accedi

## Start page
favorites = Preferiti
frequently_visited = Visitati di frequente
favorites_empty = I tuoi segnalibri appaiono qui.
private_explainer = Navigazione privata: le pagine che visiti in questa scheda restano fuori dalla cronologia, e la scheda viene dimenticata quando la chiudi.

## Menus
menu_file = File
menu_edit = Modifica
menu_view = Visualizza
menu_history = Cronologia
menu_bookmarks = Segnalibri
menu_tabs = Schede
new_private_tab = Nuova scheda privata
open_location = Apri indirizzo…
reopen_closed_tab = Riapri la scheda chiusa
zoom_in = Ingrandisci
zoom_out = Riduci
actual_size = Dimensione reale
show_all_history = Mostra tutta la cronologia
show_bookmarks = Mostra i segnalibri
recently_closed = Chiuse di recente
no_closed_tabs = Nessuna scheda chiusa di recente
next_tab = Scheda successiva
previous_tab = Scheda precedente
tab_number = Scheda { $n }
last_tab = Ultima scheda
request_mobile_site = Richiedi il sito per dispositivi mobili
request_desktop_site = Richiedi il sito per desktop
desktop_site = Sito per desktop
hide_toolbar = Nascondi la barra degli strumenti
text_size = Dimensione del testo

## Tabs
duplicate_tab = Duplica scheda
close_other_tabs = Chiudi le altre schede

## Notices about the profile's files
library_renewed = Non è stato possibile leggere la cronologia e i segnalibri. Il file danneggiato è stato conservato come { $file } e da ora uno nuovo conserva ciò che visiti e aggiungi ai segnalibri.
library_unkept = Non è possibile salvare la cronologia e i segnalibri: ciò che visiti e aggiungi ai segnalibri ora andrà perso alla chiusura di Wayvane.
library_damaged = Non è possibile salvare la cronologia e i segnalibri perché il loro file è danneggiato. Ciò che visiti e aggiungi ai segnalibri ora non viene conservato.
settings_reset = Non è stato possibile leggere alcune o tutte le impostazioni e le schede salvate, che sono state reimpostate. Il file illeggibile è stato conservato come { $file }.
settings_unkept = Non è possibile salvare le impostazioni: le loro modifiche e le schede aperte andranno perse alla chiusura di Wayvane.
notice_dismiss = Ignora

## A window the page was refused
window_refused = A questa pagina è stato impedito di aprire una finestra: { $address }
window_refused_open = Apri

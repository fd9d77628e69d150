# Wayvane's window chrome, français. Joined after the browser core's catalog, so no id here repeats one of its ids.

## Toolbar
back = Précédent
forward = Suivant
home = Accueil
add_bookmark = Ajouter un signet
remove_bookmark = Retirer le signet
share = Partager
show_library = Afficher la bibliothèque
show_all_tabs = Afficher tous les onglets
more = Plus
history = Historique
find_on_page = Rechercher dans la page
settings = Paramètres
show_toolbar = Afficher la barre d’outils

## Address bar
clear_text = Effacer
stop_loading = Arrêter le chargement
reload = Recharger la page
page_menu = Menu de la page
main_menu = Menu principal

## Suggestions
switch_to_tab = Aller à l’onglet · { $site }
search_with = Rechercher avec { $engine }
go_to_site = Aller sur le site
fill_in_search = Reprendre dans la recherche

## Find in page
find_placeholder = Rechercher dans la page
find_count = { $current } sur { $total }
find_none = Introuvable
find_previous = Occurrence précédente
find_next = Occurrence suivante
done = Terminé

## Web view
open_in_new_tab = Ouvrir dans un nouvel onglet
open_in_background_tab = Ouvrir dans un onglet en arrière-plan

## Sign-in
sign_in_title = Se connecter
sign_in_message = « { $host } » demande un nom et un mot de passe.
sign_in_failed = Ce nom ou ce mot de passe n’a pas été accepté.
user_name = Nom d’utilisateur
password = Mot de passe
sign_in = Se connecter

## Start page
favorites = Favoris
frequently_visited = Sites fréquents
favorites_empty = Vos signets apparaissent ici.
private_explainer = Navigation privée : les pages que vous visitez dans cet onglet restent hors de votre historique, et l’onglet est oublié quand vous le fermez.

## Menus
menu_file = Fichier
menu_edit = Édition
menu_view = Affichage
menu_history = Historique
menu_bookmarks = Signets
menu_tabs = Onglets
new_private_tab = Nouvel onglet privé
open_location = Ouvrir une adresse…
reopen_closed_tab = Rouvrir l’onglet fermé
zoom_in = Zoom avant
zoom_out = Zoom arrière
actual_size = Taille réelle
show_all_history = Afficher tout l’historique
show_bookmarks = Afficher les signets
recently_closed = Fermés récemment
no_closed_tabs = Aucun onglet fermé récemment
next_tab = Onglet suivant
previous_tab = Onglet précédent
tab_number = Onglet { $n }
last_tab = Dernier onglet
request_mobile_site = Demander le site mobile
request_desktop_site = Demander le site pour ordinateur
desktop_site = Site pour ordinateur
hide_toolbar = Masquer la barre d’outils
text_size = Taille du texte

## Tabs
duplicate_tab = Dupliquer l’onglet
close_other_tabs = Fermer les autres onglets

## Notices about the profile's files
library_renewed = Votre historique et vos signets n’ont pas pu être lus. Le fichier endommagé a été conservé sous le nom { $file }, et un nouveau fichier garde désormais ce que vous visitez et ajoutez aux signets.
library_unkept = Votre historique et vos signets ne peuvent pas être enregistrés : ce que vous visitez et ajoutez aux signets maintenant sera perdu quand vous quitterez Wayvane.
library_damaged = Votre historique et vos signets ne peuvent pas être enregistrés, car leur fichier est endommagé. Ce que vous visitez et ajoutez aux signets maintenant n’est pas conservé.
settings_reset = Certains de vos paramètres et onglets enregistrés, voire tous, n’ont pas pu être lus et ont été réinitialisés. Le fichier illisible a été conservé sous le nom { $file }.
settings_unkept = Vos paramètres ne peuvent pas être enregistrés : leurs modifications et vos onglets ouverts seront perdus quand vous quitterez Wayvane.
notice_dismiss = Ignorer

## A window the page was refused
window_refused = Cette page a été empêchée d’ouvrir une fenêtre : { $address }
window_refused_open = Ouvrir

# Wayvane, français.
app_title = Wayvane

## Tabs
new_tab = Nouvel onglet
private_tab = Onglet privé
close_tab = Fermer l’onglet
tab_count = { $n ->
    [one] 1 onglet
   *[other] { $n } onglets
}

## Address bar
address_placeholder = Rechercher avec { $engine } ou saisir une adresse
secure_connection = Connexion sécurisée
certificate_not_trusted = Certificat non approuvé

## Prompts
cancel = Annuler
open = Ouvrir
visit_anyway_title = Visiter ce site quand même ?
visit_anyway_message = L’identité de « { $host } » ne peut pas être vérifiée. Quelqu’un se fait peut-être passer pour ce site afin de voler ce que vous lui envoyez.
visit_anyway = Visiter quand même
open_app_title = Ouvrir une autre application ?
open_app_message = « { $url } » est pris en charge par une autre application.

## Error page
try_again = Réessayer
error_offline_title = Vous êtes hors ligne
error_offline_message = Vérifiez votre connexion réseau, puis réessayez.
error_host_title = Site introuvable
error_host_message = Aucun site nommé « { $host } » n’a été trouvé.
error_timeout_title = Le site a mis trop de temps
error_timeout_message = « { $host } » n’a pas répondu à temps.
error_connection_title = Connexion impossible
error_connection_message = « { $host } » a refusé la connexion.
error_certificate_title = Connexion non privée
error_certificate_message = Le certificat de « { $host } » n’est pas fiable.
error_certificate_strict_message = Le certificat de « { $host } » n’est pas fiable. Ce site n’accepte que les connexions sécurisées : il ne peut donc pas être visité quand même. C’est souvent temporaire.
error_secure_title = Échec de la connexion sécurisée
error_secure_message = Impossible d’établir une connexion sécurisée avec « { $host } ».
error_other_title = Impossible d’afficher la page
error_other_message = La page de « { $host } » n’a pas pu être chargée.
error_redirect_loop_message = « { $host } » a redirigé la page trop de fois.
error_crashed_title = Cette page ne fonctionne plus
error_crashed_message = Un problème est survenu lors de l’affichage de cette page.

## History
clear_history_prompt = Effacer l’historique :
clear_history_message = L’effacement retire de votre historique les pages que vous avez visitées.
clear_last_hour = La dernière heure
clear_today = Aujourd’hui
clear_two_days = Aujourd’hui et hier
clear_all_history = Tout l’historique

## Downloads
download_confirm = Télécharger « { $name } » ?
download = Télécharger
downloads_empty = Les fichiers que vous téléchargez apparaissent ici.
download_progress = { $received } sur { $total }
download_failed = Échec
download_canceled = Annulé
download_failed_no_space = Échec : plus d’espace libre sur l’appareil
download_interrupted = Échec : téléchargement interrompu
clear_downloads = Effacer
remove_download = Retirer de la liste

## Settings
settings_search = Recherche
search_engine = Moteur de recherche
search_custom = Personnalisé
search_custom_template = Adresse de recherche
search_custom_placeholder = https://search.example/?q=%s
search_custom_caption = L’adresse de la page de résultats, avec %s à la place de la recherche.
search_suggestions = Suggestions de recherche
search_suggestions_caption = Envoie au moteur de recherche ce que vous tapez dans la barre d’adresse, au fil de la saisie.
library_suggestions = Suggestions de Wayvane
library_suggestions_caption = Propose des pages de votre historique et de vos marque-pages pendant la saisie.
settings_browsing = Navigation
home_page = Page d’accueil
home_page_placeholder = Page de démarrage
show_frequent = Afficher les sites fréquemment visités
settings_tabs = Onglets
restore_tabs = Rouvrir les onglets de la dernière fois
address_at_top = Barre d’adresse en haut
address_at_top_caption = Sur un téléphone, affiche la barre d’adresse au-dessus de la page plutôt qu’en dessous.
open_links_background = Ouvrir les liens en arrière-plan
close_tabs = Fermer les onglets
close_tabs_manually = Manuellement
close_tabs_day = Après un jour
close_tabs_week = Après une semaine
close_tabs_month = Après un mois
settings_address_bar = Barre d’adresse
full_address = Afficher l’adresse complète du site
upgrade_https = Passer en HTTPS
upgrade_https_caption = Charge de façon sécurisée les adresses http:// saisies lorsque le site le permet.
page_zoom = Zoom de la page
settings_websites = Sites web
user_agent = Agent utilisateur
user_agent_caption = Ce que Wayvane annonce aux sites web. Les pages se rechargent quand cela change.
user_agent_default = Par défaut
user_agent_engine = Vue web intégrée
user_agent_custom = Agent utilisateur personnalisé
settings_privacy = Confidentialité
blocking = Publicités et traqueurs
blocking_level = Blocage
blocking_off = Désactivé
blocking_light = Léger
blocking_strong = Fort
blocking_aggressive = Agressif
blocking_custom = Personnalisé
blocking_caption = Léger bloque la plupart des traqueurs et certaines publicités. Fort bloque davantage de traqueurs et de publicités ; certains sites peuvent ne plus fonctionner. Agressif bloque presque tous les traqueurs et publicités ; des sites ne fonctionneront plus.
blocking_filter_lists = Listes de filtres
blocking_reload_page = Recharger la page
blocking_reload_offer = Les listes ont changé. Rechargez la page pour les utiliser.
blocking_update = Mettre à jour les listes
blocking_status_off = Le blocage est désactivé.
blocking_status_waiting = Téléchargement des listes de filtres…
blocking_status_preparing = Préparation des listes de filtres…
blocking_status_ready = { $lists ->
    [one] { $lists } liste de filtres utilisée, tenue à jour.
   *[other] { $lists } listes de filtres utilisées, tenues à jour.
}
blocking_status_kept = Impossible de télécharger { $lists }. Les listes précédentes restent utilisées.
blocking_status_failed = Impossible de télécharger les listes de filtres. Wayvane réessaiera.
blocking_unavailable = Le blocage de contenu n’est pas disponible.
blocking_document_blocking = Bloquer les pages des sites bloqués
blocking_document_blocking_caption = Les liens vers un site figurant sur une liste ne s’ouvrent pas.
blocking_same_site = Bloquer les requêtes du site lui-même
blocking_same_site_caption = Bloque les publicités qu’un site diffuse lui-même. Bloque davantage, mais plus de sites ne fonctionnent plus.
blocking_lists_general = Listes
blocking_lists_regional = Listes régionales
blocking_lists_added = Listes ajoutées
blocking_purpose_privacy = Traqueurs
blocking_purpose_ads = Publicités
blocking_purpose_cookies = Bandeaux de cookies
blocking_purpose_annoyances = Nuisances
blocking_purpose_social = Widgets sociaux
blocking_purpose_regional = Publicités régionales
blocking_purpose_security = Logiciels malveillants et arnaques
blocking_list_not_downloaded = Non téléchargée
blocking_list_failed = Échec du téléchargement
blocking_list_stale = Échec de la mise à jour ; la dernière copie est utilisée
blocking_list_updated_now = Mise à jour à l’instant
blocking_list_updated_minutes = { $n ->
    [one] Mise à jour il y a { $n } minute
   *[other] Mise à jour il y a { $n } minutes
}
blocking_list_updated_hours = { $n ->
    [one] Mise à jour il y a { $n } heure
   *[other] Mise à jour il y a { $n } heures
}
blocking_list_updated_days = { $n ->
    [one] Mise à jour il y a { $n } jour
   *[other] Mise à jour il y a { $n } jours
}
blocking_add_list_caption = Les listes au format Adblock Plus ou hosts sont prises en charge. Les règles qui exécutent des scripts ou réécrivent les pages sont comptées mais pas appliquées.
blocking_add_checking = Vérification de la liste…
blocking_add_failed = Impossible d’ajouter cette liste : { $error }
blocking_add_done = { $rules ->
    [one] « { $title } » ajoutée : { $rules } règle.
   *[other] « { $title } » ajoutée : { $rules } règles.
}
blocking_add_unsupported = { $n ->
    [one] { $n } règle ne peut pas être appliquée.
   *[other] { $n } règles ne peuvent pas être appliquées.
}
blocking_restore_preset = Rétablir un préréglage
blocking_lists_caption = Activez ou désactivez des listes pour composer votre propre niveau.
blocking_add_list = Ajouter la liste
blocking_add_list_placeholder = Adresse de la liste, commençant par https://
blocking_remove_list = Retirer
blocking_options = Options
blocking_this_site = Blocage sur ce site
blocking_site_default = Utiliser le réglage par défaut ({ $level })
actual_size_percent = Taille réelle ({ $percent } %)
blocked_count = { $n ->
    [one] { $n } élément bloqué
   *[other] { $n } éléments bloqués
}
clear_history = Effacer l’historique
clear_history_confirm = Effacer tout l’historique de navigation ? Cette action est irréversible.
clear_website_data = Effacer les données des sites
clear_website_data_caption = Supprime les cookies, les caches et les données enregistrées des sites, ce qui vous déconnecte des sites web.
clear_website_data_confirm = Supprimer tous les cookies et données des sites ? Vous serez déconnecté des sites web.
clear_website_data_failed = Données des sites non effacées
clear_website_data_failed_message = Les cookies et les données enregistrées des sites sont toujours conservés. { $error }
clear_bookmarks = Supprimer tous les marque-pages
clear_bookmarks_confirm = Supprimer tous les marque-pages ? Cette action est irréversible.
about_tagline = Un navigateur web qui sait se faire oublier.
about_privacy_policy = Politique de confidentialité

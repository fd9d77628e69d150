# Wayvane's window chrome, español. Joined after the browser core's catalog, so no id here repeats one of its ids.

## Toolbar
back = Atrás
forward = Adelante
home = Inicio
add_bookmark = Añadir marcador
remove_bookmark = Quitar marcador
share = Compartir
show_library = Mostrar biblioteca
show_all_tabs = Mostrar todas las pestañas
more = Más
history = Historial
find_on_page = Buscar en la página
settings = Ajustes
show_toolbar = Mostrar la barra de herramientas

## Address bar
clear_text = Borrar
stop_loading = Detener la carga
reload = Recargar la página
page_menu = Menú de la página
main_menu = Menú principal

## Suggestions
switch_to_tab = Ir a la pestaña · { $site }
search_with = Buscar con { $engine }
go_to_site = Ir al sitio
fill_in_search = Pasar a la búsqueda

## Find in page
find_placeholder = Buscar en la página
find_count = { $current } de { $total }
find_none = No encontrado
find_previous = Coincidencia anterior
find_next = Coincidencia siguiente
done = Hecho

## Web view
open_in_new_tab = Abrir en una pestaña nueva
open_in_background_tab = Abrir en una pestaña en segundo plano

## Sign-in
sign_in_title = Iniciar sesión
sign_in_message = «{ $host }» pide un nombre y una contraseña.
sign_in_failed = No se aceptó ese nombre o esa contraseña.
user_name = Nombre de usuario
password = Contraseña
sign_in = Iniciar sesión

## Start page
favorites = Favoritos
frequently_visited = Visitados con frecuencia
favorites_empty = Tus marcadores aparecen aquí.
private_explainer = Navegación privada: las páginas que visitas en esta pestaña no quedan en tu historial, y la pestaña se olvida al cerrarla.

## Menus
menu_file = Archivo
menu_edit = Editar
menu_view = Ver
menu_history = Historial
menu_bookmarks = Marcadores
menu_tabs = Pestañas
new_private_tab = Pestaña privada nueva
open_location = Abrir ubicación…
reopen_closed_tab = Volver a abrir la pestaña cerrada
zoom_in = Ampliar
zoom_out = Reducir
actual_size = Tamaño real
show_all_history = Mostrar todo el historial
show_bookmarks = Mostrar marcadores
recently_closed = Cerradas recientemente
no_closed_tabs = No hay pestañas cerradas recientemente
next_tab = Pestaña siguiente
previous_tab = Pestaña anterior
tab_number = Pestaña { $n }
last_tab = Última pestaña
request_mobile_site = Solicitar sitio web móvil
request_desktop_site = Solicitar sitio web de escritorio
desktop_site = Sitio de escritorio
hide_toolbar = Ocultar la barra de herramientas
text_size = Tamaño del texto

## Tabs
duplicate_tab = Duplicar pestaña
close_other_tabs = Cerrar las demás pestañas

## Notices about the profile's files
library_renewed = No se pudieron leer tu historial ni tus marcadores. El archivo dañado se conservó como { $file } y uno nuevo guarda desde ahora lo que visitas y marcas.
library_unkept = No se pueden guardar tu historial ni tus marcadores: lo que visites y marques ahora se perderá al salir de Wayvane.
library_damaged = No se pueden guardar tu historial ni tus marcadores porque su archivo está dañado. Lo que visites y marques ahora no se conserva.
settings_reset = No se pudieron leer algunos o todos tus ajustes y pestañas guardadas, y se restablecieron. El archivo ilegible se conservó como { $file }.
settings_unkept = No se pueden guardar tus ajustes: sus cambios y tus pestañas abiertas se perderán al salir de Wayvane.
notice_dismiss = Descartar

## A window the page was refused
window_refused = Se impidió que esta página abriera una ventana: { $address }
window_refused_open = Abrir

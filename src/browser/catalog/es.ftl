# Wayvane, español.
app_title = Wayvane

## Tabs
new_tab = Pestaña nueva
private_tab = Pestaña privada
close_tab = Cerrar pestaña
tab_count = { $n ->
    [one] 1 pestaña
   *[other] { $n } pestañas
}

## Address bar
address_placeholder = Busca con { $engine } o escribe una dirección
secure_connection = Conexión segura
certificate_not_trusted = Certificado no fiable

## Prompts
cancel = Cancelar
open = Abrir
visit_anyway_title = ¿Visitar este sitio de todos modos?
visit_anyway_message = No se puede verificar la identidad de «{ $host }». Alguien podría hacerse pasar por este sitio para robar lo que le envíes.
visit_anyway = Visitar de todos modos
open_app_title = ¿Abrir otra aplicación?
open_app_message = «{ $url }» lo gestiona otra aplicación.

## Error page
try_again = Reintentar
error_offline_title = Sin conexión
error_offline_message = Comprueba tu conexión de red y vuelve a intentarlo.
error_host_title = Sitio no encontrado
error_host_message = No se encontró ningún sitio llamado «{ $host }».
error_timeout_title = El sitio tardó demasiado
error_timeout_message = «{ $host }» no respondió a tiempo.
error_connection_title = No se puede conectar
error_connection_message = «{ $host }» rechazó la conexión.
error_certificate_title = La conexión no es privada
error_certificate_message = El certificado de «{ $host }» no es de confianza.
error_certificate_strict_message = El certificado de «{ $host }» no es de confianza. Este sitio solo acepta conexiones seguras, así que no se puede visitar de todos modos. Suele ser algo temporal.
error_secure_title = Falló la conexión segura
error_secure_message = No se pudo establecer una conexión segura con «{ $host }».
error_other_title = No se puede mostrar la página
error_other_message = No se pudo cargar la página de «{ $host }».
error_redirect_loop_message = «{ $host }» redirigió la página demasiadas veces.
error_crashed_title = Esta página dejó de funcionar
error_crashed_message = Algo salió mal al mostrar esta página.

## History
clear_history_prompt = Borrar el historial de:
clear_history_message = Al borrar se quitan de tu historial las páginas que visitaste.
clear_last_hour = La última hora
clear_today = Hoy
clear_two_days = Hoy y ayer
clear_all_history = Todo el historial

## Downloads
download_confirm = ¿Descargar «{ $name }»?
download = Descargar
downloads_empty = Los archivos que descargues aparecerán aquí.
download_progress = { $received } de { $total }
download_failed = Error
download_canceled = Cancelada
download_failed_no_space = Error: no queda espacio en el dispositivo
download_interrupted = Error: descarga interrumpida
clear_downloads = Limpiar
remove_download = Quitar de la lista

## Settings
settings_search = Búsqueda
search_engine = Buscador
search_custom = Personalizado
search_custom_template = Dirección de búsqueda
search_custom_placeholder = https://search.example/?q=%s
search_custom_caption = La dirección de la página de resultados, con %s donde va la búsqueda.
search_suggestions = Sugerencias de búsqueda
search_suggestions_caption = Envía al buscador lo que escribes en la barra de direcciones mientras escribes.
library_suggestions = Sugerencias de Wayvane
library_suggestions_caption = Ofrece páginas de tu historial y tus marcadores mientras escribes.
settings_browsing = Navegación
home_page = Página de inicio
home_page_placeholder = Página de inicio
show_frequent = Mostrar los sitios más visitados
settings_tabs = Pestañas
restore_tabs = Volver a abrir las pestañas de la última vez
address_at_top = Barra de direcciones arriba
address_at_top_caption = En un teléfono, muestra la barra de direcciones encima de la página en lugar de debajo.
open_links_background = Abrir enlaces en segundo plano
close_tabs = Cerrar pestañas
close_tabs_manually = Manualmente
close_tabs_day = Después de un día
close_tabs_week = Después de una semana
close_tabs_month = Después de un mes
settings_address_bar = Barra de direcciones
full_address = Mostrar la dirección completa del sitio
upgrade_https = Cambiar a HTTPS
upgrade_https_caption = Carga de forma segura las direcciones http:// escritas cuando el sitio lo permite.
page_zoom = Zoom de la página
settings_websites = Sitios web
user_agent = Agente de usuario
user_agent_caption = Lo que Wayvane dice ser a los sitios web. Las páginas se vuelven a cargar cuando cambia.
user_agent_default = Predeterminado
user_agent_engine = Vista web integrada
user_agent_custom = Agente de usuario personalizado
settings_privacy = Privacidad
blocking = Anuncios y rastreadores
blocking_level = Bloqueo
blocking_off = Desactivado
blocking_light = Ligero
blocking_strong = Fuerte
blocking_aggressive = Agresivo
blocking_custom = Personalizado
blocking_caption = Ligero bloquea la mayoría de los rastreadores y algunos anuncios. Fuerte bloquea más rastreadores y anuncios; algunos sitios podrían fallar. Agresivo bloquea casi todos los rastreadores y anuncios; habrá sitios que fallen.
blocking_filter_lists = Listas de filtros
blocking_reload_page = Recargar la página
blocking_reload_offer = Las listas cambiaron. Recarga la página para usarlas.
blocking_update = Actualizar las listas ahora
blocking_status_off = El bloqueo está desactivado.
blocking_status_waiting = Descargando las listas de filtros…
blocking_status_preparing = Preparando las listas de filtros…
blocking_status_ready = { $lists ->
    [one] Usando 1 lista de filtros, siempre actualizada.
   *[other] Usando { $lists } listas de filtros, siempre actualizadas.
}
blocking_status_kept = No se pudo descargar { $lists }. Se siguen usando las listas anteriores.
blocking_status_failed = No se pudieron descargar las listas de filtros. Wayvane lo volverá a intentar.
blocking_unavailable = El bloqueo de contenido no está disponible.
blocking_document_blocking = Bloquear las páginas de sitios bloqueados
blocking_document_blocking_caption = Los enlaces a un sitio que está en una lista no se abren.
blocking_same_site = Bloquear las peticiones del propio sitio
blocking_same_site_caption = Bloquea los anuncios que sirve el propio sitio. Bloquea más, pero fallan más sitios.
blocking_lists_general = Listas
blocking_lists_regional = Listas regionales
blocking_lists_added = Listas añadidas
blocking_purpose_privacy = Rastreadores
blocking_purpose_ads = Anuncios
blocking_purpose_cookies = Avisos de cookies
blocking_purpose_annoyances = Molestias
blocking_purpose_social = Widgets sociales
blocking_purpose_regional = Anuncios regionales
blocking_purpose_security = Malware y estafas
blocking_list_not_downloaded = Sin descargar
blocking_list_failed = Error de descarga
blocking_list_stale = Error al actualizar; se usa la última copia
blocking_list_updated_now = Actualizada hace un momento
blocking_list_updated_minutes = { $n ->
    [one] Actualizada hace 1 minuto
   *[other] Actualizada hace { $n } minutos
}
blocking_list_updated_hours = { $n ->
    [one] Actualizada hace 1 hora
   *[other] Actualizada hace { $n } horas
}
blocking_list_updated_days = { $n ->
    [one] Actualizada hace 1 día
   *[other] Actualizada hace { $n } días
}
blocking_add_list_caption = Funcionan las listas en formato Adblock Plus o hosts. Las reglas que ejecutan scripts o reescriben páginas se cuentan, pero no se aplican.
blocking_add_checking = Comprobando la lista…
blocking_add_failed = No se pudo añadir esta lista: { $error }
blocking_add_done = { $rules ->
    [one] Se añadió «{ $title }»: 1 regla.
   *[other] Se añadió «{ $title }»: { $rules } reglas.
}
blocking_add_unsupported = { $n ->
    [one] 1 regla no se puede aplicar.
   *[other] { $n } reglas no se pueden aplicar.
}
blocking_restore_preset = Restaurar ajuste predefinido
blocking_lists_caption = Active o desactive listas para crear un nivel propio.
blocking_add_list = Añadir lista
blocking_add_list_placeholder = Dirección de la lista, empezando por https://
blocking_remove_list = Quitar
blocking_options = Opciones
blocking_this_site = Bloqueo en este sitio
blocking_site_default = Usar el predeterminado ({ $level })
actual_size_percent = Tamaño real ({ $percent } %)
blocked_count = { $n ->
    [one] 1 elemento bloqueado
   *[other] { $n } elementos bloqueados
}
clear_history = Borrar el historial
clear_history_confirm = ¿Borrar todo el historial de navegación? No se puede deshacer.
clear_website_data = Borrar datos de sitios web
clear_website_data_caption = Quita cookies, cachés y datos guardados de los sitios, y cierra tus sesiones en los sitios web.
clear_website_data_confirm = ¿Quitar todas las cookies y los datos de sitios web? Se cerrarán tus sesiones en los sitios web.
clear_website_data_failed = No se borraron los datos de sitios web
clear_website_data_failed_message = Las cookies y los datos guardados de los sitios siguen ahí. { $error }
clear_bookmarks = Eliminar todos los marcadores
clear_bookmarks_confirm = ¿Eliminar todos los marcadores? No se puede deshacer.
about_tagline = Un navegador web que no estorba.
about_privacy_policy = Política de privacidad

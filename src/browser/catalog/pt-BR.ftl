# Wayvane, português do Brasil.
app_title = Wayvane

## Tabs
new_tab = Nova aba
private_tab = Aba privada
close_tab = Fechar aba
tab_count = { $n ->
    [one] 1 aba
   *[other] { $n } abas
}

## Address bar
address_placeholder = Pesquise com { $engine } ou digite um endereço
secure_connection = Conexão segura
certificate_not_trusted = Certificado não confiável

## Prompts
cancel = Cancelar
open = Abrir
visit_anyway_title = Visitar este site mesmo assim?
visit_anyway_message = Não é possível verificar a identidade de “{ $host }”. Alguém pode estar se passando por este site para roubar o que você enviar.
visit_anyway = Visitar mesmo assim
open_app_title = Abrir outro aplicativo?
open_app_message = “{ $url }” é tratado por outro aplicativo.

## Error page
try_again = Tentar novamente
error_offline_title = Você está offline
error_offline_message = Verifique sua conexão de rede e tente novamente.
error_host_title = Site não encontrado
error_host_message = Nenhum site chamado “{ $host }” foi encontrado.
error_timeout_title = O site demorou demais
error_timeout_message = “{ $host }” não respondeu a tempo.
error_connection_title = Não foi possível conectar
error_connection_message = “{ $host }” recusou a conexão.
error_certificate_title = A conexão não é particular
error_certificate_message = O certificado de “{ $host }” não é confiável.
error_certificate_strict_message = O certificado de “{ $host }” não é confiável. Este site aceita apenas conexões seguras, então não pode ser visitado mesmo assim. Isso costuma ser temporário.
error_secure_title = Falha na conexão segura
error_secure_message = Não foi possível estabelecer uma conexão segura com “{ $host }”.
error_other_title = Não é possível mostrar a página
error_other_message = A página em “{ $host }” não pôde ser carregada.
error_redirect_loop_message = “{ $host }” redirecionou a página vezes demais.
error_crashed_title = Esta página parou de funcionar
error_crashed_message = Algo deu errado ao mostrar esta página.

## History
clear_history_prompt = Limpar o histórico de:
clear_history_message = A limpeza remove do histórico as páginas que você visitou.
clear_last_hour = A última hora
clear_today = Hoje
clear_two_days = Hoje e ontem
clear_all_history = Todo o histórico

## Downloads
download_confirm = Baixar “{ $name }”?
download = Baixar
downloads_empty = Os arquivos que você baixar aparecem aqui.
download_progress = { $received } de { $total }
download_failed = Falhou
download_canceled = Cancelado
download_failed_no_space = Falhou: não há espaço livre no dispositivo
download_interrupted = Falhou: download interrompido
clear_downloads = Limpar
remove_download = Remover da lista

## Settings
settings_search = Pesquisa
search_engine = Mecanismo de pesquisa
search_custom = Personalizado
search_custom_template = Endereço de pesquisa
search_custom_placeholder = https://search.example/?q=%s
search_custom_caption = O endereço da página de resultados, com %s no lugar da pesquisa.
search_suggestions = Sugestões de pesquisa
search_suggestions_caption = Envia ao mecanismo de pesquisa o que você digita na barra de endereços enquanto digita.
library_suggestions = Sugestões do Wayvane
library_suggestions_caption = Oferece páginas do seu histórico e dos seus favoritos enquanto você digita.
settings_browsing = Navegação
home_page = Página inicial
home_page_placeholder = Página inicial
show_frequent = Mostrar sites visitados com frequência
settings_tabs = Abas
restore_tabs = Reabrir as abas da última vez
address_at_top = Barra de endereços no topo
address_at_top_caption = Em um telefone, mostra a barra de endereços acima da página em vez de abaixo.
open_links_background = Abrir links em segundo plano
close_tabs = Fechar abas
close_tabs_manually = Manualmente
close_tabs_day = Depois de um dia
close_tabs_week = Depois de uma semana
close_tabs_month = Depois de um mês
settings_address_bar = Barra de endereços
full_address = Mostrar o endereço completo do site
upgrade_https = Mudar para HTTPS
upgrade_https_caption = Carrega com segurança os endereços http:// digitados quando o site permite.
page_zoom = Zoom da página
settings_websites = Sites
user_agent = Agente de usuário
user_agent_caption = Como o Wayvane se apresenta aos sites. As páginas são recarregadas quando isso muda.
user_agent_default = Padrão
user_agent_engine = Visualização web integrada
user_agent_custom = Agente de usuário personalizado
settings_privacy = Privacidade
blocking = Anúncios e rastreadores
blocking_level = Bloqueio
blocking_off = Desativado
blocking_light = Leve
blocking_strong = Forte
blocking_aggressive = Agressivo
blocking_custom = Personalizado
blocking_caption = Leve bloqueia a maioria dos rastreadores e alguns anúncios. Forte bloqueia mais rastreadores e anúncios; alguns sites podem falhar. Agressivo bloqueia quase todos os rastreadores e anúncios; sites vão falhar.
blocking_filter_lists = Listas de filtros
blocking_reload_page = Recarregar a página
blocking_reload_offer = As listas mudaram. Recarregue a página para usá-las.
blocking_update = Atualizar as listas agora
blocking_status_off = O bloqueio está desativado.
blocking_status_waiting = Baixando as listas de filtros…
blocking_status_preparing = Preparando as listas de filtros…
blocking_status_ready = { $lists ->
    [one] Usando { $lists } lista de filtros, sempre atualizada.
   *[other] Usando { $lists } listas de filtros, sempre atualizadas.
}
blocking_status_kept = Não foi possível baixar { $lists }. As listas anteriores continuam em uso.
blocking_status_failed = Não foi possível baixar as listas de filtros. O Wayvane vai tentar de novo.
blocking_unavailable = O bloqueio de conteúdo não está disponível.
blocking_document_blocking = Bloquear páginas de sites bloqueados
blocking_document_blocking_caption = Links para um site que está em uma lista não abrem.
blocking_same_site = Bloquear as solicitações do próprio site
blocking_same_site_caption = Bloqueia anúncios que o próprio site exibe. Pega mais, mas mais sites falham.
blocking_lists_general = Listas
blocking_lists_regional = Listas regionais
blocking_lists_added = Listas adicionadas
blocking_purpose_privacy = Rastreadores
blocking_purpose_ads = Anúncios
blocking_purpose_cookies = Avisos de cookies
blocking_purpose_annoyances = Incômodos
blocking_purpose_social = Widgets sociais
blocking_purpose_regional = Anúncios regionais
blocking_purpose_security = Malware e golpes
blocking_list_not_downloaded = Não baixada
blocking_list_failed = Falha no download
blocking_list_stale = Falha na atualização; usando a última cópia
blocking_list_updated_now = Atualizada agora mesmo
blocking_list_updated_minutes = { $n ->
    [one] Atualizada há { $n } minuto
   *[other] Atualizada há { $n } minutos
}
blocking_list_updated_hours = { $n ->
    [one] Atualizada há { $n } hora
   *[other] Atualizada há { $n } horas
}
blocking_list_updated_days = { $n ->
    [one] Atualizada há { $n } dia
   *[other] Atualizada há { $n } dias
}
blocking_add_list_caption = Listas no formato Adblock Plus ou hosts funcionam. Regras que executam scripts ou reescrevem páginas são contadas, mas não aplicadas.
blocking_add_checking = Verificando a lista…
blocking_add_failed = Não foi possível adicionar esta lista: { $error }
blocking_add_done = { $rules ->
    [one] “{ $title }” adicionada: { $rules } regra.
   *[other] “{ $title }” adicionada: { $rules } regras.
}
blocking_add_unsupported = { $n ->
    [one] { $n } regra não pode ser aplicada.
   *[other] { $n } regras não podem ser aplicadas.
}
blocking_restore_preset = Restaurar predefinição
blocking_lists_caption = Ative ou desative listas para montar um nível próprio.
blocking_add_list = Adicionar lista
blocking_add_list_placeholder = Endereço da lista, começando com https://
blocking_remove_list = Remover
blocking_options = Opções
blocking_this_site = Bloqueio neste site
blocking_site_default = Usar o padrão ({ $level })
actual_size_percent = Tamanho real ({ $percent }%)
blocked_count = { $n ->
    [one] { $n } item bloqueado
   *[other] { $n } itens bloqueados
}
clear_history = Limpar o histórico
clear_history_confirm = Limpar todo o histórico de navegação? Isso não pode ser desfeito.
clear_website_data = Limpar dados de sites
clear_website_data_caption = Remove cookies, caches e dados salvos dos sites, desconectando você dos sites.
clear_website_data_confirm = Remover todos os cookies e dados de sites? Você será desconectado dos sites.
clear_website_data_failed = Dados de sites não removidos
clear_website_data_failed_message = Os cookies e os dados salvos dos sites continuam guardados. { $error }
clear_bookmarks = Excluir todos os favoritos
clear_bookmarks_confirm = Excluir todos os favoritos? Isso não pode ser desfeito.
about_tagline = Um navegador que não atrapalha.
about_privacy_policy = Política de privacidade

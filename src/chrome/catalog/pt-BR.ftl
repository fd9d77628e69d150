# Wayvane's window chrome, português do Brasil. Joined after the browser core's catalog, so no id here repeats one of its ids.

## Toolbar
back = Voltar
forward = Avançar
home = Página inicial
add_bookmark = Adicionar favorito
remove_bookmark = Remover favorito
share = Compartilhar
show_library = Mostrar biblioteca
show_all_tabs = Mostrar todas as abas
more = Mais
history = Histórico
find_on_page = Localizar na página
settings = Configurações
show_toolbar = Mostrar a barra de ferramentas

## Address bar
clear_text = Limpar
stop_loading = Parar o carregamento
reload = Recarregar a página
page_menu = Menu da página
main_menu = Menu principal

## Suggestions
switch_to_tab = Ir para a aba · { $site }
search_with = Pesquisar com { $engine }
go_to_site = Ir para o site
fill_in_search = Usar na pesquisa

## Find in page
find_placeholder = Localizar na página
find_count = { $current } de { $total }
find_none = Não encontrado
find_previous = Ocorrência anterior
find_next = Próxima ocorrência
done = Concluído

## Web view
open_in_new_tab = Abrir em nova aba
open_in_background_tab = Abrir em aba em segundo plano

## Sign-in
sign_in_title = Entrar
sign_in_message = “{ $host }” pede um nome e uma senha.
sign_in_failed = Esse nome ou essa senha não foi aceito.
user_name = Nome de usuário
password = Senha
sign_in = Entrar

## Start page
favorites = Favoritos
frequently_visited = Visitados com frequência
favorites_empty = Seus favoritos aparecem aqui.
private_explainer = Navegação privada: as páginas que você visita nesta aba ficam fora do histórico, e a aba é esquecida quando você a fecha.

## Menus
menu_file = Arquivo
menu_edit = Editar
menu_view = Exibir
menu_history = Histórico
menu_bookmarks = Favoritos
menu_tabs = Abas
new_private_tab = Nova aba privada
open_location = Abrir endereço…
reopen_closed_tab = Reabrir aba fechada
zoom_in = Ampliar
zoom_out = Reduzir
actual_size = Tamanho real
show_all_history = Mostrar todo o histórico
show_bookmarks = Mostrar favoritos
recently_closed = Fechadas recentemente
no_closed_tabs = Nenhuma aba fechada recentemente
next_tab = Próxima aba
previous_tab = Aba anterior
tab_number = Aba { $n }
last_tab = Última aba
request_mobile_site = Solicitar site para celular
request_desktop_site = Solicitar site para computador
desktop_site = Site para computador
hide_toolbar = Ocultar a barra de ferramentas
text_size = Tamanho do texto

## Tabs
duplicate_tab = Duplicar aba
close_other_tabs = Fechar as outras abas

## Notices about the profile's files
library_renewed = Não foi possível ler seu histórico e seus favoritos. O arquivo danificado foi guardado como { $file }, e um novo guarda a partir de agora o que você visita e adiciona aos favoritos.
library_unkept = Não é possível salvar seu histórico e seus favoritos: o que você visitar e adicionar aos favoritos agora será perdido quando o Wayvane for fechado.
library_damaged = Não é possível salvar seu histórico e seus favoritos porque o arquivo deles está danificado. O que você visitar e adicionar aos favoritos agora não será guardado.
settings_reset = Não foi possível ler algumas ou todas as suas configurações e abas salvas, que foram redefinidas. O arquivo ilegível foi guardado como { $file }.
settings_unkept = Não é possível salvar suas configurações: as alterações nelas e suas abas abertas serão perdidas quando o Wayvane for fechado.
notice_dismiss = Dispensar

## A window the page was refused
window_refused = Esta página foi impedida de abrir uma janela: { $address }
window_refused_open = Abrir

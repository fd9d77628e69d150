# Wayvane's window chrome, 한국어. Joined after the browser core's catalog, so no id here repeats one of its ids.

## Toolbar
back = 뒤로
forward = 앞으로
home = 홈
add_bookmark = 북마크 추가
remove_bookmark = 북마크 삭제
share = 공유
show_library = 라이브러리 보기
show_all_tabs = 모든 탭 보기
more = 더 보기
history = 기록
find_on_page = 페이지에서 찾기
settings = 설정
show_toolbar = 도구 모음 보기

## Address bar
clear_text = 지우기
stop_loading = 불러오기 중지
reload = 페이지 새로 고침
page_menu = 페이지 메뉴
main_menu = 주 메뉴

## Suggestions
switch_to_tab = 탭으로 전환 · { $site }
search_with = { $engine }에서 검색
go_to_site = 사이트로 이동
fill_in_search = 검색창에 넣기

## Find in page
find_placeholder = 페이지에서 찾기
find_count = { $current } / { $total }
find_none = 찾을 수 없음
find_previous = 이전 항목
find_next = 다음 항목
done = 완료

## Web view
open_in_new_tab = 새 탭에서 열기
open_in_background_tab = 백그라운드 탭에서 열기

## Sign-in
sign_in_title = 로그인
sign_in_message = “{ $host }”에서 이름과 비밀번호를 요청합니다.
sign_in_failed = 이름 또는 비밀번호가 받아들여지지 않았습니다.
user_name = 사용자 이름
password = 비밀번호
sign_in = 로그인

## Start page
favorites = 즐겨찾기
frequently_visited = 자주 방문한 사이트
favorites_empty = 북마크가 여기에 표시됩니다.
private_explainer = 비공개 브라우징: 이 탭에서 방문한 페이지는 기록에 남지 않으며, 탭을 닫으면 잊혀집니다.

## Menus
menu_file = 파일
menu_edit = 편집
menu_view = 보기
menu_history = 기록
menu_bookmarks = 북마크
menu_tabs = 탭
new_private_tab = 새 비공개 탭
open_location = 주소 열기…
reopen_closed_tab = 닫은 탭 다시 열기
zoom_in = 확대
zoom_out = 축소
actual_size = 실제 크기
show_all_history = 모든 기록 보기
show_bookmarks = 북마크 보기
recently_closed = 최근에 닫은 탭
no_closed_tabs = 최근에 닫은 탭 없음
next_tab = 다음 탭
previous_tab = 이전 탭
tab_number = 탭 { $n }
last_tab = 마지막 탭
request_mobile_site = 모바일 웹사이트 요청
request_desktop_site = 데스크톱 웹사이트 요청
desktop_site = 데스크톱 사이트
hide_toolbar = 도구 모음 숨기기
text_size = 글자 크기

## Tabs
duplicate_tab = 탭 복제
close_other_tabs = 다른 탭 닫기

## Notices about the profile's files
library_renewed = 기록과 북마크를 읽을 수 없습니다. 손상된 파일은 { $file }(으)로 보관했으며, 이제부터 방문하고 북마크한 내용은 새 파일에 저장됩니다.
library_unkept = 기록과 북마크를 저장할 수 없습니다. 지금 방문하고 북마크한 내용은 Wayvane을 종료하면 사라집니다.
library_damaged = 기록과 북마크 파일이 손상되어 저장할 수 없습니다. 지금 방문하고 북마크한 내용은 보관되지 않습니다.
settings_reset = 설정과 저장된 탭의 일부 또는 전부를 읽을 수 없어 초기화했습니다. 읽을 수 없는 파일은 { $file }(으)로 보관했습니다.
settings_unkept = 설정을 저장할 수 없습니다. 설정 변경 사항과 열려 있는 탭은 Wayvane을 종료하면 사라집니다.
notice_dismiss = 닫기

## A window the page was refused
window_refused = 이 페이지가 창을 여는 것을 막았습니다: { $address }
window_refused_open = 열기

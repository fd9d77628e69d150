# Wayvane, 한국어.
app_title = Wayvane

## Tabs
new_tab = 새 탭
private_tab = 비공개 탭
close_tab = 탭 닫기
tab_count = 탭 { $n }개

## Address bar
address_placeholder = { $engine }에서 검색하거나 주소 입력
secure_connection = 보안 연결
certificate_not_trusted = 신뢰할 수 없는 인증서

## Prompts
cancel = 취소
open = 열기
visit_anyway_title = 이 사이트를 계속 방문할까요?
visit_anyway_message = “{ $host }”의 신원을 확인할 수 없습니다. 누군가 이 사이트를 사칭하여 보내는 정보를 훔치려 할 수 있습니다.
visit_anyway = 계속 방문
open_app_title = 다른 앱을 열까요?
open_app_message = “{ $url }”은(는) 다른 애플리케이션에서 처리합니다.

## Error page
try_again = 다시 시도
error_offline_title = 오프라인 상태입니다
error_offline_message = 네트워크 연결을 확인한 후 다시 시도하세요.
error_host_title = 사이트를 찾을 수 없음
error_host_message = “{ $host }”(이)라는 사이트를 찾을 수 없습니다.
error_timeout_title = 사이트 응답 시간 초과
error_timeout_message = “{ $host }”이(가) 제시간에 응답하지 않았습니다.
error_connection_title = 연결할 수 없음
error_connection_message = “{ $host }”이(가) 연결을 거부했습니다.
error_certificate_title = 비공개 연결이 아님
error_certificate_message = “{ $host }”의 인증서를 신뢰할 수 없습니다.
error_certificate_strict_message = “{ $host }”의 인증서를 신뢰할 수 없습니다. 이 사이트는 보안 연결만 허용하므로 계속 방문할 수 없습니다. 대개 일시적인 문제입니다.
error_secure_title = 보안 연결 실패
error_secure_message = “{ $host }”에 보안 연결을 설정할 수 없습니다.
error_other_title = 페이지를 표시할 수 없음
error_other_message = “{ $host }”의 페이지를 불러올 수 없습니다.
error_redirect_loop_message = “{ $host }”이(가) 페이지를 너무 여러 번 리디렉션했습니다.
error_crashed_title = 이 페이지가 작동을 멈췄습니다
error_crashed_message = 이 페이지를 표시하는 중에 문제가 발생했습니다.

## History
clear_history_prompt = 기록 삭제 기간:
clear_history_message = 삭제하면 방문한 페이지가 기록에서 제거됩니다.
clear_last_hour = 지난 1시간
clear_today = 오늘
clear_two_days = 오늘과 어제
clear_all_history = 전체 기록

## Downloads
download_confirm = “{ $name }”을(를) 다운로드할까요?
download = 다운로드
downloads_empty = 다운로드한 파일이 여기에 표시됩니다.
download_progress = { $received } / { $total }
download_failed = 실패
download_canceled = 취소됨
download_failed_no_space = 실패: 기기에 남은 공간이 없음
download_interrupted = 실패: 다운로드가 중단됨
clear_downloads = 지우기
remove_download = 목록에서 제거

## Settings
settings_search = 검색
search_engine = 검색 엔진
search_custom = 사용자 지정
search_custom_template = 검색 주소
search_custom_placeholder = https://search.example/?q=%s
search_custom_caption = 검색어가 들어갈 자리에 %s를 넣은 결과 페이지 주소입니다.
search_suggestions = 검색 제안
search_suggestions_caption = 주소 표시줄에 입력하는 내용을 입력하는 동안 검색 엔진으로 보냅니다.
library_suggestions = Wayvane 제안
library_suggestions_caption = 입력하는 동안 기록과 북마크의 페이지를 제안합니다.
settings_browsing = 탐색
home_page = 홈페이지
home_page_placeholder = 시작 페이지
show_frequent = 자주 방문한 사이트 표시
settings_tabs = 탭
restore_tabs = 지난번 탭 다시 열기
address_at_top = 주소 표시줄을 위에 표시
address_at_top_caption = 휴대폰에서 주소 표시줄을 페이지 아래가 아닌 위에 표시합니다.
open_links_background = 링크를 백그라운드에서 열기
close_tabs = 탭 닫기
close_tabs_manually = 수동으로
close_tabs_day = 하루 후
close_tabs_week = 일주일 후
close_tabs_month = 한 달 후
settings_address_bar = 주소 표시줄
full_address = 웹사이트 전체 주소 표시
upgrade_https = HTTPS로 업그레이드
upgrade_https_caption = 사이트가 허용하면 입력한 http:// 주소를 안전하게 불러옵니다.
page_zoom = 페이지 확대/축소
settings_websites = 웹사이트
user_agent = 사용자 에이전트
user_agent_caption = Wayvane이 웹사이트에 알리는 정보입니다. 바뀌면 페이지를 다시 불러옵니다.
user_agent_default = 기본값
user_agent_engine = 내장 웹 뷰
user_agent_custom = 사용자 지정 사용자 에이전트
settings_privacy = 개인 정보
blocking = 광고 및 추적기
blocking_level = 차단
blocking_off = 끔
blocking_light = 약하게
blocking_strong = 강하게
blocking_aggressive = 매우 강하게
blocking_custom = 사용자 지정
blocking_caption = 약하게는 대부분의 추적기와 일부 광고를 차단합니다. 강하게는 더 많은 추적기와 광고를 차단하며 일부 사이트가 제대로 작동하지 않을 수 있습니다. 매우 강하게는 거의 모든 추적기와 광고를 차단하며 사이트가 제대로 작동하지 않습니다.
blocking_filter_lists = 필터 목록
blocking_reload_page = 페이지 새로 고침
blocking_reload_offer = 목록이 바뀌었습니다. 적용하려면 페이지를 새로 고치세요.
blocking_update = 지금 목록 업데이트
blocking_status_off = 차단이 꺼져 있습니다.
blocking_status_waiting = 필터 목록을 다운로드하는 중…
blocking_status_preparing = 필터 목록을 준비하는 중…
blocking_status_ready = 필터 목록 { $lists }개를 사용하며 최신 상태로 유지합니다.
blocking_status_kept = { $lists }을(를) 다운로드할 수 없습니다. 이전 목록을 계속 사용합니다.
blocking_status_failed = 필터 목록을 다운로드할 수 없습니다. Wayvane이 다시 시도합니다.
blocking_unavailable = 콘텐츠 차단을 사용할 수 없습니다.
blocking_document_blocking = 차단된 사이트의 페이지 차단
blocking_document_blocking_caption = 목록에 있는 사이트로 가는 링크가 열리지 않습니다.
blocking_same_site = 사이트 자체 요청 차단
blocking_same_site_caption = 사이트가 직접 제공하는 광고를 차단합니다. 더 많이 차단하지만 제대로 작동하지 않는 사이트가 늘어납니다.
blocking_lists_general = 목록
blocking_lists_regional = 지역 목록
blocking_lists_added = 추가한 목록
blocking_purpose_privacy = 추적기
blocking_purpose_ads = 광고
blocking_purpose_cookies = 쿠키 알림
blocking_purpose_annoyances = 성가신 요소
blocking_purpose_social = 소셜 위젯
blocking_purpose_regional = 지역 광고
blocking_purpose_security = 악성 코드 및 사기
blocking_list_not_downloaded = 다운로드 안 됨
blocking_list_failed = 다운로드 실패
blocking_list_stale = 업데이트 실패, 마지막 사본 사용 중
blocking_list_updated_now = 방금 업데이트됨
blocking_list_updated_minutes = { $n }분 전에 업데이트됨
blocking_list_updated_hours = { $n }시간 전에 업데이트됨
blocking_list_updated_days = { $n }일 전에 업데이트됨
blocking_add_list_caption = Adblock Plus 또는 hosts 형식의 목록을 사용할 수 있습니다. 스크립트를 실행하거나 페이지를 다시 쓰는 규칙은 개수에 포함되지만 적용되지 않습니다.
blocking_add_checking = 목록을 확인하는 중…
blocking_add_failed = 이 목록을 추가할 수 없습니다: { $error }
blocking_add_done = “{ $title }”을(를) 추가했습니다: 규칙 { $rules }개.
blocking_add_unsupported = 규칙 { $n }개는 적용할 수 없습니다.
blocking_restore_preset = 사전 설정 복원
blocking_lists_caption = 목록을 켜거나 꺼서 나만의 수준을 만드세요.
blocking_add_list = 목록 추가
blocking_add_list_placeholder = https://로 시작하는 목록 주소
blocking_remove_list = 제거
blocking_options = 옵션
blocking_this_site = 이 사이트에서 차단
blocking_site_default = 기본값 사용({ $level })
actual_size_percent = 실제 크기({ $percent }%)
blocked_count = { $n }개 항목 차단됨
clear_history = 기록 삭제
clear_history_confirm = 모든 탐색 기록을 삭제할까요? 되돌릴 수 없습니다.
clear_website_data = 웹사이트 데이터 삭제
clear_website_data_caption = 쿠키, 캐시 및 저장된 사이트 데이터를 제거하며 웹사이트에서 로그아웃됩니다.
clear_website_data_confirm = 모든 쿠키와 웹사이트 데이터를 제거할까요? 웹사이트에서 로그아웃됩니다.
clear_website_data_failed = 웹사이트 데이터를 삭제하지 못했습니다
clear_website_data_failed_message = 쿠키와 저장된 사이트 데이터가 아직 남아 있습니다. { $error }
clear_bookmarks = 모든 북마크 삭제
clear_bookmarks_confirm = 모든 북마크를 삭제할까요? 되돌릴 수 없습니다.
about_tagline = 방해하지 않는 웹 브라우저.
about_privacy_policy = 개인정보 처리방침

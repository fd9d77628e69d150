# Wayvane's window chrome, 日本語. Joined after the browser core's catalog, so no id here repeats one of its ids.

## Toolbar
back = 戻る
forward = 進む
home = ホーム
add_bookmark = ブックマークに追加
remove_bookmark = ブックマークを削除
share = 共有
show_library = ライブラリを表示
show_all_tabs = すべてのタブを表示
more = その他
history = 履歴
find_on_page = ページ内を検索
settings = 設定
show_toolbar = ツールバーを表示

## Address bar
clear_text = 消去
stop_loading = 読み込みを中止
reload = ページを再読み込み
page_menu = ページメニュー
main_menu = メインメニュー

## Suggestions
switch_to_tab = タブに切り替え · { $site }
search_with = { $engine } で検索
go_to_site = サイトへ移動
fill_in_search = 検索欄に入力

## Find in page
find_placeholder = ページ内を検索
find_count = { $current } / { $total }
find_none = 見つかりません
find_previous = 前の一致
find_next = 次の一致
done = 完了

## Web view
open_in_new_tab = 新しいタブで開く
open_in_background_tab = バックグラウンドのタブで開く

## Sign-in
sign_in_title = サインイン
sign_in_message = 「{ $host }」が名前とパスワードを求めています。
sign_in_failed = その名前またはパスワードは受け付けられませんでした。
user_name = ユーザー名
password = パスワード
sign_in = サインイン

## Start page
favorites = お気に入り
frequently_visited = よく見るサイト
favorites_empty = ブックマークはここに表示されます。
private_explainer = プライベートブラウズ: このタブで開いたページは履歴に残らず、タブを閉じると消去されます。

## Menus
menu_file = ファイル
menu_edit = 編集
menu_view = 表示
menu_history = 履歴
menu_bookmarks = ブックマーク
menu_tabs = タブ
new_private_tab = 新しいプライベートタブ
open_location = 場所を開く…
reopen_closed_tab = 閉じたタブを開き直す
zoom_in = 拡大
zoom_out = 縮小
actual_size = 実際のサイズ
show_all_history = すべての履歴を表示
show_bookmarks = ブックマークを表示
recently_closed = 最近閉じたタブ
no_closed_tabs = 最近閉じたタブはありません
next_tab = 次のタブ
previous_tab = 前のタブ
tab_number = タブ { $n }
last_tab = 最後のタブ
request_mobile_site = モバイル版サイトを表示
request_desktop_site = デスクトップ版サイトを表示
desktop_site = デスクトップ版サイト
hide_toolbar = ツールバーを隠す
text_size = 文字サイズ

## Tabs
duplicate_tab = タブを複製
close_other_tabs = 他のタブを閉じる

## Notices about the profile's files
library_renewed = 履歴とブックマークを読み込めませんでした。破損したファイルは { $file } として保存され、これからの閲覧とブックマークは新しいファイルに保存されます。
library_unkept = 履歴とブックマークを保存できません。今から閲覧したページや追加したブックマークは、Wayvane を終了すると失われます。
library_damaged = 履歴とブックマークのファイルが破損しているため、保存できません。今閲覧したページや追加したブックマークは保存されません。
settings_reset = 設定と保存されたタブの一部またはすべてを読み込めなかったため、リセットしました。読み込めなかったファイルは { $file } として保存されています。
settings_unkept = 設定を保存できません。設定の変更と開いているタブは、Wayvane を終了すると失われます。
notice_dismiss = 閉じる

## A window the page was refused
window_refused = このページがウィンドウを開くのを止めました: { $address }
window_refused_open = 開く

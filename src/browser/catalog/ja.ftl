# Wayvane、日本語。
app_title = Wayvane

## Tabs
new_tab = 新しいタブ
private_tab = プライベートタブ
close_tab = タブを閉じる
tab_count = { $n } 個のタブ

## Address bar
address_placeholder = { $engine } で検索、またはアドレスを入力
secure_connection = 安全な接続
certificate_not_trusted = 信頼されていない証明書

## Prompts
cancel = キャンセル
open = 開く
visit_anyway_title = このサイトにアクセスしますか？
visit_anyway_message = 「{ $host }」の身元を確認できません。送信した情報を盗むために、誰かがこのサイトになりすましている可能性があります。
visit_anyway = それでもアクセス
open_app_title = 別のアプリを開きますか？
open_app_message = 「{ $url }」は別のアプリケーションで開かれます。

## Error page
try_again = 再試行
error_offline_title = オフラインです
error_offline_message = ネットワーク接続を確認してから、もう一度お試しください。
error_host_title = サイトが見つかりません
error_host_message = 「{ $host }」という名前のサイトは見つかりませんでした。
error_timeout_title = サイトの応答に時間がかかりすぎました
error_timeout_message = 「{ $host }」から時間内に応答がありませんでした。
error_connection_title = 接続できません
error_connection_message = 「{ $host }」に接続を拒否されました。
error_certificate_title = 接続はプライベートではありません
error_certificate_message = 「{ $host }」の証明書は信頼されていません。
error_certificate_strict_message = 「{ $host }」の証明書は信頼されていません。このサイトは安全な接続しか受け付けないため、それでもアクセスすることはできません。多くの場合、一時的な問題です。
error_secure_title = 安全な接続に失敗しました
error_secure_message = 「{ $host }」との安全な接続を確立できませんでした。
error_other_title = ページを表示できません
error_other_message = 「{ $host }」のページを読み込めませんでした。
error_redirect_loop_message = 「{ $host }」のリダイレクトが多すぎます。
error_crashed_title = このページは動作を停止しました
error_crashed_message = このページの表示中に問題が発生しました。

## History
clear_history_prompt = 履歴を消去する期間:
clear_history_message = 消去すると、アクセスしたページが履歴から削除されます。
clear_last_hour = 過去 1 時間
clear_today = 今日
clear_two_days = 今日と昨日
clear_all_history = すべての履歴

## Downloads
download_confirm = 「{ $name }」をダウンロードしますか？
download = ダウンロード
downloads_empty = ダウンロードしたファイルはここに表示されます。
download_progress = { $received } / { $total }
download_failed = 失敗
download_canceled = キャンセル済み
download_failed_no_space = 失敗: デバイスの空き容量がありません
download_interrupted = 失敗: ダウンロードが中断されました
clear_downloads = 消去
remove_download = 一覧から削除

## Settings
settings_search = 検索
search_engine = 検索エンジン
search_custom = カスタム
search_custom_template = 検索アドレス
search_custom_placeholder = https://search.example/?q=%s
search_custom_caption = 検索結果ページのアドレス。検索語が入る位置に %s を置きます。
search_suggestions = 検索候補
search_suggestions_caption = アドレスバーに入力した内容を、入力中に検索エンジンへ送信します。
library_suggestions = Wayvane の候補
library_suggestions_caption = 入力中に履歴とブックマークからページを提案します。
settings_browsing = ブラウジング
home_page = ホームページ
home_page_placeholder = スタートページ
show_frequent = よく見るサイトを表示
settings_tabs = タブ
restore_tabs = 前回のタブを再び開く
address_at_top = アドレスバーを上部に表示
address_at_top_caption = スマートフォンで、アドレスバーをページの下ではなく上に表示します。
open_links_background = リンクをバックグラウンドで開く
close_tabs = タブを閉じる
close_tabs_manually = 手動
close_tabs_day = 1 日後
close_tabs_week = 1 週間後
close_tabs_month = 1 か月後
settings_address_bar = アドレスバー
full_address = ウェブサイトの完全なアドレスを表示
upgrade_https = HTTPS にアップグレード
upgrade_https_caption = サイトが対応していれば、入力した http:// アドレスを安全に読み込みます。
page_zoom = ページの拡大率
settings_websites = ウェブサイト
user_agent = ユーザーエージェント
user_agent_caption = Wayvane がウェブサイトに名乗る内容です。変更するとページが再読み込みされます。
user_agent_default = デフォルト
user_agent_engine = 組み込みウェブビュー
user_agent_custom = カスタムユーザーエージェント
settings_privacy = プライバシー
blocking = 広告とトラッカー
blocking_level = ブロック
blocking_off = オフ
blocking_light = 弱
blocking_strong = 強
blocking_aggressive = 最強
blocking_custom = カスタム
blocking_caption = 弱はほとんどのトラッカーと一部の広告をブロックします。強はより多くのトラッカーと広告をブロックし、一部のサイトが正しく動作しない場合があります。最強はほぼすべてのトラッカーと広告をブロックし、サイトが正しく動作しなくなります。
blocking_filter_lists = フィルターリスト
blocking_reload_page = ページを再読み込み
blocking_reload_offer = リストが変更されました。使用するにはページを再読み込みしてください。
blocking_update = 今すぐリストを更新
blocking_status_off = ブロックはオフです。
blocking_status_waiting = フィルターリストをダウンロードしています…
blocking_status_preparing = フィルターリストを準備しています…
blocking_status_ready = { $lists } 個のフィルターリストを使用中です。常に最新の状態に保たれます。
blocking_status_kept = { $lists } をダウンロードできませんでした。以前のリストを引き続き使用します。
blocking_status_failed = フィルターリストをダウンロードできませんでした。Wayvane が再試行します。
blocking_unavailable = コンテンツブロックは利用できません。
blocking_document_blocking = ブロック対象サイトのページをブロック
blocking_document_blocking_caption = リストにあるサイトへのリンクは開きません。
blocking_same_site = サイト自身のリクエストをブロック
blocking_same_site_caption = サイト自身が配信する広告をブロックします。より多くブロックできますが、正しく動作しないサイトが増えます。
blocking_lists_general = リスト
blocking_lists_regional = 地域別リスト
blocking_lists_added = 追加したリスト
blocking_purpose_privacy = トラッカー
blocking_purpose_ads = 広告
blocking_purpose_cookies = Cookie の通知
blocking_purpose_annoyances = 迷惑な要素
blocking_purpose_social = ソーシャルウィジェット
blocking_purpose_regional = 地域別の広告
blocking_purpose_security = マルウェアと詐欺
blocking_list_not_downloaded = 未ダウンロード
blocking_list_failed = ダウンロードに失敗しました
blocking_list_stale = 更新に失敗しました。前回のコピーを使用しています
blocking_list_updated_now = たった今更新
blocking_list_updated_minutes = { $n } 分前に更新
blocking_list_updated_hours = { $n } 時間前に更新
blocking_list_updated_days = { $n } 日前に更新
blocking_add_list_caption = Adblock Plus 形式または hosts 形式のリストが使えます。スクリプトを実行するルールやページを書き換えるルールは、数えられますが適用されません。
blocking_add_checking = リストを確認しています…
blocking_add_failed = このリストを追加できませんでした: { $error }
blocking_add_done = 「{ $title }」を追加しました: { $rules } 個のルール。
blocking_add_unsupported = { $n } 個のルールは適用できません。
blocking_restore_preset = プリセットに戻す
blocking_lists_caption = リストをオン・オフして、独自のレベルを作れます。
blocking_add_list = リストを追加
blocking_add_list_placeholder = リストのアドレス（https:// で始まる）
blocking_remove_list = 削除
blocking_options = オプション
blocking_this_site = このサイトでのブロック
blocking_site_default = 既定を使用（{ $level }）
actual_size_percent = 実際のサイズ（{ $percent }%）
blocked_count = { $n } 件をブロック
clear_history = 履歴を消去
clear_history_confirm = 閲覧履歴をすべて消去しますか？この操作は元に戻せません。
clear_website_data = ウェブサイトデータを消去
clear_website_data_caption = Cookie、キャッシュ、保存されたサイトデータを削除し、ウェブサイトからサインアウトします。
clear_website_data_confirm = すべての Cookie とウェブサイトデータを削除しますか？ウェブサイトからサインアウトされます。
clear_website_data_failed = ウェブサイトデータを消去できませんでした
clear_website_data_failed_message = Cookie と保存されたサイトデータは残っています。{ $error }
clear_bookmarks = すべてのブックマークを削除
clear_bookmarks_confirm = すべてのブックマークを削除しますか？この操作は元に戻せません。
about_tagline = 邪魔をしないウェブブラウザー。
about_privacy_policy = プライバシーポリシー

# Wayvane，简体中文。
app_title = Wayvane

## Tabs
new_tab = 新标签页
private_tab = 隐私标签页
close_tab = 关闭标签页
tab_count = { $n } 个标签页

## Address bar
address_placeholder = 使用 { $engine } 搜索或输入地址
secure_connection = 安全连接
certificate_not_trusted = 证书不受信任

## Prompts
cancel = 取消
open = 打开
visit_anyway_title = 仍要访问此网站吗？
visit_anyway_message = 无法验证“{ $host }”的身份。可能有人冒充此网站，以窃取您发送的信息。
visit_anyway = 仍要访问
open_app_title = 打开其他应用？
open_app_message = “{ $url }”由其他应用程序处理。

## Error page
try_again = 重试
error_offline_title = 您已离线
error_offline_message = 请检查网络连接，然后重试。
error_host_title = 找不到网站
error_host_message = 找不到名为“{ $host }”的网站。
error_timeout_title = 网站响应时间过长
error_timeout_message = “{ $host }”未能及时响应。
error_connection_title = 无法连接
error_connection_message = “{ $host }”拒绝了连接。
error_certificate_title = 连接不是私密连接
error_certificate_message = “{ $host }”的证书不受信任。
error_certificate_strict_message = “{ $host }”的证书不受信任。此网站仅接受安全连接，因此无法继续访问。这种情况通常是暂时的。
error_secure_title = 安全连接失败
error_secure_message = 无法与“{ $host }”建立安全连接。
error_other_title = 无法显示此页面
error_other_message = 无法加载“{ $host }”上的页面。
error_redirect_loop_message = “{ $host }”重定向次数过多。
error_crashed_title = 此页面已停止工作
error_crashed_message = 显示此页面时出错。

## History
clear_history_prompt = 清除以下时间段的历史记录：
clear_history_message = 清除会从历史记录中移除您访问过的页面。
clear_last_hour = 过去一小时
clear_today = 今天
clear_two_days = 今天和昨天
clear_all_history = 全部历史记录

## Downloads
download_confirm = 下载“{ $name }”？
download = 下载
downloads_empty = 您下载的文件会显示在这里。
download_progress = { $received }，共 { $total }
download_failed = 失败
download_canceled = 已取消
download_failed_no_space = 失败：设备空间已满
download_interrupted = 失败：下载已中断
clear_downloads = 清除
remove_download = 从列表中移除

## Settings
settings_search = 搜索
search_engine = 搜索引擎
search_custom = 自定义
search_custom_template = 搜索地址
search_custom_placeholder = https://search.example/?q=%s
search_custom_caption = 结果页面的地址，用 %s 表示搜索内容的位置。
search_suggestions = 搜索建议
search_suggestions_caption = 在您输入时，将地址栏中输入的内容发送给搜索引擎。
library_suggestions = Wayvane 建议
library_suggestions_caption = 在您输入时推荐历史记录和书签中的页面。
settings_browsing = 浏览
home_page = 主页
home_page_placeholder = 起始页
show_frequent = 显示常访问的网站
settings_tabs = 标签页
restore_tabs = 重新打开上次的标签页
address_at_top = 地址栏置顶
address_at_top_caption = 在手机上，将地址栏显示在页面上方而不是下方。
open_links_background = 在后台打开链接
close_tabs = 关闭标签页
close_tabs_manually = 手动
close_tabs_day = 一天后
close_tabs_week = 一周后
close_tabs_month = 一个月后
settings_address_bar = 地址栏
full_address = 显示完整网址
upgrade_https = 升级到 HTTPS
upgrade_https_caption = 在网站允许时，以安全方式加载输入的 http:// 地址。
page_zoom = 页面缩放
settings_websites = 网站
user_agent = 用户代理
user_agent_caption = Wayvane 向网站声明的身份。更改后页面会重新加载。
user_agent_default = 默认
user_agent_engine = 内嵌网页视图
user_agent_custom = 自定义用户代理
settings_privacy = 隐私
blocking = 广告和跟踪器
blocking_level = 拦截
blocking_off = 关闭
blocking_light = 轻度
blocking_strong = 强力
blocking_aggressive = 激进
blocking_custom = 自定义
blocking_caption = 轻度会拦截大多数跟踪器和部分广告。强力会拦截更多跟踪器和广告，部分网站可能无法正常工作。激进会拦截几乎所有跟踪器和广告，网站将无法正常工作。
blocking_filter_lists = 过滤列表
blocking_reload_page = 重新加载页面
blocking_reload_offer = 列表已更改。重新加载页面以使用它们。
blocking_update = 立即更新列表
blocking_status_off = 拦截已关闭。
blocking_status_waiting = 正在下载过滤列表…
blocking_status_preparing = 正在准备过滤列表…
blocking_status_ready = 正在使用 { $lists } 个过滤列表，并保持更新。
blocking_status_kept = 无法下载 { $lists }。将继续使用之前的列表。
blocking_status_failed = 无法下载过滤列表。Wayvane 会再试一次。
blocking_unavailable = 内容拦截不可用。
blocking_document_blocking = 拦截被拦截网站上的页面
blocking_document_blocking_caption = 指向列表中网站的链接不会打开。
blocking_same_site = 拦截网站自身的请求
blocking_same_site_caption = 拦截网站自己投放的广告。拦截得更多，但更多网站会无法正常工作。
blocking_lists_general = 列表
blocking_lists_regional = 地区列表
blocking_lists_added = 已添加的列表
blocking_purpose_privacy = 跟踪器
blocking_purpose_ads = 广告
blocking_purpose_cookies = Cookie 提示
blocking_purpose_annoyances = 干扰元素
blocking_purpose_social = 社交小组件
blocking_purpose_regional = 地区广告
blocking_purpose_security = 恶意软件和诈骗
blocking_list_not_downloaded = 未下载
blocking_list_failed = 下载失败
blocking_list_stale = 更新失败；正在使用上一份副本
blocking_list_updated_now = 刚刚更新
blocking_list_updated_minutes = { $n } 分钟前更新
blocking_list_updated_hours = { $n } 小时前更新
blocking_list_updated_days = { $n } 天前更新
blocking_add_list_caption = 支持 Adblock Plus 或 hosts 格式的列表。运行脚本或改写页面的规则会被计数，但不会应用。
blocking_add_checking = 正在检查列表…
blocking_add_failed = 无法添加此列表：{ $error }
blocking_add_done = 已添加“{ $title }”：{ $rules } 条规则。
blocking_add_unsupported = { $n } 条规则无法应用。
blocking_restore_preset = 恢复预设
blocking_lists_caption = 开启或关闭列表，组成您自己的级别。
blocking_add_list = 添加列表
blocking_add_list_placeholder = 列表地址，以 https:// 开头
blocking_remove_list = 移除
blocking_options = 选项
blocking_this_site = 此网站上的拦截
blocking_site_default = 使用默认（{ $level }）
actual_size_percent = 实际大小（{ $percent }%）
blocked_count = 已拦截 { $n } 项
clear_history = 清除历史记录
clear_history_confirm = 清除全部浏览历史记录？此操作无法撤销。
clear_website_data = 清除网站数据
clear_website_data_caption = 移除 Cookie、缓存和已保存的网站数据，并退出网站的登录。
clear_website_data_confirm = 移除所有 Cookie 和网站数据？您将退出网站的登录。
clear_website_data_failed = 未能清除网站数据
clear_website_data_failed_message = Cookie 和已保存的网站数据仍然保留。{ $error }
clear_bookmarks = 删除所有书签
clear_bookmarks_confirm = 删除所有书签？此操作无法撤销。
about_tagline = 不碍事的网页浏览器。
about_privacy_policy = 隐私政策

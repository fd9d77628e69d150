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
error_secure_title = 安全连接失败
error_secure_message = 无法与“{ $host }”建立安全连接。
error_other_title = 无法显示此页面
error_other_message = 无法加载“{ $host }”上的页面。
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
clear_history = 清除历史记录
clear_history_confirm = 清除全部浏览历史记录？此操作无法撤销。
clear_website_data = 清除网站数据
clear_website_data_caption = 移除 Cookie、缓存和已保存的网站数据，并退出网站的登录。
clear_website_data_confirm = 移除所有 Cookie 和网站数据？您将退出网站的登录。
clear_bookmarks = 删除所有书签
clear_bookmarks_confirm = 删除所有书签？此操作无法撤销。
about_tagline = 不碍事的网页浏览器。
about_privacy_policy = 隐私政策

# Wayvane's window chrome, 简体中文. Joined after the browser core's catalog, so no id here repeats one of its ids.

## Toolbar
back = 后退
forward = 前进
home = 主页
add_bookmark = 添加书签
remove_bookmark = 移除书签
share = 分享
show_library = 显示资料库
show_all_tabs = 显示所有标签页
more = 更多
history = 历史记录
find_on_page = 在页面中查找
settings = 设置
show_toolbar = 显示工具栏

## Address bar
clear_text = 清除
stop_loading = 停止加载
reload = 重新加载页面
page_menu = 页面菜单
main_menu = 主菜单

## Suggestions
switch_to_tab = 切换到标签页 · { $site }
search_with = 使用 { $engine } 搜索
go_to_site = 转到网站
fill_in_search = 填入搜索

## Find in page
find_placeholder = 在页面中查找
find_count = { $current }/{ $total }
find_none = 未找到
find_previous = 上一个匹配项
find_next = 下一个匹配项
done = 完成

## Web view
open_in_new_tab = 在新标签页中打开
open_in_background_tab = 在后台标签页中打开

## Sign-in
sign_in_title = 登录
sign_in_message = “{ $host }”要求输入用户名和密码。
sign_in_failed = 该用户名或密码未被接受。
user_name = 用户名
password = 密码
sign_in = 登录

## Start page
favorites = 收藏
frequently_visited = 经常访问
favorites_empty = 您的书签会显示在这里。
private_explainer = 隐私浏览：您在此标签页中访问的页面不会记入历史记录，关闭标签页后它也会被忘记。

## Menus
menu_file = 文件
menu_edit = 编辑
menu_view = 显示
menu_history = 历史记录
menu_bookmarks = 书签
menu_tabs = 标签页
new_private_tab = 新建隐私标签页
open_location = 打开地址…
reopen_closed_tab = 重新打开关闭的标签页
zoom_in = 放大
zoom_out = 缩小
actual_size = 实际大小
show_all_history = 显示全部历史记录
show_bookmarks = 显示书签
recently_closed = 最近关闭
no_closed_tabs = 没有最近关闭的标签页
next_tab = 下一个标签页
previous_tab = 上一个标签页
tab_number = 标签页 { $n }
last_tab = 最后一个标签页
request_mobile_site = 请求移动版网站
request_desktop_site = 请求桌面版网站
desktop_site = 桌面版网站
hide_toolbar = 隐藏工具栏
text_size = 文字大小

## Tabs
duplicate_tab = 复制标签页
close_other_tabs = 关闭其他标签页

## Notices about the profile's files
library_renewed = 无法读取您的历史记录和书签。已损坏的文件已保留为 { $file }，从现在起您访问的页面和添加的书签将保存在新文件中。
library_unkept = 无法保存您的历史记录和书签：您现在访问的页面和添加的书签将在退出 Wayvane 时丢失。
library_damaged = 您的历史记录和书签文件已损坏，无法保存。您现在访问的页面和添加的书签不会被保留。
settings_reset = 无法读取您的部分或全部设置和已保存的标签页，它们已被重置。无法读取的文件已保留为 { $file }。
settings_unkept = 无法保存您的设置：对设置的更改和您打开的标签页将在退出 Wayvane 时丢失。
notice_dismiss = 忽略

## A window the page was refused
window_refused = 已阻止此页面打开窗口：{ $address }
window_refused_open = 打开

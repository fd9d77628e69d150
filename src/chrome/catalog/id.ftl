# Wayvane's window chrome, Bahasa Indonesia. Joined after the browser core's catalog, so no id here repeats one of its ids.

## Toolbar
back = Kembali
forward = Maju
home = Beranda
add_bookmark = Tambahkan Markah
remove_bookmark = Hapus Markah
share = Bagikan
show_library = Tampilkan Pustaka
show_all_tabs = Tampilkan Semua Tab
more = Lainnya
history = Riwayat
find_on_page = Cari di Halaman
settings = Pengaturan
show_toolbar = Tampilkan Bilah Alat

## Address bar
clear_text = Bersihkan
stop_loading = Hentikan Pemuatan
reload = Muat Ulang Halaman
page_menu = Menu Halaman
main_menu = Menu Utama

## Suggestions
switch_to_tab = Beralih ke tab · { $site }
search_with = Cari dengan { $engine }
go_to_site = Buka situs
fill_in_search = Masukkan ke pencarian

## Find in page
find_placeholder = Cari di halaman
find_count = { $current } dari { $total }
find_none = Tidak ditemukan
find_previous = Kecocokan Sebelumnya
find_next = Kecocokan Berikutnya
done = Selesai

## Web view
open_in_new_tab = Buka di Tab Baru
open_in_background_tab = Buka di Tab Latar Belakang

## Sign-in
sign_in_title = Masuk
sign_in_message = “{ $host }” meminta nama dan kata sandi.
sign_in_failed = Nama atau kata sandi itu tidak diterima.
user_name = Nama Pengguna
password = Kata Sandi
sign_in = Masuk

## Start page
favorites = Favorit
frequently_visited = Sering Dikunjungi
favorites_empty = Markah Anda muncul di sini.
private_explainer = Penjelajahan pribadi: halaman yang Anda kunjungi di tab ini tidak masuk riwayat, dan tab ini dilupakan saat Anda menutupnya.

## Menus
menu_file = Berkas
menu_edit = Sunting
menu_view = Tampilan
menu_history = Riwayat
menu_bookmarks = Markah
menu_tabs = Tab
new_private_tab = Tab Pribadi Baru
open_location = Buka Alamat…
reopen_closed_tab = Buka Lagi Tab yang Ditutup
zoom_in = Perbesar
zoom_out = Perkecil
actual_size = Ukuran Sebenarnya
show_all_history = Tampilkan Semua Riwayat
show_bookmarks = Tampilkan Markah
recently_closed = Baru Ditutup
no_closed_tabs = Tidak Ada Tab yang Baru Ditutup
next_tab = Tab Berikutnya
previous_tab = Tab Sebelumnya
tab_number = Tab { $n }
last_tab = Tab Terakhir
request_mobile_site = Minta Situs Seluler
request_desktop_site = Minta Situs Desktop
desktop_site = Situs desktop
hide_toolbar = Sembunyikan Bilah Alat
text_size = Ukuran Teks

## Tabs
duplicate_tab = Gandakan Tab
close_other_tabs = Tutup Tab Lain

## Notices about the profile's files
library_renewed = Riwayat dan markah Anda tidak dapat dibaca. Berkas yang rusak disimpan sebagai { $file }, dan berkas baru menyimpan apa yang Anda kunjungi dan tandai mulai sekarang.
library_unkept = Riwayat dan markah Anda tidak dapat disimpan: apa yang Anda kunjungi dan tandai sekarang akan hilang saat Wayvane ditutup.
library_damaged = Riwayat dan markah Anda tidak dapat disimpan karena berkasnya rusak. Apa yang Anda kunjungi dan tandai sekarang tidak disimpan.
settings_reset = Sebagian atau semua pengaturan dan tab tersimpan Anda tidak dapat dibaca dan telah diatur ulang. Berkas yang tidak terbaca disimpan sebagai { $file }.
settings_unkept = Pengaturan Anda tidak dapat disimpan: perubahannya dan tab yang terbuka akan hilang saat Wayvane ditutup.
notice_dismiss = Tutup

## A window the page was refused
window_refused = Halaman ini dicegah membuka jendela: { $address }
window_refused_open = Buka

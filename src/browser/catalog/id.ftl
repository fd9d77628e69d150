# Wayvane, Bahasa Indonesia.
app_title = Wayvane

## Tabs
new_tab = Tab Baru
private_tab = Tab Pribadi
close_tab = Tutup Tab
tab_count = { $n } Tab

## Address bar
address_placeholder = Cari dengan { $engine } atau masukkan alamat
secure_connection = Koneksi aman
certificate_not_trusted = Sertifikat tidak tepercaya

## Prompts
cancel = Batal
open = Buka
visit_anyway_title = Tetap Kunjungi Situs Ini?
visit_anyway_message = Identitas “{ $host }” tidak dapat diverifikasi. Seseorang mungkin menyamar sebagai situs ini untuk mencuri apa yang Anda kirim.
visit_anyway = Tetap Kunjungi
open_app_title = Buka Aplikasi Lain?
open_app_message = “{ $url }” ditangani oleh aplikasi lain.

## Error page
try_again = Coba Lagi
error_offline_title = Anda Sedang Luring
error_offline_message = Periksa koneksi jaringan Anda, lalu coba lagi.
error_host_title = Situs Tidak Ditemukan
error_host_message = Tidak ada situs bernama “{ $host }” yang ditemukan.
error_timeout_title = Situs Terlalu Lama Merespons
error_timeout_message = “{ $host }” tidak menjawab tepat waktu.
error_connection_title = Tidak Dapat Terhubung
error_connection_message = “{ $host }” menolak koneksi.
error_certificate_title = Koneksi Tidak Pribadi
error_certificate_message = Sertifikat “{ $host }” tidak tepercaya.
error_certificate_strict_message = Sertifikat “{ $host }” tidak tepercaya. Situs ini hanya menerima koneksi aman, jadi tidak dapat tetap dikunjungi. Biasanya ini hanya sementara.
error_secure_title = Koneksi Aman Gagal
error_secure_message = Koneksi aman ke “{ $host }” tidak dapat dibuat.
error_other_title = Halaman Tidak Dapat Ditampilkan
error_other_message = Halaman di “{ $host }” tidak dapat dimuat.
error_redirect_loop_message = “{ $host }” terlalu sering mengalihkan halaman.
error_crashed_title = Halaman Ini Berhenti Bekerja
error_crashed_message = Terjadi kesalahan saat menampilkan halaman ini.

## History
clear_history_prompt = Hapus riwayat dari:
clear_history_message = Menghapus akan membuang halaman yang Anda kunjungi dari riwayat.
clear_last_hour = Satu Jam Terakhir
clear_today = Hari Ini
clear_two_days = Hari Ini dan Kemarin
clear_all_history = Semua Riwayat

## Downloads
download_confirm = Unduh “{ $name }”?
download = Unduh
downloads_empty = Berkas yang Anda unduh muncul di sini.
download_progress = { $received } dari { $total }
download_failed = Gagal
download_canceled = Dibatalkan
download_failed_no_space = Gagal: ruang di perangkat sudah habis
download_interrupted = Gagal: unduhan terputus
clear_downloads = Bersihkan
remove_download = Hapus dari Daftar

## Settings
settings_search = Pencarian
search_engine = Mesin pencari
search_custom = Khusus
search_custom_template = Alamat pencarian
search_custom_placeholder = https://search.example/?q=%s
search_custom_caption = Alamat halaman hasil, dengan %s di tempat kata pencarian.
search_suggestions = Saran pencarian
search_suggestions_caption = Mengirim apa yang Anda ketik di bilah alamat ke mesin pencari saat Anda mengetik.
library_suggestions = Saran Wayvane
library_suggestions_caption = Menawarkan halaman dari riwayat dan markah Anda saat Anda mengetik.
settings_browsing = Penjelajahan
home_page = Beranda
home_page_placeholder = Halaman awal
show_frequent = Tampilkan situs yang sering dikunjungi
settings_tabs = Tab
restore_tabs = Buka kembali tab dari sesi terakhir
address_at_top = Bilah alamat di atas
address_at_top_caption = Di ponsel, menampilkan bilah alamat di atas halaman, bukan di bawahnya.
open_links_background = Buka tautan di latar belakang
close_tabs = Tutup tab
close_tabs_manually = Secara Manual
close_tabs_day = Setelah Satu Hari
close_tabs_week = Setelah Satu Minggu
close_tabs_month = Setelah Satu Bulan
settings_address_bar = Bilah Alamat
full_address = Tampilkan alamat situs lengkap
upgrade_https = Tingkatkan ke HTTPS
upgrade_https_caption = Memuat alamat http:// yang diketik secara aman jika situs mengizinkan.
page_zoom = Perbesaran halaman
settings_websites = Situs Web
user_agent = Agen Pengguna
user_agent_caption = Cara Wayvane memperkenalkan diri ke situs web. Halaman dimuat ulang saat ini berubah.
user_agent_default = Bawaan
user_agent_engine = Tampilan Web Tertanam
user_agent_custom = Agen Pengguna Khusus
settings_privacy = Privasi
blocking = Iklan dan Pelacak
blocking_level = Pemblokiran
blocking_off = Mati
blocking_light = Ringan
blocking_strong = Kuat
blocking_aggressive = Agresif
blocking_custom = Khusus
blocking_caption = Ringan memblokir sebagian besar pelacak dan beberapa iklan. Kuat memblokir lebih banyak pelacak dan iklan; beberapa situs mungkin rusak. Agresif memblokir hampir semua pelacak dan iklan; situs akan rusak.
blocking_filter_lists = Daftar Filter
blocking_reload_page = Muat Ulang Halaman
blocking_reload_offer = Daftar telah berubah. Muat ulang halaman untuk menggunakannya.
blocking_update = Perbarui Daftar Sekarang
blocking_status_off = Pemblokiran mati.
blocking_status_waiting = Mengunduh daftar filter…
blocking_status_preparing = Menyiapkan daftar filter…
blocking_status_ready = Menggunakan { $lists } daftar filter, selalu diperbarui.
blocking_status_kept = Tidak dapat mengunduh { $lists }. Daftar sebelumnya tetap digunakan.
blocking_status_failed = Tidak dapat mengunduh daftar filter. Wayvane akan mencoba lagi.
blocking_unavailable = Pemblokiran konten tidak tersedia.
blocking_document_blocking = Blokir halaman di situs yang diblokir
blocking_document_blocking_caption = Tautan ke situs yang ada di daftar tidak dibuka.
blocking_same_site = Blokir permintaan situs itu sendiri
blocking_same_site_caption = Memblokir iklan yang disajikan situs itu sendiri. Lebih banyak yang terblokir, tetapi lebih banyak situs rusak.
blocking_lists_general = Daftar
blocking_lists_regional = Daftar Regional
blocking_lists_added = Daftar yang Ditambahkan
blocking_purpose_privacy = Pelacak
blocking_purpose_ads = Iklan
blocking_purpose_cookies = Pemberitahuan cookie
blocking_purpose_annoyances = Gangguan
blocking_purpose_social = Widget media sosial
blocking_purpose_regional = Iklan regional
blocking_purpose_security = Malware dan penipuan
blocking_list_not_downloaded = Belum diunduh
blocking_list_failed = Unduhan gagal
blocking_list_stale = Pembaruan gagal; menggunakan salinan terakhir
blocking_list_updated_now = Baru saja diperbarui
blocking_list_updated_minutes = Diperbarui { $n } menit yang lalu
blocking_list_updated_hours = Diperbarui { $n } jam yang lalu
blocking_list_updated_days = Diperbarui { $n } hari yang lalu
blocking_add_list_caption = Daftar dalam format Adblock Plus atau hosts dapat digunakan. Aturan yang menjalankan skrip atau menulis ulang halaman dihitung tetapi tidak diterapkan.
blocking_add_checking = Memeriksa daftar…
blocking_add_failed = Tidak dapat menambahkan daftar ini: { $error }
blocking_add_done = “{ $title }” ditambahkan: { $rules } aturan.
blocking_add_unsupported = { $n } aturan tidak dapat diterapkan.
blocking_restore_preset = Pulihkan Prasetel
blocking_lists_caption = Nyalakan atau matikan daftar untuk menyusun tingkat Anda sendiri.
blocking_add_list = Tambahkan Daftar
blocking_add_list_placeholder = Alamat daftar, diawali dengan https://
blocking_remove_list = Hapus
blocking_options = Opsi
blocking_this_site = Pemblokiran di Situs Ini
blocking_site_default = Gunakan Bawaan ({ $level })
actual_size_percent = Ukuran Sebenarnya ({ $percent }%)
blocked_count = { $n } item diblokir
clear_history = Hapus Riwayat
clear_history_confirm = Hapus semua riwayat penjelajahan? Tindakan ini tidak dapat dibatalkan.
clear_website_data = Hapus Data Situs Web
clear_website_data_caption = Menghapus kuki, tembolok, dan data situs yang tersimpan, sehingga Anda keluar dari situs web.
clear_website_data_confirm = Hapus semua kuki dan data situs web? Anda akan keluar dari situs web.
clear_website_data_failed = Data Situs Web Tidak Terhapus
clear_website_data_failed_message = Kuki dan data situs yang tersimpan masih ada. { $error }
clear_bookmarks = Hapus Semua Markah
clear_bookmarks_confirm = Hapus setiap markah? Tindakan ini tidak dapat dibatalkan.
about_tagline = Peramban web yang tidak menghalangi.
about_privacy_policy = Kebijakan Privasi

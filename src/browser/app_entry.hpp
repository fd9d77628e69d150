// The browser's side of the program entry: its application descriptor, its thirteen message catalogs, and the
// start-up steps that must run before the framework's run function starts the toolkit (the system's locales, the
// navigation hook, localization, the application's localized name). Nothing here builds a window or touches the
// toolkit; the browser itself starts when the first window's root is built.
#pragma once

#include "qel_localization/catalog.hpp"
#include "qel_spec/window_spec.hpp"

#include <span>
#include <string>
#include <string_view>

namespace qelapp::browser {

inline constexpr std::string_view app_version = "2.0.0";
inline constexpr std::string_view app_default_locale = "en";

// The browser's catalogs compiled into the program, one per locale in this order: ar, de, en, es, fr, hi, id, it, ja,
// ko, pt-BR, ru, zh-CN. Every one defines the same messages; the window chrome's messages join them per locale.
std::span<const qel_localization::CatalogEntry> browser_catalogs();

// The framework's defaults with the browser's version, locales, catalogs, title callback and window sizes.
qel_spec::WindowSpec browser_app_spec();

// `app_title` in the current locale.
std::string app_title_callback();

// The program runs under one application id, the one its folders, preference file and launcher entry are named
// after: unless QEL_APP_ID names another (present, UTF-8, not empty), it is set to the built-in id, which the toolkit
// then gives the desktop application, its windows' class and the program's name. Web data an earlier run kept under
// the folder of the old program name "qel" moves to the id's folder, where the web views now look for it. Call first
// in the program's main, before any thread starts.
void adopt_application_id();

// Runs after the renderers are collected and before the run function, in this order: registers the system's
// preferred locales, installs the default navigation hook unless one is installed, installs localization with the
// descriptor's default locale and catalogs, names the application with the title callback's text, registers the
// web views' evaluator for the automation harness and installs the program's table of declared element ids.
void prepare_application(qel_spec::WindowSpec& spec);

} // namespace qelapp::browser

// Precompiled for every translation unit of the toolkit that includes GTK or libadwaita.
#pragma once

#include <adwaita.h>
#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

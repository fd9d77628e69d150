// The six value controls' records as they cross the tree (props read at build, update payloads) and the exact texts
// of their value events. Records and text rules only: includes no toolkit header, so the pieces that create these
// records and their tests build without a display.
#pragma once

#include "qel_core/tree/kind_shape.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qel_toolkit_gtk::controls {

inline constexpr std::string_view colorpicker_kind = "qel.piece.colorpicker";
inline constexpr std::string_view searchfield_kind = "qel.piece.searchfield";
inline constexpr std::string_view stepper_kind = "qel.piece.stepper";
inline constexpr std::string_view combobox_kind = "qel.piece.combobox";
inline constexpr std::string_view datepicker_kind = "qel.piece.datepicker";
inline constexpr std::string_view timepicker_kind = "qel.piece.timepicker";

// Names of the `Named` value events.
inline constexpr std::string_view colorpicker_event = "colorpicker:value";
inline constexpr std::string_view stepper_event = "stepper:value";
inline constexpr std::string_view datepicker_event = "datepicker:value";
inline constexpr std::string_view timepicker_event = "timepicker:value";

struct Color {
    double red { 0 };
    double green { 0 };
    double blue { 0 };
    double alpha { 1 };
    static constexpr std::string_view qel_type_name = "Color";
};

struct Date {
    int32_t year { 1970 };
    uint8_t month { 1 }; // 1 to 12
    uint8_t day { 1 }; // 1 to 31
    static constexpr std::string_view qel_type_name = "Date";
    friend bool operator==(const Date&, const Date&) = default;
};

struct Time {
    uint8_t hour { 0 };
    uint8_t minute { 0 };
    uint8_t second { 0 };
    static constexpr std::string_view qel_type_name = "Time";
};

struct ColorProps {
    std::string title; // the chooser's title when not empty
    Color rgba;
    bool with_alpha { false };
    static constexpr std::string_view qel_type_name = "ColorProps";
};

struct SearchProps {
    std::string text; // initial text, applied when not empty
    std::string placeholder; // applied when not empty
    static constexpr std::string_view qel_type_name = "SearchProps";
};

struct StepperProps {
    double value { 0 };
    double min { 0 };
    double max { 100 };
    double step { 1 };
    uint32_t digits { 0 }; // decimal places shown
    static constexpr std::string_view qel_type_name = "StepperProps";
};

struct ComboProps {
    std::vector<std::string> items;
    std::string text; // initial entry text, applied when not empty
    std::string placeholder; // applied when not empty
    static constexpr std::string_view qel_type_name = "ComboProps";
};

struct ComboUpdate {
    struct Items {
        std::vector<std::string> items;
    };
    struct Text {
        std::string text;
    };
    std::variant<Items, Text> change;
    static constexpr std::string_view qel_type_name = "ComboUpdate";
};

struct DateProps {
    Date date;
    uint8_t style { 0 }; // 2: the calendar itself; otherwise a button opening the calendar in a popover
    static constexpr std::string_view qel_type_name = "DateProps";
};

struct TimeProps {
    uint8_t show_seconds { 0 }; // 1: a seconds field
    uint8_t hour { 0 };
    uint8_t minute { 0 };
    uint8_t second { 0 };
    static constexpr std::string_view qel_type_name = "TimeProps";
};

// The controls' kinds: each control's props and the one value it takes.
struct ColorPickerKind : qel_core::tree::KindShape<ColorProps, Color> {
    static constexpr std::string_view name = colorpicker_kind;
};
struct SearchFieldKind : qel_core::tree::KindShape<SearchProps, std::string> {
    static constexpr std::string_view name = searchfield_kind;
};
struct StepperKind : qel_core::tree::KindShape<StepperProps, double> {
    static constexpr std::string_view name = stepper_kind;
};
struct ComboBoxKind : qel_core::tree::KindShape<ComboProps, ComboUpdate> {
    static constexpr std::string_view name = combobox_kind;
};
struct DatePickerKind : qel_core::tree::KindShape<DateProps, Date> {
    static constexpr std::string_view name = datepicker_kind;
};
struct TimePickerKind : qel_core::tree::KindShape<TimeProps, Time> {
    static constexpr std::string_view name = timepicker_kind;
};

// Shortest decimal text that reads back as the value, without an exponent ("3", "2.5", "-0.25", "-0").
std::string stepper_value_text(double value);
// The four single-precision channels widened to double, each in the stepper's form, separated by single spaces.
std::string colour_value_text(float red, float green, float blue, float alpha);
// Gregorian: month 1 to 12, the day within its month, 29 February only in leap years.
bool is_valid_date(int32_t year, int month, int day);
// "YYYY-MM-DD", the year padded to at least four digits.
std::string date_value_text(int32_t year, int month, int day);
// The fields truncated (a non-number as 0), summed to seconds since midnight modulo a day, written "HH:MM" with
// ":SS" only when the second is not 0. Without a seconds field its value is not counted.
std::string time_value_text(double hours, double minutes, double seconds, bool has_seconds);

} // namespace qel_toolkit_gtk::controls

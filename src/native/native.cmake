# The chrome's symbolic icons rendered ahead by the build. Its buttons show theme icons at 20 px, a size the Adwaita
# theme has only as SVG, so GTK would load the SVG renderer at start to draw them; as symbolic PNGs of exactly that
# size, in the theme's own folder layout, GTK finds and recolours them as it does its built-in pictures. The folder
# is "icons" beside the program; without the encoder or the theme the build makes none and the program draws the
# SVGs as before. Included from src/CMakeLists.txt once the native backend exists.

# The names chrome/context.cpp's `theme_icon` and the tab list give the toolkit.
set(QELAPP_PRERENDERED_ICONS
    list-add-symbolic view-refresh-symbolic emblem-shared-symbolic starred-symbolic non-starred-symbolic
    go-previous-symbolic go-next-symbolic go-up-symbolic go-down-symbolic go-home-symbolic open-menu-symbolic
    window-close-symbolic view-paged-symbolic user-bookmarks-symbolic)
set(QELAPP_PRERENDERED_ICON_SIZE 20)

find_program(QELAPP_ENCODE_SYMBOLIC_SVG gtk4-encode-symbolic-svg)
find_path(QELAPP_ADWAITA_ICONS index.theme PATHS /usr/share/icons/Adwaita /usr/local/share/icons/Adwaita NO_DEFAULT_PATH)
set(QELAPP_ICON_OUTPUTS "")
if(QELAPP_ENCODE_SYMBOLIC_SVG AND QELAPP_ADWAITA_ICONS)
    foreach(name IN LISTS QELAPP_PRERENDERED_ICONS)
        # The right-to-left variants too, which GTK looks up first in a right-to-left locale.
        file(GLOB sources ${QELAPP_ADWAITA_ICONS}/scalable/*/${name}.svg ${QELAPP_ADWAITA_ICONS}/scalable/*/${name}-rtl.svg
            ${QELAPP_ADWAITA_ICONS}/scalable/*/${name}-ltr.svg)
        foreach(source IN LISTS sources)
            file(RELATIVE_PATH relative ${QELAPP_ADWAITA_ICONS} ${source})
            get_filename_component(subdir ${relative} DIRECTORY)
            get_filename_component(stem ${source} NAME_WE)
            set(folder ${CMAKE_CURRENT_BINARY_DIR}/icons/Adwaita/${subdir})
            set(output ${folder}/${stem}.symbolic.png)
            add_custom_command(OUTPUT ${output}
                COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
                COMMAND ${QELAPP_ENCODE_SYMBOLIC_SVG} -o ${folder} ${source}
                        ${QELAPP_PRERENDERED_ICON_SIZE}x${QELAPP_PRERENDERED_ICON_SIZE}
                DEPENDS ${source}
                VERBATIM)
            list(APPEND QELAPP_ICON_OUTPUTS ${output})
        endforeach()
    endforeach()
endif()
# The address bar's named images, pictures the chrome tints: "lock" for a page whose certificate was verified,
# "lock-open" for one shown under a certificate the user accepted although it was not, "search" while no page is
# secure (also a suggestion to search for), and the other suggestions' symbols: "globe" for an address, "star_fill"
# for a completion, "history", "star" for a bookmark, "tab_switch" for an open tab. In "images" beside the program,
# where its image assets are looked up; drawn as pictures, so that showing them loads no SVG renderer either.
set(QELAPP_NAMED_IMAGES lock status/channel-secure-symbolic lock-open status/channel-insecure-symbolic
    search actions/system-search-symbolic globe legacy/web-browser-symbolic star_fill status/starred-symbolic
    history actions/document-open-recent-symbolic star status/non-starred-symbolic
    tab_switch actions/view-paged-symbolic)
set(QELAPP_NAMED_IMAGE_SIZE 32)
if(QELAPP_ENCODE_SYMBOLIC_SVG AND QELAPP_ADWAITA_ICONS)
    list(LENGTH QELAPP_NAMED_IMAGES count)
    math(EXPR last "${count} - 1")
    foreach(at RANGE 0 ${last} 2)
        math(EXPR next "${at} + 1")
        list(GET QELAPP_NAMED_IMAGES ${at} image)
        list(GET QELAPP_NAMED_IMAGES ${next} icon)
        set(source ${QELAPP_ADWAITA_ICONS}/scalable/${icon}.svg)
        get_filename_component(stem ${icon} NAME)
        set(scratch ${CMAKE_CURRENT_BINARY_DIR}/images/encoded/${image})
        set(output ${CMAKE_CURRENT_BINARY_DIR}/images/${image}.png)
        add_custom_command(OUTPUT ${output}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${scratch}
            COMMAND ${QELAPP_ENCODE_SYMBOLIC_SVG} -o ${scratch} ${source}
                    ${QELAPP_NAMED_IMAGE_SIZE}x${QELAPP_NAMED_IMAGE_SIZE}
            COMMAND ${CMAKE_COMMAND} -E copy ${scratch}/${stem}.symbolic.png ${output}
            DEPENDS ${source}
            VERBATIM)
        list(APPEND QELAPP_ICON_OUTPUTS ${output})
    endforeach()
endif()
add_custom_target(wayvane_prerendered_icons ALL DEPENDS ${QELAPP_ICON_OUTPUTS})
add_dependencies(wayvane wayvane_prerendered_icons)
add_dependencies(wayvane_conformance_program wayvane_prerendered_icons)

target_sources(qelapp_native PRIVATE ${CMAKE_CURRENT_LIST_DIR}/prerendered_icons.cpp)

qel_add_tests(qelapp_prerendered_icons_display_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/prerendered_icons_display_test.cpp
    LIBS qelapp_native qelapp_chrome qel_toolkit_gtk
    LABELS display)
target_compile_definitions(qelapp_prerendered_icons_display_tests PRIVATE
    WAYVANE_PRERENDERED_ICON_DIR="${CMAKE_CURRENT_BINARY_DIR}/icons" WAYVANE_ADWAITA_ICON_DIR="${QELAPP_ADWAITA_ICONS}")
add_dependencies(qelapp_prerendered_icons_display_tests wayvane_prerendered_icons)
